// The VRM body in the real program (WebKitGTK, WebGL on Mesa's software rasteriser under
// Xvfb), started with "body" "vrm" saved: the figure at the bottom right, a click on its
// head reaching the page, a click beside it reaching the window underneath.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { startDesktop, startKestrow, startClickRecorder, waitFor, sleep, dismissSignInCard } from './harness.mjs';

const SHOTS = join(process.env.KESTROW_BUILD_DIR ?? 'build', 'e2e-shots');
let desk, app, pet, config;

before(async () => {
  await mkdir(SHOTS, { recursive: true });
  config = await mkdtemp(join(tmpdir(), 'kestrow-e2e-vrm-'));
  await mkdir(join(config, 'com.kestrow.shell'), { recursive: true });
  await writeFile(join(config, 'com.kestrow.shell', 'settings.json'), JSON.stringify({ petConfig: { body: 'vrm' } }));
  desk = await startDesktop();
  app = await startKestrow(desk, { probe: true, config });
  pet = await app.page('/pet.html', { timeout: 60000 });
  await dismissSignInCard(pet);
  await waitFor('the VRM figure', () => pet.eval(`bodyKind === 'vrm' && pet.debug().loaded && pet.debug().settled`),
    { timeout: 180000, every: 250 });
});
after(async () => {
  await app?.stop();
  await desk?.stop();
  if (config) await rm(config, { recursive: true, force: true }).catch(() => {});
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
  await sleep(1000); // the compositor shows the latest frame a moment later
  const shot = await desk.screenshot(join(SHOTS, 'vrm-idle.png'));
  const figure = await colours(shot, { x: Math.round(a.x - 30), y: Math.round(a.top + 20), w: 60, h: Math.round(a.bottom - a.top - 40) });
  const empty = await colours(shot, { x: 20, y: 20, w: 60, h: 150 });
  assert.ok(figure > 50 && empty < 10, `colours: figure ${figure}, empty ${empty}`);
});

test('a click on the head reaches the page; a click beside the figure reaches the window underneath', async () => {
  const [hx, hy] = await pet.eval('(() => { const f = pet.anchors().face; return [Math.round(f.x), Math.round(f.y)]; })()');
  const target = await startClickRecorder(desk, { x: hx - 260, y: hy - 100, width: 200, height: 200 });
  try {
    await desk.xdotool('mousemove', String(hx - 160), String(hy));
    await sleep(300);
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
