// The pet with the settings for a desktop without a GPU (the 2D canvas drawn on the CPU,
// damage-tracked compositing of the pet window), as a user sees it: drawn at the bottom
// right over the desktop and nowhere else, translucent pixels still translucent, a click
// opening the input bar whole and closing it without a trace, a menu that stays whole
// while nothing redraws it and lights the row under the pointer, a drag ending where it
// was released without leaving anything on its way.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { startPetDesktop, waitFor, sleep } from './harness.mjs';

const SHOTS = join(process.env.KESTROW_BUILD_DIR ?? 'build', 'e2e-shots');
let desk;
let app;
let pet;
let bare;

// The screen as raw RGB bytes.
async function grab(name) {
  const path = join(SHOTS, `${name}.rgb`);
  await desk.x('import', ['-window', 'root', '-depth', '8', `rgb:${path}`]);
  await desk.screenshot(join(SHOTS, `${name}.png`));
  return readFile(path);
}

const at = (img, x, y) => {
  const i = 3 * (Math.round(y) * desk.width + Math.round(x));
  return [img[i], img[i + 1], img[i + 2]];
};

before(async () => {
  await mkdir(SHOTS, { recursive: true });
  ({ desk, app, pet } = await startPetDesktop({
    env: { KESTROW_RENDERER: 'cpu', KESTROW_DEBUG: '1' },
    onDesktop: async (bareDesk) => { desk = bareDesk; bare = await grab('software-bare-desktop'); },
  }));
});
after(async () => {
  await app?.stop();
  await desk?.stop();
});

const bounds = () => pet.eval('(() => { const b = pet.bounds(); return { cx: b.cx, cy: b.cy }; })()');
// The body has come to its goal (it keeps bobbing by a few pixels there).
const atRest = () => pet.eval('(() => { const d = pet.debug(); return Math.abs(d.body.x - d.goal.x) <= 6 && Math.abs(d.body.y - d.goal.y) <= 6; })()');

// Pixels of a screenshot that differ from the bare desktop: near the pet (within its
// halo's reach of its centre) and elsewhere.
function changedPixels(shot, cx, cy, reach = 140) {
  let changed = 0;
  let stray = 0;
  for (let y = 0; y < desk.height; y++) {
    for (let x = 0; x < desk.width; x++) {
      const i = 3 * (y * desk.width + x);
      if (shot[i] === bare[i] && shot[i + 1] === bare[i + 1] && shot[i + 2] === bare[i + 2]) continue;
      if (Math.abs(x - cx) <= reach && Math.abs(y - cy) <= reach) changed += 1;
      else stray += 1;
    }
  }
  return { changed, stray };
}

test('the software settings are taken, and the pet alone is drawn over the desktop at the bottom right', async () => {
  assert.match(app.stderr(), /\[renderer\] cpu \(set by KESTROW_RENDERER\)/);
  assert.match(app.stderr(), /\[renderer\] damage-tracked compositing for the pet window/);
  await waitFor('the pet at rest', atRest);
  // The compositor shows the page's frames a moment later: looked at until the pet is there.
  let cx, cy, changed, stray;
  const look = async () => {
    const shot = await grab('software-pet');
    ({ cx, cy } = await bounds());
    ({ changed, stray } = changedPixels(shot, cx, cy));
  };
  await waitFor('the pet on screen', async () => { await look(); return changed > 3000; }, { every: 500 })
    .catch(() => assert.fail(`the pet is drawn (${changed} pixels)`));
  // Every pixel that differs from the bare desktop is the pet's, within its halo's reach
  // (the sign-in card put away at the start may take a moment more to leave the screen).
  await waitFor('nothing else on screen', async () => { await look(); return stray === 0; }, { every: 500, timeout: 5000 })
    .catch(() => assert.fail(`nothing drawn or blackened elsewhere (${stray} pixels)`));
  assert.ok(cx > desk.width * 0.8 && cy > desk.height * 0.75, `pet at ${cx},${cy}`);
  // The page is drawn in a part of the window round the pet, laid out in the window's own
  // coordinates.
  const view = await pet.eval('({ x: pageView.x(), y: pageView.y(), w: innerWidth, h: innerHeight, W: pageView.width() })');
  assert.ok(view.w * view.h < desk.width * desk.height / 2 && view.W === desk.width, JSON.stringify(view));
  assert.ok(cx > view.x && cx < view.x + view.w && cy > view.y && cy < view.y + view.h, JSON.stringify(view));
});

