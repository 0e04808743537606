// What the pet page draws as the window's cut, in Chromium: the body's silhouette read
// from its canvases (2D and WebGL) against what they hold, how often it is read, and the
// outlines of panels read from their elements.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness, stillClock } from './harness.mjs';

let h;
before(async () => { h = await startHarness({ webgl: true }); });
after(async () => { await h?.close(); });

// A blank page with the two kits.
async function openKits() {
  const p = await h.open('pet.html', { bridge: false });
  await p.page.setContent('<!doctype html><html><body style="margin:0"></body></html>');
  for (const f of ['cut-shape.js', 'cut-outline.js']) await p.page.addScriptTag({ url: h.url + 'src/' + f });
  return p;
}

// In the page: the whole pixels a list of areas covers, as a Uint8Array over the window
// (round areas as the shell takes them: the ellipse's widest point in each row).
const COVERAGE = `window.__coverage = (areas, W, H) => {
  const px = new Uint8Array(W * H);
  for (const a of areas) {
    const y0 = Math.max(0, Math.floor(a.y)), y1 = Math.min(H, Math.ceil(a.y + a.h));
    for (let y = y0; y < y1; y++) {
      let x0 = Math.floor(a.x), x1 = Math.ceil(a.x + a.w);
      if (a.round) {
        const rx = a.w / 2, ry = a.h / 2, cy = a.y + ry;
        const t = (Math.min(Math.max(cy, y), y + 1) - cy) / ry;
        if (t * t > 1) continue;
        const half = rx * Math.sqrt(1 - t * t);
        x0 = Math.floor(a.x + rx - half); x1 = Math.ceil(a.x + rx + half);
      }
      for (let x = Math.max(0, x0); x < Math.min(W, x1); x++) px[y * W + x] = 1;
    }
  }
  return px;
};`;

test('a silhouette covers what the canvases hold at their place and scale, moves with the body, and is read again when due', async () => {
  const p = await openKits();
  const { page } = p;
  await page.addScriptTag({ content: COVERAGE });
  const got = await page.evaluate(() => {
    let t = 0;
    const outline = KestrowCutOutline.create({ doc: document, win: window, shape: KestrowCutShape, now: () => t });
    // The body: a canvas of 200 x 200 CSS px at (300, 200), twice as many pixels, with a
    // disc of radius 40 in its middle; what it wears: a window-sized canvas with a band above.
    const body = document.createElement('canvas');
    body.width = 400; body.height = 400;
    const g = body.getContext('2d');
    g.scale(2, 2);
    g.beginPath(); g.arc(100, 100, 40, 0, 2 * Math.PI); g.fill();
    const wear = document.createElement('canvas');
    wear.width = 1280; wear.height = 800;
    wear.getContext('2d').fillRect(360, 140, 80, 20);
    const layers = [{ el: body, x: 300, y: 200, w: 200, h: 200 }, { el: wear, x: 0, y: 0, w: 1280, h: 800 }];
    const look = { cx: 400, cy: 300, box: { x0: 340, y0: 130, x1: 460, y1: 360 }, moving: false };
    const before = outline.body(400, 300);
    outline.read(layers, look);
    const px = window.__coverage(outline.body(400, 300), 1280, 800);
    const at = (x, y) => px[y * 1280 + x];
    let disc = 0, band = 0, stray = 0;
    for (let y = 120; y < 380; y++) {
      for (let x = 330; x < 470; x++) {
        const d = Math.hypot(x + 0.5 - 400, y + 0.5 - 300);
        const inBand = x >= 360 && x < 440 && y >= 140 && y < 160;
        if (d <= 39) disc += at(x, y) ? 0 : 1;
        else if (inBand) band += at(x, y) ? 0 : 1;
        else if (d >= 41) stray += at(x, y);
      }
    }
    const moved = outline.body(410.4, 296.4);
    const first = outline.body(400, 300);
    const due = [];
    const reshaped = { ...look, box: { ...look.box, y0: 120 } };
    for (const [ms, l] of [[39, reshaped], [40, reshaped], [40, { ...look, moving: true }], [999, look], [1000, look],
      [1, { ...look, moving: true, cut: true }]]) {
      t = ms;
      due.push(outline.due(l));
    }
    // Read while it moved (in cells of 2 px): read once more once it has stopped.
    outline.read(layers, { ...look, moving: true });
    t = 1040;
    due.push(outline.due(look));
    outline.read(layers, look);
    t = 1080;
    due.push(outline.due(look));
    return {
      before, disc, band, stray, reads: outline.reads(),
      shift: [moved[0].x - first[0].x, moved[0].y - first[0].y],
      due,
    };
  });
  assert.equal(got.before, null, 'nothing before the first read');
  assert.equal(got.reads, 3);
  assert.deepEqual([got.disc, got.band, got.stray], [0, 0, 0], JSON.stringify(got));
  assert.deepEqual(got.shift, [10, -4]);
  // While its drawing changes shape or it moves, every 40 ms (on every frame while the
  // window is cut to it); at rest once a second; once more right after it stopped.
  assert.deepEqual(got.due, [false, true, true, false, true, true, true, false]);
});

