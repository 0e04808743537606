// The page-test harness: the real pages from ui/ (with the developer pages of
// tests/fixtures/ui/ beside them) served on loopback, Debian's Chromium driven by
// playwright-core, and a recording `window.kestrow` injected before any page script so that
// the page's own substitute stays out.
//
//   const h = await startHarness();
//   const { page, calls, fire, respond } = await h.open('pet.html?debug=1', { responses: { cfgAll: {} } });
//   await fire('cfg:apply', { key: 'body', value: 'drop' });
//   (await calls()).filter(c => c.name === 'setHot');
//   await h.close();
import { createServer } from 'node:http';
import { readFile, stat } from 'node:fs/promises';
import { extname, join, normalize, resolve, sep } from 'node:path';
import { chromium } from 'playwright-core';

const TYPES = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css', '.json': 'application/json', '.png': 'image/png', '.svg': 'image/svg+xml',
  '.glb': 'model/gltf-binary', '.vrm': 'model/gltf-binary', '.hdr': 'application/octet-stream',
  '.fbx': 'application/octet-stream', '.md': 'text/markdown', '.txt': 'text/plain',
};

export const CHROMIUM_ARGS = [
  '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--disable-dev-shm-usage',
];

// WebGL through SwiftShader: Chromium keeps that fallback behind the unsafe flag.
export const WEBGL_ARGS = ['--use-angle=swiftshader', '--enable-unsafe-swiftshader'];

const REPO = resolve(import.meta.dirname, '..', '..');

export function uiRoot() {
  return resolve(process.env.KESTROW_UI_DIR ?? join(REPO, 'ui'));
}

// The build's generated front end (page libraries, binary assets, service addresses),
// laid out like ui/.
export function generatedUiRoot() {
  return resolve(process.env.KESTROW_UI_GEN_DIR ?? join(REPO, 'build', 'generated', 'ui'));
}

// The developer pages and their scripts: served beside the pages (so that their relative
// "src/..." addresses resolve) by the tests and the probe build, never shipped.
export function fixtureUiRoot() {
  return resolve(process.env.KESTROW_UI_FIXTURE_DIR ?? join(REPO, 'tests', 'fixtures', 'ui'));
}

// What the probe build embeds: the generated files laid over ui/, the developer pages beside.
export function uiMounts() {
  return [['/', generatedUiRoot()], ['/', uiRoot()], ['/', fixtureUiRoot()]];
}

// The repository, with the generated files laid over its ui/ folder.
export function repoMounts() {
  return [['/ui/', generatedUiRoot()], ['/', REPO]];
}

// The first mount that holds the path as a file, or null.
async function findFile(mounts, path) {
  for (const [prefix, root] of mounts) {
    if (!path.startsWith(prefix)) continue;
    const file = normalize(join(root, path.slice(prefix.length)));
    if (file !== root && !file.startsWith(root + sep)) continue;
    try {
      if ((await stat(file)).isFile()) return file;
    } catch { /* not in this mount */ }
  }
  return null;
}

