// The service adapter (ui/private/brain.js) against a scripted WebSocket and fetch, on
// mocked timers and a mocked clock.
import { afterEach, beforeEach, describe, mock, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

const SOURCE = readFileSync(new URL('../../ui/private/brain.js', import.meta.url), 'utf8');
const T0 = 1_760_000_000_000;
const HOUR = 3_600_000;

// A fresh copy of the adapter, as a page gets when it loads the script.
function loadBrain() {
  vm.runInThisContext(SOURCE, { filename: 'brain.js' });
  const brain = globalThis.KESTROW_BRAIN;
  delete globalThis.KESTROW_BRAIN;
  return brain;
}

class FakeSocket {
  static made = [];
  static refuse = null;

  constructor(url) {
    if (FakeSocket.refuse) throw FakeSocket.refuse;
    this.url = url;
    this.readyState = 0;
    this.sent = [];
    this.closeCalls = 0;
    FakeSocket.made.push(this);
  }

  send(text) {
    if (this.readyState !== 1) throw new Error('InvalidStateError');
    this.sent.push(JSON.parse(text));
  }

  close() {
    this.closeCalls++;
    if (this.readyState >= 2) return;
    this.readyState = 2;
    queueMicrotask(() => this.closed());
  }

  // The service's side.
  open() {
    this.readyState = 1;
    this.onopen?.({});
  }

  receive(type, payload) {
    const frame = { id: 's', type, timestamp: Date.now() };
    if (payload !== undefined) frame.payload = payload;
    this.onmessage?.({ data: JSON.stringify(frame) });
  }

  closed() {
    if (this.readyState === 3) return;
    this.readyState = 3;
    this.onclose?.({ code: 1006 });
  }

  fail() {
    this.onerror?.({});
    this.closed();
  }

  frames(type) {
    return this.sent.filter((f) => !type || f.type === type);
  }
}

// fetch: records each request and answers with `answer(request)` (a Response, or throws).
function installFetch(answer) {
  const requests = [];
  globalThis.fetch = async (url, init = {}) => {
    const req = { url, method: init.method, headers: init.headers ?? {}, body: init.body === undefined ? undefined : JSON.parse(init.body) };
    requests.push(req);
    return answer(req);
  };
  return requests;
}

const json = (body, status = 200) => new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } });

const flush = () => new Promise((r) => setImmediate(r));

function recorder() {
  const seen = [];
  return {
    seen,
    cb: {
      onChunk: (t) => seen.push(['chunk', t]),
      onDone: (full, atts) => seen.push(['done', full, atts]),
      onError: (...args) => seen.push(['error', ...args]),
    },
  };
}

// An instance that has completed its handshake.
async function online(brain, opts = {}, user = { userId: 'u1' }) {
  const inst = brain.create({ serverUrl: 'https://svc.test', ...opts });
  const statuses = [];
  inst.onStatus((...s) => statuses.push(s));
  inst.setSession('tok-1', user);
  const p = inst.connect();
  const sock = FakeSocket.made.at(-1);
  sock.open();
  sock.receive('connected', { session_id: 'sess-1', skills: ['chat'] });
  const got = await p;
  return { inst, sock, statuses, got };
}

// Lets time pass on a live connection: the service answers every keep-alive ping.
function pass(sock, ms) {
  for (let left = ms; left > 0; left -= 20000) {
    mock.timers.tick(Math.min(20000, left));
    sock.receive('pong');
  }
}

let savedFetch;
beforeEach(() => {
  savedFetch = globalThis.fetch;
  FakeSocket.made = [];
  FakeSocket.refuse = null;
  globalThis.WebSocket = FakeSocket;
  mock.timers.enable({ apis: ['setTimeout', 'setInterval', 'Date'], now: T0 });
});
afterEach(() => {
  mock.timers.reset();
  globalThis.fetch = savedFetch;
  delete globalThis.WebSocket;
});

