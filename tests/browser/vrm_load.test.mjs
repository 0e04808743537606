// The VRM body in Chromium with WebGL, on its developer fixture: mounting and its
// failures, the model and the clip files, gestures, and destroy.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { generatedUiRoot } from './harness.mjs';
import {
  useVrmPages, openVrm, ev, dbg, step, settled, clipOf, figurePixels, centre, BUILTINS, SLOTS,
} from './support/vrm-page.mjs';

useVrmPages();

test('mount checks: config, the 3D libraries, WebGL; a refused context leaves no canvas', async () => {
  const p = await openVrm({ clips: 'none' });
  const texts = await ev(p, () => {
    const out = [];
    const tryMount = (hooks) => { try { VrmPet.mount(hooks); out.push('mounted'); } catch (e) { out.push(e.message); } };
    const canvases = () => document.querySelectorAll('canvas.vrm-pet').length;
    vt.body.destroy();
    tryMount({ palettes: NANO_PALETTES });
    const keep = window.THREE_VRM;
    window.THREE_VRM = undefined;
    tryMount({ config: VRM_CONFIG, palettes: NANO_PALETTES });
    window.THREE_VRM = keep;
    const getContext = HTMLCanvasElement.prototype.getContext;
    HTMLCanvasElement.prototype.getContext = function (kind, ...rest) {
      return /webgl/.test(kind) ? null : getContext.call(this, kind, ...rest);
    };
    tryMount({ config: VRM_CONFIG, palettes: NANO_PALETTES });
    HTMLCanvasElement.prototype.getContext = getContext;
    out.push(canvases());
    return out;
  });
  assert.deepEqual(texts, ['vrm: config and palettes required', 'vrm: three-boot has not run', 'vrm: WebGL unavailable', 0]);
});

test('before the model arrives the canvas is empty, and a click and a drag inside the ellipse work', async () => {
  const p = await openVrm({ model: 'held', clips: 'none' });
  await step(p, 0.3);
  const c = await centre(p);
  assert.equal((await dbg(p)).loaded, false);
  assert.equal(await figurePixels(p, { x: c.x - 60, y: c.y - 110, width: 120, height: 220 }), 0);
  await p.page.mouse.move(c.x, c.y + 40);
  await p.page.mouse.down();
  await p.page.mouse.up();
  assert.equal(await ev(p, () => vt.log.clicks), 1);
  assert.deepEqual(await ev(p, () => vt.log.bursts), [['poke', 100]]);
  await p.page.mouse.move(c.x, c.y - 60);
  await p.page.mouse.down();
  await p.page.mouse.move(c.x - 80, c.y - 60, { steps: 5 });
  await p.page.mouse.up();
  await step(p, 1);
  assert.equal(await ev(p, () => vt.log.clicks), 1);
  const moved = await centre(p);
  assert.ok(Math.abs(moved.x - (c.x - 80)) < 3, JSON.stringify({ c, moved }));
});

test('a model that answers 404: one "load-failed" with power 0, still clickable', async () => {
  const p = await openVrm({ model: 'missing', clips: 'none' });
  await p.page.waitForFunction(() => vt.log.bursts.length > 0, null, { timeout: 90000 });
  await step(p, 0.5);
  const c = await centre(p);
  await p.page.mouse.move(c.x, c.y);
  await p.page.mouse.down();
  await p.page.mouse.up();
  assert.deepEqual(await ev(p, () => vt.log.bursts), [['load-failed', 0], ['poke', 100]]);
  assert.equal(await ev(p, () => vt.log.clicks), 1);
});

test('the figure faces the camera: the 0.x model with and without clean-ups, and the 1.0 copy', async () => {
  const p = await openVrm({ clips: 'none' });
  for (const over of [{}, { optimize: false }, { model: '/generated-fixtures/humanoid-vrm1.vrm' }]) {
    await ev(p, (o) => vt.mount(o, { life: false }), over);
    await p.page.waitForFunction(() => vt.body.debug().settled, null, { timeout: 90000 });
    await step(p, 0.2);
    const { bones } = await dbg(p);
    // The character's left hand is on the right of the page.
    assert.ok(bones.leftHand[0] > bones.rightHand[0] + 20, `${JSON.stringify(over)}: ${JSON.stringify(bones)}`);
    assert.ok(bones.head[1] > bones.hips[1], 'upright');
    // The built-in "idle" holds the arms down on either kind of rig.
    assert.ok(bones.leftHand[1] < bones.leftUpperArm[1] - 20 && bones.rightHand[1] < bones.rightUpperArm[1] - 20,
      `${JSON.stringify(over)}: arms ${JSON.stringify(bones)}`);
  }
});

