// A compositing manager that stops and starts again while the pet shows its history
// drawer, as it does when a user switches it off and on: after each change, pictures taken
// over the next half second show nothing black beyond what the page draws, and the pet and
// the drawer at their places, once the page has drawn in its new way.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { startPetDesktop, waitFor, sleep, installed } from './harness.mjs';

const SHOTS = join(process.env.KESTROW_BUILD_DIR ?? 'build', 'e2e-shots');
const DESKTOP = '#3a6ea5';
const DESKTOP_RGB = [0x3a, 0x6e, 0xa5];
// Pictures after each change, and the time between them.
const PICTURES = 5;
const EVERY_MS = 100;


before(async () => { await mkdir(SHOTS, { recursive: true }); });

async function grab(desk, name) {
  const raw = join(SHOTS, `${name}.rgb`);
  await desk.x('import', ['-window', 'root', '-depth', '8', `rgb:${raw}`]);
  const bytes = await readFile(raw);
  return {
    raw,
    bytes,
    width: desk.width,
    at(x, y) {
      const i = 3 * (Math.round(y) * desk.width + Math.round(x));
      return [bytes[i], bytes[i + 1], bytes[i + 2]];
    },
  };
}

const isDesktop = (c) => c.every((v, k) => Math.abs(v - DESKTOP_RGB[k]) <= 6);
const isBlack = (r, g, b) => r <= 4 && g <= 4 && b <= 4;
const within = (x, y, o, pad = 0) => x >= o.x - pad && x < o.x + o.w + pad && y >= o.y - pad && y < o.y + o.h + pad;

// What a picture shows against where the pet and the drawer are: black pixels inside what
// the page draws there (their boxes) and outside, and whether the drawer's inside and the
// body's middle are drawn.
function judge(shot, p) {
  const boxes = [p.outline, p.drawer];
  let blackIn = 0;
  let blackOut = 0;
  let strayOut = 0;
  const b = shot.bytes;
  for (let i = 0, n = 0; i < b.length; i += 3, n++) {
    const black = isBlack(b[i], b[i + 1], b[i + 2]);
    if (!black && isDesktop([b[i], b[i + 1], b[i + 2]])) continue;
    const x = n % shot.width, y = Math.floor(n / shot.width);
    const inside = boxes.some((o) => within(x, y, o, 2));
    if (black) {
      if (inside) blackIn += 1;
      else blackOut += 1;
    } else if (!boxes.some((o) => within(x, y, o, 48))) {
      strayOut += 1;
    }
  }
  const d = p.drawer;
  const drawerPts = [];
  for (let i = 1; i < 5; i++) for (let j = 1; j < 5; j++) drawerPts.push([d.x + (d.w * i) / 5, d.y + (d.h * j) / 5]);
  const drawerShown = drawerPts.filter((q) => !isDesktop(shot.at(...q))).length / drawerPts.length;
  const bodyShown = !isDesktop(shot.at(p.body.cx, p.body.cy));
  return { blackIn, blackOut, strayOut, drawerShown, bodyShown };
}

const cases = [
  { name: 'xcompmgr', compositor: true },
  { name: 'picom', compositor: 'picom', skip: !installed('picom') && 'picom is not installed' },
];

for (const c of cases) {
  describe(`${c.name} stopped and started ten times with the history drawer open`, { skip: c.skip }, () => {
    let desk;
    let app;
    let pet;
    before(async () => {
      ({ desk, app, pet } = await startPetDesktop({
        desktop: { rootColour: DESKTOP, compositor: c.compositor },
        env: { KESTROW_RENDERER: 'cpu' },
      }));
      await pet.eval('openHist(); true');
      await waitFor('the history drawer', () => pet.eval('histOpen'));
    });
    after(async () => {
      await app?.stop();
      await desk?.stop();
    });

    // The pet's place is the box round its outline and what its body drew (a burst spreads
    // past the outline).
    const places = () => pet.eval(`(() => {
      const b = pet.bounds();
      const o = bodyOutline();
      const d = bodyDrawnBox() || { x0: o.x, y0: o.y, x1: o.x + o.w, y1: o.y + o.h };
      const x0 = Math.min(o.x, d.x0), y0 = Math.min(o.y, d.y0);
      const r = pageView.rect(document.getElementById('hist'));
      return { body: { cx: b.cx, cy: b.cy },
        outline: { x: x0, y: y0, w: Math.max(o.x + o.w, d.x1) - x0, h: Math.max(o.y + o.h, d.y1) - y0 },
        drawer: { x: r.left, y: r.top, w: r.width, h: r.height } };
    })()`);

    // Pictures over the half second after a change; each judged against the places then.
    async function picturesAfter(tag) {
      const seen = [];
      for (let k = 0; k < PICTURES; k++) {
        const shot = await grab(desk, `${tag}-${k}`);
        seen.push({ ...judge(shot, await places()), raw: shot.raw });
        await sleep(EVERY_MS);
      }
      return seen;
    }

    test('black never shows beyond what is drawn, and the pet and the drawer show at their places', async () => {
      await waitFor('the drawer drawn', async () => judge(await grab(desk, `${c.name}-open`), await places()).drawerShown === 1);
      const figures = [];
      const faults = [];
      for (let i = 0; i < 10; i++) {
        for (const [change, run] of [['stop', () => desk.stopCompositor()], ['start', () => desk.startCompositor()]]) {
          await run();
          const seen = await picturesAfter(`${c.name}-${i}-${change}`);
          const last = seen[seen.length - 1];
          figures.push(`${i} ${change}: black in ${seen.map((s) => s.blackIn).join('/')}`);
          for (const s of seen) {
            if (s.blackOut > 0) faults.push(`${s.blackOut} black pixels away from the pet and the drawer (${s.raw})`);
            if (s.strayOut > 200) faults.push(`${s.strayOut} pixels drawn away from their place (${s.raw})`);
          }
          if (!(last.drawerShown >= 0.9 && last.bodyShown)) {
            faults.push(`the pet or the drawer not at its place ${EVERY_MS * PICTURES} ms after a ${change} (${last.raw})`);
          }
          await sleep(300 + 100 * (i % 4));
        }
      }
      console.log(`${c.name} switches: ${figures.join('; ')}`);
      assert.deepEqual(faults, []);
    });
  });
}
