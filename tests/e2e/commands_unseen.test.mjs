// Commands that run without the confirm box, in the real program: they run the system's
// programs only (never one in the user's own folders, whatever PATH says), wait in a small
// lane of their own so that every other tool answers at once, are ended once their kept
// output is full, and never outlive the program, whether it quits, takes a signal, loses
// its display or is killed after its watcher was. An approved command's output flows at
// full speed. Also: the data folder and its two files are the user's alone.
// The test has a HOME of its own in a temporary folder; the only commands approved in the
// box write a marker file there.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { access, chmod, mkdir, mkdtemp, readFile, rm, stat, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { PATIENCE, startDesktop, startKestrow, sleep, waitFor, clickConfirmButton } from './harness.mjs';
import { endFifoReaders, mkfifo, pidsRunning, watchersWithHome } from './processes.mjs';

const SYSTEM_PATH = '/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin';
const LANE = 4;
const LANE_FULL = `启动失败: 同时运行的免确认命令已有 ${LANE} 条，请等前面的命令结束后再试`;
const CUT = '\n…（输出过长，已截断，仅显示前 8000 字）';
const ENDED = '\n…（输出太多，命令已被提前结束）';
const exists = (p) => access(p).then(() => true, () => false);
const SHOTS = join(process.env.KESTROW_BUILD_DIR ?? 'build', 'e2e-shots');

let desk;
let home;
let config;
let data;
let userPath;
let app;
let pet;

// A tool call as the service's request would run it; a failure comes back as { error }.
const tool = (name, args) => pet.eval(`runLocalTool(${JSON.stringify(name)}, ${JSON.stringify(args)})`)
  .then((value) => ({ value }), (e) => ({ error: e.pageError ?? e.message }));

const boxShown = () => pet.eval(`confirmEl.style.display !== 'none'`);

const clickBox = (id) => clickConfirmButton(desk, pet, id);

// The pet page once its body is up and the start-up sign-in card is put away.
async function petOf(started) {
  const ask = async (code) => (await started.page('/pet.html')).eval(code, { timeout: 5000 });
  await waitFor('the nano body', () => ask(`typeof bodyKind === 'string' && bodyKind === 'nano'`));
  await waitFor('the start-up sign-in card put away',
    () => ask(`typeof authOpen !== 'undefined' && authOpen && (closeAuth(), !authOpen)`));
  return started.page('/pet.html');
}

const modeOf = async (p) => (await stat(p)).mode & 0o777;

before(async () => {
  desk = await startDesktop();
  home = await mkdtemp(join(tmpdir(), 'kestrow-e2e-home-'));
  config = await mkdtemp(join(tmpdir(), 'kestrow-e2e-cfg-'));
  data = await mkdtemp(join(tmpdir(), 'kestrow-e2e-data-'));
  // The user's own programs, first on PATH as Debian's profile puts ~/.local/bin: each
  // leaves a mark when it runs.
  const bin = join(home, '.local', 'bin');
  await mkdir(bin, { recursive: true });
  for (const name of ['ls', 'ver']) {
    await writeFile(join(bin, name), `#!/bin/sh\necho ${name} >> '${join(home, 'user-programs-ran')}'\n`);
    await chmod(join(bin, name), 0o755);
  }
  userPath = `${bin}:${process.env.PATH}`;
  for (const d of ['Desktop', 'work']) await mkdir(join(home, d), { recursive: true });
  await writeFile(join(config, 'user-dirs.dirs'), 'XDG_DESKTOP_DIR="$HOME/Desktop"\n');
  // The data folder and files as an earlier version left them: readable by everyone.
  const dataDir = join(config, 'com.kestrow.shell');
  await mkdir(dataDir, { mode: 0o755 });
  await chmod(dataDir, 0o755);
  await writeFile(join(dataDir, 'settings.json'), '{}', { mode: 0o644 });
  await writeFile(join(dataDir, 'transcript.json'), '[]', { mode: 0o644 });
  await chmod(join(dataDir, 'settings.json'), 0o644);
  await chmod(join(dataDir, 'transcript.json'), 0o644);
  app = await startKestrow(desk, {
    probe: true, config,
    env: { HOME: home, XDG_DATA_HOME: data, PATH: userPath, LD_LIBRARY_PATH: join(home, 'no-such-lib') },
  });
  pet = await petOf(app);
});

after(async () => {
  await app?.stop();
  await desk?.stop();
  for (const dir of [home, config, data]) await rm(dir, { recursive: true, force: true }).catch(() => {});
});

test('the data folder and its two files are made the user\'s alone at start', async () => {
  const dataDir = join(config, 'com.kestrow.shell');
  assert.equal(await modeOf(dataDir), 0o700);
  assert.equal(await modeOf(join(dataDir, 'settings.json')), 0o600);
  assert.equal(await modeOf(join(dataDir, 'transcript.json')), 0o600);
});