test('every clip file missing: built-ins only, no "excited", gestures alternate between wave and happy', async () => {
  const p = await openVrm({ clips: 'none', query: 'life=0' });
  await settled(p);
  assert.deepEqual(await ev(p, () => vt.body.clips()), BUILTINS);
  const idle = await clipOf(p);
  assert.deepEqual([idle.name, idle.once, idle.tracks], ['idle', false, 8]);
  assert.equal(await ev(p, () => vt.body.tryout('excited')), false);
  assert.deepEqual(await ev(p, () => [vt.body.rebuiltin('wave'), vt.body.rebuiltin('excited'), vt.body.clips().length]), [true, false, 12]);
  assert.equal((await clipOf(p)).name, 'idle');
  const picks = await ev(p, () => {
    const out = [];
    for (let i = 0; i < 20; i++) {
      out.push(vt.body.react('好的') ? vt.body.debug().clip.name : null);
      vt.step(30);
    }
    return out;
  });
  assert.ok(picks.every((n) => n === 'wave' || n === 'happy'), picks.join());
  assert.ok(picks.every((n, i) => i === 0 || n !== picks[i - 1]), picks.join());
});

test('the bundle\'s clip files fill every slot with a retarget record; "sleep" comes from laying.fbx', async () => {
  const p = await openVrm({ query: 'life=0' });
  await settled(p);
  assert.deepEqual(new Set(p.asked), new Set(['idle', 'wave', 'happy', 'excited', 'kiss', 'dance', 'no', 'laying', 'thinking', 'yawn', 'surprised', 'bored'].map((n) => n + '.fbx')));
  for (const slot of SLOTS) {
    const info = await ev(p, (n) => vt.body.clipInfo(n), slot);
    assert.ok(info.retarget && info.retarget.motionHipsHeight === 100, `${slot}: ${JSON.stringify(info)}`);
    assert.ok(Math.abs(info.retarget.hipsScale - info.retarget.vrmHipsHeight / 100) < 1e-9);
    assert.equal(info.tracks, 52, slot);
  }
  // The developer clips keep their built-ins.
  assert.equal((await ev(p, () => vt.body.clipInfo('spin'))).retarget, null);
  const playing = await clipOf(p);
  assert.equal(playing.name, 'idle');
  assert.equal(playing.tracks, 52);
});

test('an FBX without animation and one without mapped names leave the built-in in place', async () => {
  const p = await openVrm({ query: 'clips=none' });
  await ev(p, () => vt.mount({ animations: { idle: '/generated-fixtures/no-animation.fbx', wave: '/generated-fixtures/unmapped-names.fbx' } }, { life: false }));
  await settled(p);
  for (const slot of ['idle', 'wave']) {
    const info = await ev(p, (n) => vt.body.clipInfo(n), slot);
    assert.equal(info.retarget, null, slot);
  }
  assert.equal((await clipOf(p)).tracks, 8);
});

test('destroy with a try-out pending and a clip still loading: canvas gone, no timer, the late clip ignored', async () => {
  const p = await openVrm({ clips: 'none', query: 'life=0' });
  await settled(p);
  const heldClips = [];
  await p.page.unroute('**/src/assets/mixamo/*');
  await p.page.route('**/src/assets/mixamo/*', (r) => { heldClips.push(r); });
  await ev(p, () => vt.mount({}, { life: false }));
  await p.page.waitForFunction(() => vt.body.debug().loaded, null, { timeout: 90000 });
  await p.page.waitForFunction(() => true);
  while (heldClips.length < 12) await new Promise((r) => setTimeout(r, 50));
  const after = await ev(p, () => {
    const b = vt.body;
    b.tryout('sleep');
    let played = 0;
    const play = b.play;
    window.__late = () => played;
    b.play = (...a) => { played += 1; return play(...a); };
    b.destroy();
    return document.querySelectorAll('canvas.vrm-pet').length;
  });
  assert.equal(after, 0);
  const idle = readFileSync(join(generatedUiRoot(), 'src', 'assets', 'mixamo', 'idle.fbx'));
  for (const r of heldClips) await r.fulfill({ body: idle });
  await p.page.clock.runFor(6000);
  await new Promise((r) => setTimeout(r, 500));
  assert.deepEqual(p.errors.map(String), []);
  assert.equal(await ev(p, () => window.__late()), 0);
});
