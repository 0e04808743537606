// Frame cost of the 2D bodies in headless Chromium at 1280x800, with the nano body as the
// yardstick, measured on the developer pages with the real frame clock.
//
//   node bench/body-frames.mjs [seconds=10] [case…]   (cases picked by the start of their label)
//
// For each case, idle and while dragged in circles: the frames drawn, and the mean and 95th
// percentile script time of one frame (everything the page's frame clock runs in it: the
// body, its idle life and the accessories), and the script heap made over the run.
import { serveFolder, launchChromium } from '../tests/browser/harness.mjs';

const seconds = Number(process.argv[2] ?? 10);
const PICKED = process.argv.slice(3);
const WARM_UP_MS = 2000;
const ALL = 'wear=strawhat,glasses,bow,halo,antenna';

const CASES = [
  ['nano', '_anim.html?seed=1&noinfo=1&place=0.5,0.5'],
  ['drop', '_droptest.html?seed=1&noinfo=1&ui=0&place=0.5,0.5'],
  ['drop + presets', `_droptest.html?seed=1&noinfo=1&ui=0&place=0.5,0.5&${ALL}`],
  ['fur 150', '_furtest.html?seed=1&noinfo=1&ui=0&place=0.5,0.5'],
  ['fur 260', '_furtest.html?seed=1&noinfo=1&ui=0&place=0.5,0.5&set=f_strands:260'],
  ['fur 260 + presets', `_furtest.html?seed=1&noinfo=1&ui=0&place=0.5,0.5&set=f_strands:260&${ALL}`],
  ['flame glow 0.8', '_flametest.html?seed=1&noinfo=1&ui=0&place=0.5,0.5'],
  ['flame glow 2', '_flametest.html?seed=1&noinfo=1&ui=0&place=0.5,0.5&set=l_glow:2'],
  ['flame glow 2 + presets', `_flametest.html?seed=1&noinfo=1&ui=0&place=0.5,0.5&set=l_glow:2&${ALL}`],
];

// Times every animation-frame callback of the page.
function timeFrames() {
  const raf = window.requestAnimationFrame.bind(window);
  const times = [];
  window.__bench = { times, on: false };
  window.requestAnimationFrame = (fn) => raf((t) => {
    const a = performance.now();
    fn(t);
    if (window.__bench.on) times.push(performance.now() - a);
  });
}

function stats(times) {
  const sorted = [...times].sort((a, b) => a - b);
  const mean = times.reduce((s, v) => s + v, 0) / Math.max(1, times.length);
  const p95 = sorted[Math.min(sorted.length - 1, Math.ceil(0.95 * sorted.length) - 1)] ?? 0;
  return { n: times.length, mean, p95 };
}

async function run(browser, url, drag) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  await page.addInitScript(timeFrames);
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(url);
  await page.waitForFunction(() => window.anim && window.anim.body);
  const cdp = await context.newCDPSession(page);
  await page.waitForTimeout(WARM_UP_MS);
  await cdp.send('HeapProfiler.collectGarbage');
  const heap0 = (await cdp.send('Runtime.getHeapUsage')).usedSize;
  await page.evaluate(() => { window.__bench.on = true; });
  if (drag) {
    const b = await page.evaluate(() => anim.body.bounds());
    await page.mouse.move(b.cx, b.cy);
    await page.mouse.down();
    const end = Date.now() + seconds * 1000;
    for (let t = 0; Date.now() < end; t += 1) {
      await page.mouse.move(640 + 250 * Math.cos(t / 20), 400 + 200 * Math.sin(t / 20));
      await page.waitForTimeout(8);
    }
    await page.mouse.up();
  } else {
    await page.waitForTimeout(seconds * 1000);
  }
  await page.evaluate(() => { window.__bench.on = false; });
  const heap1 = (await cdp.send('Runtime.getHeapUsage')).usedSize;
  const times = await page.evaluate(() => window.__bench.times);
  await context.close();
  if (errors.length) throw new Error('page errors: ' + errors.join('; '));
  return { ...stats(times), made: heap1 - heap0 };
}

const server = await serveFolder();
const browser = await launchChromium();
try {
  console.log(`2D bodies in headless Chromium, 1280x800, ${seconds} s a run; script time per frame in ms`);
  console.log('case'.padEnd(26) + 'idle: frames   mean    p95   heap made   | dragged: frames   mean    p95');
  for (const [label, path] of CASES) {
    if (PICKED.length && !PICKED.some((p) => label.startsWith(p))) continue;
    const idle = await run(browser, server.url + path, false);
    const dragged = await run(browser, server.url + path, true);
    const f = (v) => v.toFixed(3).padStart(6);
    console.log(`${label.padEnd(26)}${String(idle.n).padStart(12)} ${f(idle.mean)} ${f(idle.p95)} ${((idle.made / 1024).toFixed(0) + ' KiB').padStart(11)}`
      + `   |${String(dragged.n).padStart(15)} ${f(dragged.mean)} ${f(dragged.p95)}`);
  }
} finally {
  await browser.close();
  await server.close();
}
