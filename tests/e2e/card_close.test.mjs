// The sign-in card next to the drop body closes as a user signs in on it, and opens again
// as the user signs out from the pet's menu, on a composited desktop: in every picture
// taken over the next 2.6 s the pet is drawn whole (at least LEAST_SHOWN of its pixels as
// it rested with the card open), never cut along the card's edge.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { startDesktop, waitFor, sleep } from './harness.mjs';
import { startWithAccount, signInFromCard, clickPetElement } from './signin.mjs';
import { startFakeService } from '../fakes/assistant-service.mjs';

const SHOTS = join(process.env.KESTROW_BUILD_DIR ?? 'build', 'e2e-shots');
const DESKTOP = '#3a6ea5';
const DESKTOP_RGB = [0x3a, 0x6e, 0xa5];
const PHONE = '13800000056';
const PASSWORD = 'e2e-pass-56';
const PICTURES = 25;
const LEAST_SHOWN = 0.6;

let desk;
let fake;
let app;
let pet;
before(async () => {
  await mkdir(SHOTS, { recursive: true });
  fake = await startFakeService({ accounts: [{ phone: PHONE, password: PASSWORD, userId: 'u56' }] });
  desk = await startDesktop({ rootColour: DESKTOP });
  app = await startWithAccount(desk, fake, { phone: PHONE });
  pet = await app.page('/pet.html');
  // The drop body, resting where it was put: no walks or greetings of its own.
  await waitFor('the pet page', () => pet.eval(`typeof applyCfg === 'function' && !!window.pet`));
  await pet.eval(`['b_look', 'b_yawn', 'b_approach', 'b_bored', 'b_greet'].forEach((k) => applyCfg(k, false));
    applyCfg('body', 'drop'); true`);
  await waitFor('the drop body', () => pet.eval(`bodyKind === 'drop'`));
});
after(async () => {
  await app?.stop();
  await desk?.stop();
  await fake?.close();
});

// The pixels drawn (not the desktop) within a box of the screen.
async function petPixels(name, box) {
  const raw = join(SHOTS, `${name}.rgb`);
  await desk.x('import', ['-window', 'root', '-depth', '8', `rgb:${raw}`]);
  const b = await readFile(raw);
  let drawn = 0;
  for (let y = Math.max(0, box.y0); y < Math.min(desk.height, box.y1); y++) {
    for (let x = Math.max(0, box.x0); x < Math.min(desk.width, box.x1); x++) {
      const i = 3 * (y * desk.width + x);
      if (DESKTOP_RGB.some((c, k) => Math.abs(b[i + k] - c) > 6)) drawn += 1;
    }
  }
  return { drawn, raw };
}

// The box of the body's outline (where it takes the pointer), the panels and the bubble
// left out.
const bodyBox = () => pet.eval(`(() => { const o = bodyOutline(); return { x0: Math.floor(o.x), y0: Math.floor(o.y),
  x1: Math.ceil(o.x + o.w), y1: Math.ceil(o.y + o.h) }; })()`);

// The body's pixels as it rests now, looked at until two pictures in a row agree.
async function atRest(name) {
  let rest = { drawn: 0 };
  await waitFor(`the pet at rest (${name})`, async () => {
    const last = rest;
    rest = await petPixels(`${name}-rest`, await bodyBox());
    return rest.drawn > 500 && Math.abs(rest.drawn - last.drawn) < 0.03 * rest.drawn;
  }, { every: 200 });
  return rest.drawn;
}

// PICTURES pictures in a row, as fast as they come (about 2.6 s), of the body's box.
async function pictures(name) {
  const seen = [];
  for (let i = 0; i < PICTURES; i++) seen.push(await petPixels(`${name}-${i}`, await bodyBox()));
  return seen;
}

// The pictures in which the pet is cut, said; their list.
function cutIn(what, rest, seen) {
  const shares = seen.map((s) => s.drawn / rest);
  console.log(`${what}: the pet's pixels, % of those at rest (${rest}): ${shares.map((v) => Math.round(100 * v)).join(' ')}`);
  return seen.filter((s, i) => shares[i] < LEAST_SHOWN).map((s) => `${what}: ${s.drawn} px (${s.raw})`);
}

test('the pet stays whole while the card closes on signing in, and opens again on signing out', async () => {
  await waitFor('the sign-in card', () => pet.eval(`typeof authOpen !== 'undefined' && authOpen`));
  const rest = await atRest('card-open');
  const signedIn = signInFromCard(desk, app, fake, { password: PASSWORD, connected: false });
  await waitFor('the card closed', () => pet.eval('!authOpen'), { every: 20 });
  const cut = cutIn('the card closing', rest, await pictures('card-closing'));
  pet = (await signedIn).pet;
  await waitFor('"连上了。"', () => pet.eval(`window.__bubbleTexts.includes('连上了。')`));

  // Signing out from the pet's menu: the card opens again, with "已退出登录。".
  await sleep(3500);
  const back = await atRest('signed-in');
  const b = await bodyBox();
  await desk.xdotool('mousemove', String(Math.round((b.x0 + b.x1) / 2)), String(Math.round((b.y0 + b.y1) / 2)));
  await waitFor('the pet taking the pointer', () => pet.eval('overPet'));
  await desk.xdotool('click', '3');
  await waitFor('the menu', () => pet.eval(`shown(menuEl) && menuRow('logout').style.display !== 'none'`));
  await clickPetElement(desk, pet, `menuRow('logout')`);
  await waitFor('the card open again', () => pet.eval('authOpen'), { every: 20 });
  cut.push(...cutIn('the card opening', back, await pictures('card-opening')));
  assert.equal(cut.length, 0, `the pet cut in ${cut.length} of ${2 * PICTURES} pictures: ${cut.join(', ')}`);
});
