// The pet dragged across a desktop without a compositing manager, as a user drags it: its
// window is cut to what the page draws, and no picture taken during the drag (every third
// of 30 steps) or right after the release shows black beyond the pet's own dark pixels at
// rest, or loses the pet; on both painting paths, with the craft body, on a 2560×1440
// screen scaled twice, and while a compositor stops in the middle of the drag.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { startPetDesktop, waitFor, sleep, blackAndDrawn } from './harness.mjs';

const SHOTS = join(process.env.KESTROW_BUILD_DIR ?? 'build', 'e2e-shots');
const DESKTOP = '#3a6ea5';
const DESKTOP_RGB = [0x3a, 0x6e, 0xa5];
// Black pixels a picture may show beyond those of the pet at rest.
const SPARE_BLACK = 100;
// The share of the pet's pixels at rest a picture shows at least.
const LEAST_SHOWN = 0.2;

before(async () => { await mkdir(SHOTS, { recursive: true }); });

// What a screenshot holds: near-black pixels, and pixels drawn (neither the desktop nor
// black).
const look = async (desk, name) => ({ name, ...(await blackAndDrawn(desk, join(SHOTS, `${name}.rgb`), DESKTOP_RGB)) });

// No walks or greetings of its own: the pet at rest stays as it is.
const QUIET = { b_look: false, b_yawn: false, b_approach: false, b_bored: false, b_greet: false };

const cases = [
  { name: 'CPU painting', renderer: 'cpu' },
  { name: 'GPU painting', renderer: 'gpu' },
  { name: 'the craft body', renderer: 'cpu', body: 'craft' },
  { name: '2560×1440 scaled twice', renderer: 'gpu', width: 2560, height: 1440, scale: 2 },
  { name: 'a compositor stopping halfway', renderer: 'cpu', stopCompositor: true },
];

for (const c of cases) {
  describe(`the pet dragged in 30 steps without a compositor (${c.name})`, () => {
    let desk;
    let app;
    let pet;
    before(async () => {
      const env = { KESTROW_RENDERER: c.renderer };
      if (c.scale) env.GDK_SCALE = String(c.scale);
      ({ desk, app, pet } = await startPetDesktop({
        desktop: { rootColour: DESKTOP, compositor: !!c.stopCompositor, width: c.width, height: c.height },
        settings: { petConfig: { body: c.body ?? 'nano', ...QUIET } },
        env,
        timeout: c.body === 'craft' ? 120000 : undefined,
      }));
      if (c.body === 'craft') {
        await waitFor('the craft with its model', () => pet.eval('pet.debug().loaded && pet.debug().sky'), { timeout: 120000 });
      }
    });
    after(async () => {
      await app?.stop();
      await desk?.stop();
    });

    test('no picture shows black beyond the pet\'s own or loses the pet, during the drag or right after the release', async () => {
      const tag = `cut-drag-${c.body ?? 'nano'}-${c.renderer}${c.width ? `-${c.width}` : ''}${c.stopCompositor ? '-stop' : ''}`;
      // The pet alone at rest, looked at until two pictures in a row agree.
      let rest = { drawn: 0 };
      await waitFor('the pet alone on screen', async () => {
        const last = rest;
        rest = await look(desk, `${tag}-rest`);
        if (await pet.eval('typeof authOpen !== "undefined" && authOpen && (closeAuth(), true)')) return false;
        return rest.drawn > 500 && Math.abs(rest.drawn - last.drawn) < 0.05 * rest.drawn
          && Math.abs(rest.black - last.black) <= 20;
      }, { every: 300 });
      const k = c.scale ?? 1;
      const from = await pet.eval(`(() => { const b = pet.bounds(); return [Math.round(b.cx), Math.round(b.cy)]; })()`);
      await desk.xdotool('mousemove', String(from[0] * k), String(from[1] * k));
      await waitFor('the pet taking the pointer', () => pet.eval('overPet'));
      await desk.xdotool('mousedown', '1');
      const legs = [from, [200, 150], [1050, 620], [300, 650]];
      const seen = [];
      try {
        for (let leg = 1, step = 0; leg < legs.length; leg++) {
          for (let i = 1; i <= 10; i++, step++) {
            const x = legs[leg - 1][0] + ((legs[leg][0] - legs[leg - 1][0]) * i) / 10;
            const y = legs[leg - 1][1] + ((legs[leg][1] - legs[leg - 1][1]) * i) / 10;
            await desk.xdotool('mousemove', String(Math.round(x * k)), String(Math.round(y * k)));
            if (c.stopCompositor && step === 15) await desk.stopCompositor();
            await sleep(30);
            if (step % 3 === 2) seen.push(await look(desk, `${tag}-${step}`));
          }
        }
      } finally {
        await desk.xdotool('mouseup', '1');
      }
      seen.push(await look(desk, `${tag}-released`));
      const black = seen.map((s) => s.black - rest.black);
      const shown = seen.map((s) => Math.round((100 * s.drawn) / rest.drawn));
      console.log(`${c.name}: at rest ${rest.black} black and ${rest.drawn} drawn pixels; black beyond that: `
        + `${black.join(' ')}; the pet's pixels, % of those at rest: ${shown.join(' ')}`);
      const blackFrames = seen.filter((s) => s.black > rest.black + SPARE_BLACK);
      assert.equal(blackFrames.length, 0, `black beyond the pet in ${blackFrames.length} of ${seen.length} pictures: `
        + blackFrames.map((s) => `${s.black - rest.black} px (${s.raw})`).join(', '));
      // Where the window cannot show the pet's new pose yet it shows the desktop: the pet
      // may be cut short for a moment, but never goes.
      const lost = seen.filter((s) => s.drawn < rest.drawn * LEAST_SHOWN);
      assert.equal(lost.length, 0, `the pet (nearly) gone in ${lost.length} of ${seen.length} pictures: `
        + lost.map((s) => `${s.drawn} px (${s.raw})`).join(', '));
    });
  });
}
