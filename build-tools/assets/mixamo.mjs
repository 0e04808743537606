// Motion clips on a Mixamo-style skeleton ("mixamorig:" bone names), written as binary
// FBX 7.7 files with one animation each. The skeleton stands in a T-pose facing +z in
// centimetres; bones point their y axis along the bone, so most rest rotations are not
// identity (some carried as PreRotation, some as Lcl Rotation, as real exports do).
//
// Poses are written as rotations in the humanoid's normalized space, with the
// conventions of the built-in clips of the VRM body (arms hang at leftUpperArm z = +1.15,
// rightUpperArm z = −1.15; head x > 0 tips the face up; forearms fold with right z > 0).
// Those poses are for a model facing −z, so they are turned half a turn about y into the
// rig's frame, and each key is stored as parentRest⁻¹ · pose · rest.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Euler, Quaternion, Vector3 } from 'three';
import { CLIPS } from './clips.mjs';
import { encodeFbx, node, P, prop70 } from './lib/fbx.mjs';

export { CLIPS };

const FPS = 15;
const KTIME_PER_FRAME = 46186158000n / BigInt(FPS);

// name → [parent, world position in cm]
const L = 'Left', R = 'Right';
function side(s, x) { return s === L ? x : -x; }
function buildRigTable() {
  const t = [
    ['Hips', null, [0, 100, 0]],
    ['Spine', 'Hips', [0, 110, 1]],
    ['Spine1', 'Spine', [0, 122, 1.5]],
    ['Spine2', 'Spine1', [0, 135, 0.5]],
    ['Neck', 'Spine2', [0, 150, -1]],
    ['Head', 'Neck', [0, 160, 1]],
    ['HeadTop_End', 'Head', [0, 180, 1.5]],
  ];
  for (const s of [L, R]) {
    const x = (v) => side(s, v);
    t.push([`${s}Shoulder`, 'Spine2', [x(6), 145, 0]]);
    t.push([`${s}Arm`, `${s}Shoulder`, [x(18), 145, -0.5]]);
    t.push([`${s}ForeArm`, `${s}Arm`, [x(45), 145, -1.5]]);
    t.push([`${s}Hand`, `${s}ForeArm`, [x(71), 145, 0]]);
    const fingers = [
      ['Thumb', [[73.5, 143, 2.5], [76.5, 142, 5.5], [79, 141, 7.5], [81, 140.5, 9]]],
      ['Index', [[80, 145, 3], [84, 145, 3.2], [87, 145, 3.3], [89.5, 145, 3.3]]],
      ['Middle', [[80.5, 145, 1], [85, 145, 1], [88.5, 145, 1], [91, 145, 1]]],
      ['Ring', [[80, 145, -1], [84, 145, -1.2], [87, 145, -1.3], [89.5, 145, -1.3]]],
      ['Pinky', [[79, 145, -3], [82, 145, -3.4], [84.5, 145, -3.6], [86.5, 145, -3.7]]],
    ];
    for (const [f, pts] of fingers) {
      pts.forEach((p, i) => t.push([`${s}Hand${f}${i + 1}`, i === 0 ? `${s}Hand` : `${s}Hand${f}${i}`, [x(p[0]), p[1], p[2]]]));
    }
    t.push([`${s}UpLeg`, 'Hips', [x(9), 95, 0]]);
    t.push([`${s}Leg`, `${s}UpLeg`, [x(9), 52, 1.5]]);
    t.push([`${s}Foot`, `${s}Leg`, [x(9), 9, -2]]);
    t.push([`${s}ToeBase`, `${s}Foot`, [x(9), 1.5, 10]]);
    t.push([`${s}Toe_End`, `${s}ToeBase`, [x(9), 1.5, 18]]);
  }
  return t;
}