test('a large box is read in coarser cells, then round the last silhouette; one that reaches past that is read whole at once', async () => {
  const p = await openKits();
  const { page } = p;
  const got = await page.evaluate(() => {
    let t = 0;
    const outline = KestrowCutOutline.create({ doc: document, win: window, shape: KestrowCutShape, now: () => t });
    const c = document.createElement('canvas');
    c.width = 1280; c.height = 800;
    const g = c.getContext('2d');
    g.fillRect(600, 380, 40, 40);
    const layers = [{ el: c, x: 0, y: 0, w: 1280, h: 800 }];
    const look = { cx: 620, cy: 400, box: null, moving: false };
    const sizes = [];
    const drawImage = CanvasRenderingContext2D.prototype.drawImage;
    CanvasRenderingContext2D.prototype.drawImage = function (el, sx, sy, sw, sh, dx, dy, dw, dh) {
      sizes.push([Math.round(sw), Math.round(sh), Math.round(dw), Math.round(dh)]);
      return drawImage.call(this, el, sx, sy, sw, sh, dx, dy, dw, dh);
    };
    outline.read(layers, look);
    const whole = outline.body(620, 400);
    t = 1000;
    outline.read(layers, look);
    const cropped = outline.body(620, 400);
    const dueAfterCrop = outline.due(look);
    // It grew past the part read: read whole again at once.
    g.fillRect(560, 380, 120, 40);
    t = 2000;
    outline.read(layers, look);
    const grown = outline.body(620, 400);
    const dueAfterGrowth = outline.due(look);
    t = 2001;
    outline.read(layers, look);
    CanvasRenderingContext2D.prototype.drawImage = drawImage;
    const span = (l) => [Math.min(...l.map((a) => a.x)), Math.max(...l.map((a) => a.x + a.w))];
    return { sizes, whole: span(whole), cropped: span(cropped), grown: span(outline.body(620, 400)), grownCut: span(grown), dueAfterCrop, dueAfterGrowth };
  });
  // The window (1,024,000 px) in cells of 4 px: under 90,000 cells.
  assert.deepEqual(got.sizes[0], [1280, 800, 320, 200]);
  // Then 24 px round the square, a pixel a cell.
  assert.deepEqual(got.sizes[1], [88, 88, 88, 88]);
  assert.deepEqual([got.whole, got.cropped], [[600, 640], [600, 640]]);
  assert.equal(got.dueAfterCrop, false);
  // The wider drawing, read round the square, reaches the edge of what was read.
  assert.deepEqual(got.grownCut, [576, 664]);
  assert.equal(got.dueAfterGrowth, true);
  assert.deepEqual(got.grown, [560, 680]);
});

