// The watch engine's checks, notices and timer, one tick at a time on a fake machine.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fakeMachine, engineOn } from './support/watch_machine.mjs';

const W = globalThis.KestrowWatch;

const procDef = (over = {}) => ({ id: 'w1', kind: 'process_exit', target: 'render', remote: false, once: true, created: 1, ...over });

test('process: running never fires, gone fires at the second tick without it', async () => {
  const m = fakeMachine();
  m.procs = [{ pid: 4242, name: 'render', started: '09:08', cmdline: 'render x' }];
  const w = engineOn(m);
  w.engine.setDefs([procDef({ pid: 4242, started: '09:08', created: w.clock.t })]);
  await w.step(4);
  assert.deepEqual(w.pushed, []);
  m.procs = [];
  await w.step(1);
  assert.deepEqual(w.pushed, []);
  await w.step(1);
  assert.deepEqual(w.pushed, ['👀 盯到了：render\n进程 render（09:08 启动的那个） 已经结束（这边盯了 1 分钟）。']);
  assert.deepEqual(m.said, w.pushed);
  assert.deepEqual(m.stored, []);
  assert.equal(w.engine.running(), false);
  // The query is filtered by name, never the whole table.
  assert.ok(m.calls.filter((c) => c[0] === 'listProcs').every((c) => c[1] === 'render'));
});

test('process: errors never fire; a restored watch or a reused pid under another name fires', async () => {
  const m = fakeMachine();
  m.failProcs = true;
  const w = engineOn(m);
  w.engine.setDefs([procDef()]);
  await w.step(6);
  assert.deepEqual(w.pushed, []);

  // Restored after a restart: it counts as seen, so its absence is news.
  const r = engineOn(fakeMachine());
  r.engine.setDefs([procDef({ created: r.clock.t - 3 * 60000 })]);
  await r.step(2);
  assert.deepEqual(r.pushed, ['👀 盯到了：render\n进程 render 已经结束（这边盯了 3 分钟）。']);

  const p = fakeMachine();
  p.procs = [{ pid: 77, name: 'bash', started: '', cmdline: '' }];
  const q = engineOn(p);
  q.engine.setDefs([procDef({ pid: 77, note: '导出' })]);
  await q.step(2);
  assert.equal(q.pushed.length, 1);
  assert.match(q.pushed[0], /^👀 盯到了：导出\n进程 render 已经结束/);
});

test('process: a slow evidence read still gives one notice', async () => {
  const m = fakeMachine();
  m.write('/log/run.log', 'x'.repeat(10000) + 'END');
  m.slowRead = true;
  const w = engineOn(m);
  w.engine.setDefs([procDef({ evidence: '/log/run.log', created: w.clock.t })]);
  await w.step(5);
  m.release();
  await w.step(0);
  assert.equal(w.pushed.length, 1);
  const [base, tail] = w.pushed[0].split('\n——日志结尾——\n');
  assert.equal(base, '👀 盯到了：render\n进程 render 已经结束（这边盯了 不到 1 分钟）。');
  assert.equal(tail, '…' + ('x'.repeat(10000) + 'END').slice(-400));
});

