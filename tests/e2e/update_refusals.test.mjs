// The updater against a hostile update server, with the real program: a copy of the test
// build in a temporary folder (with lower limits: a 2 s check deadline, a 48 MiB package
// bound) checks a local HTTPS server on request. A redirect to plain HTTP, a trickled
// manifest, an endless package, a package signed with another key and an old signed build
// offered under a new number are each refused with the error said, nothing announced as
// installed and the program running on; a start removes what a cut install left.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { copyFile, mkdir, mkdtemp, readdir, readFile, rm, stat, writeFile, chmod, access } from 'node:fs/promises';
import { createInterface } from 'node:readline';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  PROBE_BIN, startDesktop, startKestrow, dismissSignInCard, clickConfirmButton, waitFor, sleep,
} from './harness.mjs';
import { RECORD_BUBBLE, bubbleText } from './signin.mjs';
import { makeKey, sign, startUpdateServer } from './update_support.mjs';

const SHOTS = join(process.env.KESTROW_BUILD_DIR ?? 'build', 'e2e-shots');
const PACKAGE_BOUND = 48 << 20;
const QUESTION = "(() => { const c = document.getElementById('confirm'); return c.style.display !== 'none' && c.offsetWidth > 0 && document.getElementById('confirm-msg').textContent; })()";

let dir;
let server;
let desk;
let app;
let holder;
let exeBefore;

const exe = () => join(dir, 'kestrow');
const routes = (table) => writeFile(join(dir, 'routes.json'), JSON.stringify(table));
const manifest = (version, signature) => JSON.stringify({
  version, notes: '测试', platforms: { 'linux-x86_64': { url: server.url('/pkg'), signature } },
});
// The pet page as it is now (a page whose web process ended is loaded again).
const pet = () => app.page('/pet.html');
const ask = async (code, timeout = 5000) => (await pet()).eval(code, { timeout });

// A file held locked the way a running install holds its file, by one process (killed at
// the end).
async function holdLocked(path) {
  const proc = spawn('sh', ['-c', 'exec 9<"$1"; flock 9; echo held; exec sleep 600 >/dev/null', 'sh', path],
    { stdio: ['ignore', 'pipe', 'inherit'] });
  await new Promise((ok) => createInterface({ input: proc.stdout }).once('line', ok));
  proc.stdout.destroy();
  return proc;
}

const memory = async (field) => {
  const status = await readFile(`/proc/${app.proc.pid}/status`, 'utf8');
  return Number(new RegExp(`^${field}:\\s+(\\d+) kB`, 'm').exec(status)[1]) * 1024;
};

before(async () => {
  await mkdir(SHOTS, { recursive: true });
  dir = await mkdtemp(join(tmpdir(), 'kestrow-e2e-update-refusals-'));
  server = await startUpdateServer(dir);
  const pubkey = await makeKey(dir, 'release');
  await makeKey(dir, 'other');
  await copyFile(PROBE_BIN, exe());
  await chmod(exe(), 0o755);
  // What installs cut short left: one abandoned, one still being written by another install.
  await writeFile(join(dir, '.kestrow.tmp-Ab12Cd'), Buffer.alloc(1 << 20));
  await writeFile(join(dir, '.kestrow.tmp-Held01'), 'being written');
  holder = await holdLocked(join(dir, '.kestrow.tmp-Held01'));
  await writeFile(join(dir, '.kestrow.tmp-x'), 'not ours');
  exeBefore = await stat(exe());
  desk = await startDesktop();
  app = await startKestrow(desk, {
    probe: true,
    bin: exe(),
    env: {
      KESTROW_UPDATE_URL: server.url('/latest.json'),
      KESTROW_E2E_UPDATE_CA: server.ca,
      KESTROW_E2E_UPDATE_PUBKEY: pubkey,
      KESTROW_E2E_UPDATE_LIMITS: JSON.stringify({ checkDeadlineMs: 2000, packageBytes: PACKAGE_BOUND }),
      XDG_DATA_HOME: join(dir, 'data'),
    },
  });
  await dismissSignInCard(await pet());
});

after(async () => {
  await app?.stop();
  await desk?.stop();
  holder?.kill();
  server?.stop();
  if (dir) await rm(dir, { recursive: true, force: true });
});

test('a start removes the hidden file a cut install left, but not one a running install holds', async () => {
  await assert.rejects(access(join(dir, '.kestrow.tmp-Ab12Cd')));
  for (const name of ['.kestrow.tmp-Held01', '.kestrow.tmp-x', 'kestrow']) await access(join(dir, name));
});

