// The craft as a user meets it: the real program started with the craft and the "gold"
// palette saved shows the orange craft at the bottom right, the desktop shows around it
// with no dark box or fringe, and a click on it reaches the page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdir, mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { startDesktop, startPet, petWindow, waitFor, sleep } from './harness.mjs';

const SHOTS = join(process.env.KESTROW_BUILD_DIR ?? 'build', 'e2e-shots');
const R = 46;
let desk;
let app;
let pet;
let work;

before(async () => {
  await mkdir(SHOTS, { recursive: true });
  work = await mkdtemp(join(tmpdir(), 'kestrow-e2e-craft-'));
  desk = await startDesktop();
  await desk.screenshot(join(work, 'bare.png'));
  // Software GL compiles the craft's shaders and prefilters its sky on the page's thread.
  ({ app, pet } = await startPet(desk, { settings: { petConfig: { body: 'craft', palette: 'gold' } }, timeout: 120000 }));
  await waitFor('the craft with its livery',
    () => pet.eval(`/Orange/.test(pet.debug().livery || '') && pet.debug().sky`), { timeout: 120000 });
});
after(async () => {
  await app?.stop();
  await desk?.stop();
  if (work) await rm(work, { recursive: true, force: true }).catch(() => {});
});

// RGB bytes of a screenshot, whole screen.
async function pixels(path) {
  const raw = join(work, 'shot.rgb');
  await promisify(execFile)('convert', [path, '-depth', '8', 'rgb:' + raw]);
  return readFile(raw);
}

// Changed pixels of a screenshot against the bare desktop: away from the craft, and on
// its hull (with how many of those are orange).
function compare(bare, now, cx, cy, width, height) {
  // The craft bobs by a few pixels, and the shadow and glows reach past the hull.
  const near = (x, y) => Math.abs(x - cx) <= 1.7 * R && y - cy >= -1.4 * R && y - cy <= 1.8 * R;
  const out = { away: 0, hull: 0, orange: 0 };
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const i = 3 * (y * width + x);
      const differs = Math.abs(now[i] - bare[i]) + Math.abs(now[i + 1] - bare[i + 1]) + Math.abs(now[i + 2] - bare[i + 2]) > 6;
      if (!differs) continue;
      if (!near(x, y)) { out.away += 1; continue; }
      if (Math.abs(x - cx) <= 1.15 * R && Math.abs(y - cy) <= 0.7 * R) {
        out.hull += 1;
        if (now[i] > now[i + 2] + 40 && now[i] > 120) out.orange += 1;
      }
    }
  }
  return out;
}

test('the orange craft hovers at the bottom right, and the desktop shows unchanged around it', async () => {
  const win = await desk.geometry(await petWindow(desk));
  const c = await pet.eval('(() => { const a = pet.anchors(); return { x: a.x, y: a.y }; })()');
  const cx = win.x + c.x;
  const cy = win.y + c.y;
  assert.ok(cx > desk.width * 0.8 && cy > desk.height * 0.75, `centre ${cx}, ${cy}`);
  const bare = await pixels(join(work, 'bare.png'));
  const shot = join(SHOTS, 'craft-gold.png');
  // Software GL may take a while to compile the model's shaders and upload the livery
  // after they have loaded: look until the picture is complete.
  let got;
  const end = Date.now() + 60000;
  do {
    await sleep(500);
    await desk.screenshot(shot);
    got = compare(bare, await pixels(shot), cx, cy, desk.width, desk.height);
  } while (Date.now() < end && !(got.away === 0 && got.hull > 2000 && got.orange > got.hull / 4));
  assert.equal(got.away, 0, 'pixels changed away from the craft');
  assert.ok(got.hull > 2000 && got.orange > got.hull / 4, JSON.stringify(got));
});

test('a click on the craft reaches the page', async () => {
  const win = await desk.geometry(await petWindow(desk));
  const c = await pet.eval('(() => { const a = pet.anchors(); return [Math.round(a.x), Math.round(a.y)]; })()');
  await desk.xdotool('mousemove', String(win.x + c[0]), String(win.y + c[1]));
  await waitFor('the craft taking the pointer', () => pet.eval('overPet'));
  await desk.xdotool('click', '1');
  await waitFor('the input bar', () => pet.eval('barOpen'));
});