describe('adapter object', () => {
  test('publishes one global with the built-in servers, production first', () => {
    const before = new Set(Object.keys(globalThis));
    vm.runInThisContext(SOURCE);
    const added = Object.keys(globalThis).filter((k) => !before.has(k));
    const brain = globalThis.KESTROW_BRAIN;
    delete globalThis.KESTROW_BRAIN;
    assert.deepEqual(added, ['KESTROW_BRAIN']);
    assert.equal(brain.label, 'VORNA');
    assert.equal(brain.accountLabel, '手机号');
    assert.deepEqual(brain.servers.map((s) => s.label), ['正式服', '测试服 :3201']);
    const [prod, staging] = brain.servers.map((s) => new URL(s.url));
    assert.equal(prod.protocol, 'https:');
    assert.equal(staging.protocol, 'https:');
    assert.equal(staging.hostname, prod.hostname);
    assert.equal(staging.port, '3201');
    const links = brain.links('http://127.0.0.1:9999');
    assert.equal(links.web, brain.servers[0].url.replace(/\/+$/, '') + '/app/');
    assert.deepEqual(brain.links(), links);
    assert.deepEqual(brain.create({ serverUrl: 'http://other' }).links(), links);
  });

  test('a build-supplied server list replaces the built-in one and leaves no global behind', () => {
    globalThis.KESTROW_SERVERS = [{ label: '本地', url: 'http://127.0.0.1:7000/' }, { url: '' }];
    const brain = loadBrain();
    assert.equal('KESTROW_SERVERS' in globalThis, false);
    assert.deepEqual(brain.servers, [{ label: '本地', url: 'http://127.0.0.1:7000/' }]);
    assert.equal(brain.links().web, 'http://127.0.0.1:7000/app/');

    globalThis.KESTROW_SERVERS = 'nonsense';
    assert.equal(loadBrain().servers[0].label, '正式服');
  });
});

describe('sign-in and sign-up', () => {
  test('paths: trailing slashes go, the WebSocket address follows the scheme', async () => {
    const brain = loadBrain();
    const requests = installFetch(() => json({ ok: true }));
    const cases = [
      ['https://svc.test', 'https://svc.test/auth/login', 'wss://svc.test/ws'],
      ['https://svc.test///', 'https://svc.test/auth/login', 'wss://svc.test/ws'],
      ['http://127.0.0.1:3000/', 'http://127.0.0.1:3000/auth/login', 'ws://127.0.0.1:3000/ws'],
      ['wss://already.test/', 'wss://already.test/auth/login', 'wss://already.test/ws'],
    ];
    for (const [base, loginUrl, socketUrl] of cases) {
      await brain.login(base, 'a', 'b');
      assert.equal(requests.at(-1).url, loginUrl);
      const inst = brain.create({ serverUrl: base });
      inst.setSession('tok');
      inst.connect().catch(() => {});
      assert.equal(FakeSocket.made.at(-1).url, socketUrl, base);
      inst.disconnect();
    }
  });

  test('requests carry exactly their fields', async () => {
    const brain = loadBrain();
    const requests = installFetch(() => json({ ok: true, data: { token: 't' } }));
    await brain.login('https://s', '138', 'pw');
    await brain.sendCode('https://s/', '138');
    await brain.register('https://s', '138', '1234', 'pw', '');
    await brain.register('https://s', '138', '1234', 'pw', 'INV');
    assert.deepEqual(requests.map((r) => [r.method, r.url, r.headers['Content-Type'], r.body]), [
      ['POST', 'https://s/auth/login', 'application/json', { phone: '138', password: 'pw' }],
      ['POST', 'https://s/auth/send-code', 'application/json', { phone: '138' }],
      ['POST', 'https://s/auth/register', 'application/json', { phone: '138', code: '1234', password: 'pw' }],
      ['POST', 'https://s/auth/register', 'application/json', { phone: '138', code: '1234', password: 'pw', inviteCode: 'INV' }],
    ]);
  });

  test('results: token, service errors, fallbacks and unreachable servers', async () => {
    const brain = loadBrain();
    const data = { token: 'tk', userId: 'u9', nickname: 'n' };
    const cases = [
      ['login ok', 'login', () => json({ ok: true, data }), { ok: true, token: 'tk', user: data }],
      ['login refused with text', 'login', () => json({ ok: false, error: '密码错误' }, 401), { ok: false, error: '密码错误' }],
      ['login ok without token', 'login', () => json({ ok: true, data: {} }), { ok: false, error: '登录失败' }],
      ['login not JSON', 'login', () => new Response('<html>', { status: 502 }), null],
      ['login network down', 'login', () => { throw new TypeError('Failed to fetch'); }, { ok: false, error: '连不上服务器：Failed to fetch' }],
      ['send-code ok', 'sendCode', () => json({ ok: true }), { ok: true }],
      ['send-code refused', 'sendCode', () => json({ ok: false }), { ok: false, error: '验证码发送失败' }],
      ['send-code refused with text', 'sendCode', () => json({ ok: false, error: '太频繁' }), { ok: false, error: '太频繁' }],
      ['register ok', 'register', () => json({ ok: true, data }), { ok: true, token: 'tk', user: data }],
      ['register refused', 'register', () => json({ ok: false }, 400), { ok: false, error: '注册失败' }],
    ];
    for (const [name, fn, answer, want] of cases) {
      installFetch(answer);
      const got = await brain[fn]('https://s', '138', 'x', 'y', '');
      if (want) assert.deepEqual(got, want, name);
      else assert.match(got.error, /^连不上服务器：/, name);
    }
  });
});

