// The VRM humanoid: a small stylised character (big head, twin tails, hooded dress) built
// from smooth swept shapes, skinned to a 53-bone humanoid with smooth weights, a face
// whose eyes, brows and mouth move through blend shapes, spring-bone hair and MToon
// materials. Written as VRM 0.0 (faces −z, the character's left at −x); the same body can
// also be written as a VRM 1.0 file and without finger bones (test fixtures).
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { GltfWriter } from './lib/glb.mjs';
import { ellipsoid, segDist, smoothNormals, sweep, tube, v3 } from './lib/mesh.mjs';

// ---------------------------------------------------------------- skeleton
// [node name, humanoid bone or null, parent node, world position]
const SKELETON = [];
const bone = (name, hum, parent, pos) => SKELETON.push({ name, hum, parent, pos });
bone('Hips', 'hips', null, [0, 0.6, 0]);
bone('Spine', 'spine', 'Hips', [0, 0.68, 0]);
bone('Chest', 'chest', 'Spine', [0, 0.8, 0]);
bone('Neck', 'neck', 'Chest', [0, 0.935, 0]);
bone('Head', 'head', 'Neck', [0, 0.995, 0]);
bone('LeftEye', 'leftEye', 'Head', [-0.068, 1.14, -0.1]);
bone('RightEye', 'rightEye', 'Head', [0.068, 1.14, -0.1]);
for (const [S, s, sx] of [['Left', 'left', -1], ['Right', 'right', 1]]) {
  const x = (v) => v * sx;
  bone(`${S}Shoulder`, `${s}Shoulder`, 'Chest', [x(0.03), 0.9, 0]);
  bone(`${S}UpperArm`, `${s}UpperArm`, `${S}Shoulder`, [x(0.105), 0.9, 0]);
  bone(`${S}LowerArm`, `${s}LowerArm`, `${S}UpperArm`, [x(0.265), 0.9, 0]);
  bone(`${S}Hand`, `${s}Hand`, `${S}LowerArm`, [x(0.42), 0.9, 0]);
  const fingers = [
    ['Thumb', ['Proximal', 'Intermediate', 'Distal'], [[0.43, 0.895, -0.018], [0.448, 0.892, -0.034], [0.462, 0.89, -0.044]], 0.007],
    ['Index', ['Proximal', 'Intermediate', 'Distal'], [[0.47, 0.9, -0.016], [0.488, 0.9, -0.017], [0.501, 0.9, -0.017]], 0.0065],
    ['Middle', ['Proximal', 'Intermediate', 'Distal'], [[0.472, 0.9, -0.005], [0.491, 0.9, -0.005], [0.505, 0.9, -0.005]], 0.0068],
    ['Ring', ['Proximal', 'Intermediate', 'Distal'], [[0.47, 0.9, 0.006], [0.488, 0.9, 0.007], [0.5, 0.9, 0.007]], 0.0064],
    ['Little', ['Proximal', 'Intermediate', 'Distal'], [[0.464, 0.9, 0.016], [0.478, 0.9, 0.018], [0.488, 0.9, 0.019]], 0.0056],
  ];
  for (const [f, segs, pts] of fingers) {
    segs.forEach((g, i) => bone(`${S}${f}${g}`, `${s}${f}${g}`, i === 0 ? `${S}Hand` : `${S}${f}${segs[i - 1]}`, [x(pts[i][0]), pts[i][1], pts[i][2]]));
  }
  bone(`${S}UpperLeg`, `${s}UpperLeg`, 'Hips', [x(0.072), 0.565, 0]);
  bone(`${S}LowerLeg`, `${s}LowerLeg`, `${S}UpperLeg`, [x(0.072), 0.315, 0.005]);
  bone(`${S}Foot`, `${s}Foot`, `${S}LowerLeg`, [x(0.072), 0.075, 0.01]);
  bone(`${S}Toes`, `${s}Toes`, `${S}Foot`, [x(0.072), 0.022, -0.065]);
}
// Spring-bone chains: twin tails and a curl of hair on top.
const TAIL = (sx) => [[sx * 0.2, 1.25, 0.05], [sx * 0.27, 1.17, 0.07], [sx * 0.3, 1.03, 0.08], [sx * 0.29, 0.9, 0.08], [sx * 0.27, 0.79, 0.075]];
for (const [S, sx] of [['L', -1], ['R', 1]]) {
  const p = TAIL(sx);
  for (let i = 0; i < 4; i++) bone(`HairTail${S}${i + 1}`, null, i === 0 ? 'Head' : `HairTail${S}${i}`, p[i]);
}
const AHOGE = [[0, 1.35, -0.01], [0.006, 1.41, -0.035], [0.03, 1.445, -0.02], [0.05, 1.44, 0.01]];
bone('Ahoge1', null, 'Head', AHOGE[0]);
bone('Ahoge2', null, 'Ahoge1', AHOGE[1]);
bone('Ahoge3', null, 'Ahoge2', AHOGE[2]);

const BONE_INDEX = new Map(SKELETON.map((b, i) => [b.name, i]));
const P = (name) => SKELETON[BONE_INDEX.get(name)].pos;
const FINGER_BONES = new Set(SKELETON.filter((b) => b.hum && /(Thumb|Index|Middle|Ring|Little)/.test(b.hum)).map((b) => b.name));

// A bone's segment: from its joint to the tip given (or its first child).
const seg = (name, tip) => {
  const b = SKELETON[BONE_INDEX.get(name)];
  if (tip) return { j: BONE_INDEX.get(name), a: b.pos, b: tip };
  const child = SKELETON.find((c) => c.parent === name);
  return { j: BONE_INDEX.get(name), a: b.pos, b: child ? child.pos : b.pos };
};

// Smooth weights: inverse power of the distance to each candidate segment (scaled by its
// bias), the four strongest kept.
function weigh(p, cands) {
  const ws = cands.map((c) => [c.j, 1 / Math.pow(segDist(p, c.a, c.b) * (c.bias ?? 1) + 0.004, 5)]);
  ws.sort((a, b) => b[1] - a[1] || a[0] - b[0]);
  const top = ws.slice(0, 4);
  const sum = top.reduce((s, w) => s + w[1], 0);
  return top.map(([j, w]) => [j, w / sum]);
}

