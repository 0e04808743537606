// The drop body on its developer page (_droptest.html), seeded, frames stepped by hand.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';
import { openBody, expectAnchors, dragAcross } from './support/body-fixture.mjs';

const R = 46;
let h;
before(async () => { h = await startHarness(); });
after(async () => { await h?.close(); });

test('fewer than 12 rim points build 12; at rest the rim stays within the breathing and the ripple', async () => {
  const p = await openBody(h, 'drop', 'place=0.5,0.5');
  const built = await p.ev(() => { anim.mount({ points: 5 }); return anim.body.debug(); });
  assert.equal(built.plates, 12);
  assert.equal(built.rim.length, 12);
  // A larger drop makes the ±3 % visible in whole pixels: 2.4 px on a radius of 80.
  const worst = await p.ev(() => {
    anim.mount({ radius: 80 });
    anim.body.place(0.5, 0.5, true);
    let most = 0;
    for (let i = 0; i < 600; i++) {
      const rim = anim.step(1).rim;
      for (const d of rim) most = Math.max(most, Math.abs(d));
    }
    return most;
  });
  assert.ok(worst <= 3, `rim offset ${worst} px on a radius of 80`);
  assert.deepEqual(p.errors, []);
});

test('a click on the top dents it and splashes three droplets; it is round again after 3 s', async () => {
  const p = await openBody(h, 'drop', 'place=0.5,0.5');
  const rest = await p.ev(() => { anim.step(30); return anim.body.anchors().top.y - anim.body.anchors().y; });
  const b = await p.ev(() => anim.body.bounds());
  await p.page.mouse.click(b.cx, b.cy - 0.8 * R);
  const hit = await p.ev(() => {
    const d = anim.step(4);
    return { d, top: anim.body.anchors().top.y - anim.body.anchors().y, log: anim.log };
  });
  assert.ok(hit.top - rest > 8, `the top moved down by ${hit.top - rest} px`);
  assert.equal(hit.d.drops, 3);
  assert.deepEqual(hit.log.bursts, [['poke', 100]]);
  assert.equal(hit.log.clicks, 1);
  assert.equal(hit.d.bounce, 0, 'a click does not bounce the drop');
  const later = await p.ev(() => {
    const d = anim.step(180);
    return { d, top: anim.body.anchors().top.y - anim.body.anchors().y };
  });
  assert.ok(Math.abs(later.top + R) <= 0.03 * R + 0.2, `top at ${later.top}`);
  assert.ok(later.d.rim.every((v) => Math.abs(v) <= 2), JSON.stringify(later.d.rim));
  assert.equal(later.d.drops, 0, 'the droplets have merged or gone');
  assert.deepEqual(p.errors, []);
});

test('burst powers: a click reports its base power whatever the spread; states report power × spread', async () => {
  const cases = [
    { spread: 1, poke: ['poke', 100], happy: ['happy', 140], hello: ['hello', 60], drops: 8 },
    { spread: 0.5, poke: ['poke', 100], happy: ['happy', 70], hello: ['hello', 30], drops: 4 },
  ];
  for (const c of cases) {
    const p = await openBody(h, 'drop', 'place=0.5,0.5');
    await p.ev((spread) => { anim.mount({ burst: { spread } }); anim.body.place(0.5, 0.5, true); anim.step(2); }, c.spread);
    const b = await p.ev(() => anim.body.bounds());
    await p.page.mouse.click(b.cx, b.cy);
    const got = await p.ev(() => {
      anim.step(200); // the click's droplets merge
      anim.body.setState('happy');
      const d = anim.step(1);
      anim.body.setState('proactive');
      return { bursts: anim.log.bursts, drops: d.drops, bounce: d.bounce };
    });
    assert.deepEqual(got.bursts, [c.poke, c.happy, c.hello], `spread ${c.spread}`);
    assert.equal(got.drops, c.drops);
    assert.equal(got.bounce, Math.min(1.6, 1.4 * c.spread));
    assert.deepEqual(p.errors, []);
  }
});

test('dragged at 300 px/s the drop pulls a tail straight behind it', async () => {
  for (const [dx, dy] of [[5, 0], [0, -5], [-3.54, 3.54]]) {
    const p = await openBody(h, 'drop', 'place=0.5,0.5');
    await dragAcross(p, dx, dy, 40);
    const d = await p.ev(() => anim.body.debug());
    const n = d.rim.length;
    let best = 0;
    for (let i = 1; i < n; i++) if (d.rim[i] > d.rim[best]) best = i;
    const a = (2 * Math.PI * best) / n;
    const along = (Math.cos(a) * dx + Math.sin(a) * dy) / Math.hypot(dx, dy);
    assert.ok(along < -0.97, `the longest node faces ${along} of the travel (${dx}, ${dy})`);
    assert.ok(d.rim[best] > 0.3 * R, `a tail of ${d.rim[best]} px`);
    await p.page.mouse.up();
  }
});

test('anchors read the deformed surface; the face point takes the squash but not the turn', async () => {
  const p = await openBody(h, 'drop', 'place=0.5,0.5');
  for (const pose of [null, { rot: 0.3, sx: 1.2 }]) {
    const got = await p.ev((ps) => { anim.body.pose(ps); return roundedAnchors(); }, pose);
    const rot = pose?.rot ?? 0;
    const sx = pose?.sx ?? 1;
    const want = expectAnchors({ x0: 640, y0: 400, r: R, rot, sx }, {
      top: [0, -R], bottom: [0, R], left: [-R, 0], right: [R, 0], face: [0, -0.04 * R, false],
    });
    assert.deepEqual(got, want, JSON.stringify(pose));
  }
  // A dent in the top lowers the point a hat hangs on.
  await p.ev(() => anim.body.pose(null));
  const b = await p.ev(() => anim.body.bounds());
  await p.page.mouse.click(b.cx, b.cy - 0.8 * R);
  const top = await p.ev(() => { anim.step(4); return anim.body.anchors().top.y; });
  assert.ok(top > 400 - R + 8, `top at ${top}`);
});
