// Watches made by the fake service's "local_watch" requests, on the real machine: a
// process found through /proc (relayed to the other devices), a process with an all-digit
// name checked through ps (on time while the service's own commands fill their lane), the
// signal file under HOME, the stop words typed into the input bar, and a stored watch
// resumed after a restart.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { appendFile, copyFile, mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { PATIENCE, startDesktop, startKestrow, sleep, waitFor } from './harness.mjs';
import { signInFromCard } from './signin.mjs';
import { endFifoReaders, mkfifo, pidsRunning } from './processes.mjs';
import { startFakeService } from '../fakes/assistant-service.mjs';

const PHONE = '13800000023';
const PASSWORD = 'e2e-pass-23';

let desk;
let fake;
let home;
let config;
let data;
const procs = [];
before(async () => {
  fake = await startFakeService({ accounts: [{ phone: PHONE, password: PASSWORD, userId: 'u23' }] });
  desk = await startDesktop();
  home = await mkdtemp(join(tmpdir(), 'kestrow-e2e-home-'));
  config = await mkdtemp(join(tmpdir(), 'kestrow-e2e-cfg-'));
  data = await mkdtemp(join(tmpdir(), 'kestrow-e2e-data-'));
  await mkdir(join(config, 'com.kestrow.shell'), { recursive: true });
  await writeFile(join(config, 'com.kestrow.shell', 'settings.json'), JSON.stringify({ serverUrl: fake.url, account: PHONE }));
});
after(async () => {
  for (const p of procs) p.kill('SIGKILL');
  await desk?.stop();
  await fake?.close();
  for (const dir of [home, config, data]) await rm(dir, { recursive: true, force: true }).catch(() => {});
});

const file = (name) => join(config, 'com.kestrow.shell', name);
const transcript = async () => JSON.parse(await readFile(file('transcript.json'), 'utf8').catch(() => '[]'));
const lines = async () => (await transcript()).map((e) => e.content);
const notices = async () => (await lines()).filter((l) => l.startsWith('👀 盯到了'));
const storedWatches = async () => JSON.parse(await readFile(file('settings.json'), 'utf8')).watches;

// A copy of sleep under another name, running.
async function sleeper(name) {
  const bin = join(home, name);
  await copyFile('/bin/sleep', bin).catch(() => copyFile('/usr/bin/sleep', bin));
  const proc = spawn(bin, ['600'], { stdio: 'ignore' });
  await new Promise((ok) => proc.on('spawn', ok));
  procs.push(proc);
  return proc;
}

// Process names of this run only: other runs of this test on the machine start their own
// sleepers, and a watch by name must find one process (names stay within the 15 characters
// /proc keeps).
const JOB = `render${process.pid}`;
const DIGITS = String(900000000 + process.pid);
const LATE = `late${process.pid}`;

const start = () => startKestrow(desk, { probe: true, config, env: { HOME: home, XDG_DATA_HOME: data } });
const watch = async (args) => (await fake.requestTool('local_watch', { action: 'create', ...args }, { timeoutMs: PATIENCE }));

