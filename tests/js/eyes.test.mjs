// The shared face on a recording canvas, with its clock and random numbers in hand.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadKits } from './support/kits.mjs';
import { RecordingContext } from './support/canvas.mjs';

const { KestrowEyes } = loadKits(['eyes.js']);
const INK = 'rgba(8,12,18,0.94)';
const PAL = { glow: [150, 250, 255], spec: [235, 255, 255] };
const GLOW = 'rgb(150,250,255)';
const R = 46;

function makeFace(cfg = {}) {
  const clock = { ms: 0 };
  const face = KestrowEyes.create(cfg, { now: () => clock.ms, random: () => 0.5 });
  // Runs update in 10 ms steps, advancing the face's wall clock with it.
  const run = (seconds, s = {}, each) => {
    const n = Math.round(seconds * 100);
    for (let i = 0; i < n; i++) {
      clock.ms += 10;
      face.update(0.01, { state: 'idle', pointerX: -100000, pointerY: -100000, ...s });
      if (each) each(clock.ms);
    }
  };
  const draw = (o = {}) => {
    const g = new RecordingContext();
    face.draw(g, { x: 200, y: 150, R, pal: PAL, ...o });
    return g.drawn();
  };
  return { face, clock, run, draw };
}

// The eye shapes: filled ink rounded rectangles; their height from the first tangent arc.
function eyeRects(ops) {
  return ops
    .filter((o) => o.op === 'fill' && o.state.fillStyle === INK && o.path[1]?.op === 'arcTo')
    .map((o) => {
      const [x1, y1, , y2] = o.path[1].args;
      const x0 = o.path[0].args[0];
      return { top: y1, height: y2 - y1, right: x1, left: x0 };
    });
}

test('roundRect clamps the radius and closes the path; DEFAULTS lists the states then the transient rows', () => {
  const g = new RecordingContext();
  KestrowEyes.roundRect(g, 0, 0, 10, 4, 100);
  assert.deepEqual(g.path.map((p) => p.op), ['moveTo', 'arcTo', 'arcTo', 'arcTo', 'arcTo', 'closePath']);
  assert.deepEqual(g.path[0].args, [2, 0]);
  assert.equal(g.path[1].args[4], 2);
  assert.deepEqual(Object.keys(KestrowEyes.DEFAULTS),
    ['idle', 'thinking', 'happy', 'proactive', 'surprised', 'sleepy', 'asleep', 'yawn', 'bored', 'shy']);
  assert.deepEqual([...makeFace().face.names()], Object.keys(KestrowEyes.DEFAULTS));
});

test('named expressions: unknown names clear, timed ones fall back, untimed ones hold', () => {
  const { face, run } = makeFace();
  face.express('yawn', 0);
  face.express('no-such-face', 1000);
  assert.equal(face.expression(), null);

  face.express('surprised', 1200);
  run(1.19);
  assert.equal(face.expression(), 'surprised');
  run(0.01);
  assert.equal(face.expression(), null, 'dropped once its 1.2 s have passed');

  face.express('yawn', 0);
  run(3600);
  assert.equal(face.expression(), 'yawn', 'held until cleared');
  face.express(null);
  assert.equal(face.expression(), null);
});

test('the held expression drives the face instead of the state', () => {
  const { face, run } = makeFace();
  face.express('yawn');
  run(2, { state: 'happy' });
  // yawn: eyes at 0.15, gaze at [0, -0.2] with no cursor.
  assert.ok(Math.abs(face.open() - 0.15) < 1e-3, `open ${face.open()}`);
  assert.ok(Math.abs(face.gaze().y + 0.2) < 0.01);
});

test('a happy face draws crescents once the crescent passes one half, and no iris', () => {
  const { run, draw } = makeFace();
  run(0.05, { state: 'happy' });
  let ops = draw();
  assert.equal(eyeRects(ops).length, 2, 'still round eyes just after the switch');
  run(0.5, { state: 'happy' });
  ops = draw();
  assert.equal(eyeRects(ops).length, 0);
  assert.equal(ops.filter((o) => o.op === 'fill' && o.state.fillStyle === GLOW).length, 0, 'no iris');
  const arcs = ops.filter((o) => o.op === 'stroke' && o.path[0]?.op === 'arc');
  assert.equal(arcs.length, 4, 'two strokes per crescent, ink then glow');
  const [, , , from, to] = arcs[0].path[0].args;
  assert.ok(Math.abs(from - 1.12 * Math.PI) < 1e-9 && Math.abs(to - 1.88 * Math.PI) < 1e-9);
  assert.equal(arcs[0].state.strokeStyle, INK);
  assert.equal(arcs[1].state.strokeStyle, GLOW);
  assert.equal(arcs[1].state.shadowBlur, 8);
});

