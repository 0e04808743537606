// What the pet page draws, as the areas the window is cut to where no compositing manager
// draws it transparent (see cut-shape.js for the areas): the body's silhouette, read from
// what its canvases hold, and the outline of each open panel, read from its elements.
//
// The body: its canvases (and what it wears) are read at a coarse rate into a small
// canvas of the box they drew in (a pixel a cell, or coarser cells for a large box), and
// the cells drawn at least ALPHA_MIN opaque (cut-shape.js) make the silhouette, kept
// relative to the body's centre: between two reads it moves with the body. A read is wanted at once for a body
// not read yet or read in a box that cut it, every MOVE_MS while the box round what it
// draws changes shape about its centre (a walk that spreads it, a drag that shatters it,
// a burst, a new size or accessory) or the body is moving (read then in coarser cells;
// on every frame while the window is cut to it, which would otherwise cut a changing pose
// short), once more when it has stopped, and every REST_MS at rest. The caller reads right after
// the body drew (a WebGL canvas holds its frame only until it shows).
//
// A panel: every element of it that paints a background or a border gives its box, with
// its rounded corners (a box turned by 45 degrees: the square; round all over: the
// ellipse); elements within a box already given, and what scrolls or is clipped, are not
// looked into; the text of an element that paints nothing (a hint line under a field) is
// cut to its glyphs, rendered again on a small canvas. A panel that keeps its box is looked
// at again every PANEL_MS.
//
// Publishes the global KestrowCutOutline = { create, MOVE_MS, REST_MS, CHANGE_PX, CELL_AREA, CROP_PAD, PANEL_MS };
//   create({ doc, win, shape, origin, now }) -> outline
//     shape     KestrowCutShape (cut-shape.js)
//     origin()  the viewport's corner in the window {x, y} (see page-view.js); 0, 0 without it
//     now()     milliseconds (performance.now() without it)
//   outline:
//     due(look) -> bool       whether the body wants reading now; look = {cx, cy, box, moving, cut}:
//                             its centre, the box {x0, y0, x1, y1} round what it and what it
//                             wears drew (window px), whether it is dragged or walks, and
//                             whether the window is cut to the silhouette now (a body that
//                             moves is read on every frame then)
//     read(layers, look)      reads the canvases: layers [{el, x, y, w, h}] where each canvas
//                             shows in the window (CSS px); look as for due. True when read
//     body(cx, cy) -> areas   the silhouette moved to this centre, or null before a read
//     reads()                 how many reads were made (tests)
//     forget()                drops the silhouette (a new body)
//     panel(el) -> areas      what an open panel draws
(function (root) {
  'use strict';

  // Reads at most this often while the body moves or changes shape, and at rest.
  const MOVE_MS = 40;
  const REST_MS = 1000;
  // The box round what the body draws, taken about its centre, has changed its shape
  // when an edge moved by more than this.
  const CHANGE_PX = 3;
  // Most cells a read looks at: a larger box is read in coarser cells.
  const CELL_AREA = 90000;
  // Cells of a read while the body moves: the reads come often then, and what they miss
  // is gone the next moment.
  const MOVE_CELL = 2;
  // A box larger than CELL_AREA is read only round the last silhouette, this far out.
  const CROP_PAD = 24;
  // Runs of the body's silhouette fewer px apart are joined: gaps that small show as a
  // speck, and each run is a box the shell builds the shape from.
  const BODY_GAP_PX = 3;
  // Past this many boxes the silhouette is taken two rows (then four) at a time.
  const BODY_MAX = 360;
  // A text's glyphs, widened by this (rendering may differ by a pixel), and their runs
  // fewer px apart joined.
  const TEXT_GROW = 1;
  const TEXT_GAP_PX = 2;
  const PANEL_MS = 500;

  function create(opts) {
    const doc = opts.doc;
    const win = opts.win;
    const S = opts.shape;
    const now = opts.now || (() => win.performance.now());
    const origin = opts.origin || (() => ({ x: 0, y: 0 }));

    let probe = null;
    let probeCtx = null;
    // The last read: {areas, cx, cy (the centre then), at, rel (the drawn box about the
    // centre), moving, extent (the silhouette's box about the centre), cropped}.
    let sil = null;
    let count = 0;

    function context() {
      if (!probe) {
        probe = doc.createElement('canvas');
        probeCtx = probe.getContext('2d', { willReadFrequently: true });
      }
      return probeCtx;
    }

    const relBox = (look) => look.box && {
      x0: look.box.x0 - look.cx, y0: look.box.y0 - look.cy, x1: look.box.x1 - look.cx, y1: look.box.y1 - look.cy,
    };
    const changed = (a, b) => (a && b ? Math.max(Math.abs(a.x0 - b.x0), Math.abs(a.y0 - b.y0),
      Math.abs(a.x1 - b.x1), Math.abs(a.y1 - b.y1)) > CHANGE_PX : a !== b);

    function due(look) {
      if (!sil || sil.cropped) return true;
      const t = now() - sil.at;
      if (look.moving && look.cut) return true;
      if (look.moving || sil.moving || changed(relBox(look), sil.rel)) return t >= MOVE_MS;
      return t >= REST_MS;
    }

    // The window box a read looks at: what drew, within the canvases; round the last
    // silhouette when that is much smaller and nothing changed its shape.
    function readBox(layers, look) {
      let x0 = Infinity, y0 = Infinity, x1 = -Infinity, y1 = -Infinity;
      for (const l of layers) {
        x0 = Math.min(x0, l.x); y0 = Math.min(y0, l.y);
        x1 = Math.max(x1, l.x + l.w); y1 = Math.max(y1, l.y + l.h);
      }
      if (look.box) {
        x0 = Math.max(x0, look.box.x0); y0 = Math.max(y0, look.box.y0);
        x1 = Math.min(x1, look.box.x1); y1 = Math.min(y1, look.box.y1);
      }
      let cropped = false;
      if ((x1 - x0) * (y1 - y0) > CELL_AREA && sil && sil.extent && !changed(relBox(look), sil.rel)) {
        const e = sil.extent;
        const c = {
          x0: look.cx + e.x0 - CROP_PAD, y0: look.cy + e.y0 - CROP_PAD,
          x1: look.cx + e.x1 + CROP_PAD, y1: look.cy + e.y1 + CROP_PAD,
        };
        if (c.x0 > x0 || c.y0 > y0 || c.x1 < x1 || c.y1 < y1) {
          x0 = Math.max(x0, c.x0); y0 = Math.max(y0, c.y0);
          x1 = Math.min(x1, c.x1); y1 = Math.min(y1, c.y1);
          cropped = true;
        }
      }
      x0 = Math.floor(x0); y0 = Math.floor(y0); x1 = Math.ceil(x1); y1 = Math.ceil(y1);
      return x1 > x0 && y1 > y0 ? { x0, y0, x1, y1, cropped } : null;
    }

    function shown(el) {
      return !!el && el.width > 0 && el.height > 0 && el.style.display !== 'none';
    }

    function read(layers, look) {
      const box = readBox(layers, look);
      if (!box) return false;
      const bw = box.x1 - box.x0, bh = box.y1 - box.y0;
      const cell = Math.max(look.moving ? MOVE_CELL : 1, Math.ceil(Math.sqrt((bw * bh) / CELL_AREA)));
      const w = Math.ceil(bw / cell), h = Math.ceil(bh / cell);
      const g = context();
      if (probe.width !== w) probe.width = w;
      if (probe.height !== h) probe.height = h;
      g.setTransform(1, 0, 0, 1, 0, 0);
      g.clearRect(0, 0, w, h);
      g.imageSmoothingEnabled = cell > 1;
      for (const l of layers) {
        if (!shown(l.el) || !(l.w > 0) || !(l.h > 0)) continue;
        // The part of the box this canvas covers, in window px, then in its own pixels.
        const ix0 = Math.max(box.x0, l.x), iy0 = Math.max(box.y0, l.y);
        const ix1 = Math.min(box.x1, l.x + l.w), iy1 = Math.min(box.y1, l.y + l.h);
        if (!(ix1 > ix0 && iy1 > iy0)) continue;
        const kx = l.el.width / l.w, ky = l.el.height / l.h;
        g.drawImage(l.el, (ix0 - l.x) * kx, (iy0 - l.y) * ky, (ix1 - ix0) * kx, (iy1 - iy0) * ky,
          (ix0 - box.x0) / cell, (iy0 - box.y0) / cell, (ix1 - ix0) / cell, (iy1 - iy0) / cell);
      }
      const mask = S.maskOf(g.getImageData(0, 0, w, h).data, w, h);
      let areas = [];
      for (let rows = 1; rows <= 4; rows *= 2) {
        areas = S.spans(mask, w, h, { x: box.x0, y: box.y0, cell, gap: Math.ceil(BODY_GAP_PX / cell), rows });
        if (areas.length <= BODY_MAX) break;
      }
      const extent = extentOf(areas);
      const cx = Math.round(look.cx), cy = Math.round(look.cy);
      sil = {
        areas, cx, cy, at: now(), rel: relBox(look), moving: !!look.moving,
        extent: extent && { x0: extent.x0 - cx, y0: extent.y0 - cy, x1: extent.x1 - cx, y1: extent.y1 - cy },
        // A silhouette that reaches the edge of a box cut short is read whole next.
        cropped: box.cropped && !!extent && (extent.x0 <= box.x0 || extent.y0 <= box.y0 || extent.x1 >= box.x1 || extent.y1 >= box.y1),
      };
      count += 1;
      return true;
    }

    function extentOf(areas) {
      if (!areas.length) return null;
      let x0 = Infinity, y0 = Infinity, x1 = -Infinity, y1 = -Infinity;
      for (const a of areas) {
        x0 = Math.min(x0, a.x); y0 = Math.min(y0, a.y);
        x1 = Math.max(x1, a.x + a.w); y1 = Math.max(y1, a.y + a.h);
      }
      return { x0, y0, x1, y1 };
    }

    function body(cx, cy) {
      if (!sil) return null;
      return S.shift(sil.areas, Math.round(cx) - sil.cx, Math.round(cy) - sil.cy);
    }

    // ---- panels ----

    function boxOf(el) {
      const r = el.getBoundingClientRect();
      const o = origin();
      return { x: r.left + o.x, y: r.top + o.y, w: r.width, h: r.height };
    }

    const within = (a, b) => !!b && a.x >= b.x - 0.5 && a.y >= b.y - 0.5 && a.x + a.w <= b.x + b.w + 0.5
      && a.y + a.h <= b.y + b.h + 0.5;

    const clear = (c) => !c || c === 'transparent' || /^rgba\(.*,\s*0\)$/.test(c);

    function paints(cs) {
      if (!clear(cs.backgroundColor) || (cs.backgroundImage && cs.backgroundImage !== 'none')) return true;
      return ['Top', 'Right', 'Bottom', 'Left'].some((s) => parseFloat(cs['border' + s + 'Width']) > 0
        && cs['border' + s + 'Style'] !== 'none' && !clear(cs['border' + s + 'Color']));
    }

    // A corner's radius "rx [ry]" in px (a percentage of the box's side).
    function radius(text, w, h) {
      const parts = String(text || '0').trim().split(/\s+/);
      const px = (p, side) => (/%$/.test(p) ? (parseFloat(p) / 100) * side : parseFloat(p) || 0);
      return [px(parts[0], w), px(parts[1] === undefined ? parts[0] : parts[1], h)];
    }

    // The angle an element is turned by, from its computed transform (0 for none).
    function turn(cs) {
      const m = /^matrix\(([^,]+),\s*([^,]+),/.exec(cs.transform || '');
      return m ? Math.atan2(parseFloat(m[2]), parseFloat(m[1])) : 0;
    }

    function boxAreas(el, cs, box) {
      const angle = turn(cs);
      const quarter = Math.PI / 2;
      const off = Math.abs(angle - Math.round(angle / quarter) * quarter);
      if (off > 0.01) {
        // Turned by 45 degrees: the square it is; otherwise its box.
        return Math.abs(off - quarter / 2) < 0.01 ? S.diamond(box) : [round(box)];
      }
      // Layout sizes: a scale transform scales the radii with the box.
      const lw = el.offsetWidth || box.w, lh = el.offsetHeight || box.h;
      const kx = box.w / lw, ky = box.h / lh;
      const radii = ['TopLeft', 'TopRight', 'BottomRight', 'BottomLeft'].map((c) => {
        const r = radius(cs['border' + c + 'Radius'], lw, lh);
        return [r[0] * kx, r[1] * ky];
      });
      if (radii.every((r) => r[0] >= box.w / 2 - 0.01 && r[1] >= box.h / 2 - 0.01)) return S.ellipse(box);
      return S.roundedBox(box, radii);
    }

    const round = (a) => {
      const x0 = Math.floor(a.x), y0 = Math.floor(a.y);
      return { x: x0, y: y0, w: Math.ceil(a.x + a.w) - x0, h: Math.ceil(a.y + a.h) - y0, round: false };
    };

    // ---- text ----

    let textCanvas = null;
    let textCtx = null;
    const textCache = new Map();   // key -> areas about the text's corner

    function fontOf(cs) {
      return [cs.fontStyle, cs.fontWeight, cs.fontSize, cs.fontFamily].filter(Boolean).join(' ');
    }

    // The glyphs of a one-line text whose line box is r (window px), as areas.
    function glyphAreas(text, cs, r) {
      const fx = r.x - Math.floor(r.x), fy = r.y - Math.floor(r.y);
      const font = fontOf(cs);
      const key = font + '|' + fx.toFixed(2) + '|' + fy.toFixed(2) + '|' + Math.round(r.w) + '|' + text;
      let rel = textCache.get(key);
      if (!rel) {
        if (!textCanvas) {
          textCanvas = doc.createElement('canvas');
          textCtx = textCanvas.getContext('2d', { willReadFrequently: true });
        }
        const pad = 2 + TEXT_GROW;
        const w = Math.ceil(r.w + fx) + 2 * pad, h = Math.ceil(r.h + fy) + 2 * pad;
        textCanvas.width = w;
        textCanvas.height = h;
        const g = textCtx;
        g.clearRect(0, 0, w, h);
        g.font = font;
        g.textBaseline = 'alphabetic';
        g.fillStyle = '#000';
        const m = g.measureText(text);
        const ascent = m.fontBoundingBoxAscent || 0.8 * parseFloat(cs.fontSize);
        const descent = m.fontBoundingBoxDescent || 0.2 * parseFloat(cs.fontSize);
        // The line box is the font's content area: the baseline sits the ascent below its
        // top, with the leftover height shared above and below.
        const baseline = pad + fy + (r.h - ascent - descent) / 2 + ascent;
        g.fillText(text, pad + fx, baseline);
        let mask = S.maskOf(g.getImageData(0, 0, w, h).data, w, h);
        mask = S.grow(mask, w, h, TEXT_GROW);
        rel = S.spans(mask, w, h, { x: -pad, y: -pad, gap: TEXT_GAP_PX });
        if (textCache.size > 16) textCache.clear();
        textCache.set(key, rel);
      }
      return S.shift(rel, Math.floor(r.x), Math.floor(r.y));
    }

    function textAreas(el, cs, out) {
      for (const node of el.childNodes) {
        if (node.nodeType !== 3 || !node.textContent.trim()) continue;
        const range = doc.createRange();
        range.selectNodeContents(node);
        const rects = Array.from(range.getClientRects()).filter((r) => r.width > 0 && r.height > 0);
        const o = origin();
        const boxes = rects.map((r) => ({ x: r.left + o.x, y: r.top + o.y, w: r.width, h: r.height }));
        if (boxes.length === 1) out.push(...glyphAreas(node.textContent.trim(), cs, boxes[0]));
        else for (const b of boxes) out.push(round(b));
      }
    }

    // The areas of el and what in it shows outside the boxes given so far.
    function visit(el, inBox, out) {
      const cs = win.getComputedStyle(el);
      if (cs.display === 'none' || cs.visibility === 'hidden') return;
      const box = boxOf(el);
      let covering = inBox;
      if (box.w > 0 && box.h > 0 && !within(box, inBox)) {
        if (paints(cs)) {
          out.push(...boxAreas(el, cs, box));
          covering = box;
        } else {
          textAreas(el, cs, out);
        }
      }
      // What scrolls or is clipped stays inside the element.
      if (cs.overflowX !== 'visible' || cs.overflowY !== 'visible') return;
      for (const child of el.children) visit(child, covering, out);
    }

    // A panel's outline is looked at again when its box changes size, and every PANEL_MS
    // (what may change within it: the breathing corners of a soft bubble); a panel that
    // only moved (by whole pixels, as panels are placed) moves its outline with it.
    const panels = new WeakMap();   // el -> {w, h, x, y, at, areas}
    function panel(el) {
      if (!el) return [];
      const b = boxOf(el);
      const t = now();
      const last = panels.get(el);
      const dx = b.x - (last ? last.x : 0), dy = b.y - (last ? last.y : 0);
      if (last && last.w === b.w && last.h === b.h && t - last.at < PANEL_MS
        && dx === Math.round(dx) && dy === Math.round(dy)) {
        return dx || dy ? S.shift(last.areas, dx, dy) : last.areas;
      }
      const out = [];
      visit(el, null, out);
      panels.set(el, { w: b.w, h: b.h, x: b.x, y: b.y, at: t, areas: out });
      return out;
    }

    return {
      due,
      read,
      body,
      panel,
      reads: () => count,
      forget() { sil = null; },
    };
  }

  root.KestrowCutOutline = { create, MOVE_MS, REST_MS, CHANGE_PX, CELL_AREA, CROP_PAD, PANEL_MS };
})(typeof window !== 'undefined' ? window : globalThis);
