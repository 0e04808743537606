// A service that forgets the pet's token while the pet is connected: the pet's re-dials
// are refused with the service's "error" frame, and the pet says so once, in the
// service's words, while it keeps dialling on its back-off. Then, signed in again: a
// service that hangs up every socket without a word (each failed dial is said while the
// pet has never been connected), and one that sends an "error" frame as a warning before
// "connected" (the pet is connected).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { sleep, waitFor } from './harness.mjs';
import { bubbleText, signInFromCard, startSignedIn } from './signin.mjs';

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

// Signs the pet out and in again from the card; `connected: false` does not wait for the
// connection.
async function signInAgain({ connected = true } = {}) {
  await pet.eval('window.kestrow.logout(); true');
  await waitFor('signed out', () => pet.eval('curSession === null'));
  await pet.eval('window.__bubbleTexts.length = 0; true');
  await signInFromCard(desk, app, fake, { password: PASSWORD, connected });
}

test('signed in while the service hangs up every socket: "连不上：握手超时" at each failed dial', { timeout: 180000 }, async (t) => {
  fake.behaviour.closeOnOpen = true;
  t.after(() => { fake.behaviour.closeOnOpen = false; });
  await pet.eval(`(() => {
    window.__says = [];
    const say = bubble.say;
    bubble.say = function (t, o) { window.__says.push([Date.now(), t]); return say.call(this, t, o); };
    return true;
  })()`);
  const since = fake.log.at(-1).seq;
  await signInAgain({ connected: false });
  const timeouts = async () => (await pet.eval('window.__says')).filter(([, t]) => t === '连不上：握手超时');
  // Dials at 0, 3 and 9 s fail at their 15 s time-outs: 15, 18 and 24 s.
  await waitFor('three failed dials said', async () => (await timeouts()).length >= 3, { timeout: 90000, every: 250 });
  const at = (await timeouts()).map(([t]) => t);
  const gaps = at.slice(1).map((t, i) => t - at[i]);
  assert.ok(gaps[0] > 2000 && gaps[1] > gaps[0], `said at the back-off's pace: ${gaps}`);
  const dials = fake.log.filter((e) => e.seq > since && e.kind === 'ws-open').length;
  assert.ok(dials >= 3, String(dials));
});

test('signed in again while the service warns at the handshake: connected, and a typed line reaches it', { timeout: 180000 }, async () => {
  fake.behaviour.handshakeWarning = '今晚十点维护';
  const since = fake.log.at(-1).seq;
  await signInAgain();
  assert.ok(fake.log.some((e) => e.seq > since && e.kind === 'out' && e.frame?.type === 'error' && e.frame.payload.message === '今晚十点维护'));

  await desk.xdotool('key', 'alt+space');
  await waitFor('the input bar', () => pet.eval('barOpen && document.activeElement === qEl && document.hasFocus()'));
  await desk.xdotool('type', '--delay', '40', 'zaima');
  await waitFor('the typed line', () => pet.eval(`qEl.value === 'zaima'`));
  await desk.xdotool('key', 'Return');
  const sent = await fake.waitFor({ kind: 'in', type: 'chat.send' }, { since, timeoutMs: 20000 });
  assert.equal(sent.frame.payload.content, 'zaima');
  await waitFor('the reply', async () => (await pet.eval(bubbleText)) === '收到：zaima');
  await sleep(800); // the compositor shows the bubble a moment later
  await desk.screenshot(join(SHOTS, 'warned-handshake-reply.png'));
  const said = await pet.eval('window.__bubbleTexts');
  assert.deepEqual(said.filter((t) => t.startsWith('连不上') || t === '先登录，我才能帮你。'), [], JSON.stringify(said));
});
