// The pet's words and its panels on the real pet page (the nano body, the idle life, the
// service adapter against the fake service, the recording bridge and Playwright's clock):
// the bubble keeps clear of every open panel, the sign-in card closes for a session from
// any window, the pet stays put under an open panel, the start-up card waits for a user
// who is busy with the bar, and a reply interrupted by another line is still shown.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness, stillClock } from './harness.mjs';
import { startFakeService } from '../fakes/assistant-service.mjs';
import { sleep, until } from './support/steps.mjs';

const PHONE = '13800000033';
const PASSWORD = 'pw-33';

let h;
let fake;
before(async () => {
  fake = await startFakeService({ accounts: [{ phone: PHONE, password: PASSWORD, userId: 'u33' }] });
  h = await startHarness();
});
after(async () => { await h.close(); await fake.close(); });
beforeEach(() => fake.reset());

const SERVERS = (url) => `window.KESTROW_SERVERS = ${JSON.stringify([{ label: '本地', url }])};
  localStorage.setItem('pet.once.intro.u33', '1');`;

// The pet page as it starts for a new user: nano at its default place (bottom right).
async function openPet({ life = {}, at = 300 } = {}) {
  const p = await h.open('pet.html', {
    responses: { cfgAll: { body: 'nano', ...life }, currentSession: null, settings: { serverUrl: fake.url }, transcript: [] },
    init: SERVERS(fake.url),
  });
  await stillClock(p.page, new Date('2026-12-01T10:00:01'));
  await p.goto();
  await p.page.clock.runFor(at);
  return p;
}

const box = (p, expr) => p.page.evaluate((e) => {
  const r = (0, eval)(e).getBoundingClientRect();
  return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
}, expr);
const bubbleBox = (p) => box(p, 'bubble.el');
const petBox = (p) => p.page.evaluate(() => { const e = petEdge(); return { left: e.left, top: e.top, right: e.right, bottom: e.bottom }; });
const apart = (a, b) => a.right <= b.left || b.right <= a.left || a.bottom <= b.top || b.bottom <= a.top;
const bubbleText = (p) => p.page.evaluate(() => (bubble.visible() ? document.querySelector('.kestrow-bubble-scroll').textContent : null));
const calls = async (p, name) => (await p.calls()).filter((c) => c.name === name);

