// The live map's page and its script. The page holds no text from the air:
// the script fetches the stations as JSON and puts every callsign and
// header into the page as text (textContent, attributes), never as HTML.
// The page's policy lets it run only the scripts the monitor serves.
#include "monitor/map_page.h"

// Before the configuration's JSON, which the server puts in between.
const char kMapPageHead[] = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>posbeam-monitor</title>
<link rel="stylesheet" href="/leaflet/leaflet.css">
<style>
html, body { height: 100%; margin: 0; font: 14px sans-serif; }
#map { position: absolute; top: 0; bottom: 1.8em; left: 0; right: 0; background: #dfe9f3; }
#status { position: absolute; bottom: 0; left: 0; right: 0; height: 1.8em; line-height: 1.8em;
  padding: 0 0.6em; background: #27384a; color: #fff; overflow: hidden; white-space: nowrap; }
.station-label { font-weight: bold; }
.station-popup table { border-collapse: collapse; }
.station-popup th { text-align: left; padding-right: 0.6em; font-weight: normal; color: #555; }
.grid-label { color: #44617f; font-size: 11px; white-space: nowrap; }
</style>
<script id="config" type="application/json">)";

// After it.
const char kMapPageTail[] = R"(</script>
</head>
<body>
<div id="map"></div>
<div id="status">connecting</div>
<script src="/leaflet/leaflet.js"></script>
<script src="/map.js"></script>
</body>
</html>
)";

// Each station event carries the station's whole track, so show() replaces the line's points
// instead of appending, and a repeated event does no harm. It needs at least one point, since the
// last one places the marker. The view is refitted after each event until the first pointer press
// or wheel turn on the map. drawGrid() runs after every move and takes the first, widest step
// giving at least four intervals: a span of 170 degrees fails 90 (1.9) and 45 (3.8) and takes 30
// (5.7). Meridians past the date line are labelled wrapped, so 190 reads -170.
const char kMapScript[] = R"JS('use strict';
(function () {
  const config = JSON.parse(document.getElementById('config').textContent);
  const map = L.map('map', { worldCopyJump: true, minZoom: 1 }).setView([20, 0], 2);
  if (config.tiles) {
    L.tileLayer(config.tiles, { maxZoom: 19, attribution: config.attribution }).addTo(map);
  }

  // A latitude/longitude grid, drawn whether or not any tile loads: a
  // station without internet still sees where its markers are.
  const grid = L.layerGroup().addTo(map);
  const steps = [90, 45, 30, 20, 10, 5, 2, 1, 0.5, 0.2, 0.1, 0.05, 0.02, 0.01, 0.005, 0.002, 0.001];
  let gridLines = 0;
  function degrees(value, step) {
    const digits = step >= 1 ? 0 : Math.ceil(-Math.log10(step) - 1e-9);
    return value.toFixed(digits) + '\u00b0';
  }
  function drawGrid() {
    grid.clearLayers();
    gridLines = 0;
    const b = map.getBounds();
    const south = Math.max(b.getSouth(), -85), north = Math.min(b.getNorth(), 85);
    const west = b.getWest(), east = b.getEast();
    const span = Math.max(north - south, (east - west) / 2);
    let step = steps[steps.length - 1];
    for (const s of steps) {
      if (span / s >= 4) { step = s; break; }
    }
    for (let lat = Math.ceil(south / step) * step; lat <= north; lat += step) {
      grid.addLayer(L.polyline([[lat, west], [lat, east]],
        { color: '#7d98b3', weight: 1, opacity: 0.7, interactive: false }));
      grid.addLayer(L.marker([lat, west], { interactive: false, keyboard: false,
        icon: L.divIcon({ className: 'grid-label', html: '', iconSize: null }) })
        .on('add', function (e) { e.target.getElement().textContent = degrees(lat, step); }));
      ++gridLines;
    }
    for (let lon = Math.ceil(west / step) * step; lon <= east; lon += step) {
      grid.addLayer(L.polyline([[south, lon], [north, lon]],
        { color: '#7d98b3', weight: 1, opacity: 0.7, interactive: false }));
      const shown = ((lon + 540) % 360) - 180;
      grid.addLayer(L.marker([b.getSouth(), lon], { interactive: false, keyboard: false,
        icon: L.divIcon({ className: 'grid-label', html: '', iconSize: null, iconAnchor: [-3, 16] }) })
        .on('add', function (e) { e.target.getElement().textContent = degrees(shown, step); }));
      ++gridLines;
    }
  }
  map.on('moveend', drawGrid);
  drawGrid();

  // The stations: a marker titled with its callsign at its last position,
  // a permanent label, a popup, and its last positions as a track.
  const stations = new Map();
  let userMoved = false;
  map.getContainer().addEventListener('pointerdown', function () { userMoved = true; });
  map.getContainer().addEventListener('wheel', function () { userMoved = true; });

  function row(table, name) {
    const tr = table.insertRow();
    const th = document.createElement('th');
    th.textContent = name;
    tr.appendChild(th);
    return tr.insertCell();
  }

  function show(st) {
    const track = st.track.map(function (p) { return L.latLng(p[0], p[1]); });
    const last = track[track.length - 1];
    let s = stations.get(st.source);
    if (!s) {
      const label = document.createElement('span');
      label.className = 'station-label';
      label.textContent = st.source;
      const popup = document.createElement('div');
      popup.className = 'station-popup';
      const table = document.createElement('table');
      popup.appendChild(table);
      s = {
        marker: L.marker(last, { title: st.source, alt: st.source }).addTo(map),
        line: L.polyline([], { color: '#c0392b', weight: 2, opacity: 0.8 }).addTo(map),
        cells: {
          header: row(table, 'header'), position: row(table, 'position'),
          received: row(table, 'received'), frames: row(table, 'frames')
        },
        data: null
      };
      s.marker.bindTooltip(label, { permanent: true, direction: 'right', offset: [8, -20] });
      s.marker.bindPopup(popup);
      stations.set(st.source, s);
    }
    s.data = st;
    s.marker.setLatLng(last);
    s.line.setLatLngs(track);
    s.cells.header.textContent = st.header;
    s.cells.position.textContent = last.lat.toFixed(6) + ' ' + last.lng.toFixed(6);
    s.cells.received.textContent = st.received.replace('T', ' ').replace('Z', ' UTC');
    s.cells.frames.textContent = String(st.frames);
    if (!userMoved) {
      const all = L.latLngBounds([]);
      stations.forEach(function (t) { all.extend(t.marker.getLatLng()); });
      map.fitBounds(all.pad(0.3), { maxZoom: 10, animate: false });
    }
    status('live: ' + stations.size + (stations.size === 1 ? ' station' : ' stations') +
      ', last ' + st.source);
  }

  const statusBar = document.getElementById('status');
  function status(text) { statusBar.textContent = text; }

  let events = 0;
  const source = new EventSource('/events');
  source.addEventListener('station', function (e) { ++events; show(JSON.parse(e.data)); });
  source.onopen = function () { status('live: ' + stations.size + ' stations'); };
  source.onerror = function () { status('the monitor does not answer; trying again'); };

  // For those who look at the page from outside (the tests): the stations
  // as the page shows them.
  window.posbeam = {
    markers: function () {
      const out = [];
      stations.forEach(function (s, source) {
        const at = s.marker.getLatLng();
        out.push({ source: source, title: s.marker.getElement().title, lat: at.lat, lon: at.lng,
          label: s.marker.getTooltip().getElement().textContent, track: s.line.getLatLngs().length });
      });
      return out;
    },
    gridLines: function () { return gridLines; },
    events: function () { return events; },
    map: map
  };
})();
)JS";
