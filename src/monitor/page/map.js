// The live map's script: the map, its markers and labels, and the list of
// stations beside it. The page holds no text from the air: the script
// fetches the stations as JSON and puts every callsign, header and comment
// into the page as text (textContent, attributes), never as HTML. The
// page's policy lets it run only the scripts the monitor serves.
'use strict';
(function () {
  const config = JSON.parse(document.getElementById('config').textContent);
  const fadeMs = config.fade * 60000;  // the server's --fade, always given
  const map = L.map('map', { worldCopyJump: true, minZoom: 1 }).setView([20, 0], 2);
  if (config.tiles) {
    L.tileLayer(config.tiles, { maxZoom: 19 }).addTo(map);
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

  // The time the page goes by: the clock, or one the tests set.
  let fakeNow = null;
  function now() { return fakeNow !== null ? fakeNow : Date.now(); }

  // Text from the air arrives one character per byte (U+0000 to U+00FF,
  // as the monitor escapes it); a comment in UTF-8, as many trackers send,
  // is shown as its characters, and bytes that are no UTF-8 as U+FFFD.
  const utf8 = new TextDecoder('utf-8');
  function airText(text) {
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; ++i) bytes[i] = text.charCodeAt(i);
    return utf8.decode(bytes);
  }

  // The tile source's attribution: OpenStreetMap's with its tiles, or the
  // operator's text (--tiles-attribution), which the monitor made HTML
  // that shows it as text; its characters arrive as the air's do.
  if (config.tiles && config.attribution) {
    map.attributionControl.addAttribution(airText(config.attribution));
  }

  function element(tag, className, text) {
    const e = document.createElement(tag);
    if (className) e.className = className;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  // The stations: a marker (the APRS symbol's table and code, an arrow
  // along a moving station's course, a mark of its own for a Velmora
  // station), a label placed where it covers no other, a popup, its last
  // positions as a track, and a row in the list beside the map. Every text
  // from the air goes in as text or an attribute, never as HTML.
  const stations = new Map();
  const list = document.getElementById('list');
  const listEmpty = document.getElementById('list-empty');
  const labelPane = map.createPane('labels');
  labelPane.style.zIndex = 640;
  labelPane.style.pointerEvents = 'none';
  let userMoved = false;
  let updates = 0;
  map.getContainer().addEventListener('pointerdown', function () { userMoved = true; });
  map.getContainer().addEventListener('wheel', function () { userMoved = true; });

  function row(table, name) {
    const tr = table.insertRow();
    const th = document.createElement('th');
    th.textContent = name;
    tr.appendChild(th);
    return tr.insertCell();
  }

  function age(ms) {
    const s = Math.max(0, Math.floor(ms / 1000));
    if (s < 60) return s + ' s';
    if (s < 3600) return Math.floor(s / 60) + ' min ' + (s % 60) + ' s';
    if (s < 86400) return Math.floor(s / 3600) + ' h ' + Math.floor(s % 3600 / 60) + ' min';
    return Math.floor(s / 86400) + ' d ' + Math.floor(s % 86400 / 3600) + ' h';
  }

  function motion(st) {
    const parts = [];
    if (st.course !== undefined) parts.push(st.course + '\u00b0');
    if (st.speed !== undefined) parts.push(st.speed + ' kn');
    return parts.join(' ');
  }

  function select(s) {
    stations.forEach(function (t) { t.row.classList.toggle('selected', t === s); });
    userMoved = true;
    map.setView(s.marker.getLatLng(), map.getZoom(), { animate: false });
  }

  function make(st, last) {
    const icon = element('div');
    const sym = element('div', 'sym');
    const table = element('span', 'sym-table');
    const code = element('span', 'sym-code');
    sym.appendChild(table);
    sym.appendChild(code);
    const arrow = element('div', 'arrow');
    icon.appendChild(arrow);
    icon.appendChild(sym);
    const label = element('div', 'station-label leaflet-zoom-hide', st.source);
    labelPane.appendChild(label);
    const popup = element('div', 'station-popup');
    const ptable = document.createElement('table');
    popup.appendChild(ptable);
    const r = element('div', 'station-row');
    r.tabIndex = 0;
    r.title = st.source;
    const head = element('div', 'row-head');
    const cells = {
      symbol: element('span', 'row-symbol'), call: element('span', 'row-call', st.source),
      age: element('span', 'row-age'), position: element('div', 'row-position'),
      sender: element('div', 'row-sender'), motion: element('div', 'row-motion'),
      comment: element('div', 'row-comment'), element: element('div', 'row-element')
    };
    head.appendChild(cells.symbol);
    head.appendChild(cells.call);
    head.appendChild(cells.age);
    r.appendChild(head);
    ['position', 'sender', 'motion', 'comment', 'element'].forEach(function (k) {
      r.appendChild(cells[k]);
    });
    const s = {
      marker: L.marker(last, { title: st.source, alt: st.source, riseOnHover: true,
        icon: L.divIcon({ className: 'station-marker', html: icon, iconSize: [22, 22],
          iconAnchor: [11, 11], popupAnchor: [0, -10] }) }).addTo(map),
      line: L.polyline([], { color: '#c0392b', weight: 2, opacity: 0.8 }).addTo(map),
      parts: { icon: icon, table: table, code: code, arrow: arrow },
      label: label, labelSize: null, row: r, rowCells: cells,
      cells: {
        header: row(ptable, 'header'), position: row(ptable, 'position'),
        received: row(ptable, 'received'), frames: row(ptable, 'frames')
      },
      data: null, receivedMs: 0, seq: 0, faded: false
    };
    s.marker.bindPopup(popup);
    r.addEventListener('click', function () { select(s); });
    r.addEventListener('keydown', function (e) { if (e.key === 'Enter') select(s); });
    return s;
  }

  function show(st) {
    const track = st.track.map(function (p) { return L.latLng(p[0], p[1]); });
    const last = track[track.length - 1];
    let s = stations.get(st.source);
    if (!s) {
      s = make(st, last);
      stations.set(st.source, s);
    }
    s.data = st;
    s.receivedMs = Date.parse(st.received);
    s.seq = ++updates;
    s.marker.setLatLng(last);
    s.line.setLatLngs(track);
    const velmora = st.kind === 'element';
    const p = s.parts;
    s.marker.getElement().classList.toggle('velmora', velmora);
    s.row.classList.toggle('velmora', velmora);
    const symbol = st.symbol || '';
    p.table.textContent = velmora ? '' : symbol.charAt(0);
    p.table.style.display = p.table.textContent ? '' : 'none';
    p.code.textContent = velmora ? 'V' : symbol.charAt(1);
    const moving = st.speed > 0 && st.course !== undefined;
    p.arrow.style.display = moving ? '' : 'none';
    p.arrow.style.transform = moving ? 'rotate(' + st.course + 'deg)' : '';
    s.arrow = moving ? st.course : null;
    s.cells.header.textContent = st.header;
    const where = last.lat.toFixed(6) + ' ' + last.lng.toFixed(6);
    s.cells.position.textContent = where;
    s.cells.received.textContent = st.received.replace('T', ' ').replace('Z', ' UTC');
    s.cells.frames.textContent = String(st.frames);
    const c = s.rowCells;
    c.symbol.textContent = velmora ? 'Velmora' : symbol;
    c.position.textContent = where;
    c.sender.textContent = st.sender ? st.kind + ' of ' + st.sender : '';
    c.motion.textContent = motion(st);
    c.comment.textContent = airText(st.comment || '');
    c.element.textContent = velmora ? st.element.replace(/(..)(?!$)/g, '$1 ') : '';
    ['sender', 'motion', 'comment', 'element'].forEach(function (k) {
      c[k].style.display = c[k].textContent ? '' : 'none';
    });
    status('live: ' + count() + ', last ' + st.source);
    relayout();
  }

  // What depends on every station (the view, the list's order, the
  // labels' places) is done once for the events that arrive before the
  // page is next drawn: a page opened on a full map takes its stations
  // in one go, not each one's work again for all of them.
  let relayoutDue = false;
  function relayout() {
    if (relayoutDue) return;
    relayoutDue = true;
    requestAnimationFrame(function () {
      relayoutDue = false;
      if (!userMoved && stations.size) {
        const all = L.latLngBounds([]);
        stations.forEach(function (t) { all.extend(t.marker.getLatLng()); });
        map.fitBounds(all.pad(0.3), { maxZoom: 10, animate: false });
      }
      sortList();
      tick();
      placeLabels();
    });
  }

  function forget(source) {
    const s = stations.get(source);
    if (!s) return false;
    map.removeLayer(s.marker);
    map.removeLayer(s.line);
    s.label.remove();
    s.row.remove();
    stations.delete(source);
    return true;
  }

  function gone(source) {
    if (!forget(source)) return;
    status('live: ' + count() + ', ' + source + ' gone');
    relayout();
  }

  function count() {
    return stations.size + (stations.size === 1 ? ' station' : ' stations');
  }

  // The list, the station heard last at the top.
  function ordered() {
    return Array.from(stations.values()).sort(function (a, b) {
      return b.receivedMs - a.receivedMs || b.seq - a.seq;
    });
  }
  function sortList() {
    listEmpty.style.display = stations.size ? 'none' : '';
    let before = listEmpty.nextSibling;
    for (const s of ordered()) {
      if (s.row !== before) list.insertBefore(s.row, before);
      before = s.row.nextSibling;
    }
  }

  // Each second: the ages, and the stations not heard for --fade faded.
  function tick() {
    const t = now();
    stations.forEach(function (s) {
      s.rowCells.age.textContent = age(t - s.receivedMs);
      const faded = t - s.receivedMs > fadeMs;
      if (faded !== s.faded) {
        s.faded = faded;
        s.marker.getElement().classList.toggle('faded', faded);
        s.label.classList.toggle('faded', faded);
        s.row.classList.toggle('faded', faded);
      }
    });
  }
  setInterval(tick, 1000);

  // The labels, placed one by one (the station heard last first): beside
  // its marker, right, left, above, below or a corner, in the first place
  // that covers no label placed and no marker; else the first that covers
  // no label; else not shown.
  function overlaps(a, list) {
    for (const b of list) {
      if (a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h) return true;
    }
    return false;
  }
  function placeLabels() {
    const all = ordered();
    const points = new Map();
    const markerBoxes = [];
    for (const s of all) {
      const p = map.latLngToLayerPoint(s.marker.getLatLng());
      points.set(s, p);
      markerBoxes.push({ x: p.x - 10, y: p.y - 10, w: 20, h: 20 });
      if (typeof s.arrow === 'number') {
        // The arrow: 13 to 24 px from the marker's centre along the
        // course (0 north, clockwise), 10 px wide.
        const a = s.arrow * Math.PI / 180, d = 18.5;
        markerBoxes.push({ x: p.x + d * Math.sin(a) - 6, y: p.y - d * Math.cos(a) - 6, w: 12, h: 12 });
      }
    }
    const placed = [];
    for (const s of all) {
      const e = s.label;
      e.classList.remove('hidden');
      if (!s.labelSize || s.labelText !== e.textContent) {
        s.labelSize = { w: e.offsetWidth, h: e.offsetHeight };
        s.labelText = e.textContent;
      }
      const w = s.labelSize.w, h = s.labelSize.h, p = points.get(s), r = 13;
      const candidates = [
        [p.x + r, p.y - h / 2], [p.x - r - w, p.y - h / 2],
        [p.x - w / 2, p.y - r - h], [p.x - w / 2, p.y + r],
        [p.x + r - 3, p.y - r - h + 3], [p.x + r - 3, p.y + r - 3],
        [p.x - r - w + 3, p.y - r - h + 3], [p.x - r - w + 3, p.y + r - 3]
      ];
      for (let k = 1; k <= 3; ++k) {
        const d = k * (h + 2);
        candidates.push([p.x + r, p.y - h / 2 - d], [p.x + r, p.y - h / 2 + d],
          [p.x - r - w, p.y - h / 2 - d], [p.x - r - w, p.y - h / 2 + d],
          [p.x - w / 2, p.y - r - h - d], [p.x - w / 2, p.y + r + d]);
      }
      let chosen = null;
      for (const avoidMarkers of [true, false]) {
        for (const c of candidates) {
          const box = { x: c[0], y: c[1], w: w, h: h };
          if (!overlaps(box, placed) && !(avoidMarkers && overlaps(box, markerBoxes))) {
            chosen = box;
            break;
          }
        }
        if (chosen) break;
      }
      if (chosen) {
        placed.push(chosen);
        L.DomUtil.setPosition(e, L.point(Math.round(chosen.x), Math.round(chosen.y)));
      } else {
        e.classList.add('hidden');
      }
      s.labelPlaced = true;
    }
  }
  map.on('zoomend viewreset resize', placeLabels);

  const statusBar = document.getElementById('status');
  function status(text) { statusBar.textContent = text; }

  let events = 0;
  const source = new EventSource('/events');
  // A replay (the stream's start, and again when the page fell behind a
  // burst) is the whole map: what the page shows that the replay does not
  // send has left (killed, let go, a monitor started again).
  let stale = null;
  source.addEventListener('replay', function () {
    ++events;
    stale = new Set(stations.keys());
  });
  source.addEventListener('replayed', function () {
    ++events;
    if (stale) stale.forEach(forget);
    stale = null;
    status('live: ' + count());
    relayout();
  });
  source.addEventListener('station', function (e) {
    ++events;
    const st = JSON.parse(e.data);
    if (stale) stale.delete(st.source);
    show(st);
  });
  source.addEventListener('gone', function (e) { ++events; gone(JSON.parse(e.data).source); });
  source.onopen = function () { status('live: ' + count()); };
  source.onerror = function () { status('the monitor does not answer; trying again'); };

  // For those who look at the page from outside (the tests): the stations
  // as the page shows them, the list, the labels' boxes, and the time the
  // page goes by.
  function box(e) {
    const r = e.getBoundingClientRect();
    return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
  }
  window.posbeam = {
    markers: function () {
      const out = [];
      stations.forEach(function (s, source) {
        const at = s.marker.getLatLng();
        const e = s.marker.getElement();
        out.push({ source: source, title: e.title, lat: at.lat, lon: at.lng,
          label: s.label.textContent, track: s.line.getLatLngs().length,
          symbol: s.parts.table.textContent + s.parts.code.textContent,
          velmora: e.classList.contains('velmora'), arrow: s.arrow,
          arrowShown: s.parts.arrow.style.display !== 'none',
          faded: e.classList.contains('faded'), kind: s.data.kind, received: s.data.received,
          arrowBox: box(s.parts.arrow) });
      });
      return out;
    },
    rows: function () {
      return Array.from(list.querySelectorAll('.station-row')).map(function (r) {
        const q = function (c) { return r.querySelector('.' + c).textContent; };
        return { source: r.title, symbol: q('row-symbol'), age: q('row-age'),
          position: q('row-position'), sender: q('row-sender'), motion: q('row-motion'),
          comment: q('row-comment'), element: q('row-element'),
          faded: r.classList.contains('faded'), selected: r.classList.contains('selected'),
          box: box(r) };
      });
    },
    labels: function () {
      const out = [];
      stations.forEach(function (s, source) {
        out.push(Object.assign({ source: source, text: s.label.textContent,
          shown: !s.label.classList.contains('hidden'), placed: !!s.labelPlaced,
          faded: s.label.classList.contains('faded') }, box(s.label)));
      });
      return out;
    },
    setTime: function (ms) { fakeNow = ms; tick(); },
    fadeMinutes: function () { return fadeMs / 60000; },
    gridLines: function () { return gridLines; },
    events: function () { return events; },
    map: map
  };
})();