describe('connecting', () => {
  test('without a token: rejected, no socket', async () => {
    const inst = loadBrain().create({ serverUrl: 'https://s' });
    await assert.rejects(inst.connect(), { message: '还没登录' });
    assert.equal(FakeSocket.made.length, 0);
  });

  test('handshake: the connect frame, then online', async () => {
    const brain = loadBrain();
    const tools = [{ name: 'local_find_file', description: 'd', parameters: {} }];
    const { sock, statuses, got, inst } = await online(brain, { localTools: tools });
    const [connect] = sock.sent;
    assert.deepEqual(Object.keys(connect), ['id', 'type', 'timestamp', 'payload']);
    assert.equal(connect.type, 'connect');
    assert.equal(connect.timestamp, T0);
    const p = connect.payload;
    assert.equal(p.mode, 'builtin');
    assert.match(p.deviceId, /^web-./);
    assert.equal(p.authToken, 'tok-1');
    assert.deepEqual(p.localTools, tools);
    const nulls = Object.keys(p).filter((k) => p[k] === null);
    assert.equal(nulls.length, 7);
    for (const k of ['apiKey', 'model', 'agentUrl', 'agentToken', 'agentProtocol']) assert.ok(nulls.includes(k), k);
    assert.ok(!sock.url.includes('tok-1'), 'the token stays out of the address');
    assert.deepEqual(statuses, [['connecting'], ['online', { session: 'sess-1', skills: ['chat'] }]]);
    assert.deepEqual(got, { session: 'sess-1', skills: ['chat'] });
    assert.equal(inst.isReady(), true);

    // A second connection gets a fresh device id; no tools means no "localTools" key.
    const bare = await online(brain, { localTools: [] });
    assert.equal('localTools' in bare.sock.sent[0].payload, false);
    assert.notEqual(bare.sock.sent[0].payload.deviceId, p.deviceId);
  });

  test('"sessionId" stands in for "session_id"; skills default to an empty list', async () => {
    const inst = loadBrain().create({ serverUrl: 'https://s' });
    inst.setSession('t');
    const p = inst.connect();
    FakeSocket.made[0].open();
    FakeSocket.made[0].receive('connected', { sessionId: 'alt' });
    assert.deepEqual(await p, { session: 'alt', skills: [] });
  });

  test('a refusing server: connecting, error, offline at once; rejected at 15 s', async () => {
    const inst = loadBrain().create({ serverUrl: 'https://s' });
    const statuses = [];
    inst.onStatus((...s) => statuses.push(s));
    inst.setSession('t');
    let outcome = null;
    inst.connect().then(() => { outcome = 'resolved'; }, (e) => { outcome = e.message; });
    FakeSocket.made[0].fail();
    await flush();
    assert.deepEqual(statuses, [['connecting'], ['error', '连接出错'], ['offline']]);
    mock.timers.tick(14999);
    await flush();
    assert.equal(outcome, null);
    mock.timers.tick(1);
    await flush();
    assert.equal(outcome, '握手超时');
    assert.deepEqual(statuses.at(-1), ['error', '握手超时']);
  });

  test('a handshake that never completes closes its socket at 15 s', async () => {
    const inst = loadBrain().create({ serverUrl: 'https://s' });
    const statuses = [];
    inst.onStatus((s, d) => statuses.push(d === undefined ? s : `${s}:${d}`));
    inst.setSession('t');
    const p = inst.connect();
    FakeSocket.made[0].open();
    mock.timers.tick(15000);
    await assert.rejects(p, { message: '握手超时' });
    await flush();
    assert.deepEqual(statuses, ['connecting', 'error:握手超时', 'offline']);
    assert.equal(FakeSocket.made[0].readyState, 3);
  });

  test('an "error" frame in the handshake: the service\'s words when it hangs up or goes silent; "connected" after it still counts', async () => {
    const inst = loadBrain().create({ serverUrl: 'https://s' });
    const statuses = [];
    inst.onStatus((s, d) => statuses.push(d === undefined ? s : `${s}:${typeof d === 'string' ? d : JSON.stringify(d)}`));
    inst.setSession('t-old');
    const refused = (message) => (e) => e.message === message && e.refused === true;

    // Turned down and closed by the service: rejected at once, no time-out afterwards.
    const p = inst.connect();
    FakeSocket.made[0].open();
    FakeSocket.made[0].receive('error', { message: '登录已失效，请重新登录', code: 'AUTH_INVALID' });
    FakeSocket.made[0].closed();
    await assert.rejects(p, refused('登录已失效，请重新登录'));
    mock.timers.tick(15000);
    await flush();
    assert.deepEqual(statuses, ['connecting', 'error:登录已失效，请重新登录', 'offline']);

    // Turned down and left open: the handshake timer closes it and rejects in those words
    // (the adapter's own when the frame had none).
    statuses.length = 0;
    let outcome = null;
    inst.connect().then(() => { outcome = 'resolved'; }, (e) => { outcome = e; });
    FakeSocket.made[1].open();
    FakeSocket.made[1].receive('error', {});
    await flush();
    assert.equal(outcome, null, 'not failed by the frame alone');
    mock.timers.tick(15000);
    await flush();
    assert.ok(refused('服务端报错')(outcome), String(outcome));
    assert.deepEqual(statuses, ['connecting', 'error:服务端报错', 'error:握手超时', 'offline']);
    assert.equal(FakeSocket.made[1].readyState, 3);

    // A warning, then "connected" on the same socket: online, and a line goes out.
    statuses.length = 0;
    const q = inst.connect();
    FakeSocket.made[2].open();
    FakeSocket.made[2].receive('error', { message: '今晚维护' });
    FakeSocket.made[2].receive('connected', { session_id: 's3' });
    assert.deepEqual(await q, { session: 's3', skills: [] });
    assert.deepEqual(statuses, ['connecting', 'error:今晚维护', 'online:{"session":"s3"}']);
    assert.equal(inst.isReady(), true);
    assert.notEqual(inst.ask('在吗', {}), null);
    assert.equal(FakeSocket.made[2].frames('chat.send')[0].payload.content, '在吗');
    mock.timers.tick(15000);
    await flush();
    assert.equal(statuses.length, 3, 'its timer stays quiet');
  });

  test('an address the platform refuses outright rejects at once with its error', async () => {
    const inst = loadBrain().create({ serverUrl: 'bad url' });
    const statuses = [];
    inst.onStatus((s) => statuses.push(s));
    inst.setSession('t');
    FakeSocket.refuse = new SyntaxError('invalid url');
    await assert.rejects(inst.connect(), { message: 'invalid url' });
    mock.timers.tick(20000);
    assert.deepEqual(statuses, ['connecting']);
  });

  test('keep-alive: a ping every 25 s; silence past 70 s closes at the third tick', async () => {
    const { sock, statuses } = await online(loadBrain());
    mock.timers.tick(25000);
    assert.equal(sock.frames('ping').length, 1);
    mock.timers.tick(25000);
    assert.equal(sock.frames('ping').length, 2);
    assert.equal(sock.readyState, 1);
    mock.timers.tick(25000);
    assert.equal(sock.frames('ping').length, 2, 'no ping on the closing tick');
    await flush();
    assert.equal(sock.readyState, 3);
    assert.deepEqual(statuses.at(-1), ['offline']);
  });

  test('any frame keeps the connection alive; a service ping gets a pong', async () => {
    const { sock } = await online(loadBrain());
    for (let i = 0; i < 6; i++) {
      mock.timers.tick(25000);
      sock.receive('pong');
    }
    sock.receive('ping');
    assert.equal(sock.readyState, 1);
    assert.equal(sock.frames('ping').length, 6);
    assert.deepEqual(sock.frames('pong').map((f) => f.payload), [{}]);
  });
});