// ---------------------------------------------------------------- colours and materials
const MATERIALS = [
  ['Skin', [1.0, 0.89, 0.82], [0.98, 0.76, 0.7], 0.3],
  ['Hair', [0.72, 0.42, 0.26], [0.5, 0.26, 0.2], 0.35],
  ['Cloth', [0.25, 0.74, 0.82], [0.14, 0.48, 0.62], 0.35],
  ['ClothWhite', [0.98, 0.98, 0.97], [0.74, 0.8, 0.88], 0.3],
  ['Ribbon', [1.0, 0.42, 0.38], [0.78, 0.24, 0.3], 0.3],
  ['Shoes', [0.45, 0.3, 0.24], [0.28, 0.17, 0.16], 0.3],
  ['EyeWhite', [1.0, 1.0, 1.0], [0.9, 0.92, 0.96], 0],
  ['Iris', [0.16, 0.58, 0.66], [0.1, 0.42, 0.52], 0],
  ['FaceLine', [0.2, 0.13, 0.14], [0.2, 0.13, 0.14], 0],
  ['Highlight', [1.0, 1.0, 1.0], [1.0, 1.0, 1.0], 0],
  ['Mouth', [0.55, 0.18, 0.2], [0.45, 0.12, 0.16], 0],
  ['Tongue', [0.98, 0.52, 0.52], [0.9, 0.42, 0.45], 0],
  ['Blush', [1.0, 0.7, 0.7], [1.0, 0.64, 0.64], 0],
];
const MAT = new Map(MATERIALS.map((m, i) => [m[0], i]));

// ---------------------------------------------------------------- body parts
const HEAD_C = [0, 1.16, 0];
const HEAD_R = [0.2, 0.185, 0.185];

function part(mesh, mat, geo, cands, { normals } = {}) {
  return { mesh, mat, pos: geo.pos, idx: geo.idx, nrm: normals ?? smoothNormals(geo.pos, geo.idx), cands };
}

function bodyParts() {
  const parts = [];
  const head = seg('Head', [0, 1.3, 0]);
  const neck = seg('Neck');
  const chest = seg('Chest');
  const spine = seg('Spine');
  const hips = seg('Hips');

  parts.push(part('Body', 'Skin', ellipsoid(HEAD_C, HEAD_R, 28, 40), [head]));
  parts.push(part('Body', 'Skin', tube([[0, 0.9, 0.005], [0, 1.03, 0.008]], [0.03, 0.028], 14, { capStart: false }), [neck, head, chest]));

  // Dress: a lathe of elliptical rings with pleats below the waist.
  const prof = [
    [0.945, 0.0001, 0.0001], [0.944, 0.04, 0.035], [0.93, 0.075, 0.06], [0.905, 0.108, 0.078], [0.87, 0.118, 0.085], [0.8, 0.108, 0.08],
    [0.73, 0.1, 0.078], [0.665, 0.112, 0.088], [0.6, 0.14, 0.115], [0.53, 0.172, 0.148], [0.462, 0.198, 0.172],
    [0.452, 0.196, 0.17], [0.45, 0.0001, 0.0001],
  ];
  const rings = prof.map(([y, rx, rz]) => ({ c: [0, y, 0], ru: rx, rv: rz }));
  const dress = sweep(rings, 48, [0, 0, 1], (i, ang) => (prof[i][0] < 0.62 ? 1 + 0.035 * Math.max(0, Math.min(1, (0.62 - prof[i][0]) / 0.1)) * Math.cos(ang * 12) : 1));
  const legBias = 2.6;
  const dressC = [hips, spine, chest, neck,
    { ...seg('LeftUpperLeg'), bias: legBias }, { ...seg('RightUpperLeg'), bias: legBias },
    { ...seg('LeftShoulder'), bias: 1.4 }, { ...seg('RightShoulder'), bias: 1.4 },
    { ...seg('LeftUpperArm'), bias: 2.2 }, { ...seg('RightUpperArm'), bias: 2.2 }];
  parts.push(part('Body', 'Cloth', dress, dressC));

  // Collar ring and a bow at the throat.
  const collar = [];
  for (let i = 0; i <= 32; i++) {
    const a = (i / 32) * Math.PI * 2;
    collar.push({ c: [Math.sin(a) * 0.058, 0.935 - 0.008 * Math.cos(a), Math.cos(a) * 0.05], ru: 0.012, rv: 0.006 });
  }
  parts.push(part('Body', 'ClothWhite', sweep(collar, 10, [0, 1, 0]), [chest, neck]));
  for (const sx of [-1, 1]) {
    parts.push(part('Body', 'Ribbon', ellipsoid([sx * 0.024, 0.905, -0.072], [0.022, 0.014, 0.008], 8, 14), [chest]));
    parts.push(part('Body', 'Ribbon', tube([[sx * 0.006, 0.9, -0.074], [sx * 0.016, 0.87, -0.078], [sx * 0.022, 0.845, -0.08]], [0.007, 0.008, 0.006], 8, { flat: 0.5 }), [chest]));
  }
  parts.push(part('Body', 'Ribbon', ellipsoid([0, 0.904, -0.076], [0.01, 0.01, 0.008], 8, 12), [chest]));
  // Buttons down the front.
  for (const y of [0.82, 0.76]) parts.push(part('Body', 'ClothWhite', ellipsoid([0, y, -0.083], [0.009, 0.009, 0.005], 6, 10), [chest, spine]));

  for (const [S, sx] of [['Left', -1], ['Right', 1]]) {
    const ua = seg(`${S}UpperArm`), la = seg(`${S}LowerArm`), hand = seg(`${S}Hand`, [sx * 0.47, 0.9, 0]);
    const sh = seg(`${S}Shoulder`);
    // Arm, from inside the shoulder to the wrist.
    parts.push(part('Body', 'Skin', tube([[sx * 0.09, 0.9, 0], [sx * 0.18, 0.9, 0], [sx * 0.265, 0.9, 0], [sx * 0.35, 0.9, 0], [sx * 0.43, 0.9, 0]], [0.03, 0.028, 0.025, 0.023, 0.019], 14),
      [sh, ua, la, hand]));
    // Puffed sleeve.
    parts.push(part('Body', 'Cloth', tube([[sx * 0.085, 0.9, 0], [sx * 0.13, 0.9, 0], [sx * 0.175, 0.9, 0], [sx * 0.2, 0.9, 0]], [0.048, 0.054, 0.048, 0.036], 20, { capStart: false, capRows: 3 }),
      [{ ...sh, bias: 1.6 }, ua, { ...chest, bias: 2 }]));
    parts.push(part('Body', 'ClothWhite', tube([[sx * 0.197, 0.9, 0], [sx * 0.207, 0.9, 0]], [0.037, 0.033], 20, { capRows: 2 }), [ua]));
    // Palm and fingers.
    parts.push(part('Body', 'Skin', ellipsoid([sx * 0.448, 0.9, 0.0], [0.028, 0.013, 0.026], 10, 16), [hand]));
    for (const f of ['Thumb', 'Index', 'Middle', 'Ring', 'Little']) {
      const names = ['Proximal', 'Intermediate', 'Distal'];
      const pts = names.map((g) => P(`${S}${f}${g}`));
      const last = pts[2], prev = pts[1];
      const tip = v3.add(last, v3.mul(v3.norm(v3.sub(last, prev)), 0.011));
      const r = f === 'Thumb' ? 0.0075 : f === 'Little' ? 0.0058 : 0.0066;
      const cands = names.map((g, i) => seg(`${S}${f}${g}`, i === 2 ? tip : undefined));
      parts.push(part('Body', 'Skin', tube([pts[0], pts[1], pts[2], tip], [r, r, r * 0.95, r * 0.85], 10, { flat: 0.85, ref: [0, 1, 0] }), [...cands, { ...hand, bias: 1.5 }]));
    }
    // Leg, sock and shoe.
    const ul = seg(`${S}UpperLeg`), ll = seg(`${S}LowerLeg`), ft = seg(`${S}Foot`), toes = seg(`${S}Toes`, [sx * 0.072, 0.02, -0.11]);
    parts.push(part('Body', 'Skin', tube([[sx * 0.068, 0.6, 0], [sx * 0.072, 0.45, 0.002], [sx * 0.072, 0.315, 0.005], [sx * 0.072, 0.2, 0.008], [sx * 0.072, 0.09, 0.01]], [0.05, 0.045, 0.038, 0.036, 0.027], 16),
      [{ ...hips, bias: 1.8 }, ul, ll, ft]));
    parts.push(part('Body', 'ClothWhite', tube([[sx * 0.072, 0.245, 0.006], [sx * 0.072, 0.16, 0.008], [sx * 0.072, 0.085, 0.01]], [0.041, 0.039, 0.031], 16, { capStart: false, capRows: 2 }), [ll, ft]));
    parts.push(part('Body', 'ClothWhite', tube([[sx * 0.072, 0.255, 0.006], [sx * 0.072, 0.238, 0.006]], [0.045, 0.045], 16, { capRows: 2 }), [ll]));
    parts.push(part('Body', 'Shoes', tube([[sx * 0.072, 0.042, 0.03], [sx * 0.072, 0.04, -0.02], [sx * 0.072, 0.036, -0.07], [sx * 0.073, 0.034, -0.095]], [0.036, 0.04, 0.037, 0.03], 16, { flat: 0.85, ref: [0, 1, 0] }),
      [ft, toes]));
  }
  return parts;
}

