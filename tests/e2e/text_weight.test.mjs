// Every text on the pet page keeps its own weight, whichever text showed its characters
// first: the history drawer's bold title "最近说过的话" beside the regular menu rows, the
// drawer's empty note and the confirm box that clears the history, which share most of
// its characters. The pet is started twice on one desktop: once the menu shows before the
// drawer ever opened, once the drawer (and its clearing) comes first. Each text must be
// the same pixels in both, so that neither the bold title nor the regular rows can lend
// their strokes to the other. On the CPU painting path, and on the GPU path.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { PNG } from 'pngjs';
import { startDesktop, startPet, petWindow, waitFor } from './harness.mjs';

const SHOTS = join(process.env.KESTROW_BUILD_DIR ?? 'build', 'e2e-shots');
// How far a pixel may move without the text having changed: the panels are 97% opaque (the
// pet bobbing behind one moves its pixels by a few levels), and on the GPU path the edges
// of the same glyphs came out up to about 20 levels apart from one showing to the next. A
// stroke drawn in another weight moves pixels by a hundred levels and more.
const FAINT = 40;
const ROOT = [0xD0, 0xD8, 0xE0];

let desk;
before(async () => {
  await mkdir(SHOTS, { recursive: true });
  desk = await startDesktop({ rootColour: '#D0D8E0' });
  // The pointer rests in a corner, away from every row it could light.
  await desk.xdotool('mousemove', '2', '2');
});
after(async () => {
  await desk?.stop();
});

// The box of an element on screen: a fragment of the screen, as {width, height, data}.
async function grabBox(pet, win, selector, name) {
  const r = await pet.eval(`(() => { const b = pageView.rect(document.querySelector(${JSON.stringify(selector)}));
    return [b.left, b.top, b.width, b.height].map(Math.round); })()`);
  const g = await desk.geometry(win);
  const png = PNG.sync.read(await readFile(await desk.screenshot(join(SHOTS, 'text-weight-screen.png'))));
  const [x0, y0, width, height] = [g.x + r[0], g.y + r[1], r[2], r[3]];
  const box = new PNG({ width, height });
  for (let y = 0; y < height; y++) {
    png.data.copy(box.data, y * width * 4, ((y0 + y) * png.width + x0) * 4, ((y0 + y) * png.width + x0 + width) * 4);
  }
  await writeFile(join(SHOTS, `${name}.png`), PNG.sync.write(box));
  return { width, height, data: box.data, name };
}

// Pixels of two fragments that differ by more than a faint amount.
function differing(a, b) {
  if (a.width !== b.width || a.height !== b.height) return Infinity;
  let n = 0;
  for (let i = 0; i < a.data.length; i += 4) {
    const d = Math.max(...[0, 1, 2].map((c) => Math.abs(a.data[i + c] - b.data[i + c])));
    if (d > FAINT) n += 1;
  }
  return n;
}

// Whether a fragment shows a panel: most of its pixels are not the desktop's colour.
function onPanel(box) {
  let desktop = 0;
  for (let i = 0; i < box.data.length; i += 4) {
    if ([0, 1, 2].every((c) => Math.abs(box.data[i + c] - ROOT[c]) <= FAINT)) desktop += 1;
  }
  return box.width > 0 && desktop < (box.width * box.height) / 2;
}

// The element's box once the screen shows it at rest: on its panel, the same pixels twice
// in a row (the window takes a frame or two to show what the page drew).
async function settledBox(pet, win, selector, name) {
  let last = null;
  let box = null;
  await waitFor(`${selector} on screen`, async () => {
    box = await grabBox(pet, win, selector, name);
    const settled = last !== null && onPanel(box) && differing(last, box) === 0;
    last = box;
    return settled;
  }, { every: 300 });
  return box;
}

// One start of the pet: the texts as they look when the menu shows first, or when the
// drawer comes first. Returns their boxes by name.
async function lookAtTexts(renderer, menuFirst) {
  const { app, pet } = await startPet(desk, { env: { KESTROW_RENDERER: renderer } });
  const tag = `text-weight-${renderer}-${menuFirst ? 'menu-first' : 'drawer-first'}`;
  const boxes = {};
  try {
    const win = await petWindow(desk);
    const showMenu = async (name) => {
      // Above and to the left of the pet, so that the body is not behind its rows.
      await pet.eval(`(() => { const b = pet.bounds(); openMenu(Math.round(b.cx) - 260, Math.round(b.cy) - 330); return true; })()`);
      await waitFor('the menu', () => pet.eval(`menuEl.style.display !== 'none'`));
      boxes[name] = await settledBox(pet, win, '#menu', `${tag}-${name}`);
      if (name === 'menuBefore') boxes.row = await grabBox(pet, win, '#menu [data-act="chat"]', `${tag}-row`);
      await pet.eval('closeMenu(); true');
    };
    const openAndClearDrawer = async () => {
      await pet.eval('openHist(); true');
      await waitFor('the drawer', () => pet.eval(`histOpen && histEl.classList.contains('in')`));
      boxes.title = await settledBox(pet, win, '#hist .head .title', `${tag}-title`);
      await pet.eval(`document.getElementById('hist-clear').click(); true`);
      await waitFor('the confirm box', () => pet.eval('!!confirmResolve'));
      boxes.confirm = await settledBox(pet, win, '#confirm-msg', `${tag}-confirm`);
      await pet.eval(`confirmOkEl.click(); true`);
      await waitFor('the empty note', () => pet.eval(`!!histListEl.querySelector('.empty')`));
      boxes.empty = await settledBox(pet, win, '#hist .empty', `${tag}-empty`);
      await pet.eval('closeHist(); true');
      await waitFor('the drawer closed', async () => !(await pet.eval('histOpen')));
    };
    if (menuFirst) await showMenu('menuBefore');
    await openAndClearDrawer();
    await showMenu('menuAfter');
  } finally {
    await app.stop();
  }
  return boxes;
}

// Pixels of a fragment lit by text (light strokes on a dark panel).
function ink(box) {
  let n = 0;
  for (let i = 0; i < box.data.length; i += 4) if (Math.max(box.data[i], box.data[i + 1], box.data[i + 2]) > 128) n += 1;
  return n;
}

function assertSame(a, b, what) {
  const n = differing(a, b);
  assert.equal(n, 0, `${what}: ${n} pixels differ between ${a.name}.png and ${b.name}.png`);
}

for (const renderer of ['cpu', 'gpu']) {
  test(`every text keeps its own weight before and after the history drawer (${renderer} painting)`, async () => {
    const menuFirst = await lookAtTexts(renderer, true);
    const drawerFirst = await lookAtTexts(renderer, false);
    assertSame(menuFirst.menuBefore, menuFirst.menuAfter, 'the menu rows before and after the drawer');
    assertSame(menuFirst.menuBefore, drawerFirst.menuAfter, 'the menu rows, never shown before the drawer');
    assertSame(menuFirst.title, drawerFirst.title, 'the drawer title after the menu and before it');
    assertSame(menuFirst.confirm, drawerFirst.confirm, 'the confirm box');
    assertSame(menuFirst.empty, drawerFirst.empty, 'the empty note');
    // And the title is drawn bold: its strokes light clearly more pixels than the same
    // words in the menu's regular row.
    const [bold, regular] = [ink(drawerFirst.title), ink(menuFirst.row)];
    assert.ok(bold > regular * 1.2, `the title "最近说过的话" drawn bold (${bold} lit pixels, the regular row ${regular})`);
  });
}
