// The confirm box in the real program: a command carrying 5,000 combining marks shows in a
// box that stays on the screen with its buttons, by the pet at the bottom right; the
// program's web engine marks every kind of character that draws nothing, letters that join
// what follows hide no ASCII character after them, and characters no font on the machine
// has are marked; a command too long for the box, or a line run on sideways, cannot be
// approved until its end has been scrolled into view; and a command past the shell's
// ceiling is refused before any box, in the shell's own words.
// Commands are asked for through the page's tool runner and approved with the mouse; what
// they do is touch a marker file in a folder of the test's own.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { access, mkdir, mkdtemp, readdir, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startPetDesktop, petTakesPointer, petWindow, sleep, waitFor, colourBox, confirmTextAt } from './harness.mjs';

const SHOTS = join(process.env.KESTROW_BUILD_DIR ?? 'build', 'e2e-shots');
const exists = (p) => access(p).then(() => true, () => false);
let desk;
let app;
let pet;
let work;
before(async () => {
  await mkdir(SHOTS, { recursive: true });
  work = await mkdtemp(join(tmpdir(), 'kestrow-e2e-confirm-'));
  ({ desk, app, pet } = await startPetDesktop());
});
after(async () => {
  await app?.stop();
  await desk?.stop();
  if (work) await rm(work, { recursive: true, force: true });
});

// Starts a tool request in the page; its answer lands in window.__answers[key].
const ask = (key, name, args) => pet.eval(`(() => {
  window.__answers = window.__answers || {};
  runLocalTool(${JSON.stringify(name)}, ${JSON.stringify(args)}).then(
    (v) => { window.__answers[${JSON.stringify(key)}] = v; },
    (e) => { window.__answers[${JSON.stringify(key)}] = { failed: String(e && e.message || e) }; });
  return true;
})()`);
const answer = (key) => pet.eval(`(window.__answers || {})[${JSON.stringify(key)}] || null`);
const boxShown = () => pet.eval(`confirmEl.style.display !== 'none'`);

// The box and its buttons on the screen: the pet window's corner plus their place in it.
async function boxOnScreen() {
  const win = await desk.geometry(await petWindow(desk));
  const inWindow = await pet.eval(`(() => {
    const r = (el) => { const b = pageView.rect(el); return [b.left, b.top, b.right, b.bottom]; };
    return { box: r(confirmEl), ok: r(confirmOkEl), no: r(confirmNoEl) };
  })()`);
  const out = {};
  for (const [k, [l, t, r, b]] of Object.entries(inWindow)) out[k] = [l + win.x, t + win.y, r + win.x, b + win.y];
  return out;
}

function assertOnScreen(at) {
  for (const [k, [l, t, r, b]] of Object.entries(at)) {
    assert.ok(l >= 0 && t >= 0 && r <= desk.width && b <= desk.height, `${k} off the screen: ${JSON.stringify(at)}`);
  }
}

// The box as it has settled: the same place and size on three looks in a row.
async function settledBox() {
  let last = '';
  let same = 0;
  return waitFor('the box to settle', async () => {
    const at = await boxOnScreen();
    const now = JSON.stringify(at);
    same = now === last ? same + 1 : 0;
    last = now;
    return same >= 2 && at;
  }, { every: 200 });
}

const OK_BORDER = [0xff, 0xc4, 0x78]; // the OK button's border, dark theme
const colourWithin = (file, within, colour) => colourBox(file, colour, { within, tolerance: 8 });

// Clicks a button of the box with the mouse where it shows on the screen.
async function clickButton(which) {
  const [l, t, r, b] = (await boxOnScreen())[which];
  await desk.xdotool('mousemove', String(Math.round((l + r) / 2)), String(Math.round((t + b) / 2)));
  await petTakesPointer(desk);
  await desk.xdotool('click', '1');
}

// Turns the mouse's wheel over the message (X buttons: 5 down, 7 right), `clicks` at a
// time, until the page frees OK.
const WHEEL_DOWN = '5';
const WHEEL_RIGHT = '7';
async function wheelUntilFree(what, button, clicks) {
  const [l, t, r, b] = (await boxOnScreen()).box;
  await desk.xdotool('mousemove', String(Math.round((l + r) / 2)), String(Math.round(t + (b - t) / 3)));
  await waitFor(what, async () => {
    await desk.xdotool('click', '--repeat', String(clicks), '--delay', '5', button);
    return !(await pet.eval(`confirmOkEl.classList.contains('held')`));
  }, { every: 100 });
}