// ---------------------------------------------------------------- hair
function onHead(az, phi, scale = 1) {
  // az 0 = front (−z), positive toward +x; phi from the crown.
  return [HEAD_C[0] + Math.sin(az) * Math.sin(phi) * HEAD_R[0] * scale, HEAD_C[1] + Math.cos(phi) * HEAD_R[1] * scale, HEAD_C[2] - Math.cos(az) * Math.sin(phi) * HEAD_R[2] * scale];
}

function hairParts() {
  const parts = [];
  const head = seg('Head', [0, 1.3, 0]);
  const neck = seg('Neck');
  // Cap: rows from the crown down to an edge that is high at the front and low behind.
  const cols = 64, rows = 22;
  const pos = [], idx = [];
  const edge = (az) => {
    const back = (1 - Math.cos(az)) / 2;
    const tuft = Math.abs(Math.sin(az * 8)) * 0.1 * back;
    return (1.12 + 0.95 * Math.pow(back, 0.6)) + tuft;
  };
  for (let r = 0; r <= rows; r++) {
    for (let c = 0; c <= cols; c++) {
      const az = (c / cols) * Math.PI * 2;
      const phi = Math.max(1e-3, (r / rows) * edge(az));
      const puff = 1.075 + 0.025 * Math.sin(Math.min(phi, 2.0) * 1.4) + 0.01 * Math.cos(az * 10) * (r / rows);
      pos.push(...onHead(az, phi, puff));
    }
  }
  for (let r = 0; r < rows; r++) {
    for (let c = 0; c < cols; c++) {
      const a = r * (cols + 1) + c, b = a + 1, d = a + cols + 1, e = d + 1;
      idx.push(a, d, b, b, d, e);
    }
  }
  parts.push(part('Hair', 'Hair', { pos, idx }, [head, { ...neck, bias: 1.5 }]));

  // Bangs: tapered locks over the forehead.
  const locks = [[-0.62, 1.33, 0.04], [-0.38, 1.42, 0.045], [-0.16, 1.36, 0.04], [0.06, 1.43, 0.044], [0.28, 1.37, 0.042], [0.5, 1.41, 0.045], [0.7, 1.3, 0.038]];
  for (const [az, end, w] of locks) {
    const pts = [], radii = [];
    for (let k = 0; k <= 8; k++) {
      const t = k / 8;
      const phi = 0.35 + (end - 0.35) * t;
      const bulge = 1.09 + 0.03 * Math.sin(t * Math.PI) + 0.015 * t * t;
      pts.push(onHead(az + 0.05 * t * Math.sign(az), phi, bulge));
      radii.push(w * (1 - Math.pow(t, 2.2)) + 0.001);
    }
    parts.push(part('Hair', 'Hair', tube(pts, radii, 12, { capStart: false, capEnd: false, ref: v3.sub(pts[4], HEAD_C), flat: 0.3 }), [head]));
  }
  // Side locks in front of the ears.
  for (const sx of [-1, 1]) {
    const pts = [], radii = [];
    for (let k = 0; k <= 10; k++) {
      const t = k / 10;
      const top = onHead(sx * 1.3, 1.0, 1.09);
      pts.push([top[0] + sx * 0.012 * Math.sin(t * Math.PI), top[1] - 0.24 * t, top[2] - 0.02 * t]);
      radii.push(0.034 * (1 - Math.pow(t, 2)) + 0.002);
    }
    parts.push(part('Hair', 'Hair', tube(pts, radii, 12, { capStart: false, capEnd: false, ref: [sx, 0, 0], flat: 0.45 }), [head, { ...neck, bias: 2 }]));
  }
  // Twin tails with ribbons; each follows its spring-bone chain.
  for (const [S, sx] of [['L', -1], ['R', 1]]) {
    const p = TAIL(sx);
    const tip = [sx * 0.24, 0.7, 0.07];
    const path = [p[0], p[1], p[2], p[3], p[4], tip];
    const cands = [0, 1, 2, 3].map((i) => seg(`HairTail${S}${i + 1}`, i === 3 ? tip : undefined));
    const pts = [], radii = [];
    for (let k = 0; k <= 20; k++) {
      const t = k / 20 * (path.length - 1);
      const i = Math.min(path.length - 2, Math.floor(t)), f = t - i;
      pts.push(v3.add(path[i], v3.mul(v3.sub(path[i + 1], path[i]), f)));
      const u = k / 20;
      radii.push(0.03 + 0.05 * Math.sin(Math.min(1, u * 2.2) * Math.PI * 0.5) * (1 - u) + 0.002 - 0.03 * u);
    }
    parts.push(part('Hair', 'Hair', tube(pts, radii.map((r) => Math.max(0.002, r)), 16, { capEnd: false, ref: [0, 0, 1], flat: 0.8 }), [...cands, { ...head, bias: 1.3 }]));
    const knot = p[0];
    parts.push(part('Hair', 'Ribbon', ellipsoid(knot, [0.03, 0.03, 0.03], 8, 14), [head]));
    for (const dz of [-1, 1]) {
      parts.push(part('Hair', 'Ribbon', ellipsoid([knot[0] + sx * 0.01, knot[1] + 0.03, knot[2] + dz * 0.035], [0.014, 0.03, 0.024], 8, 14), [head]));
    }
  }
  // The curl on top.
  const ahogeTip = [0.06, 1.425, 0.03];
  const apath = [...AHOGE, ahogeTip];
  const acands = [seg('Ahoge1'), seg('Ahoge2'), seg('Ahoge3', ahogeTip)];
  parts.push(part('Hair', 'Hair', tube(apath, [0.014, 0.012, 0.009, 0.006, 0.001], 10, { capEnd: false, ref: [1, 0, 0], flat: 0.5 }), [...acands, { ...head, bias: 1.2 }]));
  return parts;
}