test('watches from the service fire on the real machine; stop words end them; a restart resumes one', { timeout: 300000 }, async (ctx) => {
  let app = await start();
  try {
    await signInFromCard(desk, app, fake, { password: PASSWORD });
    const job = await sleeper(JOB);
    const digits = await sleeper(DIGITS);
    const a = await watch({ kind: 'process_exit', target: JOB, note: '渲染', remote: true });
    assert.equal(a.success, true, JSON.stringify(a));
    assert.equal(a.data.created, true, JSON.stringify(a));
    const b = await watch({ kind: 'process_exit', target: DIGITS });
    assert.equal(b.data.created, true, JSON.stringify(b));
    await waitFor('the receipts', async () => (await lines()).filter((l) => l.startsWith('👀 开始盯：')).length === 2);

    // Both run for 30 s: nothing is said. Then both are killed by pid, while six reads of
    // a FIFO from the service wait (four run, their lane is full, two are refused): the
    // probe of the all-digit name has a lane of its own and still speaks within two ticks.
    await sleep(30000);
    assert.deepEqual(await notices(), []);
    const fifo = join(home, 'never-written');
    await mkfifo(fifo);
    const reads = [];
    for (let i = 0; i < 6; i += 1) {
      const read = { answer: null };
      fake.requestTool('local_run_command', { command: `cat ${fifo}` }, { timeoutMs: PATIENCE })
        .then((a) => { read.answer = a; }, (e) => { read.answer = { error: String(e) }; });
      reads.push(read);
    }
    await waitFor('the waiting cats', async () => (await pidsRunning(['cat', fifo])).length === 4);
    process.kill(job.pid, 'SIGKILL');
    process.kill(digits.pid, 'SIGKILL');
    const killedAt = Date.now();
    await waitFor('both notices', async () => (await notices()).length === 2, { every: 500, timeout: 20000 });
    ctx.diagnostic(`both notices ${((Date.now() - killedAt) / 1000).toFixed(1)} s after the kills, four cats waiting`);
    assert.equal((await pidsRunning(['cat', fifo])).length, 4);
    await endFifoReaders(fifo, () => reads.every((r) => r.answer));
    assert.deepEqual(reads.map((r) => r.answer.success).sort(), [false, false, true, true, true, true],
      JSON.stringify(reads.map((r) => r.answer)));
    const said = await notices();
    assert.ok(said.some((l) => new RegExp(`^👀 盯到了：渲染\n进程 ${JOB}（.+ 启动的那个） 已经结束（这边盯了 1 分钟）。$`).test(l)), said.join(' | '));
    assert.ok(said.some((l) => new RegExp(`^👀 盯到了：${DIGITS}\n进程 ${DIGITS}（.+ 启动的那个） 已经结束`).test(l)), said.join(' | '));
    await waitFor('the relay', () => fake.notices.length === 1);
    assert.match(fake.notices[0].content, new RegExp(`^👀 渲染：进程 ${JOB}（.+ 启动的那个） 已经结束（这边盯了 1 分钟）。$`));
    // The page stores what is left a moment after it has said the notices.
    await waitFor('the fired watches out of the store', async () => (await storedWatches()).length === 0);

    // The signal file under HOME.
    const signal = join(home, '.kestrow', 'events.log');
    await mkdir(join(home, '.kestrow'), { recursive: true });
    await writeFile(signal, '[old] earlier line\n');
    const s = await watch({ kind: 'signal' });
    assert.deepEqual(s.data.recentSignals, ['[old] earlier line']);
    await appendFile(signal, '[done] codex 完成了一轮\n');
    await waitFor('the signal notice', async () => (await notices()).some((l) => l.includes('[done] codex 完成了一轮')),
      { every: 500 });

    // "别盯了" typed into the input bar ends it without the service.
    const pet = await app.page('/pet.html');
    await desk.xdotool('key', 'alt+space');
    await waitFor('the input bar', () => pet.eval('barOpen && document.activeElement === qEl && document.hasFocus()'));
    await desk.paste('别盯了', () => pet.eval(`qEl.value === '别盯了'`));
    await desk.xdotool('key', 'Return');
    const sentence = '好，不盯了：' + signal + '。现在没有在盯的事了';
    await waitFor('the engine\'s sentence', async () => (await lines()).includes(sentence));
    const t = (await transcript()).slice(-2).map((e) => [e.role, e.content]);
    assert.deepEqual(t, [['user', '别盯了'], ['assistant', sentence]]);
    await waitFor('the slot emptied', async () => (await storedWatches()).length === 0);
    assert.deepEqual(fake.framesIn('chat.send'), []);

    // A stored process watch whose process ends while the program is down.
    const late = await sleeper(LATE);
    assert.equal((await watch({ kind: 'process_exit', target: LATE })).data.created, true);
    await waitFor('the stored watch', async () => (await storedWatches()).length === 1);
    await app.stop();
    process.kill(late.pid, 'SIGKILL');
    app = await start();
    await waitFor('the notice after the restart', async () => (await notices()).some((l) => l.startsWith(`👀 盯到了：${LATE}\n`)),
      { every: 500 });
  } finally {
    await app.stop();
  }
});
