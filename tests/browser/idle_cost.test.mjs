// What keeps the resting pet cheap, in Chromium: each frame clears only what the last one
// drew (and the picture stays exactly what a full clear gives), and the frames come paced
// while nothing moves.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness, stillClock } from './harness.mjs';

let h;
before(async () => { h = await startHarness(); });
after(async () => { await h?.close(); });

// Every clearRect on the body's canvas clears the whole canvas: the old way.
function clearEverything() {
  const clear = CanvasRenderingContext2D.prototype.clearRect;
  CanvasRenderingContext2D.prototype.clearRect = function () {
    this.save();
    this.setTransform(1, 0, 0, 1, 0, 0);
    clear.call(this, 0, 0, this.canvas.width, this.canvas.height);
    this.restore();
  };
}

// A fast drag across the screen with pokes and bursts, frames stepped by hand.
async function dragWithBursts(p) {
  const { page } = p;
  const ev = (fn, arg) => page.evaluate(fn, arg);
  await ev(() => anim.step(30));
  const b = await ev(() => anim.body.bounds());
  await page.mouse.move(b.cx, b.cy);
  await ev(() => anim.step(2));
  await page.mouse.down();
  for (let i = 1; i <= 12; i++) {
    await page.mouse.move(b.cx - 45 * i, b.cy - 20 * i);
    await ev(() => anim.step(2));
  }
  await page.mouse.up();
  await ev(() => { anim.body.setState('happy'); anim.step(3); anim.body.setState('proactive'); anim.step(4); });
  const c = await ev(() => anim.body.bounds());
  await page.mouse.click(c.cx, c.cy); // a poke
  await ev(() => anim.step(5));
}

// A canvas read back: a digest of every pixel, and the pixels drawn outside a box (CSS
// px; null or {all} count everything as outside).
function readCanvas(el, box) {
  const g = el.getContext('2d');
  const px = g.getImageData(0, 0, el.width, el.height).data;
  const dpr = el.width / parseFloat(el.style.width);
  let digest = 0;
  let outside = 0;
  let drawn = 0;
  for (let i = 0; i < px.length; i += 4) {
    digest = (Math.imul(digest, 31) + px[i] * 16777216 + px[i + 1] * 65536 + px[i + 2] * 256 + px[i + 3]) | 0;
    if (px[i + 3] === 0) continue;
    drawn += 1;
    const x = ((i / 4) % el.width) / dpr;
    const y = Math.floor(i / 4 / el.width) / dpr;
    if (!box || box.all || x < box.x0 || x >= box.x1 || y < box.y0 || y >= box.y1) outside += 1;
  }
  return { digest, outside, drawn, box };
}

// The body's canvas and, on the pages that wear accessories, the kit's two layers.
function readBack(readSource) {
  const read = new Function('return ' + readSource)();
  const out = { body: read(anim.body.el, anim.body.drawn()) };
  if (anim.wear) {
    const [back, front] = document.querySelectorAll('canvas.kestrow-wear');
    const boxes = anim.wear.drawn();
    out.back = read(back, boxes.back);
    out.front = read(front, boxes.front);
  }
  return out;
}

// Every canvas of the page holds pixels only inside the box it reports, and the picture is
// the same as when every frame clears the whole canvas.
async function assertNothingLeftBehind(page, minDrawn) {
  const shots = [];
  for (const full of [false, true]) {
    const p = await h.open(page, { init: full ? clearEverything : undefined });
    await p.goto();
    await dragWithBursts(p);
    shots.push(await p.page.evaluate(readBack, readCanvas.toString()));
    assert.deepEqual(p.errors, []);
  }
  const [partial, whole] = shots;
  for (const [layer, min] of Object.entries(minDrawn)) {
    const got = partial[layer];
    assert.ok(got.box && !got.box.all, `${page} ${layer}: reports the box it drew`);
    assert.ok(got.drawn > min, `${page} ${layer}: drawn (${got.drawn} pixels)`);
    assert.equal(got.outside, 0, `${page} ${layer}: nothing is left outside the drawn box`);
    // Same pixels, alpha included: translucent glow never piles up where it was not cleared.
    assert.equal(got.digest, whole[layer].digest, `${page} ${layer}: the picture of a full clear`);
  }
}

