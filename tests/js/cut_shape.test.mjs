// The shapes the pet window is cut to without a compositing manager: drawn pixels to boxes
// of row runs, rounded boxes row by row, and the small helpers the page compares and moves
// them with. Each shape is checked against the pixels it should cover, counted on a grid.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadKits } from './support/kits.mjs';

const { KestrowCutShape: S } = loadKits(['cut-shape.js']);

// A mask from rows of '#' (set) and '.' (clear).
function maskFrom(rows) {
  const w = rows[0].length;
  const mask = new Uint8Array(w * rows.length);
  rows.forEach((r, y) => [...r].forEach((c, x) => { if (c === '#') mask[y * w + x] = 1; }));
  return { mask, w, h: rows.length };
}

// The whole pixels the areas cover (round ones as the shell does: rows of the ellipse).
function covered(areas) {
  const set = new Set();
  for (const a of areas) {
    assert.ok(!a.round, 'only boxes here');
    for (let y = a.y; y < a.y + a.h; y++) for (let x = a.x; x < a.x + a.w; x++) set.add(`${x},${y}`);
  }
  return set;
}

// Plain records of this realm (the kit runs in a context of its own).
const plain = (areas) => JSON.parse(JSON.stringify(areas));

test('alpha to a mask: pixels at least as opaque as the threshold count', () => {
  const rgba = new Uint8ClampedArray([0, 0, 0, 95, 9, 9, 9, 96, 0, 0, 0, 255, 255, 255, 255, 0]);
  assert.deepEqual([...S.maskOf(rgba, 4, 1)], [0, 1, 1, 0]);
  assert.deepEqual([...S.maskOf(rgba, 4, 1, 200)], [0, 0, 1, 0]);
  assert.equal(S.ALPHA_MIN, 96);
});

test('row runs: one box per run, rows alike merged, the cell size and corner applied', () => {
  const { mask, w, h } = maskFrom([
    '..##..',
    '.####.',
    '.####.',
    '.####.',
    '##..##',
  ]);
  const areas = plain(S.spans(mask, w, h, { x: 100, y: 50 }));
  assert.deepEqual(areas, [
    { x: 102, y: 50, w: 2, h: 1, round: false },
    { x: 101, y: 51, w: 4, h: 3, round: false },
    { x: 100, y: 54, w: 2, h: 1, round: false },
    { x: 104, y: 54, w: 2, h: 1, round: false },
  ]);
  // Covered exactly: every set cell, nothing else.
  const want = new Set();
  for (let y = 0; y < h; y++) for (let x = 0; x < w; x++) if (mask[y * w + x]) want.add(`${100 + x},${50 + y}`);
  assert.deepEqual(covered(areas), want);
  // Cells of 2 px: the same runs, twice the size.
  assert.deepEqual(plain(S.spans(mask, w, h, { x: 0, y: 0, cell: 2 }))[1], { x: 2, y: 2, w: 8, h: 6, round: false });
});

test('row runs: gaps narrower than the join are bridged, wider ones kept; empty rows give nothing', () => {
  const { mask, w, h } = maskFrom([
    '#.#..#...#',
    '..........',
  ]);
  assert.deepEqual(plain(S.spans(mask, w, h)).map((a) => [a.x, a.w]), [[0, 1], [2, 1], [5, 1], [9, 1]]);
  assert.deepEqual(plain(S.spans(mask, w, h, { gap: 2 })).map((a) => [a.x, a.w]), [[0, 3], [5, 1], [9, 1]]);
  assert.deepEqual(plain(S.spans(mask, w, h, { gap: 4 })).map((a) => [a.x, a.w]), [[0, 10]]);
  assert.deepEqual(plain(S.spans(new Uint8Array(12), 4, 3)), []);
});

