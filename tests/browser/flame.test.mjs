// The flame body on its developer page (_flametest.html), seeded, frames stepped by hand.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';
import { openBody, expectAnchors, dragAcross } from './support/body-fixture.mjs';

const R = 46;
let h;
before(async () => { h = await startHarness(); });
after(async () => { await h?.close(); });

test('moving right leans the tip left; moving down does not lean it', async () => {
  const p = await openBody(h, 'flame', 'place=0.5,0.5');
  await dragAcross(p, 5, 0, 30);
  const right = await p.ev(() => anim.body.debug());
  assert.ok(right.lean < -5, `lean ${right.lean} moving right`);
  assert.ok(right.lean >= -1.2 * R * 1.3, 'within the lean limit, give or take the spring');
  await p.page.mouse.up();

  const q = await openBody(h, 'flame', 'place=0.5,0.2');
  await q.ev(() => { anim.body.walk(0, 300); });
  let most = 0;
  for (let i = 0; i < 45; i++) most = Math.max(most, Math.abs((await q.ev(() => anim.step(1))).lean));
  assert.ok(most <= 1, `lean ${most} on a vertical walk`);
  assert.deepEqual([p.errors, q.errors], [[], []]);
});

test('embers 0 stops the steady stream after at most one spark; bursts still throw sparks', async () => {
  const p = await openBody(h, 'flame', 'place=0.5,0.5');
  const counts = await p.ev(() => {
    anim.mount({ embers: 0 });
    anim.body.place(0.5, 0.5, true);
    const seen = [];
    for (let i = 0; i < 600; i++) seen.push(anim.step(1).plates);
    return seen;
  });
  assert.ok(Math.max(...counts) <= 1, `embers seen: ${Math.max(...counts)}`);
  assert.equal(counts.at(-1), 0);
  const burst = await p.ev(() => { anim.body.setState('happy'); return anim.step(1).plates; });
  assert.equal(burst, 20, 'a happy burst throws round(14 × 1.4) sparks');
});

test('a burst of power 100 throws at most 21 sparks and flares to at most 1.6', async () => {
  const p = await openBody(h, 'flame', 'place=0.5,0.5');
  const got = await p.ev(() => {
    anim.mount({ burst: { happy: 100 } });
    anim.body.place(0.5, 0.5, true);
    const before = anim.step(1).plates;
    anim.body.setState('happy');
    const d = anim.body.debug();
    return { born: d.plates - before, flare: d.flare, bursts: anim.log.bursts };
  });
  assert.deepEqual(got, { born: 21, flare: 1.6, bursts: [['happy', 10000]] });
});

test('the hit area is taller above the centre than below it', async () => {
  const cases = [[0, -1.5, true], [0, 1.5, false], [0, 1.1, true], [1.1, 0, true], [1.2, 0, false], [0, -1.66, false]];
  for (const [u, v, inside] of cases) {
    const p = await openBody(h, 'flame', 'place=0.5,0.5');
    await p.page.mouse.move(640 + u * R, 400 + v * R);
    const hovers = await p.ev(() => anim.log.hovers);
    assert.deepEqual(hovers, inside ? [true] : [], `(${u}, ${v}) radii from the centre`);
  }
});

test('a hand-edited ember rate of 1e9 burns like 3', async () => {
  const live = [];
  for (const embers of [1e9, 3]) {
    const p = await openBody(h, 'flame', 'place=0.5,0.5');
    live.push(await p.ev((e) => {
      anim.mount({ embers: e });
      anim.body.place(0.5, 0.5, true);
      let sum = 0;
      for (let i = 0; i < 600; i++) sum += anim.step(1).plates;
      return sum / 600;
    }, embers));
    assert.deepEqual(p.errors, []);
  }
  assert.ok(live[0] > 1 && live[0] < 2 * live[1], `live embers ${live[0]} against ${live[1]} at 3`);
});

test('anchors: a steady point in the upper flame that follows only 0.3 of the lean', async () => {
  const p = await openBody(h, 'flame', 'place=0.5,0.5');
  const W = R;
  for (const pose of [null, { rot: 0.3, sx: 1.2 }]) {
    const got = await p.ev((ps) => { anim.body.pose(ps); return roundedAnchors(); }, pose);
    const want = expectAnchors({ x0: 640, y0: 400, r: R, rot: pose?.rot ?? 0, sx: pose?.sx ?? 1 }, {
      top: [0, -0.78 * 1.25 * R], bottom: [0, 0.72 * R], left: [-0.9 * W, 0], right: [0.9 * W, 0], face: [0, 0.1 * R],
    });
    assert.deepEqual(got, want, JSON.stringify(pose));
  }
  await p.ev(() => anim.body.pose(null));
  await dragAcross(p, 6, 0, 20);
  const leaned = await p.ev(() => ({ d: anim.body.debug(), a: anim.body.anchors() }));
  const x0 = leaned.a.x;
  assert.ok(Math.abs(leaned.a.top.x - x0 - 0.3 * leaned.d.lean) <= 0.6, JSON.stringify(leaned));
});