// Mixamo bone → humanoid bone (the names the poses are written with).
export const RIG_TO_HUMANOID = (() => {
  const m = { Hips: 'hips', Spine: 'spine', Spine1: 'chest', Spine2: 'upperChest', Neck: 'neck', Head: 'head' };
  for (const [s, h] of [[L, 'left'], [R, 'right']]) {
    Object.assign(m, {
      [`${s}Shoulder`]: `${h}Shoulder`, [`${s}Arm`]: `${h}UpperArm`, [`${s}ForeArm`]: `${h}LowerArm`, [`${s}Hand`]: `${h}Hand`,
      [`${s}UpLeg`]: `${h}UpperLeg`, [`${s}Leg`]: `${h}LowerLeg`, [`${s}Foot`]: `${h}Foot`, [`${s}ToeBase`]: `${h}Toes`,
    });
    const thumb = ['ThumbMetacarpal', 'ThumbProximal', 'ThumbDistal'];
    const seg = ['Proximal', 'Intermediate', 'Distal'];
    for (let i = 0; i < 3; i++) {
      m[`${s}HandThumb${i + 1}`] = `${h}${thumb[i]}`;
      m[`${s}HandIndex${i + 1}`] = `${h}Index${seg[i]}`;
      m[`${s}HandMiddle${i + 1}`] = `${h}Middle${seg[i]}`;
      m[`${s}HandRing${i + 1}`] = `${h}Ring${seg[i]}`;
      m[`${s}HandPinky${i + 1}`] = `${h}Little${seg[i]}`;
    }
  }
  return m;
})();

// Rest transforms: world rotation turns +y onto the bone's direction (to its first child).
export function buildRig() {
  const table = buildRigTable();
  const byName = new Map();
  for (const [name, parent, pos] of table) byName.set(name, { name, parent, pos: new Vector3(...pos), children: [] });
  for (const b of byName.values()) if (b.parent) byName.get(b.parent).children.push(b);
  const up = new Vector3(0, 1, 0);
  for (const b of byName.values()) {
    const child = b.children.length === 1 ? b.children[0] : b.children.find((c) => /Spine|Neck|HandMiddle1/.test(c.name));
    if (child) {
      const dir = child.pos.clone().sub(b.pos).normalize();
      b.world = new Quaternion().setFromUnitVectors(up, dir);
    } else {
      b.world = byName.get(b.parent).world.clone();
    }
    if (b.name === 'Hips') b.world = new Quaternion();
  }
  let i = 0;
  for (const b of byName.values()) {
    const parentWorld = b.parent ? byName.get(b.parent).world : new Quaternion();
    const parentPos = b.parent ? byName.get(b.parent).pos : new Vector3();
    b.local = parentWorld.clone().invert().multiply(b.world);
    b.localPos = b.pos.clone().sub(parentPos).applyQuaternion(parentWorld.clone().invert());
    // Alternate where the rest rotation lives: PreRotation for every third bone.
    b.usePre = i++ % 3 === 1;
  }
  return byName;
}

const deg = (r) => (r * 180) / Math.PI;

function eulerDegXYZ(q) {
  // FBX rotation order XYZ (x applied first) is three.js order 'ZYX'.
  const e = new Euler().setFromQuaternion(q, 'ZYX');
  return [deg(e.x), deg(e.y), deg(e.z)];
}

// A clip: { duration, loop, keys: { bone: [[t, [x, y, z]], ...], hipsPos: [[t, [x, y, z]]] } }
// with hipsPos in fractions of the hips height. Between keys the values follow a
// Catmull-Rom curve; a looping clip wraps around its ends.
function sample(keys, t, loop, duration) {
  if (keys.length === 1) return keys[0][1];
  let i = 0;
  while (i < keys.length - 2 && t > keys[i + 1][0]) i++;
  const [t1, p1] = keys[i], [t2, p2] = keys[i + 1];
  const p0 = i > 0 ? keys[i - 1][1] : loop ? keys[keys.length - 2][1] : p1;
  const p3 = i + 2 < keys.length ? keys[i + 2][1] : loop ? keys[1][1] : p2;
  const u = t2 > t1 ? Math.min(1, Math.max(0, (t - t1) / (t2 - t1))) : 0;
  const u2 = u * u, u3 = u2 * u;
  return p1.map((_, k) => 0.5 * (2 * p1[k] + (-p0[k] + p2[k]) * u + (2 * p0[k] - 5 * p1[k] + 4 * p2[k] - p3[k]) * u2 + (-p0[k] + 3 * p1[k] - 3 * p2[k] + p3[k]) * u3));
}

// Turns a normalized-space rotation written for a model facing −z into the rig's frame.
function toRigFrame(q) { return new Quaternion(-q.x, q.y, -q.z, q.w); }