describe('asking', () => {
  test('chunks build up the reply; an empty fullContent completes with it', async () => {
    const { inst, sock } = await online(loadBrain());
    const { seen, cb } = recorder();
    inst.ask('hi', cb);
    for (const delta of ['a', 'b', 'c']) sock.receive('chat.chunk', { delta });
    sock.receive('chat.chunk', {});
    sock.receive('chat.done', { fullContent: '' });
    assert.deepEqual(seen, [['chunk', 'a'], ['chunk', 'ab'], ['chunk', 'abc'], ['chunk', 'abc'], ['done', 'abc', []]]);
  });

  test('chat.send carries the conversation, history and attachments', async () => {
    const { inst, sock } = await online(loadBrain());
    const att = [{ id: 'f1', type: 'file', url: '/files/f1', name: 'a.pdf', size: 3, mimeType: 'application/pdf' }];
    const { seen, cb } = recorder();
    inst.ask('first', cb, att);
    sock.receive('chat.done', { fullContent: 'one', attachments: [{ id: 'm1' }] });
    inst.ask('second', cb, []);
    const [a, b] = sock.frames('chat.send').map((f) => f.payload);
    assert.deepEqual(a, { conversationId: 'pet-u1', content: 'first', history: [], attachments: att });
    assert.deepEqual(b, {
      conversationId: 'pet-u1', content: 'second',
      history: [{ role: 'user', content: 'first' }, { role: 'assistant', content: 'one' }],
    });
    assert.deepEqual(seen, [['done', 'one', [{ id: 'm1' }]]]);

    const anon = await online(loadBrain(), {}, { userId: '' });
    anon.inst.ask('x', {});
    assert.equal(anon.sock.frames('chat.send')[0].payload.conversationId, 'pet-anon');
  });

  test('history keeps the last 12 entries and empties after a two-hour gap', async () => {
    const { inst, sock } = await online(loadBrain());
    for (let i = 1; i <= 7; i++) {
      inst.ask(`q${i}`, {});
      sock.receive('chat.done', { fullContent: `r${i}` });
    }
    inst.ask('q8', {});
    const h = sock.frames('chat.send').at(-1).payload.history;
    assert.equal(h.length, 12);
    assert.deepEqual(h[0], { role: 'user', content: 'q2' });
    assert.deepEqual(h.at(-1), { role: 'assistant', content: 'r7' });
    sock.receive('chat.done', { fullContent: 'r8' });

    pass(sock, 2 * HOUR);
    inst.ask('still within', {});
    assert.equal(sock.frames('chat.send').at(-1).payload.history.length, 12);
    sock.receive('chat.done', { fullContent: 'ok' });

    pass(sock, 2 * HOUR + 1);
    inst.ask('after a break', {});
    assert.deepEqual(sock.frames('chat.send').at(-1).payload.history, []);
  });

  test('a smaller maxHistory and sessionGap are honoured; zero takes the default', async () => {
    const { inst, sock } = await online(loadBrain(), { maxHistory: 2, sessionGap: 1000 });
    inst.ask('a', {});
    sock.receive('chat.done', { fullContent: 'A' });
    inst.ask('b', {});
    sock.receive('chat.done', { fullContent: 'B' });
    inst.ask('c', {});
    assert.deepEqual(sock.frames('chat.send').at(-1).payload.history.map((e) => e.content), ['b', 'B']);
    sock.receive('chat.done', { fullContent: 'C' });
    mock.timers.tick(1001);
    inst.ask('d', {});
    assert.deepEqual(sock.frames('chat.send').at(-1).payload.history, []);

    const dflt = await online(loadBrain(), { maxHistory: 0 });
    for (let i = 0; i < 7; i++) {
      dflt.inst.ask('x', {});
      dflt.sock.receive('chat.done', { fullContent: 'y' });
    }
    dflt.inst.ask('z', {});
    assert.equal(dflt.sock.frames('chat.send').at(-1).payload.history.length, 12);
  });

  test('refusals: not connected, and one ask at a time', async () => {
    const brain = loadBrain();
    const idle = brain.create({ serverUrl: 'https://s' });
    const r1 = recorder();
    assert.equal(idle.ask('x', r1.cb), null);
    assert.deepEqual(r1.seen, [['error', '还没连上']]);

    const { inst, sock } = await online(brain);
    inst.ask('one', {});
    const r2 = recorder();
    assert.equal(inst.ask('two', r2.cb), null);
    assert.deepEqual(r2.seen, [['error', '上一句还没说完']]);
    assert.equal(sock.frames('chat.send').length, 1);
  });

  test('cancel sends chat.stop; what still arrives for that ask is ignored', async () => {
    const { inst, sock } = await online(loadBrain());
    const { seen, cb } = recorder();
    const cancel = inst.ask('stop me', cb);
    sock.receive('chat.chunk', { delta: 'par' });
    cancel();
    assert.deepEqual(sock.frames('chat.stop').map((f) => f.payload), [{}]);
    sock.receive('chat.chunk', { delta: 'tial' });
    sock.receive('chat.done', { fullContent: 'partial' });
    assert.deepEqual(seen, [['chunk', 'par']]);
    inst.ask('next', {});
    assert.deepEqual(sock.frames('chat.send').at(-1).payload.history, []);
    cancel();
    assert.equal(sock.frames('chat.stop').length, 1, 'a late cancel leaves the next ask alone');
  });

  test('error frames: the pending ask fails with the text and code; otherwise a status', async () => {
    const { inst, sock, statuses } = await online(loadBrain());
    const cases = [
      [{ message: '额度用完了', code: 'QUOTA' }, ['error', '额度用完了', 'QUOTA']],
      [{ error: '坏了' }, ['error', '坏了']],
      [{}, ['error', '服务端报错']],
    ];
    for (const [payload, want] of cases) {
      const { seen, cb } = recorder();
      inst.ask('x', cb);
      sock.receive('error', payload);
      assert.deepEqual(seen, [want]);
    }
    sock.receive('error', { message: '维护中' });
    assert.deepEqual(statuses.at(-1), ['error', '维护中']);
    inst.ask('after', {});
    assert.deepEqual(sock.frames('chat.send').at(-1).payload.history, [], 'failed asks stay out of the history');
  });

  test('a socket that closes under an ask fails it with 连接断开', async () => {
    const { inst, sock, statuses } = await online(loadBrain());
    const { seen, cb } = recorder();
    inst.ask('x', cb);
    sock.closed();
    assert.deepEqual(seen, [['error', '连接断开']]);
    assert.deepEqual(statuses.at(-1), ['offline']);
    assert.equal(inst.isReady(), false);
  });

  test('reconnecting under an ask fails it; the old socket stays quiet', async () => {
    const { inst, sock: old, statuses } = await online(loadBrain());
    const { seen, cb } = recorder();
    inst.ask('x', cb);
    const again = inst.connect();
    assert.deepEqual(seen, [['error', '连接断开']]);
    const fresh = FakeSocket.made.at(-1);
    fresh.open();
    fresh.receive('connected', { session_id: 's2' });
    await again;
    await flush();
    assert.equal(old.readyState, 3);
    assert.deepEqual(statuses.slice(2), [['connecting'], ['online', { session: 's2', skills: undefined }]]);
    assert.equal(inst.isReady(), true);
    mock.timers.tick(15000);
    assert.deepEqual(statuses.slice(4), [], 'the first attempt had succeeded; its timer stays quiet');
  });

  test('disconnect closes; the close still reports offline and fails the ask', async () => {
    const { inst, sock, statuses } = await online(loadBrain());
    const { seen, cb } = recorder();
    inst.ask('x', cb);
    inst.disconnect();
    assert.equal(inst.isReady(), false);
    await flush();
    assert.equal(sock.readyState, 3);
    assert.deepEqual(statuses.at(-1), ['offline']);
    assert.deepEqual(seen, [['error', '连接断开']]);
    mock.timers.tick(100000);
    assert.equal(sock.frames('ping').length, 0);
  });

  test('reset empties the history; it survives a reconnect otherwise', async () => {
    const { inst, sock } = await online(loadBrain());
    inst.ask('q', {});
    sock.receive('chat.done', { fullContent: 'r' });
    const p = inst.connect();
    const next = FakeSocket.made.at(-1);
    next.open();
    next.receive('connected', {});
    await p;
    inst.ask('q2', {});
    assert.equal(next.frames('chat.send')[0].payload.history.length, 2);
    next.receive('chat.done', { fullContent: 'r2' });
    inst.reset();
    inst.ask('q3', {});
    assert.deepEqual(next.frames('chat.send').at(-1).payload.history, []);
  });
});