test('gaze: centred with no cursor known, the expression\'s own gaze, the cursor, a steered point', () => {
  const cases = [
    { name: 'no cursor, idle', s: {}, want: [0, 0] },
    { name: 'no cursor, thinking', s: { state: 'thinking' }, want: [0.45, -0.75] },
    { name: 'cursor far right', s: { pointerX: 5000, pointerY: 150, faceX: 200, faceY: 150 }, want: [1, 0] },
    { name: 'cursor 150 px up', s: { pointerX: 200, pointerY: 0, faceX: 200, faceY: 150 }, want: [0, -0.5] },
    { name: 'thinking with cursor right', s: { state: 'thinking', pointerX: 500, pointerY: 150, faceX: 200, faceY: 150 }, want: [0.85, -0.75] },
  ];
  for (const c of cases) {
    const { face, run } = makeFace();
    run(2.5, c.s);
    const g = face.gaze();
    assert.ok(Math.abs(g.x - c.want[0]) < 0.01 && Math.abs(g.y - c.want[1]) < 0.01, `${c.name}: ${JSON.stringify(g)}`);
  }

  const { face, run } = makeFace();
  face.look([3, -0.5], 1000);
  run(0.9, { pointerX: -100000 });
  assert.ok(face.gaze().x > 0.95, 'steered point clamped to 1');
  run(1.5, { pointerX: -100000 });
  assert.ok(Math.abs(face.gaze().x) < 0.01, 'let go after its time');
});

test('speed narrows the eyes to 5 % and the drawn eye keeps 4.5 % of its width', () => {
  const { face, run, draw } = makeFace();
  run(2, { speed: 150 });
  assert.ok(Math.abs(face.open() - 0.05) < 1e-4, `open ${face.open()}`);
  run(0.5, { speed: 100000 });
  assert.ok(Math.abs(face.open() - 0.05) < 1e-4);

  face.express('asleep');
  run(2, { speed: 400 });
  assert.ok(face.open() < 0.01);
  const eyes = eyeRects(draw());
  const w = R * 0.30;
  assert.equal(eyes.length, 2);
  for (const e of eyes) assert.ok(Math.abs(e.height - 0.045 * w) < 1e-9, `height ${e.height}`);
});

test('the first blink comes 3 s after creation', () => {
  const { face, run } = makeFace({ blinkEvery: [100, 100] });
  let firstDip = null;
  run(3.3, {}, (ms) => {
    if (firstDip === null && face.open() < 0.95) firstDip = ms;
  });
  assert.ok(firstDip > 3000 && firstDip <= 3060, `first dip at ${firstDip} ms`);
  run(1);
  assert.ok(face.open() > 0.99, 'open again after the blink');
  face.poke();
  assert.equal(face.open(), 1);
});

test('setExpressions clamps values, replaces or removes gazes, ignores junk; null restores the defaults', () => {
  const { face, run, draw } = makeFace();
  const mouthValue = () => {
    // mouth line: the last stroke, from (bx - mw/2, my) over a quadratic to (bx + mw/2, my).
    const line = draw().filter((o) => o.op === 'stroke').at(-1);
    const mw = line.path[1].args[2] - line.path[0].args[0];
    return (mw / R - 0.30 - 0.12 * 0.3) / 0.18; // happy opens the mouth 0.3
  };
  face.setExpressions({
    happy: { mouth: 5, gaze: [3, -3], eye: 'wide' },
    idle: { gaze: null },
    nonsense: { eye: 1 },
  });
  assert.deepEqual([...face.names()], Object.keys(KestrowEyes.DEFAULTS));
  run(4, { state: 'happy' });
  assert.ok(Math.abs(mouthValue() - 1.2) < 1e-3, `mouth ${mouthValue()}`);
  assert.ok(face.gaze().x > 0.99 && face.gaze().y < -0.99);
  assert.ok(face.open() > 0.99, 'a non-numeric eye keeps the row\'s value (|-1|)');

  face.setExpressions(null);
  run(4, { state: 'happy' });
  assert.ok(Math.abs(mouthValue() - 0.9) < 1e-3, `mouth ${mouthValue()}`);
  assert.ok(Math.abs(face.gaze().x) < 0.01);
});

test('an open mouth is filled and lit; a closed one is a line', () => {
  const { face, run, draw } = makeFace();
  run(2);
  let ops = draw();
  assert.equal(ops.filter((o) => o.path.some((p) => p.op === 'ellipse')).length, 0);
  face.express('surprised');
  run(3);
  ops = draw();
  const inside = ops.filter((o) => o.path.some((p) => p.op === 'ellipse'));
  assert.equal(inside.length, 1);
  assert.equal(inside[0].state.fillStyle, 'rgba(150,250,255,0.35)');
  // surprised raises both brows: two brow strokes drawn turned about their eye.
  assert.equal(ops.filter((o) => o.op === 'stroke' && o.path[1]?.op === 'quadraticCurveTo' && o.path[0].args[1] === 0).length, 2);
});
