// The service adapter against the fake assistant service over loopback, in node (the
// WebSocket is the `ws` client): the fake speaks the adapter's protocol, and its switches
// (silence, withheld handshake, drops, scripted replies, uploads) behave as documented.
import { after, before, beforeEach, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';
import WebSocket from 'ws';
import { startFakeService } from '../fakes/assistant-service.mjs';

const SOURCE = readFileSync(new URL('../../ui/private/brain.js', import.meta.url), 'utf8');
const PHONE = '13800000001';
const PASSWORD = 'pass-word-1';

function loadBrain() {
  vm.runInThisContext(SOURCE, { filename: 'brain.js' });
  const brain = globalThis.KESTROW_BRAIN;
  delete globalThis.KESTROW_BRAIN;
  return brain;
}

const until = async (cond, ms = 3000) => {
  const end = Date.now() + ms;
  while (!cond()) {
    if (Date.now() > end) throw new Error('condition not met in time');
    await new Promise((r) => setTimeout(r, 5));
  }
};

function ask(inst, text, attachments) {
  return new Promise((resolve) => {
    const chunks = [];
    inst.ask(text, {
      onChunk: (t) => chunks.push(t),
      onDone: (full, atts) => resolve({ chunks, full, atts }),
      onError: (message, code) => resolve({ chunks, error: message, code }),
    }, attachments);
  });
}

let fake;
let brain;
const open = [];

async function signedIn(opts = {}) {
  const r = await brain.login(fake.url + '/', PHONE, PASSWORD);
  assert.equal(r.ok, true, r.error);
  const inst = brain.create({ serverUrl: fake.url + '/', ...opts });
  inst.setSession(r.token, r.user);
  const statuses = [];
  inst.onStatus((s, d) => statuses.push(d === undefined ? s : [s, d]));
  open.push(inst);
  return { inst, statuses, token: r.token, user: r.user };
}

async function rawClient() {
  const ws = new WebSocket(fake.url.replace('http', 'ws') + '/ws');
  const frames = [];
  ws.on('message', (d) => frames.push(JSON.parse(d.toString())));
  await new Promise((r) => ws.once('open', r));
  const send = (type, payload = {}) => ws.send(JSON.stringify({ id: 'c', type, timestamp: Date.now(), payload }));
  return { ws, frames, send };
}

// Handshake timers of attempts that never complete run for 15 s; they must not keep the
// test process alive once the tests are done.
const realSetTimeout = globalThis.setTimeout;
const realSetInterval = globalThis.setInterval;

before(async () => {
  globalThis.setTimeout = (...a) => realSetTimeout(...a).unref();
  globalThis.setInterval = (...a) => realSetInterval(...a).unref();
  globalThis.WebSocket = WebSocket;
  fake = await startFakeService({ accounts: [{ phone: PHONE, password: PASSWORD, userId: 'u-42' }] });
  brain = loadBrain();
});
beforeEach(async () => {
  while (open.length) open.pop().disconnect();
  await until(() => fake.state().connections.length === 0);
  fake.reset();
});
after(async () => {
  while (open.length) open.pop().disconnect();
  await fake.close();
  delete globalThis.WebSocket;
  globalThis.setTimeout = realSetTimeout;
  globalThis.setInterval = realSetInterval;
});

describe('adapter and fake service', () => {
  test('sign-up with a code, sign-in, and the password only in those requests', async () => {
    fake.behaviour.inviteCodes = ['INV-1'];
    try {
      const phone = '13900000002';
      assert.deepEqual(await brain.sendCode(fake.url, 'abc'), { ok: false, error: '手机号格式不对' });
      assert.deepEqual(await brain.sendCode(fake.url, phone), { ok: true });
      assert.deepEqual(await brain.register(fake.url, phone, '000000', 'secret-2', 'INV-1'), { ok: false, error: '验证码不对' });
      assert.deepEqual(await brain.register(fake.url, phone, fake.codes.get(phone), 'secret-2', ''), { ok: false, error: '邀请码无效' });
      const reg = await brain.register(fake.url, phone, fake.codes.get(phone), 'secret-2', 'INV-1');
      assert.equal(reg.ok, true);
      assert.equal(reg.user.token, reg.token);
      const again = await brain.login(fake.url, phone, 'secret-2');
      assert.equal(again.ok, true);
      assert.deepEqual(await brain.login(fake.url, phone, 'wrong'), { ok: false, error: '手机号或密码错误' });
      const withPassword = fake.log.filter((e) => JSON.stringify(e).includes('secret-2')).map((e) => e.path);
      assert.deepEqual(withPassword, ['/auth/register', '/auth/register', '/auth/register', '/auth/login']);
    } finally {
      fake.behaviour.inviteCodes = null;
    }
  });

  test('connect, streamed reply, push, notify echo and a tool request', async () => {
    const { inst, statuses, token } = await signedIn({
      localTools: [{ name: 'local_find_file', description: '找文件', parameters: { type: 'object' } }],
      onToolCall: async (name, args) => ({ name, found: [args.query + '.txt'] }),
    });
    const pushes = [];
    inst.onPush((t) => pushes.push(t));
    const hello = await inst.connect();
    assert.deepEqual(hello, { session: 'sess-' + fake.connections()[0].id, skills: ['chat', 'reminder'] });
    assert.deepEqual(statuses, ['connecting', ['online', hello]]);
    const [openEntry] = fake.log.filter((e) => e.kind === 'ws-open');
    assert.equal(openEntry.url, '/ws');
    assert.ok(!JSON.stringify(fake.log.filter((e) => e.kind === 'http' || e.kind === 'ws-open').map((e) => [e.path, e.url, e.query])).includes(token));
    assert.deepEqual(fake.state().connections[0].localTools.map((t) => t.name), ['local_find_file']);

    const first = await ask(inst, '你好');
    assert.equal(first.full, '收到：你好');
    assert.equal(first.chunks.at(-1), '收到：你好');
    assert.ok(first.chunks.length >= 2);
    assert.equal(fake.framesIn('chat.send')[0].payload.conversationId, 'pet-u-42');

    fake.script({ chunks: ['文', '件'], fullContent: '', attachments: [{ id: 'm1', type: 'file', url: '/files/m1/a.txt', name: 'a.txt' }] });
    const second = await ask(inst, '做个文件');
    assert.deepEqual(second, { chunks: ['文', '文件'], full: '文件', atts: [{ id: 'm1', type: 'file', url: '/files/m1/a.txt', name: 'a.txt' }] });
    assert.equal(fake.framesIn('chat.send')[1].payload.history.length, 2);

    fake.push('该喝水了');
    assert.equal(await inst.notify('下载完了'), true);
    fake.push('第二条');
    await until(() => pushes.length === 2);
    assert.deepEqual(pushes, ['该喝水了', '第二条']);
    assert.deepEqual(fake.notices, [{ userId: 'u-42', content: '👀 下载完了', source: 'desktop-watch' }]);
    assert.equal(fake.framesOut('push.message').length, 3, 'the echo of the notice went out and was dropped');

    const result = await fake.requestTool('local_find_file', { query: 'report' });
    assert.deepEqual(result, { callId: result.callId, success: true, data: { name: 'local_find_file', found: ['report.txt'] } });
    assert.equal(fake.toolResults.get(result.callId), result);
  });

  test('an invalid token gets an error frame and a close', async () => {
    const inst = brain.create({ serverUrl: fake.url });
    open.push(inst);
    const statuses = [];
    inst.onStatus((s, d) => statuses.push(d === undefined ? s : [s, d]));
    inst.setSession('tok-forged');
    await assert.rejects(inst.connect(), (e) => e.message === '登录已失效，请重新登录' && e.refused === true);
    await until(() => statuses.includes('offline'));
    assert.deepEqual(statuses, ['connecting', ['error', '登录已失效，请重新登录'], 'offline']);
    assert.equal((await fake.waitFor({ kind: 'ws-close' })).sentCode, 4001);
  });

  test('a token the service has forgotten is refused at the next connect; issued again, it is taken', async () => {
    const { inst, token } = await signedIn();
    await inst.connect();
    assert.equal(fake.revokeTokens({ token }), 1);
    await assert.rejects(inst.connect(), { message: '登录已失效，请重新登录' });
    fake.issueToken(PHONE, token);
    assert.equal((await inst.connect()).session.startsWith('sess-'), true);
  });

  test('a warning before "connected" (handshakeWarning): the handshake completes and a line is answered', async () => {
    const { inst, statuses } = await signedIn();
    fake.behaviour.handshakeWarning = '今晚十点维护';
    assert.equal((await inst.connect()).session.startsWith('sess-'), true);
    assert.deepEqual(statuses.map((s) => (Array.isArray(s) ? s[0] + ':' + (typeof s[1] === 'string' ? s[1] : '') : s)),
      ['connecting', 'error:今晚十点维护', 'online:']);
    assert.equal((await ask(inst, '在吗')).full, '收到：在吗');
  });

  test('scripted error and a stopped reply', async () => {
    const { inst } = await signedIn();
    await inst.connect();
    fake.script({ error: '额度用完了', code: 'QUOTA' });
    assert.deepEqual(await ask(inst, 'x'), { chunks: [], error: '额度用完了', code: 'QUOTA' });

    fake.script({ chunks: ['a', 'b', 'c', 'd'], fullContent: 'abcd', delayMs: 100 });
    const chunks = [];
    const cancel = inst.ask('long', {
      onChunk: (t) => { chunks.push(t); cancel(); },
      onDone: () => chunks.push('DONE'),
    });
    await fake.waitFor({ kind: 'in', type: 'chat.stop' });
    await new Promise((r) => setTimeout(r, 250));
    assert.deepEqual(chunks, ['a']);
    assert.equal(fake.framesOut('chat.done').length, 0, 'the fake stopped its reply');
  });

  test('handshake switches: delayed and withheld "connected"', async () => {
    const { inst } = await signedIn();
    fake.behaviour.connectedDelayMs = 60;
    const t0 = Date.now();
    await inst.connect();
    assert.ok(Date.now() - t0 >= 50);

    fake.behaviour.connectedDelayMs = 0;
    fake.behaviour.withholdConnected = true;
    let settled = false;
    inst.connect().then(() => { settled = true; }, () => { settled = true; });
    await fake.waitFor({ kind: 'in', type: 'connect' }, { since: fake.log.at(-1)?.seq ?? 0 });
    await new Promise((r) => setTimeout(r, 50));
    assert.equal(settled, false);
    assert.equal(inst.isReady(), false);
  });

  test('a dropped connection reports offline and fails the ask', async () => {
    const { inst, statuses } = await signedIn();
    await inst.connect();
    fake.script({ hold: true });
    const pending = ask(inst, 'x');
    await fake.waitFor({ kind: 'in', type: 'chat.send' });
    assert.equal(fake.drop(), 1);
    assert.deepEqual(await pending, { chunks: [], error: '连接断开', code: undefined });
    assert.equal(statuses.at(-1), 'offline');
  });

  test('silence: pings go unanswered; ping and pong otherwise', async () => {
    const token = fake.issueToken(PHONE);
    const c = await rawClient();
    c.send('connect', { authToken: token });
    await until(() => c.frames.some((f) => f.type === 'connected'));
    c.send('ping');
    await until(() => c.frames.some((f) => f.type === 'pong'));
    fake.behaviour.silent = true;
    c.send('ping');
    await fake.waitFor({ kind: 'in', type: 'ping' }, { since: fake.log.find((e) => e.frame?.type === 'pong').seq });
    await new Promise((r) => setTimeout(r, 30));
    assert.equal(c.frames.filter((f) => f.type === 'pong').length, 1);
    fake.behaviour.silent = false;
    fake.send('ping');
    await until(() => c.frames.some((f) => f.type === 'ping'));
    assert.deepEqual(Object.keys(c.frames.at(-1)), ['id', 'type', 'timestamp', 'payload']);
    c.ws.close();
  });
});

describe('fake service HTTP', () => {
  test('upload takes a multipart file and serves it back', async () => {
    const token = fake.issueToken(PHONE);
    const form = new FormData();
    form.append('file', new Blob(['hello 文件'], { type: 'text/plain' }), '说明.txt');
    const refused = await fetch(fake.url + '/upload', { method: 'POST', body: form });
    assert.equal(refused.status, 401);
    const res = await fetch(fake.url + '/upload', { method: 'POST', body: form, headers: { Authorization: 'Bearer ' + token } });
    const up = await res.json();
    assert.equal(up.name, '说明.txt');
    assert.equal(up.size, Buffer.byteLength('hello 文件'));
    assert.ok(up.url.startsWith(fake.url + '/files/'));
    const back = await fetch(up.url);
    assert.equal(back.headers.get('content-type'), 'text/plain');
    assert.equal(await back.text(), 'hello 文件');

    fake.behaviour.relativeUploadUrls = true;
    const rel = await (await fetch(fake.url + '/upload', { method: 'POST', body: form, headers: { Authorization: 'Bearer ' + token } })).json();
    assert.match(rel.url, /^\/files\//);
    assert.equal(fake.requests('/upload').at(-1).body.multipart, true);
  });

  test('CORS on every route, refusals on demand, and the control API', async () => {
    const origin = 'kestrow://localhost';
    const pre = await fetch(fake.url + '/api/notify', {
      method: 'OPTIONS',
      headers: { Origin: origin, 'Access-Control-Request-Method': 'POST', 'Access-Control-Request-Headers': 'authorization,content-type' },
    });
    assert.equal(pre.status, 204);
    assert.equal(pre.headers.get('access-control-allow-origin'), origin);
    assert.match(pre.headers.get('access-control-allow-headers'), /Authorization/);
    for (const path of ['/auth/login', '/files/none/x', '/__control/state']) {
      const r = await fetch(fake.url + path, { method: path.startsWith('/auth') ? 'POST' : 'GET', headers: { Origin: origin } });
      assert.equal(r.headers.get('access-control-allow-origin'), origin, path);
    }

    fake.refuseNext('/auth/login', { status: 503, body: 'busy' });
    const down = await brain.login(fake.url, PHONE, PASSWORD);
    assert.equal(down.ok, false);
    assert.match(down.error, /^连不上服务器：/);
    assert.equal((await brain.login(fake.url, PHONE, PASSWORD)).ok, true);

    const post = (op, body) => fetch(`${fake.url}/__control/${op}`, { method: 'POST', body: JSON.stringify(body) }).then((r) => r.json());
    await post('account', { phone: '13700000000', password: 'x1x2x3' });
    assert.equal((await brain.login(fake.url, '13700000000', 'x1x2x3')).ok, true);
    const file = await post('file', { name: 'made.txt', base64: Buffer.from('made').toString('base64'), mimeType: 'text/plain' });
    assert.equal(await (await fetch(file.url)).text(), 'made');
    const state = await (await fetch(fake.url + '/__control/state')).json();
    assert.ok(state.accounts.some((a) => a.phone === '13700000000' && !('password' in a)));
  });
});