test('after a fast drag with bursts only the drawn box holds pixels, and the picture equals a full clear', async () => {
  await assertNothingLeftBehind('_anim.html?manual=1&seed=7&noinfo=1', { body: 2000 });
});

test('the same for the drop, fur and flame bodies and the accessories on them', async () => {
  const wear = 'wear=strawhat,glasses,bow,halo,antenna';
  for (const name of ['drop', 'fur', 'flame']) {
    await assertNothingLeftBehind(`_${name}test.html?manual=1&seed=7&noinfo=1&ui=0&${wear}`, { body: 2000, front: 500 });
  }
});

// Counts the frames the body draws (the shell scales its canvas once per frame).
function countDraws() {
  window.__draws = 0;
  const set = CanvasRenderingContext2D.prototype.setTransform;
  CanvasRenderingContext2D.prototype.setTransform = function (...a) {
    if (this.canvas && this.canvas.classList.contains('nano-pet') && a.length === 6) window.__draws += 1;
    return set.apply(this, a);
  };
}

async function openPaced() {
  const p = await h.open('_anim.html?seed=3&noinfo=1&place=0.5,0.5', { init: countDraws });
  // Only the test moves the page's time.
  await stillClock(p.page, new Date('2026-06-10T10:00:01'));
  await p.goto();
  const { page } = p;
  // Frames drawn a second over the next ms of page time.
  const rate = async (ms) => {
    const before = await page.evaluate(() => window.__draws);
    await page.clock.runFor(ms);
    return ((await page.evaluate(() => window.__draws)) - before) * 1000 / ms;
  };
  return { ...p, rate };
}

test('at rest 15 frames a second, asleep 5, and input returns to every display frame at once', async () => {
  const p = await openPaced();
  const { page, rate } = p;
  await page.clock.runFor(3000); // the landing settles, the first second of full rate passes
  // The fake clock's frames fall on a 16 ms grid, so a paced frame due after 66.7 ms lands
  // 80 ms after the last one (a 60 Hz display has one at 66.7 ms).
  const rest = await rate(2000);
  assert.ok(rest >= 12 && rest <= 16, `${rest} frames a second at rest`);

  await page.mouse.move(40, 40); // a pointer move far from the pet
  const moved = await rate(400);
  assert.ok(moved >= 55, `${moved} frames a second after a pointer move`);
  await page.clock.runFor(1500);
  assert.ok((await rate(1000)) <= 16, 'back to the resting pace');

  await page.evaluate(() => anim.body.face().express('asleep'));
  await page.clock.runFor(500);
  const asleep = await rate(4000);
  assert.ok(asleep >= 3.5 && asleep <= 5.5, `${asleep} frames a second asleep`);

  const b = await page.evaluate(() => anim.body.bounds());
  await page.mouse.click(b.cx, b.cy);
  const poked = await rate(300);
  assert.ok(poked >= 55, `${poked} frames a second after a click`);

  // A walk is movement: full rate until it ends.
  await page.evaluate(() => { anim.body.face().express(null); anim.body.walk(-200, 0); });
  const walking = await rate(500);
  assert.ok(walking >= 55, `${walking} frames a second while walking`);
  assert.deepEqual(p.errors, []);
});

test('simulated time keeps its speed at the resting pace', async () => {
  const p = await openPaced();
  const { page } = p;
  await page.clock.runFor(3000);
  // The walk ends after walk.time (0.75 s) of simulated time: as long in page time when
  // resting frames were 15 a second before it.
  await page.evaluate(() => { window.__walkFrom = anim.body.debug().goal.x; anim.body.walk(-100, 0); });
  await page.clock.runFor(800);
  const goal = await page.evaluate(() => anim.body.debug().goal.x);
  assert.equal(goal, (await page.evaluate(() => window.__walkFrom)) - 100);
  assert.deepEqual(p.errors, []);
});