// ---------------------------------------------------------------- face
// 2D features (x across, y up, relative to the head centre) laid onto the front of the
// head. Each feature is a function of the expression state, so every blend shape is the
// same feature drawn in another state.
function projectFace([x, y], lift) {
  const [a, b, c] = HEAD_R;
  const zz = 1 - (x / a) ** 2 - (y / b) ** 2;
  const z = -c * Math.sqrt(Math.max(0.02, zz));
  const n = v3.norm([x / (a * a), y / (b * b), z / (c * c)]);
  return [x + n[0] * lift, HEAD_C[1] + y + n[1] * lift, z + n[2] * lift];
}

const EYE_X = 0.068, EYE_Y = -0.022, EYE_RX = 0.031, EYE_RY = 0.041;
const LIFT = { blush: 0.002, white: 0.003, mouth: 0.003, brow: 0.0045, tongue: 0.0055, iris: 0.0055, pupil: 0.008, lash: 0.0105, shine: 0.013 };

// Ellipse fan: centre plus n boundary points.
function fan(cx, cy, rx, ry, n = 28) {
  const pts = [[cx, cy]], tris = [];
  for (let i = 0; i < n; i++) { const a = (i / n) * Math.PI * 2; pts.push([cx + rx * Math.cos(a), cy + ry * Math.sin(a)]); }
  for (let i = 0; i < n; i++) tris.push(0, 1 + i, 1 + ((i + 1) % n));
  return { pts, tris };
}
// Strip between two curves sampled at the same parameters.
function strip(upper, lower) {
  const pts = [], tris = [];
  const n = upper.length;
  for (let i = 0; i < n; i++) pts.push(upper[i], lower[i]);
  for (let i = 0; i < n - 1; i++) { const a = i * 2; tris.push(a, a + 1, a + 2, a + 2, a + 1, a + 3); }
  return { pts, tris };
}

