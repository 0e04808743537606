// The brain slot: a brain joined to a body and a bubble, and the offline echo brain.
import { test, mock } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

function loadKit() {
  const sandbox = { setTimeout, clearTimeout, setInterval, clearInterval };
  sandbox.window = sandbox;
  vm.createContext(sandbox);
  vm.runInContext(readFileSync(new URL('../../ui/src/brain.js', import.meta.url), 'utf8'), sandbox);
  return sandbox.KestrowBrain;
}

function fakeStage() {
  const log = [];
  const pet = { state: 'idle', setState(s) { this.state = s; log.push(['state', s]); } };
  const bubble = {
    say: (t, o) => log.push(['say', t, o && o.hold]),
    wait: () => log.push(['wait']),
    hush: () => log.push(['hush']),
    stream: () => {
      log.push(['stream']);
      const h = { push: (s) => { log.push(['push', s]); return h; }, done: (f) => { log.push(['done', f]); return h; }, fail: (m) => { log.push(['fail', m]); return h; } };
      return h;
    },
  };
  return { pet, bubble, log };
}

// A brain whose callbacks the test drives by hand.
function manualBrain() {
  const b = { calls: [], cancelled: 0 };
  b.ask = (text, cb) => { b.calls.push(text); b.cb = cb; return () => { b.cancelled += 1; }; };
  return b;
}

test('an ask thinks, streams from the first chunk, finishes happy and settles idle', (t) => {
  t.mock.timers.enable({ apis: ['setTimeout', 'setInterval'] });
  const { wire } = loadKit();
  const { pet, bubble, log } = fakeStage();
  const brain = manualBrain();
  const mouth = wire(pet, bubble, brain);
  mouth.ask('');
  assert.equal(brain.calls.length, 0);
  mouth.ask('hi');
  assert.equal(mouth.busy, true);
  assert.deepEqual(log.splice(0), [['state', 'thinking'], ['wait']]);
  mouth.ask('again'); // ignored while busy
  assert.deepEqual(brain.calls, ['hi']);
  brain.cb.onChunk('你');
  brain.cb.onChunk('你好');
  brain.cb.onDone('你好！');
  assert.equal(mouth.busy, false);
  assert.deepEqual(log.splice(0), [['stream'], ['push', '你'], ['push', '你好'], ['done', '你好！'], ['state', 'happy']]);
  t.mock.timers.tick(1800);
  assert.equal(pet.state, 'idle');
});

test('a done without chunks opens a stream, an empty done hushes, errors say or fail', (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const { wire } = loadKit();
  const { pet, bubble, log } = fakeStage();
  const brain = manualBrain();
  const mouth = wire(pet, bubble, brain, { happyFor: 0 });

  mouth.ask('a');
  brain.cb.onDone('whole');
  mouth.ask('b');
  brain.cb.onDone('');
  mouth.ask('c');
  brain.cb.onError('');
  mouth.ask('d');
  brain.cb.onChunk('x');
  brain.cb.onError('断了');
  const shown = log.filter(([k]) => k !== 'state' && k !== 'wait');
  assert.deepEqual(shown, [
    ['stream'], ['done', 'whole'],
    ['hush'],
    ['say', '……出了点问题', 3000],
    ['stream'], ['push', 'x'], ['fail', '断了'],
  ]);
  t.mock.timers.tick(5000);
  assert.equal(pet.state, 'idle'); // happyFor 0 keeps happy only until the next settle
});

test('stop cancels the brain, and late callbacks of the stopped ask do nothing', () => {
  const { wire } = loadKit();
  const { pet, bubble, log } = fakeStage();
  const brain = manualBrain();
  const mouth = wire(pet, bubble, brain);
  mouth.ask('q');
  const old = brain.cb;
  mouth.stop();
  assert.equal(brain.cancelled, 1);
  assert.equal(mouth.busy, false);
  log.length = 0;
  old.onChunk('late');
  old.onDone('late');
  assert.deepEqual(log, []);
});

test('echo brain streams its lines in turn, a character per tick, and can be cancelled', (t) => {
  t.mock.timers.enable({ apis: ['setInterval'] });
  const { echoBrain } = loadKit();
  const brain = echoBrain();
  const seen = [];
  let done = null;
  brain.ask('x', { onChunk: (s) => seen.push(s), onDone: (f) => { done = f; } });
  t.mock.timers.tick(28 * 3);
  assert.deepEqual(seen, ['我', '我在', '我在。']);
  t.mock.timers.tick(28 * 100);
  assert.equal(done, '我在。这句话是本地假造的，还没接任何大脑。');

  brain.ask('y', { onDone: (f) => { done = f; } });
  t.mock.timers.tick(28 * 100);
  assert.equal(done, '把 brain 换成真的，我说的话就变了。');

  const custom = echoBrain({ speed: 10, reply: (q) => 'echo:' + q });
  let chunks = 0;
  const cancel = custom.ask('z', { onChunk: () => { chunks += 1; }, onDone: () => assert.fail('cancelled') });
  t.mock.timers.tick(20);
  cancel();
  t.mock.timers.tick(1000);
  assert.equal(chunks, 2);
});

test('a brain that throws leaves the mouth ready; a new ask is not cut short by the old happy timer', (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const { wire } = loadKit();
  const { pet, bubble, log } = fakeStage();
  const throwing = wire(pet, bubble, { ask() { throw new Error('没连上'); } });
  throwing.ask('x');
  assert.equal(throwing.busy, false);
  assert.deepEqual(log.filter(([k]) => k === 'say'), [['say', '没连上', 3000]]);

  const brain = manualBrain();
  const mouth = wire(pet, bubble, brain);
  mouth.ask('first');
  brain.cb.onDone('done');
  t.mock.timers.tick(1000);
  mouth.ask('second');
  t.mock.timers.tick(1000); // past the first reply's happy time
  assert.equal(pet.state, 'thinking');
  mouth.push('pushed');
  mouth.ask('ignored while busy');
  brain.cb.onDone('second done');
  t.mock.timers.tick(2000); // the push's return to idle was replaced by the happy settle
  assert.equal(pet.state, 'idle');
});
