// The accessories kit's validation: what an item from outside may carry, and what it
// becomes. The drawing side runs in Chromium (tests/browser/accessories.test.mjs).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadKits } from './support/kits.mjs';

const { KestrowAccessories: kit } = loadKits(['accessories.js']);
const plain = (v) => JSON.parse(JSON.stringify(v));
// The kit lives in its own realm: its results are compared as plain JSON.
const K = {
  PRESETS: kit.PRESETS,
  validate: (v) => plain(kit.validate(v) ?? null),
  readNumber: kit.readNumber,
  readColour: (v) => plain(kit.readColour(v)),
};
const dot = (extra = {}) => ({ type: 'circle', r: 0.2, ...extra });
const item = (extra = {}) => ({ shapes: [dot()], ...extra });
const shapeOf = (s) => K.validate({ shapes: [s] })?.shapes[0] ?? null;

// A wear object over a fake body, enough for setItems and items.
function wear() {
  const calls = [];
  const canvas = () => ({ style: {}, remove() {}, getContext: () => { calls.push('ctx'); return null; } });
  const ctx = loadKits(['accessories.js']);
  ctx.document.createElement = canvas;
  ctx.addEventListener = () => {};
  ctx.removeEventListener = () => {};
  const w = ctx.KestrowAccessories.attach({ el: null, cfg: {} }, { container: { appendChild() {} }, frames: { request: () => 1, cancel() {} } });
  return { w, calls };
}

test('setItems wears the first 12 valid items, skipping invalid ones without counting them', () => {
  const named = (i) => item({ name: 'n' + i });
  const cases = [
    { list: Array.from({ length: 13 }, (_, i) => named(i)), want: 12, first: 'n0', last: 'n11' },
    { list: [{}, { shapes: [] }, ...Array.from({ length: 12 }, (_, i) => named(i))], want: 12, first: 'n0', last: 'n11' },
    { list: 'strawhat', want: 0 },
    { list: [null, 3, 'x'], want: 0 },
  ];
  for (const c of cases) {
    const { w, calls } = wear();
    w.setItems(c.list);
    const got = plain(w.items());
    assert.equal(got.length, c.want, JSON.stringify(c.list).slice(0, 40));
    if (c.want) assert.deepEqual([got[0].name, got.at(-1).name], [c.first, c.last]);
    assert.deepEqual(calls, [], 'nothing worn, nothing drawn: no context is touched');
  }
});

test('an item keeps its first 40 valid shapes; shapes of unlisted types and short polygons drop', () => {
  const shapes = [];
  for (let i = 0; i < 45; i++) shapes.push(i % 15 === 7 ? { type: 'star', r: 1 } : dot({ cx: (i % 30) / 10 }));
  const v = K.validate({ shapes });
  assert.equal(v.shapes.length, 40);
  assert.ok(v.shapes.every((s) => s.type === 'circle'));
  assert.equal(v.shapes[39].cx, shapes.filter((s) => s.type === 'circle')[39].cx);

  assert.equal(shapeOf({ type: 'polygon', points: [[0, 0]] }), null, 'one point');
  assert.equal(shapeOf({ type: 'line', points: [[0, 0], [1], 'x', [2, 2, 9]] }).points.length, 2, 'bad entries skipped');
  const many = Array.from({ length: 100 }, (_, i) => [i / 100, 0]);
  assert.equal(shapeOf({ type: 'polygon', points: many }).points.length, 64);
  for (const bad of [null, 'item', [dot()], {}, { shapes: 'x' }, { shapes: [{ type: 'star' }] }]) {
    assert.equal(K.validate(bad), null, JSON.stringify(bad));
  }
});

test('numbers: numeric text, null, false, empty and true read as numbers, then clamp', () => {
  const cases = [
    [5, 0, 3], [-9, 0, -3], ['0.5', 0, 0.5], [null, 1, 0], [false, 1, 0], ['', 1, 0],
    [true, 0, 1], ['abc', 0.7, 0.7], [undefined, 0.7, 0.7], [{}, 0.7, 0.7], [NaN, 0.7, 0.7], ['1e999', 0.7, 0.7],
  ];
  for (const [v, fallback, want] of cases) assert.equal(K.readNumber(v, fallback, -3, 3), want, String(v));

  const v = K.validate(item({ offset: [5, -9], scale: 0, name: 'x'.repeat(50) }));
  assert.deepEqual([v.offset, v.scale, v.name.length], [[3, -3], 0.1, 40]);
  assert.equal(K.validate(item({ scale: '2' })).scale, 2);
  const s = shapeOf({ type: 'circle', cx: 5, cy: '-9', r: 'abc', width: 1, alpha: -1 });
  assert.deepEqual([s.cx, s.cy, s.r, s.width, s.alpha], [3, -3, 0.1, 0.5, 0]);
});

