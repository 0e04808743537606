// Built-in VRM clips and Mixamo retargeting, with three.js from npm and small hand-built
// rigs: trees of Object3D with chosen rest rotations, and a stand-in humanoid that answers
// normalized bone nodes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as THREE from 'three';
import { loadKits } from './support/kits.mjs';

const { KestrowMotions, KestrowMixamo } = loadKits(['vrm-motions.js', 'mixamo.js']);
const { RECIPES } = KestrowMotions;

const FINGERS = ['rightRingProximal', 'rightRingIntermediate', 'rightLittleProximal', 'rightLittleIntermediate',
  'rightIndexProximal', 'rightMiddleProximal'];
const BODY = ['hips', 'spine', 'chest', 'neck', 'head', 'leftShoulder', 'rightShoulder', 'leftUpperArm', 'rightUpperArm',
  'leftLowerArm', 'rightLowerArm', 'leftUpperLeg', 'rightUpperLeg', 'leftLowerLeg', 'rightLowerLeg', 'leftFoot', 'rightFoot'];

// A stand-in VRM: a scene with one node per bone (hips at `hipsY`), found by name.
function makeVrm(bones, { metaVersion = '1', hipsY = 1, raw = false } = {}) {
  const scene = new THREE.Object3D();
  const nodes = {};
  for (const b of bones) {
    const n = new THREE.Object3D();
    n.name = 'Normalized_' + b;
    if (b === 'hips') n.position.set(0.01, hipsY, -0.02);
    (nodes.hips && b !== 'hips' ? nodes.hips : scene).add(n);
    nodes[b] = n;
  }
  const lookup = (name) => nodes[name] ?? null;
  const humanoid = raw ? { getRawBoneNode: lookup } : { getNormalizedBoneNode: lookup };
  return { scene, humanoid, meta: { metaVersion }, nodes };
}

const clipsOf = (vrm) => KestrowMotions.build(vrm, THREE);
// Values made in the scripts' own context compare by content only.
const plain = (v) => JSON.parse(JSON.stringify(v));
const closeArrays = (a, b, eps = 1e-5) => a.length === b.length && a.every((x, i) => Math.abs(x - b[i]) < eps);
const trackNames = (clip) => plain(clip.tracks.map((t) => t.name));

test('looping recipes begin and end on the same key for every bone', () => {
  for (const name of ['idle', 'thinking', 'sleep', 'bored']) {
    assert.equal(RECIPES[name].loop, true, name);
    for (const [bone, keys] of Object.entries(RECIPES[name].bones)) {
      assert.equal(keys[0][0], 0, `${name}.${bone} starts at 0`);
      assert.equal(keys.at(-1)[0], RECIPES[name].duration, `${name}.${bone} ends at the duration`);
      assert.deepEqual(keys[0][1], keys.at(-1)[1], `${name}.${bone}`);
    }
  }
});

test('every recipe keys in time order within its duration; twelve in table order', () => {
  assert.deepEqual(plain(Object.keys(RECIPES)),
    ['idle', 'thinking', 'wave', 'happy', 'spin', 'shoot', 'showcase', 'squat', 'yawn', 'sleep', 'surprised', 'bored']);
  for (const [name, r] of Object.entries(RECIPES)) {
    for (const [bone, keys] of Object.entries(r.bones)) {
      const times = keys.map((k) => k[0]);
      assert.ok(times.every((t, i) => i === 0 || t > times[i - 1]), `${name}.${bone} times ${times}`);
      assert.ok(times[0] === 0 && times.at(-1) <= r.duration, `${name}.${bone}`);
    }
  }
});

test('a full rig gets all twelve clips, named builtin-, with loop in their user data', () => {
  const clips = clipsOf(makeVrm([...BODY, ...FINGERS, 'rightMiddleIntermediate']));
  assert.deepEqual(plain(Object.keys(clips)), plain(Object.keys(RECIPES)));
  for (const [name, clip] of Object.entries(clips)) {
    assert.equal(clip.name, 'builtin-' + name);
    assert.equal(clip.duration, RECIPES[name].duration);
    assert.deepEqual(plain(clip.userData), { loop: RECIPES[name].loop });
  }
});

test('a rig without fingers builds "happy" without the finger tracks and with the rest', () => {
  const clips = clipsOf(makeVrm(BODY));
  const names = trackNames(clips.happy);
  for (const f of FINGERS) assert.ok(!names.some((n) => n.includes(f)), f);
  assert.deepEqual(names.sort(), ['Normalized_head.quaternion', 'Normalized_hips.position', 'Normalized_rightLowerArm.quaternion',
    'Normalized_rightUpperArm.quaternion', 'Normalized_spine.quaternion']);
});

