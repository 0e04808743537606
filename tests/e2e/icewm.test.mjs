// The pet on icewm, a window manager that puts the window it frames into a container
// window of its own inside the frame. Without a compositor the pet and its sign-in card are
// drawn from the start (not black shapes), and a right-click on the pet opens the pet's
// own menu (not the window manager's); picom started while the program runs keeps the pet
// drawn. With picom from the start, the pet dragged across the desktop is drawn at its new
// place and takes its right-click there, and a click beside it reaches the window
// underneath (not the window manager's container round the pet's window).
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { startDesktop, startKestrow, startClickRecorder, waitFor, sleep, installed, petWindow } from './harness.mjs';

const SHOTS = join(process.env.KESTROW_BUILD_DIR ?? 'build', 'e2e-shots');
const DESKTOP_RGB = [0x3a, 0x6e, 0xa5];
const skip = (!installed('icewm') && 'icewm is not installed') || (!installed('picom') && 'picom is not installed');

let desk;
let app;
// A desktop of icewm (and picom, when `compositor` says) with the test build on it, its
// sign-in card left open; the one before goes first.
async function start(compositor) {
  await stop();
  desk = await startDesktop({ wm: 'icewm', compositor, rootColour: '#3a6ea5' });
  app = await startKestrow(desk, { probe: true });
  await waitFor('the nano body and the sign-in card', async () =>
    (await page()).eval(`typeof bodyKind === 'string' && bodyKind === 'nano' && authOpen`));
}
async function stop() {
  await app?.stop();
  await desk?.stop();
  app = desk = null;
}
before(async () => { await mkdir(SHOTS, { recursive: true }); });

const page = () => app.page('/pet.html');
const centre = '(() => { const b = pet.bounds(); return [Math.round(b.cx), Math.round(b.cy)]; })()';
const petBox = `(() => { const b = pet.bounds(); const r = (cfg && cfg.radius) || 46;
  return { x: b.cx - r, y: b.cy - r, w: 2 * r, h: 2 * r }; })()`;
const cardBox = `(() => { const r = pageView.rect(document.getElementById('auth'));
  return { x: r.left + 12, y: r.top + 12, w: r.width - 24, h: r.height - 24 }; })()`;

// Of the screen's pixels in each box, the share drawn by the page (neither the desktop
// nor black) and the share black.
async function look(name, boxes) {
  const raw = join(SHOTS, `${name}.rgb`);
  await desk.x('import', ['-window', 'root', '-depth', '8', `rgb:${raw}`]);
  const b = await readFile(raw);
  return boxes.map((o) => {
    let drawn = 0, black = 0, all = 0;
    for (let y = Math.max(0, Math.round(o.y)); y < Math.min(desk.height, Math.round(o.y + o.h)); y++) {
      for (let x = Math.max(0, Math.round(o.x)); x < Math.min(desk.width, Math.round(o.x + o.w)); x++) {
        const i = 3 * (y * desk.width + x);
        all += 1;
        if (b[i] <= 4 && b[i + 1] <= 4 && b[i + 2] <= 4) black += 1;
        else if (DESKTOP_RGB.some((c, k) => Math.abs(b[i + k] - c) > 6)) drawn += 1;
      }
    }
    return { drawn: drawn / all, black: black / all, raw };
  });
}

// Waits until the boxes (page expressions) show the page drawn there: most of the box
// drawn, next to nothing black (the nano pet is drawn on about three quarters of its box).
async function drawn(name, exprs) {
  let seen = [];
  try {
    await waitFor(`${name}: drawn`, async () => {
      const pet = await page();
      const boxes = [];
      for (const e of exprs) boxes.push(await pet.eval(e));
      seen = await look(name, boxes);
      return seen.every((s) => s.drawn > 0.5 && s.black < 0.02);
    }, { every: 300 });
  } catch (e) {
    assert.fail(`${name}: ${seen.map((s) => `drawn ${(100 * s.drawn).toFixed(0)}%, black ${(100 * s.black).toFixed(0)}%`
      + ` (${s.raw})`).join('; ')}\n${app.stderr().slice(-2000)}`);
  }
}

// The pet still where it is: let go after a drag, it glides on to where it was let go for
// a moment (longer on a busy machine), and a click where it was a moment ago misses it.
const atRest = `(() => { const d = pet.debug(); return !d.drag && Math.abs(d.body.x - d.goal.x) <= 6
  && Math.abs(d.body.y - d.goal.y) <= 6; })()`;

