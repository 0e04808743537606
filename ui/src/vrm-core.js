// The VRM body: an anime-style humanoid loaded from a VRM file and rendered with WebGL.
// The model brings its own face (expressions, blinks, eyes that look), skeleton and hair
// physics; motion comes from clips (motion-capture files retargeted onto the model, and
// the built-in clips of vrm-motions.js as fallback) blended by one animation mixer.
// Without any clip the model is posed procedurally.
//
// Publishes the global VrmPet = { mount(hooks), EXPR, STATE_CLIP, EXPR_CLIP, GESTURES }.
// It runs on the body shell of body-shell.js (KestrowBodyShell) with the WebGL helpers the
// craft body shares (CraftPet.gl), and needs the globals of three-boot.js: THREE, GLTFLoader,
// THREE_VRM, and for the sky and the clip files RGBELoader, FBXLoader, THREE_VRM_ANIM.
(function () {
  'use strict';

  const FADE = 0.35;
  const FOV = 10;
  const HALF_FOV = (FOV / 2) * Math.PI / 180;
  const TRYOUT_HOLD_MS = 5000;

  // Named expressions: target weights of the model's expressions and a gaze offset
  // (x right, y down).
  const EXPR = Object.freeze({
    idle: { weights: {}, gaze: null },
    thinking: { weights: { relaxed: 0.25 }, gaze: [0.45, -0.75] },
    happy: { weights: { happy: 1 }, gaze: null },
    proactive: { weights: { surprised: 0.5, happy: 0.3, aa: 0.25 }, gaze: null },
    surprised: { weights: { surprised: 1, aa: 0.4 }, gaze: null },
    sleepy: { weights: { blink: 0.6, relaxed: 0.3 }, gaze: [0, 0.3] },
    asleep: { weights: { blink: 1 }, gaze: [0, 0.2] },
    yawn: { weights: { aa: 1, blink: 0.8 }, gaze: [0, -0.2] },
    bored: { weights: { sad: 0.5 }, gaze: [0.6, 0.1] },
    shy: { weights: { happy: 0.4 }, gaze: [-0.5, 0.4] },
  });
  // Body state or named expression -> [clip, once].
  const STATE_CLIP = Object.freeze({ idle: ['idle', false], thinking: ['thinking', false], proactive: ['wave', true] });
  const EXPR_CLIP = Object.freeze({
    yawn: ['yawn', true], asleep: ['sleep', false], surprised: ['surprised', true],
    bored: ['bored', false], sleepy: ['sleepy', false], shy: ['shy', true],
  });
  const GESTURES = Object.freeze(['wave', 'happy', 'excited', 'kiss', 'dance']);
  const LOOPED_TRYOUTS = new Set(['idle', 'thinking', 'sleep', 'bored']);
  const CHANNELS = ['happy', 'angry', 'sad', 'relaxed', 'surprised', 'aa', 'blink'];
  const DEBUG_BONES = ['hips', 'spine', 'chest', 'neck', 'head', 'leftUpperArm', 'rightUpperArm', 'leftLowerArm',
    'rightLowerArm', 'leftHand', 'rightHand', 'leftUpperLeg', 'rightUpperLeg', 'leftFoot'];

  const has = (o, k) => o != null && Object.prototype.hasOwnProperty.call(o, k);
  const clamp = (v, lo, hi) => (v < lo ? lo : v > hi ? hi : v);
  const num = (v, d) => (typeof v === 'number' && Number.isFinite(v) ? v : d);
  // Tuning as drawn (body-shell.js): finite, bounded, sizes above zero.
  const tuned = (v, d) => window.KestrowBodyShell.tuned(v, d);
  const sized = (v, d) => window.KestrowBodyShell.sized(v, d);
  const lerp = (a, b, t) => a + (b - a) * t;
  const now = () => (window.performance && typeof performance.now === 'function' ? performance.now() : Date.now());
  const isFbx = (path) => /\.fbx(\?.*)?$/i.test(path);
  const round2 = (v) => Math.round(v * 100) / 100;

  // The bone node of a humanoid: normalized, or raw when the library offers no normalized.
  function boneOf(vrm, name) {
    const h = vrm && vrm.humanoid;
    if (!h) return null;
    if (typeof h.getNormalizedBoneNode === 'function') return h.getNormalizedBoneNode(name) || null;
    if (typeof h.getRawBoneNode === 'function') return h.getRawBoneNode(name) || null;
    return null;
  }

  function mount(hooks) {
    const Shell = window.KestrowBodyShell;
    const GL = window.CraftPet && window.CraftPet.gl;
    const cfg = hooks && hooks.config;
    let THREE = null;
    let S = null; // the shell state, once the shell has made it

    // State beyond the shell's.
    const V = {
      renderer: null, scene: null, camera: null, outer: null, rig: null, lookTarget: null, env: null,
      vrm: null, mirror: 1, loaded: false, modelH: 1.6, head: null, hips: null, hipsRest: null, bones: null,
      reach: null, reachBones: null, // the mesh past its bones, and the bones that bound it
      mixer: null, clips: new Map(), actions: new Map(), active: null, activeName: '', clipOnce: false,
      pending: 0, settled: false, tryTimer: 0, lastGesture: null,
      nod: 0, bounce: 0, bounceT: 0, headOff: { x: 0, y: 0, z: 0 },
      channels: [], headPage: { x: 0, y: 0 }, stepDt: 0, v: null,
      dead: false,
    };
    // The face adapter's state: named expression, forced look, blink clock, weights, gaze.
    const F = {
      named: null, namedUntil: null, look: null, lookUntil: null,
      nextBlink: 3, blinkT: -1, blink: 0, gaze: { x: 0, y: 0 },
      w: { happy: 0, angry: 0, sad: 0, relaxed: 0, surprised: 0, aa: 0, blink: 0 },
    };

    const opt = {
      optimize: () => cfg.optimize !== false,
      outline: () => cfg.outline !== false,
      spring: () => cfg.spring !== false,
      still: () => cfg.static === true,
      reactChance: () => tuned(cfg.reactChance, 1),
    };
    const alive = () => !V.dead;

    // ---------- clips ----------

    function oneShotPlaying() {
      return !!(V.active && V.clipOnce && V.active.isRunning());
    }

    function play(name, once, instant) {
      once = !!once;
      instant = !!instant;
      const action = V.actions.get(name);
      if (!action || !V.mixer) return false;
      if (action === V.active && !once) return true;
      const prev = V.active;
      action.reset();
      if (once) {
        action.setLoop(THREE.LoopOnce, 1);
        action.clampWhenFinished = true;
      } else {
        action.setLoop(THREE.LoopRepeat, Infinity);
        action.clampWhenFinished = false;
      }
      action.enabled = true;
      action.setEffectiveWeight(1);
      if (instant) {
        if (prev && prev !== action) prev.stop();
      } else if (prev && prev !== action) {
        action.crossFadeFrom(prev, FADE, true);
      }
      action.play();
      V.active = action;
      V.activeName = name;
      V.clipOnce = once;
      return true;
    }

    // Motion for a key of STATE_CLIP or EXPR_CLIP: its clip, else back to the "idle" loop
    // unless a one-shot gesture is still playing.
    function select(table, key) {
      if (has(table, key)) {
        const entry = table[key];
        if (play(entry[0], entry[1])) return;
      }
      if (!oneShotPlaying() && V.activeName !== 'idle') play('idle', false);
    }

    function onFinished(e) {
      if (e.action === V.active && V.clipOnce && V.actions.has('idle')) play('idle', false);
    }

    function ensureMixer() {
      if (!V.mixer) {
        V.mixer = new THREE.AnimationMixer(V.vrm.scene);
        V.mixer.addEventListener('finished', onFinished);
      }
      return V.mixer;
    }

    // Registers a clip under a slot name, replacing what was there; a replaced action
    // that was playing hands over to the new one.
    function register(name, clip) {
      const mixer = ensureMixer();
      const old = V.actions.get(name);
      const action = mixer.clipAction(clip);
      V.actions.set(name, action);
      V.clips.set(name, clip);
      if (!old || old === action) return;
      if (old === V.active) {
        V.active = null;
        V.activeName = '';
        play(name, V.clipOnce, true);
      }
      old.stop();
      mixer.uncacheAction(old.getClip());
    }

    function registerBuiltins() {
      const M = window.KestrowMotions;
      if (!M || typeof M.build !== 'function') return;
      ensureMixer();
      const built = M.build(V.vrm, THREE);
      for (const name of Object.keys(built)) register(name, built[name]);
    }

    // One slot settled (loaded, failed or skipped); the last one starts the "idle" loop.
    function slotDone() {
      V.pending -= 1;
      if (V.pending > 0 || V.settled) return;
      V.settled = true;
      if (V.actions.has('idle')) play('idle', false);
    }

    function loadFbxSlot(name, path) {
      const retarget = window.KestrowMixamo.retarget;
      new window.FBXLoader().load(path, (asset) => {
        if (!alive()) return;
        try {
          const clip = retarget(asset, V.vrm, THREE);
          if (clip) {
            clip.userData = { retarget: retarget.last ? Object.assign({}, retarget.last) : null };
            register(name, clip);
          }
        } finally {
          slotDone();
        }
      }, undefined, () => { if (alive()) slotDone(); });
    }

    function loadVrmaSlot(name, path) {
      const A = window.THREE_VRM_ANIM;
      const loader = new window.GLTFLoader();
      loader.register((parser) => new A.VRMAnimationLoaderPlugin(parser));
      loader.load(path, (gltf) => {
        if (!alive()) return;
        try {
          const anims = gltf.userData && gltf.userData.vrmAnimations;
          if (anims && anims[0]) register(name, A.createVRMAnimationClip(anims[0], V.vrm));
        } finally {
          slotDone();
        }
      }, undefined, () => { if (alive()) slotDone(); });
    }

    function loadClipFiles() {
      const files = cfg.animations;
      const canFbx = typeof window.FBXLoader === 'function' && !!window.KestrowMixamo;
      const slots = window.THREE_VRM_ANIM && files && typeof files === 'object' ? Object.keys(files) : [];
      V.pending = slots.length + 1;
      for (const name of slots) {
        const path = files[name];
        if (typeof path !== 'string' || !path) slotDone();
        else if (!isFbx(path)) loadVrmaSlot(name, path);
        else if (canFbx) loadFbxSlot(name, path);
        else slotDone();
      }
      slotDone(); // every file has been asked for
    }

    // ---------- the model ----------

    function hideOutlines(root) {
      root.traverse((o) => {
        if (!o.isMesh) return;
        const mats = Array.isArray(o.material) ? o.material : [o.material];
        let outlines = 0;
        for (const m of mats) {
          if (m && m.isOutline) {
            m.visible = false;
            outlines += 1;
          }
        }
        if (outlines && outlines === mats.length) o.visible = false;
      });
    }

    function prepare(gltf, vrm) {
      const U = window.THREE_VRM.VRMUtils;
      if (opt.optimize() && U) {
        if (typeof U.removeUnnecessaryVertices === 'function') U.removeUnnecessaryVertices(gltf.scene);
        if (typeof U.combineSkeletons === 'function') U.combineSkeletons(gltf.scene);
        else if (typeof U.removeUnnecessaryJoints === 'function') U.removeUnnecessaryJoints(gltf.scene);
      }
      // A VRM 0.x model faces away from the camera. The clips and the retargeting assume it
      // turned, so it is turned whether or not the clean-ups run.
      if (vrm.meta && vrm.meta.metaVersion === '0') {
        if (U && typeof U.rotateVRM0 === 'function') U.rotateVRM0(vrm);
        else vrm.scene.rotation.y = Math.PI;
      }
      vrm.scene.traverse((o) => { o.frustumCulled = false; });
      if (!opt.outline()) hideOutlines(vrm.scene);
    }

    function fitModel() {
      if (V.vrm) V.rig.scale.setScalar(sized(cfg.height, 4.4) / V.modelH);
    }

    function releaseModel(root) {
      const U = window.THREE_VRM && window.THREE_VRM.VRMUtils;
      if (root && U && typeof U.deepDispose === 'function') U.deepDispose(root);
    }

    function onModel(gltf) {
      const vrm = gltf && gltf.userData ? gltf.userData.vrm : null;
      if (!alive() || !vrm) {
        // Late (the body is gone) or not a VRM file: release what it brought.
        releaseModel(gltf && gltf.scene);
        return;
      }
      prepare(gltf, vrm);
      const box = new THREE.Box3().setFromObject(vrm.scene);
      const size = box.getSize(new THREE.Vector3());
      V.modelH = size.y > 0 ? size.y : 1.6;
      vrm.scene.position.sub(box.getCenter(new THREE.Vector3()));
      V.rig.add(vrm.scene);
      V.vrm = vrm;
      fitModel();
      V.mirror = vrm.meta && vrm.meta.metaVersion === '1' ? -1 : 1;
      V.head = boneOf(vrm, 'head');
      V.hips = boneOf(vrm, 'hips');
      V.hipsRest = V.hips ? V.hips.position.clone() : null;
      V.reach = measureReach(vrm);
      V.bones = {
        leftUpperArm: boneOf(vrm, 'leftUpperArm'), rightUpperArm: boneOf(vrm, 'rightUpperArm'),
        spine: boneOf(vrm, 'spine'), chest: boneOf(vrm, 'chest') || boneOf(vrm, 'upperChest'), neck: boneOf(vrm, 'neck'),
      };
      if (vrm.lookAt) vrm.lookAt.target = V.lookTarget;
      const em = vrm.expressionManager;
      V.channels = em ? CHANNELS.filter((c) => !!em.getExpression(c)) : [];
      V.loaded = true;
      S.builds += 1;
      if (opt.still()) return;
      registerBuiltins();
      loadClipFiles();
      // A state or an expression that came before the model gets its motion now.
      if (F.named && has(EXPR_CLIP, F.named)) select(EXPR_CLIP, F.named);
      else if (S.state !== 'idle') select(STATE_CLIP, S.state);
    }

    // What the mesh reaches past its bones at rest, in model units: the hair above the head
    // bone, the fingers past the hand bones, the soles below the feet.
    function measureReach(vrm) {
      vrm.scene.updateWorldMatrix(true, true);
      const box = new THREE.Box3().setFromObject(vrm.scene);
      const k = vrm.scene.getWorldScale(new THREE.Vector3()).y || 1;
      const at = (name) => {
        const b = boneOf(vrm, name);
        return b ? b.getWorldPosition(new THREE.Vector3()) : null;
      };
      const head = at('head');
      const hands = [at('leftHand'), at('rightHand')].filter(Boolean);
      const feet = [at('leftFoot'), at('rightFoot')].filter(Boolean);
      if (box.isEmpty()) return null;
      const xs = hands.map((h) => h.x);
      return {
        hair: head ? Math.max(0, box.max.y - head.y) / k : 0,
        fingers: xs.length ? Math.max(0, box.max.x - Math.max(...xs), Math.min(...xs) - box.min.x) / k : 0,
        soles: feet.length ? Math.max(0, Math.min(...feet.map((f) => f.y)) - box.min.y) / k : 0,
      };
    }

    // The page points bounding what is drawn of the figure this frame: each bone point with
    // the mesh's reach around it. Null before the model has loaded.
    const REACH_BONES = [
      ['head', 'hair'], ['leftHand', 'fingers'], ['rightHand', 'fingers'], ['leftLowerArm', 'fingers'],
      ['rightLowerArm', 'fingers'], ['leftFoot', 'soles'], ['rightFoot', 'soles'], ['leftToes', 'soles'], ['rightToes', 'soles'],
    ];
    function figureSpan() {
      if (!V.vrm || !V.reach) return null;
      if (!V.reachBones) V.reachBones = REACH_BONES.map(([name, kind]) => [boneOf(V.vrm, name), kind]).filter(([b]) => b);
      const k = V.vrm.scene.getWorldScale(V.v).y;
      let top = Infinity;
      let bottom = -Infinity;
      for (const [bone, kind] of V.reachBones) {
        // The camera projects onto the part of the window the canvas shows (S.view).
        const p = bone.getWorldPosition(V.v).project(V.camera);
        const y = S.pos.y + S.view.y + ((1 - p.y) / 2) * S.view.h;
        const m = V.reach[kind] * k;
        top = Math.min(top, y - m);
        bottom = Math.max(bottom, y + m);
      }
      return Number.isFinite(top) && Number.isFinite(bottom) ? { top, bottom } : null;
    }

    function loadModel() {
      const loader = new window.GLTFLoader();
      loader.register((parser) => new window.THREE_VRM.VRMLoaderPlugin(parser));
      loader.load(cfg.model, onModel, undefined, () => {
        if (alive()) S.tellBurst('load-failed', 0);
      });
    }

    // ---------- face ----------

    function createFace() {
      return {
        // The idle life repeats its expression every tick: only a change of the named
        // expression selects a motion, so a held one never restarts its clip.
        express(name, ms) {
          const before = F.named;
          if (typeof name === 'string' && has(EXPR, name)) {
            F.named = name;
            F.namedUntil = num(ms, 0) > 0 ? now() + ms : null;
            if (name !== before) select(EXPR_CLIP, name);
          } else {
            F.named = null;
            F.namedUntil = null;
            if (before !== null) select(STATE_CLIP, S ? S.state : 'idle');
          }
        },
        expression: () => F.named,
        look(xy, ms) {
          if (!Array.isArray(xy) || !Number.isFinite(xy[0]) || !Number.isFinite(xy[1])) {
            F.look = null;
            F.lookUntil = null;
            return;
          }
          F.look = { x: clamp(xy[0], -1, 1), y: clamp(xy[1], -1, 1) };
          F.lookUntil = num(ms, 0) > 0 ? now() + ms : null;
        },
        poke() {
          F.blinkT = -1;
          F.blink = 0;
        },
        open: () => 1 - F.blink,
        gaze: () => ({ x: F.gaze.x, y: F.gaze.y }),
        names: () => Object.keys(EXPR),
        setExpressions() {},
        update() {},
        draw() {},
      };
    }

    // The head's page position: the head bone's world position (x, -y) plus the canvas
    // position; without a head, 1.6 radii above the centre.
    function updateHeadPage() {
      const hp = V.headPage;
      if (V.head) {
        const p = V.head.getWorldPosition(V.v);
        hp.x = p.x + S.pos.x;
        hp.y = -p.y + S.pos.y;
      } else {
        hp.x = S.pos.x + S.cx + S.cluster.x;
        hp.y = S.pos.y + S.cy + S.cluster.y - 1.6 * sized(cfg.radius, 46);
      }
    }

    function blinkStep(dt) {
      const eye = cfg.eye || {};
      const every = Array.isArray(eye.blinkEvery) ? eye.blinkEvery : [];
      const lo = num(every[0], 2.6), hi = num(every[1], 6.5);
      const blinkFor = tuned(eye.blinkFor, 0.14);
      F.nextBlink -= dt;
      if (F.nextBlink <= 0 && F.blinkT < 0) {
        F.blinkT = 0;
        F.nextBlink = lo + Math.random() * (hi - lo);
      }
      let running = 0;
      if (F.blinkT >= 0) {
        F.blinkT += dt;
        if (F.blinkT >= blinkFor) F.blinkT = -1;
        else running = Math.sin(Math.PI * F.blinkT / blinkFor);
      }
      F.blink = Math.max(F.w.blink, running, clamp(S.speed / 400, 0, 0.6));
    }

    function gazeStep(dt, ex) {
      let tx = 0, ty = 0;
      const look = tuned(cfg.lookAt, 1);
      const hp = V.headPage;
      if (look > 0 && S.pointer.x > -99999 && V.head) {
        const R = tuned(cfg.eye && cfg.eye.trackRadius, 300) || 300;
        tx = clamp((S.pointer.x - hp.x) / R, -1, 1) * look;
        ty = clamp((S.pointer.y - hp.y) / R, -1, 1) * look;
      }
      if (F.look) {
        tx = F.look.x;
        ty = F.look.y;
      } else if (ex.gaze) {
        tx = clamp(0.4 * tx + ex.gaze[0], -1, 1);
        ty = clamp(0.4 * ty + ex.gaze[1], -1, 1);
      }
      const g = 1 - Math.pow(0.01, dt);
      F.gaze.x += (tx - F.gaze.x) * g;
      F.gaze.y += (ty - F.gaze.y) * g;
    }

    function updateFace(dt) {
      const t = now();
      if (F.named && F.namedUntil !== null && t >= F.namedUntil) { F.named = null; F.namedUntil = null; }
      if (F.look && F.lookUntil !== null && t >= F.lookUntil) { F.look = null; F.lookUntil = null; }
      const ex = F.named ? EXPR[F.named] : has(EXPR, S.state) ? EXPR[S.state] : EXPR.idle;
      const k = 1 - Math.pow(0.003, dt);
      for (const ch of CHANNELS) F.w[ch] += ((has(ex.weights, ch) ? ex.weights[ch] : 0) - F.w[ch]) * k;
      blinkStep(dt);
      gazeStep(dt, ex);

      const vrm = V.vrm;
      if (!vrm || opt.still()) return;
      const em = vrm.expressionManager;
      if (em) {
        for (const ch of V.channels) em.setValue(ch, ch === 'blink' ? F.blink : clamp(F.w[ch], 0, 1));
      }
      if (vrm.lookAt && V.head) {
        const hp = V.headPage;
        V.lookTarget.position.set(hp.x - S.pos.x + 400 * F.gaze.x, -(hp.y - S.pos.y + 300 * F.gaze.y), 600);
      }
    }

    // ---------- per frame ----------

    // Angles about x and z are those of a turned VRM 0.x rig; V.mirror negates them on a
    // VRM 1.0 rig.
    function poseProcedurally() {
      const b = V.bones;
      const c = S.clock;
      const m = V.mirror;
      const sway = tuned(cfg.sway, 1);
      const arms = tuned(cfg.armsDown, 1.15);
      V.headOff.x = 0;
      V.headOff.y = 0;
      V.headOff.z = 0;
      if (b.leftUpperArm) b.leftUpperArm.rotation.z = m * (arms + 0.02 * sway * Math.sin(1.1 * c));
      if (b.rightUpperArm) b.rightUpperArm.rotation.z = m * (-arms - 0.02 * sway * Math.sin(1.1 * c + 1));
      if (b.spine) b.spine.rotation.x = m * 0.015 * sway * Math.sin(1.4 * c);
      if (b.chest) b.chest.rotation.x = m * 0.02 * sway * Math.sin(1.4 * c + 0.5);
      if (V.head) {
        const r = V.head.rotation;
        r.z = m * (S.pose.rot + 0.03 * sway * Math.sin(0.7 * c));
        r.x = m * (0.35 * V.nod * Math.sin(10 * V.bounceT) * Math.exp(-3 * V.bounceT) + 0.12 * F.gaze.y);
        r.y = 0.18 * F.gaze.x;
      }
      if (b.neck) b.neck.rotation.y = 0.08 * F.gaze.x;
    }

    // Adds to the head only the change of the gaze offset since the last frame, so a head
    // the clip does not key keeps its pose instead of spinning up.
    function addHeadGaze() {
      if (!V.head) return;
      const look = tuned(cfg.lookAt, 1);
      const ox = V.mirror * 0.12 * F.gaze.y * look, oy = 0.22 * F.gaze.x * look, oz = V.mirror * S.pose.rot;
      const r = V.head.rotation;
      r.set(r.x + ox - V.headOff.x, r.y + oy - V.headOff.y, r.z + oz - V.headOff.z);
      V.headOff.x = ox;
      V.headOff.y = oy;
      V.headOff.z = oz;
    }

    // Hair and cloth follow a frame's worth of time in steps no longer than the shell's, so a
    // slow frame that catches up does not fling them.
    function springs(manager, dt) {
      let left = dt;
      do {
        const step = Math.min(left, Shell.MAX_DT);
        manager.update(step);
        left -= step;
      } while (left > 1e-6);
    }

    function animate(dt) {
      const vrm = V.vrm;
      if (!vrm || !vrm.humanoid || opt.still()) return;
      if (V.active && V.mixer) {
        V.mixer.update(dt);
        addHeadGaze();
      } else {
        poseProcedurally();
      }
      vrm.humanoid.update();
      if (vrm.nodeConstraintManager) vrm.nodeConstraintManager.update();
      if (vrm.springBoneManager && opt.spring()) springs(vrm.springBoneManager, dt);
      if (vrm.lookAt) vrm.lookAt.update(dt);
      if (vrm.expressionManager) vrm.expressionManager.update();
    }

    // At depth 0 one world unit is one CSS pixel and world y is page y negated.
    function aimCamera() {
      const W = S.cw, H = S.ch;
      const cam = V.camera;
      cam.aspect = H > 0 ? W / H : 1;
      cam.position.set(W / 2, -H / 2, (H / 2) / Math.tan(HALF_FOV));
      cam.lookAt(W / 2, -H / 2, 0);
      cam.updateProjectionMatrix();
      cam.updateMatrixWorld();
    }

    function addLights(scene) {
      scene.add(new THREE.AmbientLight(0xffffff, 0.6));
      const key = new THREE.DirectionalLight(0xffffff, 1.1);
      key.position.set(-200, 600, 900);
      scene.add(key);
      const fill = new THREE.DirectionalLight(0xffffff, 0.4);
      fill.position.set(500, 100, 500);
      scene.add(fill);
    }

    // Nothing but a looping clip ("idle", "sleep" ...) and the hovering bob (a few pixels
    // a second) moves the figure: no gesture, bounce, drag or walk.
    function resting() {
      return !S.drag.on && !S.walk && S.speed < 15 && V.bounce === 0 && !oneShotPlaying();
    }

    function debugClip() {
      const a = V.active;
      if (!a) return null;
      const clip = a.getClip();
      return {
        name: V.activeName, time: round2(a.time), weight: round2(a.getEffectiveWeight()), once: V.clipOnce,
        tracks: clip.tracks.length, first: clip.tracks.length ? clip.tracks[0].name : null,
      };
    }

    function debugModel(rec) {
      const vrm = V.vrm;
      const bones = {};
      const turns = {};
      for (const b of DEBUG_BONES) {
        const n = boneOf(vrm, b);
        if (!n) continue;
        bones[b] = n.getWorldPosition(new THREE.Vector3()).toArray().map((v) => Math.round(v * 10) / 10);
        turns[b] = n.quaternion.toArray().map((v) => Math.round(v * 1000) / 1000);
      }
      rec.bones = bones;
      rec.boneTurns = turns;
      const box = new THREE.Box3().setFromObject(vrm.scene);
      rec.box = { min: box.min.toArray().map(Math.round), max: box.max.toArray().map(Math.round) };
      const mats = [];
      vrm.scene.traverse((o) => {
        if (!o.isMesh) return;
        for (const m of Array.isArray(o.material) ? o.material : [o.material]) if (mats.length < 6) mats.push(m.type);
      });
      rec.materials = mats;
      let shown = 0, hidden = 0;
      vrm.scene.traverse((o) => {
        if (!o.isMesh) return;
        for (const m of Array.isArray(o.material) ? o.material : [o.material]) {
          if (m && m.isOutline) { if (m.visible && o.visible) shown += 1; else hidden += 1; }
        }
      });
      rec.outline = { shown, hidden };
      // The last spring joint (a hair tip) in the head's frame, in model units.
      const joints = vrm.springBoneManager ? Array.from(vrm.springBoneManager.joints) : [];
      const rawHead = vrm.humanoid.getRawBoneNode ? vrm.humanoid.getRawBoneNode('head') : null;
      if (joints.length && rawHead) {
        const tip = joints[joints.length - 1].bone.getWorldPosition(new THREE.Vector3());
        rec.spring = rawHead.worldToLocal(tip).toArray().map((v) => Math.round(v * 1e5) / 1e5);
      }
    }

    // ---------- the body definition for the shell ----------

    const def = {
      name: 'vrm',
      className: 'vrm-pet',
      springK: 90,
      springD: 10,

      createFace,

      attach(S0, canvas) {
        S = S0;
        V.v = new THREE.Vector3();
        V.renderer = GL.makeRenderer(canvas, 'vrm');
        V.renderer.toneMapping = THREE.NoToneMapping;
        V.scene = new THREE.Scene();
        V.camera = new THREE.PerspectiveCamera(FOV, 1, 10, 40000);
        addLights(V.scene);
        V.outer = new THREE.Group();
        V.rig = new THREE.Group();
        V.outer.add(V.rig);
        V.scene.add(V.outer);
        V.lookTarget = new THREE.Object3D();
        V.scene.add(V.lookTarget);
        GL.loadSky(V.renderer, cfg.env, () => !alive(), (target) => {
          V.env = target;
          V.scene.environment = target.texture;
        });
        loadModel();
        return null; // no 2D drawing: draw gets no context
      },

      layout() {
        GL.layoutRenderer(V.renderer, V.camera, S);
        aimCamera();
      },

      moved() {
        GL.aimView(V.camera, S);
      },

      // Half the figure's height, or its width lying down, a quarter more for a squash or a
      // bounce, and a hop of 0.3 radii.
      reach(S0) {
        const R = num(S0.cfg.radius, 46);
        return (0.5 * num(S0.cfg.height, 4.4) + 0.4) * 1.25 * R + 0.3 * R;
      },

      catchUp: true,

      margin(S0) {
        return sized(S0.cfg.radius, 46) * Math.max(1.1, 0.55 * sized(S0.cfg.height, 4.4)) + 8;
      },

      boxedLayout(S0, W, H) {
        const m = def.margin(S0);
        const bodyPx = 2 * m + 2 * sized(S0.cfg.trailBudget, 60);
        const box = Math.ceil(Math.min(bodyPx + 40, Math.max(bodyPx, 0.88 * Math.min(W, H))));
        return { box, spreadRoom: Math.max(20, (box - 2 * m) / 2) };
      },

      hit(S0, x, y) {
        const R = sized(cfg.radius, 46);
        const a = 0.95 * R;
        const b = 0.5 * R * sized(cfg.height, 4.4);
        if (!(a > 0) || !(b > 0)) return false;
        const dx = (x - (S0.cx + S0.cluster.x)) / a;
        const dy = (y - (S0.cy + S0.cluster.y)) / b;
        return dx * dx + dy * dy <= 1;
      },

      agitationTarget(S0) {
        let t = S0.speed / 220;
        if (S0.state === 'proactive') t += 0.6;
        else if (S0.state === 'thinking') t += 0.3;
        return clamp(t, 0, 1);
      },

      bob(S0) {
        return 7 * Math.sin(1.4 * S0.stateT) * tuned(cfg.hover, 0.6);
      },

      build() {
        fitModel();
      },

      shift() {},

      step(S0, dt) {
        const c = S0.cluster;
        const trail = sized(cfg.trailBudget, 60);
        const mx = S0.fill ? S0.limX + trail : S0.spreadRoom + 2 * trail;
        const my = S0.fill ? S0.limY + trail : S0.spreadRoom + 2 * trail;
        if (c.x < -mx || c.x > mx) { c.x = clamp(c.x, -mx, mx); c.vx = 0; }
        if (c.y < -my || c.y > my) { c.y = clamp(c.y, -my, my); c.vy = 0; }
        V.nod = lerp(V.nod, 0, 1 - Math.pow(0.2, dt));
        V.bounceT += dt;
        updateHeadPage();
        updateFace(dt);
        V.stepDt += dt;
      },

      burst(S0, base, why) {
        const power = num(base, 0) * tuned(cfg.burst && cfg.burst.spread, 1);
        S0.tellBurst(why || '?', Math.round(power * 100));
        if (!(power > 0)) return;
        V.nod = Math.min(1.5, V.nod + power);
        V.bounce = Math.min(1.6, power);
        V.bounceT = 0;
      },

      click(S0) {
        def.burst(S0, num(cfg.burst && cfg.burst.poke, 0), 'poke');
      },

      draw(S0) {
        const R = sized(cfg.radius, 46);
        const p = S0.pose;
        let sx = p.sx, sy = p.sy;
        if (V.bounce > 0 && V.bounceT > 2.5) V.bounce = 0;
        if (V.bounce > 0) {
          const k = Math.sin(12 * V.bounceT) * 0.06 * V.bounce * Math.exp(-2.6 * V.bounceT);
          sy *= 1 + k;
          sx *= 1 - 0.6 * k;
        }
        V.outer.position.set(S0.cx + S0.cluster.x, -(S0.cy + S0.cluster.y + p.dy * R), 0);
        V.outer.scale.set(R * sx, R * sy, R);
        const vx = S0.cluster.vx;
        V.rig.rotation.set(0, 0.08 * tuned(cfg.sway, 1) * Math.sin(0.5 * S0.clock) + clamp(0.001 * vx, -0.35, 0.35),
          clamp(-0.0008 * vx * tuned(cfg.lean, 1), -0.22, 0.22));
        animate(V.stepDt);
        V.stepDt = 0;
        V.renderer.render(V.scene, V.camera);
      },

      // While only a looping clip moves the figure, the shell draws at cfg.restFps (and
      // fewer while the face sleeps).
      rests() {
        return resting();
      },

      anchors(S0) {
        const R = sized(cfg.radius, 46);
        const H = R * sized(cfg.height, 4.4);
        const p = S0.pose;
        const x0 = S0.pos.x + S0.cx + S0.cluster.x;
        const y0 = S0.pos.y + S0.cy + S0.cluster.y + p.dy * R;
        updateHeadPage();
        const h = V.headPage;
        // The top and the bottom hold the whole figure as drawn, raised hands and hair
        // included, so that what sits above or below it (the bubble) never covers it.
        const span = figureSpan();
        return {
          x: x0, y: y0, r: R, tilt: p.rot, sx: p.sx, sy: p.sy,
          top: { x: h.x, y: span ? span.top : h.y - 0.55 * R },
          bottom: { x: x0, y: span ? Math.max(span.bottom, y0 + H / 2) : y0 + H / 2 },
          left: { x: x0 - 0.9 * R, y: y0 - 0.4 * R },
          right: { x: x0 + 0.9 * R, y: y0 - 0.4 * R },
          face: { x: h.x, y: h.y },
        };
      },

      debug(S0, rec) {
        rec.plates = 0;
        rec.vel = { x: Math.round(S0.cluster.vx), y: Math.round(S0.cluster.vy) };
        rec.loaded = V.loaded;
        rec.modelH = Math.round(V.modelH * 1000) / 1000;
        rec.expr = F.named;
        rec.head = { x: Math.round(V.headPage.x), y: Math.round(V.headPage.y) };
        rec.clip = debugClip();
        rec.settled = V.settled;
        rec.bank = Math.round(V.rig.rotation.z * 1000) / 1000;
        const w = {};
        for (const ch of CHANNELS) w[ch] = Math.round(F.w[ch] * 1000) / 1000;
        rec.face = { weights: w, blink: Math.round(F.blink * 1000) / 1000, gaze: { x: round2(F.gaze.x), y: round2(F.gaze.y) } };
        const em = V.vrm && V.vrm.expressionManager;
        if (em) {
          rec.expressions = {};
          for (const ch of V.channels) rec.expressions[ch] = Math.round(em.getValue(ch) * 1000) / 1000;
        }
        if (V.head) rec.headRot = V.head.rotation.toArray().slice(0, 3).map((v) => Math.round(v * 1000) / 1000);
        if (V.vrm) debugModel(rec);
        const info = V.renderer.info.render;
        rec.render = { calls: info.calls, triangles: info.triangles };
      },

      // At destroy: no timer, no action, and the model, the sky and the renderer released.
      detach() {
        V.dead = true;
        if (V.tryTimer) clearTimeout(V.tryTimer);
        V.tryTimer = 0;
        if (V.mixer) {
          V.mixer.stopAllAction();
          V.mixer.removeEventListener('finished', onFinished);
          if (V.vrm) V.mixer.uncacheRoot(V.vrm.scene);
        }
        if (V.vrm) releaseModel(V.vrm.scene);
        V.scene.environment = null;
        if (V.env) V.env.dispose();
        GL.releaseRenderer(V.renderer);
      },
    };

    if (!hooks || !cfg || !hooks.palettes) throw new Error('vrm: config and palettes required');
    if (!window.THREE || !window.THREE_VRM || typeof window.GLTFLoader !== 'function' || !Shell || !GL) {
      throw new Error('vrm: three-boot has not run');
    }
    THREE = window.THREE;
    const body = Shell.mount(hooks, def);
    return addMembers(body);

    // ---------- members the shell does not have ----------

    function addMembers(b) {
      const shellSetState = b.setState;
      b.setState = (s) => {
        if (s === b.state()) return;
        shellSetState(s);
        select(STATE_CLIP, s);
      };
      b.wearables = () => 'none';
      b.play = (name, once, instant) => play(name, once, instant);
      b.tryout = tryout;
      b.react = react;
      b.scrub = (sec) => { if (V.mixer) V.mixer.update(num(sec, 0)); };
      b.rebuiltin = rebuiltin;
      b.clips = () => Array.from(V.actions.keys());
      b.clipInfo = clipInfo;
      return b;
    }

    // The settings window's try-out: one of the four loops plays looping and, unless it is
    // "idle", goes back to "idle" after 5 s; anything else plays once.
    function tryout(name) {
      if (V.tryTimer) clearTimeout(V.tryTimer);
      V.tryTimer = 0;
      name = String(name);
      if (!LOOPED_TRYOUTS.has(name)) return play(name, true);
      const ok = play(name, false);
      if (ok && name !== 'idle') {
        V.tryTimer = setTimeout(() => {
          V.tryTimer = 0;
          if (alive() && V.activeName === name) play('idle', false);
        }, TRYOUT_HOLD_MS);
      }
      return ok;
    }

    // A gesture after a finished reply, never the same twice in a row.
    function react() {
      if (Math.random() > opt.reactChance()) return false;
      const pool = GESTURES.filter((n) => V.actions.has(n) && n !== V.lastGesture);
      if (!pool.length) return false;
      const pick = pool[Math.floor(Math.random() * pool.length)];
      V.lastGesture = pick;
      return play(pick, true);
    }

    function rebuiltin(name) {
      const M = window.KestrowMotions;
      if (!M || !has(M.RECIPES, name) || !V.vrm || !V.mixer) return false;
      const clip = M.buildOne(V.vrm, THREE, name);
      if (!clip) return false;
      register(name, clip);
      return true;
    }

    // Developer view of a clip: duration, track count, the range of its last position
    // track beside the hips' rest position, and its retarget record.
    function clipInfo(name) {
      const clip = V.clips.get(name);
      if (!clip) return null;
      let position = null;
      for (const t of clip.tracks) {
        if (!/\.position$/.test(t.name)) continue;
        const v = t.values;
        const min = [Infinity, Infinity, Infinity], max = [-Infinity, -Infinity, -Infinity];
        for (let i = 0; i + 2 < v.length; i += 3) {
          for (let j = 0; j < 3; j++) {
            min[j] = Math.min(min[j], v[i + j]);
            max[j] = Math.max(max[j], v[i + j]);
          }
        }
        position = { track: t.name, min, max };
      }
      return {
        duration: round2(clip.duration),
        tracks: clip.tracks.length,
        position,
        hipsRest: V.hipsRest ? V.hipsRest.toArray() : null,
        retarget: clip.userData && clip.userData.retarget ? Object.assign({}, clip.userData.retarget) : null,
      };
    }
  }

  window.VrmPet = { mount, EXPR, STATE_CLIP, EXPR_CLIP, GESTURES };
})();
