// Whole-program helpers for a signed-in pet: the program started with a settings.json that
// names the fake service and a test account, and an empty page storage; then the sign-in
// card typed into as a user would.
//
//   const fake = await startFakeService({ accounts: [{ phone, password }] });
//   const app = await startWithAccount(desk, fake, { phone });
//   const { pet } = await signInFromCard(desk, app, fake, { password });
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { PATIENCE, petTakesPointer, startDesktop, startKestrow, waitFor } from './harness.mjs';
import { startFakeService } from '../fakes/assistant-service.mjs';

export async function startWithAccount(desk, fake, { phone, probe = true, env = {} } = {}) {
  const data = await mkdtemp(join(tmpdir(), 'kestrow-e2e-data-'));
  const app = await startKestrow(desk, {
    probe, settings: { serverUrl: fake.url, account: phone }, env: { XDG_DATA_HOME: data, ...env },
  });
  const stop = app.stop;
  app.stop = async () => {
    await stop();
    await rm(data, { recursive: true, force: true }).catch(() => {});
  };
  return app;
}

export const bubbleText = `(bubble && bubble.visible() ? document.querySelector('.kestrow-bubble-scroll').textContent : '')`;

// From now on, every text the pet's bubble shows is kept in window.__bubbleTexts: a line
// shown for a moment is there even when a busy page answered too late to see it on screen.
export const RECORD_BUBBLE = `(() => {
  if (!window.__bubbleTexts) {
    window.__bubbleTexts = [];
    const el = document.querySelector('.kestrow-bubble-scroll');
    new MutationObserver(() => window.__bubbleTexts.push(el.textContent))
      .observe(el, { subtree: true, childList: true, characterData: true });
  }
  return true;
})()`;

// Clicks the middle of a pet page element with the mouse (the pet window covers the
// screen from its top-left corner), once the element has joined the hot shapes.
export async function clickPetElement(desk, pet, expr) {
  const [x, y] = await pet.eval(`(() => { const r = pageView.rect(${expr});
    return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]; })()`);
  await desk.xdotool('mousemove', String(x), String(y));
  await petTakesPointer(desk);
  await desk.xdotool('click', '1');
}

// Waits for the card the pet opens by itself, clicks into it (a card the pet opens on its
// own does not take the keyboard; `clickOn`, the password field by default, is the page
// expression of what is clicked), types the password and Enter, and waits until the pet
// says it is connected (with `connected: false` only until the sign-in request).
export async function signInFromCard(desk, app, fake, { password, clickOn = 'authPassEl', connected = true }) {
  const pet = await app.page('/pet.html');
  await waitFor('the sign-in card', () => pet.eval(`typeof authOpen !== 'undefined' && authOpen`));
  await clickPetElement(desk, pet, clickOn);
  // Keys typed before the window has the keyboard would go elsewhere.
  await waitFor('the password field with the keyboard',
    () => pet.eval('document.hasFocus() && document.activeElement === authPassEl'));
  await pet.eval(RECORD_BUBBLE);
  const since = fake.log.at(-1)?.seq ?? 0;
  await desk.xdotool('type', '--delay', '40', password);
  // A busy page takes the last keys a moment after xdotool has sent them.
  let typed;
  await waitFor('the password typed', async () => (typed = await pet.eval('authPassEl.value')) === password)
    .catch((e) => { throw new Error(`${e.message}: the field holds ${typed.length} of ${password.length} characters`); });
  await desk.xdotool('key', 'Return');
  // What the pet said and the program wrote, for a sign-in that does not get through.
  const told = async (e) => {
    const said = await pet.eval('window.__bubbleTexts').catch((err) => err.message);
    throw new Error(`${e.message}; the pet said ${JSON.stringify(said)}\n${app.stderr().slice(-2000)}`);
  };
  const login = await fake.waitFor({ kind: 'http', method: 'POST', path: '/auth/login' }, { since, timeoutMs: PATIENCE })
    .catch(told);
  if (!connected) return { pet, login, connect: null };
  const connect = await fake.waitFor({ kind: 'in', type: 'connect' }, { since, timeoutMs: PATIENCE }).catch(told);
  await waitFor('"连上了。"', () => pet.eval(`window.__bubbleTexts.includes('连上了。')`)).catch(told);
  return { pet, login, connect };
}

// A desktop, the fake service with one account, and the program signed in from its card;
// `stop` ends all three.
export async function startSignedIn({ phone, password, userId }) {
  const fake = await startFakeService({ accounts: [{ phone, password, userId }] });
  const desk = await startDesktop();
  const app = await startWithAccount(desk, fake, { phone });
  const { pet } = await signInFromCard(desk, app, fake, { password });
  const stop = async () => {
    await app.stop();
    await desk.stop();
    await fake.close();
  };
  return { fake, desk, app, pet, stop };
}
