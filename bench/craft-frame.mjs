// What the craft body costs in headless Chromium (WebGL through SwiftShader):
//  - the time from mountBody("craft") on the pet page to the first frame that shows the
//    model with its livery and sky light (load, texture upload, environment prefiltering);
//  - the script time of one frame at 1280x800 (simulation, scene update, the render call
//    and the face), at rest (paced) and with every display frame drawn.
//
//   node bench/craft-frame.mjs [seconds=10]        (after a build)
//
// The GPU side of a frame runs in Chromium's GPU process and is not in the script time;
// whole-program CPU under Xvfb is in bench/pet_idle.mjs.
import { serveFolder, launchChromium, WEBGL_ARGS } from '../tests/browser/harness.mjs';

const seconds = Number(process.argv[2] ?? 10);
const SWAPS = 3;

const server = await serveFolder();
const browser = await launchChromium(WEBGL_ARGS);
const ms = (v) => v.toFixed(1) + ' ms';
try {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });

  // ---- mount to first full frame, on the pet page ----
  const pet = await context.newPage();
  await pet.goto(server.url + 'pet.html?body=nano');
  await pet.waitForFunction(() => window.__threeReady === true && window.bodyKind === 'nano', null, { timeout: 60000 });
  console.log(`craft body, headless Chromium with SwiftShader, 1280x800`);
  for (let i = 0; i < SWAPS; i++) {
    const t = await pet.evaluate(() => new Promise((done) => {
      const t0 = performance.now();
      const seen = {};
      window.mountBody('craft');
      const poll = () => {
        const d = window.pet.debug();
        const now = performance.now() - t0;
        if (d.loaded && seen.model === undefined) seen.model = now;
        if (d.livery && seen.livery === undefined) seen.livery = now;
        if (d.sky && seen.sky === undefined) seen.sky = now;
        if (d.loaded && d.livery && d.sky) {
          // This frame's callback drew the full craft; the next one starts after it.
          requestAnimationFrame(() => { seen.frame = performance.now() - t0; done(seen); });
          return;
        }
        requestAnimationFrame(poll);
      };
      requestAnimationFrame(poll);
    }));
    console.log(`mount ${i + 1}        model ${ms(t.model)}   livery ${ms(t.livery)}   sky ${ms(t.sky)}   first full frame ${ms(t.frame)}`);
    await pet.evaluate(() => window.mountBody('nano'));
  }
  await pet.close();

  // ---- frame cost on the fixture, with the real frame loop ----
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(server.url + '_crafttest.html?plain=1&nomount=1');
  await page.waitForFunction(() => window.craftReady === true, null, { timeout: 60000 });
  for (const [label, restFps] of [['at rest (paced)', 20], ['every frame', 0]]) {
    const r = await page.evaluate(async ([fps, secs]) => {
      craft.mount({ restFps: fps });
      while (!craft.body.debug().loaded || !craft.body.debug().sky) await new Promise((ok) => setTimeout(ok, 100));
      await new Promise((ok) => setTimeout(ok, 2000));
      // Time the body's frame callback: it is the one that updates the face.
      const times = [];
      const stamps = [];
      const face = craft.body.face();
      const update = face.update;
      const raf = window.requestAnimationFrame;
      window.requestAnimationFrame = (fn) => raf((t) => {
        const a = performance.now();
        face.__in = false;
        fn(t);
        if (face.__in) { times.push(performance.now() - a); stamps.push(t); }
      });
      face.update = function (...args) { face.__in = true; return update.apply(this, args); };
      await new Promise((ok) => setTimeout(ok, secs * 1000));
      window.requestAnimationFrame = raf;
      return { times, stamps };
    }, [restFps, seconds]);
    const sorted = [...r.times].sort((a, b) => a - b);
    const mean = r.times.reduce((s, v) => s + v, 0) / r.times.length;
    const p95 = sorted[Math.min(sorted.length - 1, Math.ceil(0.95 * sorted.length) - 1)];
    const fps = (r.stamps.length - 1) / ((r.stamps.at(-1) - r.stamps[0]) / 1000);
    console.log(`${label.padEnd(16)} ${fps.toFixed(1)} fps   script/frame mean ${r.times.length ? mean.toFixed(2) : '-'} ms   p95 ${p95.toFixed(2)} ms   max ${sorted.at(-1).toFixed(2)} ms`);
  }
  if (errors.length) throw new Error('page errors: ' + errors.join('; '));
  await context.close();
} finally {
  await browser.close();
  await server.close();
}
