// Retargets a motion-capture clip made for the Mixamo skeleton onto a VRM model's
// normalized humanoid bones, so such a file can fill any motion slot of the VRM body.
//
// Publishes the global KestrowMixamo = { retarget(asset, vrm, THREE), MAP }.
// retarget.last holds the record of the latest call that measured the hips:
// { motionHipsHeight, vrmHipsHeight, hipsScale }.
(function (root) {
  'use strict';

  // Node names as the FBX loader gives them: "mixamorig:Hips" loses its colon.
  function buildMap() {
    const map = {
      mixamorigHips: 'hips', mixamorigSpine: 'spine', mixamorigSpine1: 'chest', mixamorigSpine2: 'upperChest',
      mixamorigNeck: 'neck', mixamorigHead: 'head',
    };
    const thumb = ['ThumbMetacarpal', 'ThumbProximal', 'ThumbDistal'];
    const joint = ['Proximal', 'Intermediate', 'Distal'];
    const fingers = [['Index', 'Index'], ['Middle', 'Middle'], ['Ring', 'Ring'], ['Pinky', 'Little']];
    for (const [Side, side] of [['Left', 'left'], ['Right', 'right']]) {
      const from = 'mixamorig' + Side;
      map[from + 'Shoulder'] = side + 'Shoulder';
      map[from + 'Arm'] = side + 'UpperArm';
      map[from + 'ForeArm'] = side + 'LowerArm';
      map[from + 'Hand'] = side + 'Hand';
      for (let i = 0; i < 3; i++) {
        map[from + 'HandThumb' + (i + 1)] = side + thumb[i];
        for (const [m, v] of fingers) map[from + 'Hand' + m + (i + 1)] = side + v + joint[i];
      }
      map[from + 'UpLeg'] = side + 'UpperLeg';
      map[from + 'Leg'] = side + 'LowerLeg';
      map[from + 'Foot'] = side + 'Foot';
      map[from + 'ToeBase'] = side + 'Toes';
    }
    return Object.freeze(map);
  }

  const MAP = buildMap();
  const has = (o, k) => Object.prototype.hasOwnProperty.call(o, k);

  function normalizedBone(humanoid, name) {
    return typeof humanoid.getNormalizedBoneNode === 'function' ? humanoid.getNormalizedBoneNode(name) || null : null;
  }

  // The model's hips height in its own scene's coordinates (the scene sits inside scaled
  // groups, so the world value would be wrong); 1 when there is no hips bone or it is 0.
  function modelHipsHeight(vrm, THREE) {
    const hips = normalizedBone(vrm.humanoid, 'hips');
    if (!hips) return 1;
    const p = hips.getWorldPosition(new THREE.Vector3());
    if (vrm.scene) {
      vrm.scene.updateWorldMatrix(true, false);
      vrm.scene.worldToLocal(p);
    }
    return Math.abs(p.y) || 1;
  }

  function rotationTrack(track, rig, target, v0, THREE) {
    const restInverse = rig.getWorldQuaternion(new THREE.Quaternion()).invert();
    const parentRest = rig.parent ? rig.parent.getWorldQuaternion(new THREE.Quaternion()) : new THREE.Quaternion();
    const src = track.values;
    const out = new Float32Array(src.length);
    const q = new THREE.Quaternion();
    for (let i = 0; i + 3 < src.length; i += 4) {
      q.fromArray(src, i).premultiply(parentRest).multiply(restInverse);
      out[i] = v0 ? -q.x : q.x;
      out[i + 1] = q.y;
      out[i + 2] = v0 ? -q.z : q.z;
      out[i + 3] = q.w;
    }
    return new THREE.QuaternionKeyframeTrack(target.name + '.quaternion', track.times, out);
  }

  function hipsMotionTrack(track, target, v0, scale, THREE) {
    const src = track.values;
    const out = new Float32Array(src.length);
    for (let i = 0; i < src.length; i++) {
      const flip = v0 && i % 3 !== 1 ? -1 : 1;
      out[i] = src[i] * scale * flip;
    }
    return new THREE.VectorKeyframeTrack(target.name + '.position', track.times, out);
  }

  // A clip named "mixamo" on the model's normalized bones, or null when nothing fits.
  function retarget(asset, vrm, THREE) {
    if (!asset || !vrm || !vrm.humanoid || !THREE) return null;
    const anims = asset.animations;
    if (!Array.isArray(anims) || !anims.length) return null;
    const clip = anims[0];
    asset.updateMatrixWorld(true);

    const rigHips = asset.getObjectByName('mixamorigHips');
    const motionHipsHeight = rigHips ? rigHips.position.y : 1;
    const vrmHipsHeight = modelHipsHeight(vrm, THREE);
    const hipsScale = vrmHipsHeight / (motionHipsHeight || 1);
    retarget.last = { motionHipsHeight, vrmHipsHeight, hipsScale };

    const v0 = !!(vrm.meta && vrm.meta.metaVersion === '0');
    const tracks = [];
    for (const track of clip.tracks) {
      const dot = track.name.lastIndexOf('.');
      if (dot < 0) continue;
      const nodeName = track.name.slice(0, dot);
      const prop = track.name.slice(dot + 1);
      if (!has(MAP, nodeName)) continue;
      const bone = MAP[nodeName];
      const target = normalizedBone(vrm.humanoid, bone);
      const rig = asset.getObjectByName(nodeName);
      if (!target || !rig) continue;
      if (prop === 'quaternion') {
        tracks.push(rotationTrack(track, rig, target, v0, THREE));
      } else if (prop === 'position' && bone === 'hips') {
        tracks.push(hipsMotionTrack(track, target, v0, hipsScale, THREE));
      }
    }
    if (!tracks.length) return null;
    return new THREE.AnimationClip('mixamo', clip.duration, tracks);
  }
  retarget.last = null;

  root.KestrowMixamo = { retarget, MAP };
})(typeof window !== 'undefined' ? window : globalThis);