test("a click opens the input bar, and its soft shadow stays a blend over the desktop", async () => {
  const { cx, cy } = await bounds();
  await desk.xdotool('mousemove', String(Math.round(cx)), String(Math.round(cy)));
  await waitFor('the pet taking the pointer', () => pet.eval('overPet'));
  await desk.xdotool('click', '1');
  await waitFor('the input bar', () => pet.eval('barOpen'));
  await desk.xdotool('mousemove', '20', '20');
  const barRect = () => pet.eval('(() => { const r = pageView.rect(qEl); return { left: r.left, top: r.top, right: r.right, bottom: r.bottom }; })()');
  const cornersOf = (b) => [[b.left + 8, b.top + 8], [b.right - 8, b.top + 8], [b.left + 8, b.bottom - 8], [b.right - 8, b.bottom - 8]];
  const r = await barRect();
  // The bar's own background, its corners a little inside its rounded edge, and left of
  // the bar, a little below its middle, inside its shadow (0 8px 26px, black at .45), away
  // from the hint line under it.
  const inside = [(r.left + r.right) / 2, r.top + 4];
  const corners = cornersOf(r);
  const x = r.left - 6;
  const y = (r.top + r.bottom) / 2 + 8;
  // The whole bar on screen, once the compositor shows it.
  let shot;
  await waitFor('the input bar on screen', async () => {
    shot = await grab('software-input-bar');
    return [inside, ...corners, [x, y]].every((p) => at(shot, ...p).join() !== at(bare, ...p).join());
  }, { every: 500 });
  const desktop = at(bare, x, y);
  const got = at(shot, x, y);
  for (let c = 0; c < 3; c++) {
    assert.ok(got[c] < desktop[c] - 4, `the shadow darkens the desktop (${got} over ${desktop})`);
    assert.ok(got[c] > desktop[c] * 0.3, `a blend, not an opaque slab (${got} over ${desktop})`);
  }
  // The whole bar is painted, not only where it overlaps the pet's drawing: its corners,
  // a little inside its rounded edge, are not the desktop. Looked at a few times over two
  // seconds, since a window composited from stale buffers shows a different picture from
  // frame to frame; the bar is found again each time (it goes along when the pet settles
  // after the click's burst).
  for (let look = 0; look < 8; look++) {
    const before = look ? await barRect() : r;
    const now = look ? await grab(`software-input-bar-${look}`) : shot;
    // A bar that moved during the screenshot is looked at again next time.
    if (look && JSON.stringify(await barRect()) !== JSON.stringify(before)) continue;
    for (const p of cornersOf(before)) assert.notDeepEqual(at(now, ...p), at(bare, ...p), `the bar is painted at ${p} (look ${look})`);
    await sleep(250);
  }
  // Closed, it fades out and leaves nothing behind.
  await pet.eval('closeBar(); true');
  await waitFor('the bar gone from the screen', async () => {
    const after = await grab('software-bar-closed');
    return [...corners, inside].every((p) => at(after, ...p).join() === at(bare, ...p).join());
  }, { every: 500 });
});

