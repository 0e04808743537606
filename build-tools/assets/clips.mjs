// The twelve motion clips, keyed by hand as poses on the humanoid's normalized bones
// (Euler x, y, z in radians, for a model facing −z: "leftUpperArm" z = +1.15 lets the
// left arm hang; head x > 0 lifts the face; forearms fold with right z > 0, left z < 0;
// right upper-arm y > 0 swings forward, left y < 0). "hipsPos" offsets are fractions of
// the hips height. Each pose lists only what changes; a bone keeps its previous value.

const ARM = 1.2;
const SIDES = ['left', 'right'];
const FINGERS = ['Index', 'Middle', 'Ring', 'Little'];
const SEGS = ['Proximal', 'Intermediate', 'Distal'];

const BASE = {
  hips: [0, 0, 0], spine: [0, 0, 0], chest: [0, 0, 0], neck: [0, 0, 0], head: [0, 0, 0],
  leftShoulder: [0, 0, 0], rightShoulder: [0, 0, 0],
  leftUpperArm: [0, 0, ARM], rightUpperArm: [0, 0, -ARM],
  leftLowerArm: [0, -0.25, 0], rightLowerArm: [0, 0.25, 0],
  leftHand: [0, 0, 0], rightHand: [0, 0, 0],
  leftUpperLeg: [0, 0, 0], rightUpperLeg: [0, 0, 0], leftLowerLeg: [0, 0, 0], rightLowerLeg: [0, 0, 0],
  leftFoot: [0, 0, 0], rightFoot: [0, 0, 0], leftToes: [0, 0, 0], rightToes: [0, 0, 0],
  hipsPos: [0, 0, 0],
};

// Finger poses: curl 0 = straight, 1 = fist. Right fingers curl with z < 0, left with z > 0.
function hand(sideName, curl, { index = curl, thumb = curl * 0.6 } = {}) {
  const s = sideName === 'left' ? 1 : -1;
  const out = {};
  for (const f of FINGERS) {
    const c = f === 'Index' ? index : curl;
    out[`${sideName}${f}Proximal`] = [0, 0, s * 1.25 * c];
    out[`${sideName}${f}Intermediate`] = [0, 0, s * 1.45 * c];
    out[`${sideName}${f}Distal`] = [0, 0, s * 0.9 * c];
  }
  out[`${sideName}ThumbMetacarpal`] = [0, -s * 0.35 * thumb, s * 0.2 * thumb];
  out[`${sideName}ThumbProximal`] = [0, -s * 0.5 * thumb, 0];
  out[`${sideName}ThumbDistal`] = [0, -s * 0.6 * thumb, 0];
  return out;
}
const hands = (l, r, opts = {}) => ({ ...hand('left', l, opts.left), ...hand('right', r, opts.right) });

// Legs bent for a crouch of depth d (0..1), feet kept flat.
const crouch = (d) => ({
  hipsPos: [0, -0.07 * d, 0],
  leftUpperLeg: [0.55 * d, 0, 0], rightUpperLeg: [0.55 * d, 0, 0],
  leftLowerLeg: [-1.1 * d, 0, 0], rightLowerLeg: [-1.1 * d, 0, 0],
  leftFoot: [0.55 * d, 0, 0], rightFoot: [0.55 * d, 0, 0],
});

// poses: [[time, {bone: value}]...] → keys per bone, every bone keyed at every pose time.
function clip(duration, loop, poses) {
  const bones = new Set([...Object.keys(BASE), ...Object.keys(hands(0, 0))]);
  for (const [, p] of poses) for (const b of Object.keys(p)) bones.add(b);
  const keys = {};
  for (const b of bones) {
    let cur = BASE[b] ?? [0, 0, 0];
    keys[b] = poses.map(([t, p]) => { if (p[b]) cur = p[b]; return [t, cur]; });
  }
  if (loop) for (const b of bones) keys[b][keys[b].length - 1] = [duration, keys[b][0][1]];
  return { duration, loop, keys };
}

const relaxed = hands(0.2, 0.2);

