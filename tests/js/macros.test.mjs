// Trigger-word macros: the list, matching a line and running a match.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

vm.runInThisContext(readFileSync(new URL('../../ui/src/macros.js', import.meta.url), 'utf8'));
const M = globalThis.KestrowMacros;

function setup(slot, { mouth = { busy: false } } = {}) {
  const log = [];
  const timers = [];
  let answer;
  const bridge = {
    storeGet: (key) => { log.push(['storeGet', key]); return new Promise((r) => { answer = r; }); },
    openPath: (p) => { log.push(['open', p]); return Promise.reject(new Error('路径不存在: ' + p)); },
    openExternal: (u) => { log.push(['url', u]); },
  };
  const m = M.create({
    bridge,
    speak: (t) => log.push(['speak', t]),
    mood: (s, ms) => log.push(['mood', s, ms]),
    send: (t) => log.push(['send', t]),
    mouth: () => mouth,
    setTimeout: (fn, ms) => timers.push([fn, ms]),
  });
  const loaded = m.load();
  return { m, log, timers, loaded, answer: async (v) => { await new Promise((r) => setImmediate(r)); answer(v); await loaded; } };
}

test('matching: trimmed exact triggers, first one wins, odd entries skipped', async () => {
  const s = setup();
  assert.equal(s.m.findMacro('开工'), null, 'nothing matches before the list arrives');
  const first = { trigger: ' 开工 ', apps: [] };
  await s.answer([null, 'x', [], { trigger: '' }, { apps: [] }, first, { trigger: '开工', urls: ['b'] }, { trigger: 123 }]);
  assert.deepEqual(s.log[0], ['storeGet', 'macros']);
  const cases = [['开工', first], ['  开工\t', first], ['开工吧', null], ['开 工', null], ['', null], ['   ', null], ['123', '123']];
  for (const [line, want] of cases) {
    const got = s.m.findMacro(line);
    if (want === '123') assert.equal(got.trigger, 123);
    else assert.equal(got, want, line);
  }
});

test('the list: a non-array answer or a refusal is empty; "store:changed" for macros replaces it', async () => {
  const s = setup();
  await s.answer({ trigger: 'x' });
  assert.deepEqual(s.m.list(), []);
  s.m.onStoreChanged({ key: 'macros', value: [{ trigger: '新' }] });
  assert.equal(s.m.findMacro('新').trigger, '新');
  for (const p of [null, 'x', { key: 'watches', value: [] }, { key: 'petConfig', value: null }]) s.m.onStoreChanged(p);
  assert.equal(s.m.findMacro('新').trigger, '新');
  s.m.onStoreChanged({ key: 'macros', value: { trigger: '新' } });
  assert.deepEqual(s.m.list(), []);

  // A slow start-up read never overwrites a newer copy from the event.
  const late = setup();
  late.m.onStoreChanged({ key: 'macros', value: [{ trigger: 'b' }] });
  await late.answer([{ trigger: 'a' }]);
  assert.ok(late.m.findMacro('b') && !late.m.findMacro('a'));

  const refused = M.create({ bridge: { storeGet: () => Promise.reject(new Error('x')) } });
  await refused.load();
  assert.deepEqual(refused.list(), []);
});

test('running: what opens, what is said, and the scheme', () => {
  const cases = [
    [{ trigger: '开工', apps: [{ name: 'a', path: '/x.desktop' }, { name: 'b', path: '' }, null, { path: '/y' }],
      urls: ['  example.com/a ', '', null, 'http://plain.test', 'HTTPS://Upper.test/P', 'Http://m.test'] },
    [['open', '/x.desktop'], ['open', '/y'],
      ['url', 'https://example.com/a'], ['url', 'http://plain.test'], ['url', 'https://Upper.test/P'], ['url', 'http://m.test']],
    '「开工」！正在打开 2 个应用、4 个网页。'],
    [{ trigger: '空的' }, [], '「空的」这个口令还没配内容，右键我 → 设置 里加。'],
    [{ trigger: '只有网页', apps: 'nope', urls: ['a.test'] }, [['url', 'https://a.test']], '「只有网页」！正在打开 1 个网页。'],
    [{ trigger: '<img src=x onerror="window.__hit=1">', apps: [{ path: '/a' }] }, [['open', '/a']],
      '「<img src=x onerror="window.__hit=1">」！正在打开 1 个应用。'],
  ];
  for (const [macro, opened, said] of cases) {
    const s = setup();
    s.m.runMacro(macro);
    assert.deepEqual(s.log.filter((l) => l[0] === 'open' || l[0] === 'url'), opened, macro.trigger);
    assert.deepEqual(s.log.filter((l) => l[0] === 'mood' || l[0] === 'speak'), [['mood', 'happy', 2600], ['speak', said]]);
    assert.equal(s.timers.length, 0);
  }
});

test('the briefing is asked 1600 ms later only when the mouth exists and is idle', () => {
  const q = '今天有哪些提醒和待办？帮我简单过一遍。';
  for (const [mouth, asked] of [[{ busy: false }, true], [{ busy: true }, false], [null, false]]) {
    const s = setup(null, { mouth });
    s.m.runMacro({ trigger: '早', briefing: true });
    assert.equal(s.timers.length, 1);
    assert.equal(s.timers[0][1], 1600);
    assert.ok(!s.log.some((l) => l[0] === 'send'));
    s.timers[0][0]();
    assert.deepEqual(s.log.filter((l) => l[0] === 'send'), asked ? [['send', q]] : []);
  }
  const s = setup();
  s.m.runMacro({ trigger: '早', briefing: 'true' });
  assert.equal(s.timers.length, 0);
});