test("the bubble's loop runs only while a bubble shows", async () => {
  const p = await h.open('_bubbletest.html?panel=0', { viewport: { width: 800, height: 520 } });
  // Only the test moves the page's time.
  await stillClock(p.page, new Date('2026-06-10T10:00:01'));
  await p.goto();
  const { page } = p;
  // Count the bubble's own frame requests (the fixture's disc body has its own loop).
  await page.evaluate(() => {
    window.__places = 0;
    const clock = window.KestrowFrames.page();
    const request = clock.request;
    clock.request = (fn) => { window.__places += 1; return request(fn); };
  });
  await page.clock.runFor(1000);
  assert.equal(await page.evaluate(() => window.__places), 0, 'no loop before anything is said');
  await page.evaluate(() => window.fixture.bubble.say('你好', { hold: 1000 }));
  await page.clock.runFor(500);
  assert.ok((await page.evaluate(() => window.__places)) >= 20, 'the bubble follows the body while it shows');
  await page.clock.runFor(2000); // the hold and the fade-out pass
  assert.equal(await page.evaluate(() => window.fixture.bubble.visible()), false);
  const after = await page.evaluate(() => window.__places);
  await page.clock.runFor(1000);
  assert.equal(await page.evaluate(() => window.__places), after, 'the loop has stopped');
  assert.deepEqual(p.errors, []);
});

// Counts the clears of the page's redraw surface: whole ones, and the others' boxes.
function countSurfaceClears() {
  window.__whole = 0;
  window.__parts = [];
  const clear = CanvasRenderingContext2D.prototype.clearRect;
  CanvasRenderingContext2D.prototype.clearRect = function (x, y, w, h) {
    const c = this.canvas;
    if (c && c.classList.contains('kestrow-damage')) {
      if (x <= 0 && y <= 0 && w >= c.width && h >= c.height) window.__whole += 1;
      else window.__parts.push([x, y, w, h]);
    }
    return clear.call(this, x, y, w, h);
  };
}

test('the redraw surface: the next frame at once, then at the body\'s pace, for that long and a least number of frames, only where asked', async () => {
  const p = await h.open('_anim.html?seed=3&noinfo=1&place=0.5,0.5', { init: countSurfaceClears });
  await stillClock(p.page, new Date('2026-06-10T10:00:01'));
  await p.goto();
  const { page } = p;
  await page.addScriptTag({ url: 'src/full-redraw.js' });
  await page.evaluate(() => {
    window.surface = KestrowFullRedraw.surface({ doc: document, win: window, frames: KestrowFrames.page() });
  });
  const whole = () => page.evaluate(() => window.__whole);
  await page.clock.runFor(3000); // at rest, paced
  assert.equal(await whole(), 0, 'nothing is cleared unasked');

  // However short the time, the least frames: every buffer the compositor takes turns
  // with gets the change. The first comes at once, the others at the resting pace.
  const least = await page.evaluate(() => KestrowFullRedraw.LEAST_FRAMES);
  await page.evaluate(() => surface.redraw(0, null));
  await page.clock.runFor(20);
  assert.equal(await whole(), 1, 'the next display frame clears it whole');
  assert.equal(await page.evaluate(() => getComputedStyle(surface.el()).zIndex), '0', 'under everything');
  await page.clock.runFor(1000);
  const second = await whole();
  assert.ok(second >= 12 && second <= 16, `${second} whole clears in a second at the resting pace`);
  await page.clock.runFor(least * 100);
  assert.equal(await whole(), least, 'then none');

  // A longer time holds it longer; a box is cleared alone, in whole cells round it.
  await page.evaluate(() => surface.redraw(4000, { x0: 100, y0: 40, x1: 170, y1: 50 }));
  await page.clock.runFor(6000);
  const parts = await page.evaluate(() => window.__parts);
  assert.ok(parts.length >= 50 && parts.length <= 66, `${parts.length} clears in 4 s at the resting pace`);
  const cell = await page.evaluate(() => KestrowFullRedraw.CELL_PX);
  const expected = [Math.floor(100 / cell), Math.floor(40 / cell),
    Math.ceil(170 / cell) - Math.floor(100 / cell), Math.ceil(50 / cell) - Math.floor(40 / cell)];
  assert.ok(parts.every((r) => r.join() === expected.join()), JSON.stringify(parts[0]));
  assert.equal(await whole(), least);
  assert.deepEqual(p.errors, []);
});