test('row runs taken two rows at a time cover both rows with fewer boxes', () => {
  // A disc of radius 20: rows one at a time, then two.
  const w = 41;
  const mask = new Uint8Array(w * w);
  for (let y = 0; y < w; y++) for (let x = 0; x < w; x++) if ((x - 20) ** 2 + (y - 20) ** 2 <= 400) mask[y * w + x] = 1;
  const one = S.spans(mask, w, w);
  const two = S.spans(mask, w, w, { rows: 2 });
  assert.ok(two.length < one.length, `${two.length} < ${one.length}`);
  const byOne = covered(one);
  const byTwo = covered(two);
  for (const p of byOne) assert.ok(byTwo.has(p), `${p} covered`);
  // What two rows at a time add is the difference between neighbouring rows: a thin rim.
  assert.ok(byTwo.size - byOne.size < 0.1 * byOne.size, `${byTwo.size} vs ${byOne.size}`);
});

test('growing a mask widens it by whole cells, clipped at its edges', () => {
  const { mask, w, h } = maskFrom([
    '.....',
    '.....',
    '..#..',
    '.....',
    '....#',
  ]);
  const grown = S.grow(mask, w, h, 1);
  assert.deepEqual([...grown].join(''), [
    '00000',
    '01110',
    '01110',
    '01111',
    '00011',
  ].join(''));
  assert.equal(S.grow(mask, w, h, 0), mask);
});

test('a rounded box keeps every pixel its corners touch and leaves the rest of the corner out', () => {
  const box = { x: 10.5, y: 20.25, w: 60, h: 40 };
  const r = 11;
  const areas = S.roundedBox(box, [r, r, r, r]);
  assert.ok(areas.length <= 2 * r + 1, `${areas.length} boxes`);
  const set = covered(areas);
  // Sample each pixel at 4 x 4 points: any point in the rounded box keeps the pixel.
  const inside = (px, py) => {
    const cx = Math.min(Math.max(px, box.x + r), box.x + box.w - r);
    const cy = Math.min(Math.max(py, box.y + r), box.y + box.h - r);
    return px >= box.x && px <= box.x + box.w && py >= box.y && py <= box.y + box.h && (px - cx) ** 2 + (py - cy) ** 2 <= r * r;
  };
  let extra = 0;
  for (let y = 15; y < 66; y++) {
    for (let x = 5; x < 76; x++) {
      let hit = false;
      for (let i = 0; i < 4 && !hit; i++) for (let j = 0; j < 4 && !hit; j++) hit = inside(x + (i + 0.5) / 4, y + (j + 0.5) / 4);
      if (hit) assert.ok(set.has(`${x},${y}`), `pixel ${x},${y} of the box is kept`);
      else if (set.has(`${x},${y}`)) extra += 1;
    }
  }
  // Only the pixels the curve passes near are kept outside it: about one per corner row.
  assert.ok(extra <= 4 * r, `${extra} pixels outside the curve`);
  // The corner pixel itself is cut.
  assert.equal(set.has('10,20'), false);
  assert.equal(set.has('70,60'), false);
});

test('rounded boxes: radii too large are shrunk as CSS does, elliptical and zero corners, empty boxes', () => {
  // A pill: radii of 100 on a box 20 tall shrink to 10.
  const pill = covered(S.roundedBox({ x: 0, y: 0, w: 60, h: 20 }, [100, 100, 100, 100]));
  assert.equal(pill.has('0,10'), true);
  assert.equal(pill.has('3,0'), false);
  assert.equal(pill.has('30,0'), true);
  // Only the top left corner rounded, 30 wide and 10 tall.
  const one = S.roundedBox({ x: 0, y: 0, w: 60, h: 40 }, [[30, 10], 0, 0, 0]);
  const set = covered(one);
  assert.equal(set.has('59,0'), true);
  assert.equal(set.has('0,39'), true);
  assert.equal(set.has('5,0'), false);
  assert.equal(set.has('29,0'), true);
  // No radii: one box, widened to whole pixels.
  assert.deepEqual(plain(S.roundedBox({ x: 1.5, y: 2.5, w: 10, h: 5 }, [0, 0, 0, 0])), [{ x: 1, y: 2, w: 11, h: 6, round: false }]);
  assert.deepEqual(plain(S.roundedBox({ x: 0, y: 0, w: 0, h: 5 }, [2, 2, 2, 2])), []);
});

