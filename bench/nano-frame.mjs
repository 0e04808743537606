// Frame cost of the idle nano body in headless Chromium at 1280x800, measured on the
// developer page _anim.html with the real animation-frame loop.
//
//   node bench/nano-frame.mjs [seconds=10]
//
// Prints the mean, 95th percentile and maximum script time of one frame (simulation and
// drawing, timed around the body's animation-frame callback), the frames per second
// reached, and the script heap over the run (its growth includes the timing records the
// benchmark itself keeps; what stays after a collection is what the page holds).
import { serveFolder, launchChromium } from '../tests/browser/harness.mjs';

const seconds = Number(process.argv[2] ?? 10);
const WARM_UP_MS = 2000;


// Times every animation-frame callback of the page.
function timeFrames() {
  const raf = window.requestAnimationFrame.bind(window);
  const times = [];
  const stamps = [];
  window.__bench = { times, stamps, on: false };
  window.requestAnimationFrame = (fn) => raf((t) => {
    const a = performance.now();
    fn(t);
    if (window.__bench.on) {
      times.push(performance.now() - a);
      stamps.push(t);
    }
  });
}

const server = await serveFolder();
const browser = await launchChromium();
try {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  await page.addInitScript(timeFrames);
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(server.url + '_anim.html?seed=1&noinfo=1');
  await page.waitForFunction(() => window.anim && window.anim.body);
  const cdp = await context.newCDPSession(page);
  await page.waitForTimeout(WARM_UP_MS);
  await cdp.send('HeapProfiler.collectGarbage');
  const heap0 = (await cdp.send('Runtime.getHeapUsage')).usedSize;
  await page.evaluate(() => { window.__bench.on = true; });
  await page.waitForTimeout(seconds * 1000);
  await page.evaluate(() => { window.__bench.on = false; });
  const heap1 = (await cdp.send('Runtime.getHeapUsage')).usedSize;
  await cdp.send('HeapProfiler.collectGarbage');
  const heap2 = (await cdp.send('Runtime.getHeapUsage')).usedSize;
  const { times, stamps, debug } = await page.evaluate(() => ({
    times: window.__bench.times, stamps: window.__bench.stamps, debug: window.anim.body.debug(),
  }));
  if (errors.length) throw new Error('page errors: ' + errors.join('; '));
  if (times.length < 2) throw new Error('no frames were drawn');
  const sorted = [...times].sort((a, b) => a - b);
  const mean = times.reduce((s, v) => s + v, 0) / times.length;
  const p95 = sorted[Math.min(sorted.length - 1, Math.ceil(0.95 * sorted.length) - 1)];
  const fps = (stamps.length - 1) / ((stamps[stamps.length - 1] - stamps[0]) / 1000);
  const kb = (v) => (v / 1024).toFixed(0) + ' KiB';
  console.log(`nano body, idle, 1280x800, ${debug.plates} plates, face: src/eyes.js`);
  console.log(`frames        ${times.length} in ${seconds} s`);
  console.log(`fps           ${fps.toFixed(1)}`);
  console.log(`script/frame  mean ${mean.toFixed(3)} ms   p95 ${p95.toFixed(3)} ms   max ${sorted[sorted.length - 1].toFixed(3)} ms`);
  console.log(`script heap   ${kb(heap0)} after warm-up, ${kb(heap1)} at the end (${kb(heap1 - heap0)} made in ${seconds} s), ${kb(heap2)} after collection`);
  await context.close();
} finally {
  await browser.close();
  await server.close();
}