test('a panel\'s outline: painted boxes with their corners, a turned square, round dots and a text\'s letters; nothing from inside or hidden', async () => {
  const p = await openKits();
  const { page } = p;
  await page.addScriptTag({ content: COVERAGE });
  await page.evaluate(() => {
    document.body.innerHTML = `
      <div id="panel" style="position:fixed;left:100px;top:100px;width:200px;height:120px;background:#123;border-radius:12px">
        <div style="margin:10px;height:30px;background:#456;border-radius:4px"></div>
        <div id="tail" style="position:absolute;left:90px;bottom:-6px;width:12px;height:12px;background:#123;transform:rotate(45deg)"></div>
        <div style="position:absolute;left:20px;top:130px;width:10px;height:10px;border-radius:50%;background:#123"></div>
        <div style="position:absolute;left:0;top:160px;width:200px;overflow:hidden;height:1px"><div style="height:300px;width:900px;background:red"></div></div>
        <div style="display:none;position:absolute;left:-80px;top:0;width:50px;height:50px;background:red"></div>
      </div>
      <div id="line" style="position:fixed;left:100px;top:300px;font:11px sans-serif;color:#888">右键宠物有菜单 · 双击看历史</div>`;
  });
  const got = await page.evaluate(() => {
    const outline = KestrowCutOutline.create({ doc: document, win: window, shape: KestrowCutShape });
    const areas = outline.panel(document.getElementById('panel'));
    const px = window.__coverage(areas, 1280, 800);
    const at = (x, y) => px[y * 1280 + x];
    const tail = document.getElementById('tail').getBoundingClientRect();
    const line = outline.panel(document.getElementById('line'));
    const range = document.createRange();
    range.selectNodeContents(document.getElementById('line'));
    const box = range.getBoundingClientRect();
    // The letters: how much of the line's box they take, and whether they stay in it.
    const lp = window.__coverage(line, 1280, 800);
    let inBox = 0, outBox = 0;
    for (let y = 280; y < 330; y++) {
      for (let x = 90; x < 400; x++) {
        if (!lp[y * 1280 + x]) continue;
        if (x >= box.left - 2 && x < box.right + 2 && y >= box.top - 2 && y < box.bottom + 2) inBox += 1;
        else outBox += 1;
      }
    }
    return {
      count: areas.length,
      middle: at(200, 160), corner: at(100, 100), cornerIn: at(104, 104), edge: at(100, 130),
      tailTip: at(Math.floor(tail.left + tail.width / 2), Math.floor(tail.bottom) - 1),
      tailSide: at(Math.floor(tail.left) + 1, Math.floor(tail.bottom) - 1),
      dot: at(125, 235), dotCorner: at(120, 230),
      clipped: at(200, 261) + at(500, 262), hidden: at(40, 120),
      rounds: areas.filter((a) => a.round).length,
      letters: inBox / (box.width * box.height), outBox, lineAreas: line.length,
    };
  });
  assert.deepEqual([got.middle, got.corner, got.cornerIn, got.edge], [1, 0, 1, 1], JSON.stringify(got));
  assert.deepEqual([got.tailTip, got.tailSide], [1, 0], 'the turned square, not its box');
  assert.deepEqual([got.dot, got.dotCorner, got.rounds], [1, 0, 1], 'the round dot');
  assert.deepEqual([got.clipped, got.hidden], [0, 0], 'nothing clipped or hidden');
  assert.ok(got.count < 40, `${got.count} areas`);
  assert.ok(got.letters > 0.15 && got.letters < 0.9, `the letters take ${got.letters} of the line`);
  assert.equal(got.outBox, 0);
  assert.ok(got.lineAreas < 150, `${got.lineAreas} areas for the line`);
});

test('a panel that only moves takes its outline along; one that changes within is looked at again after a while', async () => {
  const p = await openKits();
  const got = await p.page.evaluate(() => {
    let t = 0;
    document.body.innerHTML = '<div id="m" style="position:fixed;left:100px;top:100px;width:150px;height:90px;background:#123;border-radius:11px"></div>';
    const el = document.getElementById('m');
    const outline = KestrowCutOutline.create({ doc: document, win: window, shape: KestrowCutShape, now: () => t });
    const first = outline.panel(el);
    el.style.left = '110px';
    t = 100;
    const moved = outline.panel(el);
    el.style.borderRadius = '0';
    t = 200;
    const kept = outline.panel(el);
    t = 100 + KestrowCutOutline.PANEL_MS;
    const fresh = outline.panel(el);
    const corner = (areas) => areas.some((a) => a.x <= 110 && a.y <= 100 && a.x + a.w > 110 && a.y + a.h > 100);
    return {
      shifted: KestrowCutShape.same(KestrowCutShape.shift(first, 10, 0), moved),
      corners: [corner(moved), corner(kept), corner(fresh)],
      fresh: fresh.length,
    };
  });
  assert.equal(got.shifted, true);
  assert.deepEqual(got.corners, [false, false, true]);
  assert.equal(got.fresh, 1);
});

// The pet page with the real bodies: every read also records what the canvases held then
// (as the read sees them) and the shape that read made.
const RECORD_READS = () => {
  window.__recordReads = () => {
    const read = cutOutline.read;
    cutOutline.read = function (layers, look) {
      const W = pageView.width(), H = pageView.height();
      const all = document.createElement('canvas');
      all.width = W; all.height = H;
      const g = all.getContext('2d');
      for (const l of layers) if (l.el.style.display !== 'none' && l.el.width) g.drawImage(l.el, l.x, l.y, l.w, l.h);
      const alpha = g.getImageData(0, 0, W, H).data;
      const ok = read.call(this, layers, look);
      window.__lastRead = { alpha, W, H, shape: cutShape() };
      return ok;
    };
  };
};