test('a rig without any bone of a recipe gets no clip of that name', () => {
  // Legs only: the squat keys them, the wave and the yawn do not.
  const clips = clipsOf(makeVrm(['leftUpperLeg', 'rightUpperLeg']));
  assert.deepEqual(plain(Object.keys(clips)), ['squat']);
  assert.deepEqual(plain(clipsOf(makeVrm([]))), {});
  assert.deepEqual(plain(KestrowMotions.build({ scene: null }, THREE)), {});
  assert.deepEqual(plain(KestrowMotions.build(makeVrm(BODY), undefined)), {});
});

test('"hipsPos" values are rest plus offset on a position track of the hips', () => {
  const vrm = makeVrm(BODY, { hipsY: 0.9 });
  const track = clipsOf(vrm).squat.tracks.find((t) => t.name === 'Normalized_hips.position');
  assert.ok(closeArrays([...track.times], [0, 0.7, 1.4, 2.1, 2.8]));
  const want = [0.01, 0.9, -0.02, 0.01, 0.71, -0.02, 0.01, 0.9, -0.02, 0.01, 0.71, -0.02, 0.01, 0.9, -0.02];
  assert.ok(closeArrays([...track.values], want), [...track.values].join());
});

test('Euler keys play as local rotations of the bone (x, y, z order), on raw nodes without normalized ones', () => {
  const vrm = makeVrm(BODY, { raw: true, metaVersion: '0' });
  const mixer = new THREE.AnimationMixer(vrm.scene);
  mixer.clipAction(clipsOf(vrm).wave).play();
  mixer.update(1.9);
  const want = new THREE.Quaternion().setFromEuler(new THREE.Euler(0, 0.3, 0.05, 'XYZ'));
  assert.ok(vrm.nodes.rightUpperArm.quaternion.angleTo(want) < 1e-3);
  const forearm = new THREE.Quaternion().setFromEuler(new THREE.Euler(0.3, 0, 1.5, 'XYZ'));
  assert.ok(vrm.nodes.rightLowerArm.quaternion.angleTo(forearm) < 1e-3);
});

test('on a VRM 1.0 rig the poses have x and z negated, so the arms hang down there too', () => {
  const at0 = (metaVersion, bone) => {
    const vrm = makeVrm(BODY, { metaVersion });
    const mixer = new THREE.AnimationMixer(vrm.scene);
    mixer.clipAction(clipsOf(vrm).wave).play();
    mixer.update(0.4);
    return vrm.nodes[bone].quaternion;
  };
  const e = (x, y, z) => new THREE.Quaternion().setFromEuler(new THREE.Euler(x, y, z, 'XYZ'));
  assert.ok(at0('0', 'rightLowerArm').angleTo(e(0.3, 0, 1.5)) < 1e-3);
  assert.ok(at0('1', 'rightLowerArm').angleTo(e(-0.3, 0, -1.5)) < 1e-3);
  // The right upper arm hangs (T-pose along -x on a VRM 1.0 rig) with z +1.15 there.
  const vrm = makeVrm(BODY, { metaVersion: '1' });
  const rest = clipsOf(vrm).idle.tracks.find((t) => t.name === 'Normalized_rightUpperArm.quaternion');
  const q = new THREE.Quaternion().fromArray(rest.values, 0);
  const hand = new THREE.Vector3(-1, 0, 0).applyQuaternion(q);
  assert.ok(hand.y < -0.85, `arm points ${hand.toArray()}`);
});

test('the spin turns the hips a full turn through every quarter', () => {
  const vrm = makeVrm(BODY);
  const mixer = new THREE.AnimationMixer(vrm.scene);
  mixer.clipAction(clipsOf(vrm).spin).play();
  const up = new THREE.Vector3(0, 1, 0);
  for (const [t, angle] of [[0.2, Math.PI / 4], [0.6, 0.75 * Math.PI], [1.0, 1.25 * Math.PI], [1.4, 1.75 * Math.PI]]) {
    mixer.setTime(t);
    const want = new THREE.Quaternion().setFromAxisAngle(up, angle);
    assert.ok(vrm.nodes.hips.quaternion.angleTo(want) < 1e-3, `t=${t}`);
  }
});

test('MAP: 52 entries from the rule', () => {
  const { MAP } = KestrowMixamo;
  assert.equal(Object.keys(MAP).length, 52);
  assert.equal(MAP.mixamorigRightHandPinky2, 'rightLittleIntermediate');
  assert.equal(MAP.mixamorigLeftHandThumb1, 'leftThumbMetacarpal');
  assert.equal(MAP.mixamorigSpine2, 'upperChest');
  assert.equal(MAP.mixamorigRightToeBase, 'rightToes');
  for (const n of ['mixamorigHeadTop_End', 'mixamorigLeftHandIndex4', 'mixamorigRightToe_End', 'toString']) {
    assert.equal(Object.prototype.hasOwnProperty.call(MAP, n), false, n);
  }
  assert.equal(new Set(Object.values(MAP)).size, 52);
});

