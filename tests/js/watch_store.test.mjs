// The watch list kept together: creations made at once, the store's late echoes, the
// settings window's cancel from an older list, the ceiling, and a log made before its file.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fakeMachine, engineOn } from './support/watch_machine.mjs';

const W = globalThis.KestrowWatch;
const flush = async () => { for (let i = 0; i < 4; i += 1) await new Promise((r) => setImmediate(r)); };

// A store that answers every write at once and hands its "store:changed" events to the
// test, which delivers them when it likes: late, all together, as the shell's queue may.
function withStore(m) {
  const events = [];
  m.K.storeSet = (key, value) => {
    m.stored = JSON.parse(JSON.stringify(value));
    events.push({ key, value: JSON.parse(JSON.stringify(value)) });
    return Promise.resolve(null);
  };
  return events;
}

const ids = (list) => (list || []).map((x) => x.id).sort();
const settle = (n) => ({ kind: 'file_settle', target: '/jobs/out-' + n + '.mp4' });

test('creations made at once are all kept, stored and listed; past the ceiling they are refused', async () => {
  const m = fakeMachine();
  m.write('/jobs', 'dir');
  const events = withStore(m);
  const w = engineOn(m);
  let n = 0;
  w.clock.t = 1_700_000_000_000;
  const answers = await Promise.all(Array.from({ length: 200 }, (_, i) => {
    w.clock.t += 1; // distinct ids
    n = i;
    return w.engine.create(settle(i));
  }));
  assert.equal(n, 199);
  const made = answers.filter((a) => a.created);
  assert.equal(made.length, W.MAX_ACTIVE);
  const refused = answers.filter((a) => !a.created);
  assert.equal(refused.length, 200 - W.MAX_ACTIVE);
  for (const r of refused) assert.match(r.error, /^已经在盯 50 件事了，盯得太多了——请先让用户挑几件不再需要盯的结束掉/);

  // The echoes of the earlier, shorter lists arrive late and in a burst: none wins.
  for (const e of events.splice(0)) w.engine.onStoreChanged(e);
  assert.deepEqual(ids(w.engine.list().watches), ids(made));
  assert.deepEqual(ids(m.stored), ids(made));
  assert.equal(w.engine.list().count, W.MAX_ACTIVE);
  // Past the ceiling before anything is looked up.
  const before = m.calls.length;
  assert.match((await w.engine.create(settle(999))).error, /^已经在盯 50 件事了/);
  assert.equal(m.calls.length, before);
});

test('watches made in the same millisecond get different ids', async () => {
  const m = fakeMachine();
  m.write('/jobs', 'dir');
  const w = engineOn(m); // the clock stands still and the random part is always the same
  const made = await Promise.all(Array.from({ length: 30 }, (_, i) => w.engine.create(settle(i))));
  const ids = made.map((a) => a.id);
  assert.equal(new Set(ids).size, 30);
  for (const id of ids) assert.match(id, /^w[0-9a-z]+42$/);
});

test('echoes delivered late, a few at a time between creations, lose nothing', async () => {
  const m = fakeMachine();
  m.write('/jobs', 'dir');
  const events = withStore(m);
  const w = engineOn(m);
  const made = [];
  for (let round = 0; round < 10; round += 1) {
    const batch = await Promise.all([0, 1, 2, 3].map((k) => { w.clock.t += 1; return w.engine.create(settle(round * 4 + k)); }));
    made.push(...batch.map((a) => a.id));
    // The store's events come in its order, but late: some now, the rest later.
    for (const e of events.splice(0, round % 3)) w.engine.onStoreChanged(e);
  }
  for (const e of events.splice(0)) w.engine.onStoreChanged(e);
  assert.deepEqual(ids(w.engine.list().watches), [...made].sort());
  assert.deepEqual(ids(m.stored), [...made].sort());
});

test('a cancel from the settings window removes exactly its watch; one made meanwhile survives', async () => {
  const m = fakeMachine();
  m.write('/jobs', 'dir');
  const events = withStore(m);
  const w = engineOn(m);
  const a = await w.engine.create(settle('a'));
  w.clock.t += 1;
  const x = await w.engine.create(settle('x'));
  for (const e of events.splice(0)) w.engine.onStoreChanged(e);
  // The settings window shows [a, x]; the user cancels x while the pet makes b and c.
  const shown = JSON.parse(JSON.stringify(m.stored));
  w.clock.t += 1;
  const b = await w.engine.create(settle('b'));
  for (const e of events.splice(0)) w.engine.onStoreChanged(e);
  w.clock.t += 1;
  const c = await w.engine.create(settle('c'));
  const cancelled = shown.filter((d) => d.id !== x.id);
  m.stored = cancelled;
  // The store's order: the pet's write of c, then the cancel; each page sees them so.
  const cWrite = events.splice(0);
  for (const e of cWrite) w.engine.onStoreChanged(e);
  w.engine.onStoreChanged({ key: 'watches', value: cancelled });
  assert.deepEqual(ids(w.engine.list().watches), [a.id, b.id, c.id].sort());
  // The pet writes its list back, so the store holds the survivors too.
  await flush();
  assert.deepEqual(ids(m.stored), [a.id, b.id, c.id].sort());
  for (const e of events.splice(0)) w.engine.onStoreChanged(e);
  assert.deepEqual(ids(w.engine.list().watches), [a.id, b.id, c.id].sort());

  // Cancelling the one just made (the list equals an earlier one) still removes it.
  w.engine.onStoreChanged({ key: 'watches', value: m.stored.filter((d) => d.id !== c.id) });
  assert.deepEqual(ids(w.engine.list().watches), [a.id, b.id].sort());
  await flush();
  assert.deepEqual(events, []); // nothing to write back: the store already holds it
  // Cancelling the others one by one leaves none.
  w.engine.onStoreChanged({ key: 'watches', value: m.stored.filter((d) => d.id === a.id) });
  w.engine.onStoreChanged({ key: 'watches', value: [] });
  assert.equal(w.engine.list().count, 0);
});

