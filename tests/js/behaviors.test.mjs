// Idle life on a fake body, with the wall clock, the frames and the random numbers in hand.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadKits, makeTime, MemoryStorage } from './support/kits.mjs';
import { makeFakeBody } from './support/fake_body.mjs';

const ctx = loadKits(['eyes.js', 'behaviors.js']);
const { KestrowBehaviors, KestrowEyes } = ctx;
const GREET_KEY = 'kestrow_greet_day';

function setup({ config = {}, start, storage = new MemoryStorage(), random = () => 0.5, body = {} } = {}) {
  const time = makeTime(start);
  const clock = time;
  const pet = makeFakeBody({
    realFace: KestrowEyes.create({}, { now: () => clock.ms, random: () => 0.5 }),
    ...body,
  });
  const rand = { fn: random };
  const life = KestrowBehaviors.attach(pet, {
    config,
    now: time.now,
    random: () => rand.fn(),
    frames: time.frames,
    storage,
  });
  const faceCalls = (name) => pet.log.face.filter((c) => c.name === name);
  return { time, pet, life, storage, rand, faceCalls };
}

const QUIET = { greet: false, look: false, yawn: false };

test('switch defaults and configure', () => {
  assert.deepEqual({ ...KestrowBehaviors.DEFAULTS },
    { look: true, yawn: true, approach: true, bored: true, sleepAfter: 20, greet: true, dragFace: true });
  const { life } = setup({ config: { sleepAfter: 5, nonsense: 1 } });
  life.configure({ look: false });
  assert.deepEqual({ ...life.config() },
    { look: false, yawn: true, approach: true, bored: true, sleepAfter: 5, greet: true, dragFace: true });
});

test('dozing off: after sleepAfter minutes without a touch, never with 0, not with a cursor nearby', () => {
  const cases = [
    { sleepAfter: 20, before: 19.9, after: 20.2, asleep: true },
    { sleepAfter: 0, before: 19.9, after: 40, asleep: false },
    { sleepAfter: 20, before: 19.9, after: 25, asleep: false, cursorNear: true },
  ];
  for (const c of cases) {
    const { time, life, pet } = setup({ config: { ...QUIET, sleepAfter: c.sleepAfter } });
    if (c.cursorNear) life.setCursor(pet.centre.x + 100, pet.centre.y);
    time.run(c.before * 60);
    assert.notEqual(life.current(), 'asleep', JSON.stringify(c));
    time.run((c.after - c.before) * 60);
    assert.equal(life.current() === 'asleep', c.asleep, JSON.stringify(c));
    if (c.asleep) {
      assert.equal(pet.face().expression(), 'asleep');
      assert.equal(pet.lastPose.dy, 0.03, 'breathing pose');
    }
  }
});

test('a touch wakes the sleeper and resets the time to the next doze', () => {
  const { time, life, pet } = setup({ config: { ...QUIET, sleepAfter: 1 } });
  time.run(61);
  assert.equal(life.current(), 'asleep');
  life.touch();
  assert.equal(life.current(), null);
  assert.equal(pet.face().expression(), null);
  time.run(50);
  assert.equal(life.current(), null);
  time.run(11);
  assert.equal(life.current(), 'asleep');
});

test('approach: a cursor resting 150 px away draws a 67.5 px walk, then a 60 s cool-down', () => {
  const { time, life, pet } = setup({ config: QUIET });
  const { x, y } = pet.centre;
  // 150 px away along (0.6, 0.8), creeping 2 px at a time: that still counts as resting.
  let cx = x + 90;
  life.setCursor(cx, y + 120);
  time.run(6);
  for (let i = 0; i < 4; i++) {
    cx += (i % 2 ? -2 : 2);
    life.setCursor(cx, y + 120);
    time.run(0.5);
  }
  assert.equal(pet.log.walks.length, 0, 'not before 8 s of rest');
  time.run(0.2);
  assert.equal(pet.log.walks.length, 1);
  assert.equal(life.current() === 'approach' || life.current() === null, true);
  const w = pet.log.walks[0];
  assert.ok(Math.abs(Math.hypot(w.dx, w.dy) - 67.5) < 1, JSON.stringify(w));
  assert.ok(Math.abs(w.dx / w.dy - 0.75) < 0.02, 'toward the cursor');
  time.run(59.6);
  assert.equal(pet.log.walks.length, 1, 'cooling down');
  time.run(2); // the cool-down counts once the approach bit (1.2 s) is over
  assert.equal(pet.log.walks.length, 2, 'again once the 60 s have passed');
});