// How the lids shape an eye: returns a function mapping a point of the open eye.
function eyeLid(st, side) {
  // side −1 = the character's left (−x), +1 = right; `out` grows toward the outer corner.
  const close = side < 0 ? st.blinkL : st.blinkR;
  const cy = EYE_Y;
  return ([x, y], ex) => {
    const u = (x - ex) / EYE_RX; // −1..1 across the eye
    const out = u * side;        // +1 at the outer corner
    let ny = y;
    // Blink: everything folds to a soft downward curve below the middle.
    if (close > 0) { const line = cy - 0.012 - 0.008 * (1 - u * u); ny = ny + (line + (y - cy) * 0.04 - ny) * close; }
    // Joy: closed upward arcs.
    if (st.joy > 0) { const line = cy - 0.004 + 0.013 * (1 - u * u); ny = ny + (line + (y - cy) * 0.05 - ny) * st.joy; }
    // Fun: the lower lid rises into a smile.
    if (st.fun > 0) { const lower = cy - 0.012 + 0.01 * (1 - u * u); ny = ny + (Math.max(ny, lower + (y - cy) * 0.3) - ny) * st.fun; }
    // Angry: the upper lid slants down toward the nose.
    if (st.angry > 0) { const lid = cy + 0.012 + 0.014 * out; ny = ny + (Math.min(ny, lid) - ny) * st.angry; }
    // Sorrow: the upper lid droops at the outer corner.
    if (st.sorrow > 0) { const lid = cy + 0.016 - 0.016 * out; ny = ny + (Math.min(ny, lid) - ny) * st.sorrow; }
    return [x, ny];
  };
}

function faceFeatures(st) {
  const f = []; // { mat, lift, pts, tris }
  const look = [0.0065 * (st.lookR - st.lookL), 0.006 * (st.lookU - st.lookD)];
  for (const side of [-1, 1]) {
    const ex = side * EYE_X;
    const lid = eyeLid(st, side);
    const map = (g, lift, mat, shift = [0, 0]) => f.push({ mat, lift, tris: g.tris, pts: g.pts.map(([x, y]) => lid([x + shift[0], y + shift[1]], ex)) });
    map(fan(ex, EYE_Y, EYE_RX, EYE_RY), LIFT.white, 'EyeWhite');
    map(fan(ex, EYE_Y - 0.003, 0.0225, 0.031), LIFT.iris, 'Iris', look);
    map(fan(ex, EYE_Y - 0.006, 0.011, 0.016), LIFT.pupil, 'FaceLine', look);
    map(fan(ex + side * -0.008, EYE_Y + 0.012, 0.0075, 0.0085, 16), LIFT.shine, 'Highlight', look);
    map(fan(ex + side * 0.007, EYE_Y - 0.019, 0.004, 0.004, 12), LIFT.shine, 'Highlight', look);
    // Upper lash: a band over the top of the eye, with a flick at the outer corner.
    const up = [], lo = [];
    for (let i = 0; i <= 16; i++) {
      const a = Math.PI * (0.06 + 0.88 * (i / 16));
      const x = ex + side * -Math.cos(a) * EYE_RX * 1.08, y = EYE_Y + Math.sin(a) * EYE_RY * 1.02;
      const outer = side * -Math.cos(a);
      const th = 0.0045 + 0.004 * Math.max(0, outer);
      const [mx, my] = lid([x, y], ex);
      up.push([mx + (outer > 0.8 ? side * 0.006 * (outer - 0.8) * 5 : 0), my + th]);
      lo.push([mx, my - 0.002]);
    }
    f.push({ mat: 'FaceLine', lift: LIFT.lash, ...strip(up, lo) });
    // Brow.
    const bu = [], bl = [];
    for (let i = 0; i <= 10; i++) {
      const t = i / 10; // 0 inner, 1 outer
      const x = side * (0.038 + 0.052 * t);
      let y = 0.041 + 0.007 * Math.sin(t * Math.PI);
      y += st.angry * (-0.014 * (1 - t) + 0.004 * t) + st.sorrow * (0.012 * (1 - t) - 0.004 * t) + st.joy * 0.008 + st.fun * 0.004 - (side < 0 ? st.blinkL : st.blinkR) * 0.003;
      const th = 0.0032 * (1 - 0.5 * t) + 0.001;
      bu.push([x, y + th]); bl.push([x, y - th]);
    }
    f.push({ mat: 'FaceLine', lift: LIFT.brow, ...strip(bu, bl) });
    f.push({ mat: 'Blush', lift: LIFT.blush, ...fan(side * 0.112, -0.068, 0.026, 0.012 + 0.003 * st.joy, 20) });
  }
  // Mouth: the inside between an upper and a lower curve, and the tongue.
  const my = -0.1;
  const shapes = {
    rest: { w: 0.034, up: (u) => 0.0045 * u * u, lo: (u) => 0.0045 * u * u - 0.0026 * (1 - u * u) - 0.0009 },
    a: { w: 0.048, up: (u) => 0.005 + 0.003 * u * u, lo: (u) => 0.004 - 0.038 * Math.pow(1 - u * u, 0.7) },
    i: { w: 0.052, up: (u) => 0.003 + 0.002 * u * u, lo: (u) => 0.002 - 0.011 * Math.pow(1 - u * u, 0.8) },
    u: { w: 0.018, up: (u) => 0.006 * Math.sqrt(1 - u * u), lo: (u) => -0.01 * Math.sqrt(1 - u * u) },
    e: { w: 0.044, up: (u) => 0.003 + 0.001 * u * u, lo: (u) => 0.002 - 0.018 * Math.pow(1 - u * u, 0.8) },
    o: { w: 0.03, up: (u) => 0.013 * Math.sqrt(1 - u * u), lo: (u) => -0.025 * Math.sqrt(1 - u * u) },
    joy: { w: 0.052, up: (u) => 0.009 * u * u, lo: (u) => 0.009 * u * u - 0.026 * Math.pow(1 - u * u, 0.8) },
    angry: { w: 0.03, up: (u) => -0.006 * u * u + 0.002, lo: (u) => -0.006 * u * u - 0.004 * (1 - u * u) + 0.001 },
    sorrow: { w: 0.026, up: (u) => -0.008 * u * u + 0.003, lo: (u) => -0.008 * u * u - 0.003 * (1 - u * u) + 0.002 },
    fun: { w: 0.048, up: (u) => 0.011 * u * u - 0.002, lo: (u) => 0.011 * u * u - 0.007 * (1 - u * u) - 0.003 },
  };
  const weights = { a: st.a, i: st.i, u: st.u, e: st.e, o: st.o, joy: st.joy, angry: st.angry, sorrow: st.sorrow, fun: st.fun };
  const total = Object.values(weights).reduce((s, v) => s + v, 0);
  const mix = (fn) => (u) => {
    let v = shapes.rest[fn](u) * Math.max(0, 1 - total);
    let w = shapes.rest.w * Math.max(0, 1 - total);
    for (const [k, wt] of Object.entries(weights)) if (wt) { v += shapes[k][fn](u) * wt; w += shapes[k].w * wt; }
    return [v, w];
  };
  const upper = [], lower = [], tu = [], tl = [];
  const N = 20;
  for (let k = 0; k <= N; k++) {
    const u = (k / N) * 2 - 1;
    const [yu, w] = mix('up')(u), [yl] = mix('lo')(u);
    const x = (u * w) / 2;
    upper.push([x, my + yu]);
    lower.push([x, my + Math.min(yl, yu - 0.0012)]);
  }
  for (let k = 0; k <= N; k++) {
    const s = 0.22 + 0.56 * (k / N);
    const i = s * N, i0 = Math.floor(i), fr = i - i0;
    const at = (arr) => [arr[i0][0] + (arr[Math.min(N, i0 + 1)][0] - arr[i0][0]) * fr, arr[i0][1] + (arr[Math.min(N, i0 + 1)][1] - arr[i0][1]) * fr];
    const U = at(upper), Lw = at(lower);
    tl.push([Lw[0], Lw[1] + 0.0012]);
    tu.push([U[0], Lw[1] + (U[1] - Lw[1]) * 0.42]);
  }
  f.push({ mat: 'Mouth', lift: LIFT.mouth, ...strip(upper, lower) });
  f.push({ mat: 'Tongue', lift: LIFT.tongue, ...strip(tu, tl) });
  return f;
}