// What the last read saw against the shape it made: drawn pixels (alpha at least the
// kit's threshold) left out, and pixels kept that nothing is drawn on.
const MATCH = () => {
  const { alpha, W, H, shape } = window.__lastRead;
  const px = window.__coverage(shape, W, H);
  let drawn = 0, missed = 0, kept = 0, clear = 0;
  for (let i = 0; i < W * H; i++) {
    const a = alpha[4 * i + 3];
    if (a >= KestrowCutShape.ALPHA_MIN) { drawn += 1; if (!px[i]) missed += 1; }
    if (px[i]) { kept += 1; if (a < 26) clear += 1; }
  }
  return { drawn, missed, kept, clear, areas: shape.length };
};

async function openPet(saved, size) {
  const p = await h.open('pet.html', { responses: { cfgAll: saved }, init: RECORD_READS, viewport: size });
  await stillClock(p.page, new Date('2026-12-01T10:00:01'));
  await p.goto();
  await p.page.waitForFunction(() => typeof bodyKind === 'string' && bodyKind !== '', null, { timeout: 30000 });
  await p.page.addScriptTag({ content: COVERAGE });
  await p.page.evaluate(() => window.__recordReads());
  // The sign-in card a signed-out pet opens at start, put away.
  await p.page.clock.runFor(2000);
  await p.page.evaluate(() => closeAuth());
  return p;
}

for (const [kind, saved] of [
  ['nano with the straw hat', { body: 'nano', accessories: ['strawhat'] }],
  ['drop at size 76', { body: 'drop', d_radius: 76 }],
]) {
  test(`the ${kind}: the silhouette holds every drawn pixel and little else, read about once a second at rest`, async () => {
    const p = await openPet(saved);
    const { page } = p;
    await page.clock.runFor(3000);
    const reads = await page.evaluate(() => cutOutline.reads());
    await page.clock.runFor(5000);
    const m = await page.evaluate(MATCH);
    assert.ok(m.drawn > 4000, JSON.stringify(m));
    assert.equal(m.missed, 0, JSON.stringify(m));
    assert.ok(m.clear < 0.02 * m.kept, JSON.stringify(m));
    assert.ok(m.areas < 300, JSON.stringify(m));
    const atRest = (await page.evaluate(() => cutOutline.reads())) - reads;
    assert.ok(atRest >= 3 && atRest <= 7, `${atRest} reads in 5 s at rest`);
    assert.deepEqual(p.errors, []);
  });
}

test('while dragged the nano body is read every few frames, in coarser cells, its shards in the shape', async () => {
  const p = await openPet({ body: 'nano' });
  const { page } = p;
  await page.clock.runFor(2000);
  const b = await page.evaluate(() => pet.bounds());
  await page.mouse.move(b.cx, b.cy);
  await page.clock.runFor(100);
  await page.mouse.down();
  const reads = await page.evaluate(() => cutOutline.reads());
  for (let i = 1; i <= 20; i++) {
    await page.mouse.move(b.cx - 15 * i, b.cy - 8 * i);
    await page.clock.runFor(50);
  }
  const during = (await page.evaluate(() => cutOutline.reads())) - reads;
  const m = await page.evaluate(MATCH);
  await page.mouse.up();
  assert.ok(during >= 10, `${during} reads in a second of dragging`);
  // Read in cells of 2 px then: a cell drawn less than its threshold leaves a few out.
  assert.ok(m.missed < 0.05 * m.drawn, JSON.stringify(m));
  assert.ok(m.clear < 0.05 * m.kept, JSON.stringify(m));
});

test('the craft (WebGL): its silhouette is read in the frame it is drawn in', async () => {
  const p = await openPet({ body: 'craft' });
  const { page } = p;
  await page.waitForFunction(() => bodyKind === 'craft' && pet.debug().loaded === true, null, { timeout: 30000 });
  await page.clock.runFor(3000);
  const m = await page.evaluate(MATCH);
  assert.ok(m.drawn > 1500, JSON.stringify(m));
  assert.ok(m.missed < 0.01 * m.drawn, JSON.stringify(m));
  assert.ok(m.clear < 0.02 * m.kept, JSON.stringify(m));
  assert.deepEqual(p.errors, []);
});
