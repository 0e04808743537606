// Whole-program helpers for a signed-in pet: the program started with a settings.json that
// names the fake service and a test account, and an empty page storage; then the sign-in
// card typed into as a user would.
//
//   const fake = await startFakeService({ accounts: [{ phone, password }] });
//   const app = await startWithAccount(desk, fake, { phone });
//   const { pet } = await signInFromCard(desk, app, fake, { password });
import { mkdtemp, mkdir, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startKestrow, waitFor, sleep } from './harness.mjs';

export async function startWithAccount(desk, fake, { phone, probe = true, env = {} } = {}) {
  const config = await mkdtemp(join(tmpdir(), 'kestrow-e2e-cfg-'));
  const data = await mkdtemp(join(tmpdir(), 'kestrow-e2e-data-'));
  await mkdir(join(config, 'com.kestrow.shell'), { recursive: true });
  await writeFile(join(config, 'com.kestrow.shell', 'settings.json'), JSON.stringify({ serverUrl: fake.url, account: phone }));
  const app = await startKestrow(desk, { probe, config, env: { XDG_DATA_HOME: data, ...env } });
  const stop = app.stop;
  app.stop = async () => {
    await stop();
    await rm(config, { recursive: true, force: true }).catch(() => {});
    await rm(data, { recursive: true, force: true }).catch(() => {});
  };
  return app;
}

export const bubbleText = `(bubble && bubble.visible() ? document.querySelector('.kestrow-bubble-scroll').textContent : '')`;

// Clicks the middle of a pet page element with the mouse (the pet window covers the
// screen from its top-left corner), once the element has joined the hot shapes.
export async function clickPetElement(desk, pet, expr) {
  await sleep(400);
  const [x, y] = await pet.eval(`(() => { const r = (${expr}).getBoundingClientRect();
    return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]; })()`);
  await desk.xdotool('mousemove', String(x), String(y));
  await sleep(300);
  await desk.xdotool('click', '1');
}

// Waits for the card the pet opens by itself, clicks into its password field (a card the
// pet opens on its own does not take the keyboard), types the password and Enter, and
// waits until the pet says it is connected.
export async function signInFromCard(desk, app, fake, { password }) {
  const pet = await app.page('/pet.html');
  await waitFor('the sign-in card', () => pet.eval(`typeof authOpen !== 'undefined' && authOpen`), { timeout: 20000 });
  await clickPetElement(desk, pet, 'authPassEl');
  await waitFor('the password field with the keyboard',
    () => pet.eval('document.hasFocus() && document.activeElement === authPassEl'), { timeout: 20000 });
  await desk.xdotool('type', '--delay', '40', password);
  await desk.xdotool('key', 'Return');
  const login = await fake.waitFor({ kind: 'http', method: 'POST', path: '/auth/login' }, { timeoutMs: 20000 });
  const connect = await fake.waitFor({ kind: 'in', type: 'connect' }, { timeoutMs: 20000 });
  await waitFor('"连上了。"', async () => (await pet.eval(bubbleText)) === '连上了。', { timeout: 20000, every: 20 });
  return { pet, login, connect };
}