test('approach: never for a cursor resting 80 px away, nor with the switch off, nor one that keeps moving', () => {
  const cases = [
    { name: '80 px', dx: 80, config: QUIET },
    { name: 'switch off', dx: 150, config: { ...QUIET, approach: false } },
    { name: 'moving', dx: 150, config: QUIET, moving: true },
  ];
  for (const c of cases) {
    const { time, life, pet } = setup({ config: c.config });
    life.setCursor(pet.centre.x + c.dx, pet.centre.y);
    for (let i = 0; i < 60; i++) {
      if (c.moving) life.setCursor(pet.centre.x + c.dx + (i % 2 ? 5 : 0), pet.centre.y);
      time.run(2);
    }
    assert.equal(pet.log.walks.length, 0, c.name);
  }
});

test('a cursor resting nearby turns the body slightly toward it', () => {
  const { time, life, pet } = setup({ config: QUIET });
  life.setCursor(pet.centre.x + 180, pet.centre.y);
  time.run(1);
  assert.ok(Math.abs(pet.lastPose.rot - 0.1) < 1e-9, JSON.stringify(pet.lastPose));
  life.setCursor(pet.centre.x - 45, pet.centre.y);
  time.run(0.3);
  assert.equal(pet.lastPose, null, 'rest while the cursor has just moved');
  time.run(0.5);
  assert.ok(Math.abs(pet.lastPose.rot + 0.05) < 1e-9);
});

test('a state change in the middle of a yawn ends it at once and rests the pose; no stretch follows', () => {
  const { time, life, pet, rand } = setup({ config: QUIET });
  life.configure({ yawn: true });
  rand.fn = () => 0.1; // a stretch would follow the yawn
  life.force('yawn');
  time.run(1);
  assert.equal(life.current(), 'yawn');
  assert.equal(pet.face().expression(), 'yawn');
  assert.ok(pet.lastPose.sy > 1.05);
  pet.setState('thinking');
  time.frame();
  assert.equal(life.current(), null);
  assert.equal(pet.lastPose, null);
  assert.equal(pet.face().expression(), null);
  time.run(2);
  assert.equal(life.current(), null, 'no stretch while thinking');
  pet.setState('idle');
  time.run(0.5);
  assert.equal(life.current(), null, 'nor once idle again after the stretch was due');
});

test('a finished yawn is followed 600 ms later by a stretch when the dice say so', () => {
  for (const [roll, want] of [[0.1, 'stretch'], [0.9, null]]) {
    const { time, life, rand } = setup({ config: QUIET });
    life.configure({ yawn: true });
    rand.fn = () => roll;
    life.force('yawn');
    time.run(2.65);
    assert.equal(life.current(), null);
    time.run(0.7);
    assert.equal(life.current(), want, `roll ${roll}`);
  }
});

test('waking: a cursor moving within 220 px wakes the sleeper with two blinks, at any frame rate', () => {
  for (const fps of [30, 60, 144]) {
    const { time, life, pet, faceCalls } = setup({ config: QUIET });
    life.force('sleep');
    assert.equal(life.current(), 'asleep');
    life.setCursor(pet.centre.x + 400, pet.centre.y);
    time.run(3, fps);
    assert.equal(life.current(), 'asleep', 'a cursor far away does not wake it');
    life.setCursor(pet.centre.x + 150, pet.centre.y);
    time.run(1 / fps, fps);
    assert.equal(life.current(), 'wake');
    time.run(1.6, fps);
    assert.equal(faceCalls('poke').length, 2, `${fps} fps`);
    assert.equal(life.current(), null);
    assert.equal(pet.face().expression(), null);
  }
});

