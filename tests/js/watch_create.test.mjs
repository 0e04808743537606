// The watch engine's tool face: create, list, cancel and the stop words.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fakeMachine, engineOn } from './support/watch_machine.mjs';

const W = globalThis.KestrowWatch;

test('refusals', async () => {
  const m = fakeMachine();
  m.write('/out', 'dir');
  const w = engineOn(m);
  const cases = [
    [{ kind: 'process_exit', target: '  ' }, 'target 不能为空'],
    [{ kind: 'bogus' }, 'target 不能为空'],
    [{ kind: 'bogus', target: 'x' }, 'kind 必须是 process_exit / signal / print / file_settle / file_signal 之一'],
    [{ kind: 'print' }, '现在打印队列是空的——没有正在打印或排队的任务。请让用户先点打印，再来盯。'],
    [{ kind: 'file_settle', target: 'video.mp4' }, 'target 要是完整文件路径，例如 D:\\out\\video.mp4'],
    [{ kind: 'file_settle', target: '/video.mp4' }, 'target 要是完整文件路径，例如 D:\\out\\video.mp4'],
    [{ kind: 'file_settle', target: '/gone/v.mp4' }, '目标所在的文件夹不存在：/gone'],
    [{ kind: 'process_exit', target: 'ffmpeg' }, '现在没有名字含「ffmpeg」的进程在运行。名字不确定可先用 local_run_command 跑 tasklist 看看，或问用户任务是用什么程序跑的。'],
  ];
  for (const [args, error] of cases) assert.deepEqual(await w.engine.create(args), { error }, JSON.stringify(args));
  assert.deepEqual(await engineOn({ ...m, K: { statPath: m.K.statPath } }).engine.create({ kind: 'print' }), { error: '这个版本的壳还不支持盯打印' });
  assert.deepEqual(await engineOn({ ...m, K: { statPath: m.K.statPath } }).engine.create({ kind: 'signal' }), { error: '这个版本的壳还不支持任务完成信号' });
  assert.equal(w.engine.list().count, 0);
  assert.equal(w.timers.started, 0);
});

test('process_exit by name: one arms, several ask, a pid picks; the definition is stored', async () => {
  const m = fakeMachine();
  const long = 'ffmpeg -i ' + 'x'.repeat(300);
  m.procs = [
    { pid: 11, name: 'ffmpeg', started: '2026-01-15 09:08:00', cmdline: long },
    { pid: 12, name: 'ffmpeg', started: '2026-01-15 11:24:00', cmdline: '' },
    { pid: 2, name: 'ffmpeg', started: '2026-01-15 11:30:00', cmdline: 'ffmpeg -y' },
  ];
  const w = engineOn(m);
  const choice = await w.engine.create({ kind: 'process_exit', target: 'ffmpeg', note: '视频导出' });
  assert.equal(choice.needsChoice, true);
  assert.equal(choice.message, '有 3 个匹配的进程在跑，无法确定盯哪个。把候选按启动时间和命令内容用大白话念给用户挑（别提pid这个词），用户选定后再调一次 create 并带上那个候选的 pid 参数。');
  assert.deepEqual(choice.candidates.map((c) => [c.pid, c.cmdline.length]), [[11, 160], [12, 0], [2, 9]]);
  assert.equal(w.engine.list().count, 0);

  const res = await w.engine.create({ kind: 'process_exit', target: 'ffmpeg', pid: '第2个', note: '视频导出', remote: true });
  assert.equal(res.created, true);
  // A pick from the cache is taken as the task it was offered as.
  assert.equal(res.message, '盯上了：窗口里正在跑的任务 ffmpeg（2026-01-15 11:30:00 启动），它一跑完就提醒用户——窗口开着不关也没关系（并请云端转发提醒到其他设备）。');
  assert.deepEqual(m.stored, [{
    id: res.id, kind: 'process_exit', target: 'ffmpeg', note: '视频导出', remote: true, once: true,
    created: w.clock.t, pid: 2, started: '2026-01-15 11:30:00',
  }]);
  assert.match(res.id, /^w[0-9a-z]+42$/);
  assert.deepEqual(w.engine.list().watches, [{ id: res.id, kind: 'process_exit', target: 'ffmpeg', started: '2026-01-15 11:30:00', note: '视频导出', remote: true }]);

  const lost = await engineOn(m).engine.create({ kind: 'process_exit', target: 'ffmpeg', pid: '999' });
  assert.match(lost.error, /^没有找到 pid=999 的进程。注意：pid 必须传候选清单里 pid 字段的原值/);
  m.procs = [m.procs[0]];
  const one = await engineOn(m).engine.create({ kind: 'process_exit', target: 'ffm' });
  assert.equal(one.message, '盯上了：进程 ffmpeg（2026-01-15 09:08:00 启动的那个） 一结束就提醒用户。');
});

