// Start-up on a real X desktop: the pet window's properties, the instance lock, and the
// self-test window sequence.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import {
  chmod, lstat, mkdir, mkdtemp, readdir, readFile, rm, stat, symlink, writeFile,
} from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  startDesktop, startKestrow, startPet, startClickRecorder, petWindow, waitFor, sleep, KESTROW_BIN,
} from './harness.mjs';

const SHOTS = join(process.env.KESTROW_BUILD_DIR ?? 'build', 'e2e-shots');
let desk;
before(async () => { desk = await startDesktop(); await mkdir(SHOTS, { recursive: true }); });
after(async () => { await desk?.stop(); });

function runSecond(env) {
  return new Promise((ok) => {
    const p = spawn(KESTROW_BIN, [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
    let err = '';
    p.stderr.on('data', (d) => { err += d; });
    p.on('exit', (code) => ok({ code, err }));
  });
}

test('pet window: undecorated, above, off the taskbar, on the work area, not focused; a second start exits 0', async () => {
  const other = await startClickRecorder(desk, { name: 'kestrow-focus-holder' });
  await desk.xdotool('windowactivate', '--sync', other.id);
  const app = await startKestrow(desk);
  try {
    const pet = await petWindow(desk);
    const state = await desk.xprop(pet, '_NET_WM_STATE', '_MOTIF_WM_HINTS', 'WM_NAME', '_NET_WM_NAME');
    assert.match(state, /_NET_WM_STATE_ABOVE/);
    assert.match(state, /_NET_WM_STATE_SKIP_TASKBAR/);
    // Motif hints: flags, functions, decorations = 0.
    assert.match(state, /_MOTIF_WM_HINTS\(_MOTIF_WM_HINTS\) = 0x2, 0x0, 0x0/);
    assert.match(state, /豆团/);
    await waitFor('the pet covering the work area', async () => {
      const g = await desk.geometry(pet);
      return g.x === 0 && g.y === 0 && g.width === desk.width && g.height === desk.height;
    });
    const focused = (await desk.xdotool('getwindowfocus')).trim();
    assert.equal(focused, other.id, 'the pet took the focus at start');

    const second = await runSecond(app.env);
    assert.equal(second.code, 0);
    assert.equal(second.err, 'kestrow is already running\n');
    assert.equal(app.ended(), null, 'the running instance reacted to the second start');

    await sleep(1500);
    await desk.screenshot(join(SHOTS, 'pet-window.png'));
  } finally {
    await app.stop();
    other.stop();
  }
});

test('KESTROW_AUTOTEST opens settings about 4 s after start and chat about 4 s later', async () => {
  const app = await startKestrow(desk, { env: { KESTROW_AUTOTEST: '' } });
  try {
    await petWindow(desk);
    const t0 = Date.now();
    const [settings] = await waitFor('the settings window', () => desk.findWindows('^豆团设置$').then((x) => x.length && x), { timeout: 9000 });
    const t1 = Date.now();
    const [chat] = await waitFor('the chat window', () => desk.findWindows('^和它说话$').then((x) => x.length && x), { timeout: 9000 });
    const t2 = Date.now();
    // Measured from when the test first sees the pet, which is a little after set-up.
    assert.ok(t1 - t0 > 1500 && t1 - t0 < 8000, `settings after ${t1 - t0} ms`);
    assert.ok(t2 - t1 > 2000 && t2 - t1 < 7000, `chat ${t2 - t1} ms after settings`);
    assert.match(app.stderr(), /\[win\] settings created\n/);
    assert.match(app.stderr(), /\[win\] chat created\n/);
    const g = await desk.geometry(settings);
    assert.deepEqual([g.width, g.height], [580, 660]);
    const c = await desk.geometry(chat);
    assert.deepEqual([c.width, c.height], [460, 640]);
    await desk.screenshot(join(SHOTS, 'autotest-windows.png'));
  } finally {
    await app.stop();
  }
});

test('without a display it says so and ends with status 1, not a crash', async () => {
  const config = await mkdtemp(join(tmpdir(), 'kestrow-e2e-cfg-'));
  try {
    for (const display of [null, ':97']) {
      const env = { ...process.env, XDG_CONFIG_HOME: config, KESTROW_NO_UPDATE: '1' };
      delete env.WAYLAND_DISPLAY;
      if (display) env.DISPLAY = display; else delete env.DISPLAY;
      const r = await runSecond(env);
      assert.equal(r.code, 1, JSON.stringify(r));
      assert.match(r.err, /^failed to run kestrow: cannot open the display/);
    }
  } finally {
    await rm(config, { recursive: true, force: true });
  }
});

// Another user can bind the abstract name the channel used to have; the channel now lives
// in the user's runtime folder, so a second start still shows a hidden pet.
test('a channel name taken by another user does not stop a second start from showing the pet',
  { skip: process.getuid() !== 0 && 'needs root to run a process as another user' }, async () => {
    const name = 'kestrow-' + process.getuid();
    const squatter = spawn(process.execPath, ['-e',
      `require('net').createServer().listen('\\0${name}', () => console.log('bound'))`],
    { uid: 65534, gid: 65534, stdio: ['ignore', 'pipe', 'inherit'] });
    try {
      await new Promise((ok, fail) => {
        squatter.stdout.on('data', ok);
        squatter.on('exit', () => fail(new Error('the squatter did not bind')));
      });
      const { app, pet } = await startPet(desk);
      try {
        assert.doesNotMatch(app.stderr(), /show channel could not be opened/);
        const id = await petWindow(desk);
        await pet.eval('window.kestrow.hidePet()');
        await waitFor('hidden', async () => !(await desk.geometry(id)).viewable);
        const second = await runSecond(app.env);
        assert.equal(second.code, 0);
        await waitFor('shown by the second start', async () => (await desk.geometry(id)).viewable, { timeout: 3000 });
      } finally {
        await app.stop();
      }
    } finally {
      squatter.kill();
    }
  });

// Settings and transcript kept with the user's dotfiles as links: every save replaces the
// file the link leads to in its own folder and with its own mode, and another program's
// partial write beside it stays; what earlier versions left in the data folder goes.
test('files kept elsewhere through links keep their links, modes and neighbours', async () => {
  const config = await mkdtemp(join(tmpdir(), 'kestrow-e2e-cfg-'));
  const dir = join(config, 'com.kestrow.shell');
  const dotfiles = join(config, 'dotfiles');
  const theirs = join(dotfiles, '.system.conf.tmp-AAAAAA');
  const modes = { 'system.conf': 0o644, 'talk.json': 0o666 };
  await mkdir(dir, { recursive: true });
  await mkdir(dotfiles);
  await writeFile(join(dotfiles, 'system.conf'), '{}');
  await writeFile(join(dotfiles, 'talk.json'), '[]');
  for (const [name, mode] of Object.entries(modes)) await chmod(join(dotfiles, name), mode);
  await writeFile(theirs, 'theirs');
  await symlink(join(dotfiles, 'system.conf'), join(dir, 'settings.json'));
  await symlink(join(dotfiles, 'talk.json'), join(dir, 'transcript.json'));
  await writeFile(join(dir, '.settings.json.tmp-Ab3xYz'), '{"half');
  const app = await startKestrow(desk, { probe: true, config });
  try {
    const pet = await app.page('/pet.html');
    await pet.eval(`window.kestrow.cfgSet('palette', 'gold'); true`);
    await pet.eval(`window.kestrow.said('user', '你好'); true`);
    await waitFor('both saved', async () => (await readFile(join(dotfiles, 'talk.json'), 'utf8')).includes('你好')
      && (await readFile(join(dotfiles, 'system.conf'), 'utf8')).includes('gold'));
    await pet.eval(`window.kestrow.storeSet('macros', [])`);
    assert.deepEqual(JSON.parse(await readFile(join(dotfiles, 'system.conf'), 'utf8')),
      { macros: [], petConfig: { palette: 'gold' } });
    for (const name of ['settings.json', 'transcript.json']) {
      assert.ok((await lstat(join(dir, name))).isSymbolicLink(), name);
    }
    for (const [name, mode] of Object.entries(modes)) {
      assert.equal((await stat(join(dotfiles, name))).mode & 0o7777, mode, name);
    }
    assert.deepEqual((await readdir(dotfiles)).sort(), ['.system.conf.tmp-AAAAAA', 'system.conf', 'talk.json']);
    assert.equal(await readFile(theirs, 'utf8'), 'theirs');
    assert.ok(!(await readdir(dir)).includes('.settings.json.tmp-Ab3xYz'), 'an earlier version\'s leftover stayed');
  } finally {
    await app.stop();
    await rm(config, { recursive: true, force: true });
  }
});