describe('pushes and tool requests', () => {
  test('pushes reach the handler, except own echoes and empty ones', async () => {
    const { inst, sock } = await online(loadBrain());
    const got = [];
    inst.onPush((t) => got.push(t));
    sock.receive('push.message', { content: '该喝水了', source: 'reminder' });
    sock.receive('push.message', { content: '👀 下载好了', source: 'desktop-watch' });
    sock.receive('push.message', { source: 'reminder' });
    sock.receive('push.message');
    sock.receive('push.message', { content: '第二条' });
    assert.deepEqual(got, ['该喝水了', '第二条']);
  });

  test('tool requests are answered by their call id', async () => {
    const handlers = {
      nothing: () => undefined,
      falsy: () => false,
      value: (args) => ({ echoed: args }),
      later: () => new Promise((r) => setTimeout(() => r({ late: true }), 10)),
      throwsMessage: () => { throw new Error('找不到文件'); },
      throwsText: () => { throw '用户拒绝'; },
      throwsBlank: () => { throw new Error(''); },
      rejectsNothing: () => Promise.reject(),
    };
    const calls = [];
    const { sock } = await online(loadBrain(), {
      onToolCall: (name, args) => { calls.push([name, args]); return handlers[name](args); },
    });
    const ids = Object.keys(handlers);
    for (const name of ids) sock.receive('local.tool.request', { callId: name + '-id', name, args: { a: 1 } });
    sock.receive('local.tool.request', { callId: 'noargs', name: 'value' });
    sock.receive('local.tool.request', { name: 'value', args: {} });
    await flush();
    mock.timers.tick(10);
    await flush();
    const results = Object.fromEntries(sock.frames('local.tool.result').map((f) => [f.payload.callId, f.payload]));
    assert.equal(Object.keys(results).length, ids.length + 1, 'no answer without a call id');
    assert.deepEqual(results['nothing-id'], { callId: 'nothing-id', success: true, data: {} });
    assert.deepEqual(results['falsy-id'], { callId: 'falsy-id', success: true, data: {} });
    assert.deepEqual(results['value-id'], { callId: 'value-id', success: true, data: { echoed: { a: 1 } } });
    assert.deepEqual(results.noargs.data, { echoed: {} });
    assert.deepEqual(results['later-id'].data, { late: true });
    assert.deepEqual(results['throwsMessage-id'], { callId: 'throwsMessage-id', success: false, error: '找不到文件' });
    assert.equal(results['throwsText-id'].error, '用户拒绝');
    assert.equal(results['throwsBlank-id'].error, '本地执行失败');
    assert.equal(results['rejectsNothing-id'].error, '本地执行失败');
    assert.equal(calls.length, ids.length + 1);
  });

  test('without a tool runner every request is refused; tools run during an ask', async () => {
    const { inst, sock } = await online(loadBrain());
    inst.ask('busy', {});
    sock.receive('local.tool.request', { callId: 'c1', name: 'local_find_file', args: {} });
    assert.deepEqual(sock.frames('local.tool.result').map((f) => f.payload), [
      { callId: 'c1', success: false, error: '这个客户端没有挂本地工具' },
    ]);
  });

  test('frames that do not parse are ignored; a missing payload reads as empty', async () => {
    const { inst, sock } = await online(loadBrain());
    const { seen, cb } = recorder();
    inst.ask('x', cb);
    sock.onmessage({ data: 'not json' });
    sock.receive('chat.chunk');
    sock.receive('chat.done');
    assert.deepEqual(seen, [['chunk', ''], ['done', '', []]]);
  });
});