test('5,000 combining marks on one letter: the box stays on the screen with its buttons, and OK runs it', async () => {
  const marker = join(work, 'marks-marker');
  const command = `touch '${marker}' #a${'\u0316'.repeat(5000)}`;
  await ask('marks', 'local_run_command', { command });
  await waitFor('the confirm box', boxShown);
  const at = await settledBox();
  assertOnScreen(at);
  assert.equal(await pet.eval('confirmMsgEl.textContent'), `它想执行一条命令：\n\ntouch '${marker}' #a<U+0316×5000>`);
  // Placed for the size it ended with: 18 px below the pet, or above it when there is no
  // room below (a panel that follows the pet stays put for moves of up to 12 px).
  const off = await pet.eval(`(() => {
    const e = petEdge();
    const r = pageView.rect(confirmEl);
    const H = pageView.height();
    let y = e.bottom + 18;
    if (y + r.height > H - 6) y = e.top - 18 - r.height;
    return Math.abs(r.top - Math.max(6, Math.min(H - r.height - 6, y)));
  })()`);
  assert.ok(off <= 12, `the box is ${off} px from where it belongs by the pet`);
  assert.equal(await pet.eval(`confirmOkEl.classList.contains('held')`), false);
  // The OK button is drawn on the screen, its border from one end to the other.
  const [l, t, r, b] = at.ok;
  const shot = join(SHOTS, 'confirm-marks.png');
  const border = await waitFor('the OK button on the screen', async () => {
    const found = colourWithin(await desk.screenshot(shot), [l - 2, t - 2, r + 2, b + 2], OK_BORDER);
    return found && found.right - found.left >= r - l - 4 && found.bottom - found.top >= b - t - 4 && found;
  }, { every: 250 }).catch(() => null);
  assert.ok(border, `the OK button is drawn whole at ${JSON.stringify(at.ok)} (${shot})`);
  await clickButton('ok');
  await waitFor('the marker', () => exists(marker));
  await waitFor('the answer', () => answer('marks'));
  assert.equal((await answer('marks')).exitCode, 0);
  assert.equal(await boxShown(), false);
});

test('the program\'s own engine marks what draws nothing, as the page tests\' engine does', async () => {
  const tags = (t) => Array.from(t, (c) => String.fromCodePoint(0xE0000 + c.codePointAt(0))).join('');
  const cases = [
    ['x-a' + '\u034f'.repeat(50) + 'b', 'x-a<U+034F×50>b'],
    ['report.pdf' + tags('.sh'), 'report.pdf<U+E002E><U+E0073><U+E0068>'],
    ['a\ufe0fb\u{E0100}c\u0600d', 'a<U+FE0F>b<U+E0100>c<U+0600>d'],
    ['a\ue000b\u{F0000}c\u0378d\u{10FFFF}e\ud800f', 'a<U+E000>b<U+F0000>c<U+0378>d<U+10FFFF>e<U+D800>f'],
    ['a' + '\u0300\u0301'.repeat(3), 'a<组合符×6：U+0300×3，U+0301×3>'],
    // the engine's own clusters: letters joined to an ASCII character after them are marked
    ['a' + '\u0d4e'.repeat(5) + ';', 'a<U+0D4E×5>;'],
    ['a\u{11A3A}>\u{11A84}.b\u{111C2}E', 'a<U+11A3A>><U+11A84>.b<U+111C2>E'],
    ['x' + '\u1100'.repeat(40) + ';', 'x<U+1100×40>;'],
    ['a.\u0307 报告 cafe\u0301 😀 👍🏽 \u1100\u1161\u11a8 क्षि', 'a.<U+0307> 报告 cafe\u0301 😀 👍🏽 \u1100\u1161\u11a8 क्षि'],
  ];
  const shown = await pet.eval(`${JSON.stringify(cases.map((c) => c[0]))}.map((l) => KestrowTools.visibleLine(l))`);
  assert.deepEqual(shown, cases.map((c) => c[1]));
});