test('the fallback probe on Linux and Windows', () => {
  const linux = (r, target = '31337', pid = '4242') => W.readProbe(false, target, pid, r);
  const cases = [
    [{ exitCode: 0, stdout: '   4242 31337\n', stderr: '' }, true],
    [{ exitCode: 0, stdout: '4242 31337', stderr: '' }, true],
    [{ exitCode: 1, stdout: '', stderr: '' }, false],
    [{ exitCode: 1, stdout: '', stderr: 'error: unsupported option\nUsage: ps [options]' }, null],
    [{ exitCode: 127, stdout: '', stderr: '' }, null],
    [{ exitCode: 0, stdout: '  42420 31337\n', stderr: '' }, false],
    [{ exitCode: -1, stdout: '', stderr: '', timedOut: true }, null],
  ];
  for (const [r, want] of cases) assert.equal(linux(r), want, JSON.stringify(r));
  assert.equal(linux({ exitCode: 0, stdout: ' 4242 sleep\n' }, 'render'), false, 'a reused pid under another name');
  assert.equal(linux({ exitCode: 0, stdout: '  1 init\n 99 render\n' }, 'render', null), true);
  assert.equal(W.probeCommand(false, 'x', '4242'), 'ps -p 4242 -o pid=,comm=');
  assert.equal(W.probeCommand(false, 'x', null), 'ps -axo pid=,comm=');
  assert.equal(W.probeCommand(true, 'a"b*.exe', null), 'tasklist /fi "imagename eq ab.exe*" /fo csv /nh');
  assert.equal(W.probeCommand(true, 'x', '8'), 'tasklist /fi "pid eq 8" /fo csv /nh');
  const csv = '"Render.exe","8","Console","1","10,000 K"';
  assert.equal(W.readProbe(true, 'render.exe', '8', { exitCode: 0, stdout: csv }), true);
  assert.equal(W.readProbe(true, 'render.exe', '80', { exitCode: 0, stdout: csv }), false);
});

test('probe: an all-digit process name is checked through ps and both Linux answers count', async () => {
  const m = fakeMachine();
  let alive = true;
  m.run = () => Promise.resolve(alive ? { exitCode: 0, stdout: '  4242 31337\n', stderr: '' } : { exitCode: 1, stdout: '', stderr: '' });
  const w = engineOn(m, { platform: 'Linux x86_64' });
  w.engine.setDefs([procDef({ target: '31337', pid: 4242 })]);
  await w.step(3);
  assert.deepEqual(w.pushed, []);
  // Never approved, and in the probes' own lane.
  assert.deepEqual(m.calls.find((c) => c[0] === 'runCommand'), ['runCommand', 'ps -p 4242 -o pid=,comm=', false, true]);
  alive = false;
  await w.step(2);
  assert.equal(w.pushed.length, 1);
  // A stored pid that is not a number never reaches the command line.
  const h = fakeMachine();
  const v = engineOn(h);
  v.engine.setDefs([procDef({ target: '123', pid: '1; rm -rf ~' })]);
  await v.step(1);
  assert.deepEqual(h.calls.filter((c) => c[0] === 'runCommand').map((c) => c[1]), ['ps -axo pid=,comm=']);
});

test('print: stuck jobs warn once, two empty reads finish, failed reads change nothing', async () => {
  const m = fakeMachine();
  m.jobs = [{ id: '5', document: 'a.pdf', status: 'Paused' }, { id: '6', document: 'b.doc', status: 'Printing' }];
  const w = engineOn(m);
  const res = await w.engine.create({ kind: 'print' });
  assert.equal(res.message, '盯上了：打印队列还有 2 个任务（a.pdf、b.doc），全部打完就提醒用户；中途卡纸/缺纸/暂停也会立刻提醒。');
  await w.step(2);
  assert.deepEqual(w.pushed, ['👀 盯到了：打印队列\n⚠️打印疑似卡住：「a.pdf」状态 Paused，去打印机看一眼。\n' + W.STOP_HINT]);
  m.jobs = [];
  await w.step(1);
  m.jobs = null; // the queue cannot be read
  await w.step(2);
  m.jobs = [];
  await w.step(1);
  assert.equal(w.pushed[1], '👀 盯到了：打印队列\n打印完成：a.pdf、b.doc（用了 1 分钟）。');
  assert.equal(w.pushed.length, 2);
  assert.equal(w.engine.list().count, 0);

  // Resumed after a restart: no names, time from the first check.
  const r = engineOn(fakeMachine());
  r.engine.setDefs([{ id: 'w7', kind: 'print', target: '打印队列', once: true, created: 1 }]);
  await r.step(2);
  assert.deepEqual(r.pushed, ['👀 盯到了：打印队列\n打印完成（用了 不到 1 分钟）。']);
});

