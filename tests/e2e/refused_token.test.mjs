// A service that forgets the pet's token while the pet is connected: the pet's re-dials
// are refused with the service's "error" frame, and the pet says so once, in the
// service's words, while it keeps dialling on its back-off.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { sleep, waitFor } from './harness.mjs';
import { bubbleText, startSignedIn } from './signin.mjs';

const PHONE = '13800000151';
const PASSWORD = 'e2e-pass-151';
const SHOTS = join(process.env.KESTROW_BUILD_DIR ?? 'build', 'e2e-shots');

let desk;
let fake;
let app;
let pet;
let signedIn;
before(async () => {
  signedIn = await startSignedIn({ phone: PHONE, password: PASSWORD, userId: 'u151' });
  ({ desk, fake, app, pet } = signedIn);
});
after(async () => { await signedIn?.stop(); });

const REFUSED = '连不上：登录已失效，请重新登录';

test('re-dials the service refuses: "连不上：" and its words once, the back-off kept', { timeout: 180000 }, async () => {
  // The introduction first, so that nothing else is in the bubble meanwhile.
  await waitFor('the introduction said and gone', () => pet.eval(
    `window.__bubbleTexts.some((t) => t.startsWith('我是')) && !pushShowing && pushQ.length === 0`));
  const since = fake.log.at(-1).seq;
  assert.equal(fake.revokeTokens({ phone: PHONE }), 1);
  fake.drop();
  // The refusal shows while the pet is asked.
  await waitFor('the refusal said', async () => (await pet.eval('window.__bubbleTexts')).includes(REFUSED), { every: 20 });
  if ((await pet.eval(bubbleText)) === REFUSED) {
    await sleep(800); // the compositor shows the bubble a moment later
    await desk.screenshot(join(SHOTS, 'refused-token.png'));
  }
  // Three more refused dials, each after a longer wait than the one before.
  const dials = () => fake.log.filter((e) => e.seq > since && e.kind === 'in' && e.frame?.type === 'connect');
  await waitFor('four refused dials', () => dials().length >= 4, { timeout: 120000, every: 250 });
  const refusals = fake.log.filter((e) => e.seq > since && e.kind === 'ws-close' && e.sentCode === 4001);
  assert.ok(refusals.length >= 3, String(refusals.length));
  const at = dials().map((e) => e.at);
  const gaps = at.slice(1).map((t, i) => t - at[i]);
  assert.ok(gaps[1] > gaps[0] && gaps[2] > gaps[1], `the back-off grows: ${gaps}`);
  const told = (await pet.eval('window.__bubbleTexts')).filter((t) => t.startsWith('连不上'));
  assert.deepEqual([...new Set(told)], [REFUSED]);
  // The bubble's observer records the line once for each change of its text: one showing.
  assert.equal(told.length, 1, JSON.stringify(told));
});