test('terminal descent: one task, no task, several, and watchWindow', async () => {
  const shell = { pid: 100, name: 'bash', started: '09:00', cmdline: 'bash' };
  const make = (kids) => {
    const m = fakeMachine();
    m.procs = [shell, ...kids.map((k) => ({ parent: 100, ...k }))];
    return m;
  };
  const py = { pid: 101, name: 'python3', started: '09:05', cmdline: 'python3 job.py' };
  const con = { pid: 102, name: 'conhost.exe', started: '09:00', cmdline: '' };

  const one = engineOn(make([py, con]));
  const res = await one.engine.create({ kind: 'process_exit', target: 'bash' });
  assert.equal(res.message, '盯上了：窗口里正在跑的任务 python3（09:05 启动），它一跑完就提醒用户——窗口开着不关也没关系。');
  assert.equal(one.machine.stored[0].pid, 101);
  assert.equal(one.machine.stored[0].target, 'python3');

  const none = await engineOn(make([con])).engine.create({ kind: 'process_exit', target: 'bash' });
  assert.equal(none.noTaskProcess, true);
  assert.match(none.message, /^这个终端窗口（09:00 启动）里现在没有独立的任务子进程在跑。如果任务是窗口里直接执行的脚本代码，从外面盯不到"跑完"。给用户三个选项：①/);
  assert.match(none.message, /③用户真想在窗口被关掉时收提醒的话，再调一次 create 带 watchWindow=true。$/);

  const two = engineOn(make([py, { pid: 103, name: 'make', started: '09:06', cmdline: 'make' }]));
  const many = await two.engine.create({ kind: 'process_exit', target: 'bash' });
  assert.equal(many.needsChoice, true);
  assert.match(many.message, /^这个终端窗口里有 2 个任务子进程在跑。/);
  // A child offered once is found by its pid even though a search for "bash" never lists it.
  const picked = await two.engine.create({ kind: 'process_exit', target: 'bash', pid: '103' });
  assert.match(picked.message, /^盯上了：窗口里正在跑的任务 make（09:06 启动）/);

  const win = engineOn(make([py]));
  const itself = await win.engine.create({ kind: 'process_exit', target: 'bash', watchWindow: true });
  assert.equal(itself.message, '盯上了：进程 bash（09:00 启动的那个） 一结束就提醒用户。');
});

test('signal redirect: a program named in the signal file is watched through it', async () => {
  const make = () => {
    const m = fakeMachine();
    m.write(m.signal, 'x'.repeat(5000) + '\n[12:00] Claude 完成一轮\n[12:05] codex done\n');
    m.procs = [{ pid: 5, name: 'claude', started: '08:00', cmdline: 'claude' }, { pid: 6, name: 'vi', started: '', cmdline: '' }];
    return m;
  };
  const w = engineOn(make());
  const res = await w.engine.create({ kind: 'process_exit', target: 'claude', remote: true, evidence: '/l/x.log' });
  assert.equal(res.autoSwitched, true);
  assert.equal(res.message, '「claude」是干完活会自己报到的常驻助手（干完活进程并不退出）——已自动改为盯它的任务完成信号：它的任何一个会话每干完一轮活都会提醒用户（并请云端转发提醒到其他设备），持续有效直到取消。请如实告知用户盯的是"干完活提醒"，不是进程退出，也不需要区分是哪个会话。');
  assert.deepEqual(res.recentSignals.slice(1), ['[12:00] Claude 完成一轮', '[12:05] codex done']);
  assert.match(res.recentSignals[0], /^x+$/);
  const [def] = w.machine.stored;
  assert.deepEqual([def.kind, def.target, def.keyword, def.note, def.remote, def.once, def.evidence],
    ['file_signal', w.machine.signal, 'claude', '等 claude 干完活', true, false, undefined]);
  assert.ok(!w.machine.calls.some((c) => c[0] === 'listProcs'));

  const win = engineOn(make());
  assert.equal((await win.engine.create({ kind: 'process_exit', target: 'claude', watchWindow: true })).autoSwitched, undefined);
  const short = engineOn(make());
  const r = await short.engine.create({ kind: 'process_exit', target: 'vi' });
  assert.equal(r.autoSwitched, undefined);
  assert.equal(short.machine.stored[0].kind, 'process_exit');
});

