// The VRM body's developer fixture (_vrmtest.html) in Chromium with WebGL, for the VRM
// browser tests: frames advance only through vt.step (fixed time step), timers follow
// Playwright's clock, and the generated test models and clips are served beside ui/.
import { before, after } from 'node:test';
import { startHarness, stillClock } from '../harness.mjs';
import { mixamoFixtures } from '../../../build-tools/assets/mixamo.mjs';
import { vrmFixtures } from '../../../build-tools/assets/vrm.mjs';

export const FIXTURES = { ...vrmFixtures(), ...mixamoFixtures() };
export const BUILTINS = ['idle', 'thinking', 'wave', 'happy', 'spin', 'shoot', 'showcase', 'squat', 'yawn', 'sleep', 'surprised', 'bored'];
export const SLOTS = ['idle', 'wave', 'happy', 'excited', 'kiss', 'dance', 'no', 'sleep', 'thinking', 'yawn', 'surprised', 'bored'];
export const VIEW = { width: 480, height: 480 };

let h;
// Starts Chromium with WebGL for the test file (a missing WebGL context fails it).
export function useVrmPages() {
  before(async () => {
    h = await startHarness({ webgl: true }); // fails when there is no WebGL 2 context
  });
  after(async () => { await h?.close(); });
}

// Opens the fixture. clips: 'files' (the bundle's), 'none' (every clip file answers
// 404); model: 'ok', 'missing' (404) or 'held' (never answered).
export async function openVrm({ query = '', clips = 'files', model = 'ok', init } = {}) {
  const p = await h.open(`_vrmtest.html?manual=1&seed=7&${query}`, { bridge: false, viewport: VIEW, init });
  // The clock stands still between steps, so timings do not depend on the machine's load.
  await stillClock(p.page, new Date('2026-12-01T10:00:01'));
  await p.page.route('**/generated-fixtures/*', (route) => {
    const name = new URL(route.request().url()).pathname.split('/').pop();
    return FIXTURES[name] ? route.fulfill({ body: FIXTURES[name] }) : route.fulfill({ status: 404 });
  });
  if (clips === 'none') await p.page.route('**/src/assets/mixamo/*', (r) => r.fulfill({ status: 404 }));
  if (model === 'missing') await p.page.route('**/salty_prototype.vrm', (r) => r.fulfill({ status: 404 }));
  if (model === 'held') {
    p.held = [];
    await p.page.route('**/salty_prototype.vrm', (r) => { p.held.push(r); });
  }
  p.asked = [];
  p.page.on('request', (r) => { if (r.url().includes('/mixamo/')) p.asked.push(r.url().split('/').pop()); });
  // On a busy machine the page's load event can come minutes late (the bundle's twelve
  // clips are read as the page loads): the page's own ready flag is what is waited for,
  // with one generous ceiling.
  await p.goto({ waitUntil: 'commit', timeout: 120000 });
  await p.page.waitForFunction(() => window.vtReady === true, null, { timeout: 300000 });
  return p;
}

export const ev = (p, fn, arg) => p.page.evaluate(fn, arg);
export const dbg = (p) => ev(p, () => vt.body.debug());
export const step = (p, seconds, dt = 1 / 60) => ev(p, ([n, d]) => vt.step(n, d), [Math.round(seconds / dt), dt]);
export async function settled(p) {
  await p.page.waitForFunction(() => vt.body.debug().settled === true, null, { timeout: 120000 });
  await step(p, 0.05);
}
export const clipOf = async (p) => (await dbg(p)).clip;

// Pixels of a page screenshot that differ from the fixture's background, inside a box.
export async function figurePixels(p, box) {
  const png = await p.page.screenshot({ clip: box });
  return ev(p, async (b64) => {
    const img = new Image();
    img.src = 'data:image/png;base64,' + b64;
    await img.decode();
    const c = document.createElement('canvas');
    c.width = img.width; c.height = img.height;
    const g = c.getContext('2d');
    g.drawImage(img, 0, 0);
    const d = g.getImageData(0, 0, c.width, c.height).data;
    let n = 0;
    for (let i = 0; i < d.length; i += 4) if (Math.abs(d[i] - 0x3a) + Math.abs(d[i + 1] - 0x42) + Math.abs(d[i + 2] - 0x50) > 30) n++;
    return n;
  }, png.toString('base64'));
}

export async function centre(p) {
  return ev(p, () => { const b = vt.body.bounds(); return { x: b.cx, y: b.cy }; });
}
