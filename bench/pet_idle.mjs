// How much the idle pet costs the desktop. Runs the real program under Xvfb for 30 s in
// each situation and prints the CPU it used (in cores, summed over the program and every
// web-engine process it started) and the peak PSS of that process tree.
//
//   node bench/pet_idle.mjs [seconds] [case…]   (after a build; needs no display)
//
// Cases are picked by the start of their label ("pet idle", "signed in" …); none = all.
import { mkdtemp, mkdir, writeFile, readFile, readdir } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startDesktop, startKestrow, sleep, waitFor } from '../tests/e2e/harness.mjs';
import { startFakeService } from '../tests/fakes/assistant-service.mjs';

const SECONDS = Number(process.argv[2] ?? 30);
const PICKED = process.argv.slice(3);
const TICKS = 100; // clock ticks a second (getconf CLK_TCK)

async function processTree(root) {
  const parents = new Map();
  for (const name of await readdir('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = await readFile(`/proc/${name}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      parents.set(Number(name), Number(fields[1]));
    } catch { /* gone */ }
  }
  const tree = new Set([root]);
  let grew = true;
  while (grew) {
    grew = false;
    for (const [pid, ppid] of parents) {
      if (!tree.has(pid) && tree.has(ppid)) { tree.add(pid); grew = true; }
    }
  }
  return [...tree];
}

// utime + stime of each process, by pid.
async function cpuTicks(pids) {
  const ticks = new Map();
  for (const pid of pids) {
    try {
      const stat = await readFile(`/proc/${pid}/stat`, 'utf8');
      const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      ticks.set(pid, Number(f[11]) + Number(f[12]));
    } catch { /* gone */ }
  }
  return ticks;
}

// Ticks used between two readings; a process that started in between counts from 0.
function ticksUsed(before, after) {
  let used = 0;
  for (const [pid, t] of after) used += t - (before.get(pid) ?? 0);
  return used;
}

async function pssKiB(pids) {
  let total = 0;
  for (const pid of pids) {
    try {
      const m = /^Pss:\s+(\d+) kB/m.exec(await readFile(`/proc/${pid}/smaps_rollup`, 'utf8'));
      if (m) total += Number(m[1]);
    } catch { /* gone */ }
  }
  return total;
}

// setUp(app) runs once the program is up (with probe: true it can drive the pages).
async function measure(label, { petConfig = {}, env = {}, warmup = 10, probe = false, setUp } = {}) {
  if (PICKED.length && !PICKED.some((p) => label.startsWith(p))) return;
  const config = await mkdtemp(join(tmpdir(), 'kestrow-bench-'));
  await mkdir(join(config, 'com.kestrow.shell'), { recursive: true });
  await writeFile(join(config, 'com.kestrow.shell', 'settings.json'), JSON.stringify({ petConfig }));
  const desk = await startDesktop();
  const app = await startKestrow(desk, { config, env, probe });
  try {
    if (setUp) await setUp(app);
    await sleep(warmup * 1000);
    const pids = await processTree(app.proc.pid);
    const t0 = await cpuTicks(pids);
    const start = Date.now();
    let peak = 0;
    while (Date.now() - start < SECONDS * 1000) {
      peak = Math.max(peak, await pssKiB(await processTree(app.proc.pid)));
      await sleep(1000);
    }
    const used = ticksUsed(t0, await cpuTicks(await processTree(app.proc.pid)));
    const cores = used / TICKS / ((Date.now() - start) / 1000);
    console.log(`${label.padEnd(34)} ${cores.toFixed(3)} cores   peak PSS ${(peak / 1024).toFixed(1)} MiB   (${pids.length} processes)`);
  } finally {
    await app.stop();
    await desk.stop();
  }
}

console.log(`idle pet, ${SECONDS} s each, 1280x800 Xvfb with a compositor`);
await measure('pet idle');
await measure('craft idle', { petConfig: { body: 'craft' } });
// Asleep: the sleep threshold set to 3 s, so the pet is asleep before measuring starts.
await measure('pet asleep', { petConfig: { b_sleep: 0.05 } });
// The self-test sequence opens settings after 4 s and chat after 8 s.
await measure('pet with settings and chat open', { env: { KESTROW_AUTOTEST: '1' }, warmup: 12 });

// The sign-in card open (the service named in settings.json), left alone.
await measure('sign-in card open', {
  probe: true,
  async setUp(app) {
    const pet = await app.page('/pet.html');
    await waitFor('the sign-in card', () => pet.eval('authOpen'), { timeout: 20000 });
  },
});

// Signed in and connected to the (fake) service, then left alone: only the keep-alive runs.
{
  const fake = await startFakeService({ accounts: [{ phone: '13800000099', password: 'bench-pass', userId: 'bench' }] });
  try {
    await measure('signed in, connected, idle', {
      probe: true,
      async setUp(app) {
        const pet = await app.page('/pet.html');
        const session = { token: fake.issueToken('13800000099'), user: { userId: 'bench' }, serverUrl: fake.url, account: '13800000099' };
        await pet.eval(`window.kestrow.publishSession(${JSON.stringify(session)}), true`);
        await waitFor('the pet connected', () => fake.connections().some((c) => c.connected), { timeout: 20000 });
      },
    });
  } finally {
    await fake.close();
  }
}