test('greeting: hello by day, the late yawn from 23:00 to 05:00, once a day across restarts', () => {
  const at = (h, m) => new Date(2026, 5, 10, h, m).getTime();
  const today = new Date(at(12, 0)).toDateString();
  const cases = [
    { name: 'morning', start: at(9, 0), want: 'hello' },
    { name: '23:30', start: at(23, 30), want: 'late' },
    { name: '04:59', start: at(4, 59), want: 'late' },
    { name: '05:00', start: at(5, 0), want: 'hello' },
    { name: 'already greeted today', start: at(9, 0), stored: today, want: null },
    { name: 'greeted yesterday', start: at(9, 0), stored: new Date(at(9, 0) - 86400000).toDateString(), want: 'hello' },
    { name: 'switch off', start: at(9, 0), config: { greet: false }, want: null },
  ];
  for (const c of cases) {
    const storage = new MemoryStorage(c.stored ? { [GREET_KEY]: c.stored } : {});
    const { time, life } = setup({ start: c.start, storage, config: { look: false, yawn: false, ...c.config } });
    time.frame();
    assert.equal(life.current(), c.want, c.name);
    if (c.want) assert.equal(storage.map.get(GREET_KEY), new Date(c.start).toDateString(), c.name);
  }

  // A restart the same day (a new attach over the same storage) does not greet again.
  const storage = new MemoryStorage();
  const first = setup({ start: at(23, 30), storage, config: { look: false, yawn: false } });
  first.time.frame();
  assert.equal(first.life.current(), 'late');
  first.time.run(3.3);
  assert.equal(first.life.current(), null);
  first.life.destroy();
  const second = setup({ start: at(23, 50), storage, config: { look: false, yawn: false } });
  second.time.run(5);
  assert.equal(second.pet.log.face.filter((c) => c.name === 'express' && c.args[0] === 'yawn').length, 0);
});

test('greeting: unreadable storage still greets; no greeting after 30 s without a touch', () => {
  const storage = new MemoryStorage();
  storage.failing = true;
  const a = setup({ storage, config: { look: false, yawn: false } });
  a.time.frame();
  assert.equal(a.life.current(), 'hello');

  // Not idle for the first 40 s: the chance has passed; a touch opens it again.
  const b = setup({ config: { look: false, yawn: false } });
  b.pet.setState('thinking');
  b.time.run(40);
  b.pet.setState('idle');
  b.time.run(1);
  assert.equal(b.life.current(), null);
  b.life.touch();
  b.time.frame();
  assert.equal(b.life.current(), 'hello');
});

test('carried: surprise while dragged, a landing squash after; a touch does not cut the landing short', () => {
  const { time, life, pet } = setup({ config: QUIET });
  life.force('sigh');
  pet.dragging = true;
  time.frame();
  assert.equal(life.current(), null, 'the drag stops the bit');
  assert.equal(pet.face().expression(), 'surprised');
  time.run(2);
  assert.equal(life.current(), null);
  pet.dragging = false;
  time.frame();
  assert.equal(life.current(), 'land');
  assert.equal(pet.face().expression(), null);
  assert.ok(pet.lastPose.sy < 1 && pet.lastPose.sx > 1);
  life.touch();
  assert.equal(life.current(), 'land');
  time.run(0.5);
  assert.equal(life.current(), null);
  assert.equal(pet.lastPose, null);

  // Any other bit is cut by a touch.
  life.force('stretch');
  life.touch();
  assert.equal(life.current(), null);
});

test('carried with dragFace off, or a body without a face: neither surprise nor landing', () => {
  for (const opts of [{ config: { ...QUIET, dragFace: false } }, { config: QUIET, body: { face: false } }]) {
    const { time, life, pet } = setup(opts);
    pet.dragging = true;
    time.frame();
    pet.dragging = false;
    time.frame();
    assert.equal(life.current(), null);
    if (pet.face()) assert.equal(pet.face().expression(), null);
  }
});

