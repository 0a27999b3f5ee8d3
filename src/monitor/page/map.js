// The live map's script: the map, its markers and labels, and the list of
// stations beside it. The page holds no text from the air: the script
// fetches the stations as JSON and puts every callsign, header and comment
// into the page as text (textContent, attributes), never as HTML. The
// page's policy lets it run only the scripts the monitor serves.
'use strict';
(function () {
  const config = JSON.parse(document.getElementById('config').textContent);
  const fadeMs = config.fade * 60000;  // the server's --fade, always given
  const map = L.map('map', { worldCopyJump: true, minZoom: 1, preferCanvas: true }).setView([20, 0], 2);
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

  // Text from the air arrives as its characters (the monitor gives UTF-8
  // as such, and a byte that is no UTF-8 as U+FFFD). The characters that
  // set or turn the direction text is laid out in are shown as visible
  // marks, not obeyed, so that no comment or name can turn a row or a
  // label round; each such text is laid out on its own too (map.css).
  const layout = /[\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/g;
  function airText(text) {
    return (text || '').replace(layout, function (c) {
      return '[U+' + c.charCodeAt(0).toString(16).toUpperCase() + ']';
    });
  }

  // A station's own position and an object or item of the same name are
  // two things on the map.
  function keyOf(st) {
    return (st.kind === 'object' || st.kind === 'item' ? 'named ' : 'station ') + st.source;
  }

  function element(tag, className, text) {
    const e = document.createElement(tag);
    if (className) e.className = className;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  // An element's text, and whether it is shown, set only when they change:
  // a text set again is laid out again.
  function setText(e, text) {
    if (e.textContent !== text) e.textContent = text;
  }
  function setShown(e, shown) {
    const display = shown ? '' : 'none';
    if (e.style.display !== display) e.style.display = display;
  }

  // The tile source's attribution: OpenStreetMap's with its tiles, or the
  // operator's text (--tiles-attribution), which the monitor made HTML
  // that shows it as text; its characters arrive as the air's do.
  if (config.tiles && config.attribution) {
    map.attributionControl.addAttribution(airText(config.attribution));
  }

  // The APRS symbols' pictures: cells of one sheet the monitor made of
  // Xastir's symbols.dat (null without it, and then, as for a symbol it
  // has no picture of, the symbol's characters are shown). A symbol of
  // the alternate table whose table character is an overlay is that
  // symbol with the character's picture drawn over it.
  const sheet = config.symbols;
  function picture(symbol) {
    if (!sheet || symbol.length !== 2) return null;
    const table = symbol.charAt(0), code = symbol.charAt(1);
    const overlaid = table !== '/' && table !== '\\';
    const base = sheet.cells[(overlaid ? '\\' : table) + code];
    if (!base) return null;
    return { cell: base[0], name: base[1], facesLeft: base[2] === 1,
      overlay: overlaid ? table : '', overlayCell: overlaid && sheet.cells['#' + table] ?
        sheet.cells['#' + table][0] : null };
  }
  function paint(e, cell) {
    const x = cell % sheet.columns * sheet.size, y = Math.floor(cell / sheet.columns) * sheet.size;
    const at = -x + 'px ' + -y + 'px';
    if (e.style.backgroundPosition !== at) e.style.backgroundPosition = at;
  }
  // A picture element (and its overlay's) showing `pic`, or hidden.
  function showPicture(parts, pic, course) {
    setShown(parts.pic, pic);
    setShown(parts.overlay, pic && pic.overlay);
    if (!pic) return;
    paint(parts.pic, pic.cell);
    // A vehicle drawn facing left is turned to face east when it heads
    // east, as Xastir turns it.
    parts.pic.classList.toggle('east', pic.facesLeft && course > 0 && course < 180);
    if (pic.overlay) {
      setText(parts.overlay, pic.overlayCell === null ? pic.overlay : '');
      parts.overlay.classList.toggle('pic', pic.overlayCell !== null);
      if (pic.overlayCell !== null) paint(parts.overlay, pic.overlayCell);
    }
  }

  // The stations: a marker (the APRS symbol's picture, or its table and
  // code, an arrow along a moving station's course, a mark of its own for
  // a Velmora station), a label placed where it covers no other, a popup,
  // its last positions as a track, and a row in the list beside the map.
  // Every text from the air goes in as text or an attribute, never as
  // HTML. An event changes its own station's marker, label, row and popup;
  // what depends on every station (the view, the labels' layout) is done
  // at most once a second, or when the operator moves the map.
  const stations = new Map();
  const order = [];  // the stations, the one heard last first: the list's order
  const list = document.getElementById('list');
  const listEmpty = document.getElementById('list-empty');
  const labelPane = map.createPane('labels');
  labelPane.style.zIndex = 640;
  labelPane.style.pointerEvents = 'none';
  let updates = 0;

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

  // The view: the map follows the stations (all in view, as close as they
  // need) until the operator moves it (the buttons, the keys, the wheel, a
  // drag, a touch, a click on a row); "show all" brings that back.
  const kAutoMaxZoom = 17;
  let autoView = true;
  let autoMoving = false;  // the map moves for the automatic view, not the operator
  map.on('movestart', function () {
    if (!autoMoving) setAutoView(false);
  });
  function viewAll() {
    if (!stations.size) return;
    const all = L.latLngBounds([]);
    stations.forEach(function (t) { all.extend(t.marker.getLatLng()); });
    autoMoving = true;
    try {
      map.fitBounds(all.pad(0.3), { maxZoom: kAutoMaxZoom, animate: false });
    } finally {
      autoMoving = false;
    }
  }
  const ShowAll = L.Control.extend({
    options: { position: 'topleft' },
    onAdd: function () {
      const bar = element('div', 'show-all leaflet-bar');
      const b = element('a', '', 'show all');
      b.href = '#';
      b.title = 'Show every station';
      b.setAttribute('role', 'button');
      bar.appendChild(b);
      L.DomEvent.disableClickPropagation(bar);
      L.DomEvent.on(b, 'click', function (e) {
        L.DomEvent.preventDefault(e);
        setAutoView(true);
        viewAll();
      });
      return bar;
    }
  });
  const showAll = new ShowAll().addTo(map);
  function setAutoView(on) {
    autoView = on;
    showAll.getContainer().classList.toggle('following', on);
  }
  setAutoView(true);

  function select(s) {
    order.forEach(function (t) { t.row.classList.toggle('selected', t === s); });
    setAutoView(false);
    map.setView(s.marker.getLatLng(), map.getZoom(), { animate: false });
  }

  // A marker placed by its left and top, not by a 3D transform, which would
  // make each marker a layer of its own that the browser composes again at
  // every frame: a page of 256 stations would pay for all of them at each
  // event.
  const FlatMarker = L.Marker.extend({
    _setPos: function (pos) {
      this._icon._leaflet_pos = pos;
      this._icon.style.left = pos.x + 'px';
      this._icon.style.top = pos.y + 'px';
      this._zIndex = pos.y + this.options.zIndexOffset;
      this._resetZIndex();
    }
  });

  function make(st, last) {
    const icon = element('div');
    const sym = element('div', 'sym');
    const table = element('span', 'sym-table');
    const code = element('span', 'sym-code');
    sym.appendChild(table);
    sym.appendChild(code);
    const pic = element('div', 'pic');
    const overlay = element('div', 'pic-overlay');
    const arrow = element('div', 'arrow');
    icon.appendChild(arrow);
    icon.appendChild(sym);
    icon.appendChild(pic);
    icon.appendChild(overlay);
    const name = airText(st.source);
    const label = element('div', 'station-label unplaced leaflet-zoom-hide', name);
    labelPane.appendChild(label);
    const r = element('div', 'station-row');
    r.tabIndex = 0;
    r.title = name;
    const head = element('div', 'row-head');
    const cells = {
      symbol: element('span', 'row-symbol'), call: element('span', 'row-call', name),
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
      marker: new FlatMarker(last, { title: name, alt: name, riseOnHover: true,
        icon: L.divIcon({ className: 'station-marker', html: icon, iconSize: [22, 22],
          iconAnchor: [11, 11], popupAnchor: [0, -10] }) }).addTo(map),
      line: L.polyline([], { color: '#c0392b', weight: 2, opacity: 0.8 }).addTo(map),
      parts: { icon: icon, table: table, code: code, arrow: arrow, pic: pic, overlay: overlay },
      label: label, labelSize: null, labelBox: null, boxes: [], row: r, rowCells: cells,
      data: null, picture: null, receivedMs: 0, seq: 0, faded: false
    };
    // The popup is made when it opens, and again at each event while it is
    // open.
    s.marker.bindPopup(function () { return popupOf(s); });
    r.addEventListener('click', function () { select(s); });
    r.addEventListener('keydown', function (e) { if (e.key === 'Enter') select(s); });
    return s;
  }

  function kmh(knots) {
    return Math.round(knots * 1.852);
  }

  // A station's popup: what the list knows of it, a row each where it has
  // something to say.
  function popupOf(s) {
    const st = s.data, pic = s.picture;
    const popup = element('div', 'station-popup');
    const table = document.createElement('table');
    popup.appendChild(table);
    function line(name, text) {
      if (text) row(table, name).textContent = text;
    }
    const object = st.kind === 'object' || st.kind === 'item';
    line(st.kind, object ? airText(st.source) : '');
    line('sender', airText(st.sender));
    line('header', airText(st.header));
    // The path the frame came by: the header's digipeaters.
    const comma = st.header.indexOf(',');
    line('path', comma < 0 ? '' : airText(st.header.slice(comma + 1)));
    line('position', s.where);
    if (st.symbol) {
      const cell = row(table, 'symbol');
      if (pic) {
        const holder = element('span', 'popup-picture');
        const parts = { pic: element('span', 'pic'), overlay: element('span', 'pic-overlay') };
        holder.appendChild(parts.pic);
        holder.appendChild(parts.overlay);
        showPicture(parts, pic, 0);
        cell.appendChild(holder);
      }
      cell.appendChild(element('span', 'popup-symbol',
        st.symbol + (pic && pic.name ? ' ' + pic.name : '')));
    }
    line('course', st.course !== undefined ? st.course + '\u00b0' : '');
    line('speed', st.speed !== undefined ? st.speed + ' kn (' + kmh(st.speed) + ' km/h)' : '');
    line('comment', airText(st.comment));
    line('element', st.kind === 'element' ? st.element.replace(/(..)(?!$)/g, '$1 ') : '');
    line('received', st.received.replace('T', ' ').replace('Z', ' UTC'));
    line('frames', String(st.frames));
    return popup;
  }

  function show(st) {
    const track = st.track.map(function (p) { return L.latLng(p[0], p[1]); });
    const last = track[track.length - 1];
    const key = keyOf(st);
    let s = stations.get(key);
    if (!s) {
      s = make(st, last);
      stations.set(key, s);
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
    const pic = velmora ? null : picture(symbol);
    showPicture(p, pic, st.speed > 0 ? st.course : 0);
    setShown(p.table.parentNode, !pic);
    setText(p.table, velmora ? '' : symbol.charAt(0));
    setShown(p.table, p.table.textContent);
    setText(p.code, velmora ? 'V' : symbol.charAt(1));
    const moving = st.speed > 0 && st.course !== undefined;
    setShown(p.arrow, moving);
    const turn = moving ? 'rotate(' + st.course + 'deg)' : '';
    if (p.arrow.style.transform !== turn) p.arrow.style.transform = turn;
    s.arrow = moving ? st.course : null;
    const where = last.lat.toFixed(6) + ' ' + last.lng.toFixed(6);
    s.where = where;
    s.picture = pic;
    if (s.marker.isPopupOpen()) s.marker.getPopup().update();
    const c = s.rowCells;
    setText(c.symbol, velmora ? 'Velmora' : symbol);
    setText(c.position, where);
    setText(c.sender, st.sender ? st.kind + ' of ' + airText(st.sender) : '');
    setText(c.motion, motion(st));
    setText(c.comment, airText(st.comment));
    setText(c.element, velmora ? st.element.replace(/(..)(?!$)/g, '$1 ') : '');
    ['sender', 'motion', 'comment', 'element'].forEach(function (k) {
      setShown(c[k], c[k].textContent);
    });
    age1(s, now());
    reorder(s);
    placeSoon(s);
    status();
  }

  // The station in the list's order (the one heard last first, of two
  // heard in the same second the one whose event came last), by a search
  // of the order, and its row where that puts it.
  function newer(a, b) {
    return b.receivedMs - a.receivedMs || b.seq - a.seq;
  }
  function unorder(s) {
    const at = order.indexOf(s);
    if (at >= 0) order.splice(at, 1);
  }
  function reorder(s) {
    unorder(s);
    let lo = 0, hi = order.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (newer(order[mid], s) < 0) lo = mid + 1; else hi = mid;
    }
    order.splice(lo, 0, s);
    const next = lo + 1 < order.length ? order[lo + 1].row : null;
    if (s.row.parentNode !== list || s.row.nextSibling !== next) list.insertBefore(s.row, next);
    listEmpty.style.display = 'none';
  }

  function forget(key) {
    const s = stations.get(key);
    if (!s) return false;
    map.removeLayer(s.marker);
    map.removeLayer(s.line);
    unplace(s);
    dirty.delete(s);
    s.label.remove();
    s.row.remove();
    unorder(s);
    stations.delete(key);
    listEmpty.style.display = stations.size ? 'none' : '';
    return true;
  }

  function gone(st) {
    if (!forget(keyOf(st))) return;
    status(airText(st.source) + ' gone');
  }

  function count() {
    return stations.size + (stations.size === 1 ? ' station' : ' stations');
  }

  // The status bar: the stations and the one the list has at its top.
  function status(note) {
    let text = 'live: ' + count();
    if (note) text += ', ' + note;
    else if (order.length) text += ', last ' + airText(order[0].data.source);
    setText(statusBar, text);
    setText(listButton, 'stations (' + stations.size + ')');
  }

  // Each second: the ages, and the stations not heard for --fade faded.
  function age1(s, t) {
    setText(s.rowCells.age, age(t - s.receivedMs));
    const faded = t - s.receivedMs > fadeMs;
    if (faded !== s.faded) {
      s.faded = faded;
      s.marker.getElement().classList.toggle('faded', faded);
      s.label.classList.toggle('faded', faded);
      s.row.classList.toggle('faded', faded);
    }
  }
  function tick() {
    const t = now();
    stations.forEach(function (s) { age1(s, t); });
  }
  setInterval(tick, 1000);

  // The labels: each beside its marker, right, left, above, below or a
  // corner, in the first place that covers no label placed and no marker;
  // else the first that covers no label; else not shown. Where the labels
  // and markers are is kept in a grid of cells (layer pixels), so that a
  // place is checked against those in the cells it covers, not against
  // every other. A station's event places its own label (and those its
  // marker now covers); every label is placed again, the station heard
  // last first, when the map zooms and at most once a second after events.
  const kCell = 64;
  const kCellSpan = 1 << 21;  // cells on each side of the origin a key tells apart
  const boxes = new Map();    // cell -> the boxes that cover it
  function cellKey(x, y) {
    const cx = Math.max(-kCellSpan, Math.min(kCellSpan - 1, x));
    const cy = Math.max(-kCellSpan, Math.min(kCellSpan - 1, y));
    return (cx + kCellSpan) * 2 * kCellSpan + (cy + kCellSpan);
  }
  function eachCell(b, f) {
    const x1 = Math.floor((b.x + b.w) / kCell), y1 = Math.floor((b.y + b.h) / kCell);
    for (let x = Math.floor(b.x / kCell); x <= x1; ++x) {
      for (let y = Math.floor(b.y / kCell); y <= y1; ++y) f(cellKey(x, y));
    }
  }
  function addBox(b) {
    eachCell(b, function (k) {
      const at = boxes.get(k);
      if (at) at.push(b); else boxes.set(k, [b]);
    });
  }
  function removeBox(b) {
    eachCell(b, function (k) {
      const at = boxes.get(k);
      if (!at) return;
      const i = at.indexOf(b);
      if (i >= 0) at.splice(i, 1);
      if (!at.length) boxes.delete(k);
    });
  }
  function overlap(a, b) {
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
  }
  // The boxes a place would cover: labels, and markers too when asked.
  function covered(box, markersToo, found) {
    eachCell(box, function (k) {
      const at = boxes.get(k);
      if (!at) return;
      for (const b of at) {
        if ((markersToo || b.label !== null) && !found.includes(b) && overlap(box, b)) {
          found.push(b);
        }
      }
    });
    return found;
  }
  // The marker's boxes: its symbol, and a moving station's arrow, 13 to 24
  // px from the marker's centre along the course (0 north, clockwise), 10
  // px wide.
  function markerBoxes(s) {
    const p = s.point;
    const out = [{ x: p.x - 10, y: p.y - 10, w: 20, h: 20, label: null }];
    if (typeof s.arrow === 'number') {
      const a = s.arrow * Math.PI / 180, d = 18.5;
      out.push({ x: p.x + d * Math.sin(a) - 6, y: p.y - d * Math.cos(a) - 6, w: 12, h: 12,
        label: null });
    }
    return out;
  }
  function unplace(s) {
    s.boxes.forEach(removeBox);
    s.boxes = [];
    if (s.labelBox) removeBox(s.labelBox);
    s.labelBox = null;
  }
  function mark(s) {
    s.point = map.latLngToLayerPoint(s.marker.getLatLng());
    s.boxes = markerBoxes(s);
    s.boxes.forEach(addBox);
  }
  function placeLabel(s) {
    const e = s.label;
    const w = s.labelSize.w, h = s.labelSize.h, p = s.point, r = 13;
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
        const box = { x: c[0], y: c[1], w: w, h: h, label: s };
        if (!covered(box, avoidMarkers, []).length) {
          chosen = box;
          break;
        }
      }
      if (chosen) break;
    }
    s.labelBox = chosen;
    if (chosen) {
      addBox(chosen);
      const at = L.point(Math.round(chosen.x), Math.round(chosen.y));
      if (!s.labelAt || !s.labelAt.equals(at)) {
        e.style.left = at.x + "px"; e.style.top = at.y + "px";
        s.labelAt = at;
      }
    }
    e.classList.toggle('hidden', !chosen);
    e.classList.remove('unplaced');
    s.labelPlaced = true;
  }
  // A station's own label, and those its marker now covers, placed again.
  function placeOne(s) {
    unplace(s);
    mark(s);
    const others = [];
    s.boxes.forEach(function (b) { covered(b, true, others); });
    others.forEach(function (b) {
      if (b.label && b.label !== s) {
        removeBox(b);
        b.label.labelBox = null;
      }
    });
    placeLabel(s);
    others.forEach(function (b) { if (b.label && b.label !== s) placeLabel(b.label); });
  }
  function placeAll() {
    boxes.clear();
    order.forEach(function (s) { s.labelBox = null; mark(s); });
    order.forEach(placeLabel);
    layoutDue = false;
  }

  // The work of the events that came since the page was last drawn, done
  // once before it is drawn again: the new labels measured in one go, then
  // each changed station's label placed (or, when the whole map is due,
  // everything once).
  const dirty = new Set();
  let frameDue = false;
  let layoutDue = false;     // a station changed since the labels were all placed
  let wholeDue = false;      // the view and every label, this frame
  let wholeTimer = null;
  let wholeLast = -Infinity;
  let wholePasses = 0;
  const kWholeMs = 1000;
  function frameSoon() {
    if (frameDue) return;
    frameDue = true;
    requestAnimationFrame(frame);
  }
  function placeSoon(s) {
    dirty.add(s);
    layoutDue = true;
    frameSoon();
    wholeSoon();
  }
  function wholeSoon() {
    if (wholeTimer !== null || wholeDue) return;
    const wait = wholeLast + kWholeMs - performance.now();
    if (wait <= 0) {
      wholeDue = true;
      frameSoon();
      return;
    }
    wholeTimer = setTimeout(function () {
      wholeTimer = null;
      wholeDue = true;
      frameSoon();
    }, wait);
  }
  function frame() {
    frameDue = false;
    const unmeasured = [];
    dirty.forEach(function (s) { if (!s.labelSize) unmeasured.push(s); });
    const sizes = unmeasured.map(function (s) {
      return { w: s.label.offsetWidth, h: s.label.offsetHeight };
    });
    unmeasured.forEach(function (s, i) { s.labelSize = sizes[i]; });
    if (wholeDue) {
      ++wholePasses;
      wholeLast = performance.now();
      if (autoView) viewAll();  // a zoom asks for every label (below)
      wholeDue = false;
      dirty.clear();
      if (layoutDue) placeAll();
      return;
    }
    dirty.forEach(placeOne);
    dirty.clear();
  }
  // The operator's zoom, or the page's size: every label, at once.
  map.on('zoomend viewreset resize', function () {
    layoutDue = true;
    wholeDue = true;
    frameSoon();
  });

  const statusBar = document.getElementById('status');

  // Below about 700 px the list folds away behind a button over the map.
  const listButton = document.getElementById('list-button');
  listButton.addEventListener('click', function () {
    document.body.classList.toggle('list-open');
  });

  let events = 0;
  // A replay (the stream's start, and again when the page fell behind a
  // burst) is the whole map: what the page shows that the replay does not
  // send has left.
  let stale = null;
  const source = new EventSource('/events');
  source.addEventListener('replay', function () {
    ++events;
    stale = new Set(stations.keys());
  });
  source.addEventListener('replayed', function () {
    ++events;
    if (stale) stale.forEach(forget);
    stale = null;
    status();
    wholeSoon();
  });
  source.addEventListener('station', function (e) {
    ++events;
    const st = JSON.parse(e.data);
    if (stale) stale.delete(keyOf(st));
    show(st);
  });
  source.addEventListener('gone', function (e) { ++events; gone(JSON.parse(e.data)); });
  source.onopen = function () { status(); };
  source.onerror = function () { statusBar.textContent = 'the monitor does not answer; trying again'; };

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
      stations.forEach(function (s) {
        const at = s.marker.getLatLng();
        const e = s.marker.getElement();
        const p = s.parts;
        out.push({ source: s.data.source, title: e.title, lat: at.lat, lon: at.lng,
          label: s.label.textContent, track: s.line.getLatLngs().length,
          symbol: p.table.textContent + p.code.textContent,
          picture: p.pic.style.display !== 'none' ? p.pic.style.backgroundPosition : null,
          overlay: p.overlay.style.display !== 'none' ?
            (p.overlay.textContent || p.overlay.style.backgroundPosition) : null,
          turned: p.pic.classList.contains('east'), pictureBox: box(p.pic), box: box(e),
          velmora: e.classList.contains('velmora'), arrow: s.arrow,
          arrowShown: p.arrow.style.display !== 'none',
          faded: e.classList.contains('faded'), kind: s.data.kind, received: s.data.received,
          arrowBox: box(p.arrow) });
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
      stations.forEach(function (s) {
        out.push(Object.assign({ source: s.data.source, text: s.label.textContent,
          shown: !!s.labelPlaced && !s.label.classList.contains('hidden'), placed: !!s.labelPlaced,
          faded: s.label.classList.contains('faded') }, box(s.label)));
      });
      return out;
    },
    // The open popup's rows, by their names; null when none is open.
    popup: function () {
      const e = document.querySelector('.leaflet-popup .station-popup');
      if (!e) return null;
      const out = {};
      e.querySelectorAll('tr').forEach(function (tr) {
        out[tr.cells[0].textContent] = tr.cells[1].textContent;
      });
      return out;
    },
    view: function () { return { auto: autoView, zoom: map.getZoom(), centre: map.getCenter() }; },
    // How often the whole map's work (the view, every label) has run.
    passes: function () { return wholePasses; },
    setTime: function (ms) { fakeNow = ms; tick(); },
    fadeMinutes: function () { return fadeMs / 60000; },
    gridLines: function () { return gridLines; },
    events: function () { return events; },
    map: map
  };
})();