test('letters that join what follows hide nothing after them: what runs after the run shows in the first view', async () => {
  const P = '\u0d4e';
  const src = join(work, 'joined-source.pdf');
  await writeFile(src, 'pdf');
  const m = (name) => join(work, name);
  const cases = [
    // [label, tool, args, what the box shows after its head, the ASCII text after the run, the file made]
    ['prepend-semicolon', 'local_run_command', { command: `echo ${P.repeat(600)}; touch '${m('j1')}'` },
      `echo <U+0D4E×600>; touch '${m('j1')}'`, `; touch '${m('j1')}'`, m('j1')],
    ['sharada-semicolon', 'local_run_command', { command: `echo ${'\u{111C2}'.repeat(600)}; touch '${m('j2')}'` },
      `echo <U+111C2×600>; touch '${m('j2')}'`, `; touch '${m('j2')}'`, m('j2')],
    ['prepend-redirect', 'local_run_command', { command: `echo hello ${P.repeat(300)}> '${m('j3')}'` },
      `echo hello <U+0D4E×300>> '${m('j3')}'`, `> '${m('j3')}'`, m('j3')],
    ['jamo-semicolon', 'local_run_command', { command: `echo ${'\u1100'.repeat(2000)}; touch '${m('j4')}'` },
      `echo <U+1100×2000>; touch '${m('j4')}'`, `; touch '${m('j4')}'`, m('j4')],
    // 300 of them make a name longer than the file system takes: that copy fails; with 75
    // the file is made
    ['copy-ending', 'local_copy_file', { src, dst: m('report.pdf' + P.repeat(300) + '.desktop') },
      `${src}\n→ ${m('report.pdf')}<U+0D4E×300>.desktop`, '.desktop', null],
    ['copy-ending-made', 'local_copy_file', { src, dst: m('report.pdf' + P.repeat(75) + '.desktop') },
      `${src}\n→ ${m('report.pdf')}<U+0D4E×75>.desktop`, '.desktop', m('report.pdf' + P.repeat(75) + '.desktop')],
  ];
  for (const [label, tool, args, shows, tail, made] of cases) {
    await ask(label, tool, args);
    await waitFor('the confirm box', boxShown);
    await settledBox();
    const text = await pet.eval('confirmMsgEl.textContent');
    assert.equal(text.slice(text.indexOf('\n') + 1).replace(/^\n/, ''), shows, label);
    // In the first view, the message no wider than its view, OK free.
    const seen = await confirmTextAt(pet, tail);
    await desk.screenshot(join(SHOTS, `confirm-joined-${label}.png`));
    assert.ok(seen && seen.inView && !seen.sideways, `${label}: ${JSON.stringify(seen)}`);
    assert.equal(await pet.eval('confirmHeld'), false, label);
    // OK at once: what runs is what the first view showed.
    await clickButton('ok');
    await waitFor(`the answer to ${label}`, () => answer(label));
    if (made) assert.ok(await exists(made), label);
    else assert.ok((await answer(label)).failed, label);
  }
  assert.deepEqual((await readdir(work)).filter((f) => f.startsWith('report')), ['report.pdf' + P.repeat(75) + '.desktop']);
});

test('characters no font on the machine has are marked by code point; what a font draws stays', async () => {
  const run = (from, n) => Array.from({ length: n }, (_, i) => String.fromCodePoint(from + i)).join('');
  const blank = run(0xA000, 40) + run(0x13000, 40) + run(0x1E900, 40);
  // This machine has no font for Yi, Egyptian hieroglyphs or Adlam (the premise of the test).
  assert.equal(await pet.eval(`Array.from(${JSON.stringify(blank)}).every(drawsNothing)`), true);
  const marker = join(work, 'no-font-marker');
  await ask('nofont', 'local_run_command', { command: `touch '${marker}' #${blank} 中文 é 😀`, reason: `看 ${run(0xA000, 2)}` });
  await waitFor('the confirm box', boxShown);
  await settledBox();
  assert.equal(await pet.eval('confirmMsgEl.textContent'), `它想执行一条命令：\n\ntouch '${marker}' ` +
    '#<缺字×120：U+A000×1，U+A001×1，U+A002×1，U+A003×1，…> 中文 é 😀\n（看 <U+A000><U+A001>）');
  await desk.screenshot(join(SHOTS, 'confirm-no-font.png'));
  await clickButton('no');
  await waitFor('the answer', () => answer('nofont'));
  assert.equal((await answer('nofont')).cancelled, true);
});