test('boredom after 15 minutes alone: bored face, sighs; a touch ends it; a yawn does not wipe the bored face', () => {
  const { time, life, pet, faceCalls } = setup({ config: { greet: false, look: false, yawn: false, sleepAfter: 0 } });
  time.run(899);
  assert.equal(life.current(), null);
  time.run(2);
  assert.equal(life.current(), 'bored');
  assert.equal(pet.face().expression(), 'bored');
  time.run(60);
  assert.ok(pet.log.poses.some((p) => p && p.sy < 0.95), 'sighed');

  life.force('yawn');
  assert.equal(pet.face().expression(), 'yawn');
  time.run(3);
  assert.equal(pet.face().expression(), 'bored', 'back to the bored face after the yawn');

  life.touch();
  assert.equal(life.current(), null);
  assert.equal(pet.face().expression(), null);
  assert.ok(faceCalls('express').length > 0);
});

test('look: glances steer the gaze and let go; not while the cursor is near', () => {
  const { time, life, pet, faceCalls } = setup({ config: { greet: false, yawn: false } });
  time.run(31);
  assert.ok(faceCalls('look').some((c) => c.args[0] && c.args[0].length === 2), 'glanced');
  time.run(4);
  assert.equal(faceCalls('look').at(-1).args[0], null, 'gaze released');

  const near = setup({ config: { greet: false, yawn: false, approach: false } });
  near.life.setCursor(near.pet.centre.x + 50, near.pet.centre.y);
  near.time.run(100);
  assert.equal(near.faceCalls('look').filter((c) => c.args[0]).length, 0);
});

test('leaving idle wakes the sleeper silently; setPet clears the conditions; destroy stops the loop', () => {
  const { time, life, pet } = setup({ config: QUIET });
  life.force('sleep');
  pet.setState('happy');
  time.frame();
  assert.equal(life.current(), null);
  assert.equal(pet.face().expression(), null);

  pet.setState('idle');
  life.force('sleep');
  const other = makeFakeBody();
  life.setPet(other);
  assert.equal(life.current(), null);
  life.force('hello');
  assert.equal(life.current(), 'hello');
  assert.equal(other.face().expression(), 'happy');

  life.destroy();
  assert.equal(life.current(), null);
  const poses = other.log.poses.length;
  time.run(2);
  assert.equal(other.log.poses.length, poses);
});

test('step advances the idle clock by hand; force ignores unknown names; timeScale speeds the clock', () => {
  const { life } = setup({ config: { ...QUIET, sleepAfter: 1 } });
  life.force('nonsense');
  assert.equal(life.current(), null);
  life.step(61);
  assert.equal(life.current(), 'asleep');

  const time = makeTime();
  const pet = makeFakeBody({ realFace: KestrowEyes.create({}) });
  const fast = KestrowBehaviors.attach(pet, {
    config: { ...QUIET, sleepAfter: 1 }, timeScale: 10,
    now: time.now, frames: time.frames, storage: new MemoryStorage(),
  });
  time.run(6.5);
  assert.equal(fast.current(), 'asleep');
});

test('after a carry the sleeper keeps its sleeping face; a sulk does not cover the conversation', () => {
  const { time, life, pet } = setup({ config: QUIET });
  life.force('sleep');
  pet.dragging = true;
  time.frame();
  assert.equal(pet.face().expression(), 'surprised');
  pet.dragging = false;
  time.frame();
  time.run(1);
  assert.equal(pet.face().expression(), 'asleep');

  const bored = setup({ config: { greet: false, look: false, yawn: false, sleepAfter: 0 } });
  bored.time.run(901);
  assert.equal(bored.pet.face().expression(), 'bored');
  bored.pet.setState('proactive');
  bored.time.frame();
  assert.equal(bored.pet.face().expression(), null);
});
