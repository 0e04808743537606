// How much the idle pet costs the desktop. Runs the real program (its test build, so the
// pages can be driven) under Xvfb with a compositor at 1280x800 and prints, per situation,
// the CPU used by the program's own process, its web-engine processes and the X server,
// in cores, and the peak PSS of the program's process tree.
//
//   node bench/pet_idle.mjs [seconds] [case…]     (after a build; needs no display)
//   KESTROW_BENCH_THREADS=1 also prints the busiest threads of each run.
//
// Cases are picked by the start of their label; none = every case but "soak".
//   pet idle, craft idle, pet asleep, pet with settings and chat open
//        each measured with KESTROW_RENDERER=gpu and =cpu side by side, interleaved, ROUNDS
//        times (KESTROW_BENCH_ROUNDS, default 3); medians are printed
//   sign-in card open, signed in, connected, idle
//        once, with the renderer the program picks itself
//   watches  the idle pet for 60 s with five stored watches against none (not by default)
//   cost: …  software OpenGL only, every picked case once a round, interleaved (not by
//        default; "cost" picks them all): the idle pet at 1280x800, at 2560x1440 and at
//        2560x1440 with GDK_SCALE=2, asleep, with the sign-in card, the input bar, the menu
//        or the history drawer open and left alone, craft and VRM idle at both sizes, the
//        pet and the craft idle without a compositor; then
//        each case against its yardstick and budget; KESTROW_BENCH_BEFORE naming another
//        test build runs each case with it too, beside
//   soak  the idle pet for KESTROW_SOAK_MINUTES (default 10) with every core kept busy by
//        a bounded load the benchmark starts and stops; counts page-process crashes
//   windows: …  the settings window with the pointer resting on it and elsewhere, the chat
//        window with the caret in its field (not by default; "windows" picks them all),
//        software OpenGL; with KESTROW_BENCH_BEFORE naming another test build, each case
//        runs with it too, interleaved, for a before/after side by side
import { mkdtemp, mkdir, writeFile, readFile, readdir } from 'node:fs/promises';
import { spawn } from 'node:child_process';
import { cpus, loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { startDesktop, startKestrow, sleep, waitFor, dismissSignInCard } from '../tests/e2e/harness.mjs';
import { startFakeService } from '../tests/fakes/assistant-service.mjs';

const SECONDS = Number(process.argv[2] ?? 20);
const PICKED = process.argv.slice(3);
const ROUNDS = Number(process.env.KESTROW_BENCH_ROUNDS ?? 3);
const SOAK_MINUTES = Number(process.env.KESTROW_SOAK_MINUTES ?? 10);
const TICKS = 100; // clock ticks a second (getconf CLK_TCK)
const CRASH_LINE = /page process ended/;

const picked = (label, byDefault = true) =>
  PICKED.length ? PICKED.some((p) => label.startsWith(p)) : byDefault;

async function statOf(pid) {
  const stat = await readFile(`/proc/${pid}/stat`, 'utf8');
  const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
  const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return { name, ppid: Number(f[1]), ticks: Number(f[11]) + Number(f[12]) };
}

async function processTree(root) {
  const parents = new Map();
  for (const name of await readdir('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      parents.set(Number(name), (await statOf(name)).ppid);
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

// CPU ticks by pid, with each process's group: "program", "web" (the page processes),
// "other" (the rest of the tree: network process, helpers) or "X server".
async function readTicks(app, desk) {
  const out = new Map();
  for (const pid of await processTree(app.proc.pid)) {
    try {
      const s = await statOf(pid);
      const group = pid === app.proc.pid ? 'program' : /^WebKitWebProces/.test(s.name) ? 'web' : 'other';
      out.set(pid, { group, ticks: s.ticks });
    } catch { /* gone */ }
  }
  try {
    out.set(desk.xserverPid, { group: 'X server', ticks: (await statOf(desk.xserverPid)).ticks });
  } catch { /* gone */ }
  return out;
}

// Cores used per group between two readings; a process that started in between counts from 0.
function coresUsed(before, after, seconds) {
  const used = { program: 0, web: 0, other: 0, 'X server': 0 };
  for (const [pid, { group, ticks }] of after) used[group] += ticks - (before.get(pid)?.ticks ?? 0);
  for (const g of Object.keys(used)) used[g] /= TICKS * seconds;
  return used;
}

// With KESTROW_BENCH_THREADS set, the busiest threads of the tree are printed per case:
// CPU ticks by "group/thread name", threads of the same name in one process summed.
const THREADS = process.env.KESTROW_BENCH_THREADS !== undefined;

async function readThreadTicks(app) {
  const out = new Map();
  for (const pid of await processTree(app.proc.pid)) {
    let group;
    try {
      const s = await statOf(pid);
      group = pid === app.proc.pid ? 'program' : s.name;
    } catch { continue; }
    let tids = [];
    try { tids = await readdir(`/proc/${pid}/task`); } catch { continue; }
    for (const tid of tids) {
      try {
        const s = await statOf(`${pid}/task/${tid}`);
        // Numbered threads of a pool (llvmpipe-0, llvmpipe-1 …) count as one.
        out.set(`${pid}/${tid}`, { key: `${group}/${s.name.replace(/-\d+$/, '-*')}`, ticks: s.ticks });
      } catch { /* gone */ }
    }
  }
  return out;
}

function threadCores(before, after, seconds) {
  const used = new Map();
  for (const [id, { key, ticks }] of after) {
    used.set(key, (used.get(key) ?? 0) + (ticks - (before.get(id)?.ticks ?? 0)) / (TICKS * seconds));
  }
  return [...used].filter(([, v]) => v >= 0.005).sort((a, b) => b[1] - a[1]).slice(0, 8);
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

// One run: the program up, set up, warmed, then measured for `seconds`. `screen` is the
// size of the desktop ({ width, height }; 1280x800 unless given).
async function run({ petConfig = {}, env = {}, warmup = 10, setUp, seconds = SECONDS, during, watches, screen, bin } = {}) {
  const config = await mkdtemp(join(tmpdir(), 'kestrow-bench-'));
  await mkdir(join(config, 'com.kestrow.shell'), { recursive: true });
  await writeFile(join(config, 'com.kestrow.shell', 'settings.json'), JSON.stringify({ petConfig, ...(watches ? { watches } : {}) }));
  const desk = await startDesktop(screen);
  const app = await startKestrow(desk, { config, env, probe: true, bin });
  try {
    const pet = await app.page('/pet.html');
    if (setUp) await setUp(app, pet, desk);
    await sleep(warmup * 1000);
    const t0 = await readTicks(app, desk);
    const threads0 = THREADS ? await readThreadTicks(app) : null;
    const start = Date.now();
    let peak = 0;
    const stopDuring = during ? during(desk) : null;
    while (Date.now() - start < seconds * 1000) {
      peak = Math.max(peak, await pssKiB(await processTree(app.proc.pid)));
      await sleep(1000);
    }
    if (stopDuring) stopDuring();
    const elapsed = (Date.now() - start) / 1000;
    const cores = coresUsed(t0, await readTicks(app, desk), elapsed);
    const threads = threads0 ? threadCores(threads0, await readThreadTicks(app), elapsed) : null;
    const crashes = app.stderr().split('\n').filter((l) => CRASH_LINE.test(l)).length;
    return { ...cores, tree: cores.program + cores.web + cores.other, pss: peak / 1024, crashes, ...(threads ? { threads } : {}) };
  } finally {
    await app.stop();
    await desk.stop();
  }
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

const COLUMNS = 'program  web  other  | tree   X server | peak PSS | crashes';
function line(label, r) {
  const c = (v) => v.toFixed(3);
  return `${label.padEnd(44)} ${c(r.program)}  ${c(r.web)}  ${c(r.other)}  | ${c(r.tree)}  ${c(r['X server'])}  | ${r.pss.toFixed(1)} MiB | ${r.crashes}`;
}

function medians(runs) {
  const out = {};
  for (const k of Object.keys(runs[0])) {
    if (k === 'threads') continue;
    out[k] = k === 'crashes' ? runs.reduce((a, r) => a + r[k], 0) : median(runs.map((r) => r[k]));
  }
  return out;
}

// The busiest threads of each run, one line a run.
function threadLines(label, runs) {
  for (const r of runs) {
    if (!r.threads) continue;
    console.log(`  ${label}: ${r.threads.map(([k, v]) => `${k} ${v.toFixed(3)}`).join(', ')}`);
  }
}

// The idle pet: the start-up sign-in card put away.
const idleSetUp = (app, pet) => dismissSignInCard(pet);

// Situations measured with both renderer settings side by side.
const SIDE_BY_SIDE = [
  ['pet idle', { setUp: idleSetUp }],
  ['craft idle', { setUp: idleSetUp, petConfig: { body: 'craft' } }],
  // The VRM figure playing its "idle" loop once its model and clips are in.
  ['vrm idle', {
    petConfig: { body: 'vrm' },
    warmup: 5,
    async setUp(app, pet) {
      await dismissSignInCard(pet);
      await waitFor('the VRM figure idling', () => pet.eval(`bodyKind === 'vrm' && pet.debug().settled`), { timeout: 180000, every: 250 });
    },
  }],
  // The other 2D bodies idle, against the nano pet above as the yardstick.
  ['drop idle', { setUp: idleSetUp, petConfig: { body: 'drop' } }],
  ['fur idle', { setUp: idleSetUp, petConfig: { body: 'fur' } }],
  ['fur idle, 260 strands, all presets', {
    setUp: idleSetUp,
    petConfig: { body: 'fur', f_strands: 260, accessories: ['strawhat', 'glasses', 'bow', 'halo', 'antenna'] },
  }],
  ['flame idle', { setUp: idleSetUp, petConfig: { body: 'flame' } }],
  // Asleep: the sleep threshold set to 3 s, so the pet is asleep before measuring starts.
  ['pet asleep', { setUp: idleSetUp, petConfig: { b_sleep: 0.05 } }],
  // The self-test sequence opens settings after 4 s and chat after 8 s.
  ['pet with settings and chat open', { setUp: idleSetUp, env: { KESTROW_AUTOTEST: '1' }, warmup: 12 }],
];

console.log(`kestrow under Xvfb 1280x800 with a compositor, ${SECONDS} s a run; cores per process group`);
console.log(`${''.padEnd(44)} ${COLUMNS}`);
for (const [label, opts] of SIDE_BY_SIDE) {
  if (!picked(label)) continue;
  const runs = { gpu: [], cpu: [] };
  for (let round = 0; round < ROUNDS; round++) {
    for (const mode of round % 2 ? ['cpu', 'gpu'] : ['gpu', 'cpu']) {
      runs[mode].push(await run({ ...opts, env: { ...(opts.env ?? {}), KESTROW_RENDERER: mode } }));
    }
  }
  for (const mode of ['gpu', 'cpu']) console.log(line(`${label}, KESTROW_RENDERER=${mode} (median of ${ROUNDS})`, medians(runs[mode])));
}

// What the pet costs as a user meets it, on software OpenGL (KESTROW_RENDERER=cpu): idle
// on a small and a large screen, asleep, with a panel open and left alone, and as the two
// 3D bodies. Every picked case runs once a round, the cases interleaved, ROUNDS rounds;
// medians are printed, then each case against its yardstick with the budget it has.
const SMALL = { width: 1280, height: 800 };
const LARGE = { width: 2560, height: 1440 };

// The pet idle with one panel open and never touched again.
const panelSetUp = (open) => async (app, pet) => {
  await dismissSignInCard(pet);
  await pet.eval(`${open}; true`);
};

const vrmSetUp = async (app, pet) => {
  await dismissSignInCard(pet);
  await waitFor('the VRM figure idling', () => pet.eval(`bodyKind === 'vrm' && pet.debug().settled`), { timeout: 180000, every: 250 });
};

const COST = [
  ['cost: idle 1280x800', { screen: SMALL, setUp: idleSetUp }],
  ['cost: idle 2560x1440', { screen: LARGE, setUp: idleSetUp }, 'cost: idle 1280x800', 1.3],
  ['cost: idle 2560x1440 GDK_SCALE=2', { screen: LARGE, env: { GDK_SCALE: '2' }, setUp: idleSetUp }, 'cost: idle 1280x800'],
  ['cost: asleep 1280x800', { screen: SMALL, setUp: idleSetUp, petConfig: { b_sleep: 0.05 } }],
  ['cost: sign-in card open', {
    screen: SMALL,
    async setUp(app, pet) {
      await waitFor('the sign-in card', () => pet.eval(`typeof authOpen !== 'undefined' && authOpen`), { timeout: 20000 });
    },
  }, 'cost: idle 1280x800', 1.3],
  ['cost: input bar open', { screen: SMALL, setUp: panelSetUp('openBar()') }, 'cost: idle 1280x800', 1.3],
  ['cost: menu open', {
    screen: SMALL,
    setUp: panelSetUp('openMenu(pet.bounds().cx + 20, pet.bounds().cy - 200)'),
  }, 'cost: idle 1280x800', 1.3],
  ['cost: drawer open', { screen: SMALL, setUp: panelSetUp('openHist()') }, 'cost: idle 1280x800', 1.3],
  ['cost: craft idle 1280x800', { screen: SMALL, setUp: idleSetUp, petConfig: { body: 'craft' } }, 'cost: idle 1280x800', 3],
  ['cost: craft idle 2560x1440', { screen: LARGE, setUp: idleSetUp, petConfig: { body: 'craft' } }, 'cost: idle 2560x1440', 3],
  ['cost: vrm idle 1280x800', { screen: SMALL, petConfig: { body: 'vrm' }, warmup: 5, setUp: vrmSetUp }, 'cost: idle 1280x800', 4],
  ['cost: vrm idle 2560x1440', { screen: LARGE, petConfig: { body: 'vrm' }, warmup: 5, setUp: vrmSetUp }, 'cost: idle 2560x1440', 4],
  // Without a compositor the window is cut to what the page draws.
  ['cost: idle without a compositor', { screen: { ...SMALL, compositor: false }, setUp: idleSetUp }, 'cost: idle 1280x800', 1.3],
  ['cost: craft idle without a compositor', {
    screen: { ...SMALL, compositor: false }, setUp: idleSetUp, petConfig: { body: 'craft' },
  }, 'cost: craft idle 1280x800', 1.3],
];

// A run that fails (a page too starved to answer on a loaded machine) is tried once more;
// a second failure is reported and the case goes without that run.
async function runAgainOnce(label, opts) {
  for (let attempt = 1; attempt <= 2; attempt++) {
    try {
      return await run(opts);
    } catch (err) {
      console.error(`  ${label}: run failed (${attempt} of 2): ${err.message.split('\n')[0]}`);
    }
  }
  return null;
}

const costCases = COST.filter(([label]) => picked(label, false));
if (costCases.length) {
  console.log(`\nsoftware OpenGL, ${SECONDS} s a run, cases interleaved, ${ROUNDS} rounds; load average at start ${loadavg().map((v) => v.toFixed(1)).join(' ')}`);
  console.log(`${''.padEnd(44)} ${COLUMNS}`);
  // With KESTROW_BENCH_BEFORE, each case runs with that build too, right after (or before)
  // this one; its medians are printed beside, without budgets.
  const before = process.env.KESTROW_BENCH_BEFORE;
  const builds = before ? [['', undefined], [' (before)', before]] : [['', undefined]];
  const runs = new Map();
  for (let round = 0; round < ROUNDS; round++) {
    const order = round % 2 ? [...costCases].reverse() : costCases;
    for (const [label, opts] of order) {
      for (const [tag, bin] of round % 2 ? [...builds].reverse() : builds) {
        const key = label + tag;
        const r = await runAgainOnce(key, { ...opts, bin, env: { ...(opts.env ?? {}), KESTROW_RENDERER: 'cpu' } });
        if (!r) continue;
        runs.set(key, [...(runs.get(key) ?? []), r]);
        console.error(line(`  round ${round + 1}: ${key}`, r));
      }
    }
  }
  const tree = new Map();
  for (const [label] of costCases) {
    for (const [tag] of builds) {
      const list = runs.get(label + tag);
      if (!list?.length) continue;
      const m = medians(list);
      if (!tag) tree.set(label, m.tree);
      console.log(line(`${label}${tag} (median of ${list.length})`, m));
      threadLines(label + tag, list);
    }
  }
  console.log(`load average at the end ${loadavg().map((v) => v.toFixed(1)).join(' ')}`);
  for (const [label, , base, budget] of costCases) {
    if (!base || !tree.has(base)) continue;
    const ratio = tree.get(label) / tree.get(base);
    const verdict = budget ? (ratio <= budget ? `within ${budget}x` : `OVER ${budget}x`) : 'no budget';
    console.log(`${label.padEnd(44)} ${ratio.toFixed(2)}x ${base.replace('cost: ', '')}  (${verdict})`);
  }
}

// The sign-in card open (nobody signed in), left alone.
if (picked('sign-in card open')) {
  console.log(line('sign-in card open', await run({
    async setUp(app, pet) {
      await waitFor('the sign-in card', () => pet.eval('authOpen'), { timeout: 20000 });
    },
  })));
}

// Signed in and connected to the (fake) service, then left alone: only the keep-alive runs.
if (picked('signed in, connected, idle')) {
  const fake = await startFakeService({ accounts: [{ phone: '13800000099', password: 'bench-pass', userId: 'bench' }] });
  try {
    console.log(line('signed in, connected, idle', await run({
      async setUp(app, pet) {
        const session = { token: fake.issueToken('13800000099'), user: { userId: 'bench' }, serverUrl: fake.url, account: '13800000099' };
        await pet.eval(`window.kestrow.publishSession(${JSON.stringify(session)}), true`);
        await waitFor('the pet connected', () => fake.connections().some((c) => c.connected), { timeout: 20000 });
      },
    })));
  } finally {
    await fake.close();
  }
}

// The idle pet with five stored watches that never fire while measuring (three on live
// processes, one on a file that never appears, one on a log that never grows), beside the
// same pet with none, each run twice interleaved.
if (picked('watches', false)) {
  const dir = await mkdtemp(join(tmpdir(), 'kestrow-bench-watch-'));
  const sleepers = [0, 1, 2].map(() => spawn('sleep', ['100000'], { stdio: 'ignore' }));
  await writeFile(join(dir, 'events.log'), 'start\n');
  const at = Date.now();
  const watches = [
    ...sleepers.map((p, i) => ({ id: 'wb' + i, kind: 'process_exit', target: 'sleep', pid: p.pid, remote: false, once: true, created: at })),
    { id: 'wb3', kind: 'file_settle', target: join(dir, 'never.mp4'), remote: false, once: true, created: at },
    { id: 'wb4', kind: 'file_signal', target: join(dir, 'events.log'), remote: false, once: false, created: at },
  ];
  try {
    const runs = { none: [], five: [] };
    for (let round = 0; round < 2; round++) {
      runs.none.push(await run({ setUp: idleSetUp, seconds: 60 }));
      runs.five.push(await run({ setUp: idleSetUp, seconds: 60, watches }));
    }
    console.log(line('watches: idle pet, no watch (60 s, median of 2)', medians(runs.none)));
    console.log(line('watches: idle pet, five watches (60 s, median of 2)', medians(runs.five)));
  } finally {
    for (const p of sleepers) p.kill();
  }
}

// Every core busy for the soak: one spinning process a core, niced so the desktop is not
// starved outright, all ended when the soak ends.
function cpuLoad() {
  const spinners = cpus().map(() => spawn('nice', ['-n', '5', process.execPath, '-e', 'for(;;){}'], { stdio: 'ignore' }));
  return () => { for (const s of spinners) s.kill('SIGKILL'); };
}

// The settings and chat windows left alone, beside the idle pet.
const settingsSetUp = (pointerOnIt) => async (app, pet, desk) => {
  await dismissSignInCard(pet);
  await pet.eval('window.kestrow.openSettings(); true');
  const [id] = await waitFor('the settings window', () => desk.findWindows('^豆团设置$').then((x) => x.length && x));
  await desk.xdotool('windowmove', '--sync', id, '100', '50');
  const g = await desk.geometry(id);
  await desk.xdotool('mousemove', ...(pointerOnIt ? [String(g.x + g.width - 40), String(g.y + 330)] : ['1270', '10']));
};
const chatSetUp = async (app, pet, desk) => {
  await dismissSignInCard(pet);
  await pet.eval('window.kestrow.openChat(); true');
  const [id] = await waitFor('the chat window', () => desk.findWindows('^和它说话$').then((x) => x.length && x));
  const chat = await app.page('/chat.html');
  await desk.xdotool('windowactivate', '--sync', id).catch(() => {});
  await chat.eval(`(() => { const f = Array.from(document.querySelectorAll('input, textarea')).find((e) => e.offsetParent);
    if (f) f.focus(); return true; })()`);
  await desk.xdotool('mousemove', '1270', '10');
};
// A hand resting on the mouse: the pointer moves by a pixel every 5 s.
const restingHand = (desk) => {
  let step = 1;
  const timer = setInterval(() => {
    desk.xdotool('mousemove_relative', '--', String(step), '0').catch(() => {});
    step = -step;
  }, 5000);
  return () => clearInterval(timer);
};
const WINDOWS = [
  ['windows: settings, pointer resting on it', { setUp: settingsSetUp(true), during: restingHand }],
  ['windows: settings, pointer elsewhere', { setUp: settingsSetUp(false) }],
  ['windows: chat, caret in its field', { setUp: chatSetUp }],
];
const windowCases = WINDOWS.filter(([label]) => picked(label, false));
if (windowCases.length) {
  const before = process.env.KESTROW_BENCH_BEFORE;
  const builds = before ? [['after', undefined], ['before', before]] : [['', undefined]];
  console.log(`\nsettings and chat windows at rest, software OpenGL, ${SECONDS} s a run, ${ROUNDS} rounds`);
  console.log(`${''.padEnd(44)} ${COLUMNS}`);
  const runs = new Map();
  for (let round = 0; round < ROUNDS; round++) {
    for (const [label, opts] of windowCases) {
      for (const [tag, bin] of round % 2 ? [...builds].reverse() : builds) {
        const key = tag ? `${label} (${tag})` : label;
        const r = await runAgainOnce(key, { ...opts, bin, warmup: 6, env: { KESTROW_RENDERER: 'cpu' } });
        if (r) runs.set(key, [...(runs.get(key) ?? []), r]);
      }
    }
  }
  for (const [key, list] of runs) console.log(line(key, medians(list)));
}

if (picked('soak', false)) {
  const r = await run({ setUp: idleSetUp, warmup: 5, seconds: SOAK_MINUTES * 60, during: cpuLoad });
  console.log(line(`soak, ${SOAK_MINUTES} min, every core busy`, r));
  console.log(`page-process crashes in the soak: ${r.crashes}`);
}
