// How long the pet page takes to show the confirm box for a huge command. Runs the real
// program (its test build, so the page can be driven) under Xvfb, asks for a command of
// 100,000 characters of several kinds straight through the page's tool runner, and prints
// the time from the request until the box is shown and laid out, and until the next frame
// after that, the medians of ROUNDS tries (KESTROW_BENCH_ROUNDS, default 5).
// The goal is 200 ms.
//
//   node bench/confirm_box.mjs              (after a build; needs no display)
import { startDesktop, startKestrow, dismissSignInCard } from '../tests/e2e/harness.mjs';

const ROUNDS = Number(process.env.KESTROW_BENCH_ROUNDS ?? 5);
const SIZE = 100000;

// Each command as a page expression, so that the requests stay small.
const CASES = [
  ['short', `'touch /tmp/ok'`],
  ['padded with spaces', `'touch /tmp/ok' + ' '.repeat(${SIZE - 17}) + '#end'`],
  ['one unbroken word', `'touch /tmp/' + 'x'.repeat(${SIZE - 11})`],
  ['words', `'touch ' + 'abc '.repeat(${(SIZE - 6) / 4})`],
  ['line breaks', `'touch /tmp/ok' + '\\n'.repeat(${SIZE - 13})`],
  ['right-to-left overrides', `'touch /tmp/ok #' + '\\u202e'.repeat(${SIZE - 15})`],
  ['Chinese text', `'touch ' + '中文'.repeat(${(SIZE - 6) / 2})`],
];

// Starts the request and resolves with two times in milliseconds: until the box is shown
// and laid out, and until the next frame after that; answers the box with 取消.
const MEASURE = (command) => `new Promise((done) => {
  const t0 = performance.now();
  runLocalTool('local_run_command', { command: ${command}, reason: '测试' });
  const shown = () => confirmEl.style.display !== 'none';
  (function wait() {
    if (!shown()) { setTimeout(wait, 0); return; }
    confirmEl.getBoundingClientRect();
    const laid = performance.now() - t0;
    requestAnimationFrame(() => {
      const framed = performance.now() - t0;
      confirmNoEl.click();
      done([laid, framed]);
    });
  })();
})`;

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const desk = await startDesktop();
const app = await startKestrow(desk, { probe: true });
try {
  const pet = await app.page('/pet.html');
  await dismissSignInCard(pet);
  console.log(`confirm box for a ${SIZE}-character command, median of ${ROUNDS} (goal 200 ms)`);
  console.log(`  ${'command'.padEnd(26)} ${'laid out'.padStart(9)} ${'next frame'.padStart(11)}`);
  for (const [label, command] of CASES) {
    const laid = [];
    const framed = [];
    for (let i = 0; i < ROUNDS; i++) {
      const [a, b] = await pet.eval(MEASURE(command), { timeout: 120000 });
      laid.push(a);
      framed.push(b);
    }
    console.log(`  ${label.padEnd(26)} ${median(laid).toFixed(0).padStart(6)} ms ${median(framed).toFixed(0).padStart(8)} ms`);
  }
} finally {
  await app.stop();
  await desk.stop();
}