test('settle: untouched files and empty files never fire; a written file fires about 10 s after its last change', async () => {
  const still = fakeMachine();
  still.write('/out/a.mp4', 'done already', 100);
  const s = engineOn(still);
  s.engine.setDefs([{ id: 'w1', kind: 'file_settle', target: '/out/a.mp4', once: true, created: 1 }]);
  await s.step(8);
  assert.deepEqual(s.pushed, []);

  const empty = fakeMachine();
  const e = engineOn(empty);
  e.engine.setDefs([{ id: 'w1', kind: 'file_settle', target: '/out/b.mp4', once: true, created: 1 }]);
  await e.step(1);
  empty.write('/out/b.mp4', '', 5);
  await e.step(8);
  assert.deepEqual(e.pushed, []);

  // The base is taken at the first tick: a file finished between creation and that tick
  // counts as untouched.
  const m = fakeMachine();
  m.write('/out', 'dir');
  const w = engineOn(m);
  await w.engine.create({ kind: 'file_settle', target: '/out/c.mp4', note: '视频导出' });
  m.write('/out/c.mp4', 'early', 1);
  await w.step(1);
  for (let s = 0; s < 30; s += 5) { // written for 30 s
    m.write('/out/c.mp4', 'x'.repeat(553000 + s), 10 + s);
    await w.step(1);
  }
  assert.deepEqual(w.pushed, []);
  await w.step(1);
  assert.deepEqual(w.pushed, []);
  await w.step(1);
  assert.deepEqual(w.pushed, ['👀 盯到了：视频导出\n文件写完了：/out/c.mp4（540KB，等了 1 分钟）。']);
});

test('signal: the first check takes the offset, new lines report the last three, rotation reads from 0', async () => {
  const m = fakeMachine();
  m.write('/l/app.log', 'old line\n');
  const w = engineOn(m);
  w.engine.setDefs([{ id: 'w1', kind: 'file_signal', target: '/l/app.log', once: false, created: 1 }]);
  await w.step(1);
  m.append('/l/app.log', 'a\r\nb\n\n  c  \nd\ne\n');
  await w.step(1);
  assert.deepEqual(w.pushed, ['👀 盯到了：/l/app.log\nc\nd\ne\n' + W.STOP_HINT]);
  m.write('/l/app.log', 'new\n');
  await w.step(1);
  assert.equal(w.pushed[1], '👀 盯到了：/l/app.log\nnew\n' + W.STOP_HINT);
  assert.equal(w.engine.list().count, 1);

  // A keyword in any letter case; lines without it are dropped.
  const k = fakeMachine();
  k.write('/l/k.log', '');
  const kw = engineOn(k);
  kw.engine.setDefs([{ id: 'w2', kind: 'file_signal', target: '/l/k.log', keyword: 'Done', once: false, created: 1 }]);
  await kw.step(1);
  k.append('/l/k.log', 'build DONE ok\nnoise\n');
  await kw.step(1);
  k.append('/l/k.log', 'more noise\n');
  await kw.step(1);
  assert.deepEqual(kw.pushed, ['👀 盯到了：/l/k.log\nbuild DONE ok\n' + W.STOP_HINT]);
});

test('signal: more than one chunk of new text is read over the following ticks', async () => {
  const m = fakeMachine();
  m.chunk = 6;
  m.write('/l/big.log', '');
  const w = engineOn(m);
  w.engine.setDefs([{ id: 'w1', kind: 'file_signal', target: '/l/big.log', once: false, created: 1 }]);
  await w.step(1);
  m.append('/l/big.log', 'line1\nline2\nline3\n');
  await w.step(3);
  assert.deepEqual(w.pushed.map((p) => p.split('\n')[1]), ['line1', 'line2', 'line3']);
});

