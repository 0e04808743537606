// The confirm box in the real program: a command carrying 5,000 combining marks shows in a
// box that stays on the screen with its buttons, by the pet at the bottom right; the
// program's web engine marks every kind of character that draws nothing; a command too long
// for the box cannot be approved until its end has been scrolled into view; and a command
// past the shell's ceiling is refused before any box, in the shell's own words.
// Commands are asked for through the page's tool runner and approved with the mouse; what
// they do is touch a marker file in a folder of the test's own.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { access, mkdir, mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startPetDesktop, petTakesPointer, petWindow, sleep, waitFor, colourBox } from './harness.mjs';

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
  ];
  const shown = await pet.eval(`${JSON.stringify(cases.map((c) => c[0]))}.map((l) => KestrowTools.visibleLine(l))`);
  assert.deepEqual(shown, cases.map((c) => c[1]));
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

  // The wheel over the message, until the page frees OK.
  const [l, t, r, b] = (await boxOnScreen()).box;
  await desk.xdotool('mousemove', String(Math.round((l + r) / 2)), String(Math.round(t + (b - t) / 3)));
  await waitFor('the end of the command in view', async () => {
    await desk.xdotool('click', '--repeat', '10', '--delay', '5', '5');
    return !(await pet.eval(`confirmOkEl.classList.contains('held')`));
  }, { every: 100 });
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