const NEUTRAL = { blinkL: 0, blinkR: 0, joy: 0, angry: 0, sorrow: 0, fun: 0, a: 0, i: 0, u: 0, e: 0, o: 0, lookU: 0, lookD: 0, lookL: 0, lookR: 0 };
// Morph targets, in order: [target name, state change]
const TARGETS = [
  ['A', { a: 1 }], ['I', { i: 1 }], ['U', { u: 1 }], ['E', { e: 1 }], ['O', { o: 1 }],
  ['Blink_L', { blinkL: 1 }], ['Blink_R', { blinkR: 1 }],
  ['Joy', { joy: 1 }], ['Angry', { angry: 1 }], ['Sorrow', { sorrow: 1 }], ['Fun', { fun: 1 }],
  ['LookUp', { lookU: 1 }], ['LookDown', { lookD: 1 }], ['LookLeft', { lookL: 1 }], ['LookRight', { lookR: 1 }],
];

function faceParts() {
  const head = seg('Head', [0, 1.3, 0]);
  const base = faceFeatures(NEUTRAL);
  const morphs = TARGETS.map(([, ch]) => faceFeatures({ ...NEUTRAL, ...ch }));
  return base.map((feat, k) => {
    const pos = feat.pts.flatMap((p) => projectFace(p, feat.lift));
    const targets = morphs.map((m) => {
      const other = m[k].pts.flatMap((p) => projectFace(p, feat.lift));
      return other.map((v, i) => v - pos[i]);
    });
    const nrm = feat.pts.flatMap(([x, y]) => v3.norm([x / HEAD_R[0] ** 2, y / HEAD_R[1] ** 2, projectFace([x, y], 0)[2] / HEAD_R[2] ** 2]));
    return { mesh: 'Face', mat: feat.mat, pos, idx: feat.tris, nrm, cands: [head], targets };
  });
}

// ---------------------------------------------------------------- writing
const V0_PRESETS = [
  ['Neutral', 'neutral', []], ['A', 'a', ['A']], ['I', 'i', ['I']], ['U', 'u', ['U']], ['E', 'e', ['E']], ['O', 'o', ['O']],
  ['Blink', 'blink', ['Blink_L', 'Blink_R']], ['Joy', 'joy', ['Joy']], ['Angry', 'angry', ['Angry']], ['Sorrow', 'sorrow', ['Sorrow']], ['Fun', 'fun', ['Fun']],
  ['LookUp', 'lookup', ['LookUp']], ['LookDown', 'lookdown', ['LookDown']], ['LookLeft', 'lookleft', ['LookLeft']], ['LookRight', 'lookright', ['LookRight']],
  ['Blink_L', 'blink_l', ['Blink_L']], ['Blink_R', 'blink_r', ['Blink_R']],
];
const V1_NAMES = { neutral: 'neutral', a: 'aa', i: 'ih', u: 'ou', e: 'ee', o: 'oh', blink: 'blink', joy: 'happy', angry: 'angry', sorrow: 'sad', fun: 'relaxed', lookup: 'lookUp', lookdown: 'lookDown', lookleft: 'lookLeft', lookright: 'lookRight', blink_l: 'blinkLeft', blink_r: 'blinkRight' };
const V1_BONE = (hum) => hum.replace(/Thumb(Proximal|Intermediate)/, (m, g) => (g === 'Proximal' ? 'ThumbMetacarpal' : 'ThumbProximal'));

