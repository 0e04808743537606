// What a huge command request costs the rest of the program. Runs the real program (its
// test build) under Xvfb; the settings window sends a "cfg_set" of 120 MiB while the pet
// page keeps calling a small command and a timer. Prints, per round: the answer the big
// call got and how long it took, the longest round trip of the small command meanwhile
// (the main thread's stall as another window sees it) and the longest timer gap on the
// pet page.
//
//   node bench/huge_request.mjs [MiB] [rounds]      (after a build; needs no display)
import { mkdtemp, mkdir, writeFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startDesktop, startKestrow, waitFor, dismissSignInCard } from '../tests/e2e/harness.mjs';

const MIB = Number(process.argv[2] ?? 120);
const ROUNDS = Number(process.argv[3] ?? 3);

const desk = await startDesktop();
const config = await mkdtemp(join(tmpdir(), 'kestrow-bench-cfg-'));
await mkdir(join(config, 'com.kestrow.shell'), { recursive: true });
await writeFile(join(config, 'com.kestrow.shell', 'settings.json'), '{}');
const app = await startKestrow(desk, { probe: true, config });
try {
  const pet = await app.page('/pet.html');
  await dismissSignInCard(pet);
  await pet.eval('window.kestrow.openSettings(); true');
  const settings = await app.page('/settings.html');
  console.log(`cfg_set of ${MIB} MiB from the settings window, small calls from the pet page`);
  for (let round = 1; round <= ROUNDS; round += 1) {
    await pet.eval(`(function () {
      window.__bench = { rtt: [], gap: 0, stop: false };
      var b = window.__bench, last = performance.now();
      (function ping() {
        if (b.stop) return;
        var t = performance.now();
        window.__KESTROW_SHELL__.core.invoke('app_version', {}).then(function () {
          b.rtt.push(performance.now() - t);
          setTimeout(ping, 5);
        });
      })();
      b.timer = setInterval(function () {
        var now = performance.now();
        b.gap = Math.max(b.gap, now - last);
        last = now;
      }, 10);
      return true;
    })()`);
    await settings.eval(`(function () {
      window.__big = { done: false };
      var text = 'x'.repeat(${MIB} * 1048576);
      var t = performance.now();
      window.__KESTROW_SHELL__.core.invoke('cfg_set', { key: 'bench', value: text }).then(
        function () { window.__big = { done: true, answer: 'ok', ms: performance.now() - t }; },
        function (e) { window.__big = { done: true, answer: String(e), ms: performance.now() - t }; });
      return true;
    })()`, { timeout: 60000 });
    await waitFor('the big answer', () => settings.eval('window.__big.done'), { timeout: 120000, every: 100 });
    await new Promise((ok) => setTimeout(ok, 300));
    const big = await settings.eval('window.__big');
    const seen = await pet.eval(`(function () {
      var b = window.__bench; b.stop = true; clearInterval(b.timer);
      return { calls: b.rtt.length, worst: Math.max.apply(null, b.rtt), gap: b.gap };
    })()`);
    console.log(`round ${round}: answer "${big.answer}" after ${big.ms.toFixed(0)} ms; ` +
      `${seen.calls} small calls, longest round trip ${seen.worst.toFixed(1)} ms; longest pet timer gap ${seen.gap.toFixed(1)} ms`);
  }
} finally {
  await app.stop();
  await desk.stop();
  await rm(config, { recursive: true, force: true });
}
