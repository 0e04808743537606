// The page's paced frame clock against a simulated 60 Hz display and timer queue.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadKits } from './support/kits.mjs';
import { makeFakeBody } from './support/fake_body.mjs';

const { KestrowFrames } = loadKits(['frames.js']);
const VSYNC = 1000 / 60;

// A display that fires animation frames on its 60 Hz beat, and timers, on one clock.
function makeDisplay() {
  const d = {
    t: 0,
    rafs: new Map(),
    timers: new Map(),
    next: 1,
    asked: 0,     // animation frames asked for
    waits: [],    // timer delays asked for
    env: null,
  };
  d.env = {
    now: () => d.t,
    requestAnimationFrame(fn) { d.asked += 1; const id = d.next++; d.rafs.set(id, fn); return id; },
    cancelAnimationFrame(id) { d.rafs.delete(id); },
    setTimeout(fn, ms) { d.waits.push(ms); const id = d.next++; d.timers.set(id, { fn, at: d.t + ms }); return id; },
    clearTimeout(id) { d.timers.delete(id); },
  };
  // Runs the clock for ms: timers when due, animation frames on each beat.
  d.run = (ms) => {
    const end = d.t + ms;
    while (d.t < end) {
      const beat = (Math.floor(d.t / VSYNC + 1e-9) + 1) * VSYNC;
      let soonest = null;
      for (const [id, tm] of d.timers) if (!soonest || tm.at < soonest[1].at) soonest = [id, tm];
      if (soonest && soonest[1].at <= beat && soonest[1].at <= end) {
        d.t = Math.max(d.t, soonest[1].at);
        d.timers.delete(soonest[0]);
        soonest[1].fn();
        continue;
      }
      if (beat > end) { d.t = end; break; }
      d.t = beat;
      const due = [...d.rafs.values()];
      d.rafs.clear();
      for (const fn of due) fn(d.t);
    }
  };
  return d;
}

// A loop that asks for its next frame from each frame, like the body's, counting them.
function loop(clock) {
  const l = { frames: 0, times: [], id: 0, stopped: false };
  const frame = (t) => {
    if (l.stopped) return;
    l.frames += 1;
    l.times.push(t);
    l.id = clock.request(frame);
  };
  l.id = clock.request(frame);
  return l;
}

test('every display frame by default; paced frames wait with a timer, then ask for one frame', () => {
  const d = makeDisplay();
  const clock = KestrowFrames.create(d.env);
  const l = loop(clock);
  d.run(1000);
  assert.ok(l.frames >= 59 && l.frames <= 61, `${l.frames} frames at full rate`);
  assert.equal(d.waits.length, 0);

  for (const [fps, low, high] of [[30, 28, 30], [5, 4, 5]]) {
    clock.pace(fps);
    d.run(100); // let the pace settle
    const before = l.frames;
    const asked = d.asked;
    d.run(2000);
    const rate = (l.frames - before) / 2;
    assert.ok(rate >= low && rate <= high, `${rate} frames a second at pace ${fps}`);
    // One animation frame asked per frame drawn: none asked only to be skipped.
    assert.ok(d.asked - asked <= l.frames - before + 1);
  }
});

test('pace(0) cuts a pending wait short and the next display frame draws', () => {
  const d = makeDisplay();
  const clock = KestrowFrames.create(d.env);
  clock.pace(5);
  const l = loop(clock);
  d.run(300);
  const n = l.frames;
  assert.ok(d.timers.size === 1, 'a paced wait is pending');
  clock.pace(0);
  assert.equal(d.timers.size, 0);
  d.run(VSYNC + 0.1);
  assert.equal(l.frames, n + 1);
  assert.equal(clock.rate(), 0);
});

test('everything asked for in a frame runs together in the next; cancel and errors', () => {
  const d = makeDisplay();
  const errors = [];
  const clock = KestrowFrames.create({ ...d.env, reportError: (e) => errors.push(e.message) });
  const seen = [];
  const a = clock.request(() => seen.push('a'));
  clock.request(() => { throw new Error('one animation failed'); });
  clock.request(() => seen.push('c'));
  clock.cancel(a);
  d.run(VSYNC + 0.1);
  assert.deepEqual(seen, ['c']);
  assert.deepEqual(errors, ['one animation failed']);
  assert.equal(d.asked, 1, 'one animation frame for all three');
  // Nothing asked for: nothing scheduled.
  d.run(200);
  assert.equal(d.asked, 1);
});

test('the animating kits take their frames from this clock only: without frames.js they refuse to start', async (t) => {
  const kits = loadKits(['eyes.js', 'body-defaults.js', 'nano.config.js', 'body-shell.js', 'nano-core.js', 'behaviors.js', 'accessories.js', 'bubble.js']);
  const starts = {
    shell: () => kits.NanoPet.mount({ config: kits.NANO_CONFIG, palettes: kits.NANO_PALETTES }),
    behaviors: () => kits.KestrowBehaviors.attach(makeFakeBody(), {}),
    accessories: () => kits.KestrowAccessories.attach(makeFakeBody(), { container: { appendChild() {} } }),
    bubble: () => kits.KestrowBubble.attach(makeFakeBody(), {}),
  };
  for (const [name, start] of Object.entries(starts)) {
    assert.throws(start, /frames\.js must be loaded first/, name);
  }
  await t.test('with it, idle life ticks on the page clock', () => {
    const ctx = loadKits(['eyes.js', 'frames.js', 'behaviors.js']);
    const asked = [];
    ctx.KestrowFrames.page = () => ({ request: (fn) => asked.push(fn), cancel() {} });
    ctx.KestrowBehaviors.attach(makeFakeBody(), {});
    assert.equal(asked.length, 1);
  });
});