// ---- retargeting ----

// A Mixamo-like asset: a root holding a chain of named nodes with rest rotations; each
// entry is [name, parent name or null, position, rest quaternion].
function makeRig(nodes, tracks) {
  const root = new THREE.Group();
  const byName = {};
  for (const [name, parent, pos, rest] of nodes) {
    const n = new THREE.Object3D();
    n.name = name;
    n.position.set(...pos);
    if (rest) n.quaternion.copy(rest);
    (parent ? byName[parent] : root).add(n);
    byName[name] = n;
  }
  root.animations = tracks ? [new THREE.AnimationClip('Take 001', 2, tracks)] : [];
  return root;
}

const qt = (name, qs) => new THREE.QuaternionKeyframeTrack(name + '.quaternion', qs.map((_, i) => i), qs.flatMap((q) => q.toArray()));
const axisQ = (x, y, z, a) => new THREE.Quaternion().setFromAxisAngle(new THREE.Vector3(x, y, z).normalize(), a);
const SAMPLE = [axisQ(1, 2, 3, 0.7), axisQ(-2, 1, 0.5, 1.3)];

function simpleRig(extra = []) {
  return makeRig([['mixamorigHips', null, [0, 100, 0]], ['mixamorigSpine', 'mixamorigHips', [0, 10, 0]],
    ['mixamorigSpine2', 'mixamorigSpine', [0, 10, 0]], ['mixamorigHead', 'mixamorigSpine2', [0, 10, 0]]], [
    qt('mixamorigSpine', SAMPLE), qt('mixamorigSpine2', SAMPLE), qt('mixamorigHead', SAMPLE),
    new THREE.VectorKeyframeTrack('mixamorigHips.position', [0, 1], [1, 100, 2, 3, 104, -5]),
    ...extra,
  ]);
}


test('identity rests on a VRM 1.0 model: rotations unchanged, single precision, same times', () => {
  const vrm = makeVrm(['hips', 'spine', 'upperChest', 'head']);
  const clip = KestrowMixamo.retarget(simpleRig(), vrm, THREE);
  assert.equal(clip.name, 'mixamo');
  assert.equal(clip.duration, 2);
  const spine = clip.tracks.find((t) => t.name === 'Normalized_spine.quaternion');
  assert.ok(spine.values instanceof Float32Array);
  assert.ok(closeArrays([...spine.values], SAMPLE.flatMap((q) => q.toArray())));
  assert.deepEqual([...spine.times], [0, 1]);
});

test('a VRM 0.x model gets x and z negated on rotations and on the hips motion', () => {
  const vrm = makeVrm(['hips', 'spine', 'upperChest', 'head'], { metaVersion: '0', hipsY: 1 });
  const clip = KestrowMixamo.retarget(simpleRig(), vrm, THREE);
  const head = clip.tracks.find((t) => t.name === 'Normalized_head.quaternion');
  assert.ok(closeArrays([...head.values], SAMPLE.flatMap((q) => [-q.x, q.y, -q.z, q.w])));
  const hips = clip.tracks.find((t) => t.name === 'Normalized_hips.position');
  assert.ok(closeArrays([...hips.values], [-1, 100, -2, -3, 104, 5].map((v) => v / 100)), [...hips.values].join());
});

