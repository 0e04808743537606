// The craft body: a low-poly spaceship from a glTF model, painted with the livery of the
// current palette, lit by an HDR sky and rendered with WebGL, with glow sprites for the
// engine and a beam underneath, a soft shadow, and the shared 2D face on a second canvas
// above it. Both canvases are a square round the craft that moves with it, and its motion
// keeps the clock's speed however few frames the machine draws. It mounts on the body shell of body-shell.js (pointer, drag, saved position,
// walk, pose and frame loop) and draws its own WebGL canvas through the shell's attach
// hook; the 2D canvas the shell clears and draws into is the face canvas.
//
// Publishes CraftPet = { mount(hooks) -> PetBody, gl }. `gl` holds the small WebGL helpers
// a 3D body needs on the shell (renderer, layout, sky, release); the 3D libraries come
// from three-boot.js as the globals THREE, GLTFLoader and RGBELoader.
(function () {
  'use strict';

  const FACE_STYLE = 'position:fixed;left:0;top:0;z-index:60;pointer-events:none;';
  const GLOW_SIZE = 128;

  // ---------- WebGL helpers for bodies on the shell ----------

  function three() { return window.THREE; }

  // A renderer on the canvas with a transparent clear colour and sRGB output; throws
  // "<name>: WebGL unavailable" when no WebGL context can be had.
  function makeRenderer(canvas, name) {
    const T = three();
    let renderer;
    try {
      renderer = new T.WebGLRenderer({ canvas, alpha: true, antialias: true, premultipliedAlpha: true });
    } catch (err) {
      throw new Error(name + ': WebGL unavailable');
    }
    renderer.setClearColor(0x000000, 0);
    renderer.outputColorSpace = T.SRGBColorSpace;
    return renderer;
  }

  // Fits the renderer to the shell's layout (pixel ratio and CSS size of the canvas) and
  // aims the camera at what the canvas shows (aimView).
  function layoutRenderer(renderer, camera, S) {
    renderer.setPixelRatio(S.dpr);
    renderer.setSize(Math.max(1, S.view.w), Math.max(1, S.view.h), false);
    aimView(camera, S);
  }

  // Aims the camera at the part of the window the canvas shows (S.view, CSS pixels): an
  // orthographic camera gets it as its frustum (one world unit is one pixel, world y is
  // page y negated); a perspective one keeps the whole window as its view, with the
  // canvas's part of it as the view offset, so the picture is the one a canvas over the
  // whole window would show there.
  function aimView(camera, S) {
    const v = S.view;
    if (camera.isOrthographicCamera) {
      camera.left = v.x;
      camera.right = v.x + v.w;
      camera.top = -v.y;
      camera.bottom = -(v.y + v.h);
    } else if (camera.isPerspectiveCamera) {
      camera.aspect = S.ch > 0 ? S.cw / S.ch : 1;
      if (v.w < S.cw || v.h < S.ch) camera.setViewOffset(S.cw, S.ch, v.x, v.y, v.w, v.h);
      else camera.clearViewOffset();
    }
    camera.updateProjectionMatrix();
  }

  // A second canvas right after `el`, for the 2D drawing over the WebGL picture. It is
  // marked as the body's overlay, so that layers placed "after the body" go after it.
  function overlayCanvas(el, className) {
    const c = document.createElement('canvas');
    c.className = className;
    c.style.cssText = FACE_STYLE;
    c.setAttribute('data-pet-overlay', '');
    el.after(c);
    return c;
  }

  // Loads an equirectangular HDR into a prefiltered environment map and hands its render
  // target to use(target); the source image and the generator are released at once. A
  // failed load is ignored. When dead() is true on arrival, what arrived is released and
  // nothing else happens.
  function loadSky(renderer, url, dead, use) {
    const T = three();
    const Loader = window.RGBELoader;
    if (!url || typeof Loader !== 'function') return;
    new Loader().load(url, (hdr) => {
      if (dead()) { hdr.dispose(); return; }
      const gen = new T.PMREMGenerator(renderer);
      let target = null;
      try {
        target = gen.fromEquirectangular(hdr);
      } finally {
        hdr.dispose();
        gen.dispose();
      }
      use(target);
    }, undefined, () => { /* lit by the lights alone */ });
  }

  // Releases every geometry, material and texture under an object.
  function disposeTree(root) {
    root.traverse((o) => {
      if (o.geometry) o.geometry.dispose();
      const m = o.material;
      if (Array.isArray(m)) m.forEach(disposeMaterial);
      else if (m) disposeMaterial(m);
    });
  }

  function disposeMaterial(m) {
    for (const key of Object.keys(m)) {
      const v = m[key];
      if (v && v.isTexture) v.dispose();
    }
    m.dispose();
  }

  // Disposing a renderer does not free what was drawn with it: the caller releases its own
  // resources first; then the renderer goes and its context is dropped at once rather
  // than at garbage collection (browsers cap the number of live WebGL contexts).
  function releaseRenderer(renderer) {
    renderer.dispose();
    try { renderer.forceContextLoss(); } catch (err) { /* context already gone */ }
  }

  // ---------- the craft ----------

  function shell() { return window.KestrowBodyShell; }

  // The 128 x 128 radial glow the three sprites share.
  function glowTexture(T) {
    const c = document.createElement('canvas');
    c.width = GLOW_SIZE;
    c.height = GLOW_SIZE;
    const g = c.getContext('2d');
    const h = GLOW_SIZE / 2;
    const grad = g.createRadialGradient(h, h, 0, h, h, h);
    grad.addColorStop(0, 'rgba(255,255,255,1)');
    grad.addColorStop(0.35, 'rgba(255,255,255,0.45)');
    grad.addColorStop(1, 'rgba(255,255,255,0)');
    g.fillStyle = grad;
    g.fillRect(0, 0, GLOW_SIZE, GLOW_SIZE);
    const tex = new T.CanvasTexture(c);
    tex.colorSpace = T.SRGBColorSpace;
    return tex;
  }

  function sprite(T, map, additive) {
    const mat = new T.SpriteMaterial({
      map,
      transparent: true,
      depthWrite: false,
      opacity: 0,
      blending: additive ? T.AdditiveBlending : T.NormalBlending,
      color: additive ? 0xffffff : 0x000000,
    });
    return new T.Sprite(mat);
  }

  // The image path of a palette's livery: its own, else the first of the map.
  function liveryPath(textures, name) {
    if (!textures || typeof textures !== 'object') return null;
    if (Object.prototype.hasOwnProperty.call(textures, name) && typeof textures[name] === 'string') return textures[name];
    const first = Object.keys(textures)[0];
    return first !== undefined && typeof textures[first] === 'string' ? textures[first] : null;
  }

  const round3 = (v) => Math.round(v * 1000) / 1000;
  const vec3 = (v) => ({ x: round3(v.x), y: round3(v.y), z: round3(v.z) });

  function makeCraft() {
    const { clamp, lerp, num, tuned, sized, approach, drawFace } = shell();
    const T = three();
    let renderer = null;
    let scene = null;
    let camera = null;
    let outer = null;            // at the craft's centre, scaled by the radius
    let craft = null;            // the model and its rotation
    let beam = null, engine = null, shadow = null;
    let glowTex = null;
    let envTarget = null;
    let model = null;
    let modelPos = null;         // the model's own offset, before fitting
    let box = null;              // its bounding box in its own units
    let materials = [];
    let loaded = false;
    let dead = false;
    const liveries = new Map();  // image path -> { tex, state: 'loading' | 'ok' | 'failed' }
    let spinV = 0;
    let beamT = 0;
    let bounce = 0;
    let bounceT = 0;
    let S0 = null;               // the shell state, once attached
    const isDead = () => dead;

    function cfgOf(S) { return S.cfg; }

    // ----- loading -----

    function loadModel(S) {
      const url = cfgOf(S).model;
      new window.GLTFLoader().load(url, (gltf) => {
        const root = gltf.scene || (gltf.scenes && gltf.scenes[0]);
        if (dead) { if (root) disposeTree(root); return; }
        if (!root) { failed(); return; }
        adopt(S, root);
      }, undefined, () => {
        if (!dead) failed();
      });
    }

    function failed() {
      S0.tellBurst('load-failed', 0);
    }

    function adopt(S, root) {
      const list = [];
      root.traverse((o) => {
        if (!o.isMesh) return;
        const old = o.material;
        if (Array.isArray(old)) old.forEach(disposeMaterial);
        else if (old) disposeMaterial(old);
        const m = new T.MeshStandardMaterial({ color: 0xffffff });
        o.material = m;
        list.push(m);
      });
      root.updateMatrixWorld(true);
      box = new T.Box3().setFromObject(root);
      modelPos = root.position.clone();
      model = root;
      materials = list;
      craft.add(root);
      fit();
      applyMaterials(S);
      loaded = true;
      S.builds += 1;
    }

    // Centres the model on the origin and scales the craft group so that the larger of
    // its x and z extents spans 2.3 radii.
    function fit() {
      if (!model) return;
      const size = box.getSize(new T.Vector3());
      const centre = box.getCenter(new T.Vector3());
      model.position.copy(modelPos).sub(centre);
      const w = Math.max(size.x, size.z) || 1;
      craft.scale.setScalar(2.3 / w);
    }

    function livery(path) {
      let e = liveries.get(path);
      if (e) return e;
      e = { tex: null, state: 'loading' };
      liveries.set(path, e);
      e.tex = new T.TextureLoader().load(path, () => {
        if (dead) return;
        e.state = 'ok';
        if (S0 && liveryPath(cfgOf(S0).textures, S0.palName) === path) applyMaterials(S0);
      }, undefined, () => {
        if (dead) return;
        e.state = 'failed';
        if (S0 && liveryPath(cfgOf(S0).textures, S0.palName) === path) applyMaterials(S0);
      });
      e.tex.colorSpace = T.SRGBColorSpace;
      e.tex.flipY = false;
      e.tex.userData.path = path;
      return e;
    }

    // Puts the current palette's livery, metalness, roughness and sky strength on every
    // material. While the livery is still loading the previous one stays on.
    function applyMaterials(S) {
      const cfg = cfgOf(S);
      const path = liveryPath(cfg.textures, S.palName);
      const e = path ? livery(path) : null;
      for (const m of materials) {
        if (!e || e.state === 'failed') m.map = null;
        else if (e.state === 'ok') m.map = e.tex;
        m.metalness = tuned(cfg.metal, 0.35);
        m.roughness = tuned(cfg.rough, 0.55);
        m.envMapIntensity = tuned(cfg.envIntensity, 1);
        m.needsUpdate = true;
      }
    }

    function tint(S) {
      const c = S.pal && S.pal.glow;
      if (!c) return;
      beam.material.color.setRGB(c[0] / 255, c[1] / 255, c[2] / 255, T.SRGBColorSpace);
      engine.material.color.setRGB(c[0] / 255, c[1] / 255, c[2] / 255, T.SRGBColorSpace);
    }

    function margin(S) { return 1.3 * sized(cfgOf(S).radius, 46) + 8; }

    return {
      name: 'craft',
      className: 'craft-pet',
      springK: 80,
      springD: 9,

      attach(S, canvas) {
        S0 = S;
        const face = overlayCanvas(canvas, 'craft-pet-face');
        S.extras.push(face);
        renderer = makeRenderer(canvas, 'craft');
        renderer.toneMapping = T.ACESFilmicToneMapping;
        renderer.toneMappingExposure = 1.0;
        scene = new T.Scene();
        camera = new T.OrthographicCamera(0, 1, 0, -1, -4000, 4000);
        camera.position.set(0, 0, 1000);
        scene.add(new T.AmbientLight(0xffffff, 0.25));
        const key = new T.DirectionalLight(0xffffff, 1.4);
        key.position.set(-300, 500, 800);
        const fill = new T.DirectionalLight(0xffffff, 0.5);
        fill.position.set(400, -200, 300);
        scene.add(key, fill);
        outer = new T.Group();
        craft = new T.Group();
        outer.add(craft);
        scene.add(outer);
        glowTex = glowTexture(T);
        beam = sprite(T, glowTex, true);
        beam.position.set(0, -1.3, -0.5);
        beam.scale.set(2.6, 3.0, 1);
        engine = sprite(T, glowTex, true);
        engine.position.set(0, 0.05, -0.9);
        shadow = sprite(T, glowTex, false);
        shadow.position.set(0, -1.05, -1);
        shadow.scale.set(2.8, 0.9, 1);
        outer.add(beam, engine, shadow);
        loadModel(S);
        loadSky(renderer, cfgOf(S).env, isDead, (target) => {
          envTarget = target;
          scene.environment = target.texture;
        });
        return face.getContext('2d');
      },

      layout(S) { layoutRenderer(renderer, camera, S); },

      moved(S) { aimView(camera, S); },

      // The model spans 2.3 radii, the beam reaches 2.8 radii below the centre, the face's
      // glow 1.8; a squash or a bounce grows it by a quarter at most, a hop lifts it 0.3.
      reach(S) { return (2.8 * 1.25 + 0.3) * num(cfgOf(S).radius, 46); },

      catchUp: true,

      palette(S) {
        tint(S);
        if (loaded) applyMaterials(S);
      },

      margin,

      boxedLayout(S, W, H) {
        const m = margin(S);
        const bodyPx = 2 * m + 2 * sized(cfgOf(S).trailBudget, 60);
        const box = Math.ceil(Math.min(bodyPx + 40, Math.max(bodyPx, 0.88 * Math.min(W, H))));
        return { box, spreadRoom: Math.max(20, (box - 2 * m) / 2) };
      },

      hit(S, x, y) {
        const R = sized(cfgOf(S).radius, 46);
        const u = (x - (S.cx + S.cluster.x)) / (1.25 * R);
        const v = (y - (S.cy + S.cluster.y)) / (0.8 * R);
        return u * u + v * v <= 1;
      },

      bob(S) {
        const t = S.stateT;
        return (4 * Math.sin(1.3 * t) + 1.5 * Math.sin(2.1 * t)) * tuned(cfgOf(S).hover, 1);
      },

      agitationTarget(S) {
        let t = S.speed / 220;
        if (S.state === 'proactive') t += 0.6;
        else if (S.state === 'thinking') t += 0.3;
        return clamp(t, 0, 1);
      },

      build(S) {
        if (!loaded) return;
        fit();
        applyMaterials(S);
      },

      shift() { /* nothing but the centre to move */ },

      step(S, dt) {
        const c = S.cluster;
        const trail = sized(cfgOf(S).trailBudget, 60);
        const gx = S.fill ? S.limX + trail : S.spreadRoom + 2 * trail;
        const gy = S.fill ? S.limY + trail : S.spreadRoom + 2 * trail;
        c.x = clamp(c.x, -gx, gx);
        c.y = clamp(c.y, -gy, gy);
        spinV = lerp(spinV, 0, approach(0.3, dt));
        beamT = Math.max(0, beamT - dt);
        bounceT += dt;
      },

      facePoint(S, out) {
        const cfg = cfgOf(S);
        const R = sized(cfg.radius, 46);
        const f = cfg.face || {};
        out.faceX = S.pos.x + S.cx + S.cluster.x + num(f.x, 0) * R;
        out.faceY = S.pos.y + S.cy + S.cluster.y + tuned(f.y, -0.12) * R;
      },

      burst(S, base, why) {
        const power = num(base, 0) * tuned(cfgOf(S).burst && cfgOf(S).burst.spread, 1);
        S.tellBurst(why || '?', Math.round(power * 100));
        if (!(power > 0)) return;
        spinV += 9 * power;
        beamT = Math.max(beamT, 0.9 * power);
        bounce = Math.min(1.6, power);
        bounceT = 0;
      },

      // Calm enough for the paced frame rate: no burst fading and only the hover bob.
      rests(S) {
        return spinV < 0.05 && beamT === 0 && bounce === 0 && S.speed < 30;
      },

      // Only the face is drawn on the 2D canvas, and drawFace marks where: the shell
      // clears just that box on the next frame.
      marksDrawn: true,

      click(S) {
        this.burst(S, tuned(cfgOf(S).burst && cfgOf(S).burst.poke, 0), 'poke');
      },

      draw(S, ctx) {
        const cfg = cfgOf(S);
        const R = sized(cfg.radius, 46);
        const p = S.pose;
        const c = S.cluster;
        const x = S.cx + c.x;
        const y = S.cy + c.y;
        let sx = p.sx;
        let sy = p.sy;
        if (bounce > 0) {
          if (bounceT > 2.5) {
            bounce = 0;
          } else {
            const k = Math.sin(12 * bounceT) * 0.10 * bounce * Math.exp(-2.6 * bounceT);
            sy *= 1 + k;
            sx *= 1 - 0.6 * k;
          }
        }
        outer.position.set(x, -(y + p.dy * R), 0);
        outer.scale.set(R * sx, R * sy, R);
        craft.rotation.set(
          tuned(cfg.pitch, 0.55) + clamp(0.0006 * c.vy, -0.25, 0.25),
          tuned(cfg.yaw, 0.6) + 0.12 * tuned(cfg.spin, 0.3) * Math.sin(0.35 * S.clock) + 0.15 * spinV,
          clamp(-0.0012 * c.vx, -0.38, 0.38) + p.rot,
        );
        const hold = S.state === 'proactive' ? 0.55 : S.state === 'happy' ? 0.35 : 0;
        const level = tuned(cfg.beam, 0.8) * Math.max(beamT, hold);
        beam.material.opacity = clamp(0.5 * level, 0, 0.55) * (0.85 + 0.15 * Math.sin(9 * S.clock));
        const th = tuned(cfg.thrust, 1) * (0.35 + 0.9 * S.agitation + S.speed / 400);
        engine.material.opacity = clamp(0.6 * th, 0, 0.9) * (0.9 + 0.1 * Math.sin(23 * S.clock));
        engine.scale.set(1.3 + 0.4 * th, 1.0 + 0.3 * th, 1);
        shadow.material.opacity = 0.28 * (1 - Math.min(1, Math.abs(p.dy)));
        renderer.render(scene, camera);

        const f = cfg.face || {};
        const fx = x + num(f.x, 0) * R * sx;
        const fy = y + p.dy * R + tuned(f.y, -0.12) * R * sy;
        const fr = R * sized(f.size, 0.55);
        const glow = tuned(cfg.glow, 0.8) + 0.4;
        drawFace(S, ctx, fx, fy, fr, 1, glow, sx, sy);
      },

      anchors(S) {
        const cfg = cfgOf(S);
        const R = sized(cfg.radius, 46);
        const f = cfg.face || {};
        return shell().anchorsAt(S, R, R, 0, -0.6 * R, 0, 0.4 * R, -1.15 * R, 0, 1.15 * R, 0,
          num(f.x, 0) * R, tuned(f.y, -0.12) * R);
      },

      debug(S, rec) {
        const c = S.cluster;
        rec.vel = { x: Math.round(c.vx * 10) / 10, y: Math.round(c.vy * 10) / 10 };
        rec.loaded = loaded;
        rec.plates = materials.length;
        rec.box = box ? { min: vec3(box.min), max: vec3(box.max) } : null;
        rec.mpos = model ? vec3(model.position) : null;
        rec.cscale = round3(craft.scale.x);
        rec.kids = model ? model.children.map((k) => ({ name: k.name, pos: vec3(k.position), scale: vec3(k.scale) })) : [];
        const m = materials[0];
        rec.livery = m && m.map ? m.map.userData.path : null;
        rec.sky = !!envTarget;
        rec.spin = round3(spinV);
        rec.bounce = round3(bounce);
      },

      // Everything the body made goes with it: model, materials, liveries, glow sprites,
      // the sky, then the renderer and its context.
      detach() {
        dead = true;
        if (model) disposeTree(model);
        for (const e of liveries.values()) e.tex.dispose();
        liveries.clear();
        for (const s of [beam, engine, shadow]) if (s) s.material.dispose();
        if (glowTex) glowTex.dispose();
        if (envTarget) envTarget.dispose();
        scene.environment = null;
        releaseRenderer(renderer);
      },
    };
  }

  window.CraftPet = {
    mount(hooks) {
      if (!hooks || !hooks.config || !hooks.palettes) throw new Error('craft: config and palettes required');
      if (!window.THREE || typeof window.GLTFLoader !== 'function') throw new Error('craft: three-boot has not run');
      return shell().mount(hooks, makeCraft());
    },
    gl: { makeRenderer, layoutRenderer, aimView, overlayCanvas, loadSky, disposeTree, releaseRenderer },
  };
})();
