// The pet as a user meets it: the nano pet at the bottom right of the work area, a click
// on it reaching the page (the input bar opens), clicks elsewhere reaching the window
// underneath, Alt+Space opening the input bar.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { startPetDesktop, startClickRecorder, petTakesPointer, waitFor, sleep } from './harness.mjs';

const SHOTS = join(process.env.KESTROW_BUILD_DIR ?? 'build', 'e2e-shots');
let desk;
let app;
let pet;
before(async () => {
  await mkdir(SHOTS, { recursive: true });
  ({ desk, app, pet } = await startPetDesktop());
});
after(async () => {
  await app?.stop();
  await desk?.stop();
});

const centre = () => pet.eval('(() => { const b = pet.bounds(); return [Math.round(b.cx), Math.round(b.cy)]; })()');

test('the pet lives at the bottom right of the work area and publishes its shape', async () => {
  const [cx, cy] = await centre();
  assert.ok(cx > desk.width * 0.8 && cx < desk.width, `cx ${cx}`);
  assert.ok(cy > desk.height * 0.75 && cy < desk.height, `cy ${cy}`);
  await desk.screenshot(join(SHOTS, 'pet-idle.png'));
});

test('a click on the pet reaches the page; a click elsewhere reaches the window underneath', async () => {
  const target = await startClickRecorder(desk, { x: 40, y: 40, width: 300, height: 300 });
  try {
    await desk.xdotool('mousemove', '150', '150');
    await petTakesPointer(desk, false);
    await desk.xdotool('click', '1');
    await waitFor('the click underneath', () => target.clicks() === 1);
    assert.equal(await pet.eval('barOpen'), false);

    const [cx, cy] = await centre();
    await desk.xdotool('mousemove', String(cx), String(cy));
    await waitFor('the pet taking the pointer', () => pet.eval('overPet'));
    await desk.xdotool('click', '1');
    await waitFor('the input bar', () => pet.eval('barOpen'));
    assert.equal(target.clicks(), 1);
  } finally {
    target.stop();
  }
});

test('Alt+Space opens the input bar, Escape closes it', async () => {
  await pet.eval('closeBar(); true');
  await desk.xdotool('mousemove', '20', '20');
  await desk.xdotool('key', 'alt+space');
  await waitFor('the input bar', () => pet.eval('barOpen'));
  await waitFor('the bar with the keyboard', () => pet.eval('barOpen && document.activeElement === qEl && document.hasFocus()'));
  await desk.xdotool('type', 'hi');
  await waitFor('the typed line', () => pet.eval(`qEl.value === 'hi'`));
  await sleep(800); // the compositor shows the new frame a moment later
  await desk.screenshot(join(SHOTS, 'pet-input-bar.png'));
  await desk.xdotool('key', 'Escape');
  await waitFor('the bar closed', async () => !(await pet.eval('barOpen')));
});