test('a diamond covers the square turned in its box, an ellipse is one round area', () => {
  const areas = S.diamond({ x: 0, y: 0, w: 16, h: 16 });
  const set = covered(areas);
  for (const p of ['8,0', '0,8', '15,8', '8,15', '8,8']) assert.ok(set.has(p), p);
  for (const p of ['0,0', '15,0', '0,15', '15,15', '2,2']) assert.ok(!set.has(p), p);
  assert.deepEqual(plain(S.ellipse({ x: 1, y: 2, w: 9, h: 9 })), [{ x: 1, y: 2, w: 9, h: 9, round: true }]);
});

test('shift moves by whole pixels; same compares lists area by area; count adds lists up', () => {
  const a = [{ x: 1, y: 2, w: 3, h: 4, round: false }, { x: 0, y: 0, w: 5, h: 5, round: true }];
  const moved = S.shift(a, 10.4, -2.6);
  assert.deepEqual(plain(moved), [{ x: 11, y: -1, w: 3, h: 4, round: false }, { x: 10, y: -3, w: 5, h: 5, round: true }]);
  assert.equal(a[0].x, 1, 'the list shifted is left as it was');
  assert.equal(S.same(a, S.shift(a, 0, 0)), true);
  assert.equal(S.same(a, moved), false);
  assert.equal(S.same(a, a.slice(0, 1)), false);
  assert.equal(S.same(a, [a[0], { ...a[1], round: false }]), false);
  assert.equal(S.same(null, a), false);
  assert.equal(S.count([a, moved, []]), 4);
});

test('fit keeps a short list as it is and makes a long one few enough, covering every pixel it touched', () => {
  const short = [{ x: 1, y: 2, w: 3, h: 4, round: false }];
  assert.equal(S.fit(short), short);
  // Glyph cuts of a long text, a drawer of many rows, and round areas among them.
  const cases = [
    ['3000 specks in a line', Array.from({ length: 3000 }, (_, i) => ({ x: 10 + 3 * i, y: 40 + (i % 7), w: 2, h: 2, round: false }))],
    ['1500 rows of a list', Array.from({ length: 1500 }, (_, i) => ({ x: 100 + (i % 5), y: 20 + i, w: 200 - 2 * (i % 5), h: 1, round: false }))],
    ['boxes and circles', Array.from({ length: 1200 }, (_, i) => ({ x: (i * 37) % 900, y: (i * 53) % 700, w: 9, h: 9, round: i % 2 === 0 }))],
  ];
  for (const [name, areas] of cases) {
    const out = plain(S.fit(areas, 1024));
    assert.ok(out.length <= 1024, `${name}: ${out.length} areas`);
    assert.ok(out.every((a) => !a.round && Number.isInteger(a.x) && Number.isInteger(a.w)), name);
    const got = covered(out);
    for (const a of areas) {
      // The pixel at the middle of each area, and each corner pixel of a box.
      const pts = [[Math.floor(a.x + a.w / 2), Math.floor(a.y + a.h / 2)]];
      if (!a.round) pts.push([a.x, a.y], [a.x + a.w - 1, a.y + a.h - 1]);
      for (const [x, y] of pts) assert.ok(got.has(`${x},${y}`), `${name}: ${x},${y} left out`);
    }
    // Not the box round everything: what lies far from every area stays out.
    const box = out.reduce((b, a) => b + a.w * a.h, 0);
    const whole = (Math.max(...areas.map((a) => a.x + a.w)) - Math.min(...areas.map((a) => a.x)))
      * (Math.max(...areas.map((a) => a.y + a.h)) - Math.min(...areas.map((a) => a.y)));
    assert.ok(box < whole, `${name}: ${box} px against ${whole} for the box round them`);
  }
});
