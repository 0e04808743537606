// The VRM body on the pet page (recording bridge, Chromium with WebGL): the wait for the
// 3D libraries, the fall-back to nano, the try-out key and the hot shape.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness, stillClock } from './harness.mjs';
import { startFakeService } from '../fakes/assistant-service.mjs';
import { until } from './support/steps.mjs';

let h;
let fake;
before(async () => {
  fake = await startFakeService({ accounts: [{ phone: '13800000031', password: 'pw-31', userId: 'u31' }] });
  h = await startHarness({ webgl: true }); // fails when there is no WebGL 2 context
});
after(async () => { await h?.close(); await fake?.close(); });

async function openPet({ saved = { body: 'vrm' }, init, clock = false } = {}) {
  const p = await h.open('pet.html', { responses: { cfgAll: saved }, viewport: { width: 800, height: 600 }, init });
  if (clock) {
    // The clock stands still between steps; the model and clips load on real events.
    await stillClock(p.page, new Date('2026-12-01T10:00:01'));
  }
  await p.goto({ timeout: 120000 });
  return p;
}
const traces = async (p) => (await p.calls()).filter((c) => c.name === 'trace').map((c) => c.args[0]);

test('a saved "vrm" waits for the 3D libraries and is mounted once', async () => {
  const p = await openPet({
    init: `window.__kindAtReady = 'unset';
      addEventListener('three-ready', () => { window.__kindAtReady = bodyKind; });`,
  });
  await p.page.waitForFunction(() => bodyKind === 'vrm' && pet.debug().loaded, null, { timeout: 90000 });
  assert.equal(await p.page.evaluate(() => window.__kindAtReady), '');
  assert.deepEqual(await p.page.evaluate(() => ['vrm-pet', 'nano-pet'].map((c) => document.querySelectorAll('canvas.' + c).length)), [1, 0]);
  assert.equal(await p.page.evaluate(() => pet.wearables()), 'none');
});

test('WebGL refused: the trace names the failure and nano is up', async () => {
  const p = await openPet({
    init: `(() => { const gc = HTMLCanvasElement.prototype.getContext;
      HTMLCanvasElement.prototype.getContext = function (k, ...r) { return /webgl/.test(k) ? null : gc.call(this, k, ...r); }; })();`,
  });
  await p.page.waitForFunction(() => bodyKind !== '', null, { timeout: 90000 });
  assert.equal(await p.page.evaluate(() => bodyKind), 'nano');
  assert.ok((await traces(p)).includes('body vrm failed: vrm: WebGL unavailable'), (await traces(p)).join('\n'));
  assert.equal(await p.page.evaluate(() => document.querySelectorAll('canvas.vrm-pet').length), 0);
});

test('"__play" reaches the try-out, and the hot shape is the tall box around the anchors', async () => {
  const p = await openPet();
  await p.page.waitForFunction(() => bodyKind === 'vrm' && pet.debug().settled, null, { timeout: 90000 });
  await p.page.evaluate(() => {
    window.__tried = [];
    const t = pet.tryout;
    // The clip as the try-out leaves it: on a busy machine a short clip may have ended
    // and gone back to idle before the test could look again.
    pet.tryout = (n) => {
      const ok = t(n);
      const c = pet.debug().clip;
      window.__tried.push([n, c.name, c.once]);
      return ok;
    };
  });
  await p.fire('cfg:apply', { key: '__play', value: 'dance' });
  assert.deepEqual(await p.page.evaluate(() => window.__tried), [['dance', 'dance', true]]);

  // Published and read in the same turn, so the bobbing figure has not moved in between.
  const [hot, a] = await p.page.evaluate(() => {
    publishHot();
    const calls = window.__kestrowCalls.filter((c) => c.name === 'setHot');
    return [calls.at(-1).args[0][0], pet.anchors()];
  });
  assert.equal(hot.round, false);
  const near = (x, y) => Math.abs(x - y) < 1e-6;
  assert.ok(near(hot.x, a.left.x - 8) && near(hot.y, a.top.y - 8), JSON.stringify({ hot, a }));
  assert.ok(near(hot.w, a.right.x - a.left.x + 16) && near(hot.h, a.bottom.y - a.top.y + 16), JSON.stringify({ hot, a }));
  // The box runs from above the head to the feet.
  assert.ok(hot.h > 3.5 * 46 && hot.w < 2 * 46 + 16, JSON.stringify(hot));
});

test('two finished replies in a row from the service get two different gestures', async () => {
  const p = await openPet({ init: `localStorage.setItem('pet.once.intro.u31', '1');`, clock: true });
  await p.page.waitForFunction(() => bodyKind === 'vrm' && pet.debug().settled, null, { timeout: 90000 });
  await p.fire('auth:session', { token: fake.issueToken('13800000031'), user: { userId: 'u31' }, serverUrl: fake.url, account: '13800000031' });
  await until(p, () => window.remoteReady === true);
  const gestures = [];
  for (const line of ['一', '二']) {
    fake.script({ chunks: ['好'], fullContent: '好的', delayMs: 5 });
    await p.page.evaluate((t) => { qEl.value = t; qEl.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' })); }, line);
    await until(p, () => !mouth.busy && pet.state() === 'happy', null, { step: 5 });
    gestures.push(await p.page.evaluate(() => pet.debug().clip));
    await until(p, () => pet.state() === 'idle');
  }
  assert.ok(gestures.every((c) => ['wave', 'happy', 'excited', 'kiss', 'dance'].includes(c.name) && c.once), JSON.stringify(gestures));
  assert.notEqual(gestures[0].name, gestures[1].name);
});