test('watches made before the stored list is read join it', async () => {
  const m = fakeMachine();
  m.write('/jobs', 'dir');
  withStore(m);
  m.stored = [{ id: 'wold', kind: 'file_settle', target: '/jobs/old.mp4', once: true, created: 1 }];
  // The store answers with what it held when asked.
  const held = m.stored;
  let answer;
  m.K.storeGet = () => new Promise((r) => { answer = () => r(held); });
  const w = engineOn(m);
  const loading = w.engine.load();
  const made = await w.engine.create(settle('new'));
  answer();
  await loading;
  assert.deepEqual(ids(w.engine.list().watches), ['wold', made.id].sort());
  assert.deepEqual(ids(m.stored), ['wold', made.id].sort());
});

test('a stored list longer than the ceiling is kept as stored; only its first 50 are checked', async () => {
  const m = fakeMachine();
  const w = engineOn(m);
  const stored = Array.from({ length: 80 }, (_, i) => ({ id: 'w' + i, kind: 'file_settle', target: '/f/' + i, once: true, created: 1 }));
  w.engine.setDefs(stored);
  await w.step(1);
  const statted = m.calls.filter((c) => c[0] === 'statPath').map((c) => c[1]);
  assert.deepEqual(statted, stored.slice(0, 50).map((d) => d.target));
  assert.equal(w.engine.list().count, 80);
  assert.match((await w.engine.create(settle(1))).error, /^已经在盯 50 件事了/);
});

test('a stored list of 100,000: the listing names its first 300 and counts all; has() knows every id', () => {
  const m = fakeMachine();
  const w = engineOn(m);
  const stored = Array.from({ length: 100000 }, (_, i) => ({ id: 'w' + i, kind: 'file_signal', target: '/l/' + i, once: false, created: 1 }));
  w.engine.setDefs(stored);
  const listed = w.engine.list();
  assert.equal(listed.count, 100000);
  assert.equal(W.MAX_LISTED, 300);
  assert.deepEqual(listed.watches.map((x) => x.id), stored.slice(0, 300).map((x) => x.id));
  assert.deepEqual(['w0', 'w99999', 'w100000'].map(w.engine.has), [true, true, false]);
  w.engine.cancel('w99999');
  assert.equal(w.engine.has('w99999'), false);
  assert.equal(w.engine.list().count, 99999);
});

test('a log watch made before its file exists reads the file from its start', async () => {
  const m = fakeMachine();
  const w = engineOn(m);
  const made = await w.engine.create({ kind: 'file_signal', target: '/l/task.log' });
  assert.match(made.message, /（文件现在还不存在，出现后自动开始盯）$/);
  assert.equal(m.stored[0].absent, true);
  await w.step(1);
  m.write('/l/task.log', '完成\n');
  await w.step(1);
  assert.deepEqual(w.pushed, ['👀 盯到了：/l/task.log\n完成\n' + W.STOP_HINT]);

  // After a restart: a file still missing is read from its start once it appears; one
  // present by then starts at its size.
  const first = '👀 盯到了：/l/r.log\n第一行\n' + W.STOP_HINT;
  const done = '👀 盯到了：/l/r.log\n完成\n' + W.STOP_HINT;
  for (const [present, expected] of [[false, [first, done]], [true, [done]]]) {
    const r = fakeMachine();
    if (present) r.write('/l/r.log', '第一行\n');
    const again = engineOn(r);
    again.engine.setDefs([{ id: 'wr', kind: 'file_signal', target: '/l/r.log', once: false, absent: true, created: 1 }]);
    await again.step(1);
    if (!present) r.write('/l/r.log', '第一行\n');
    if (!present) await again.step(1);
    r.append('/l/r.log', '完成\n');
    await again.step(1);
    assert.deepEqual(again.pushed, expected, present ? 'present' : 'missing');
  }
  await flush();
});

test('arguments that are not text are refused in words the model can act on', async () => {
  const m = fakeMachine();
  const w = engineOn(m);
  const cases = [
    [{ kind: 'file_signal', target: '/l/a.log', keyword: { toString: 1, valueOf: 2 } }, 'keyword 要是一段文字'],
    [{ kind: 'file_signal', target: ['/l/a.log'] }, 'target 要是一段文字'],
    [{ kind: { k: 1 }, target: '/x' }, 'kind 要是一段文字'],
  ];
  for (const [args, error] of cases) assert.deepEqual(await w.engine.create(args), { error });
  assert.equal(w.engine.list().count, 0);
});