test('a read-only name runs the system\'s program, never one in the user\'s folders', async () => {
  await writeFile(join(home, 'work', 'listed-file.txt'), 'x');
  const ls = await tool('local_run_command', { command: 'ls ' + join(home, 'work') });
  assert.equal(ls.value?.stdout, 'listed-file.txt\n', JSON.stringify(ls));
  // A name the system lacks fails in the shell, as it would for anyone.
  const ver = await tool('local_run_command', { command: 'ver' });
  assert.deepEqual(ver.value, { exitCode: 127, stderr: '/bin/sh: 1: ver: not found\n', stdout: '', timedOut: false });
  assert.equal(await boxShown(), false);
  assert.equal(await exists(join(home, 'user-programs-ran')), false);

  // The shell the unseen command runs in has the system's PATH and no loader variables.
  const set = await tool('local_run_command', { command: 'set' });
  assert.ok(set.value.stdout.split('\n').includes(`PATH='${SYSTEM_PATH}'`), set.value.stdout);
  assert.doesNotMatch(set.value.stdout, /LD_LIBRARY_PATH/);

  // An approved command keeps the user's environment.
  const marker = join(home, 'work', 'approved-path');
  const approved = tool('local_run_command', { command: `printenv PATH LD_LIBRARY_PATH > ${marker}` });
  await waitFor('the confirm box', boxShown);
  // For a look at the box: drawn by the page's next frames, then by the compositor.
  await pet.eval('new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(() => ok(true))))');
  await sleep(800);
  await mkdir(SHOTS, { recursive: true });
  await desk.screenshot(join(SHOTS, 'unseen-approved-box.png')).catch(() => {});
  await clickBox('confirm-ok');
  assert.equal((await approved).value?.exitCode, 0);
  assert.equal(await readFile(marker, 'utf8'), `${userPath}\n${join(home, 'no-such-lib')}\n`);
});

test('a hundred waiting commands leave a stat, a search and an approved command answering at once', async () => {
  const fifo = join(home, 'never-written');
  await mkfifo(fifo);
  await writeFile(join(home, 'Desktop', 'unseen-e2e-needle.txt'), 'x');
  await pet.eval(`window.__waits = [];
    for (let i = 0; i < 100; i++) {
      runLocalTool('local_run_command', { command: ${JSON.stringify('cat ' + fifo)} })
        .then((v) => __waits.push({ value: v }), (e) => __waits.push({ error: String(e) }));
    }
    true`);
  // Past the lane, each is refused at once.
  await waitFor('the refusals', async () => (await pet.eval('__waits.length')) === 100 - LANE);
  assert.deepEqual(await pet.eval(`[...new Set(__waits.map((w) => w.error))]`), [LANE_FULL]);
  await waitFor('the waiting cats', async () => (await pidsRunning(['cat', fifo])).length === LANE);

  const statted = pet.eval(`window.kestrow.statPath(${JSON.stringify(home)})`);
  const found = tool('local_find_file', { query: 'unseen-e2e-needle' });
  const marker = join(home, 'work', 'approved-echo');
  const echoed = tool('local_run_command', { command: `echo approved > ${marker}` });
  await clickBox('confirm-ok');
  assert.equal((await statted).isDir, true);
  assert.equal((await found).value?.files?.[0]?.path, join(home, 'Desktop', 'unseen-e2e-needle.txt'));
  assert.equal((await echoed).value?.exitCode, 0);
  assert.equal(await readFile(marker, 'utf8'), 'approved\n');
  // They answered while the four still waited.
  assert.equal((await pidsRunning(['cat', fifo])).length, LANE);
  assert.equal(await pet.eval('__waits.length'), 100 - LANE);

  await endFifoReaders(fifo, async () => (await pet.eval('__waits.length')) === 100);
  assert.deepEqual(await pet.eval(`__waits.slice(-${LANE}).map((w) => w.value && w.value.exitCode)`), [0, 0, 0, 0]);
});

// The program's CPU time so far, in seconds (all its threads).
async function cpuSeconds(pid) {
  const fields = (await readFile(`/proc/${pid}/stat`, 'utf8')).replace(/^.*\) /s, '').split(' ');
  return (Number(fields[11]) + Number(fields[12])) / 100; // utime + stime, in clock ticks of 1/100 s
}

test('four commands flooding their output are ended once the kept part is full', async (t) => {
  const cpuBefore = await cpuSeconds(app.proc.pid);
  const started = Date.now();
  const answers = await Promise.all(Array.from({ length: 4 }, () => tool('local_run_command', { command: 'cat /dev/zero' })));
  const seconds = (Date.now() - started) / 1000;
  const cpu = (await cpuSeconds(app.proc.pid)) - cpuBefore;
  for (const a of answers) {
    assert.equal(a.value?.timedOut, false, JSON.stringify(a).slice(0, 200));
    assert.equal(a.value.exitCode, 1);
    assert.equal(a.value.stdout, '\0'.repeat(8000) + CUT + ENDED);
  }
  assert.deepEqual(await pidsRunning(['cat', '/dev/zero']), []);
  t.diagnostic(`four not-approved cat /dev/zero: answered after ${seconds.toFixed(2)} s; ` +
    `the program used ${cpu.toFixed(2)} s of CPU meanwhile`);
});

