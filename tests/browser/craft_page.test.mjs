// The craft body on the pet page (recording bridge) and its frame pacing at rest, in
// Chromium with WebGL (SwiftShader). Needs the build's generated src/assets and
// src/vendor.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness, stillClock } from './harness.mjs';

const SIZE = 480;

let h;
before(async () => { h = await startHarness({ webgl: true }); });
after(async () => { await h?.close(); });

const REFUSE_WEBGL = () => {
  const real = HTMLCanvasElement.prototype.getContext;
  HTMLCanvasElement.prototype.getContext = function (kind, ...rest) {
    return /webgl/.test(kind) ? null : real.call(this, kind, ...rest);
  };
};
const COUNT_MOUNTS = () => {
  window.__craftMounts = 0;
  Object.defineProperty(window, 'CraftPet', {
    configurable: true,
    set(v) {
      const mount = v.mount;
      v.mount = function (...a) { window.__craftMounts += 1; return mount.apply(this, a); };
      Object.defineProperty(window, 'CraftPet', { value: v, writable: true, configurable: true });
    },
  });
};

async function openPet(saved, init) {
  const p = await h.open('pet.html', { responses: { cfgAll: saved }, viewport: { width: SIZE, height: SIZE }, init });
  await p.goto();
  await p.page.waitForFunction(() => window.__threeReady === true && typeof bodyKind === 'string' && bodyKind !== '', null, { timeout: 30000 });
  return p;
}
const traces = async (p) => (await p.calls()).filter((c) => c.name === 'trace').map((c) => c.args[0]);

test('pet page: a saved craft waits for the 3D libraries and mounts once; without WebGL nano takes over', async () => {
  const p = await openPet({ body: 'craft' }, COUNT_MOUNTS);
  await p.page.waitForFunction(() => pet.debug().loaded === true, null, { timeout: 30000 });
  assert.deepEqual(await p.page.evaluate(() => [bodyKind, window.__craftMounts, document.querySelectorAll('canvas.craft-pet').length]), ['craft', 1, 1]);
  assert.ok(!(await traces(p)).some((t) => t.startsWith('body ')));

  const q = await openPet({ body: 'craft' }, REFUSE_WEBGL);
  assert.equal(await q.page.evaluate(() => bodyKind), 'nano');
  assert.ok((await traces(q)).includes('body craft failed: craft: WebGL unavailable'));
  // The nano body alone, between the accessories' two layers (the page's redraw surface aside).
  assert.deepEqual(await q.page.evaluate(() => [...document.querySelectorAll('canvas:not(.kestrow-damage)')].map((c) => c.className)),
    ['kestrow-wear', 'nano-pet', 'kestrow-wear']);
  assert.deepEqual(q.errors, []);
});

test('pet page: "c_radius" rebuilds, "c_yaw" is read live, a palette set under nano gives the craft its livery', async () => {
  const p = await openPet({ body: 'nano' });
  await p.fire('cfg:apply', { key: 'palette', value: 'gold' });
  await p.fire('cfg:apply', { key: 'body', value: 'craft' });
  await p.page.waitForFunction(() => bodyKind === 'craft' && pet.debug().livery !== null, null, { timeout: 30000 });
  assert.equal((await p.page.evaluate(() => pet.debug().livery)).split('_').pop(), 'Orange.png');

  const before = await p.page.evaluate(() => pet.debug().builds);
  await p.fire('cfg:apply', { key: 'c_yaw', value: 1.2 });
  assert.deepEqual(await p.page.evaluate(() => [pet.debug().builds, pet.cfg.yaw]), [before, 1.2]);
  await p.fire('cfg:apply', { key: 'c_radius', value: 60 });
  assert.deepEqual(await p.page.evaluate(() => [pet.debug().builds, pet.anchors().r]), [before + 1, 60]);
  assert.deepEqual(p.errors, []);
});

test('at rest the craft draws about 10 frames a second; a pointer over it or a burst brings every frame back', async () => {
  const p = await h.open('_crafttest.html?plain=1&place=0.5,0.5', { bridge: false, viewport: { width: SIZE, height: SIZE } });
  // Page time moves only when the test says so, whatever the machine's load.
  await stillClock(p.page, new Date('2026-12-01T10:00:01'));
  await p.goto();
  const ev = (fn, arg) => p.page.evaluate(fn, arg);
  for (let i = 0; i < 300 && !(await ev(() => !!(window.craft && craft.body && craft.body.debug().loaded))); i++) {
    await p.page.clock.runFor(100);
  }
  // Every frame the shell sets the face canvas's transform once (a slow frame may take
  // several simulation steps, so the face's updates are no count of frames).
  await ev(() => {
    const proto = CanvasRenderingContext2D.prototype;
    const setTransform = proto.setTransform;
    window.__frames = [];
    proto.setTransform = function (...a) { window.__frames.push(1); return setTransform.apply(this, a); };
  });
  // Frames drawn in the next `ms` of page time.
  const framesIn = async (ms) => {
    const n0 = await ev(() => window.__frames.length);
    await p.page.clock.runFor(ms);
    return (await ev(() => window.__frames.length)) - n0;
  };
  await p.page.clock.runFor(2000);
  // The fake clock's frames fall on a 16 ms grid, so a paced frame due after 100 ms lands
  // 112 ms after the last one: 8 or 9 in a second.
  const rest = await framesIn(2000);
  assert.ok(rest >= 16 && rest <= 19, `at rest ${rest} in 2 s`);

  const c = await ev(() => { const a = craft.body.anchors(); return { x: a.x, y: a.y }; });
  await p.page.mouse.move(c.x, c.y);
  const hovered = await framesIn(500);
  assert.ok(hovered >= 28, `pointer over the craft: ${hovered} in 0.5 s`);
  await p.page.mouse.move(5, 5);
  await p.page.clock.runFor(1500);
  assert.ok(await framesIn(1000) <= 10);
  await ev(() => craft.body.setState('happy'));
  const burst = await framesIn(500);
  assert.ok(burst >= 28, `burst: ${burst} in 0.5 s`);
  assert.deepEqual(p.errors, []);
});