test('signal and file_signal creation', async () => {
  const m = fakeMachine();
  const w = engineOn(m);
  const empty = await w.engine.create({ kind: 'signal', keyword: 'codex' });
  assert.equal(empty.message, '盯上了任务完成信号：有工具报"干完了"就立刻提醒用户（只挑含「codex」的），持续有效直到取消。 ⚠️信号文件目前是空的：还没有任何工具接入过完成钩子——若用户盯的那个工具没接入，永远不会有提醒，要如实告诉用户。');
  // The missing file's first size, once it exists, is the start.
  m.write(m.signal, 'before\n');
  await w.step(1);
  m.append(m.signal, 'Codex finished\n');
  await w.step(1);
  assert.deepEqual(w.pushed, ['👀 盯到了：/home/u/.kestrow/events.log\nCodex finished\n' + W.STOP_HINT]);

  const f = await w.engine.create({ kind: 'file_signal', target: '/l/new.log', keyword: 'ERR' });
  assert.equal(f.message, '盯上了：这个文件一有新增内容（只挑含「ERR」的行）就提醒用户；持续有效，直到取消。（文件现在还不存在，出现后自动开始盯）');
  assert.equal(W.label(m.stored[1]), '/l/new.log（ERR）');
  assert.equal(W.label({ note: 'n', keyword: 'n', target: 't' }), 'n');
});

test('stop words', async () => {
  const seed = () => [
    { id: 'a', kind: 'process_exit', target: 'ffmpeg', note: '视频导出', once: true, created: 1 },
    { id: 'b', kind: 'file_settle', target: '/out/report.pdf', once: true, created: 1 },
    { id: 'c', kind: 'file_signal', target: '/l/x.log', note: '日', once: false, created: 1 },
  ];
  const cases = [
    ['别盯了', '好，不盯了：视频导出、/out/report.pdf、日（共 3 条）。现在没有在盯的事了', 0],
    ['  不用再盯视频导出了 ', '好，不盯了：视频导出。还在盯：/out/report.pdf、日', 2],
    ['盯 report 的取消掉', '好，不盯了：/out/report.pdf。还在盯：视频导出、日', 2],
    ['盯FFMPEG那个停掉吧', '好，不盯了：视频导出。还在盯：/out/report.pdf、日', 2],
    ['日志别盯了', '好，不盯了：视频导出、/out/report.pdf、日（共 3 条）。现在没有在盯的事了', 0],
    ['盯着别的进程', null, 3],
    ['盯着它，别忘了叫我', null, 3],
    ['盯导出的，算了', null, 3],
    ['别盯了' + '。'.repeat(78), null, 3],
    ['', null, 3],
  ];
  for (const [said, answer, left] of cases) {
    const m = fakeMachine();
    const w = engineOn(m);
    w.engine.setDefs(seed());
    assert.equal(w.engine.cancelByWords(said), answer, said);
    assert.equal(w.engine.list().count, left, said);
    await w.step(0);
    if (answer) assert.equal(m.stored.length, left);
  }
  assert.equal(engineOn(fakeMachine()).engine.cancelByWords('别盯了'), null);
});