// For a failure message: where the pointer is and the window xdotool names there (the
// top-level window under it, or a client window in it), the pet's hot shape and what the
// page makes of the pointer, and a screenshot.
async function pointerFacts(name) {
  const mouse = (await desk.xdotool('getmouselocation', '--shell')).trim().split('\n').join(' ');
  const state = await (await page()).eval(`JSON.stringify({ hot: petShape(), overPet, drag: pet.debug().drag,
    menu: shown(menuEl) })`).catch((e) => e.message);
  const shot = await desk.screenshot(join(SHOTS, `${name}.png`));
  return `pointer ${mouse}; the pet's window ${Number(await petWindow(desk))}; page ${state}; screen ${shot}`;
}

// A right-click in the middle of the pet at rest opens the pet's own menu, which is then
// closed.
async function rightClickOpensPetMenu(name) {
  const pet = await page();
  await waitFor('the pet at rest', () => pet.eval(atRest));
  const at = await pet.eval(centre);
  await desk.xdotool('mousemove', String(at[0]), String(at[1]));
  await waitFor('the pet taking the pointer', () => pet.eval('overPet'));
  await desk.xdotool('click', '3');
  try {
    await waitFor("the pet's menu", () => pet.eval('shown(menuEl)'));
  } catch {
    assert.fail(`a right-click at ${at} opened no menu of the pet: ${await pointerFacts(name)}`);
  }
  await pet.eval('closeMenu(); true');
}

// A click just beside the pet, within the part of the window its page is drawn in (the
// window's shape with a compositor), reaches the window underneath.
async function clickBesidePetGoesThrough(name) {
  const pet = await page();
  await waitFor('the pet at rest', () => pet.eval(atRest));
  const [x, y] = await pet.eval('(() => { const s = petShape(); return [Math.round(s.x - 16), Math.round(s.y + s.h / 2)]; })()');
  const view = await pet.eval('[pageView.x(), pageView.y(), innerWidth, innerHeight]');
  assert.ok(x > view[0] && x < view[0] + view[2] && y > view[1] && y < view[1] + view[3],
    `the point beside the pet (${x},${y}) lies where the page is drawn (${view})`);
  const target = await startClickRecorder(desk, { x: x - 100, y: y - 100, width: 120, height: 200 });
  try {
    await desk.xdotool('mousemove', String(x), String(y));
    try {
      // xdotool names the top-level window under the pointer or a client in it: not the
      // pet's once its window (and the window manager's round it) lets the pointer through.
      const petId = Number(await petWindow(desk));
      await waitFor('the pet letting the pointer through', async () => (await desk.pointerWindow()) !== petId);
      await desk.xdotool('click', '1');
      await waitFor('the click underneath', () => target.clicks() === 1);
    } catch (e) {
      assert.fail(`a click beside the pet at ${x},${y} missed the window underneath (${Number(target.id)}): ${e.message}; `
        + await pointerFacts(name));
    }
  } finally {
    target.stop();
  }
}

describe('icewm', { skip }, () => {
  after(stop);

  test('without a compositor the pet and its card are drawn, and stay drawn once picom starts', async () => {
    await start(false);
    await drawn('icewm-start', [petBox, cardBox]);
    await (await page()).eval('closeAuth(); true');
    await drawn('icewm-pet', [petBox]);
    await rightClickOpensPetMenu('icewm-menu');

    await desk.startCompositor('picom');
    await waitFor('the page drawn for a compositor', async () => !(await (await page()).eval(
      "document.body.classList.contains('cut')")));
    await drawn('icewm-picom-started', [petBox]);
  });

  test('with picom the pet dragged across the desktop is drawn at its new place and takes its clicks there alone', async () => {
    await start('picom');
    await drawn('icewm-picom-start', [petBox, cardBox]);
    const pet = await page();
    await pet.eval('closeAuth(); true');
    // Far enough that the window's part the page is drawn in moves on the way.
    const from = await pet.eval(centre);
    await desk.xdotool('mousemove', String(from[0]), String(from[1]));
    await waitFor('the pet taking the pointer', () => pet.eval('overPet'));
    await desk.xdotool('mousedown', '1');
    try {
      for (let i = 1; i <= 15; i++) {
        await desk.xdotool('mousemove', String(Math.round(from[0] + ((300 - from[0]) * i) / 15)),
          String(Math.round(from[1] + ((250 - from[1]) * i) / 15)));
        await sleep(30);
      }
    } finally {
      await desk.xdotool('mouseup', '1');
    }
    const to = await pet.eval(centre);
    assert.ok(Math.hypot(to[0] - from[0], to[1] - from[1]) > 400, `the pet moved from ${from} to ${to}`);
    await drawn('icewm-picom-dragged', [petBox]);
    await rightClickOpensPetMenu('icewm-picom-menu');
    await clickBesidePetGoesThrough('icewm-picom-beside');
  });
});