test('a menu left alone stays whole on screen, a row under the pointer lights up, and a closed menu leaves nothing', async () => {
  const { cx, cy } = await bounds();
  await desk.xdotool('mousemove', String(Math.round(cx)), String(Math.round(cy)));
  await waitFor('the pet taking the pointer', () => pet.eval('overPet'));
  await desk.xdotool('click', '3');
  await waitFor('the menu', () => pet.eval(`getComputedStyle(menuEl).display !== 'none'`));
  await desk.xdotool('mousemove', '20', '20');
  const rects = await pet.eval(`(() => [menuEl, ...menuEl.querySelectorAll('.row')].map((e) => {
    const r = pageView.rect(e); return { left: r.left, top: r.top, right: r.right, bottom: r.bottom }; }))()`);
  const [menu, ...shownAndHidden] = rects;
  const rows = shownAndHidden.filter((r) => r.bottom > r.top);
  const inset = (b) => [[b.left + 8, b.top + 8], [b.right - 8, b.top + 8], [b.left + 8, b.bottom - 8], [b.right - 8, b.bottom - 8]];
  const points = [...inset(menu), ...rows.map((r) => [r.left + 4, (r.top + r.bottom) / 2])];
  // Long after the page stopped redrawing round it (its fade and the least frames), the
  // menu is still there at every look: the window keeps what the page does not redraw.
  await sleep(3500);
  for (let look = 0; look < 6; look++) {
    const shot = await grab(`software-menu-${look}`);
    for (const p of points) assert.notDeepEqual(at(shot, ...p), at(bare, ...p), `the menu is painted at ${p} (look ${look})`);
    await sleep(300);
  }
  // The pointer over a row lights it up on screen, and leaving it puts it back.
  const row = rows[2];
  const spot = [row.left + 4, (row.top + row.bottom) / 2];
  const still = at(await grab('software-menu-row'), ...spot).join();
  await desk.xdotool('mousemove', String(Math.round((row.left + row.right) / 2)), String(Math.round(spot[1])));
  await waitFor('the row lit', async () => at(await grab('software-menu-row-lit'), ...spot).join() !== still, { every: 250 });
  await desk.xdotool('mousemove', '20', '20');
  await waitFor('the row as it was', async () => at(await grab('software-menu-row-left'), ...spot).join() === still, { every: 250 });
  // Closed, it leaves nothing (looked at away from the pet, which the menu overlapped).
  await pet.eval('closeMenu(); true');
  const away = [...inset(menu).slice(1, 2), ...inset(menu).slice(3), ...rows.map((r) => [r.right - 8, (r.top + r.bottom) / 2])];
  await waitFor('the menu gone from the screen', async () => {
    const after = await grab('software-menu-closed');
    return away.every((p) => at(after, ...p).join() === at(bare, ...p).join());
  }, { every: 500 });
});

test('a drag ends where it was released', async () => {
  const { cx, cy } = await bounds();
  const from = [Math.round(cx), Math.round(cy)];
  const to = [from[0] - 420, from[1] - 260];
  await desk.xdotool('mousemove', String(from[0]), String(from[1]));
  await waitFor('the pet taking the pointer', () => pet.eval('overPet'));
  await desk.xdotool('mousedown', '1');
  for (let i = 1; i <= 10; i++) {
    await desk.xdotool('mousemove', String(Math.round(from[0] + (to[0] - from[0]) * i / 10)),
      String(Math.round(from[1] + (to[1] - from[1]) * i / 10)));
    await sleep(40);
  }
  await desk.xdotool('mouseup', '1');
  await waitFor('the drag over', async () => !(await pet.eval('pet.debug().drag')));
  await waitFor('the spring settled', atRest);
  const end = await bounds();
  assert.ok(Math.abs(end.cx - to[0]) <= 12 && Math.abs(end.cy - to[1]) <= 12,
    `released at ${to}, the pet rests at ${Math.round(end.cx)},${Math.round(end.cy)}`);
  // Nothing of the pet stays behind on its way: every changed pixel is round it now.
  let stray;
  await waitFor('nothing left on the way', async () => {
    ({ stray } = changedPixels(await grab('software-after-drag'), end.cx, end.cy));
    return stray === 0;
  }, { every: 500 }).catch(() => assert.fail(`${stray} pixels changed away from the pet after the drag`));
  assert.doesNotMatch(app.stderr(), /page process ended/);
});
