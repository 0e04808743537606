// The VRM body in Chromium with WebGL, on its developer fixture: motion selection,
// try-outs, the face, the idle life, sizes and the optional keys.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  useVrmPages, openVrm, ev, dbg, step, settled, clipOf, centre,
} from './support/vrm-page.mjs';

useVrmPages();

test('"proactive" waves once, then "idle" through the finished listener; "happy" does not cut the wave', async () => {
  const p = await openVrm({ clips: 'none', query: 'life=0' });
  await settled(p);
  await ev(p, () => vt.body.setState('proactive'));
  assert.deepEqual(await ev(p, () => { const c = vt.body.debug().clip; return [c.name, c.once]; }), ['wave', true]);
  await step(p, 0.6);
  await ev(p, () => vt.body.setState('happy'));
  await step(p, 0.5);
  assert.equal((await clipOf(p)).name, 'wave');
  await step(p, 1.5);
  const back = await clipOf(p);
  assert.deepEqual([back.name, back.once], ['idle', false]);
});

test('try-outs: loops go back to "idle" after 5 s, a one-shot after it ends, a new try-out cancels the timer', async () => {
  const p = await openVrm({ clips: 'none', query: 'life=0' });
  await settled(p);
  const name = async () => (await clipOf(p)).name;
  assert.equal(await ev(p, () => vt.body.tryout('sleep')), true);
  assert.deepEqual(await ev(p, () => { const c = vt.body.debug().clip; return [c.name, c.once]; }), ['sleep', false]);
  await p.page.clock.runFor(4900);
  assert.equal(await name(), 'sleep');
  await p.page.clock.runFor(200);
  assert.equal(await name(), 'idle');

  assert.equal(await ev(p, () => vt.body.tryout('wave')), true);
  await step(p, 1);
  assert.equal(await name(), 'wave');
  await step(p, 1.6);
  assert.equal(await name(), 'idle');

  // The second try-out within 5 s cancels the first one's timer and starts its own.
  await ev(p, () => vt.body.tryout('sleep'));
  await p.page.clock.runFor(3000);
  await ev(p, () => vt.body.tryout('sleep'));
  await p.page.clock.runFor(2500);
  assert.equal(await name(), 'sleep');
  await p.page.clock.runFor(2600);
  assert.equal(await name(), 'idle');

  // "idle" while "idle" plays: nothing restarts and no timer is set.
  const timers = await ev(p, () => {
    const before = vt.body.debug().clip.time;
    let n = 0;
    const orig = window.setTimeout;
    window.setTimeout = (...a) => { n += 1; return orig(...a); };
    const ok = vt.body.tryout('idle');
    window.setTimeout = orig;
    return { ok, n, same: vt.body.debug().clip.time === before };
  });
  assert.deepEqual(timers, { ok: true, n: 0, same: true });
});

test('face: thinking relaxes and looks up right; surprised drives only aa on the 0.x model', async () => {
  const p = await openVrm({ clips: 'none', query: 'life=0' });
  await settled(p);
  await ev(p, () => vt.body.face().express('thinking'));
  await step(p, 1.5);
  let d = await dbg(p);
  assert.ok(Math.abs(d.face.weights.relaxed - 0.25) < 0.01, JSON.stringify(d.face));
  assert.ok(d.face.gaze.x > 0.3 && d.face.gaze.y < -0.5, JSON.stringify(d.face));
  assert.ok(Math.abs(d.expressions.relaxed - 0.25) < 0.01);
  await ev(p, () => vt.body.face().express('surprised'));
  await step(p, 1.5);
  d = await dbg(p);
  assert.ok(!('surprised' in d.expressions), 'the bundled model has no "surprised" preset');
  assert.ok(d.expressions.aa > 0.35 && d.expressions.relaxed < 0.02, JSON.stringify(d.expressions));
  assert.equal(await ev(p, () => vt.body.face().expression()), 'surprised');
});

test('"v_look" 0 stops the cursor gaze but keeps the expression gaze', async () => {
  for (const [look, moves] of [[1, true], [0, false]]) {
    const p = await openVrm({ clips: 'none', query: `life=0&look=${look}` });
    await settled(p);
    await ev(p, () => vt.body.setCursor(0, 0));
    await step(p, 1.5);
    const g = (await dbg(p)).face.gaze;
    assert.equal(Math.abs(g.x) > 0.3 && Math.abs(g.y) > 0.3, moves, `lookAt ${look}: ${JSON.stringify(g)}`);
    await ev(p, () => vt.body.face().express('bored'));
    await step(p, 1.5);
    const b = (await dbg(p)).face.gaze;
    if (!moves) assert.deepEqual(b, { x: 0.6, y: 0.1 });
  }
});