describe('notify', () => {
  test('posts the notice with the token in the header only', async () => {
    const brain = loadBrain();
    const inst = brain.create({ serverUrl: 'https://s/' });
    await assert.rejects(inst.notify('x'), { message: '还没登录' });
    inst.setSession('tok-9', null);
    const requests = installFetch(() => json({ success: true }));
    assert.equal(await inst.notify('下载好了'), true);
    const [r] = requests;
    assert.equal(r.url, 'https://s/api/notify');
    assert.equal(r.method, 'POST');
    assert.deepEqual(r.headers, { 'Content-Type': 'application/json', Authorization: 'Bearer tok-9' });
    assert.deepEqual(r.body, { content: '👀 下载好了', source: 'desktop-watch' });
    await inst.notify();
    assert.equal(requests[1].body.content, '👀 ');
  });

  test('refusals reject with the service text or the status', async () => {
    const inst = loadBrain().create({ serverUrl: 'https://s' });
    inst.setSession('t');
    const cases = [
      [() => json({ success: false, error: '太频繁' }, 429), '太频繁'],
      [() => new Response('oops', { status: 502 }), 'HTTP 502'],
      [() => json({ success: true }, 500), 'HTTP 500'],
      [() => json({}), 'HTTP 200'],
      [() => { throw new TypeError('Failed to fetch'); }, 'Failed to fetch'],
    ];
    for (const [answer, message] of cases) {
      installFetch(answer);
      await assert.rejects(inst.notify('x'), { message });
    }
  });
});
