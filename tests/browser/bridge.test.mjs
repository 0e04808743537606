// The page bridge over a stand-in page interface, the pages' substitutes and error
// hooks, and the order in which the pet page gets its 3D libraries.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';

let h;
before(async () => { h = await startHarness(); });
after(async () => { await h?.close(); });

// A page interface that records what crosses it (as JSON, like the real one), answers
// from window.__answers and lets the test hold listen registrations back.
function installFakeShell() {
  const sent = [];
  const listeners = new Map();
  window.__sent = sent;
  window.__answers = {};
  window.__unlistened = [];
  window.__holdListen = false;
  window.__pendingListen = [];
  window.__deliver = (name, payload) => {
    for (const fn of listeners.get(name) ?? []) fn({ event: name, id: 1, payload });
  };
  const invoke = (cmd, args) => {
    sent.push({ cmd, args: JSON.parse(JSON.stringify(args)) });
    const a = window.__answers[cmd];
    if (a && a.reject !== undefined) return Promise.reject(a.reject);
    return Promise.resolve(a ? a.value : null);
  };
  const listen = (name, fn) => {
    const register = () => {
      if (!listeners.has(name)) listeners.set(name, new Set());
      listeners.get(name).add(fn);
      return () => { listeners.get(name).delete(fn); window.__unlistened.push(name); };
    };
    if (!window.__holdListen) return Promise.resolve(register());
    return new Promise((ok) => window.__pendingListen.push(() => ok(register())));
  };
  window.__KESTROW_SHELL__ = { core: { invoke }, event: { listen } };
}

async function bridgePage() {
  const p = await h.open('chat.html', { bridge: false, init: installFakeShell });
  const logs = [];
  p.page.on('console', (m) => { if (m.type() === 'error') logs.push(m.text()); });
  await p.goto();
  return { ...p, logs };
}

test('the bridge has 45 members and shapes each argument object', async () => {
  const p = await bridgePage();
  const result = await p.page.evaluate(async () => {
    const k = window.kestrow;
    const members = Object.keys(k).length;
    window.__sent.length = 0;
    await k.setServer(undefined);
    await k.findFile(0);
    await k.readText('a.txt', -5);
    await k.readText('a.txt', 3.7);
    await k.readText('a.txt', 'many');
    await k.listProcs(null, 0);
    await k.listProcs('node', '42');
    await k.cfgSet('theme', undefined);
    await k.openExternal('https://x.example/');
    await k.said('user', 'hi');
    await k.saveBytes(null, 'n', undefined);
    await k.openSettings();
    await k.quit();
    await k.storeSet('macros', [1]);
    await k.setHot([[1, 2, 3, 4]]);
    await k.setHot([], [[1, 2, 3, 4, true]]);
    await k.blur();
    await k.setPaint([{ x: 1, y: 2, w: 3, h: 4 }]);
    await k.setPaint(null);
    await k.setView({ x: 5, y: 6, w: 70, h: 80 });
    await k.setView(null);
    await k.viewDrawn();
    await k.runCommand('ls', true);
    await k.runCommand('ps', false, true);
    await k.runCommand('ps', 'yes', 1);
    return { members, sent: window.__sent };
  });
  assert.equal(result.members, 45);
  assert.deepEqual(result.sent, [
    { cmd: 'set_server', args: { url: '' } },
    { cmd: 'local_find_file', args: { query: '' } },
    { cmd: 'local_read_text', args: { path: 'a.txt', offset: 0 } },
    { cmd: 'local_read_text', args: { path: 'a.txt', offset: 3 } },
    { cmd: 'local_read_text', args: { path: 'a.txt', offset: null } },
    { cmd: 'local_list_procs', args: { filter: '', parent: null } },
    { cmd: 'local_list_procs', args: { filter: 'node', parent: 42 } },
    { cmd: 'cfg_set', args: { key: 'theme' } },
    { cmd: 'open_external', args: { url: 'https://x.example/' } },
    { cmd: 'transcript_append', args: { role: 'user', content: 'hi' } },
    { cmd: 'local_save_bytes', args: { dir: '', name: 'n', base64: '' } },
    { cmd: 'open_window', args: { label: 'settings' } },
    { cmd: 'quit_app', args: {} },
    { cmd: 'store_set', args: { key: 'macros', value: [1] } },
    { cmd: 'set_hot', args: { rects: [[1, 2, 3, 4]] } },
    { cmd: 'set_hot', args: { rects: [], shape: [[1, 2, 3, 4, true]] } },
    { cmd: 'pet_blur', args: {} },
    { cmd: 'set_paint', args: { areas: [{ x: 1, y: 2, w: 3, h: 4 }] } },
    { cmd: 'set_paint', args: {} },
    { cmd: 'set_view', args: { box: { x: 5, y: 6, w: 70, h: 80 } } },
    { cmd: 'set_view', args: {} },
    { cmd: 'view_drawn', args: {} },
    { cmd: 'local_run_command', args: { command: 'ls', userApproved: true } },
    { cmd: 'local_run_command', args: { command: 'ps', watchProbe: true } },
    { cmd: 'local_run_command', args: { command: 'ps' } },
  ]);
});

