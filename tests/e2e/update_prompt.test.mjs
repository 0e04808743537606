// The update prompt with the real program: a copy of the test build in a temporary folder
// checks a local HTTPS update server 30 s after start, the pet asks in its confirm box,
// a click on "更新" (found on screen by its border colour) downloads and verifies the
// release, and the release, a small stub, runs in the program's place.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { copyFile, mkdir, mkdtemp, readFile, rm, writeFile, chmod, access } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { PROBE_BIN, startDesktop, startKestrow, petWindow, waitFor, sleep, colourBox } from './harness.mjs';
import { makeKey, sign, startUpdateServer } from './update_support.mjs';

const SHOTS = join(process.env.KESTROW_BUILD_DIR ?? 'build', 'e2e-shots');
const OK_BORDER = [0xff, 0xc4, 0x78]; // the confirm box's OK button, dark theme

let dir;
let server;
let desk;
let app;

before(async () => {
  await mkdir(SHOTS, { recursive: true });
  dir = await mkdtemp(join(tmpdir(), 'kestrow-e2e-update-'));
  server = await startUpdateServer(dir);
  // The release: a stub that leaves a mark and ends.
  const marker = join(dir, 'stub-ran.txt');
  await writeFile(join(dir, 'pkg.bin'), `#!/bin/sh\necho "new release $*" > '${marker}'\n`);
  const pubkey = await makeKey(dir, 'release');
  const manifest = {
    version: '0.9.0',
    notes: '修好了气泡的位置。',
    platforms: { 'linux-x86_64': { url: server.url('/pkg'), signature: await sign(dir, 'release', 'pkg.bin') } },
  };
  await writeFile(join(dir, 'routes.json'), JSON.stringify({
    '/latest.json': { body: JSON.stringify(manifest) },
    '/pkg': { file: 'pkg.bin' },
  }));
  // The program runs from a copy: the install replaces the file it was started from.
  await copyFile(PROBE_BIN, join(dir, 'kestrow'));
  await chmod(join(dir, 'kestrow'), 0o755);
  desk = await startDesktop({ rootColour: '#E9EDF1' });
  app = await startKestrow(desk, {
    probe: true,
    bin: join(dir, 'kestrow'),
    env: {
      KESTROW_NO_UPDATE: null,
      KESTROW_AUTOTEST: null,
      KESTROW_UPDATE_URL: server.url('/latest.json'),
      KESTROW_E2E_UPDATE_CA: server.ca,
      KESTROW_E2E_UPDATE_PUBKEY: pubkey,
      XDG_DATA_HOME: join(dir, 'data'),
    },
  });
});

after(async () => {
  await app?.stop();
  await desk?.stop();
  server?.stop();
  if (dir) await rm(dir, { recursive: true, force: true });
});

const CARD_OPEN = 'authOpen';
const QUESTION = "(() => { const c = document.getElementById('confirm'); return c.style.display !== 'none' && c.offsetWidth > 0 && document.getElementById('confirm-msg').textContent; })()";

// The pet page as it is now: a page whose web process ended is loaded again and connects anew.
const petPage = () => app.page('/pet.html');
const askPet = async (code, timeout = 3000) => (await petPage()).eval(code, { timeout });

test('the pet asks about the new release, and after "更新" the release runs in its place', async () => {
  const firstPet = await petPage();
  const started = Date.now();
  // Nobody is signed in, so the sign-in card opens at start, over the confirm box's place:
  // close it with Escape, as a user would. The page can answer before its window is mapped.
  const win = await petWindow(desk);
  const closeCard = async () => {
    await desk.xdotool('windowactivate', '--sync', win);
    await desk.xdotool('key', 'Escape');
    await waitFor('the sign-in card to close', async () => !(await askPet(CARD_OPEN)));
  };
  await waitFor('the start-up sign-in card', () => askPet(CARD_OPEN), { every: 100 });
  await closeCard();

  let question = await waitFor('the update question', () => askPet(QUESTION), { timeout: 60000, every: 250 })
    .catch(() => null);
  const waited = (Date.now() - started) / 1000;
  if (question) {
    assert.ok(waited > 15, `asked after ${waited} s`);
  } else {
    // Only a reload of the page (its web process died under a software renderer) may lose
    // the scheduled question; the manual check announces the release again.
    assert.notEqual(await petPage(), firstPet, `no question after ${waited} s:\n${app.stderr()}`);
    for (let attempt = 0; !question && attempt < 3; attempt += 1) {
      await askPet('window.kestrow.updateCheck().then(() => null)', 20000).catch(() => {});
      question = await waitFor('the update question', () => askPet(QUESTION), { timeout: 20000, every: 250 })
        .catch(() => null);
    }
  }
  assert.equal(question, '有新版本 0.9.0（现在是 0.1.3）：\n修好了气泡的位置。\n现在更新吗？装好会自动重启。');

  // A page loaded again (see above) opens its card again: put it away as before.
  if (await askPet(CARD_OPEN)) await closeCard();
  // The box is on screen once the page has painted it (a busy machine takes a while).
  const shot = join(SHOTS, 'update-question.png');
  const ok = await waitFor('the confirm box on screen', async () => colourBox(await desk.screenshot(shot), OK_BORDER),
    { every: 500 }).catch(() => null);
  assert.ok(ok, `the OK button is on screen (${shot})`);
  const [w, h] = [ok.right - ok.left, ok.bottom - ok.top];
  assert.ok(w > 30 && w < 160 && h > 15 && h < 60, JSON.stringify(ok));
  await desk.xdotool('mousemove', '--sync', String(Math.round((ok.left + ok.right) / 2)), String(Math.round((ok.top + ok.bottom) / 2)));
  await sleep(200);
  await desk.xdotool('click', '1');

  const marker = join(dir, 'stub-ran.txt');
  await waitFor('the new release to run', () => access(marker).then(() => true, () => false), { timeout: 60000, every: 250 })
    .catch((e) => { throw new Error(`${e.message}\n${app.stderr()}`); });
  assert.equal((await readFile(marker, 'utf8')).trim(), 'new release');
  const ended = await Promise.race([app.exited, sleep(10000).then(() => null)]);
  assert.deepEqual(ended, { code: 0, signal: null }, app.stderr());
  assert.equal(await readFile(join(dir, 'kestrow'), 'utf8'), await readFile(join(dir, 'pkg.bin'), 'utf8'));
});
