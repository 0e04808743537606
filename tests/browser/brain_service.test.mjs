// The service adapter in Chromium against the fake assistant service on another loopback
// port: sign-in, handshake, a streamed reply, a push, a tool request answered by the page,
// and the page's own notify and upload across origins.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness, serveFolder } from './harness.mjs';
import { startFakeService } from '../fakes/assistant-service.mjs';

const PHONE = '13800000003';
const PASSWORD = 'browser-pass';

let h;
let fake;
let fixtures;

before(async () => {
  fake = await startFakeService({ accounts: [{ phone: PHONE, password: PASSWORD, userId: 'u-b' }] });
  h = await startHarness();
  fixtures = await serveFolder(new URL('./fixtures', import.meta.url).pathname);
});
after(async () => {
  await h?.close();
  await fixtures?.close();
  await fake?.close();
});

test('adapter in the page talks to the fake service', async () => {
  // The server list comes from the build's hand-over name, as a test build would set it.
  const servers = JSON.stringify([{ label: '本地假服务', url: fake.url + '/' }]);
  const p = await h.open('', { bridge: false, init: `window.KESTROW_SERVERS = ${servers};` });
  await p.page.goto(fixtures.url + 'blank.html');
  await p.page.addScriptTag({ url: h.url + 'private/brain.js' });

  fake.script({ chunks: ['你', '好', '呀'], fullContent: '你好呀', delayMs: 20 });
  const first = await p.page.evaluate(async ([phone, password]) => {
    const B = window.KESTROW_BRAIN;
    const base = B.servers[0].url;
    const seen = (window.__seen = []);
    const signIn = await B.login(base, phone, password);
    if (!signIn.ok) throw new Error("sign-in: " + signIn.error);
    const inst = B.create({
      serverUrl: base,
      localTools: [{ name: 'local_find_file', description: '找文件', parameters: { type: 'object' } }],
      onToolCall: async (name, args) => ({ tool: name, hits: [args.query + '.pdf'] }),
    });
    window.__inst = inst;
    inst.setSession(signIn.token, signIn.user);
    inst.onStatus((s) => seen.push(['status', s]));
    inst.onPush((t) => seen.push(['push', t]));
    const hello = await inst.connect();
    const reply = await new Promise((resolve) => {
      const chunks = [];
      inst.ask('打个招呼', {
        onChunk: (t) => chunks.push(t),
        onDone: (full, atts) => resolve({ chunks, full, atts }),
        onError: (error) => resolve({ error }),
      });
    });
    return {
      serverLabel: B.servers[0].label,
      serversGlobalLeft: 'KESTROW_SERVERS' in window,
      signedIn: signIn.ok,
      hello,
      reply,
      ready: inst.isReady(),
    };
  }, [PHONE, PASSWORD]);

  assert.equal(first.serverLabel, '本地假服务');
  assert.equal(first.serversGlobalLeft, false);
  assert.equal(first.signedIn, true);
  assert.deepEqual(first.hello.skills, ['chat', 'reminder']);
  assert.deepEqual(first.reply, { chunks: ['你', '你好', '你好呀'], full: '你好呀', atts: [] });
  assert.equal(first.ready, true);
  const [send] = fake.framesIn('chat.send');
  assert.deepEqual(send.payload, { conversationId: 'pet-u-b', content: '打个招呼', history: [] });
  assert.deepEqual(fake.state().connections[0].localTools.map((t) => t.name), ['local_find_file']);

  // A push reaches the page; the page's tool runner answers a request.
  assert.equal(fake.push('三点开会'), 1);
  await p.page.waitForFunction(() => window.__seen.some(([k]) => k === 'push'));
  const result = await fake.requestTool('local_find_file', { query: '周报' });
  assert.deepEqual(result, { callId: result.callId, success: true, data: { tool: 'local_find_file', hits: ['周报.pdf'] } });

  // The page's own cross-origin requests with the token in the header: notify (its echo is
  // dropped) and an upload, which the service then serves back.
  const fromPage = await p.page.evaluate(async () => {
    const inst = window.__inst;
    const notified = await inst.notify('下载完成');
    const form = new FormData();
    form.append('file', new Blob(['页里的字'], { type: 'text/plain' }), 'note.txt');
    const up = await (await fetch(inst.base.replace(/\/+$/, '') + '/upload', {
      method: 'POST', body: form, headers: { Authorization: 'Bearer ' + inst.token() },
    })).json();
    const back = await (await fetch(up.url)).text();
    await new Promise((r) => setTimeout(r, 100));
    return { notified, up, back, pushes: window.__seen.filter(([k]) => k === 'push').map(([, t]) => t) };
  });
  assert.equal(fromPage.notified, true);
  assert.equal(fromPage.up.name, 'note.txt');
  assert.equal(fromPage.back, '页里的字');
  assert.deepEqual(fromPage.pushes, ['三点开会'], 'the echo of the notice is not spoken');
  assert.deepEqual(fake.notices.map((n) => n.content), ['👀 下载完成']);

  // Nothing carried the token or the password in an address.
  const addresses = fake.log.map((e) => `${e.path ?? ''}${e.query ?? ''}${e.url ?? ''}`).join('\n');
  assert.ok(!addresses.includes(PASSWORD));
  assert.ok(!/tok-/.test(addresses));

  // Losing the connection: offline, and the page can dial again.
  fake.drop();
  await p.page.waitForFunction(() => window.__seen.some(([k, s]) => k === 'status' && s === 'offline'));
  const again = await p.page.evaluate(() => window.__inst.connect().then((h) => !!h.session));
  assert.equal(again, true);
  assert.deepEqual(p.errors, []);
});
