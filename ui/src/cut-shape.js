// The shapes the pet window is cut to where no compositing manager draws it transparent.
// Without one, every pixel of the window that the cut keeps shows, the ones the page leaves
// clear as black; so the cut follows what the page draws: lists of areas {x, y, w, h,
// round} in the window's CSS px (round: the ellipse inscribed in the box, as the shell's
// hot shapes), few enough that the shell can build the window's shape at every change.
// Boxes come out on whole pixels, widened outwards (the shell rounds them so anyway).
//
// Publishes the global KestrowCutShape = { maskOf, grow, spans, roundedBox, diamond,
// ellipse, shift, same, count, fit, ALPHA_MIN, MAX_AREAS }.
//   maskOf(rgba, w, h, min = ALPHA_MIN) -> Uint8Array   1 for each pixel of an RGBA image
//                      (getImageData's data) whose alpha is at least min
//   grow(mask, w, h, r) -> Uint8Array   the mask widened by r cells every way
//   spans(mask, w, h, { x, y, cell, gap, rows }) -> areas   the runs of set cells of each
//                      row, as boxes: cell (x, y) of the mask is the window's square
//                      (x + i·cell, y + j·cell) of side cell; runs fewer than gap cells
//                      apart are joined; rows (default 1) rows of cells are taken
//                      together, each box covering all of them; rows with the same
//                      runs make one box
//   roundedBox(box, radii) -> areas   a box {x, y, w, h} with rounded corners: radii the
//                      four corners' [rx, ry] in the order top left, top right, bottom
//                      right, bottom left (a number for a circular corner), shrunk as
//                      CSS does when they do not fit; one box per whole-pixel row where
//                      a corner rounds it (rows alike merged), one for the straight part
//   diamond(box) -> areas   the square turned by 45 degrees whose corners touch the
//                      middles of box's sides, row by row
//   ellipse(box) -> [area]   the ellipse inscribed in box (one round area)
//   shift(areas, dx, dy) -> areas      the same moved by whole pixels
//   same(a, b) -> bool   whether two lists are the same areas in the same order
//   count(list of lists) -> number of areas in them
//   fit(areas, max = MAX_AREAS) -> areas   at most max areas covering every pixel the given
//                      ones touch: the list itself when it is short enough, else the
//                      pixels they touch taken again as row runs, in coarser cells and
//                      more rows at a time until few enough (a cell's worth of clear pixels
//                      at most comes in at an edge)
(function (root) {
  'use strict';

  // Pixels fainter than this are left out of the cut: over black (outside a compositor)
  // they show as a dark rim rather than as what they are. Soft edges are cut hard there.
  const ALPHA_MIN = 96;
  // The shell takes at most this many areas (a longer list becomes the box round it).
  const MAX_AREAS = 1024;
  // Cells of the mask fit() builds, at most.
  const FIT_CELLS = 4000000;

  function maskOf(rgba, w, h, min = ALPHA_MIN) {
    const mask = new Uint8Array(w * h);
    for (let i = 0, j = 3; i < mask.length; i++, j += 4) if (rgba[j] >= min) mask[i] = 1;
    return mask;
  }

  // Dilation by a square of side 2r + 1: rows first, then columns, each by a running count.
  function grow(mask, w, h, r) {
    if (!(r > 0)) return mask;
    const across = new Uint8Array(w * h);
    for (let y = 0; y < h; y++) growLine(mask, across, y * w, 1, w, r);
    const out = new Uint8Array(w * h);
    for (let x = 0; x < w; x++) growLine(across, out, x, w, h, r);
    return out;
  }

  function growLine(src, dst, start, step, n, r) {
    let inWindow = 0;
    // Window [i - r, i + r] over the line.
    for (let i = 0; i < Math.min(r, n); i++) inWindow += src[start + i * step];
    for (let i = 0; i < n; i++) {
      if (i + r < n) inWindow += src[start + (i + r) * step];
      if (i - r - 1 >= 0) inWindow -= src[start + (i - r - 1) * step];
      if (inWindow > 0) dst[start + i * step] = 1;
    }
  }

  // Runs [a, b) of set cells in a row, runs less than gap cells apart joined.
  function runsOf(row, w, gap) {
    const runs = [];
    let x = 0;
    while (x < w) {
      while (x < w && !row[x]) x++;
      if (x >= w) break;
      const a = x;
      while (x < w && row[x]) x++;
      const last = runs.length - 2;
      if (last >= 0 && a - runs[last + 1] < gap) runs[last + 1] = x;
      else runs.push(a, x);
    }
    return runs;
  }

  function sameRuns(a, b) {
    if (!b || a.length !== b.length) return false;
    for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
    return true;
  }

  function spans(mask, w, h, opts = {}) {
    const x0 = Math.floor(opts.x || 0);
    const y0 = Math.floor(opts.y || 0);
    const cell = Math.max(1, Math.round(opts.cell || 1));
    const gap = Math.max(0, opts.gap || 0);
    const rows = Math.max(1, Math.round(opts.rows || 1));
    const band = new Uint8Array(w);
    const areas = [];
    let open = [];
    let last = null;
    for (let j = 0; j < h; j += rows) {
      const n = Math.min(rows, h - j);
      band.fill(0);
      for (let k = 0; k < n; k++) {
        const base = (j + k) * w;
        for (let i = 0; i < w; i++) if (mask[base + i]) band[i] = 1;
      }
      const runs = runsOf(band, w, gap);
      if (runs.length && sameRuns(runs, last)) {
        for (const a of open) a.h += n * cell;
        continue;
      }
      open = [];
      for (let r = 0; r < runs.length; r += 2) {
        const a = { x: x0 + runs[r] * cell, y: y0 + j * cell, w: (runs[r + 1] - runs[r]) * cell, h: n * cell, round: false };
        open.push(a);
        areas.push(a);
      }
      last = runs;
    }
    return areas;
  }

  // The corners' radii, each [rx, ry] >= 0, shrunk by one factor when two on a side add up
  // to more than the side (the rule of CSS).
  function cornerRadii(box, radii) {
    const list = [0, 1, 2, 3].map((i) => {
      const r = radii && radii[i];
      const pair = Array.isArray(r) ? r : [r, r];
      return pair.map((v) => (typeof v === 'number' && v > 0 ? v : 0));
    });
    const [tl, tr, br, bl] = list;
    const fit = (side, a, b) => (a + b > side && a + b > 0 ? side / (a + b) : 1);
    const f = Math.min(1, fit(box.w, tl[0], tr[0]), fit(box.w, bl[0], br[0]),
      fit(box.h, tl[1], bl[1]), fit(box.h, tr[1], br[1]));
    return list.map((p) => [p[0] * f, p[1] * f]);
  }

  // How far a corner's curve stands in from the side at a depth d below (or above) the
  // corner's edge, least over the pixel row: the row is kept wherever it is touched.
  function inset(rx, ry, d) {
    if (!(rx > 0) || !(ry > 0) || d >= ry) return 0;
    const t = (ry - d) / ry;
    return rx * (1 - Math.sqrt(Math.max(0, 1 - t * t)));
  }

  function roundedBox(box, radii) {
    if (!box || !(box.w > 0) || !(box.h > 0)) return [];
    const [tl, tr, br, bl] = cornerRadii(box, radii);
    const top = box.y, bottom = box.y + box.h, left = box.x, right = box.x + box.w;
    const y0 = Math.floor(top), y1 = Math.ceil(bottom);
    const areas = [];
    let open = null;
    for (let y = y0; y < y1; y++) {
      // The part of the row nearest each corner's middle: the lower edge for the top
      // corners, the upper edge for the bottom ones.
      const dTop = Math.min(bottom, y + 1) - top;
      const dBottom = bottom - Math.max(top, y);
      const inL = Math.max(inset(tl[0], tl[1], dTop), inset(bl[0], bl[1], dBottom));
      const inR = Math.max(inset(tr[0], tr[1], dTop), inset(br[0], br[1], dBottom));
      const a = Math.floor(left + inL);
      const b = Math.ceil(right - inR);
      if (b <= a) { open = null; continue; }
      if (open && open.x === a && open.x + open.w === b) { open.h += 1; continue; }
      open = { x: a, y, w: b - a, h: 1, round: false };
      areas.push(open);
    }
    return areas;
  }

  function diamond(box) {
    if (!box || !(box.w > 0) || !(box.h > 0)) return [];
    const cx = box.x + box.w / 2, cy = box.y + box.h / 2;
    const hw = box.w / 2, hh = box.h / 2;
    const areas = [];
    let open = null;
    for (let y = Math.floor(box.y); y < Math.ceil(box.y + box.h); y++) {
      // The row's point nearest the middle row is where the diamond is widest in it.
      const near = Math.min(Math.max(cy, y), y + 1);
      const half = hw * (1 - Math.abs(near - cy) / hh);
      if (!(half > 0)) { open = null; continue; }
      const a = Math.floor(cx - half), b = Math.ceil(cx + half);
      if (open && open.x === a && open.x + open.w === b) { open.h += 1; continue; }
      open = { x: a, y, w: b - a, h: 1, round: false };
      areas.push(open);
    }
    return areas;
  }

  function ellipse(box) {
    if (!box || !(box.w > 0) || !(box.h > 0)) return [];
    return [{ x: box.x, y: box.y, w: box.w, h: box.h, round: true }];
  }

  function shift(areas, dx, dy) {
    const sx = Math.round(dx) || 0, sy = Math.round(dy) || 0;
    return areas.map((a) => ({ x: a.x + sx, y: a.y + sy, w: a.w, h: a.h, round: a.round }));
  }

  function same(a, b) {
    if (!a || !b || a.length !== b.length) return false;
    for (let i = 0; i < a.length; i++) {
      const p = a[i], q = b[i];
      if (p.x !== q.x || p.y !== q.y || p.w !== q.w || p.h !== q.h || !p.round !== !q.round) return false;
    }
    return true;
  }

  function count(lists) {
    return lists.reduce((n, l) => n + l.length, 0);
  }

  // Sets the cells of a mask (corner x0, y0, cells of side cell, w across) that an area
  // touches; a round area by the widest part of its ellipse in each row of cells.
  function paintArea(mask, w, h, x0, y0, cell, a) {
    const j0 = Math.max(0, Math.floor((a.y - y0) / cell));
    const j1 = Math.min(h, Math.ceil((a.y + a.h - y0) / cell));
    const rx = a.w / 2, ry = a.h / 2, cx = a.x + rx, cy = a.y + ry;
    for (let j = j0; j < j1; j++) {
      let left = a.x, right = a.x + a.w;
      if (a.round) {
        const top = y0 + j * cell, bottom = top + cell;
        const d = cy < top ? top - cy : cy > bottom ? cy - bottom : 0;
        if (d >= ry) continue;
        const half = rx * Math.sqrt(1 - (d / ry) * (d / ry));
        left = cx - half;
        right = cx + half;
      }
      const i0 = Math.max(0, Math.floor((left - x0) / cell));
      const i1 = Math.min(w, Math.ceil((right - x0) / cell));
      if (i1 > i0) mask.fill(1, j * w + i0, j * w + i1);
    }
  }

  function fit(areas, max = MAX_AREAS) {
    if (areas.length <= max) return areas;
    let x0 = Infinity, y0 = Infinity, x1 = -Infinity, y1 = -Infinity;
    for (const a of areas) {
      if (!(a.w > 0) || !(a.h > 0)) continue;
      x0 = Math.min(x0, Math.floor(a.x));
      y0 = Math.min(y0, Math.floor(a.y));
      x1 = Math.max(x1, Math.ceil(a.x + a.w));
      y1 = Math.max(y1, Math.ceil(a.y + a.h));
    }
    if (!(x1 > x0) || !(y1 > y0)) return [];
    for (let cell = 1; ; cell *= 2) {
      const w = Math.ceil((x1 - x0) / cell), h = Math.ceil((y1 - y0) / cell);
      if (w * h > FIT_CELLS) continue;
      const mask = new Uint8Array(w * h);
      for (const a of areas) if (a.w > 0 && a.h > 0) paintArea(mask, w, h, x0, y0, cell, a);
      for (let rows = 1; rows <= 4; rows *= 2) {
        const out = spans(mask, w, h, { x: x0, y: y0, cell, gap: 1, rows });
        if (out.length <= max || (w <= 1 && h <= 1)) return out;
      }
    }
  }

  root.KestrowCutShape = { maskOf, grow, spans, roundedBox, diamond, ellipse, shift, same, count, fit, ALPHA_MIN, MAX_AREAS };
})(typeof window !== 'undefined' ? window : globalThis);
