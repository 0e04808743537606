// The generated assets load with the pinned three.js loaders and three-vrm in Chromium:
// the craft model, the liveries, both environment maps, the humanoid (bones, presets,
// spring bones, morph targets that move the face), every motion clip and the fixtures.
// Needs the build's generated src/assets and src/vendor.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { startHarness, repoMounts, generatedUiRoot } from './harness.mjs';
import { mixamoFixtures } from '../../build-tools/assets/mixamo.mjs';
import { vrmFixtures } from '../../build-tools/assets/vrm.mjs';

const CLIPS = ['idle', 'wave', 'happy', 'excited', 'kiss', 'dance', 'no', 'laying', 'thinking', 'yawn', 'surprised', 'bored'];
const PRESETS = ['neutral', 'aa', 'ih', 'ou', 'ee', 'oh', 'blink', 'happy', 'angry', 'sad', 'relaxed',
  'lookUp', 'lookDown', 'lookLeft', 'lookRight', 'blinkLeft', 'blinkRight'];

let h, view;
before(async () => {
  for (const f of ['src/vendor/three.module.js', 'src/assets/vrm/salty_prototype.vrm']) {
    assert.ok(existsSync(join(generatedUiRoot(), f)), `${f} is missing: build first (cmake --build build)`);
  }
  const fixtures = { ...vrmFixtures(), ...mixamoFixtures() };
  h = await startHarness({ root: repoMounts() });
  view = await h.open('tests/browser/fixtures/assets-view.html', { bridge: false, viewport: { width: 900, height: 400 } });
  await view.page.route('**/generated-fixtures/*', (route) => {
    const name = new URL(route.request().url()).pathname.split('/').pop();
    return fixtures[name] ? route.fulfill({ body: fixtures[name], contentType: 'application/octet-stream' }) : route.fulfill({ status: 404 });
  });
  await view.goto();
  await view.page.waitForFunction(() => window.viewReady === true);
});
after(async () => { await h?.close(); });

const run = (fn, arg) => view.page.evaluate(fn, arg);

test('craft model: mesh "Pancake", material "Texture", normals and one UV set, no images', async () => {
  const info = await run(() => view.loadCraft());
  assert.deepEqual(info.meshNames, ['Pancake']);
  assert.deepEqual(info.materials, ['Texture']);
  assert.deepEqual(info.attributes, ['normal', 'position', 'uv']);
  assert.equal(info.images, 0);
});

test('liveries decode as 1024 × 1024 images', async () => {
  const sizes = await run(async () => {
    const out = {};
    for (const n of ['Blue', 'Orange', 'Purple', 'Green']) {
      const img = new Image();
      img.src = `/ui/src/assets/pancake/Pancake_${n}.png`;
      await img.decode();
      out[n] = [img.naturalWidth, img.naturalHeight];
    }
    return out;
  });
  for (const s of Object.values(sizes)) assert.deepEqual(s, [1024, 1024]);
});

test('both environment maps load at 1024 × 512', async () => {
  for (const f of ['kloofendal_48d_partly_cloudy_puresky_1k.hdr', 'studio_small_08_1k.hdr']) {
    assert.deepEqual(await run((u) => view.hdrSize(u), `/ui/src/assets/env/${f}`), { width: 1024, height: 512 });
  }
});

test('humanoid: VRM 0.0, 53 bones, every preset, spring bones, look-at', async () => {
  const info = await run(() => view.loadVrm());
  assert.equal(info.metaVersion, '0');
  assert.equal(info.bones, 53);
  assert.deepEqual([...info.expressions].sort(), [...PRESETS].sort());
  assert.ok(info.springJoints >= 4, `spring joints ${info.springJoints}`);
  assert.ok(info.lookAt);
  assert.ok(info.height > 1 && info.height < 2, `height ${info.height}`);
  // Look-at drives the look presets toward the target (after the VRM 0.x model is turned
  // to face +z, the character's left is +x).
  const looks = await run(async () => {
    const THREE = await import('three');
    const vrm = view.vrm();
    const out = {};
    for (const [name, pos] of [['left', [3, 1.15, 3]], ['right', [-3, 1.15, 3]], ['up', [0, 4, 3]], ['down', [0, -2, 3]]]) {
      const o = new THREE.Object3D(); o.position.set(...pos); o.updateMatrixWorld();
      vrm.lookAt.target = o;
      vrm.update(0.016);
      out[name] = Object.fromEntries(['lookLeft', 'lookRight', 'lookUp', 'lookDown'].map((n) => [n, vrm.expressionManager.getValue(n)]));
    }
    vrm.lookAt.target = null;
    return out;
  });
  for (const [dir, key] of [['left', 'lookLeft'], ['right', 'lookRight'], ['up', 'lookUp'], ['down', 'lookDown']]) {
    const w = looks[dir];
    assert.ok(w[key] > 0.2 && Object.entries(w).every(([k, v]) => k === key || v < w[key]), `${dir}: ${JSON.stringify(w)}`);
  }
});

