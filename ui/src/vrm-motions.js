// Built-in motion clips of the VRM body: keyframed poses on the humanoid's normalized
// bones, so they fit any VRM model and need no asset. They fill every motion slot first
// and stay as the fallback when a clip file is missing or fails.
//
// Publishes the global KestrowMotions = { build(vrm, THREE), buildOne(vrm, THREE, name),
// boneNode, mirrorOf, RECIPES, ARM }.
//
// A recipe: { duration (s), loop, bones: bone name -> [[time (s), [x, y, z]], ...] }. The
// angles are radians of an Euler rotation in the order x, y, z, set as the local rotation
// of that normalized bone. The pseudo-bone "hipsPos" holds offsets (model units) added to
// the hips' rest position. The poses assume the normalized rig of a VRM 0.x model turned
// to face the camera: arms hang at leftUpperArm z +ARM / rightUpperArm z -ARM; head x > 0
// tips the head back; a forearm folds up with lower-arm z > 0 on the right, < 0 on the
// left; upper-arm y > 0 swings the right arm forward (the left arm mirrors). A VRM 1.0
// model's normalized rig faces the camera the other way round (its axes are those of a
// turned 0.x rig rotated half a turn about y), so its keys get x and z negated, as the
// Mixamo retargeting does the other way. A looping recipe ends on the key it begins with.
(function (root) {
  'use strict';

  const ARM = 1.15;
  const PI = Math.PI;

  // Keys that hold a pose from `from` to `to` seconds, starting and ending at `rest`.
  function hold(rest, pose, from, to, end) {
    return [[0, rest], [from, pose], [to, pose], [end, rest]];
  }

  const ZERO = [0, 0, 0];
  const LEFT_DOWN = [0, 0, ARM];
  const RIGHT_DOWN = [0, 0, -ARM];

  const RECIPES = {
    idle: {
      duration: 6, loop: true,
      bones: {
        hips: [[0, [0, 0, 0.02]], [3, [0, 0, -0.02]], [6, [0, 0, 0.02]]],
        spine: [[0, [-0.01, 0, -0.02]], [1.5, [0.015, 0, -0.01]], [3, [-0.01, 0, 0.02]], [4.5, [0.015, 0, 0.01]], [6, [-0.01, 0, -0.02]]],
        chest: [[0, [-0.015, 0, 0]], [1.5, [0.02, 0, 0]], [3, [-0.015, 0, 0]], [4.5, [0.02, 0, 0]], [6, [-0.015, 0, 0]]],
        head: [[0, [0, 0.06, 0.02]], [2, [0.03, -0.05, -0.03]], [4, [-0.02, 0.02, 0.03]], [6, [0, 0.06, 0.02]]],
        leftUpperArm: [[0, [0, 0, 1.15]], [3, [0.04, 0, 1.18]], [6, [0, 0, 1.15]]],
        rightUpperArm: [[0, [0, 0, -1.15]], [3, [0.04, 0, -1.18]], [6, [0, 0, -1.15]]],
        leftLowerArm: [[0, [0, 0, -0.05]], [3, [0, 0, -0.1]], [6, [0, 0, -0.05]]],
        rightLowerArm: [[0, [0, 0, 0.05]], [3, [0, 0, 0.1]], [6, [0, 0, 0.05]]],
      },
    },
    thinking: {
      duration: 4, loop: true,
      bones: {
        rightUpperArm: [[0, [-0.2, 1.1, -0.7]], [4, [-0.2, 1.1, -0.7]]],
        rightLowerArm: [[0, [-0.9, 0, 2.2]], [2, [-0.9, 0, 2.25]], [4, [-0.9, 0, 2.2]]],
        leftUpperArm: [[0, [0, -0.5, 0.95]], [4, [0, -0.5, 0.95]]],
        leftLowerArm: [[0, [0, 0, 1.5]], [4, [0, 0, 1.5]]],
        head: [[0, [0.12, 0.2, -0.15]], [2, [0.18, 0.05, -0.18]], [4, [0.12, 0.2, -0.15]]],
        neck: [[0, [0.05, 0, -0.05]], [4, [0.05, 0, -0.05]]],
        spine: [[0, [0.02, 0, 0.04]], [4, [0.02, 0, 0.04]]],
      },
    },
    wave: {
      duration: 2.4, loop: false,
      bones: {
        rightUpperArm: [[0, [0, 0, -1.15]], [0.4, [0, 0.3, 0.05]], [1.9, [0, 0.3, 0.05]], [2.4, [0, 0, -1.15]]],
        rightLowerArm: [[0, [0, 0, 0]], [0.4, [0.3, 0, 1.5]], [0.7, [0.75, 0, 1.5]], [1, [-0.2, 0, 1.5]], [1.3, [0.75, 0, 1.5]],
          [1.6, [-0.2, 0, 1.5]], [1.9, [0.3, 0, 1.5]], [2.4, [0, 0, 0]]],
        head: [[0, [0, 0, 0]], [0.5, [0, 0.1, 0.12]], [1.9, [0, 0.1, 0.12]], [2.4, [0, 0, 0]]],
        spine: [[0, [0, 0, 0]], [0.5, [0, 0, 0.04]], [1.9, [0, 0, 0.04]], [2.4, [0, 0, 0]]],
      },
    },
    happy: {
      duration: 2, loop: false,
      bones: {
        rightUpperArm: [[0, [0, 0, -1.15]], [0.35, [-0.3, 0.7, -0.5]], [1.6, [-0.3, 0.7, -0.5]], [2, [0, 0, -1.15]]],
        rightLowerArm: [[0, [0, 0, 0]], [0.35, [-0.3, 0, 2.1]], [1.6, [-0.3, 0, 2.1]], [2, [0, 0, 0]]],
        rightRingProximal: hold(ZERO, [0, 0, 1.4], 0.3, 1.6, 2),
        rightRingIntermediate: hold(ZERO, [0, 0, 1.4], 0.3, 1.6, 2),
        rightLittleProximal: hold(ZERO, [0, 0, 1.4], 0.3, 1.6, 2),
        rightLittleIntermediate: hold(ZERO, [0, 0, 1.4], 0.3, 1.6, 2),
        rightIndexProximal: hold(ZERO, [0, 0.25, 0], 0.3, 1.6, 2),
        rightMiddleProximal: hold(ZERO, [0, -0.25, 0], 0.3, 1.6, 2),
        head: [[0, [0, 0, 0]], [0.4, [0.05, 0.1, -0.22]], [1.6, [0.05, 0.1, -0.22]], [2, [0, 0, 0]]],
        hipsPos: [[0, [0, 0, 0]], [0.3, [0, 0.04, 0]], [0.55, [0, 0, 0]], [2, [0, 0, 0]]],
        spine: [[0, [0, 0, 0]], [0.4, [0, 0, 0.06]], [1.6, [0, 0, 0.06]], [2, [0, 0, 0]]],
      },
    },
    // One full turn of the hips with the arms lifted a little and a small hop.
    spin: {
      duration: 1.6, loop: false,
      bones: {
        hips: [[0, [0, 0, 0]], [0.4, [0, PI / 2, 0]], [0.8, [0, PI, 0]], [1.2, [0, 1.5 * PI, 0]], [1.6, [0, 2 * PI, 0]]],
        leftUpperArm: [[0, LEFT_DOWN], [0.3, [0, 0, 0.7]], [1.3, [0, 0, 0.7]], [1.6, LEFT_DOWN]],
        rightUpperArm: [[0, RIGHT_DOWN], [0.3, [0, 0, -0.7]], [1.3, [0, 0, -0.7]], [1.6, RIGHT_DOWN]],
        hipsPos: hold(ZERO, [0, 0.03, 0], 0.2, 1.4, 1.6),
      },
    },
    // A finger gun straight ahead with a recoil at 1.0 s; the left hand on the hip.
    shoot: {
      duration: 1.8, loop: false,
      bones: {
        rightUpperArm: [[0, RIGHT_DOWN], [0.35, [0, 1.3, -0.35]], [0.95, [0, 1.3, -0.35]], [1, [0, 1.15, -0.3]],
          [1.15, [0, 1.3, -0.35]], [1.4, [0, 1.3, -0.35]], [1.8, RIGHT_DOWN]],
        rightLowerArm: [[0, ZERO], [0.95, ZERO], [1, [0, 0, 0.5]], [1.15, ZERO], [1.8, ZERO]],
        rightMiddleProximal: hold(ZERO, [0, 0, 1.4], 0.3, 1.4, 1.8),
        rightMiddleIntermediate: hold(ZERO, [0, 0, 1.4], 0.3, 1.4, 1.8),
        rightRingProximal: hold(ZERO, [0, 0, 1.4], 0.3, 1.4, 1.8),
        rightRingIntermediate: hold(ZERO, [0, 0, 1.4], 0.3, 1.4, 1.8),
        rightLittleProximal: hold(ZERO, [0, 0, 1.4], 0.3, 1.4, 1.8),
        rightLittleIntermediate: hold(ZERO, [0, 0, 1.4], 0.3, 1.4, 1.8),
        leftUpperArm: hold(LEFT_DOWN, [0, -0.1, 0.7], 0.35, 1.4, 1.8),
        leftLowerArm: hold(ZERO, [0, 0, 1.9], 0.35, 1.4, 1.8),
        spine: hold(ZERO, [0, -0.25, 0], 0.35, 1.4, 1.8),
        head: [[0, ZERO], [0.35, [0, 0.05, 0.08]], [0.95, [0, 0.05, 0.08]], [1, [0.12, 0.05, 0.08]],
          [1.15, [0, 0.05, 0.08]], [1.4, [0, 0.05, 0.08]], [1.8, ZERO]],
      },
    },
    // Hands on the hips, one slow full turn, a nod at the end.
    showcase: {
      duration: 4.4, loop: false,
      bones: {
        rightUpperArm: hold(RIGHT_DOWN, [0, 0.1, -0.7], 0.4, 4, 4.4),
        rightLowerArm: hold(ZERO, [0, 0, -1.9], 0.4, 4, 4.4),
        leftUpperArm: hold(LEFT_DOWN, [0, -0.1, 0.7], 0.4, 4, 4.4),
        leftLowerArm: hold(ZERO, [0, 0, 1.9], 0.4, 4, 4.4),
        hips: [[0, ZERO], [0.4, ZERO], [1.2, [0, PI / 2, 0]], [2, [0, PI, 0]], [2.8, [0, 1.5 * PI, 0]],
          [3.6, [0, 2 * PI, 0]], [4.4, [0, 2 * PI, 0]]],
        head: [[0, ZERO], [3.6, ZERO], [3.9, [-0.2, 0, 0.1]], [4.2, ZERO], [4.4, ZERO]],
        spine: hold(ZERO, [0, 0, 0.05], 0.4, 4, 4.4),
      },
    },
    // Two squats with the feet flat and the arms out in front.
    squat: {
      duration: 2.8, loop: false,
      bones: {
        hipsPos: [[0, ZERO], [0.7, [0, -0.19, 0]], [1.4, ZERO], [2.1, [0, -0.19, 0]], [2.8, ZERO]],
        leftUpperLeg: [[0, ZERO], [0.7, [0.9, 0, 0]], [1.4, ZERO], [2.1, [0.9, 0, 0]], [2.8, ZERO]],
        rightUpperLeg: [[0, ZERO], [0.7, [0.9, 0, 0]], [1.4, ZERO], [2.1, [0.9, 0, 0]], [2.8, ZERO]],
        leftLowerLeg: [[0, ZERO], [0.7, [-1.8, 0, 0]], [1.4, ZERO], [2.1, [-1.8, 0, 0]], [2.8, ZERO]],
        rightLowerLeg: [[0, ZERO], [0.7, [-1.8, 0, 0]], [1.4, ZERO], [2.1, [-1.8, 0, 0]], [2.8, ZERO]],
        leftFoot: [[0, ZERO], [0.7, [0.9, 0, 0]], [1.4, ZERO], [2.1, [0.9, 0, 0]], [2.8, ZERO]],
        rightFoot: [[0, ZERO], [0.7, [0.9, 0, 0]], [1.4, ZERO], [2.1, [0.9, 0, 0]], [2.8, ZERO]],
        spine: [[0, ZERO], [0.7, [-0.15, 0, 0]], [1.4, ZERO], [2.1, [-0.15, 0, 0]], [2.8, ZERO]],
        rightUpperArm: hold(RIGHT_DOWN, [0, 1.5, -0.35], 0.5, 2.3, 2.8),
        leftUpperArm: hold(LEFT_DOWN, [0, -1.5, 0.35], 0.5, 2.3, 2.8),
      },
    },
    yawn: {
      duration: 3.2, loop: false,
      bones: {
        rightUpperArm: [[0, [0, 0, -1.15]], [0.8, [-0.3, 1.2, -0.6]], [2.3, [-0.3, 1.2, -0.6]], [3.2, [0, 0, -1.15]]],
        rightLowerArm: [[0, [0, 0, 0]], [0.8, [-0.8, 0, 2.2]], [2.3, [-0.8, 0, 2.2]], [3.2, [0, 0, 0]]],
        leftUpperArm: [[0, [0, 0, 1.15]], [0.9, [0, 0, 1.3]], [2.3, [0, 0, 1.3]], [3.2, [0, 0, 1.15]]],
        head: [[0, [0, 0, 0]], [1, [0.38, 0, 0.06]], [2.2, [0.38, 0, 0.06]], [3.2, [0, 0, 0]]],
        spine: [[0, [0, 0, 0]], [1, [0.1, 0, 0]], [2.2, [0.1, 0, 0]], [3.2, [0, 0, 0]]],
        chest: [[0, [0, 0, 0]], [1, [0.08, 0, 0]], [2.2, [0.08, 0, 0]], [3.2, [0, 0, 0]]],
      },
    },
    sleep: {
      duration: 6, loop: true,
      bones: {
        head: [[0, [-0.25, 0.1, 0.45]], [2.6, [-0.55, 0.1, 0.55]], [3, [-0.15, 0.08, 0.4]], [3.6, [-0.22, 0.1, 0.44]], [6, [-0.25, 0.1, 0.45]]],
        neck: [[0, [-0.15, 0, 0.15]], [2.6, [-0.22, 0, 0.18]], [3, [-0.1, 0, 0.14]], [6, [-0.15, 0, 0.15]]],
        spine: [[0, [-0.12, 0, 0.06]], [3, [-0.15, 0, -0.05]], [6, [-0.12, 0, 0.06]]],
        hips: [[0, [0, 0, 0.03]], [3, [0, 0, -0.03]], [6, [0, 0, 0.03]]],
        chest: [[0, [-0.06, 0, 0]], [1.5, [-0.02, 0, 0]], [3, [-0.06, 0, 0]], [4.5, [-0.02, 0, 0]], [6, [-0.06, 0, 0]]],
        leftUpperArm: [[0, [0.1, 0, 1.27]], [6, [0.1, 0, 1.27]]],
        rightUpperArm: [[0, [0.1, 0, -1.27]], [6, [0.1, 0, -1.27]]],
        leftShoulder: [[0, [0, 0, 0.12]], [6, [0, 0, 0.12]]],
        rightShoulder: [[0, [0, 0, -0.12]], [6, [0, 0, -0.12]]],
      },
    },
    surprised: {
      duration: 1.4, loop: false,
      bones: {
        leftUpperArm: [[0, [0, 0, 1.15]], [0.15, [0, 0.25, 0.35]], [0.8, [0, 0.25, 0.35]], [1.4, [0, 0, 1.15]]],
        rightUpperArm: [[0, [0, 0, -1.15]], [0.15, [0, -0.25, -0.35]], [0.8, [0, -0.25, -0.35]], [1.4, [0, 0, -1.15]]],
        leftLowerArm: [[0, [0, 0, 0]], [0.15, [0, 0, -1.7]], [0.8, [0, 0, -1.7]], [1.4, [0, 0, 0]]],
        rightLowerArm: [[0, [0, 0, 0]], [0.15, [0, 0, 1.7]], [0.8, [0, 0, 1.7]], [1.4, [0, 0, 0]]],
        head: [[0, [0, 0, 0]], [0.15, [0.3, 0, 0]], [0.8, [0.3, 0, 0]], [1.4, [0, 0, 0]]],
        spine: [[0, [0, 0, 0]], [0.15, [0.14, 0, 0]], [0.8, [0.14, 0, 0]], [1.4, [0, 0, 0]]],
      },
    },
    bored: {
      duration: 6, loop: true,
      bones: {
        rightUpperArm: [[0, [0, 0.1, -0.7]], [6, [0, 0.1, -0.7]]],
        rightLowerArm: [[0, [0, 0, -1.9]], [6, [0, 0, -1.9]]],
        leftUpperArm: [[0, [0, 0, 1.2]], [3, [0, 0, 1.25]], [6, [0, 0, 1.2]]],
        hips: [[0, [0, 0, 0.06]], [3, [0, 0, 0.08]], [6, [0, 0, 0.06]]],
        spine: [[0, [-0.02, 0, -0.05]], [3, [-0.02, 0, -0.07]], [6, [-0.02, 0, -0.05]]],
        head: [[0, [-0.08, 0.25, 0.12]], [2, [-0.1, -0.2, 0.15]], [4, [-0.06, 0.3, 0.1]], [6, [-0.08, 0.25, 0.12]]],
      },
    },
  };

  function deepFreeze(o) {
    Object.values(o).forEach((v) => { if (v && typeof v === 'object') deepFreeze(v); });
    return Object.freeze(o);
  }
  deepFreeze(RECIPES);

  // The humanoid's normalized bone node by name; the raw one when the library offers no
  // normalized nodes. Null when the model lacks the bone.
  function boneNode(humanoid, name) {
    if (typeof humanoid.getNormalizedBoneNode === 'function') return humanoid.getNormalizedBoneNode(name) || null;
    if (typeof humanoid.getRawBoneNode === 'function') return humanoid.getRawBoneNode(name) || null;
    return null;
  }

  // m: 1, or -1 to negate x and z (a VRM 1.0 rig).
  function hipsTrack(humanoid, keys, m, THREE) {
    const node = boneNode(humanoid, 'hips');
    if (!node) return null;
    const rest = node.position;
    const times = [];
    const values = [];
    for (const [t, [x, y, z]] of keys) {
      times.push(t);
      values.push(rest.x + m * x, rest.y + y, rest.z + m * z);
    }
    return new THREE.VectorKeyframeTrack(node.name + '.position', times, values);
  }

  function rotationTrack(humanoid, bone, keys, m, THREE) {
    const node = boneNode(humanoid, bone);
    if (!node) return null;
    const euler = new THREE.Euler();
    const q = new THREE.Quaternion();
    const times = [];
    const values = [];
    for (const [t, [x, y, z]] of keys) {
      times.push(t);
      q.setFromEuler(euler.set(m * x, y, m * z, 'XYZ'));
      values.push(q.x, q.y, q.z, q.w);
    }
    return new THREE.QuaternionKeyframeTrack(node.name + '.quaternion', times, values);
  }

  // -1 for a VRM 1.0 model (x and z of the poses negated), else 1.
  function mirrorOf(vrm) {
    return vrm && vrm.meta && vrm.meta.metaVersion === '1' ? -1 : 1;
  }

  // One recipe as a clip for this model, or null when the model has none of its bones.
  function buildOne(vrm, THREE, name) {
    const recipe = RECIPES[name];
    if (!recipe || !vrm || !vrm.humanoid || !THREE) return null;
    const humanoid = vrm.humanoid;
    const m = mirrorOf(vrm);
    const tracks = [];
    for (const [bone, keys] of Object.entries(recipe.bones)) {
      const track = bone === 'hipsPos'
        ? hipsTrack(humanoid, keys, m, THREE)
        : rotationTrack(humanoid, bone, keys, m, THREE);
      if (track) tracks.push(track);
    }
    if (!tracks.length) return null;
    const clip = new THREE.AnimationClip('builtin-' + name, recipe.duration, tracks);
    clip.userData = { loop: recipe.loop };
    return clip;
  }

  // Every recipe the model can play: name -> clip.
  function build(vrm, THREE) {
    const out = {};
    if (!vrm || !vrm.humanoid || !THREE) return out;
    for (const name of Object.keys(RECIPES)) {
      const clip = buildOne(vrm, THREE, name);
      if (clip) out[name] = clip;
    }
    return out;
  }

  root.KestrowMotions = { build, buildOne, boneNode, mirrorOf, RECIPES, ARM };
})(typeof window !== 'undefined' ? window : globalThis);
