// The VRM body in headless Chromium at 1280x800 (WebGL through SwiftShader), on the pet
// page (its own stand-in bridge) and the real animation-frame loop:
//   - the time from mountBody("vrm") to the first frame that shows the figure, and to the
//     start of the "idle" loop (model, sky and twelve clip files loaded and retargeted);
//   - per-frame script time (mixer, spring bones, look-at, expressions: the whole frame
//     callback less the render) and render time, while the figure idles;
//   - frames drawn per second while it idles (capped at 30 while nothing moves it).
//
//   node bench/vrm-frame.mjs [seconds=10]
import { serveFolder, launchChromium, WEBGL_ARGS } from '../tests/browser/harness.mjs';

const seconds = Number(process.argv[2] ?? 10);

// Times every animation-frame callback, and the renders inside them.
function timeFrames() {
  const raf = window.requestAnimationFrame.bind(window);
  const b = { frames: [], renders: [], stamps: [], on: false, inRender: 0 };
  window.__bench = b;
  window.requestAnimationFrame = (fn) => raf((t) => {
    const a = performance.now();
    b.inRender = 0;
    fn(t);
    if (b.on && b.inRender > 0) {
      b.frames.push(performance.now() - a);
      b.renders.push(b.inRender);
      b.stamps.push(t);
    }
  });
  addEventListener('three-ready', () => {
    const proto = window.THREE.WebGLRenderer.prototype;
    const render = proto.render;
    proto.render = function (...args) {
      const a = performance.now();
      render.apply(this, args);
      b.inRender += performance.now() - a;
    };
  });
}

const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const mean = xs.reduce((t, v) => t + v, 0) / xs.length;
  return `mean ${mean.toFixed(2)} ms, p95 ${s[Math.ceil(0.95 * s.length) - 1].toFixed(2)} ms, max ${s.at(-1).toFixed(2)} ms`;
};

const server = await serveFolder();
const browser = await launchChromium(WEBGL_ARGS);
try {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  await page.addInitScript(timeFrames);
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(server.url + 'pet.html');
  await page.waitForFunction(() => window.__threeReady && typeof bodyKind === 'string' && bodyKind === 'nano');
  const times = await page.evaluate(() => new Promise((done) => {
    const t0 = performance.now();
    mountBody('vrm');
    const out = {};
    const poll = () => {
      const d = pet.debug();
      if (out.figure === undefined && d.loaded && window.__bench.inRender > 0) out.figure = performance.now() - t0;
      if (d.clip && d.clip.name === 'idle' && d.settled) {
        out.idle = performance.now() - t0;
        done(out);
        return;
      }
      requestAnimationFrame(poll);
    };
    requestAnimationFrame(poll);
  }));
  console.log(`mountBody("vrm") to the first frame with the figure: ${times.figure.toFixed(0)} ms`);
  console.log(`mountBody("vrm") to the start of the "idle" loop:    ${times.idle.toFixed(0)} ms`);
  await page.waitForTimeout(2000);
  await page.evaluate(() => { window.__bench.on = true; });
  await page.waitForTimeout(seconds * 1000);
  const b = await page.evaluate(() => { window.__bench.on = false; return window.__bench; });
  if (errors.length) throw new Error('page errors: ' + errors.join('; '));
  if (b.frames.length < 2) throw new Error('no frames were drawn');
  const script = b.frames.map((f, i) => f - b.renders[i]);
  const fps = (b.stamps.length - 1) / ((b.stamps.at(-1) - b.stamps[0]) / 1000);
  console.log(`idle VRM, ${seconds} s at 1280x800, ${b.frames.length} frames (${fps.toFixed(1)} frames/s)`);
  console.log(`  script per frame: ${stats(script)}`);
  console.log(`  render per frame: ${stats(b.renders)}`);
} finally {
  await browser.close();
  await server.close();
}