test('a fast drag narrows the eyes to at most 0.6 and banks the body by at most 0.22 rad', async () => {
  const p = await openVrm({ clips: 'none', query: 'life=0' });
  await p.page.waitForFunction(() => vt.body.debug().loaded, null, { timeout: 90000 });
  const c = await centre(p);
  await p.page.mouse.move(c.x, c.y);
  await p.page.mouse.down();
  let blink = 0, bank = 0;
  for (let i = 1; i <= 12; i++) {
    await p.page.mouse.move(c.x - 25 * i, c.y - 10 * i);
    const d = await step(p, 1 / 30);
    blink = Math.max(blink, d.face.blink);
    bank = Math.max(bank, Math.abs(d.bank));
  }
  await p.page.mouse.up();
  assert.ok(blink > 0.3 && blink <= 0.6, `blink ${blink}`);
  assert.ok(bank > 0.1 && bank <= 0.22, `bank ${bank}`);
});

test('idle life: yawn once, asleep loops sleep, a drag is surprised once and lands in idle, sleepy and shy leave a one-shot alone', async () => {
  const p = await openVrm({ clips: 'none' });
  await settled(p);
  const clip = async () => { const c = await clipOf(p); return [c.name, c.once]; };
  await ev(p, () => vt.life.force('yawn'));
  await ev(p, () => vt.life.step(0.2));
  assert.deepEqual(await clip(), ['yawn', true]);
  // The bit repeats its expression every tick; the clip runs on instead of restarting.
  await ev(p, () => { for (let i = 0; i < 10; i++) { vt.step(2); vt.life.step(1 / 30); } });
  assert.ok((await clipOf(p)).time > 0.25);
  await ev(p, () => vt.life.force('sleep'));
  await ev(p, () => vt.life.step(0.1));
  assert.deepEqual(await clip(), ['sleep', false]);

  await ev(p, () => { vt.life.force('wake'); vt.life.step(3); vt.body.face().express(null); });
  const c = await centre(p);
  await p.page.mouse.move(c.x, c.y);
  await p.page.mouse.down();
  await p.page.mouse.move(c.x - 30, c.y, { steps: 3 });
  await ev(p, () => vt.life.step(0.1));
  assert.deepEqual(await clip(), ['surprised', true]);
  await p.page.mouse.up();
  await ev(p, () => vt.life.step(0.1));
  assert.deepEqual(await clip(), ['idle', false]);

  await ev(p, () => vt.body.play('wave', true));
  await ev(p, () => { vt.body.face().express('sleepy'); vt.body.face().express('shy'); });
  assert.deepEqual(await clip(), ['wave', true]);
});

test('"v_height" 7: margin 185.1 px and a hit ellipse 161 px high', async () => {
  const p = await openVrm({ clips: 'none', query: 'life=0&height=7', model: 'held' });
  const d = await ev(p, () => ({ lim: [innerWidth / 2, innerHeight / 2], b: vt.body.bounds(), debug: vt.body.debug() }));
  await ev(p, () => vt.body.place(0.5, 0.5, true));
  const c = await centre(p);
  // In a 480 px window the roaming range is 240 - 185.1 on each side of the centre.
  await ev(p, () => vt.body.place(1, 1, true));
  const corner = await centre(p);
  assert.ok(Math.abs(corner.x - c.x - (240 - 185.1)) < 0.01, JSON.stringify({ c, corner, d }));
  const inside = async (dx, dy) => {
    await p.page.mouse.move(c.x + dx, c.y + dy);
    return ev(p, () => vt.log.hovers.at(-1) === true);
  };
  await ev(p, () => vt.body.place(0.5, 0.5, true));
  await step(p, 0.02);
  assert.equal(await inside(0, 160), true);
  assert.equal(await inside(0, 162), false);
  assert.equal(await inside(43, 0), true);
  assert.equal(await inside(45, 0), false);
});

test('static keeps the bones, spring false keeps the spring bones, outline false hides the outlines', async () => {
  const p = await openVrm({ clips: 'none', query: 'life=0' });
  const remount = async (over) => {
    await ev(p, (o) => vt.mount(o, { life: false }), over);
    await p.page.waitForFunction(() => vt.body.debug().loaded, null, { timeout: 90000 });
    await step(p, 0.1);
  };
  // The bones' own rotations over a second of frames with the cursor moving.
  const bonesMove = async () => {
    const a = (await dbg(p)).boneTurns;
    await ev(p, () => vt.body.setCursor(0, 0));
    await step(p, 1);
    return JSON.stringify(a) !== JSON.stringify((await dbg(p)).boneTurns);
  };
  // A twin-tail tip in the head's frame while the body walks.
  const tailSwings = async () => {
    const a = (await dbg(p)).spring;
    await ev(p, () => vt.body.walk(-150, 0));
    let most = 0;
    for (let i = 0; i < 20; i++) {
      const b = (await step(p, 1 / 30)).spring;
      most = Math.max(most, Math.hypot(b[0] - a[0], b[1] - a[1], b[2] - a[2]));
    }
    return most;
  };
  await remount({ static: true });
  assert.equal(await bonesMove(), false);
  await remount({});
  assert.equal(await bonesMove(), true);
  assert.ok(await tailSwings() > 0.005);
  const outlined = (await dbg(p)).outline;
  assert.ok(outlined.shown > 0 && outlined.hidden === 0, JSON.stringify(outlined));
  await remount({ spring: false, outline: false });
  assert.ok(await tailSwings() < 1e-6);
  assert.deepEqual((await dbg(p)).outline, { shown: 0, hidden: outlined.shown });
});