async function typeLine(p, text) {
  await p.page.evaluate((t) => { openBar(); qEl.value = t; qEl.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' })); }, text);
}

async function signIn(p) {
  const session = { token: fake.issueToken(PHONE), user: { userId: 'u33', phone: PHONE }, serverUrl: fake.url, account: PHONE };
  await p.fire('auth:session', session);
  await until(p, () => window.remoteReady === true);
  return session;
}

test('signed out, a typed line: the bubble is readable beside the card, and follows the card and the pet', async () => {
  const p = await openPet();
  await p.page.clock.runFor(1300); // the start-up card
  assert.equal(await p.page.evaluate(() => authOpen), true);
  await typeLine(p, '在吗');
  await p.page.clock.runFor(100);
  assert.equal(await bubbleText(p), '先登录，我才能帮你。');
  const card = await box(p, 'authEl');
  let b = await bubbleBox(p);
  assert.ok(apart(b, card), JSON.stringify({ b, card }));
  assert.ok(apart(b, await petBox(p)), 'nor over the pet');
  assert.ok(b.left >= 6 && b.top >= 6 && b.right <= 1280 - 6 && b.bottom <= 800 - 6, JSON.stringify(b));

  // The card closes: the bubble goes back above the pet, where it sits without a panel.
  await p.page.evaluate(() => closeAuth());
  await p.page.clock.runFor(50);
  b = await bubbleBox(p);
  const pe = await petBox(p);
  assert.ok(b.bottom <= pe.top && b.left < pe.right && b.right > pe.left, JSON.stringify({ b, pe }));

  // The pet carried to the middle of the screen: with the card below it, the bubble stays above.
  await p.page.evaluate(() => { pet.place(0.5, 0.5, true); openAuth(); bubble.say('已退出登录。', { hold: 0 }); });
  await p.page.clock.runFor(200);
  b = await bubbleBox(p);
  assert.ok(apart(b, await box(p, 'authEl')) && apart(b, await petBox(p)), JSON.stringify(b));
  assert.deepEqual(p.errors, []);
});

test('every panel next to the pet keeps the bubble clear of it, near the bottom and near the top', async () => {
  const p = await openPet();
  await p.page.evaluate(() => closeAuth());
  const panels = [
    ['card', () => openAuth(), 'authEl', () => closeAuth()],
    ['confirm box', () => { askConfirm('它想执行一条命令：\n\n' + 'dir '.repeat(30)); }, 'confirmEl', () => answerConfirm(false)],
    ['bar', () => openBar(), 'barEl', () => closeBar()],
    ['drawer', () => openHist(), 'histEl', () => closeHist()],
  ];
  for (const [fy, line] of [[0.9, '先登录，我才能读文件。'], [0.12, '这一句比较长，'.repeat(6)]]) {
    for (const [name, open, el, close] of panels) {
      await p.page.evaluate(([y, l]) => { pet.place(0.92, y, true); bubble.say(l, { hold: 0 }); }, [fy, line]);
      await p.page.evaluate(`(${open})()`);
      await p.page.clock.runFor(400);
      await sleep(300); // the drawer slides in on the real clock
      await p.page.clock.runFor(100);
      const b = await bubbleBox(p);
      const panel = await box(p, el);
      const where = `${name} at fy ${fy}`;
      assert.equal(await bubbleText(p), line, where);
      assert.ok(apart(b, panel), `${where}: ${JSON.stringify({ b, panel })}`);
      assert.ok(apart(b, await petBox(p)), `${where}: over the pet`);
      await p.page.evaluate(`(${close})()`);
      await p.page.clock.runFor(300);
    }
  }
  assert.deepEqual(p.errors, []);
});

test('a session from another window closes the card; a sign-out from elsewhere opens it again', async () => {
  const p = await openPet();
  await p.page.clock.runFor(1300);
  assert.equal(await p.page.evaluate(() => authOpen), true);
  // The chat window's path: its own login, then the shell's "auth:session" to every window.
  const r = await p.page.evaluate(([u, ph, pw]) => KESTROW_BRAIN.login(u, ph, pw), [fake.url, PHONE, PASSWORD]);
  assert.equal(r.ok, true);
  await p.fire('auth:session', { token: r.token, user: r.user, serverUrl: fake.url, account: PHONE });
  assert.equal(await p.page.evaluate(() => authOpen), false);
  assert.equal(await p.page.evaluate(() => authEl.style.display), 'none');
  await until(p, () => window.remoteReady === true);
  assert.equal((await calls(p, 'publishSession')).length, 0, 'the card published nothing');

  const focusBefore = (await calls(p, 'focus')).length;
  await p.fire('auth:session', null);
  assert.equal(await p.page.evaluate(() => authOpen), true);
  assert.equal(await bubbleText(p), '已退出登录。');
  assert.equal((await calls(p, 'focus')).length, focusBefore, 'the other window keeps the keyboard');
});

// The cursor rests 150 px left of the pet for 20 s: with nothing open the pet drifts
// over to it; with the card (or the bar) open it stays where it is, and walks again once
// the panel has closed.
test('no idle walks while a panel is open; they come back when it closes', async () => {
  const p = await openPet();
  await p.page.evaluate(() => closeAuth());
  const goal = () => p.page.evaluate(() => pet.debug().goal);
  let spot = null;
  const runWithCursor = async (ms) => {
    for (let t = 0; t < ms; t += 1000) {
      await p.fire('cursor', spot);
      await p.page.clock.runFor(1000);
    }
  };
  for (const [name, open, close] of [['card', 'openAuth()', 'closeAuth()'], ['bar', 'openBar()', 'closeBar()']]) {
    spot = await p.page.evaluate(() => { const b = pet.bounds(); return [Math.round(b.cx - 150), Math.round(b.cy)]; });
    await p.page.evaluate(open);
    const before = await goal();
    const cardAt = await box(p, name === 'card' ? 'authEl' : 'barEl');
    await runWithCursor(20000);
    assert.deepEqual(await goal(), before, `${name}: the pet has not moved`);
    const cardNow = await box(p, name === 'card' ? 'authEl' : 'barEl');
    assert.ok(Math.abs(cardNow.left - cardAt.left) < 1, `${name}: the panel has not moved sideways`);
    await p.page.evaluate(close);
    await runWithCursor(10000);
    const after = await goal();
    assert.ok(after.x < before.x - 20, `${name}: walked over once closed ${JSON.stringify([before, after])}`);
    await p.page.clock.runFor(61000); // the walk's cool-down
  }
  assert.deepEqual(p.errors, []);
});

test('a click on the pet before the start-up card keeps the bar; the card waits and takes no focus', async () => {
  const p = await openPet({ at: 300 });
  const centre = await p.page.evaluate(() => { const b = pet.bounds(); return [b.cx, b.cy]; });
  await p.page.mouse.move(centre[0], centre[1]);
  await p.page.clock.runFor(50);
  await p.page.mouse.down();
  await p.page.clock.runFor(50);
  await p.page.mouse.up();
  await p.page.clock.runFor(100);
  assert.equal(await p.page.evaluate(() => barOpen), true, 'the click opened the bar');
  await p.page.clock.runFor(2600); // 3 s after start
  assert.equal(await p.page.evaluate(() => [barOpen, authOpen].join()), 'true,false');

  const focusBefore = (await calls(p, 'focus')).length;
  await p.page.evaluate(() => closeBar());
  assert.equal(await p.page.evaluate(() => authOpen), true, 'the card opens once the bar is closed');
  assert.equal((await calls(p, 'focus')).length, focusBefore, 'without taking the keyboard');
  await p.page.click('#auth-pass');
  assert.equal((await calls(p, 'focus')).length, focusBefore + 1, 'a press into it takes it');

  // A press that is still held at 1.5 s: the card waits for its end.
  const q = await openPet({ at: 300 });
  await q.page.mouse.move(centre[0], centre[1]);
  await q.page.clock.runFor(50);
  await q.page.mouse.down();
  await q.page.clock.runFor(1500);
  assert.equal(await q.page.evaluate(() => authOpen), false);
  await q.page.mouse.up();
  await q.page.clock.runFor(100);
  assert.equal(await q.page.evaluate(() => [barOpen, authOpen].join()), 'true,false');
  assert.deepEqual([...p.errors, ...q.errors], []);
});

// Records what the bubble shows, in order, with the page clock's time.
const watchBubble = (p) => p.page.evaluate(() => {
  window.__seen = [];
  const el = document.querySelector('.kestrow-bubble-scroll');
  const note = () => {
    const t = bubble.visible() ? el.textContent : '';
    if (window.__seen.at(-1)?.[1] !== t) window.__seen.push([Date.now(), t]);
  };
  new MutationObserver(note).observe(bubble.el, { subtree: true, childList: true, characterData: true, attributes: true });
});

test('a reply interrupted by another line is shown whole after it, with its own hold', async () => {
  const REPLY = '好的，我这就去看看那份周报，看完告诉你重点。';
  const p = await openPet();
  await p.page.evaluate(() => closeAuth());
  await signIn(p);
  await p.page.clock.runFor(3000);
  const hold = await p.page.evaluate((t) => replyHold(t), REPLY);
  const now = () => p.page.evaluate(() => Date.now());
  // The reply finishes 500 ms into the status line's 2 s hold, or 1 s after it.
  for (const finishAfter of [500, 3000]) {
    await watchBubble(p);
    fake.script({ hold: true });
    await typeLine(p, '周报');
    await fake.waitFor({ kind: 'in', type: 'chat.send' });
    fake.send('chat.chunk', { delta: '好的，' });
    await until(p, () => document.querySelector('.kestrow-bubble-scroll').textContent === '好的，', null, { step: 5 });
    await typeLine(p, '等等');
    const t0 = await now();
    assert.equal(await bubbleText(p), '等我说完这句。');
    fake.send('chat.chunk', { delta: '我这就去看看那份周报，' });
    await sleep(50);
    await p.page.clock.runFor(finishAfter);
    fake.send('chat.done', { fullContent: REPLY });
    await until(p, () => !mouth.busy, null, { step: 1 });
    const done = await now();
    await until(p, (r) => bubble.visible() && document.querySelector('.kestrow-bubble-scroll').textContent === r, REPLY, { step: 10 });
    const seen = await p.page.evaluate(() => window.__seen);
    const shown = seen.filter(([, t]) => t === REPLY);
    assert.equal(shown.length, 1, 'shown once');
    const expected = Math.max(t0 + 2000, done);
    assert.ok(Math.abs(shown[0][0] - expected) <= 30, `at ${shown[0][0] - t0} ms, expected ${expected - t0}`);
    assert.ok(seen.every(([, t]) => t !== '好的，我这就去看看那份周报，'), 'nothing of it while the status line was up');
    await p.page.clock.runFor(hold - 100 - ((await now()) - shown[0][0]));
    assert.equal(await bubbleText(p), REPLY, 'still up within its hold');
    await p.page.clock.runFor(400);
    assert.equal(await bubbleText(p), null, 'gone after its hold');
  }
  assert.deepEqual(p.errors, []);
});
