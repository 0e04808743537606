// The pet page's conversation in Chromium: the real service adapter against the fake
// service on loopback, sessions fired as "auth:session" through the recording bridge, and
// Playwright's clock. The adapter's timers run on the page's clock, so the tests advance it
// in small steps and let the fake's frames arrive in between.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { startHarness, stillClock } from './harness.mjs';
import { startFakeService } from '../fakes/assistant-service.mjs';
import { sleep, until } from './support/steps.mjs';

const FAKES = readFileSync(new URL('./support/fake-bodies.js', import.meta.url), 'utf8');
const PHONE = '13800000019';
const OTHER = '13800000020';
const INTRO = '我是 VORNA 的桌面分身，管找文件、盯进度、提醒这类三十秒能办完的事。要长聊、看记录、用全部技能，右键我选「打开完整版」。';

// Records every service instance's dials and statuses with the page clock's time, and counts
// the sockets the page has opened that the fake has not answered yet (no frame, not closed).
const RECORD_INSTANCES = `
  window.__unanswered = 0;
  window.WebSocket = class extends window.WebSocket {
    constructor(...args) {
      super(...args);
      window.__unanswered += 1;
      let answered = false;
      const answer = () => { if (!answered) { answered = true; window.__unanswered -= 1; } };
      for (const name of ['message', 'close', 'error']) this.addEventListener(name, answer);
    }
  };
  window.__inst = [];
  addEventListener('DOMContentLoaded', () => {
    const B = window.KESTROW_BRAIN;
    if (!B) return;
    const create = B.create;
    B.create = (opts) => {
      const inst = create(opts);
      const rec = { opts, statuses: [], dials: [] };
      window.__inst.push(rec);
      const onStatus = inst.onStatus;
      inst.onStatus = (fn) => onStatus((s, d) => { rec.statuses.push([Date.now(), s]); fn(s, d); });
      const connect = inst.connect;
      inst.connect = () => { rec.dials.push(Date.now()); return connect(); };
      return inst;
    };
  });
`;
// The introduction line already said for both test accounts.
const INTRO_SAID = `localStorage.setItem('pet.once.intro.u19', '1'); localStorage.setItem('pet.once.intro.u20', '1');`;

// Stand-ins for the sign-in card and the save offer of later sections, and a record of
// what the bubble was told to say (time, text, hold).
function installSpies() {
  window.__opened = [];
  window.openAuth = (mode) => { window.__opened.push(mode || 'login'); };
  window.__offers = [];
  window.offerSaveAttachments = (atts) => { window.__offers.push([Date.now(), atts]); };
  window.__says = [];
  const say = bubble.say;
  bubble.say = (t, o) => { window.__says.push([Date.now(), t, o && o.hold]); return say(t, o); };
}

let h;
let fake;
before(async () => {
  fake = await startFakeService({ accounts: [{ phone: PHONE, password: 'pw-19', userId: 'u19' }, { phone: OTHER, password: 'pw-20', userId: 'u20' }] });
  h = await startHarness();
});
after(async () => { await h.close(); await fake.close(); });
beforeEach(() => {
  fake.reset();
  for (const c of fake.connections()) c.socket.terminate();
});


async function openTalk({ adapter = true, session = null, intro = false, init = '' } = {}) {
  const p = await h.open('pet.html', {
    responses: { cfgAll: { body: 'drop' }, currentSession: session },
    init: `${FAKES}\n${RECORD_INSTANCES}\n${intro ? '' : INTRO_SAID}\n${init}`,
  });
  if (!adapter) await p.page.route('**/private/brain.js', (r) => r.fulfill({ status: 404, body: '' }));
  p.console = [];
  p.page.on('console', (m) => p.console.push(m.text()));
  await stillClock(p.page, new Date('2026-12-01T10:00:01'));
  await p.goto();
  await p.page.clock.runFor(300);
  await p.page.evaluate(installSpies);
  return p;
}