test('90° rests on a bone and its parent: the child points where the source rig points', () => {
  // Source rig: hips → upper arm (rest 90° about z) → forearm (rest 90° about x) → hand.
  const restArm = axisQ(0, 0, 1, Math.PI / 2), restFore = axisQ(1, 0, 0, Math.PI / 2);
  const armKeys = [axisQ(0, 1, 0, 0.4), axisQ(1, 1, 0, -0.8)];
  const foreKeys = [axisQ(0, 0, 1, 0.9), axisQ(1, -1, 2, 0.5)];
  const rig = makeRig([['mixamorigHips', null, [0, 100, 0]], ['mixamorigLeftArm', 'mixamorigHips', [10, 0, 0], restArm],
    ['mixamorigLeftForeArm', 'mixamorigLeftArm', [0, 20, 0], restFore], ['hand', 'mixamorigLeftForeArm', [0, 20, 0]]],
  [qt('mixamorigLeftArm', armKeys), qt('mixamorigLeftForeArm', foreKeys)]);
  rig.updateMatrixWorld(true);
  const world = (n) => n.getWorldPosition(new THREE.Vector3());
  const [sArm, sFore, sHand] = ['mixamorigLeftArm', 'mixamorigLeftForeArm', 'hand'].map((n) => rig.getObjectByName(n));
  // The model in the same T-pose: identity rests, joints where the source's are.
  const vrm = makeVrm(['hips']);
  const arm = new THREE.Object3D(), fore = new THREE.Object3D(), hand = new THREE.Object3D();
  arm.name = 'Normalized_leftUpperArm'; fore.name = 'Normalized_leftLowerArm';
  vrm.nodes.hips.add(arm); arm.add(fore); fore.add(hand);
  vrm.nodes.hips.position.set(0, 100, 0);
  arm.position.copy(world(sArm)).sub(world(rig.getObjectByName('mixamorigHips')));
  fore.position.copy(world(sFore)).sub(world(sArm));
  hand.position.copy(world(sHand)).sub(world(sFore));
  Object.assign(vrm.nodes, { leftUpperArm: arm, leftLowerArm: fore });

  const clip = KestrowMixamo.retarget(rig, vrm, THREE);
  assert.equal(clip.tracks.length, 2);
  const srcMixer = new THREE.AnimationMixer(rig);
  srcMixer.clipAction(rig.animations[0]).play();
  const dstMixer = new THREE.AnimationMixer(vrm.scene);
  dstMixer.clipAction(clip).play();
  for (const t of [0, 0.5, 1]) {
    srcMixer.setTime(t);
    dstMixer.setTime(t);
    rig.updateMatrixWorld(true);
    vrm.scene.updateMatrixWorld(true);
    const want = world(sHand).sub(world(sFore)).normalize();
    const got = world(hand).sub(world(fore)).normalize();
    assert.ok(got.distanceTo(want) < 1e-4, `t=${t}: ${got.toArray()} vs ${want.toArray()}`);
  }
});

test('a rig whose hips stand twice as high as the model\'s moves the hips half as far', () => {
  const h = 0.8;
  const vrm = makeVrm(['hips', 'spine'], { hipsY: h });
  // The model inside scaled and moved groups, as in the body: the height is measured in
  // the model scene's own coordinates.
  const outer = new THREE.Group();
  outer.scale.setScalar(46);
  outer.position.set(300, -200, 0);
  outer.add(vrm.scene);
  const rig = makeRig([['mixamorigHips', null, [0, 2 * h, 0]], ['mixamorigSpine', 'mixamorigHips', [0, 0.1, 0]]],
    [new THREE.VectorKeyframeTrack('mixamorigHips.position', [0, 1], [0.2, 1.6, 0.4, -0.2, 1.7, 0])]);
  const clip = KestrowMixamo.retarget(rig, vrm, THREE);
  const last = KestrowMixamo.retarget.last;
  assert.ok(closeArrays([last.motionHipsHeight, last.vrmHipsHeight, last.hipsScale], [2 * h, h, 0.5], 1e-9), JSON.stringify(last));
  assert.ok(closeArrays([...clip.tracks[0].values], [0.1, 0.8, 0.2, -0.1, 0.85, 0]));
});

test('only rotations of mapped bones the model has, and the hips motion, are kept', () => {
  const extra = [
    new THREE.VectorKeyframeTrack('mixamorigSpine.scale', [0, 1], [1, 1, 1, 2, 2, 2]),
    new THREE.VectorKeyframeTrack('mixamorigHead.position', [0, 1], [0, 1, 0, 0, 2, 0]),
  ];
  // The model has no upperChest: the Spine2 track goes, the rest stays.
  const clip = KestrowMixamo.retarget(simpleRig(extra), makeVrm(['hips', 'spine', 'head']), THREE);
  assert.deepEqual(trackNames(clip).sort(),
    ['Normalized_head.quaternion', 'Normalized_hips.position', 'Normalized_spine.quaternion']);
});

test('null without an animation, without a mapped name, or without a humanoid', () => {
  const vrm = makeVrm(['hips', 'spine', 'upperChest', 'head']);
  const cases = [
    ['no animation', makeRig([['mixamorigHips', null, [0, 1, 0]]], null), vrm],
    ['no mapped name', makeRig([['Bip01', null, [0, 1, 0]]], [qt('Bip01', SAMPLE)]), vrm],
    ['mapped name the asset lacks', makeRig([['Bip01', null, [0, 1, 0]]], [qt('mixamorigSpine', SAMPLE)]), vrm],
    ['no humanoid', simpleRig(), { scene: new THREE.Object3D(), meta: { metaVersion: '1' } }],
    ['no asset', null, vrm],
  ];
  for (const [why, asset, model] of cases) assert.equal(KestrowMixamo.retarget(asset, model, THREE), null, why);
  assert.equal(KestrowMixamo.retarget(simpleRig(), vrm, undefined), null);
});