export const CLIPS = {
  idle: clip(4, true, [
    [0, { ...relaxed, hips: [0, 0, 0.015], leftUpperLeg: [0, 0, -0.015], rightUpperLeg: [0, 0, -0.015], spine: [0, 0, 0.01], head: [0, 0.04, 0.03] }],
    [1, { chest: [0.03, 0, 0], spine: [0.02, 0, 0], leftUpperArm: [0, 0, ARM - 0.03], rightUpperArm: [0, 0, -ARM + 0.03], head: [0.02, -0.03, 0], hipsPos: [0, 0.004, 0] }],
    [2, { chest: [0, 0, 0], spine: [0, 0, -0.015], hips: [0, 0, -0.015], leftUpperLeg: [0, 0, 0.015], rightUpperLeg: [0, 0, 0.015], leftUpperArm: [0, 0, ARM + 0.03], rightUpperArm: [0, 0, -ARM - 0.03], head: [-0.01, -0.06, -0.03], hipsPos: [0, 0, 0] }],
    [3, { chest: [0.03, 0, 0], spine: [0.02, 0, 0], head: [0.02, 0.02, 0], hipsPos: [0, 0.004, 0] }],
    [4, {}],
  ]),

  wave: clip(2.6, false, [
    [0, { ...relaxed }],
    [0.45, { rightUpperArm: [0, 0.25, 0.35], rightLowerArm: [0, 0.2, 1.5], ...hand('right', 0), head: [0.02, -0.08, -0.12], spine: [0, 0, -0.04] }],
    [0.7, { rightLowerArm: [0, 0.2, 1.05], rightHand: [0, 0, -0.25] }],
    [0.95, { rightLowerArm: [0, 0.2, 1.8], rightHand: [0, 0, 0.25] }],
    [1.2, { rightLowerArm: [0, 0.2, 1.05], rightHand: [0, 0, -0.25] }],
    [1.45, { rightLowerArm: [0, 0.2, 1.8], rightHand: [0, 0, 0.25] }],
    [1.7, { rightLowerArm: [0, 0.2, 1.05], rightHand: [0, 0, -0.25] }],
    [1.95, { rightLowerArm: [0, 0.2, 1.5], rightHand: [0, 0, 0] }],
    [2.6, { ...relaxed, rightUpperArm: BASE.rightUpperArm, rightLowerArm: BASE.rightLowerArm, head: [0, 0, 0], spine: [0, 0, 0] }],
  ]),

  happy: clip(2.2, false, [
    [0, { ...relaxed }],
    [0.3, { ...crouch(0.6), leftUpperArm: [0, -0.3, 0.6], rightUpperArm: [0, 0.3, -0.6], ...hands(0.6, 0.6) }],
    [0.55, { ...crouch(0), hipsPos: [0, 0.07, 0], leftUpperArm: [0, -0.2, -0.75], rightUpperArm: [0, 0.2, 0.75], leftLowerArm: [0, 0, -0.3], rightLowerArm: [0, 0, 0.3], head: [0.18, 0, 0.08], chest: [0.08, 0, 0] }],
    [0.8, { ...crouch(0.5), head: [0.1, 0, -0.08] }],
    [1.05, { ...crouch(0), hipsPos: [0, 0.07, 0], head: [0.18, 0, 0.1] }],
    [1.3, { ...crouch(0.4) }],
    [1.7, { ...crouch(0), leftUpperArm: [0, -0.2, 0.3], rightUpperArm: [0, 0.2, -0.3], head: [0.05, 0, 0.1], chest: [0.02, 0, 0] }],
    [2.2, { ...relaxed, leftUpperArm: BASE.leftUpperArm, rightUpperArm: BASE.rightUpperArm, leftLowerArm: BASE.leftLowerArm, rightLowerArm: BASE.rightLowerArm, head: [0, 0, 0], chest: [0, 0, 0] }],
  ]),

  excited: clip(2.4, false, (() => {
    const p = [[0, { ...relaxed }]];
    const arms = (up) => ({
      leftUpperArm: [0, -0.5, 0.75], rightUpperArm: [0, 0.5, -0.75],
      leftLowerArm: [0, -0.3, up ? -2.2 : -1.4], rightLowerArm: [0, 0.3, up ? 2.2 : 1.4],
      hipsPos: [0, up ? 0.03 : -0.01, 0], head: [up ? 0.12 : 0.02, 0, 0], chest: [up ? 0.06 : 0, 0, 0],
    });
    p.push([0.3, { ...arms(false), ...hands(1, 1) }]);
    for (let i = 0; i < 7; i++) p.push([0.5 + i * 0.22, arms(i % 2 === 0)]);
    p.push([2.4, { ...relaxed, ...BASE, head: [0, 0, 0], chest: [0, 0, 0] }]);
    return p;
  })()),

  kiss: clip(2.6, false, [
    [0, { ...relaxed }],
    [0.55, { rightUpperArm: [-0.2, 1.1, -0.65], rightLowerArm: [-0.9, 0, 2.4], ...hand('right', 0.3), spine: [-0.06, 0, 0], head: [-0.06, 0, -0.15], hips: [0, 0, 0.04] }],
    [1.1, { head: [-0.04, 0, -0.18] }],
    [1.5, { rightUpperArm: [0, 1.25, 0.15], rightLowerArm: [0, 0, 0.15], ...hand('right', 0), spine: [0.03, 0, 0], head: [0.12, 0, -0.1] }],
    [2.0, { rightUpperArm: [0, 1.2, 0.1], head: [0.1, 0, -0.12] }],
    [2.6, { ...relaxed, rightUpperArm: BASE.rightUpperArm, rightLowerArm: BASE.rightLowerArm, spine: [0, 0, 0], head: [0, 0, 0], hips: [0, 0, 0] }],
  ]),

  dance: clip(4, true, (() => {
    const p = [];
    for (let i = 0; i <= 8; i++) {
      const s = i % 2 === 0 ? 1 : -1;
      p.push([i * 0.5, {
        ...(i === 0 ? hands(0.5, 0.5) : {}),
        hipsPos: [0.025 * s, i % 2 === 0 ? -0.015 : -0.03, 0],
        hips: [0, 0.1 * s, 0.07 * s], spine: [0, -0.05 * s, -0.06 * s], chest: [0.03, -0.04 * s, -0.03 * s],
        head: [0.06, 0.06 * s, 0.1 * s],
        leftUpperLeg: [0.15, 0, -0.07 * s], rightUpperLeg: [0.15, 0, -0.07 * s],
        leftLowerLeg: [-0.3, 0, 0], rightLowerLeg: [-0.3, 0, 0], leftFoot: [0.15, 0, 0], rightFoot: [0.15, 0, 0],
        rightUpperArm: s > 0 ? [0, 0.3, 0.6] : [0, 0.5, -0.9], rightLowerArm: s > 0 ? [0, 0, 1.0] : [0, 1.3, 0],
        leftUpperArm: s > 0 ? [0, -0.5, 0.9] : [0, -0.3, -0.6], leftLowerArm: s > 0 ? [0, -1.3, 0] : [0, 0, -1.0],
      }]);
    }
    return p;
  })()),

  no: clip(2.2, false, [
    [0, { ...relaxed }],
    [0.3, { head: [0, 0, 0], rightUpperArm: [0, 0.6, -0.75], rightLowerArm: [0, 0.2, 1.9], ...hand('right', 1, { index: 0 }) }],
    [0.5, { head: [-0.03, 0.35, 0], rightLowerArm: [0, 0.2, 1.6] }],
    [0.75, { head: [-0.03, -0.35, 0], rightLowerArm: [0, 0.2, 2.2] }],
    [1.0, { head: [-0.03, 0.32, 0], rightLowerArm: [0, 0.2, 1.6] }],
    [1.25, { head: [-0.03, -0.3, 0], rightLowerArm: [0, 0.2, 2.2] }],
    [1.5, { head: [-0.02, 0.18, 0], rightLowerArm: [0, 0.2, 1.8] }],
    [1.7, { head: [0, 0, 0] }],
    [2.2, { ...relaxed, rightUpperArm: BASE.rightUpperArm, rightLowerArm: BASE.rightLowerArm }],
  ]),

  laying: clip(6, true, [
    [0, { ...hands(0.35, 0.35), ...crouch(0.25), spine: [-0.14, 0, 0.05], chest: [-0.06, 0, 0], neck: [-0.1, 0, 0.05], head: [-0.16, 0.06, 0.16],
      leftUpperArm: [0, -0.3, 1.3], rightUpperArm: [0, 0.3, -1.3], leftLowerArm: [0, -1.0, 0], rightLowerArm: [0, 1.0, 0] }],
    [1.5, { chest: [-0.02, 0, 0], head: [-0.2, 0.06, 0.18] }],
    [2.8, { chest: [-0.06, 0, 0], head: [-0.3, 0.06, 0.2], neck: [-0.14, 0, 0.06] }],
    [3.2, { head: [-0.1, 0.05, 0.12], neck: [-0.07, 0, 0.04] }],
    [4.5, { chest: [-0.02, 0, 0], head: [-0.16, 0.06, 0.16], neck: [-0.1, 0, 0.05] }],
    [6, {}],
  ]),

  thinking: clip(4, true, [
    [0, { ...hands(0.2, 1, { right: { index: 0.25, thumb: 0.3 } }), rightUpperArm: [-0.2, 1.1, -0.7], rightLowerArm: [-0.9, 0, 2.25],
      leftUpperArm: [0, -0.6, 1.1], leftLowerArm: [0, -1.45, 0], head: [0.12, 0.2, -0.15], neck: [0.05, 0, -0.05], spine: [0.02, 0, 0.04] }],
    [2, { head: [0.18, 0.05, -0.18], rightLowerArm: [-0.9, 0, 2.3] }],
    [4, {}],
  ]),

  yawn: clip(3.2, false, [
    [0, { ...relaxed }],
    [0.9, { leftUpperArm: [0, -0.2, -1.35], rightUpperArm: [0, 0.2, 1.35], leftLowerArm: [0, 0, -0.45], rightLowerArm: [0, 0, 0.45], ...hands(0.6, 0.6),
      head: [0.35, 0, 0], spine: [0.08, 0, 0], chest: [0.08, 0, 0], hipsPos: [0, 0.01, 0] }],
    [1.5, { head: [0.4, 0, 0.06], spine: [0.1, 0, 0.05] }],
    [2.2, { head: [0.38, 0, -0.04], spine: [0.1, 0, -0.03] }],
    [3.2, { ...relaxed, leftUpperArm: BASE.leftUpperArm, rightUpperArm: BASE.rightUpperArm, leftLowerArm: BASE.leftLowerArm, rightLowerArm: BASE.rightLowerArm,
      head: [0, 0, 0], spine: [0, 0, 0], chest: [0, 0, 0], hipsPos: [0, 0, 0] }],
  ]),

  surprised: clip(1.4, false, [
    [0, { ...relaxed }],
    [0.12, { hipsPos: [0, 0.03, 0.03], leftUpperArm: [0, -0.3, 0.2], rightUpperArm: [0, 0.3, -0.2], leftLowerArm: [0, -0.2, -1.6], rightLowerArm: [0, 0.2, 1.6],
      ...hands(0, 0), head: [0.25, 0, 0], spine: [0.12, 0, 0] }],
    [0.3, { hipsPos: [0, 0, 0.04] }],
    [0.85, { head: [0.22, 0, 0.05] }],
    [1.4, { ...relaxed, ...BASE, hipsPos: [0, 0, 0] }],
  ]),

  bored: clip(6, true, [
    [0, { ...hands(0.4, 0.4), rightUpperArm: [0, 0.1, -0.7], rightLowerArm: [0, 0, -1.9], leftUpperArm: [0, -0.1, 0.7], leftLowerArm: [0, 0, 1.9],
      hips: [0, 0, 0.06], leftUpperLeg: [0, 0, -0.06], rightUpperLeg: [0.1, 0, -0.06], rightLowerLeg: [-0.2, 0, 0], hipsPos: [0.02, -0.01, 0],
      spine: [-0.02, 0, -0.05], head: [-0.08, 0.25, 0.12] }],
    [2, { head: [-0.1, -0.2, 0.15] }],
    [3, { leftShoulder: [0, 0, -0.12], rightShoulder: [0, 0, 0.12], chest: [0.06, 0, 0], head: [0.05, -0.1, 0.1] }],
    [3.6, { leftShoulder: [0, 0, 0.02], rightShoulder: [0, 0, -0.02], chest: [-0.03, 0, 0], head: [-0.12, 0, 0.12] }],
    [4.5, { leftShoulder: [0, 0, 0], rightShoulder: [0, 0, 0], chest: [0, 0, 0], head: [-0.06, 0.3, 0.1] }],
    [6, {}],
  ]),
};