test('a check redirected to plain HTTP is refused and nothing is offered', async () => {
  const plain = server.plainUrl('/m');
  await routes({
    '/latest.json': { status: 302, location: plain },
    '/m': {
      body: JSON.stringify({ version: '1.0.0-rc', notes: 'VIA PLAIN HTTP', url: server.url('/pkg'), signature: 'c2ln' }),
    },
  });
  const answer = await ask('window.kestrow.updateCheck()', 20000);
  const from = server.url('/latest.json');
  assert.deepEqual(answer, { error: `error sending request for url (${from}): refused ${plain}: updates are only fetched over https` });
  await sleep(500);
  assert.equal(await ask(QUESTION), false);
  assert.ok(!(await server.requests()).some((line) => line.startsWith('GET /m ')), 'the plain address was never asked');
});

test('a manifest sent a byte a second fails at the check deadline', async () => {
  await routes({ '/latest.json': { body: manifest('0.9.0', 'c2ln'), trickle: 1000 } });
  const started = Date.now();
  const answer = await ask('window.kestrow.updateCheck()', 20000);
  const took = (Date.now() - started) / 1000;
  assert.match(answer.error, /^error sending request for url \(.*\): Operation timed out after 2\d\d\d milliseconds/);
  assert.ok(took >= 1.9 && took < 8, `answered after ${took} s`);
});

// The user's way: the question, "更新", and what the pet says. Resolves with the error the
// pet said.
async function acceptAndHearTheError() {
  await ask(RECORD_BUBBLE);
  await ask('window.__bubbleTexts.length = 0; window.kestrow.updateCheck().then(() => true)', 20000);
  await waitFor('the update question', () => ask(QUESTION));
  await clickConfirmButton(desk, await pet(), 'confirm-ok');
  return waitFor('the failure said', async () => {
    const shown = await ask(bubbleText);
    return shown.startsWith('更新没成功：') && shown;
  }, { every: 100 });
}

test('a package sent without a length past the bound fails, written to disk, not held in memory', async () => {
  await writeFile(join(dir, 'pkg.bin'), 'unused');
  await routes({
    '/latest.json': { body: manifest('0.9.0', await sign(dir, 'release', 'pkg.bin')) },
    '/pkg': { endless: true },
  });
  const entries = (await readdir(dir)).sort();
  const rssBefore = await memory('VmRSS');
  // The peak is counted from here.
  await writeFile(`/proc/${app.proc.pid}/clear_refs`, '5');
  const said = await acceptAndHearTheError();
  assert.equal(said, `更新没成功：The update package at ${server.url('/pkg')} is larger than 48 MiB: refused`);
  const grew = (await memory('VmHWM')) - rssBefore;
  process.stdout.write(`# peak growth during the download: ${(grew / (1 << 20)).toFixed(1)} MiB\n`);
  assert.ok(grew < 16 << 20, `the program grew by ${(grew / (1 << 20)).toFixed(1)} MiB`);
  assert.deepEqual((await readdir(dir)).sort(), entries);
});

test('a package the release key did not sign for this version: the error is said, no restart', async () => {
  await writeFile(join(dir, 'pkg.bin'), '#!/bin/sh\necho must never run\n');
  const cases = [
    [await sign(dir, 'other', 'pkg.bin'), 'The signature was created with a different key than the one provided'],
    [await sign(dir, 'release', 'pkg.bin', { trusted: 'kestrow 0.0.1 old build' }),
      'The signature is for version 0.0.1, not for the offered version 0.9.0'],
  ];
  for (const [index, [signature, error]] of cases.entries()) {
    await routes({ '/latest.json': { body: manifest('0.9.0', signature) }, '/pkg': { file: 'pkg.bin' } });
    const said = await acceptAndHearTheError();
    assert.equal(said, `更新没成功：${error}`);
    await desk.screenshot(join(SHOTS, `update-refused-${index}.png`));
    // Well past the page's restart delay (1.5 s), within the error's 7 s: still running,
    // still saying it, nothing said over it, and never said it was installed.
    await sleep(3000);
    assert.equal(app.ended(), null, app.stderr());
    assert.equal(await ask(bubbleText), said);
    const heard = await ask('window.__bubbleTexts');
    assert.equal(heard.at(-1), said, JSON.stringify(heard));
    assert.ok(!heard.some((t) => t.includes('装好了')), JSON.stringify(heard));
  }
  const now = await stat(exe());
  assert.deepEqual([now.ino, now.size, now.mtimeMs], [exeBefore.ino, exeBefore.size, exeBefore.mtimeMs]);
});