// Serves on 127.0.0.1 at a free port: one folder, or [url prefix, folder] mounts tried in
// order (the pages with the generated files by default).
export async function serveFolder(mounts = uiMounts()) {
  const list = typeof mounts === 'string' ? [['/', resolve(mounts)]] : mounts.map(([p, d]) => [p, resolve(d)]);
  const server = createServer(async (req, res) => {
    try {
      const path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
      const file = await findFile(list, path);
      if (!file) throw new Error('not found');
      res.writeHead(200, { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream', 'Cache-Control': 'no-store' });
      res.end(await readFile(file));
    } catch {
      res.writeHead(404, { 'Content-Type': 'text/plain' });
      res.end('not found');
    }
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  const { port } = server.address();
  return { url: `http://127.0.0.1:${port}/`, close: () => new Promise((ok) => server.close(ok)) };
}

export async function launchChromium(extraArgs = []) {
  return chromium.launch({
    executablePath: process.env.KESTROW_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: [...CHROMIUM_ARGS, ...extraArgs],
  });
}

// Fails unless the browser can make a WebGL 2 context: a 3D test never passes by skipping.
async function assertWebgl2(browser) {
  const page = await browser.newPage();
  try {
    const ok = await page.evaluate(() => !!document.createElement('canvas').getContext('webgl2'));
    if (!ok) throw new Error('this Chromium gives no WebGL 2 context');
  } finally {
    await page.close();
  }
}

// Runs in the page before its scripts: a bridge that records every call and lets the
// test fire events. `responses` maps a member name to what its promise resolves with
// ({__reject: e} rejects, {__pending: true} never settles).
function installRecordingBridge(responses) {
  const calls = [];
  const listeners = new Map();
  const answers = { ...responses };
  window.__kestrowCalls = calls;
  window.__kestrowAnswers = answers;
  window.__kestrowFire = (name, payload) => {
    const fns = [...(listeners.get(name) ?? [])];
    for (const fn of fns) fn(payload);
    return fns.length;
  };
  const on = (name, fn) => {
    calls.push({ name: 'on', args: [name] });
    if (!listeners.has(name)) listeners.set(name, new Set());
    listeners.get(name).add(fn);
    return () => listeners.get(name)?.delete(fn);
  };
  // An answer of {__byArg: {first argument: answer}} answers by the call's first argument.
  const answerFor = (name, args) => {
    let a = answers[name];
    if (a && typeof a === 'object' && a.__byArg) a = a.__byArg[args[0]];
    if (a && typeof a === 'object' && a.__reject !== undefined) return Promise.reject(a.__reject);
    if (a && typeof a === 'object' && a.__pending) return new Promise(() => {});
    return Promise.resolve(a === undefined ? null : structuredClone(a));
  };
  window.kestrow = new Proxy({ on }, {
    get(target, name) {
      if (name in target) return target[name];
      if (typeof name !== 'string' || name === 'then') return undefined;
      return (...args) => {
        calls.push({ name, args: JSON.parse(JSON.stringify(args ?? null)) });
        return answerFor(name, args);
      };
    },
    has() { return true; },
  });
}

// Installs the page's clock standing still at `at` (a Date), before the page is loaded:
// its time then moves only when the test runs it, whatever the machine's load. The clock
// is installed a minute earlier, so that a slow install never leaves `at` in the past.
export async function stillClock(page, at) {
  await page.clock.install({ time: new Date(at.getTime() - 60000) });
  await page.clock.pauseAt(at);
}

// webgl: true launches Chromium with WEBGL_ARGS and checks that WebGL 2 answers.
export async function startHarness({ root, webgl = false } = {}) {
  const server = await serveFolder(root);
  const browser = await launchChromium(webgl ? WEBGL_ARGS : []);
  if (webgl) {
    try {
      await assertWebgl2(browser);
    } catch (err) {
      await browser.close();
      await server.close();
      throw err;
    }
  }
  const contexts = [];
  return {
    url: server.url,
    browser,
    // Opens a page of ui/. bridge: false leaves window.kestrow to the page itself.
    async open(path, { bridge = true, responses = {}, viewport = { width: 1280, height: 800 }, init } = {}) {
      const context = await browser.newContext({ viewport });
      contexts.push(context);
      const page = await context.newPage();
      const errors = [];
      page.on('pageerror', (e) => errors.push(e));
      if (bridge) await page.addInitScript(installRecordingBridge, responses);
      if (init) await page.addInitScript(init);
      return {
        page,
        context,
        errors,
        goto: (options) => page.goto(server.url + path, options),
        calls: () => page.evaluate(() => window.__kestrowCalls),
        fire: (name, payload) => page.evaluate(([n, p]) => window.__kestrowFire(n, p), [name, payload]),
        respond: (name, value) => page.evaluate(([n, v]) => { window.__kestrowAnswers[n] = v; }, [name, value]),
      };
    },
    async close() {
      for (const c of contexts) await c.close().catch(() => {});
      await browser.close();
      await server.close();
    },
  };
}