function mtoon(name, color, shade, outline, hair) {
  const dark = color.map((c) => c * 0.35);
  return {
    name, shader: 'VRM/MToon', renderQueue: 2000,
    floatProperties: {
      _Cutoff: 0.5, _BumpScale: 1, _ReceiveShadowRate: 1, _ShadingGradeRate: 1, _ShadeShift: -0.05, _ShadeToony: 0.85,
      _LightColorAttenuation: 0, _IndirectLightIntensity: 0.1, _RimLightingMix: 0, _RimFresnelPower: 1, _RimLift: 0,
      _OutlineWidth: outline, _OutlineScaledMaxDistance: 1, _OutlineLightingMix: 1, _UvAnimScrollX: 0, _UvAnimScrollY: 0, _UvAnimRotation: 0,
      _MToonVersion: 38, _DebugMode: 0, _BlendMode: 0, _OutlineWidthMode: outline > 0 ? 1 : 0, _OutlineColorMode: 1,
      _CullMode: hair || outline === 0 ? 0 : 2, _OutlineCullMode: 1, _SrcBlend: 1, _DstBlend: 0, _ZWrite: 1,
    },
    vectorProperties: {
      _Color: [...color, 1], _ShadeColor: [...shade, 1], _MainTex: [0, 0, 1, 1], _EmissionColor: [0, 0, 0, 1],
      _OutlineColor: [...dark, 1], _RimColor: [0, 0, 0, 1],
    },
    textureProperties: {},
    keywordMap: outline > 0 ? { MTOON_OUTLINE_WIDTH_WORLD: true, MTOON_OUTLINE_COLOR_MIXED: true } : {},
    tagMap: { RenderType: 'Opaque' },
  };
}

const srgbToLinear = (c) => (c <= 0.04045 ? c / 12.92 : Math.pow((c + 0.055) / 1.055, 2.4));

