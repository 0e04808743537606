// The shapes the pet window is cut to where no compositing manager draws it transparent.
// Without one, every pixel of the window that the cut keeps shows, the ones the page leaves
// clear as black; so the cut follows what the page draws: lists of areas {x, y, w, h,
// round} in the window's CSS px (round: the ellipse inscribed in the box, as the shell's
// hot shapes), few enough that the shell can build the window's shape at every change.
// Boxes come out on whole pixels, widened outwards (the shell rounds them so anyway).
//
// Publishes the global KestrowCutShape = { maskOf, grow, spans, roundedBox, diamond,
// ellipse, shift, same, count, ALPHA_MIN }.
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
(function (root) {
  'use strict';

  // Pixels fainter than this are left out of the cut: over black (outside a compositor)
  // they show as a dark rim rather than as what they are. Soft edges are cut hard there.
  const ALPHA_MIN = 96;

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

  root.KestrowCutShape = { maskOf, grow, spans, roundedBox, diamond, ellipse, shift, same, count, ALPHA_MIN };
})(typeof window !== 'undefined' ? window : globalThis);