// A socket the page has opened is let to get its first answer from the fake (in real time)
// before the page's clock runs on: on a busy machine a clock advanced in large steps would
// otherwise reach the page's handshake time-out first.
async function dialAnswered(p) {
  const end = Date.now() + 30000;
  while (Date.now() < end && await p.page.evaluate(() => window.__unanswered > 0)) await sleep(10);
}

// Advances the page clock by ms, in steps, letting real frames arrive in between.
async function advance(p, ms, step = 250) {
  for (let left = ms; left > 0; left -= step) {
    await dialAnswered(p);
    await p.page.clock.runFor(Math.min(step, left));
    await sleep(3);
  }
}

function sessionFor(phone, userId) {
  return { token: fake.issueToken(phone), user: { userId, phone }, serverUrl: fake.url, account: phone };
}

async function signIn(p, phone = PHONE, userId = 'u19') {
  const s = sessionFor(phone, userId);
  await p.fire('auth:session', s);
  await until(p, () => window.remoteReady === true);
  return s;
}

const bubbleText = (p) => p.page.evaluate(() => (bubble.visible() ? document.querySelector('.kestrow-bubble-scroll').textContent : null));
const saidCalls = async (p) => (await p.calls()).filter((c) => c.name === 'said').map((c) => c.args);
const opened = (p) => p.page.evaluate(() => window.__opened.length);

