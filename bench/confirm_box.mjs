// How long the pet page takes to show the confirm box for a huge command, and to refuse one
// too long for the box. Runs the real program (its test build, so the page can be driven)
// under Xvfb and asks for commands straight through the page's tool runner:
//  - commands of several kinds as long as the box takes them (64 KiB of UTF-8): the time
//    from the request until the box is shown and laid out, and until the next frame (the
//    page looks each character up in the fonts once: one case makes it forget them first);
//  - longer commands (refused without a box; past the shell's 8 MiB ceiling in the shell's
//    words): the time from the request until it is refused.
// Medians of ROUNDS tries (KESTROW_BENCH_ROUNDS, default 5). The goal is 200 ms for a box,
// and a refusal that costs next to nothing.
//
//   node bench/confirm_box.mjs              (after a build; needs no display)
import { startDesktop, startKestrow, dismissSignInCard } from '../tests/e2e/harness.mjs';

const ROUNDS = Number(process.env.KESTROW_BENCH_ROUNDS ?? 5);

// Each command as a page expression, so that the requests stay small: `fill(unit)` repeats
// unit after the start until the line is as long as the box takes (in UTF-8 bytes).
const HEAD = `const fill = (start, unit, end = '') => {
  const room = KestrowTools.LINE_MOST_BYTES - new TextEncoder().encode(start + end).length;
  return start + unit.repeat(Math.floor(room / new TextEncoder().encode(unit).length)) + end;
};`;
const BOXES = [
  ['short', `'touch /tmp/ok'`],
  ['padded with spaces', `fill('touch /tmp/ok', ' ', '#end')`],
  ['one unbroken word', `fill('touch /tmp/', 'x')`],
  ['words', `fill('touch ', 'abc ')`],
  ['line breaks', `fill('touch /tmp/ok', '\\n')`],
  ['right-to-left overrides', `fill('touch /tmp/ok #', '\\u202e')`],
  ['Chinese text', `fill('touch ', '中文')`],
  ['combining marks', `fill('touch /tmp/ok #a', '\\u0316')`],
  ['joined letters', `fill('touch /tmp/ok #', '\\u1100')`],
  ['joined before ";"', `fill('touch /tmp/ok #', '\\u0d4e;')`],
  ['characters without a font', `fill('touch /tmp/ok #', '\\ua000')`],
  // Every character is looked up in the fonts once: here, each time, 21,000 never seen.
  ['21,000 different, first time', `'touch ' + Array.from({ length: 21000 }, (_, i) => String.fromCodePoint(0x4e00 + i)).join('')`,
    'inkKnown = Object.create(null);'],
];
const REFUSALS = [
  ['100,000 characters', `'touch ' + 'a'.repeat(100000)`],
  ['1 MiB', `'touch ' + 'a'.repeat(1 << 20)`],
  ['10 MiB', `'touch ' + 'a'.repeat(10 << 20)`],
];

// Starts the request and resolves with two times in milliseconds: until the box is shown
// and laid out, and until the next frame after that; answers the box with 取消.
const MEASURE_BOX = (command, prelude = '') => `new Promise((done) => {
  ${HEAD}
  const command = ${command};
  ${prelude}
  const t0 = performance.now();
  runLocalTool('local_run_command', { command, reason: '测试' });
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

// Resolves with the time from the request until it is refused, and whether a box showed.
const MEASURE_REFUSAL = (command) => `(() => {
  const command = ${command};
  const t0 = performance.now();
  return runLocalTool('local_run_command', { command }).then(
    () => { throw new Error('it ran'); },
    () => [performance.now() - t0, confirmEl.style.display !== 'none']);
})()`;

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const desk = await startDesktop();
const app = await startKestrow(desk, { probe: true });
try {
  const pet = await app.page('/pet.html');
  await dismissSignInCard(pet);
  const most = await pet.eval('KestrowTools.LINE_MOST_BYTES');
  console.log(`confirm box for a command of up to ${most} bytes, median of ${ROUNDS} (goal 200 ms)`);
  console.log(`  ${'command'.padEnd(30)} ${'laid out'.padStart(9)} ${'next frame'.padStart(11)}`);
  for (const [label, command, prelude] of BOXES) {
    const laid = [];
    const framed = [];
    for (let i = 0; i < ROUNDS; i++) {
      const [a, b] = await pet.eval(MEASURE_BOX(command, prelude), { timeout: 120000 });
      laid.push(a);
      framed.push(b);
    }
    console.log(`  ${label.padEnd(30)} ${median(laid).toFixed(0).padStart(6)} ms ${median(framed).toFixed(0).padStart(8)} ms`);
  }
  console.log(`refused without a box, median of ${ROUNDS}`);
  for (const [label, command] of REFUSALS) {
    const took = [];
    for (let i = 0; i < ROUNDS; i++) {
      const [ms, boxed] = await pet.eval(MEASURE_REFUSAL(command), { timeout: 120000 });
      if (boxed) throw new Error(`a box showed for ${label}`);
      took.push(ms);
    }
    console.log(`  ${label.padEnd(30)} ${median(took).toFixed(1).padStart(6)} ms`);
  }
} finally {
  await app.stop();
  await desk.stop();
}
