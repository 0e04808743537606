// The VRM body in the real program (WebKitGTK, WebGL on Mesa's software rasteriser under
// Xvfb), started with "body" "vrm" saved: the figure at the bottom right, a click on its
// head reaching the page, a click beside it reaching the window underneath.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { startPetDesktop, startClickRecorder, petTakesPointer, waitFor } from './harness.mjs';

const SHOTS = join(process.env.KESTROW_BUILD_DIR ?? 'build', 'e2e-shots');
let desk, app, pet;

before(async () => {
  await mkdir(SHOTS, { recursive: true });
  ({ desk, app, pet } = await startPetDesktop({ settings: { petConfig: { body: 'vrm' } }, timeout: 180000 }));
  await waitFor('the VRM figure', () => pet.eval(`pet.debug().loaded && pet.debug().settled`), { timeout: 180000, every: 250 });
});
after(async () => {
  await app?.stop();
  await desk?.stop();
});

// Distinct colours in a box of a screenshot (ImageMagick).
async function colours(shot, { x, y, w, h }) {
  const { stdout } = await promisify(execFile)('convert', [shot, '-crop', `${w}x${h}+${x}+${y}`, '+repage', '-format', '%k', 'info:']);
  return Number(stdout.trim());
}

test('the figure stands at the bottom right of the screen', async () => {
  const a = await pet.eval('(() => { const a = pet.anchors(); return { x: a.x, y: a.y, top: a.top.y, bottom: a.bottom.y }; })()');
  assert.ok(a.x > desk.width * 0.75 && a.x < desk.width, JSON.stringify(a));
  assert.ok(a.bottom > desk.height * 0.75 && a.bottom <= desk.height, JSON.stringify(a));
  assert.equal(await pet.eval('pet.debug().clip.name'), 'idle');
  // The compositor shows the latest frame a moment later: looked at until the figure is there.
  let shot, figure;
  await waitFor('the figure on screen', async () => {
    shot = await desk.screenshot(join(SHOTS, 'vrm-idle.png'));
    figure = await colours(shot, { x: Math.round(a.x - 30), y: Math.round(a.top + 20), w: 60, h: Math.round(a.bottom - a.top - 40) });
    return figure > 50;
  }, { every: 500 }).catch(() => {});
  const empty = await colours(shot, { x: 20, y: 20, w: 60, h: 150 });
  assert.ok(figure > 50 && empty < 10, `colours: figure ${figure}, empty ${empty}`);
});

test('a click on the head reaches the page; a click beside the figure reaches the window underneath', async () => {
  const [hx, hy] = await pet.eval('(() => { const f = pet.anchors().face; return [Math.round(f.x), Math.round(f.y)]; })()');
  const target = await startClickRecorder(desk, { x: hx - 260, y: hy - 100, width: 200, height: 200 });
  try {
    await desk.xdotool('mousemove', String(hx - 160), String(hy));
    await petTakesPointer(desk, false);
    await desk.xdotool('click', '1');
    await waitFor('the click underneath', () => target.clicks() === 1);
    assert.equal(await pet.eval('barOpen'), false);

    await desk.xdotool('mousemove', String(hx), String(hy));
    await waitFor('the figure taking the pointer', () => pet.eval('overPet'));
    await desk.xdotool('click', '1');
    await waitFor('the input bar', () => pet.eval('barOpen'));
    assert.equal(target.clicks(), 1);
  } finally {
    target.stop();
  }
});
