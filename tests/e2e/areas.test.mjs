// Areas a page gone wrong may send for the pet window (hot shapes, the cut, where frames
// change, the view): however large or many, the program goes on running and answering.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startPetDesktop, waitFor } from './harness.mjs';

let desk;
let app;
let pet;

before(async () => {
  ({ desk, app, pet } = await startPetDesktop({ env: { KESTROW_RENDERER: 'cpu' } }));
});
after(async () => {
  await app?.stop();
  await desk?.stop();
});

// A command straight through the page interface: its answer, or its error text.
const invoke = (cmd, args) => pet.eval(`window.__KESTROW_SHELL__.core.invoke(${JSON.stringify(cmd)}, ${args})
  .then((v) => ({ ok: true, v }), (e) => ({ ok: false, e: String(e) }))`, { timeout: 60000 });

// How long a small command takes to answer now (ms).
async function smallCommandMs() {
  const t0 = Date.now();
  const r = await invoke('set_view', '{ box: [0, 0, 200, 200] }');
  assert.ok(r.ok, JSON.stringify(r));
  return Date.now() - t0;
}

function assertRunning() {
  assert.equal(app.ended(), null, `the program ended:\n${app.stderr()}`);
  assert.doesNotMatch(app.stderr(), /X Window System error|BadMatch|BadValue/);
}

test('a round area 100,000 px tall, as hot shape and as the cut, leaves the program running and answering', async () => {
  const tall = '[{ x: 0, y: 0, w: 50, h: 1e5, round: true }]';
  for (const compositor of [true, false]) {
    if (!compositor) {
      await desk.stopCompositor();
      await app.waitForStderr(/\[win\] no compositing manager/);
    }
    // The window ignores the cursor here, so the hot shapes are its input shape at once.
    const r = await invoke('set_hot', `{ rects: ${tall}, shape: ${tall} }`);
    assert.deepEqual(r, { ok: true, v: null });
    const ms = await smallCommandMs();
    console.log(`${compositor ? 'with' : 'without'} a compositor: the next command answered in ${ms} ms`);
    assertRunning();
  }
  await desk.startCompositor();
  await app.waitForStderr(/\[win\] a compositing manager draws[^\n]*\n[^]*\[win\] no compositing[^\n]*\n[^]*\[win\] a compositing manager draws/);
});

test('20,000 paint areas are merged and 100,000 refused; the next small command answers at once', async () => {
  // The areas built on the page, so that only the call is timed.
  await pet.eval(`window.__areas = (n) => Array.from({ length: n }, (_, i) => [i, i, 1e9, 1e9]); true`);
  const merged = await invoke('set_paint', '{ areas: window.__areas(20000) }');
  assert.deepEqual(merged, { ok: true, v: null });
  const afterMerged = await smallCommandMs();
  const refused = await invoke('set_paint', '{ areas: window.__areas(100000) }');
  assert.equal(refused.ok, false);
  assert.match(refused.e, /longer than/);
  const afterRefused = await smallCommandMs();
  console.log(`the next small command answered in ${afterMerged} ms after 20,000 areas, ${afterRefused} ms after 100,000`);
  // Only a freeze of seconds fails here; the figures above are the measure.
  assert.ok(afterMerged < 2000 && afterRefused < 2000, `${afterMerged} ms, ${afterRefused} ms`);
  // The page goes on: its own areas replace these with its next frames.
  await waitFor('the page drawing again', () => pet.eval(`new Promise((ok) => requestAnimationFrame(() => ok(true)))`));
  assertRunning();
});