test('colours: the three palette names, #RRGGBB and three numbers; anything else drops', () => {
  const cases = [
    ['$body', '$body'], ['$glow', '$glow'], ['#AbCdEf', '#AbCdEf'], [[300, -5, 12.7], [300, -5, 12.7]],
    ['#abc', null], [[1, 2], null], [[1, 2, 3, 4], null], [[1, '2', 3], null], ['red', null], ['$other', null], [7, null],
  ];
  for (const [v, want] of cases) assert.deepEqual(plain(K.readColour(v)), want, JSON.stringify(v));

  // A closed shape left with no colour gets the body colour; an open one the glow stroke.
  assert.equal(shapeOf(dot({ fill: '#abc' })).fill, '$body');
  assert.equal(shapeOf(dot({ fill: [1, 2] })).fill, '$body');
  const withStroke = shapeOf(dot({ fill: '#abc', stroke: '#123456' }));
  assert.deepEqual([withStroke.fill, withStroke.stroke], [undefined, '#123456']);
  const line = shapeOf({ type: 'line', points: [[0, 0], [1, 1]], fill: '#FFFFFF' });
  assert.deepEqual([line.fill, line.stroke], [undefined, '$glow']);
  const arc = shapeOf({ type: 'arc', fill: '$spec' });
  assert.deepEqual([arc.fill, arc.stroke, arc.to], [undefined, '$glow', 3.14]);
});

test('anchor, layer and follow take only their exact words; fields are read as own properties', () => {
  const cases = [
    [{ anchor: 'center' }, 'anchor', 'center'], [{ anchor: 'Top' }, 'anchor', 'top'],
    [{ anchor: '__proto__' }, 'anchor', 'top'], [{ anchor: 'toString' }, 'anchor', 'top'],
    [{ layer: 'Back' }, 'layer', 'front'], [{ layer: 'back' }, 'layer', 'back'],
    [{ follow: 'Rigid' }, 'follow', 'body'], [{ follow: 'rigid' }, 'follow', 'rigid'],
  ];
  for (const [extra, key, want] of cases) assert.equal(K.validate(item(extra))[key], want, JSON.stringify(extra));
  // Inherited fields do not count: an item whose shapes come from its prototype has none.
  assert.equal(K.validate(Object.create({ shapes: [dot()] })), null);
  const v = K.validate(item({ name: { toString: () => '<b>帽</b>' } }));
  assert.equal(v.name, '<b>帽</b>', 'a name is text, whatever it holds');
});

test('the five presets validate to themselves, item for item', () => {
  assert.deepEqual(Object.keys(K.PRESETS), ['strawhat', 'glasses', 'bow', 'halo', 'antenna']);
  const names = Object.values(K.PRESETS).map((p) => K.validate(p).name);
  assert.deepEqual(names, ['草帽', '圆眼镜', '蝴蝶结', '光环', '天线']);
  const halo = K.validate(K.PRESETS.halo);
  assert.deepEqual([halo.anchor, halo.offset, halo.follow, halo.layer, halo.scale], ['top', [0, -0.32], 'rigid', 'front', 1]);
  assert.deepEqual(plain(halo.shapes.map((s) => [s.type, s.stroke, s.width, s.alpha, !!s.glow])),
    [['ellipse', '$glow', 0.07, 1, true], ['ellipse', '$spec', 0.025, 0.8, false]]);
  const glasses = K.validate(K.PRESETS.glasses);
  assert.equal(glasses.shapes.length, 7);
  assert.deepEqual(plain(glasses.shapes.slice(0, 2).map((s) => [s.cx, s.r, s.fill, s.alpha, s.stroke ?? null])),
    [[-0.34, 0.26, '#FFFFFF', 0.12, null], [0.34, 0.26, '#FFFFFF', 0.12, null]]);
  assert.deepEqual(plain(glasses.shapes.slice(4).map((s) => [s.points, s.width])), [
    [[[-0.08, -0.02], [0.08, -0.02]], 0.05], [[[-0.6, -0.04], [-0.92, -0.12]], 0.045], [[[0.6, -0.04], [0.92, -0.12]], 0.045]]);
  const hat = K.validate(K.PRESETS.strawhat);
  assert.deepEqual(plain(hat.shapes.map((s) => s.fill)), ['#E8C872', '#EFD27E', '#8A2D2D']);
  assert.equal(hat.shapes[2].stroke, undefined, 'the band has no outline');
  assert.deepEqual(K.validate(K.PRESETS.bow).offset, [0.42, 0.18]);
  assert.deepEqual(plain(K.validate(K.PRESETS.antenna).shapes.map((s) => [s.type, s.fill ?? s.stroke, !!s.glow])),
    [['line', '#9AA4AE', false], ['circle', '$glow', true], ['circle', '$spec', false]]);
  assert.ok(Object.isFrozen(K.PRESETS.strawhat.shapes[0]), 'presets cannot be changed by a caller');
  for (const name of ['constructor', '__proto__', 'toString']) assert.equal(Object.hasOwn(K.PRESETS, name), false);
});