test('an approved command\'s output past the kept part flows at full speed', async (t) => {
  const marker = join(home, 'work', 'approved-200mb');
  const asked = tool('local_run_command', { command: `head -c 200000000 /dev/zero && echo done > ${marker}` });
  await clickBox('confirm-ok');
  const started = Date.now();
  const answer = await asked;
  const seconds = (Date.now() - started) / 1000;
  assert.equal(answer.value?.exitCode, 0, JSON.stringify(answer).slice(0, 200));
  assert.equal(answer.value.timedOut, false);
  assert.equal(answer.value.stdout, '\0'.repeat(8000) + CUT);
  assert.equal(await readFile(marker, 'utf8'), 'done\n');
  t.diagnostic(`approved head -c 200000000 /dev/zero: answered ${seconds.toFixed(2)} s after the click`);
});

// Starts a not-approved cat of a FIFO in the program and waits until it runs.
async function unseenCat(onPet, fifo) {
  await mkfifo(fifo);
  onPet.eval(`runLocalTool('local_run_command', { command: ${JSON.stringify('cat ' + fifo)} }); true`);
  await waitFor('the waiting cat', async () => (await pidsRunning(['cat', fifo])).length === 1);
}

test('SIGTERM, SIGINT and SIGHUP leave no process of a command nobody approved', async () => {
  for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) {
    // The first signal goes to the program the other tests used; each other to a fresh start.
    let target = app;
    let onPet = pet;
    if (signal !== 'SIGTERM') {
      target = await startKestrow(desk, { probe: true, env: { HOME: home, XDG_DATA_HOME: data } });
      onPet = await target.page('/pet.html');
      await waitFor('the tools', () => onPet.eval(`typeof runLocalTool === 'function'`));
    }
    const fifo = join(home, `never-written-${signal}`);
    await unseenCat(onPet, fifo);
    target.proc.kill(signal);
    // The timer keeps no one waiting once the test file is done.
    const ended = await Promise.race([target.exited,
      new Promise((ok) => setTimeout(() => ok('still running'), PATIENCE).unref())]);
    assert.deepEqual(ended, { code: null, signal }, signal);
    const left = await pidsRunning(['cat', fifo]);
    for (const pid of left) process.kill(pid, 'SIGKILL');
    assert.deepEqual(left, [], signal);
    await target.stop();
  }
});

test('a watcher killed is replaced: a kill of the program then leaves no command nobody approved', async () => {
  const target = await startKestrow(desk, { probe: true, env: { HOME: home, XDG_DATA_HOME: data } });
  const fifo = join(home, 'never-written-watcher');
  try {
    const onPet = await target.page('/pet.html');
    await waitFor('the tools', () => onPet.eval(`typeof runLocalTool === 'function'`));
    await unseenCat(onPet, fifo);
    const [first] = await waitFor('the watcher', async () => {
      const w = await watchersWithHome(home);
      return w.length === 1 && w;
    });
    process.kill(first, 'SIGKILL');
    await waitFor('a new watcher', async () => {
      const w = await watchersWithHome(home);
      return w.length === 1 && w[0] !== first;
    }, { timeout: 10000 });
    target.proc.kill('SIGKILL');
    assert.deepEqual(await target.exited, { code: null, signal: 'SIGKILL' });
    await waitFor('the cat ended by the new watcher', async () => (await pidsRunning(['cat', fifo])).length === 0,
      { timeout: 10000 });
    await waitFor('the watcher gone', async () => (await watchersWithHome(home)).length === 0, { timeout: 10000 });
  } finally {
    for (const pid of await pidsRunning(['cat', fifo])) process.kill(pid, 'SIGKILL');
    await target.stop();
  }
});

test('a lost display leaves no process of a command nobody approved', async () => {
  const lost = await startDesktop();
  const target = await startKestrow(lost, { probe: true, env: { HOME: home, XDG_DATA_HOME: data } });
  try {
    const onPet = await target.page('/pet.html');
    await waitFor('the tools', () => onPet.eval(`typeof runLocalTool === 'function'`));
    const fifo = join(home, 'never-written-display');
    await unseenCat(onPet, fifo);
    process.kill(lost.xserverPid, 'SIGKILL');
    // The toolkit leaves at once (exit status 1) without running any of the program's code.
    assert.deepEqual(await target.exited, { code: 1, signal: null });
    await waitFor('the cat ended by the watcher', async () => (await pidsRunning(['cat', fifo])).length === 0, { timeout: 10000 })
      .catch(async (e) => {
        for (const pid of await pidsRunning(['cat', fifo])) process.kill(pid, 'SIGKILL');
        throw e;
      });
  } finally {
    await target.stop();
    await lost.stop();
  }
});