let nextId = 1000000;
const id = () => nextId++;

export function buildFbx(clip, { name = 'mixamo.com', animate = true, prefix = 'mixamorig:', rename } = {}) {
  nextId = 1000000;
  const rig = buildRig();
  const frames = Math.max(1, Math.round(clip ? clip.duration * FPS : 1));
  const models = [], connections = [], animObjects = [];
  const modelIds = new Map();
  const nodeName = (b) => (rename ? rename(b) : prefix + b);
  for (const b of rig.values()) {
    const mid = id();
    modelIds.set(b.name, mid);
    const pre = b.usePre ? eulerDegXYZ(b.local) : [0, 0, 0];
    const lcl = b.usePre ? [0, 0, 0] : eulerDegXYZ(b.local);
    const p70 = [
      prop70.enm('RotationOrder', 0),
      prop70.bool('RotationActive', true),
      prop70.enm('InheritType', 1),
      prop70.vec('ScalingMax', 'Vector3D', 'Vector', '', [0, 0, 0]),
      prop70.int('DefaultAttributeIndex', 0),
      prop70.vec('Lcl Translation', 'Lcl Translation', '', 'A', b.localPos.toArray()),
      prop70.vec('Lcl Rotation', 'Lcl Rotation', '', 'A', lcl),
      prop70.vec('Lcl Scaling', 'Lcl Scaling', '', 'A', [1, 1, 1]),
    ];
    if (b.usePre) p70.splice(2, 0, prop70.vec('PreRotation', 'Vector3D', 'Vector', '', pre));
    const attrId = id();
    models.push(node('NodeAttribute', [P.L(attrId), P.S(`${nodeName(b.name)}\x00\x01NodeAttribute`), P.S('LimbNode')], [
      node('Properties70', [], [prop70.dbl('Size', 10)]), node('TypeFlags', [P.S('Skeleton')]),
    ]));
    models.push(node('Model', [P.L(mid), P.S(`${nodeName(b.name)}\x00\x01Model`), P.S('LimbNode')], [
      node('Version', [P.I(232)]), node('Properties70', [], p70), node('Shading', [P.C(true)]), node('Culling', [P.S('CullingOff')]),
    ]));
    connections.push(['OO', attrId, mid]);
  }
  for (const b of rig.values()) connections.push(['OO', modelIds.get(b.name), b.parent ? modelIds.get(b.parent) : 0]);

  const stop = BigInt(frames) * KTIME_PER_FRAME;
  if (clip && animate) {
    const stack = id(), layer = id();
    animObjects.push(node('AnimationStack', [P.L(stack), P.S(`${name}\x00\x01AnimStack`), P.S('')], [
      node('Properties70', [], [prop70.time('LocalStop', stop), prop70.time('ReferenceStop', stop)]),
    ]));
    animObjects.push(node('AnimationLayer', [P.L(layer), P.S('BaseLayer\x00\x01AnimLayer'), P.S('')]));
    connections.push(['OO', layer, stack]);
    const curve = (curveNode, axis, times, values) => {
      const cid = id();
      animObjects.push(node('AnimationCurve', [P.L(cid), P.S('\x00\x01AnimCurve'), P.S('')], [
        node('Default', [P.D(values[0])]),
        node('KeyVer', [P.I(4009)]),
        node('KeyTime', [P.larr(times)]),
        node('KeyValueFloat', [P.farr(values)]),
        node('KeyAttrFlags', [P.iarr([24836])]),
        node('KeyAttrDataFloat', [P.farr([0, 0, 218434821, 0])]),
        node('KeyAttrRefCount', [P.iarr([times.length])]),
      ]));
      connections.push(['OP', cid, curveNode, `d|${axis}`]);
    };
    const addCurveNode = (kind, modelId, prop, perFrame) => {
      const cn = id();
      const constant = perFrame.every((v) => v.every((x, k) => Math.abs(x - perFrame[0][k]) < 1e-4));
      const idx = constant ? [0, perFrame.length - 1] : perFrame.map((_, i) => i);
      const times = idx.map((i) => BigInt(i) * KTIME_PER_FRAME);
      animObjects.push(node('AnimationCurveNode', [P.L(cn), P.S(`${kind}\x00\x01AnimCurveNode`), P.S('')], [
        node('Properties70', [], ['X', 'Y', 'Z'].map((a, k) => prop70.num(`d|${a}`, perFrame[0][k]))),
      ]));
      connections.push(['OO', cn, layer]);
      connections.push(['OP', cn, modelId, prop]);
      ['X', 'Y', 'Z'].forEach((a, k) => curve(cn, a, times, idx.map((i) => perFrame[i][k])));
    };
    const restOf = (n) => rig.get(n);
    for (const b of rig.values()) {
      const hum = RIG_TO_HUMANOID[b.name];
      if (!hum) continue;
      const keys = clip.keys[hum];
      const parentWorld = b.parent ? restOf(b.parent).world : new Quaternion();
      const perFrame = [];
      let prev = null;
      for (let f = 0; f <= frames; f++) {
        const t = Math.min(clip.duration, f / FPS);
        const e = keys ? sample(keys, t, clip.loop, clip.duration) : [0, 0, 0];
        const pose = toRigFrame(new Quaternion().setFromEuler(new Euler(e[0], e[1], e[2], 'XYZ')));
        const local = parentWorld.clone().invert().multiply(pose).multiply(b.world);
        const stored = b.usePre ? b.local.clone().invert().multiply(local) : local;
        let v = eulerDegXYZ(stored);
        if (prev) v = v.map((a, k) => a + 360 * Math.round((prev[k] - a) / 360));
        perFrame.push(v);
        prev = v;
      }
      addCurveNode('R', modelIds.get(b.name), 'Lcl Rotation', perFrame);
      if (b.name === 'Hips') {
        const h = b.pos.y;
        const pk = clip.keys.hipsPos ?? [[0, [0, 0, 0]]];
        const pos = [];
        for (let f = 0; f <= frames; f++) {
          const o = sample(pk, Math.min(clip.duration, f / FPS), clip.loop, clip.duration);
          pos.push([b.localPos.x - o[0] * h, b.localPos.y + o[1] * h, b.localPos.z - o[2] * h]);
        }
        addCurveNode('T', modelIds.get(b.name), 'Lcl Translation', pos);
      }
    }
  }

  const doc = [
    node('FBXHeaderExtension', [], [
      node('FBXHeaderVersion', [P.I(1003)]), node('FBXVersion', [P.I(7700)]),
      node('Creator', [P.S('kestrow asset generator')]),
    ]),
    node('GlobalSettings', [], [node('Version', [P.I(1000)]), node('Properties70', [], [
      prop70.int('UpAxis', 1), prop70.int('UpAxisSign', 1), prop70.int('FrontAxis', 2), prop70.int('FrontAxisSign', 1),
      prop70.int('CoordAxis', 0), prop70.int('CoordAxisSign', 1), prop70.int('OriginalUpAxis', 1), prop70.int('OriginalUpAxisSign', 1),
      prop70.dbl('UnitScaleFactor', 1), prop70.dbl('OriginalUnitScaleFactor', 1), prop70.enm('TimeMode', 6),
      prop70.time('TimeSpanStart', 0), prop70.time('TimeSpanStop', stop), prop70.dbl('CustomFrameRate', -1),
    ])]),
    node('Objects', [], [...models, ...animObjects]),
    node('Connections', [], connections.map(([type, a, b, p]) => node('C', p ? [P.S(type), P.L(a), P.L(b), P.S(p)] : [P.S(type), P.L(a), P.L(b)]))),
  ];
  return encodeFbx(doc, 7700);
}

export function generateMixamo(assetsDir) {
  const out = join(assetsDir, 'mixamo');
  mkdirSync(out, { recursive: true });
  for (const [file, clip] of Object.entries(CLIPS)) writeFileSync(join(out, `${file}.fbx`), buildFbx(clip));
}

// Fixtures for the motion tests: a rig with no animation, and one whose bones carry
// none of the mapped names.
export function mixamoFixtures() {
  return {
    'no-animation.fbx': buildFbx(CLIPS.idle, { animate: false }),
    'unmapped-names.fbx': buildFbx(CLIPS.wave, { rename: (b) => `rig_${b}` }),
  };
}