async function typeLine(p, text) {
  await p.page.evaluate((t) => { qEl.value = t; qEl.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' })); }, text);
}

// The bubble shows text now, still at hold - 100 ms, and is gone at hold + 300 ms.
async function holds(p, text, hold) {
  assert.equal(await bubbleText(p), text);
  await p.page.clock.runFor(hold - 100);
  assert.equal(await bubbleText(p), text, `still up after ${hold - 100} ms`);
  await p.page.clock.runFor(400);
  assert.equal(await bubbleText(p), null, `gone after ${hold + 300} ms`);
}


const says = async (p, text) => (await p.page.evaluate(() => window.__says)).filter(([, t]) => t === text).map(([at, , hold]) => [at, hold]);
const inst = (p, i) => p.page.evaluate((n) => window.__inst.at(n), i);
const countOf = (rec, status) => rec.statuses.filter(([, s]) => s === status).length;

// For every dial after the first: how long after the "offline" before it it came.
function retryGaps(rec) {
  const gaps = [];
  let offlineAt = null;
  rec.statuses.forEach(([t, s], i) => {
    if (s === 'offline') offlineAt = t;
    if (s === 'connecting' && i > 0) gaps.push(t - offlineAt);
  });
  return gaps;
}

// Records every text the bubble shows, in order (streams included).
const watchBubble = (p) => p.page.evaluate(() => {
  window.__texts = [];
  const el = document.querySelector('.kestrow-bubble-scroll');
  new MutationObserver(() => window.__texts.push(el.textContent)).observe(el, { subtree: true, childList: true, characterData: true });
});

test('replyHold, once and the links', async () => {
  const p = await openTalk({ intro: true });
  const holdsOf = await p.page.evaluate(() => ['', 'x'.repeat(18), 'y'.repeat(100), 'z'.repeat(470), '字'.repeat(1000)].map(replyHold));
  assert.deepEqual(holdsOf, [5200, 5200, 9700, 30000, 30000]);

  const onceOf = await p.page.evaluate(() => [
    once('intro', { user: { userId: 'a' } }), once('intro', { user: { userId: 'a' } }),
    once('intro', { account: '139' }), once('intro', { user: { userId: 'a' } }), once('intro', {}),
    localStorage.getItem('pet.once.intro.a'), localStorage.getItem('pet.once.intro.139'), localStorage.getItem('pet.once.intro.anon'),
  ]);
  assert.deepEqual(onceOf, [true, false, true, false, true, '1', '1', '1']);

  const links = await p.page.evaluate(() => KESTROW_BRAIN.links());
  await p.page.evaluate(() => { openFull(); openFull('site'); openFull('other'); });
  await p.fire('pet:openfull', null);
  const external = async () => (await p.calls()).filter((c) => c.name === 'openExternal').map((c) => c.args[0]);
  assert.deepEqual(await external(), [links.web, links.site, links.web, links.web]);
  await p.page.evaluate(() => { delete KESTROW_BRAIN.links; openFull('site'); });
  assert.equal((await external()).length, 4);
});

test('send by state: signed out, before the first connection, connected, busy, lost', async () => {
  const p = await openTalk();
  // Signed out: the card, nothing logged, nothing sent.
  await typeLine(p, '在吗');
  await holds(p, '先登录，我才能帮你。', 3000);
  assert.equal(await opened(p), 2, 'this one and the start-up card');

  // Signed in, the handshake withheld: the same.
  fake.behaviour.withholdConnected = true;
  await p.fire('auth:session', sessionFor(PHONE, 'u19'));
  await fake.waitFor({ kind: 'in', type: 'connect' });
  await typeLine(p, '在吗');
  assert.equal(await bubbleText(p), '先登录，我才能帮你。');
  assert.equal(await opened(p), 3);
  fake.behaviour.withholdConnected = false;

  // Connected.
  await signIn(p);
  fake.script({ hold: true });
  await p.fire('chat:ask', ' 你好 ');
  const sent = await fake.waitFor({ kind: 'in', type: 'chat.send' });
  assert.equal(sent.frame.payload.content, ' 你好 ');
  // Busy: refused, not logged, not sent, not queued.
  await typeLine(p, '第二句');
  await holds(p, '等我说完这句。', 2000);
  assert.deepEqual(await saidCalls(p), [['user', ' 你好 ']]);
  fake.send('chat.done', { fullContent: '好' });
  await until(p, () => !mouth.busy);
  assert.equal(fake.framesIn('chat.send').length, 1);

  // Lost after it was up: the mouth stays and the instance refuses.
  fake.behaviour.closeOnOpen = true;
  fake.drop();
  await until(p, () => window.__inst.at(-1).statuses.some(([, s]) => s === 'offline'));
  await typeLine(p, '还在吗');
  await holds(p, '还没连上', 3000);
  assert.deepEqual((await saidCalls(p)).at(-1), ['user', '还在吗']);
  assert.equal(fake.framesIn('chat.send').length, 1);
  assert.equal(await opened(p), 3);
  assert.deepEqual(p.errors, []);
});

test('a macro trigger and the stop words win in every state, also signed out', async () => {
  const p = await openTalk();
  await p.page.evaluate(() => {
    window.__ran = [];
    window.findMacro = (t) => (t === '开工' ? { trigger: '开工' } : null);
    window.runMacro = (m) => window.__ran.push(m.trigger);
    window.watchEngine = { cancelByWords: (t) => (t === '别盯了' ? '好，不盯 <i>notepad</i> 了。' : null) };
  });
  const check = async (state) => {
    const before = (await saidCalls(p)).length;
    await p.fire('chat:ask', '  开工 ');
    await typeLine(p, '别盯了');
    assert.deepEqual((await saidCalls(p)).slice(before),
      [['user', '  开工 '], ['user', '别盯了'], ['assistant', '好，不盯 <i>notepad</i> 了。']], state);
    assert.equal(await bubbleText(p), '好，不盯 <i>notepad</i> 了。', state);
    assert.equal(await p.page.evaluate(() => pet.state()), 'happy', state);
  };
  await check('signed out');
  assert.equal(await opened(p), 0);
  await signIn(p);
  fake.script({ hold: true });
  await typeLine(p, '问一句');
  await fake.waitFor({ kind: 'in', type: 'chat.send' });
  await check('busy');
  assert.deepEqual(await p.page.evaluate(() => window.__ran), ['开工', '开工']);
  assert.equal(fake.framesIn('chat.send').length, 1, 'neither reached the service');
});

test('a reply: one growing bubble, logged once, long dwell, clickable and hot; errors and react', async () => {
  const p = await openTalk();
  await signIn(p);
  await p.page.evaluate(() => { pet.react = (t) => { window.__reacted = t; }; });
  await p.page.clock.runFor(3000);

  await watchBubble(p);
  fake.script({ chunks: ['a', 'b', 'c'], fullContent: '', delayMs: 30 });
  await typeLine(p, '说');
  await until(p, () => !mouth.busy, null, { step: 5 });
  const texts = await p.page.evaluate(() => window.__texts.filter((t, i, all) => t !== all[i - 1]));
  assert.deepEqual(texts, ['…', 'a', 'ab', 'abc'], 'the thinking form, then one bubble growing; an empty fullContent keeps the chunks');
  assert.equal(await p.page.evaluate(() => document.querySelectorAll('.kestrow-bubble').length), 1);
  assert.deepEqual((await saidCalls(p)).filter(([r]) => r === 'assistant'), [['assistant', 'abc']]);
  assert.equal(await p.page.evaluate(() => window.__reacted), 'abc');
  assert.equal(await p.page.evaluate(() => bubble.el.style.pointerEvents), 'auto');
  const hot = (await p.calls()).filter((c) => c.name === 'setHot').at(-1).args[0];
  const box = await p.page.evaluate(() => bubble.rect().toJSON());
  assert.ok(hot.some((r) => Math.abs(r.x - box.x) < 1 && Math.abs(r.w - box.width) < 1), 'the reply bubble is hot');
  assert.equal(await p.page.evaluate(() => pet.state()), 'happy');

  const long = '长'.repeat(100);
  fake.script({ chunks: [long.slice(0, 50), long.slice(50)], fullContent: long, delayMs: 5 });
  await typeLine(p, '长的');
  await until(p, () => !mouth.busy, null, { step: 1 });
  await holds(p, long, 9700);
  assert.equal((await saidCalls(p)).filter(([r, t]) => r === 'assistant' && t === long).length, 1);

  fake.script({ error: '<b>模型</b>忙', delayMs: 5 });
  await typeLine(p, '再说');
  await until(p, () => !mouth.busy, null, { step: 1 });
  await holds(p, '<b>模型</b>忙', 3000);
  assert.equal(await p.page.evaluate(() => pet.state()), 'idle');
  assert.equal(await p.page.evaluate(() => document.querySelector('.kestrow-bubble-scroll b')), null);
  assert.equal((await saidCalls(p)).filter(([r]) => r === 'assistant').length, 2, 'an error is not logged');
  assert.deepEqual(p.errors, []);
});

test('an armed file rides exactly one ask; only files the service made are offered, 900 ms later', async () => {
  const p = await openTalk();
  await signIn(p);
  const arm = () => p.page.evaluate(() => { pendingAttachments = [{ id: 'up1', type: 'file', url: 'x', name: 'a.txt', size: 1 }]; });
  const made = { id: 'new1', type: 'file', url: fake.url + '/files/new1/b.txt', name: 'b.txt', size: 2, mimeType: 'text/plain' };
  const offers = () => p.page.evaluate(() => window.__offers);

  await arm();
  fake.script({ error: '读不了' });
  await typeLine(p, '读');
  await until(p, () => !mouth.busy);
  fake.script({ chunks: ['好'], fullContent: '好', attachments: [made] });
  await typeLine(p, '再读');
  await until(p, () => !mouth.busy);
  assert.deepEqual(fake.framesIn('chat.send').map((f) => f.payload.attachments?.map((x) => x.id)), [['up1'], undefined]);
  assert.equal(await p.page.evaluate(() => pendingAttachments), null);
  await p.page.clock.runFor(1000);
  assert.equal((await offers()).length, 1);

  await arm();
  fake.script({ chunks: ['好'], fullContent: '好', attachments: [{ id: 'up1', name: 'a.txt' }, made] });
  await typeLine(p, '三读');
  await until(p, () => !mouth.busy, null, { step: 1 });
  const doneAt = await p.page.evaluate(() => Date.now());
  await p.page.clock.runFor(890);
  assert.equal((await offers()).length, 1, 'not before 900 ms');
  await p.page.clock.runFor(20);
  const [at, atts] = (await offers()).at(-1);
  assert.deepEqual(atts, [made]);
  assert.ok(at - doneAt >= 899 && at - doneAt <= 901, String(at - doneAt));

  // Only echoed files, or a bridge that cannot save: no offer.
  await arm();
  fake.script({ chunks: ['好'], fullContent: '好', attachments: [{ id: 'up1' }] });
  await typeLine(p, '四读');
  await until(p, () => !mouth.busy);
  await p.page.evaluate(() => { window.kestrow.saveBytes = undefined; });
  fake.script({ chunks: ['好'], fullContent: '好', attachments: [made] });
  await typeLine(p, '五读');
  await until(p, () => !mouth.busy);
  await p.page.clock.runFor(2000);
  assert.equal((await offers()).length, 2);
});

test('pushes wait for a stream, are logged when spoken and spoken 5400 / 9200 ms apart', async () => {
  const p = await openTalk();
  await signIn(p);
  await p.page.clock.runFor(3000);
  fake.script({ hold: true });
  await typeLine(p, '慢慢说');
  await fake.waitFor({ kind: 'in', type: 'chat.send' });
  fake.push('三点开会');
  await until(p, () => pushQ.length === 1);
  assert.notDeepEqual((await saidCalls(p)).at(-1), ['assistant', '三点开会'], 'not logged before it is said');
  await advance(p, 3000);
  assert.equal(await p.page.evaluate(() => pushQ.length), 1, 'waits while the mouth is busy');
  fake.send('chat.done', { fullContent: '说完了' });
  await until(p, () => !mouth.busy, null, { step: 1 });
  await p.page.clock.runFor(1500);
  assert.equal(await bubbleText(p), '三点开会');
  assert.deepEqual((await saidCalls(p)).at(-1), ['assistant', '三点开会']);
  assert.equal(await p.page.evaluate(() => pet.state()), 'proactive');
  await advance(p, 6000);

  const long = '提醒'.repeat(71); // 142 characters
  fake.push(long);
  fake.push('第二条');
  await until(p, () => pushQ.length === 1, null, { step: 1 });
  fake.push('第三条');
  await until(p, () => pushQ.length === 2, null, { step: 1 });
  await advance(p, 20000, 100);
  assert.deepEqual((await saidCalls(p)).slice(-3), [['assistant', long], ['assistant', '第二条'], ['assistant', '第三条']]);
  const spoken = (await p.page.evaluate(() => window.__says)).filter(([, t]) => [long, '第二条', '第三条'].includes(t));
  assert.deepEqual(spoken.map(([, t]) => t), [long, '第二条', '第三条']);
  assert.deepEqual([spoken[1][0] - spoken[0][0], spoken[2][0] - spoken[1][0]], [9200, 5400]);
  assert.deepEqual(spoken.map(([, , hold]) => hold), [12010, 5200, 5200]);
});

test('connecting: the first words once per account; back-off 3 s doubling to 60 s; reconnection', async () => {
  const p = await openTalk({ intro: true });
  await signIn(p);
  const [[upAt, upHold]] = await says(p, '连上了。');
  assert.equal(upHold, 2600);
  await advance(p, 3500, 100);
  const [[introAt]] = await says(p, INTRO);
  assert.equal(introAt - upAt, 3200);
  assert.deepEqual(await saidCalls(p), [['assistant', INTRO]]);

  // The service goes down: every new socket is closed at once.
  fake.behaviour.closeOnOpen = true;
  fake.drop();
  await until(p, () => window.__inst[0].statuses.some(([, s]) => s === 'offline'));
  await until(p, () => window.__inst[0].dials.length >= 8, null, { step: 500, limit: 2000, settle: () => dialAnswered(p) });
  let rec = await inst(p, 0);
  assert.deepEqual(retryGaps(rec), [3000, 6000, 12000, 24000, 48000, 60000, 60000]);
  assert.deepEqual(await says(p, '连不上：握手超时'), [], 'a lost connection is not a failed first dial');

  // It comes back: "重新连上了。", no second introduction, and the next loss starts at 3 s.
  fake.behaviour.closeOnOpen = false;
  await advance(p, 60000, 500);
  await until(p, () => window.__inst[0].statuses.at(-1)[1] === 'online');
  assert.equal((await says(p, '重新连上了。'))[0][1], 2000);
  // Online again after this drop, not still online from before it: the page may not have
  // seen the close yet when it is first asked.
  const offlineBefore = countOf(await inst(p, 0), 'offline');
  fake.drop();
  await until(p, (n) => {
    const st = window.__inst[0].statuses;
    return st.filter(([, s]) => s === 'offline').length > n && st.at(-1)[1] === 'online';
  }, offlineBefore, { step: 100, settle: () => dialAnswered(p) });
  rec = await inst(p, 0);
  assert.equal(retryGaps(rec).at(-1), 3000);
  await advance(p, 3500, 100);
  assert.equal((await saidCalls(p)).filter(([, t]) => t === INTRO).length, 1);
  assert.equal((await says(p, '连上了。')).length, 1);

  // A second account on this machine gets its introduction too.
  await signIn(p, OTHER, 'u20');
  await advance(p, 3500, 100);
  assert.equal((await saidCalls(p)).filter(([, t]) => t === INTRO).length, 2);
  assert.deepEqual(p.errors, []);
});

test('a throwing localStorage counts as the first time; an address refused outright is not dialled again', async () => {
  const p = await openTalk({ intro: true, init: `{ const get = Storage.prototype.getItem;
    Storage.prototype.getItem = function (k) { if (String(k).startsWith('pet.once.')) throw new Error('no storage'); return get.call(this, k); }; }` });
  await signIn(p);
  await advance(p, 3500, 100);
  await signIn(p);
  await advance(p, 3500, 100);
  assert.equal((await saidCalls(p)).filter(([, t]) => t === INTRO).length, 2);

  await p.fire('auth:session', { token: 'tok-x', user: null, serverUrl: 'ftp://127.0.0.1:1', account: PHONE });
  await until(p, () => window.__inst.length === 3 && window.__inst[2].dials.length === 1);
  await p.page.clock.runFor(100);
  assert.match(await bubbleText(p), /^连不上：./);
  await advance(p, 120000, 1000);
  assert.equal((await inst(p, 2)).dials.length, 1);
  assert.deepEqual(p.errors, []);
});

test('generations: a new sign-in replaces the instance; a sign-out mid-reply stays quiet', async () => {
  const p = await openTalk();
  await signIn(p);
  await signIn(p);
  await advance(p, 20000, 500);
  assert.equal(fake.log.filter((e) => e.kind === 'ws-open').length, 2, 'the old instance\'s "offline" dialled nothing');
  assert.deepEqual(await p.page.evaluate(() => window.__inst.map((r) => r.dials.length)), [1, 1]);

  const saidBefore = (await saidCalls(p)).length;
  fake.script({ hold: true });
  await typeLine(p, '一个长问题');
  await fake.waitFor({ kind: 'in', type: 'chat.send' });
  fake.send('chat.chunk', { delta: '正在' });
  await until(p, () => document.querySelector('.kestrow-bubble-scroll').textContent === '正在');
  await p.fire('auth:session', null);
  assert.equal(await opened(p), 1, 'sign-out opens the card');
  for (let t = 200; t <= 2400; t += 200) {
    await p.page.clock.runFor(200);
    await sleep(5);
    assert.equal(await bubbleText(p), '已退出登录。', `at ${t} ms`);
  }
  await p.page.clock.runFor(400);
  assert.equal(await bubbleText(p), null);
  assert.deepEqual((await saidCalls(p)).slice(saidBefore), [['user', '一个长问题']]);
  assert.equal(await p.page.evaluate(() => pet.state()), 'idle');
  assert.equal(await p.page.evaluate(() => [mouth, remote, curSession].map(String).join()), 'null,null,null');
  assert.deepEqual(await p.page.evaluate(() => ['login', 'logout'].map((a) => menuRow(a).style.display)), ['', 'none']);

  // The guard itself: callbacks of an ask made before a generation change do nothing.
  const quiet = await p.page.evaluate(() => {
    const got = [];
    let cbs;
    wrapBrain({ ask: (t, cb) => { cbs = cb; } })
      .ask('x', { onChunk: () => got.push('chunk'), onDone: () => got.push('done'), onError: () => got.push('error') });
    brainGen += 1;
    cbs.onChunk('a'); cbs.onDone('a', []); cbs.onError('连接断开');
    return got;
  });
  assert.deepEqual(quiet, []);
  assert.deepEqual(p.errors, []);
});

test('start: a current session attaches without the card; none opens it after 1500 ms unless one attaches first', async () => {
  const withSession = await openTalk({ session: sessionFor(PHONE, 'u19') });
  await until(withSession, () => window.remoteReady === true);
  await advance(withSession, 3000);
  assert.equal(await opened(withSession), 0);

  const none = await openTalk();
  await none.page.clock.runFor(1100); // 1400 ms after load
  assert.equal(await opened(none), 0);
  await none.page.clock.runFor(200);
  assert.equal(await opened(none), 1);
  assert.deepEqual(await none.page.evaluate(() => ['login', 'logout', 'full'].map((a) => menuRow(a).style.display)), ['', 'none', '']);

  const early = await openTalk();
  await early.fire('auth:session', sessionFor(PHONE, 'u19'));
  await advance(early, 3000, 100);
  assert.equal(await opened(early), 0);

  const offline = await openTalk({ adapter: false });
  await offline.page.clock.runFor(3000);
  assert.equal(await opened(offline), 0);
  assert.equal(await offline.page.evaluate(() => mouth !== null), true, 'the echo brain');
  await offline.fire('auth:session', null);
  assert.equal(await offline.page.evaluate(() => mouth !== null), true, 'a sign-out keeps the echo');
});

const REFUSED = '连不上：登录已失效，请重新登录';

// Before the first success every failed dial is said: a refused token in the service's
// words as the dial is turned down, a service that hangs up without a word at the dial's
// handshake time-out.
test('before the first success each failed dial is said, on the back-off, nothing uncaught', async () => {
  const cases = [
    ['a refused token', () => ({ token: 'tok-expired' }), REFUSED, 0],
    ['a service that is down', () => { fake.behaviour.closeOnOpen = true; return { token: fake.issueToken(PHONE) }; }, '连不上：握手超时', 15000],
  ];
  for (const [name, arrange, text, lag] of cases) {
    fake.reset();
    const p = await openTalk();
    const { token } = arrange();
    await p.fire('auth:session', { token, user: { userId: 'u19' }, serverUrl: fake.url, account: PHONE });
    await until(p, () => window.__inst.length === 1 && window.__inst[0].statuses.some(([, s]) => s === 'offline'));
    await until(p, () => window.__inst[0].dials.length >= 6, null, { step: 500, limit: 2000, settle: () => dialAnswered(p) });
    await advance(p, 16000, 500);
    const rec = await inst(p, 0);
    assert.deepEqual(retryGaps(rec).slice(0, 5), [3000, 6000, 12000, 24000, 48000], name);
    const told = await says(p, text);
    const now = await p.page.evaluate(() => Date.now());
    // Each dial whose failure is due by now is said once, within a second of it.
    const due = rec.dials.filter((d) => d + lag + 1000 < now);
    assert.ok(due.length >= 5, `${name}: ${due.length}`);
    for (const d of due) {
      const its = told.filter(([at]) => at >= d + lag && at < d + lag + 1000);
      assert.equal(its.length, 1, `${name}: the dial at ${d} said ${its.length} times`);
    }
    assert.ok(told.length <= rec.dials.length, name);
    assert.ok(told.every(([, hold]) => hold === 5000), name);
    const other = (await p.page.evaluate(() => window.__says)).filter(([, t]) => t.startsWith('连不上') && t !== text);
    assert.deepEqual(other, [], name);
    if (name === 'a refused token') assert.equal(fake.framesOut('error').length, rec.dials.length);
    const uncaught = p.errors.map(String).concat(p.console.filter((t) => /Uncaught|unhandled/i.test(t)));
    assert.deepEqual(uncaught, [], name);
  }
});

test('a warning before "connected": the pet is connected and a typed line reaches the service', async () => {
  const p = await openTalk();
  fake.behaviour.handshakeWarning = '今晚十点维护';
  await signIn(p);
  await typeLine(p, '在吗');
  const sent = await fake.waitFor({ kind: 'in', type: 'chat.send' });
  assert.equal(sent.frame.payload.content, '在吗');
  await until(p, () => !mouth.busy);
  assert.equal(await bubbleText(p), '收到：在吗');
  assert.equal((await says(p, '连上了。')).length, 1);
  assert.equal(await opened(p), 0, 'no sign-in card');

  // A re-dial answered the same way is a reconnection like any other.
  fake.drop();
  await until(p, () => window.__inst[0].statuses.filter(([, s]) => s === 'online').length === 2, null, { step: 500, limit: 2000, settle: () => dialAnswered(p) });
  assert.equal((await says(p, '重新连上了。')).length, 1);
  const told = (await p.page.evaluate(() => window.__says)).filter(([, t]) => t.startsWith('连不上'));
  assert.deepEqual(told, []);
  assert.deepEqual(p.errors, []);
});

test('a token refused on a re-dial: said once, not again until a dial succeeds; a lost line stays quiet', async () => {
  const p = await openTalk();
  const s = await signIn(p);
  // Refused at every re-dial of the back-off.
  fake.revokeTokens({ token: s.token });
  fake.drop();
  await until(p, () => window.__inst[0].dials.length >= 4, null, { step: 500, limit: 2000, settle: () => dialAnswered(p) });
  await advance(p, 1000, 100);
  let rec = await inst(p, 0);
  assert.deepEqual(retryGaps(rec), [3000, 6000, 12000]);
  const told = await says(p, REFUSED);
  assert.equal(told.length, 1);
  assert.equal(told[0][1], 5000);
  assert.ok(told[0][0] - rec.dials[1] < 1000, 'at the first refused re-dial');
  // A typed line meanwhile is answered by the instance, as before.
  await typeLine(p, '在吗');
  await p.page.clock.runFor(10);
  assert.equal(await bubbleText(p), '还没连上');

  // The service knows the token again: the next dial succeeds; a later refusal is said anew.
  fake.issueToken(PHONE, s.token);
  await until(p, () => window.__inst[0].statuses.at(-1)[1] === 'online', null, { step: 500, limit: 2000, settle: () => dialAnswered(p) });
  assert.equal((await says(p, '重新连上了。')).length, 1);
  fake.revokeTokens({ token: s.token });
  fake.drop();
  await until(p, () => window.__inst[0].dials.length >= 7, null, { step: 500, limit: 2000, settle: () => dialAnswered(p) });
  await advance(p, 1000, 100);
  assert.equal((await says(p, REFUSED)).length, 2);

  // A service that is down closes every socket without a word: nothing is said.
  fake.issueToken(PHONE, s.token);
  await until(p, () => window.__inst[0].statuses.at(-1)[1] === 'online', null, { step: 500, limit: 2000, settle: () => dialAnswered(p) });
  fake.behaviour.closeOnOpen = true;
  fake.drop();
  const dialsBefore = (await inst(p, 0)).dials.length;
  await until(p, (n) => window.__inst[0].dials.length >= n + 3, dialsBefore, { step: 500, limit: 2000, settle: () => dialAnswered(p) });
  await advance(p, 16000, 500);
  rec = await inst(p, 0);
  const all = (await p.page.evaluate(() => window.__says)).map(([, t]) => t).filter((t) => t.startsWith('连不上'));
  assert.deepEqual(all, [REFUSED, REFUSED]);
  assert.deepEqual(p.errors, []);
});

test('the token and the user record never reach a trace line or the console', async () => {
  const p = await openTalk();
  const s = await signIn(p);
  fake.script({ error: '登录已失效' });
  await typeLine(p, '你好');
  await until(p, () => !mouth.busy);
  await p.fire('auth:session', null);
  const traces = (await p.calls()).filter((c) => c.name === 'trace').map((c) => c.args[0]);
  const text = traces.concat(p.console).join('\n');
  assert.ok(!text.includes(s.token));
  assert.ok(!text.includes('u19'));
});