// options: { version: '0' | '1', fingers: true | false }
export function buildVrm({ version = '0', fingers = true } = {}) {
  const v1 = version === '1';
  const flip = v1 ? (p) => [-p[0], p[1], -p[2]] : (p) => p;
  const w = new GltfWriter();
  const J = w.json;
  const parts = [...bodyParts(), ...hairParts(), ...faceParts()];

  // Nodes: one per bone, then the meshes, all under a root.
  SKELETON.forEach((b) => {
    const parentPos = b.parent ? P(b.parent) : [0, 0, 0];
    J.nodes.push({ name: b.name, translation: flip(v3.sub(b.pos, parentPos)) });
  });
  SKELETON.forEach((b, i) => {
    if (!b.parent) return;
    const p = J.nodes[BONE_INDEX.get(b.parent)];
    (p.children ??= []).push(i);
  });
  // Inverse bind matrices: bones carry no rest rotation, so each is a translation.
  const ibm = new Float32Array(SKELETON.length * 16);
  SKELETON.forEach((b, i) => {
    const p = flip(b.pos);
    ibm.set([1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -p[0], -p[1], -p[2], 1], i * 16);
  });
  J.skins = [{ name: 'Armature', skeleton: 0, joints: SKELETON.map((_, i) => i), inverseBindMatrices: w.accessor(ibm, 'MAT4') }];

  J.materials = MATERIALS.map(([name, color, , outline]) => ({
    name,
    pbrMetallicRoughness: { baseColorFactor: [...color.map(srgbToLinear), 1], metallicFactor: 0, roughnessFactor: 0.9 },
    doubleSided: name === 'Hair' || outline === 0,
  }));

  const meshNames = ['Body', 'Hair', 'Face'];
  const meshNodes = [];
  for (const meshName of meshNames) {
    const byMat = new Map();
    for (const p of parts.filter((q) => q.mesh === meshName)) {
      if (!byMat.has(p.mat)) byMat.set(p.mat, []);
      byMat.get(p.mat).push(p);
    }
    const primitives = [];
    for (const [mat, list] of [...byMat.entries()].sort((a, b) => MAT.get(a[0]) - MAT.get(b[0]))) {
      const pos = [], nrm = [], idx = [], joints = [], weights = [];
      const targets = meshName === 'Face' ? TARGETS.map(() => []) : null;
      for (const p of list) {
        const base = pos.length / 3;
        for (let i = 0; i < p.pos.length / 3; i++) {
          const q = [p.pos[i * 3], p.pos[i * 3 + 1], p.pos[i * 3 + 2]];
          pos.push(...flip(q));
          nrm.push(...flip([p.nrm[i * 3], p.nrm[i * 3 + 1], p.nrm[i * 3 + 2]]));
          const ws = weigh(q, p.cands);
          for (let k = 0; k < 4; k++) { joints.push(ws[k]?.[0] ?? 0); weights.push(ws[k]?.[1] ?? 0); }
          if (targets) p.targets.forEach((t, ti) => targets[ti].push(...flip([t[i * 3], t[i * 3 + 1], t[i * 3 + 2]])));
        }
        for (const k of p.idx) idx.push(base + k);
      }
      const count = pos.length / 3;
      const prim = {
        attributes: {
          POSITION: w.accessor(new Float32Array(pos), 'VEC3', { target: 34962, minMax: true }),
          NORMAL: w.accessor(new Float32Array(nrm), 'VEC3', { target: 34962 }),
          JOINTS_0: w.accessor(new Uint16Array(joints), 'VEC4', { target: 34962 }),
          WEIGHTS_0: w.accessor(new Float32Array(weights), 'VEC4', { target: 34962 }),
        },
        indices: w.accessor(count > 65535 ? new Uint32Array(idx) : new Uint16Array(idx), 'SCALAR', { target: 34963 }),
        material: MAT.get(mat),
      };
      if (targets) prim.targets = targets.map((t) => ({ POSITION: w.accessor(new Float32Array(t), 'VEC3', { target: 34962, minMax: true }) }));
      primitives.push(prim);
    }
    const mesh = { name: meshName, primitives };
    if (meshName === 'Face') mesh.extras = { targetNames: TARGETS.map(([n]) => n) };
    J.meshes.push(mesh);
    J.nodes.push({ name: meshName, mesh: J.meshes.length - 1, skin: 0 });
    meshNodes.push(J.nodes.length - 1);
  }
  const faceMesh = meshNames.indexOf('Face');
  const faceNode = meshNodes[faceMesh];
  J.nodes.push({ name: 'Root', children: [0, ...meshNodes] });
  J.scenes[0].nodes = [J.nodes.length - 1];

  const humanBones = SKELETON.filter((b) => b.hum && (fingers || !FINGER_BONES.has(b.name)));
  const targetIndex = new Map(TARGETS.map(([n], i) => [n, i]));
  const headNode = BONE_INDEX.get('Head');
  const tails = ['HairTailL1', 'HairTailR1'].map((n) => BONE_INDEX.get(n));
  const ahoge = BONE_INDEX.get('Ahoge1');

  if (!v1) {
    J.extensionsUsed = ['VRM'];
    J.materials.forEach((m) => { m.extensions = {}; });
    J.extensions = {
      VRM: {
        exporterVersion: 'kestrow-asset-generator-1.0',
        specVersion: '0.0',
        meta: {
          title: 'Kestrow companion', version: '1.0', author: 'kestrow project', contactInformation: '', reference: '',
          allowedUserName: 'Everyone', violentUssageName: 'Disallow', sexualUssageName: 'Disallow', commercialUssageName: 'Allow',
          otherPermissionUrl: '', licenseName: 'Other', otherLicenseUrl: '',
        },
        humanoid: {
          humanBones: humanBones.map((b) => ({ bone: b.hum, node: BONE_INDEX.get(b.name), useDefaultValues: true })),
          armStretch: 0.05, legStretch: 0.05, upperArmTwist: 0.5, lowerArmTwist: 0.5, upperLegTwist: 0.5, lowerLegTwist: 0.5, feetSpacing: 0, hasTranslationDoF: false,
        },
        firstPerson: {
          firstPersonBone: headNode, firstPersonBoneOffset: { x: 0, y: 0.06, z: 0 },
          meshAnnotations: meshNames.map((_, i) => ({ mesh: i, firstPersonFlag: 'Auto' })),
          lookAtTypeName: 'BlendShape',
          lookAtHorizontalInner: { curve: [0, 0, 0, 1, 1, 1, 1, 0], xRange: 90, yRange: 1 },
          lookAtHorizontalOuter: { curve: [0, 0, 0, 1, 1, 1, 1, 0], xRange: 90, yRange: 1 },
          lookAtVerticalDown: { curve: [0, 0, 0, 1, 1, 1, 1, 0], xRange: 90, yRange: 1 },
          lookAtVerticalUp: { curve: [0, 0, 0, 1, 1, 1, 1, 0], xRange: 90, yRange: 1 },
        },
        blendShapeMaster: {
          blendShapeGroups: V0_PRESETS.map(([name, preset, binds]) => ({
            name, presetName: preset, isBinary: false, materialValues: [],
            binds: binds.map((t) => ({ mesh: faceMesh, index: targetIndex.get(t), weight: 100 })),
          })),
        },
        secondaryAnimation: {
          boneGroups: [
            { comment: 'twin tails', stiffiness: 1.2, gravityPower: 0.3, gravityDir: { x: 0, y: -1, z: 0 }, dragForce: 0.45, center: -1, hitRadius: 0.03, bones: tails, colliderGroups: [0, 1] },
            { comment: 'curl', stiffiness: 2.5, gravityPower: 0, gravityDir: { x: 0, y: -1, z: 0 }, dragForce: 0.3, center: -1, hitRadius: 0.008, bones: [ahoge], colliderGroups: [] },
          ],
          colliderGroups: [
            { node: headNode, colliders: [{ offset: { x: 0, y: 0.165, z: 0 }, radius: 0.19 }] },
            { node: BONE_INDEX.get('Chest'), colliders: [{ offset: { x: 0, y: 0.06, z: 0 }, radius: 0.11 }] },
          ],
        },
        materialProperties: MATERIALS.map(([name, color, shade, outline]) => mtoon(name, color, shade, outline, name === 'Hair')),
      },
    };
  } else {
    J.extensionsUsed = ['VRMC_vrm', 'VRMC_springBone'];
    const expr = (preset) => {
      const binds = V0_PRESETS.find((p) => p[1] === preset)[2];
      return { morphTargetBinds: binds.map((t) => ({ node: faceNode, index: targetIndex.get(t), weight: 1 })), isBinary: false };
    };
    const preset = {};
    for (const [, p] of V0_PRESETS) preset[V1_NAMES[p]] = expr(p);
    const map = { inputMaxValue: 90, outputScale: 1 };
    J.extensions = {
      VRMC_vrm: {
        specVersion: '1.0',
        meta: { name: 'Kestrow companion (1.0 test copy)', version: '1.0', authors: ['kestrow project'], licenseUrl: 'https://vrm.dev/licenses/1.0/', avatarPermission: 'onlyAuthor', commercialUsage: 'personalNonProfit', creditNotation: 'required', allowRedistribution: false, modification: 'prohibited' },
        humanoid: { humanBones: Object.fromEntries(humanBones.map((b) => [V1_BONE(b.hum), { node: BONE_INDEX.get(b.name) }])) },
        lookAt: { type: 'expression', offsetFromHeadBone: [0, 0.06, 0], rangeMapHorizontalInner: map, rangeMapHorizontalOuter: map, rangeMapVerticalDown: map, rangeMapVerticalUp: map },
        expressions: { preset },
      },
      VRMC_springBone: {
        specVersion: '1.0',
        colliders: [{ node: headNode, shape: { sphere: { offset: [0, 0.165, 0], radius: 0.19 } } }],
        colliderGroups: [{ colliders: [0] }],
        springs: ['L', 'R'].map((s) => ({
          name: `tail ${s}`, colliderGroups: [0],
          joints: [1, 2, 3, 4].map((i) => ({ node: BONE_INDEX.get(`HairTail${s}${i}`), hitRadius: 0.03, stiffness: 1.2, gravityPower: 0.3, gravityDir: [0, -1, 0], dragForce: 0.45 })),
        })),
      },
    };
  }
  return w.glb();
}

export const HUMANOID_BONES = SKELETON.filter((b) => b.hum).map((b) => b.hum);

export function generateVrm(assetsDir) {
  const out = join(assetsDir, 'vrm');
  mkdirSync(out, { recursive: true });
  writeFileSync(join(out, 'salty_prototype.vrm'), buildVrm());
}

export function vrmFixtures() {
  return {
    'humanoid-vrm1.vrm': buildVrm({ version: '1' }),
    'humanoid-no-fingers.vrm': buildVrm({ fingers: false }),
  };
}
