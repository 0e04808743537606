// Accessories: things hung on the pet (a straw hat, round glasses, a bow, a halo, an
// antenna, or any item of the same format). An item is data: a short list of vector shapes
// in body-radius units, pinned to one of the body's anchors, drawn behind or in front of
// the body, following its squash and tilt or floating rigidly. Items may come from outside
// (the settings file, an assistant), so they are validated on the way in: unusable shapes
// are dropped, numbers clamped and counts capped.
//
// Publishes KestrowAccessories = { attach, validate, PRESETS, readNumber, readColour }.
//   attach(pet, opts) -> wear   opts: palettes (default NANO_PALETTES), container (where
//                               the canvases go when the body's canvas is not in the page),
//                               frames (a frame clock; default the page's one,
//                               KestrowFrames.page(): frames.js is loaded first), view
//                               (the window's size, {width(), height()}; see page-view.js;
//                               default the viewport's)
//   wear: setItems(list), items(), setPet(pet), destroy(), drawn() (the boxes each layer
//         drew last, for tests), reach() (how far the items reach from the body's centre,
//         {top, left, right} px, for the body's edge clamp)
(function (root) {
  'use strict';

  const MAX_ITEMS = 12;
  const MAX_SHAPES = 40;
  const MAX_POINTS = 64;
  const MAX_NAME = 40;
  const ANCHORS = ['top', 'face', 'left', 'right', 'bottom', 'center'];
  const CLOSED = new Set(['circle', 'ellipse', 'rect', 'polygon']);
  const TYPES = new Set(['circle', 'ellipse', 'rect', 'polygon', 'line', 'arc']);
  const PALETTE_COLOURS = new Set(['$body', '$glow', '$spec']);
  const HEX = /^#[0-9a-fA-F]{6}$/;
  const FALLBACK_PALETTE = Object.freeze({ body: [120, 160, 200], glow: [150, 250, 255], spec: [255, 255, 255] });
  const GLOW_BLUR = 14;
  // Skia cuts a shadow's blur off at three sigmas, sigma being half the blur.
  const GLOW_REACH = 1.5 * GLOW_BLUR + 1;
  const Z_BACK = 59;
  const Z_FRONT = 60;
  const OVERLAY_ATTR = 'data-pet-overlay';

  const clamp = (v, lo, hi) => (v < lo ? lo : v > hi ? hi : v);
  const own = (obj, key) => (Object.prototype.hasOwnProperty.call(obj, key) ? obj[key] : undefined);
  const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

  // ---------- validation ----------

  // A field as a number: JSON numbers and numeric text count; null, false and empty text
  // are 0, true is 1; anything else (or a missing field) is the default. Then clamped.
  function readNumber(v, fallback, lo, hi) {
    let n;
    if (v === null || v === false || v === '') n = 0;
    else if (v === true) n = 1;
    else if (typeof v === 'number') n = v;
    else if (typeof v === 'string' && v.trim() !== '') n = Number(v);
    else n = NaN;
    if (!Number.isFinite(n)) n = fallback;
    return clamp(n, lo, hi);
  }

  // A colour as written in an item, or null when it is none of the valid forms:
  // "$body", "$glow", "$spec", #RRGGBB, or a list of exactly three numbers.
  function readColour(v) {
    if (typeof v === 'string') return PALETTE_COLOURS.has(v) || HEX.test(v) ? v : null;
    if (Array.isArray(v) && v.length === 3 && v.every((c) => typeof c === 'number' && Number.isFinite(c))) {
      return [v[0], v[1], v[2]];
    }
    return null;
  }

  function readPoints(list) {
    if (!Array.isArray(list)) return [];
    const out = [];
    for (const p of list.slice(0, MAX_POINTS)) {
      if (!Array.isArray(p) || p.length < 2) continue;
      out.push([readNumber(p[0], 0, -3, 3), readNumber(p[1], 0, -3, 3)]);
    }
    return out;
  }

  const COORD = (s, key) => readNumber(own(s, key), 0, -3, 3);

  // One shape, validated, or null when it cannot be drawn.
  function validateShape(s) {
    if (!isObject(s)) return null;
    const type = own(s, 'type');
    if (typeof type !== 'string' || !TYPES.has(type)) return null;
    const out = { type };
    if (type === 'circle') {
      out.cx = COORD(s, 'cx'); out.cy = COORD(s, 'cy');
      out.r = readNumber(own(s, 'r'), 0.1, 0, 3);
    } else if (type === 'ellipse') {
      out.cx = COORD(s, 'cx'); out.cy = COORD(s, 'cy');
      out.rx = readNumber(own(s, 'rx'), 0.1, 0, 3);
      out.ry = readNumber(own(s, 'ry'), 0.1, 0, 3);
      out.rot = readNumber(own(s, 'rot'), 0, -7, 7);
    } else if (type === 'rect') {
      out.x = COORD(s, 'x'); out.y = COORD(s, 'y');
      out.w = readNumber(own(s, 'w'), 0.1, 0, 6);
      out.h = readNumber(own(s, 'h'), 0.1, 0, 6);
      out.r = readNumber(own(s, 'r'), 0, 0, 3);
    } else if (type === 'polygon' || type === 'line') {
      out.points = readPoints(own(s, 'points'));
      if (out.points.length < 2) return null;
    } else {
      out.cx = COORD(s, 'cx'); out.cy = COORD(s, 'cy');
      out.r = readNumber(own(s, 'r'), 0.1, 0, 3);
      out.from = readNumber(own(s, 'from'), 0, -7, 7);
      out.to = readNumber(own(s, 'to'), 3.14, -7, 7);
    }
    const closed = CLOSED.has(type);
    const fill = closed ? readColour(own(s, 'fill')) : null;
    let stroke = readColour(own(s, 'stroke'));
    if (closed && !fill && !stroke) out.fill = '$body';
    else if (fill) out.fill = fill;
    if (!closed && !stroke) stroke = '$glow';
    if (stroke) out.stroke = stroke;
    out.width = readNumber(own(s, 'width'), 0.02, 0, 0.5);
    out.alpha = readNumber(own(s, 'alpha'), 1, 0, 1);
    if (own(s, 'glow')) out.glow = true;
    return out;
  }

  // An item as worn, or null when it is not an object, has no shape list or keeps no shape.
  function validate(item) {
    if (!isObject(item)) return null;
    const list = own(item, 'shapes');
    if (!Array.isArray(list)) return null;
    const shapes = [];
    for (const s of list) {
      const v = validateShape(s);
      if (v) shapes.push(v);
      if (shapes.length === MAX_SHAPES) break;
    }
    if (!shapes.length) return null;
    const name = own(item, 'name');
    const anchor = own(item, 'anchor');
    const offset = own(item, 'offset');
    const off = Array.isArray(offset) ? offset : [];
    return {
      name: name === undefined ? '' : Array.from(String(name)).slice(0, MAX_NAME).join(''),
      anchor: typeof anchor === 'string' && ANCHORS.includes(anchor) ? anchor : 'top',
      offset: [readNumber(off[0], 0, -3, 3), readNumber(off[1], 0, -3, 3)],
      layer: own(item, 'layer') === 'back' ? 'back' : 'front',
      follow: own(item, 'follow') === 'rigid' ? 'rigid' : 'body',
      scale: readNumber(own(item, 'scale'), 1, 0.1, 3),
      shapes,
    };
  }

  // ---------- presets ----------

  const BRIM = '#B8963E';
  const RIM = '#2B2F35';
  const BOW = '#C2487E';
  const lens = (cx) => ({ type: 'circle', cx, cy: 0, r: 0.26 });
  const PRESETS = Object.freeze({
    strawhat: {
      name: '草帽', anchor: 'top', offset: [0, -0.02], follow: 'body',
      shapes: [
        { type: 'ellipse', cx: 0, cy: 0, rx: 0.95, ry: 0.2, fill: '#E8C872', stroke: BRIM, width: 0.025 },
        { type: 'rect', x: -0.46, y: -0.5, w: 0.92, h: 0.52, r: 0.14, fill: '#EFD27E', stroke: BRIM, width: 0.025 },
        { type: 'rect', x: -0.46, y: -0.17, w: 0.92, h: 0.11, fill: '#8A2D2D' },
      ],
    },
    glasses: {
      name: '圆眼镜', anchor: 'face', offset: [0, 0], follow: 'body',
      shapes: [
        { ...lens(-0.34), fill: '#FFFFFF', alpha: 0.12 },
        { ...lens(0.34), fill: '#FFFFFF', alpha: 0.12 },
        { ...lens(-0.34), stroke: RIM, width: 0.05 },
        { ...lens(0.34), stroke: RIM, width: 0.05 },
        { type: 'line', points: [[-0.08, -0.02], [0.08, -0.02]], stroke: RIM, width: 0.05 },
        { type: 'line', points: [[-0.6, -0.04], [-0.92, -0.12]], stroke: RIM, width: 0.045 },
        { type: 'line', points: [[0.6, -0.04], [0.92, -0.12]], stroke: RIM, width: 0.045 },
      ],
    },
    bow: {
      name: '蝴蝶结', anchor: 'top', offset: [0.42, 0.18], follow: 'body',
      shapes: [
        { type: 'polygon', points: [[0, 0], [-0.36, -0.24], [-0.36, 0.24]], fill: '#FF6FA6', stroke: BOW, width: 0.03 },
        { type: 'polygon', points: [[0, 0], [0.36, -0.24], [0.36, 0.24]], fill: '#FF6FA6', stroke: BOW, width: 0.03 },
        { type: 'circle', cx: 0, cy: 0, r: 0.1, fill: '#FFD1E3', stroke: BOW, width: 0.03 },
      ],
    },
    halo: {
      name: '光环', anchor: 'top', offset: [0, -0.32], follow: 'rigid',
      shapes: [
        { type: 'ellipse', cx: 0, cy: 0, rx: 0.62, ry: 0.16, stroke: '$glow', width: 0.07, glow: true },
        { type: 'ellipse', cx: 0, cy: 0, rx: 0.62, ry: 0.16, stroke: '$spec', width: 0.025, alpha: 0.8 },
      ],
    },
    antenna: {
      name: '天线', anchor: 'top', offset: [0, 0.04], follow: 'body',
      shapes: [
        { type: 'line', points: [[0, 0], [0.05, -0.62]], stroke: '#9AA4AE', width: 0.05 },
        { type: 'circle', cx: 0.06, cy: -0.72, r: 0.12, fill: '$glow', glow: true },
        { type: 'circle', cx: 0.03, cy: -0.75, r: 0.04, fill: '$spec' },
      ],
    },
  });
  for (const p of Object.values(PRESETS)) deepFreeze(p);

  function deepFreeze(v) {
    if (v && typeof v === 'object') {
      for (const k of Object.keys(v)) deepFreeze(v[k]);
      Object.freeze(v);
    }
    return v;
  }

  // ---------- drawing ----------

  // The bounds of an item's shapes in its own units, stroke and all.
  function itemBounds(item) {
    let x0 = Infinity, y0 = Infinity, x1 = -Infinity, y1 = -Infinity;
    let glow = false;
    const add = (ax, ay, bx, by, pad) => {
      x0 = Math.min(x0, ax - pad); y0 = Math.min(y0, ay - pad);
      x1 = Math.max(x1, bx + pad); y1 = Math.max(y1, by + pad);
    };
    for (const s of item.shapes) {
      const pad = s.stroke ? s.width / 2 + 0.01 : 0.01;
      if (s.glow) glow = true;
      if (s.type === 'circle' || s.type === 'arc') add(s.cx - s.r, s.cy - s.r, s.cx + s.r, s.cy + s.r, pad);
      else if (s.type === 'ellipse') {
        // The half extents of the turned ellipse.
        const c = Math.cos(s.rot);
        const n = Math.sin(s.rot);
        const hx = Math.hypot(s.rx * c, s.ry * n);
        const hy = Math.hypot(s.rx * n, s.ry * c);
        add(s.cx - hx, s.cy - hy, s.cx + hx, s.cy + hy, pad);
      } else if (s.type === 'rect') add(s.x, s.y, s.x + s.w, s.y + s.h, pad);
      else for (const [px, py] of s.points) add(px, py, px, py, pad);
    }
    return { x0, y0, x1, y1, glow };
  }

  // A colour for the canvas: palette colours by name, channels truncated and kept to 0..255.
  function channel(v) { return clamp(Math.trunc(v), 0, 255); }
  function cssColour(c, pal) {
    if (typeof c === 'string') {
      if (c[0] !== '$') return c;
      c = pal[c.slice(1)] || FALLBACK_PALETTE[c.slice(1)];
    }
    return 'rgb(' + channel(c[0]) + ',' + channel(c[1]) + ',' + channel(c[2]) + ')';
  }

  function shapePath(g, s) {
    g.beginPath();
    switch (s.type) {
      case 'circle': g.arc(s.cx, s.cy, s.r, 0, 2 * Math.PI); break;
      case 'ellipse': g.ellipse(s.cx, s.cy, s.rx, s.ry, s.rot, 0, 2 * Math.PI); break;
      case 'rect': {
        const r = Math.min(s.r, s.w / 2, s.h / 2);
        if (r > 0) g.roundRect(s.x, s.y, s.w, s.h, r);
        else g.rect(s.x, s.y, s.w, s.h);
        break;
      }
      case 'arc': g.arc(s.cx, s.cy, s.r, s.from, s.to); break;
      default: {
        g.moveTo(s.points[0][0], s.points[0][1]);
        for (let i = 1; i < s.points.length; i++) g.lineTo(s.points[i][0], s.points[i][1]);
        if (s.type === 'polygon') g.closePath();
      }
    }
  }

  // The palette colours of the body's palette as CSS text, made again when it changes
  // (the same record may be edited in place).
  const PARTS = ['body', 'glow', 'spec'];
  function paletteStyles(cache, pal) {
    const seen = cache.seen || (cache.seen = new Float64Array(9));
    let same = cache.pal === pal;
    for (let i = 0; i < 3; i++) {
      const c = pal[PARTS[i]] || FALLBACK_PALETTE[PARTS[i]];
      for (let j = 0; j < 3; j++) {
        if (seen[3 * i + j] !== c[j]) { seen[3 * i + j] = c[j]; same = false; }
      }
    }
    if (same && cache.styles) return cache;
    cache.pal = pal;
    const part = (name) => pal[name] || FALLBACK_PALETTE[name];
    cache.styles = { $body: cssColour(part('body')), $glow: cssColour(part('glow')), $spec: cssColour(part('spec')) };
    const g = part('glow');
    cache.shadow = 'rgba(' + channel(g[0]) + ',' + channel(g[1]) + ',' + channel(g[2]) + ',0.9)';
    return cache;
  }

  function attach(pet, opts) {
    opts = opts || {};
    const palettes = opts.palettes || root.NANO_PALETTES || {};
    const container = opts.container || (root.document && root.document.body);
    const frames = opts.frames || (root.KestrowFrames && root.KestrowFrames.page());
    if (!frames) throw new Error('KestrowAccessories: frames.js must be loaded first');
    const view = opts.view || { width: () => root.innerWidth || 0, height: () => root.innerHeight || 0 };
    const shell = root.KestrowBodyShell;
    const newBox = () => (shell && shell.drawnBox ? shell.drawnBox() : null);

    const layers = ['back', 'front'].map((name) => {
      const canvas = root.document.createElement('canvas');
      canvas.className = 'kestrow-wear';
      canvas.style.cssText = 'position:fixed;left:0;top:0;z-index:' + (name === 'back' ? Z_BACK : Z_FRONT) + ';pointer-events:none;';
      // Out of the page's drawing while nothing is worn: an empty window-sized layer still
      // costs the compositor a full pass on every frame the pet draws.
      canvas.style.display = 'none';
      return { name, canvas, ctx: null, drawn: newBox(), dirty: false };
    });
    const [back, front] = layers;
    let items = [];
    let bounds = [];          // itemBounds of each worn item, same order
    let body = pet;
    let W = 0, H = 0, dpr = 1;
    let raf = 0;
    let destroyed = false;
    const colourCache = new Map();
    const palCache = {};

    function place() {
      const el = body && body.el;
      if (el && el.parentNode && el.isConnected) {
        el.parentNode.insertBefore(back.canvas, el);
        // In front of the body and of any overlay the body keeps right after its canvas
        // (a face drawn on a canvas of its own), so front items cover them.
        let after = el;
        while (after.nextElementSibling && after.nextElementSibling !== front.canvas
          && after.nextElementSibling.hasAttribute(OVERLAY_ATTR)) {
          after = after.nextElementSibling;
        }
        after.parentNode.insertBefore(front.canvas, after.nextSibling);
      } else if (container) {
        container.appendChild(back.canvas);
        container.appendChild(front.canvas);
      }
    }

    function layout() {
      W = view.width();
      H = view.height();
      dpr = Math.min(root.devicePixelRatio || 1, 2);
      for (const l of layers) {
        l.canvas.width = Math.max(1, Math.round(W * dpr));
        l.canvas.height = Math.max(1, Math.round(H * dpr));
        l.canvas.style.width = W + 'px';
        l.canvas.style.height = H + 'px';
        l.ctx = null; // a resized canvas starts clear
        if (l.drawn) l.drawn.clear(nullCtx, 0, 0);
        l.dirty = false;
      }
    }

    const nullCtx = { clearRect() {} };

    function context(l) {
      if (!l.ctx) l.ctx = l.canvas.getContext('2d');
      return l.ctx;
    }

    // Clears what the layer drew last; nothing when it holds nothing.
    function clearLayer(l) {
      if (!l.dirty) return;
      const g = context(l);
      g.setTransform(dpr, 0, 0, dpr, 0, 0);
      if (l.drawn) l.drawn.clear(g, W, H);
      else g.clearRect(0, 0, W, H);
      l.dirty = false;
    }

    function palette() {
      const name = body && body.cfg ? body.cfg.palette : undefined;
      const p = typeof name === 'string' ? own(palettes, name) : undefined;
      return p || own(palettes, 'cyan') || FALLBACK_PALETTE;
    }

    function styleOf(c, styles) {
      if (typeof c === 'string') return c[0] === '$' ? styles[c] : c;
      const key = channel(c[0]) * 65536 + channel(c[1]) * 256 + channel(c[2]);
      let s = colourCache.get(key);
      if (s === undefined) {
        s = cssColour(c);
        colourCache.set(key, s);
      }
      return s;
    }

    function drawLayer(l, which, a, pc) {
      const g = context(l);
      g.setTransform(dpr, 0, 0, dpr, 0, 0);
      if (l.drawn) l.drawn.clear(g, W, H);
      else g.clearRect(0, 0, W, H);
      l.dirty = false;
      for (let i = 0; i < items.length; i++) {
        const it = items[i];
        if (it.layer !== which) continue;
        const pin = it.anchor === 'center' ? a : a[it.anchor];
        if (!pin || !Number.isFinite(pin.x) || !Number.isFinite(pin.y)) continue;
        const unit = (Number.isFinite(a.r) ? a.r : 46) * it.scale;
        const tilt = it.follow === 'body' && Number.isFinite(a.tilt) ? a.tilt : 0;
        const sx = it.follow === 'body' ? unit * (a.sx || 1) : unit;
        const sy = it.follow === 'body' ? unit * (a.sy || 1) : unit;
        g.setTransform(dpr, 0, 0, dpr, 0, 0);
        g.translate(pin.x, pin.y);
        if (tilt) g.rotate(tilt);
        g.scale(sx, sy);
        g.translate(it.offset[0], it.offset[1]);
        markItem(l, bounds[i], pin, tilt, sx, sy, it.offset);
        for (const s of it.shapes) drawShape(g, s, pc);
        l.dirty = true;
      }
      g.setTransform(dpr, 0, 0, dpr, 0, 0);
    }

    function markItem(l, b, pin, tilt, sx, sy, offset) {
      if (!l.drawn) return;
      const pad = (b.glow ? GLOW_REACH : 0) + 1;
      if (shell && shell.markPosed) {
        shell.markPosed(l.drawn, pin.x, pin.y, tilt, sx, sy,
          b.x0 + offset[0], b.y0 + offset[1], b.x1 + offset[0], b.y1 + offset[1], pad);
      } else {
        l.drawn.everywhere();
      }
    }

    function drawShape(g, s, pc) {
      g.globalAlpha = s.alpha;
      if (s.glow) {
        g.shadowColor = pc.shadow;
        g.shadowBlur = GLOW_BLUR;
      }
      shapePath(g, s);
      if (s.fill && CLOSED.has(s.type)) {
        g.fillStyle = styleOf(s.fill, pc.styles);
        g.fill();
      }
      if (s.stroke && s.width > 0) {
        g.strokeStyle = styleOf(s.stroke, pc.styles);
        g.lineWidth = s.width;
        g.lineCap = 'round';
        g.lineJoin = 'round';
        g.stroke();
      }
      if (s.glow) {
        g.shadowBlur = 0;
        g.shadowColor = 'rgba(0,0,0,0)';
      }
      g.globalAlpha = 1;
    }

    function clearBoth() {
      clearLayer(back);
      clearLayer(front);
    }

    function canWear() {
      return !(body && typeof body.wearables === 'function' && body.wearables() === 'none');
    }

    function frame() {
      raf = 0;
      if (destroyed) return;
      if (!items.length) { clearBoth(); return; }
      raf = frames.request(frame);
      if (!body || typeof body.anchors !== 'function') return;
      if (!canWear()) { clearBoth(); return; }
      const a = body.anchors();
      if (!a) return;
      const pc = paletteStyles(palCache, palette());
      drawLayer(back, 'back', a, pc);
      drawLayer(front, 'front', a, pc);
    }

    // The loop runs only while something is worn.
    function run() {
      if (!destroyed && !raf && items.length) raf = frames.request(frame);
    }

    // How far the worn items reach from the body's centre (px), up and to either side,
    // with the body at rest (its squash and tilt taken out of the pins): what the body's
    // edge clamp keeps on screen.
    function reach() {
      const out = { top: 0, left: 0, right: 0 };
      if (!items.length || !body || typeof body.anchors !== 'function' || !canWear()) return out;
      const a = body.anchors();
      if (!a || !Number.isFinite(a.x) || !Number.isFinite(a.y)) return out;
      const tilt = Number.isFinite(a.tilt) ? a.tilt : 0;
      const cos = Math.cos(-tilt);
      const sin = Math.sin(-tilt);
      const psx = a.sx || 1;
      const psy = a.sy || 1;
      for (let i = 0; i < items.length; i++) {
        const it = items[i];
        const pin = it.anchor === 'center' ? a : a[it.anchor];
        if (!pin || !Number.isFinite(pin.x) || !Number.isFinite(pin.y)) continue;
        const dx = pin.x - a.x;
        const dy = pin.y - a.y;
        const px = (dx * cos - dy * sin) / psx;
        const py = (dx * sin + dy * cos) / psy;
        const unit = (Number.isFinite(a.r) ? a.r : 46) * it.scale;
        const b = bounds[i];
        const pad = b.glow ? GLOW_REACH : 0;
        out.top = Math.max(out.top, pad - (py + unit * (b.y0 + it.offset[1])));
        out.left = Math.max(out.left, pad - (px + unit * (b.x0 + it.offset[0])));
        out.right = Math.max(out.right, pad + px + unit * (b.x1 + it.offset[0]));
      }
      return out;
    }

    // Laid out again only when the window's size changed: a new size clears the canvases.
    const onResize = () => {
      if (!destroyed && (view.width() !== W || view.height() !== H || Math.min(root.devicePixelRatio || 1, 2) !== dpr)) layout();
    };

    place();
    layout();
    root.addEventListener('resize', onResize);

    return {
      setItems(list) {
        const next = [];
        if (Array.isArray(list)) {
          for (const entry of list) {
            const v = validate(entry);
            if (v) next.push(v);
            if (next.length === MAX_ITEMS) break;
          }
        }
        items = next;
        bounds = items.map(itemBounds);
        for (const l of layers) l.canvas.style.display = items.length ? '' : 'none';
        if (!items.length) {
          clearBoth();
          if (raf) frames.cancel(raf);
          raf = 0;
        }
        run();
      },
      items() {
        return JSON.parse(JSON.stringify(items));
      },
      reach,
      setPet(p) {
        body = p;
        place();
        run();
      },
      destroy() {
        if (destroyed) return;
        destroyed = true;
        if (raf) frames.cancel(raf);
        raf = 0;
        root.removeEventListener('resize', onResize);
        back.canvas.remove();
        front.canvas.remove();
      },
      drawn() {
        return {
          back: back.drawn ? back.drawn.rect() : null,
          front: front.drawn ? front.drawn.rect() : null,
        };
      },
    };
  }

  root.KestrowAccessories = { attach, validate, PRESETS, readNumber, readColour };
})(typeof window !== 'undefined' ? window : globalThis);