test('spring bones swing the twin tails when the body moves', async () => {
  await run(() => view.loadVrm());
  const swing = await run(async () => {
    const THREE = await import('three');
    const vrm = view.vrm();
    const tip = vrm.scene.getObjectByName('HairTailL4'), head = vrm.scene.getObjectByName('Head');
    const rel = () => tip.getWorldPosition(new THREE.Vector3()).sub(head.getWorldPosition(new THREE.Vector3()));
    for (let i = 0; i < 30; i++) vrm.update(1 / 30);
    const rest = rel();
    let most = 0;
    for (let i = 0; i < 20; i++) {
      vrm.scene.position.x += 0.03;
      vrm.scene.updateMatrixWorld(true);
      vrm.update(1 / 30);
      most = Math.max(most, rel().distanceTo(rest));
    }
    vrm.scene.position.x = 0;
    return most;
  });
  assert.ok(swing > 0.01, `tail tip moved ${swing} m`);
});

test('each preset but neutral moves morph targets, and the face visibly changes', async () => {
  await run(() => view.loadVrm());
  const rest = await run(() => view.morphsFor(null));
  assert.ok(rest.every((w) => w === 0));
  for (const p of PRESETS.filter((n) => n !== 'neutral')) {
    const w = await run((n) => view.morphsFor(n), p);
    assert.ok(w.some((x) => x > 0.99), `${p} moves no morph target`);
  }
  // Rendered face: count pixels that differ from the neutral face.
  const changed = await run(async () => {
    const grab = async (expr) => {
      await view.renderVrm([{ expr }], 200, 200, 3.2, 0.8);
      const c = document.getElementById('c');
      const g = document.createElement('canvas'); g.width = c.width; g.height = c.height;
      const ctx = g.getContext('2d'); ctx.drawImage(c, 0, 0);
      return ctx.getImageData(0, 0, g.width, g.height).data;
    };
    const base = await grab({});
    const out = {};
    for (const e of ['happy', 'blink', 'aa', 'angry', 'sad', 'lookLeft']) {
      const d = await grab({ [e]: 1 });
      let n = 0;
      for (let i = 0; i < d.length; i += 4) if (Math.abs(d[i] - base[i]) + Math.abs(d[i + 1] - base[i + 1]) + Math.abs(d[i + 2] - base[i + 2]) > 60) n++;
      out[e] = n;
    }
    return out;
  });
  for (const [e, n] of Object.entries(changed)) assert.ok(n > 40, `${e} changes only ${n} pixels`);
});

test('every clip loads with FBXLoader and keys the mapped bones', async () => {
  await run(() => view.loadVrm());
  for (const c of CLIPS) {
    const info = await run(async (url) => {
      const { FBXLoader } = await import('/ui/src/vendor/FBXLoader.js');
      const asset = await new FBXLoader().loadAsync(url);
      const r = await view.loadClip(url);
      return {
        animations: asset.animations.length,
        raw: asset.animations[0]?.tracks.map((t) => t.name) ?? [],
        hipsY: asset.getObjectByName('mixamorigHips')?.position.y,
        restRotated: Math.abs(asset.getObjectByName('mixamorigLeftShoulder')?.quaternion.w) < 0.9 && Math.abs(asset.getObjectByName('mixamorigRightUpLeg')?.quaternion.w) < 0.5,
        retargeted: r.tracks,
        duration: r.duration,
      };
    }, `/ui/src/assets/mixamo/${c}.fbx`);
    assert.equal(info.animations, 1, c);
    for (const b of ['Hips', 'Spine', 'Spine1', 'Spine2', 'Neck', 'Head', 'LeftArm', 'RightForeArm', 'LeftHandIndex2', 'RightHandThumb1', 'LeftUpLeg', 'RightToeBase']) {
      assert.ok(info.raw.includes(`mixamorig${b}.quaternion`), `${c}: no track for ${b}`);
    }
    assert.ok(info.raw.includes('mixamorigHips.position'), `${c}: no hips motion`);
    assert.ok(info.hipsY > 50 && info.hipsY < 150, `${c}: hips rest height ${info.hipsY}`);
    assert.ok(info.restRotated, `${c}: rest rotations are identity`);
    // 52 mapped bones less upperChest, which the humanoid lacks, plus the hips motion.
    assert.equal(info.retargeted.length, 52, `${c}: ${info.retargeted.length} retargeted tracks`);
    assert.ok(info.duration > 1, c);
  }
});

test('fixtures: VRM 1.0 copy, copy without fingers, clip without animation, clip with foreign names', async () => {
  const v1 = await run(() => view.loadVrm('/generated-fixtures/humanoid-vrm1.vrm'));
  assert.equal(v1.metaVersion, '1');
  assert.equal(v1.bones, 53);
  assert.deepEqual([...v1.expressions].sort(), [...PRESETS].sort());
  assert.ok(v1.springJoints >= 4);
  const nf = await run(() => view.loadVrm('/generated-fixtures/humanoid-no-fingers.vrm'));
  assert.equal(nf.metaVersion, '0');
  assert.equal(nf.bones, 23);
  const none = await run(() => view.loadClip('/generated-fixtures/no-animation.fbx'));
  assert.equal(none.raw, 0);
  const foreign = await run(() => view.loadClip('/generated-fixtures/unmapped-names.fbx'));
  assert.equal(foreign.raw, 1);
  assert.deepEqual(foreign.tracks, []);
});