test('a line run on sideways holds OK until the view has reached its right edge', async () => {
  // A cluster the box could not take apart, as the engine would lay it out: one piece far
  // wider than the box, the rest of the line after it.
  const line = 'echo ' + '\u1100'.repeat(2000) + '; touch x';
  await pet.eval(`(() => {
    window.__wide = null;
    askConfirm('它想执行一条命令：\\n\\n\\u202d' + ${JSON.stringify(line)} + '\\u202c',
      { okLabel: '好，执行', lines: [{ name: '命令', chars: ${line.length} }] }).then((v) => { window.__wide = v; });
    return true;
  })()`);
  await waitFor('the confirm box', boxShown);
  await settledBox();
  assert.equal(await pet.eval('confirmNoteEl.textContent'),
    `命令共 ${line.length} 个字符，框里放不下，右边还有。往右滚到头，「好，执行」才能点。`);
  await clickButton('ok');
  await sleep(800);
  assert.equal(await pet.eval('window.__wide'), null);
  await wheelUntilFree('the right edge in view', WHEEL_RIGHT, 20);
  assert.equal(await pet.eval('confirmNoteEl.textContent'), `命令共 ${line.length} 个字符，已经看到结尾。`);
  await clickButton('ok');
  await waitFor('the answer', () => pet.eval('window.__wide'));

  // In a part of a long message laid out only once it is scrolled to, the same piece is
  // found when it comes into view, and OK waits for the view to reach its right edge too.
  const long = 'echo ' + 'ab '.repeat(1000) + '\u1100'.repeat(2000) + 'cd '.repeat(1000) + '; touch x';
  await pet.eval(`(() => {
    window.__wide = null;
    askConfirm('\\u202d' + ${JSON.stringify(long)} + '\\u202c', { okLabel: '好，执行', lines: [{ name: '命令', chars: ${long.length} }] })
      .then((v) => { window.__wide = v; });
    return true;
  })()`);
  await waitFor('the confirm box', boxShown);
  const state = () => pet.eval(`[confirmHeld, confirmNoteEl.textContent]`);
  for (let i = 1; i <= 10; i++) {
    await pet.eval(`confirmMsgEl.scrollTop = confirmMsgEl.scrollHeight * ${i / 10}; true`);
    await sleep(150);
  }
  await waitFor('the end of the message seen', async () => /右边还有。往右滚到头/.test((await state())[1]));
  assert.equal((await state())[0], true);
  await pet.eval('confirmMsgEl.scrollLeft = confirmMsgEl.scrollWidth; true');
  await waitFor('OK free', async () => !(await state())[0]);
  await pet.eval('confirmNoEl.click(); true');
});

test('a command longer than the box: OK does nothing until its end was scrolled into view', async () => {
  const marker = join(work, 'long-marker');
  const command = `echo ${'a'.repeat(20000)} ; touch '${marker}'`;
  await ask('long', 'local_run_command', { command });
  await waitFor('the confirm box', boxShown);
  await settledBox();
  assert.equal(await pet.eval('confirmNoteEl.textContent'),
    `命令共 ${command.length} 个字符，框里放不下，下面还有。往下滚到结尾，「好，执行」才能点。`);
  await sleep(500);
  await desk.screenshot(join(SHOTS, 'confirm-long-held.png'));
  await clickButton('ok');
  await sleep(1500);
  assert.equal(await boxShown(), true);
  assert.equal(await answer('long'), null);
  assert.equal(await exists(marker), false);

  await wheelUntilFree('the end of the command in view', WHEEL_DOWN, 10);
  assert.equal(await pet.eval('confirmNoteEl.textContent'), `命令共 ${command.length} 个字符，已经看到结尾。`);
  // Long after it showed, past the page's whole-window redraw, the tall box still shows
  // whole where it lies over the pet: its OK button's border is all there.
  await sleep(2500);
  const seen = await desk.screenshot(join(SHOTS, 'confirm-long-seen.png'));
  const [ol, ot, or, ob] = (await boxOnScreen()).ok;
  const border = colourWithin(seen, [ol - 2, ot - 2, or + 2, ob + 2], OK_BORDER);
  const page = border ? null : await pet.eval(`({ view: [pageView.x(), pageView.y(), innerWidth, innerHeight],
    body: bodyDrawnBox(), whole: scrollerOverBody() })`);
  assert.ok(border && border.right - border.left >= or - ol - 4 && border.bottom - border.top >= ob - ot - 4,
    `the OK button shows only in part: ${JSON.stringify({ border, button: [ol, ot, or, ob], page })}`);
  await clickButton('ok');
  await waitFor('the marker', () => exists(marker));
  await waitFor('the answer', () => answer('long'));
  assert.equal((await answer('long')).exitCode, 0);
});

test('a command past the shell\'s ceiling is refused before any box, with the words the shell answers it', async () => {
  // What the shell answers a line of 10 MiB approved by the user (it never reads it).
  const shellSays = await pet.eval(`window.kestrow.runCommand('echo ' + 'a'.repeat(10 * 1024 * 1024) + ' ; true', true)
    .then(() => 'ran', (e) => String(e && e.message || e))`);
  assert.match(shellSays, /8388608 bytes/);
  await pet.eval(`(() => {
    window.__boxes = 0;
    new MutationObserver(() => { if (confirmEl.style.display !== 'none') window.__boxes += 1; })
      .observe(confirmEl, { attributes: true, attributeFilter: ['style'] });
    window.__answers.huge = null;
    runLocalTool('local_run_command', { command: 'echo ' + 'a'.repeat(10 * 1024 * 1024) + ' ; true' }).then(
      () => { window.__answers.huge = 'ran'; }, (e) => { window.__answers.huge = { failed: e.message }; });
    return true;
  })()`);
  await waitFor('the refusal', () => answer('huge'));
  assert.deepEqual(await answer('huge'), { failed: shellSays });
  assert.equal(await pet.eval('window.__boxes'), 0);
});
