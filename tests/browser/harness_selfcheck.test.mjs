// The harness itself: pages load from ui/, the recording bridge answers and records,
// and fired events reach listeners.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';

test('recording bridge records calls, answers and delivers events', async () => {
  const h = await startHarness();
  try {
    const p = await h.open('pet.html', { responses: { cfgAll: { body: 'nano' } } });
    await p.goto();
    const got = await p.page.evaluate(async () => {
      const seen = [];
      const off = window.kestrow.on('selfcheck:ping', (v) => seen.push(v));
      const cfg = await window.kestrow.cfgAll();
      window.__seen = seen;
      window.__off = off;
      return cfg;
    });
    assert.deepEqual(got, { body: 'nano' });
    assert.equal(await p.fire('selfcheck:ping', { key: 'k', value: 1 }), 1);
    await p.page.evaluate(() => window.__off());
    assert.equal(await p.fire('selfcheck:ping', { key: 'k', value: 2 }), 0);
    assert.deepEqual(await p.page.evaluate(() => window.__seen), [{ key: 'k', value: 1 }]);
    const calls = await p.calls();
    const at = calls.findIndex((c) => c.name === 'on' && c.args[0] === 'selfcheck:ping');
    assert.ok(at >= 0);
    assert.equal(calls.slice(at + 1).find((c) => c.name === 'cfgAll')?.name, 'cfgAll');
  } finally {
    await h.close();
  }
});
