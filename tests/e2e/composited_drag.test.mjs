// The pet dragged across a composited desktop, as a user drags it: every picture taken
// during the drag shows the pet, and nothing of the window shows black, with xcompmgr on
// both painting paths (the GPU one also on a 2560×1440 screen) and with picom. The
// window's part that the page is drawn in moves with the pet several times on the way.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { startPetDesktop, waitFor, sleep, installed, blackAndDrawn } from './harness.mjs';

const SHOTS = join(process.env.KESTROW_BUILD_DIR ?? 'build', 'e2e-shots');
const DESKTOP = '#3a6ea5';
const DESKTOP_RGB = [0x3a, 0x6e, 0xa5];


before(async () => { await mkdir(SHOTS, { recursive: true }); });

// What a screenshot holds: near-black pixels, and pixels drawn (neither the desktop nor
// black).
const look = async (desk, name) => ({ name, ...(await blackAndDrawn(desk, join(SHOTS, `${name}.rgb`), DESKTOP_RGB)) });

const cases = [
  { name: 'xcompmgr, CPU painting', compositor: true, renderer: 'cpu' },
  { name: 'xcompmgr, GPU painting', compositor: true, renderer: 'gpu' },
  { name: 'xcompmgr, GPU painting, 2560×1440', compositor: true, renderer: 'gpu', width: 2560, height: 1440 },
  { name: 'picom', compositor: 'picom', renderer: 'cpu', skip: !installed('picom') && 'picom is not installed' },
];

for (const c of cases) {
  describe(`the pet dragged in 30 steps on a composited desktop (${c.name})`, { skip: c.skip }, () => {
    let desk;
    let app;
    let pet;
    before(async () => {
      ({ desk, app, pet } = await startPetDesktop({
        desktop: { rootColour: DESKTOP, compositor: c.compositor, width: c.width, height: c.height },
        env: { KESTROW_RENDERER: c.renderer },
      }));
    });
    after(async () => {
      await app?.stop();
      await desk?.stop();
    });

    test('every picture shows the pet and no black beyond its own dark pixels', async () => {
      const tag = `drag-${c.renderer}-${c.compositor === 'picom' ? 'picom' : 'xcompmgr'}${c.width ? `-${c.width}` : ''}`;
      // The pet alone at rest: the sign-in card put away at the start may take a moment to
      // fade; looked at until two pictures in a row agree.
      let rest = { drawn: 0 };
      // A card opened again (by a page loaded again) is put away and looked at anew.
      await waitFor('the pet alone on screen', async () => {
        const last = rest;
        rest = await look(desk, `${tag}-rest`);
        const page = await app.page('/pet.html');
        if (await page.eval('typeof authOpen !== "undefined" && authOpen && (closeAuth(), true)')) return false;
        return rest.drawn > 500 && Math.abs(rest.drawn - last.drawn) < 0.05 * rest.drawn;
      }, { every: 300 });
      const from = await pet.eval('(() => { const b = pet.bounds(); return [Math.round(b.cx), Math.round(b.cy)]; })()');
      await desk.xdotool('mousemove', String(from[0]), String(from[1]));
      await waitFor('the pet taking the pointer', () => pet.eval('overPet'));
      await desk.xdotool('mousedown', '1');
      const legs = [from, [200, 150], [1050, 620], [300, 650]];
      const seen = [];
      try {
        for (let k = 1; k < legs.length; k++) {
          for (let i = 1; i <= 10; i++) {
            const x = legs[k - 1][0] + ((legs[k][0] - legs[k - 1][0]) * i) / 10;
            const y = legs[k - 1][1] + ((legs[k][1] - legs[k - 1][1]) * i) / 10;
            await desk.xdotool('mousemove', String(Math.round(x)), String(Math.round(y)));
            await sleep(30);
            seen.push(await look(desk, `${tag}-${seen.length}`));
          }
        }
      } finally {
        await desk.xdotool('mouseup', '1');
      }
      const black = seen.map((s) => s.black);
      const shown = seen.map((s) => s.drawn / rest.drawn);
      console.log(`${c.name}: at rest ${rest.black} black and ${rest.drawn} drawn pixels; during the drag black at most `
        + `${Math.max(...black)}, the pet drawn at least ${(100 * Math.min(...shown)).toFixed(0)}% of its pixels at rest`);
      const blackFrames = seen.filter((s) => s.black > rest.black + 100);
      assert.equal(blackFrames.length, 0,
        `black beyond the pet in ${blackFrames.length} of 30 pictures: ${blackFrames.map((s) => `${s.black} px (${s.raw})`).join(', ')}`);
      const lost = seen.filter((s) => s.drawn < rest.drawn / 2);
      assert.equal(lost.length, 0, `the pet missing or cut in ${lost.length} of 30 pictures: ${lost.map((s) => `${s.drawn} px (${s.raw})`).join(', ')}\n${app.stderr().slice(-3000)}`);
    });
  });
}