test('fired methods swallow failures, raw ones reject, the update pair never rejects', async () => {
  const p = await bridgePage();
  const r = await p.page.evaluate(async () => {
    const k = window.kestrow;
    window.__answers = {
      cfg_set: { reject: 'missing key value' },
      store_set: { reject: 'missing key value' },
      update_check: { reject: 'offline' },
      update_install: { value: null },
      app_version: { value: { build: '12:33', version: '0.1.3' } },
      trace: { reject: 'nope' },
    };
    const fired = await k.cfgSet('k');
    const raw = await k.storeSet('k').then(() => 'resolved', (e) => e);
    const check = await k.updateCheck();
    const install = await k.updateInstall();
    window.__answers.update_install = { reject: 'bad signature' };
    const installFailed = await k.updateInstall();
    const version = await k.appVersion();
    const traced = k.trace(42);
    return { fired, raw, check, install, installFailed, version, traced, last: window.__sent.at(-1) };
  });
  assert.equal(r.fired, undefined);
  assert.equal(r.raw, 'missing key value');
  assert.deepEqual(r.check, { error: 'offline' });
  assert.deepEqual(r.install, { ok: true });
  assert.deepEqual(r.installFailed, { error: 'bad signature' });
  assert.deepEqual(r.version, { build: '12:33', version: '0.1.3' });
  assert.equal(r.traced, undefined);
  assert.deepEqual(r.last, { cmd: 'trace', args: { msg: '42' } });
  assert.ok(p.logs.some((l) => l.startsWith('[kestrow] cfg_set failed')), p.logs.join('\n'));
});

test('on passes the payload, and unsubscribing before the registration completes removes it then', async () => {
  const p = await bridgePage();
  const r = await p.page.evaluate(async () => {
    const k = window.kestrow;
    const seen = [];
    const offNow = k.on('store:changed', (v) => seen.push(v));
    await new Promise((ok) => setTimeout(ok, 0));
    window.__deliver('store:changed', { key: 'macros', value: [] });
    offNow();
    window.__deliver('store:changed', { key: 'late' });

    window.__holdListen = true;
    const early = [];
    const offEarly = k.on('cursor', (v) => early.push(v));
    offEarly();  // before the registration has completed
    window.__pendingListen.forEach((go) => go());
    await new Promise((ok) => setTimeout(ok, 0));
    window.__deliver('cursor', [1, 2]);
    return { seen, early, unlistened: window.__unlistened };
  });
  assert.deepEqual(r.seen, [{ key: 'macros', value: [] }]);
  assert.deepEqual(r.early, []);
  assert.deepEqual(r.unlistened, ['store:changed', 'cursor']);
});

test('without the page interface each page installs its substitute', async () => {
  const noCore = () => { window.__KESTROW_SHELL__ = { event: {} }; };
  const expected = {
    'pet.html': ['focus', 'blur', 'openChat', 'openExternal', 'said', 'ask', 'publishSession', 'transcript', 'currentSession', 'settings', 'on'],
    'settings.html': ['cfgSet', 'storeSet', 'cfgAll', 'storeGet', 'listApps', 'on'],
    'chat.html': ['transcript', 'settings', 'currentSession', 'publishSession', 'ask', 'on', 'trace'],
  };
  for (const [page, members] of Object.entries(expected)) {
    for (const init of [undefined, noCore]) {
      const p = await h.open(page, { bridge: false, init });
      await p.goto();
      const got = await p.page.evaluate(async () => ({
        keys: Object.keys(window.kestrow),
        off: typeof window.kestrow.on('x', () => {}),
        transcript: window.kestrow.transcript ? await window.kestrow.transcript() : 'none',
      }));
      assert.deepEqual(got.keys.sort(), [...members].sort(), page);
      assert.equal(got.off, 'function');
      if (members.includes('transcript')) assert.deepEqual(got.transcript, []);
    }
  }
});

test('the pet and chat pages trace script errors; the pet page gets THREE only after its own scripts', async () => {
  // The error hook is the classic script right before the page's own: see what exists then.
  const watchHook = () => {
    const real = Object.getOwnPropertyDescriptor(window, 'onerror') ?? Object.getOwnPropertyDescriptor(Window.prototype, 'onerror');
    Object.defineProperty(window, 'onerror', {
      configurable: true,
      get: () => real.get.call(window),
      set: (v) => {
        window.__atHook = { three: typeof window.THREE, ready: window.__threeReady === true };
        real.set.call(window, v);
      },
    });
    window.addEventListener('three-ready', () => { window.__readyEvent = typeof window.THREE; });
  };
  const pet = await h.open('pet.html', { init: watchHook });
  await pet.goto();
  await pet.page.waitForFunction(() => window.__readyEvent !== undefined, null, { timeout: 20000 });
  assert.deepEqual(await pet.page.evaluate(() => window.__atHook), { three: 'undefined', ready: false });
  assert.equal(await pet.page.evaluate(() => window.__readyEvent), 'object');
  assert.deepEqual(await pet.page.evaluate(() => [typeof GLTFLoader, typeof RGBELoader, typeof FBXLoader,
    typeof THREE_VRM.VRMLoaderPlugin, typeof THREE_VRM_ANIM.VRMAnimationLoaderPlugin, window.__threeReady]),
  ['function', 'function', 'function', 'function', 'function', true]);

  await pet.page.evaluate(() => setTimeout(() => { throw new Error('boom'); }));
  await pet.page.waitForFunction(() => window.__kestrowCalls.some((c) => c.name === 'trace'));
  const [traced] = (await pet.calls()).filter((c) => c.name === 'trace');
  assert.match(traced.args[0], /^ERR\(pet\) .*boom @.*:\d+$/);

  const chat = await h.open('chat.html');
  await chat.goto();
  await chat.page.evaluate(() => setTimeout(() => { throw new Error('bang'); }));
  await chat.page.waitForFunction(() => window.__kestrowCalls.some((c) => c.name === 'trace'));
  const [chatTrace] = (await chat.calls()).filter((c) => c.name === 'trace');
  assert.match(chatTrace.args[0], /^ERR\(chat\) .*bang @.*:\d+$/);
});