test('remote relay: one line joined by "；", and a failure is said', async () => {
  const relayed = [];
  const inst = { notify: (t) => { relayed.push(t); return Promise.resolve(true); } };
  const m = fakeMachine();
  const w = engineOn(m, { remote: inst });
  w.engine.setDefs([procDef({ remote: true, evidence: '/l/e.log', created: w.clock.t })]);
  m.write('/l/e.log', 'step 1\n  step 2  \n');
  await w.step(2);
  assert.deepEqual(relayed, ['render：进程 render 已经结束（这边盯了 不到 1 分钟）。；——日志结尾——；step 1；step 2']);

  const cases = [
    [null, '还没登录'],
    [{ notify: () => Promise.reject(new Error('HTTP 502')) }, 'HTTP 502'],
    [{ notify: () => Promise.reject('还没登录') }, '还没登录'],
  ];
  for (const [remote, reason] of cases) {
    const f = engineOn(fakeMachine(), { remote });
    f.engine.setDefs([procDef({ remote: true })]);
    await f.step(2);
    assert.equal(f.pushed.length, 2);
    assert.equal(f.pushed[1], '⚠️没能推到你的其他设备（' + reason + '），只在这里提醒了。');
    assert.deepEqual(f.machine.said, f.pushed);
  }
});

test('duration and size texts', () => {
  for (const [ms, want] of [[0, '不到 1 分钟'], [29999, '不到 1 分钟'], [30000, '1 分钟'], [90000, '2 分钟'], [3600000, '60 分钟']]) {
    assert.equal(W.minutesText(ms), want, String(ms));
  }
  for (const [n, want] of [[87, '87B'], [1024, '1024B'], [1025, '1KB'], [553000, '540KB'], [1048576, '1024KB'], [1048577, '1.0MB'], [12.3 * 1048576, '12.3MB']]) {
    assert.equal(W.sizeText(n), want, String(n));
  }
});

test('the timer: none without watches; a stored copy keeps the run-time state; the last removal stops it', async () => {
  const m = fakeMachine();
  m.stored = [];
  const w = engineOn(m);
  await w.engine.load();
  await w.step(3);
  assert.equal(w.timers.started, 0);
  assert.deepEqual(m.calls.map((c) => c[0]), ['storeGet']);

  m.procs = [{ pid: 1, name: 'render', started: '', cmdline: '' }];
  await w.engine.create({ kind: 'process_exit', target: 'render' });
  assert.equal(w.timers.live.size, 1);
  m.procs = [];
  await w.step(1); // one miss
  w.engine.onStoreChanged({ key: 'watches', value: JSON.parse(JSON.stringify(m.stored)) });
  w.engine.onStoreChanged({ key: 'macros', value: [] });
  assert.equal(w.engine.list().count, 1);
  await w.step(1); // the second miss survives the reload
  assert.equal(w.pushed.length, 1);
  assert.equal(w.timers.live.size, 0);

  await w.engine.create({ kind: 'file_settle', target: '/tmp/x' }).then(() => {});
  m.write('/tmp', 'dir');
  const made = await w.engine.create({ kind: 'file_settle', target: '/tmp/x' });
  assert.equal(w.timers.live.size, 1);
  w.engine.cancel(made.id);
  assert.equal(w.timers.live.size, 0);
  w.engine.onStoreChanged({ key: 'watches', value: 'junk' });
  assert.equal(w.engine.list().count, 0);
});

test('a definition of an unknown kind is listed and cancelled but never checked', async () => {
  const m = fakeMachine();
  const w = engineOn(m);
  w.engine.setDefs([{ id: 'wz', kind: 'mystery', target: '/x', created: 1 }, 'junk', null]);
  await w.step(3);
  assert.deepEqual(m.calls, []);
  assert.deepEqual(w.engine.list(), { count: 1, watches: [{ id: 'wz', kind: 'mystery', target: '/x', remote: false }] });
  assert.deepEqual(w.engine.cancel('wz'), { cancelled: true, id: 'wz' });
  assert.deepEqual(w.engine.cancel('wz'), { error: '没有这个 id 的盯梢，可先用 action=list 看一眼' });
});
