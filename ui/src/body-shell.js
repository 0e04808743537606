// The body shell, and the contract a body keeps to plug into it. Every body of the pet
// mounts on it: the 2D ones (nano, drop, fur, flame) and the WebGL ones (craft, vrm).
// Loaded after frames.js and eyes.js, before the bodies.
//
// Publishes KestrowBodyShell: canvas, layout (fill and boxed mode), roaming range, saved
// position, pointer and drag, frame loop, walk, bob, cluster spring, agitation, pose, face
// hook-up, and the PetBody members built on them. A body mounts through
// KestrowBodyShell.mount(hooks, def) and may use its helpers: drawFace(S, ctx, x, y, R, k,
// glow[, sx, sy]) (the face, posed about its centre), drawFaceUnder(S, ctx, x, y, R, k,
// glow) (the face under a transform the caller has set), calm(S) (the default of rests),
// clamp, lerp, num, tuned, sized, easeInOut, approach, rgba, parseSavedPosition, fillPlace, drawnBox()
// and markPosed() (below), seeded(n) (a seeded source of uniform numbers for
// hooks.random), and the shared pieces of the round bodies below (mixRgb, paletteChanged,
// anchorsAt, reachLayout, guardCentre, clusterHit, agitationBySpeed, recycle).
//
// A body plugs into the shell with a definition object `def`:
//   name, className          used in error messages and as the canvas class
//   springK, springD         cluster spring
//   margin(S)                margin of the roaming range, px
//   boxedLayout(S, W, H)     -> { box, spreadRoom } in boxed mode
//   hit(S, x, y)             hit test in canvas coordinates
//   agitationTarget(S)       target of the smoothed agitation (0..1)
//   build(S)                 (re)build the geometry around S.cluster
//   shift(S, dx, dy, why)    move the body's own parts by an offset; why is "snap" (a place
//                            or restore that lands at once) or "drag" (boxed canvas moved)
//   step(S, dt)              the body's own part of the simulation step; may set S.body
//   draw(S, ctx)             draw a frame; ctx is scaled to CSS pixels and clear where
//                            the last frame drew; everything drawn is marked in S.drawn
//                            (see drawnBox; drawFace marks the face itself)
//   burst(S, power, why)     a burst with a base power ("happy", "hello")
//   click(S)                 the body's answer to a click (before the face's poke)
//   anchors(S)               the anchors record
//   optional: press(S, x, y) (page point of a press), debug(S, rec) (extra debug fields),
//             ownsCentre (true when step sets S.body itself; else body = cluster),
//             bob(S)     vertical offset of the spring's target (default: the idle bob),
//             facePoint(S, out)  sets out.faceX, out.faceY, the page point of the face
//                        (default: the drawn centre),
//             attach(S, canvas)  for a body that draws its main canvas itself (WebGL):
//                        called once the canvas is in the page; returns the 2D context
//                        the shell clears and hands to draw, and may push further
//                        elements onto S.extras, which the shell sizes, moves and
//                        removes together with the canvas. A throw ends the mount.
//             layout(S)  after every layout, once the canvases have their size,
//             rests(S)   true while the body's own motion is calm enough for the
//                        resting pace (default: the cluster slow and calm),
//             marksDrawn true when draw marks everything it draws on ctx in S.drawn
//                        (see drawnBox; drawFace marks the face itself); else the whole
//                        canvas is cleared every frame,
//             palette(S) after the palette was picked at mount and after setPalette,
//             detach(S)  at destroy, after the canvases have left the page,
//             createFace(S)  the body's own face object (one that drives a model's face
//                        instead of drawing); the 2D face kit is then not needed. A body
//                        whose attach returns no 2D context gets draw(S, null).
//             reach(S)   how far (CSS px) the body's drawing may reach from its drawn
//                        centre, pose and bursts included. In fill mode the canvases are
//                        then a square of that reach (and some slack) round the body
//                        instead of the whole window, moved after the body when it strays
//                        (S.view); the drawing still uses the window's coordinates,
//             moved(S)   after such a canvas was moved (its size unchanged),
//             catchUp    true: after a slow display frame the simulation still advances
//                        by the time that passed, in steps of at most MAX_DT (up to
//                        PACED_MAX_DT), so motion keeps its speed at a low frame rate.
//
// Frame pacing: the shell takes its frames from hooks.frames, else from the page's clock
// (KestrowFrames.page(); frames.js is loaded first). While
// nothing moves (no drag, walk or recent input, and the body rests) it asks for at most
// cfg.restFps (default REST_FPS; 0: every display frame) frames a second, SLEEP_FPS while
// the face sleeps, and every display frame again as soon as something happens.
// The window: hooks.view ({width(), height(), point(x, y)}, see page-view.js) gives the
// window's size and turns the engine's pointer positions into the window's coordinates,
// which the shell lays out and draws in; without it the page's viewport is the window.
// Random numbers: every body draws them from S.rand, which is hooks.random when the mount
// hooks carry one (fixtures and tests seed it) and Math.random otherwise.
// S is the shell state; its fields are documented in createState below.
(function () {
  'use strict';

  const DEFAULT_FX = 0.92;
  const DEFAULT_FY = 0.9;
  const CLICK_PATH = 5;
  const MAX_DT = 0.04;
  // Paced frames are further apart than MAX_DT: they advance the simulation in steps of at
  // most MAX_DT up to this much, so resting motion keeps its speed.
  const PACED_MAX_DT = 0.25;
  // At rest the 2D bodies move less than a pixel a frame at this rate; on a software-drawn
  // desktop every frame costs a composite of the window, so fewer is cheaper for the same look.
  const REST_FPS = 15;
  const SLEEP_FPS = 5;
  const REST_SPEED = 12;      // px/s of the cluster; the idle bob peaks at 4.5
  const REST_AGITATION = 0.2;
  // Slack round a drawn box: antialiased edges and rounding to device pixels.
  const DRAWN_PAD = 2;
  // px kept between what the body wears and the window's edge, with the body at rest: room
  // for the idle bob (3 px) and the body's drift from its centre, and a gap of 4 px.
  const WORN_GAP = 8;
  const NO_POINTER = -100000;
  const WAKE_MS = 600;        // full frame rate for this long after input or a change
  // How far the drawn centre may stray from the middle of a canvas that follows the body
  // (reach) before the canvas is moved after it: the idle bob and small moves leave it put.
  const FOLLOW_SLACK = 24;
  const CANVAS_STYLE = 'position:fixed;left:0;top:0;z-index:60;pointer-events:none;'
    + 'touch-action:none;user-select:none;-webkit-user-select:none;';

  // ---------- small math ----------

  function clamp(v, lo, hi) { return v < lo ? lo : v > hi ? hi : v; }
  function lerp(a, b, t) { return a + (b - a) * t; }
  function num(v, fallback) { return typeof v === 'number' && Number.isFinite(v) ? v : fallback; }

  // A tuning value as it is drawn: one that is not a finite number is the default; any
  // other stays within TUNED_RANGE times the default's size (at least that many units
  // either way), so that the products of several never overflow into a length that cannot
  // be drawn. The stored value itself is left as it is.
  const TUNED_RANGE = 10;
  function tuned(v, fallback) {
    if (typeof v !== 'number' || !Number.isFinite(v)) return fallback;
    const bound = TUNED_RANGE * Math.max(Math.abs(fallback), 1);
    return clamp(v, -bound, bound);
  }

  // A size (a radius, a length, a width) as it is drawn: never zero or negative, which
  // nothing can draw, nor so large that the body no longer fits a screen; the nearest that
  // draws is SIZE_LOW to SIZE_HIGH times the default (a default of 0: not below 0).
  const SIZE_LOW = 0.05;
  const SIZE_HIGH = 4;
  function sized(v, fallback) {
    const v1 = tuned(v, fallback);
    return fallback > 0 ? clamp(v1, SIZE_LOW * fallback, SIZE_HIGH * fallback) : Math.max(v1, 0);
  }

  // Cubic ease in and out over p in [0, 1].
  function easeInOut(p) {
    if (p < 0.5) return 4 * p * p * p;
    const q = 2 - 2 * p;
    return 1 - (q * q * q) / 2;
  }

  // Fraction of the gap a smoothed value closes in dt seconds when `keep` of it is left
  // after one second.
  function approach(keep, dt) { return 1 - Math.pow(keep, dt); }

  // The stored position text -> { fx, fy }, each a number in [0, 1] or null when that axis
  // has nothing usable.
  function parseSavedPosition(text) {
    let v = null;
    if (typeof text === 'string') {
      try { v = JSON.parse(text); } catch (e) { v = null; }
    }
    const o = v && typeof v === 'object' ? v : {};
    const fx = num(o.fx, null);
    const fy = num(o.fy, null);
    return { fx: fx == null ? null : fx, fy: fy == null ? null : fy };
  }

  // Fill mode: where a stored position puts the goal, before the roaming-range clamp.
  function fillPlace(saved, limX, limY) {
    const fx = saved.fx == null ? DEFAULT_FX : clamp(saved.fx, 0, 1);
    const fy = saved.fy == null ? DEFAULT_FY : clamp(saved.fy, 0, 1);
    return { x: (2 * fx - 1) * limX, y: (2 * fy - 1) * limY };
  }

  function readStorage(key) {
    try { return window.localStorage.getItem(key); } catch (e) { return null; }
  }
  function writeStorage(key, text) {
    try { window.localStorage.setItem(key, text); } catch (e) { /* storage unavailable */ }
  }
  function removeStorage(key) {
    try { window.localStorage.removeItem(key); } catch (e) { /* storage unavailable */ }
  }

  function rgba(c, a) {
    return 'rgba(' + (c[0] | 0) + ',' + (c[1] | 0) + ',' + (c[2] | 0) + ',' + clamp(a, 0, 1) + ')';
  }

  // What a canvas drew in its last frame, so the next frame clears only that instead of the
  // whole window-sized backing store. Coordinates are CSS pixels of the canvas.
  //   add(x0, y0, x1, y1), addCircle(x, y, r)   mark what this frame draws
  //   everywhere()   this frame may have drawn anywhere (or the canvas was resized)
  //   clear(ctx, w, h)   clear what the last frame drew and start this frame's record;
  //                      ctx must be scaled to CSS pixels
  //   rect()   the marked box of the frame drawn last, padded, or null (nothing drawn);
  //            { all: true } after everywhere()
  function drawnBox() {
    let x0 = Infinity, y0 = Infinity, x1 = -Infinity, y1 = -Infinity;
    let all = true; // a new canvas may hold anything until it is cleared once
    function padded() {
      return {
        x0: Math.floor(x0) - DRAWN_PAD, y0: Math.floor(y0) - DRAWN_PAD,
        x1: Math.ceil(x1) + DRAWN_PAD, y1: Math.ceil(y1) + DRAWN_PAD,
      };
    }
    return {
      add(ax0, ay0, ax1, ay1) {
        if (ax0 < x0) x0 = ax0;
        if (ay0 < y0) y0 = ay0;
        if (ax1 > x1) x1 = ax1;
        if (ay1 > y1) y1 = ay1;
      },
      addCircle(x, y, r) {
        const a = Math.abs(r);
        this.add(x - a, y - a, x + a, y + a);
      },
      everywhere() { all = true; },
      clear(ctx, w, h) {
        if (all) {
          ctx.clearRect(0, 0, w, h);
        } else if (x0 !== Infinity) {
          const b = padded();
          ctx.clearRect(b.x0, b.y0, b.x1 - b.x0, b.y1 - b.y0);
        }
        all = false;
        x0 = y0 = Infinity;
        x1 = y1 = -Infinity;
      },
      rect() {
        if (all) return { all: true };
        return x0 === Infinity ? null : padded();
      },
    };
  }

  // The default of a body's rests(S): the cluster slow and the body calm.
  function calm(S) {
    return S.speed <= REST_SPEED && S.agitation <= REST_AGITATION;
  }

  // Marks in a drawn box the page-space bounds of a box given in a body's local frame: local
  // points p map to (px, py) + rotate(rot) * scale(sx, sy) * p. pad (CSS px, not scaled) is
  // added on every side: line widths and shadow blur.
  function markPosed(box, px, py, rot, sx, sy, lx0, ly0, lx1, ly1, pad) {
    const c = Math.cos(rot), s = Math.sin(rot);
    const ax0 = lx0 * sx, ax1 = lx1 * sx, ay0 = ly0 * sy, ay1 = ly1 * sy;
    // The extent of a rotated box along each axis comes from its corners.
    const xa = ax0 * c, xb = ax1 * c, ya = ay0 * s, yb = ay1 * s;
    const xs = [xa - ya, xa - yb, xb - ya, xb - yb];
    const ua = ax0 * s, ub = ax1 * s, va = ay0 * c, vb = ay1 * c;
    const ys = [ua + va, ua + vb, ub + va, ub + vb];
    box.add(px + Math.min(xs[0], xs[1], xs[2], xs[3]) - pad, py + Math.min(ys[0], ys[1], ys[2], ys[3]) - pad,
      px + Math.max(xs[0], xs[1], xs[2], xs[3]) + pad, py + Math.max(ys[0], ys[1], ys[2], ys[3]) + pad);
  }

  // Mixes two colours (channel lists): a + (b - a)·t, channels kept fractional.
  function mixRgb(a, b, t) {
    return [a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t];
  }

  // Whether a palette differs from the one a cache was made for (the same record may be
  // edited in place); remembers it. memo: {} owned by the cache.
  const PALETTE_PARTS = ['body', 'glow', 'spec'];
  function paletteChanged(memo, pal) {
    const v = memo.v || (memo.v = new Float64Array(9));
    let changed = memo.pal !== pal;
    for (let i = 0; i < 3; i++) {
      const c = pal[PALETTE_PARTS[i]];
      for (let j = 0; j < 3; j++) {
        const x = c ? c[j] : 0;
        if (v[3 * i + j] !== x) { v[3 * i + j] = x; changed = true; }
      }
    }
    memo.pal = pal;
    return changed;
  }

  // The anchor record of a body whose points are offsets (u, v) about the drawn centre,
  // scaled by the pose, then turned: top, bottom, left, right and face in that order. R is
  // the body radius (the unit of the hop), r the length unit of the things hung on it.
  function anchorsAt(S, R, r, tu, tv, bu, bv, lu, lv, ru, rv, fu, fv) {
    const p = S.pose;
    const x0 = S.pos.x + S.cx + S.body.x;
    const y0 = S.pos.y + S.cy + S.body.y + p.dy * R;
    const c = Math.cos(p.rot);
    const s = Math.sin(p.rot);
    const at = (u, v) => ({ x: x0 + u * p.sx * c - v * p.sy * s, y: y0 + u * p.sx * s + v * p.sy * c });
    return {
      x: x0, y: y0, r, tilt: p.rot, sx: p.sx, sy: p.sy,
      top: at(tu, tv), bottom: at(bu, bv), left: at(lu, lv), right: at(ru, rv), face: at(fu, fv),
    };
  }

  // Boxed layout of a body whose parts reach `reach` px from its centre: room for the
  // reach and the trail budget on each side, within 0.88 of the window's shorter side.
  function reachLayout(S, W, H, reach) {
    const needed = 2 * reach + 2 * sized(S.cfg.trailBudget, 0);
    const box = Math.ceil(Math.min(needed + 40, Math.max(needed, 0.88 * Math.min(W, H))));
    return { box, spreadRoom: Math.max(20, (box - 2 * reach) / 2) };
  }

  // Centre guard: whatever the spring says, the cluster stays within the roaming range
  // (spreadRoom + trailBudget in boxed mode) plus the trail budget; its velocity is kept.
  function guardCentre(S) {
    const c = S.cluster;
    const tb = sized(S.cfg.trailBudget, 0);
    const lx = (S.fill ? S.limX : S.spreadRoom + tb) + tb;
    const ly = (S.fill ? S.limY : S.spreadRoom + tb) + tb;
    c.x = clamp(c.x, -lx, lx);
    c.y = clamp(c.y, -ly, ly);
  }

  // Hit test of a round body: the circle of radius r around the cluster centre (canvas px).
  function clusterHit(S, x, y, r) {
    const dx = x - (S.cx + S.cluster.x);
    const dy = y - (S.cy + S.cluster.y);
    return dx * dx + dy * dy <= r * r;
  }

  // Agitation target of the drop, fur and flame bodies: speed over 220 px/s, plus 0.6 when
  // "proactive" and `thinking` when "thinking", within 0..1.
  function agitationBySpeed(S, thinking) {
    let t = S.speed / 220;
    if (S.state === 'proactive') t += 0.6;
    else if (S.state === 'thinking') t += thinking;
    return clamp(t, 0, 1);
  }

  // Takes the record at index i out of a live list (keeping the order of the others) and
  // puts it in a pool of spent records for reuse, without making a new array.
  function recycle(list, pool, i) {
    const rec = list[i];
    for (let j = i; j < list.length - 1; j++) list[j] = list[j + 1];
    list.length -= 1;
    pool.push(rec);
  }

  // A seeded source of uniform numbers in [0, 1) (mulberry32), for fixtures and tests.
  function seeded(seed) {
    let a = (Number(seed) >>> 0) || 1;
    return function () {
      a = (a + 0x6D2B79F5) >>> 0;
      let t = a;
      t = Math.imul(t ^ (t >>> 15), t | 1);
      t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
      return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
    };
  }

  // The clock the mount hooks carry, else the page's one (frames.js).
  function frameClock(hooks, name) {
    if (hooks.frames && typeof hooks.frames.request === 'function') return hooks.frames;
    const kit = window.KestrowFrames;
    if (!kit || typeof kit.page !== 'function') throw new Error(name + ': frames.js must be loaded first');
    return kit.page();
  }

  // ---------- the shell ----------

  function createState(hooks, def) {
    return {
      def,
      hooks,
      cfg: hooks.config,         // the very config object; read live
      palettes: hooks.palettes,
      palName: 'cyan',
      pal: null,                 // current palette record
      canvas: null,
      ctx: null,
      extras: [],                // elements sized and moved with the canvas (attach)
      face: null,
      fill: true,                // layout mode of the last layout
      W: 0, H: 0,                // window inner size
      cw: 0, ch: 0,              // canvas size in CSS pixels
      dpr: 1,
      cx: 0, cy: 0,              // canvas centre
      box: 0,
      spreadRoom: 60,
      limX: 0, limY: 0,          // roaming range (fill) or walk range (boxed)
      margin: 0,                 // the body's margin of the roaming range (fill)
      worn: { top: 0, left: 0, right: 0 }, // how far what it wears reaches from its centre
      pos: { x: 0, y: 0 },       // page position of the canvas
      // The part of the canvas's coordinates (page px in fill mode) the canvas shows: the
      // whole of them, or the square round the body of a body with reach.
      view: { x: 0, y: 0, w: 0, h: 0 },
      goal: { x: 0, y: 0 },
      cluster: { x: 0, y: 0, vx: 0, vy: 0 },
      body: { x: 0, y: 0 },      // drawn centre
      speed: 0,
      state: 'idle',
      stateT: 0,
      clock: 0,
      agitation: 0,
      pose: { sx: 1, sy: 1, rot: 0, dy: 0 },
      pointer: { x: NO_POINTER, y: NO_POINTER, inside: false },
      drag: { on: false, dx: 0, dy: 0, moved: 0, id: 0 },
      faceArgs: { x: 0, y: 0, R: 46, k: 1, pal: null, glow: 1 }, // reused by drawFace
      drawn: drawnBox(),         // what the last frame drew
      walk: null,                // { sx, sy, ex, ey, t }
      builds: 0,
      destroyed: false,
      rand: typeof hooks.random === 'function' ? hooks.random : () => Math.random(),
      // Filled by the body's burst: the shell passes it on to onBurst.
      tellBurst(why, power) {
        const fn = hooks.onBurst;
        if (typeof fn === 'function') fn(why, power);
      },
    };
  }

  function pickPalette(S, name) {
    const table = S.palettes;
    if (typeof name === 'string' && Object.prototype.hasOwnProperty.call(table, name) && table[name]) {
      S.palName = name;
    } else if (table.cyan) {
      S.palName = 'cyan';
    } else {
      S.palName = Object.keys(table)[0];
    }
    S.pal = table[S.palName];
  }

  // The goal's range: the roaming range, narrowed at the top and at the sides (fill mode)
  // so that what the body wears, reaching S.worn px from its centre, stays on screen too.
  function goalRange(S) {
    const inset = (reach) => (S.fill ? Math.max(0, reach + WORN_GAP - S.margin) : 0);
    let x0 = -S.limX + inset(S.worn.left);
    let x1 = S.limX - inset(S.worn.right);
    let y0 = -S.limY + inset(S.worn.top);
    const y1 = S.limY;
    if (x0 > x1) x0 = x1 = (x0 + x1) / 2;
    if (y0 > y1) y0 = y1;
    return { x0, x1, y0, y1 };
  }

  function clampGoal(S) {
    const r = goalRange(S);
    S.goal.x = clamp(S.goal.x, r.x0, r.x1);
    S.goal.y = clamp(S.goal.y, r.y0, r.y1);
  }

  // The shared face component, whether its script published it on window or as a global
  // binding of its own.
  function faceKit() {
    /* global KestrowEyes */
    if (typeof KestrowEyes !== 'undefined' && KestrowEyes) return KestrowEyes;
    return window.KestrowEyes;
  }

  function mount(hooks, def) {
    const name = def.name;
    if (!hooks || !hooks.config || !hooks.palettes) throw new Error(name + ': config and palettes required');
    const ownFace = typeof def.createFace === 'function';
    const eyes = ownFace ? null : faceKit();
    if (!ownFace && (!eyes || typeof eyes.create !== 'function')) throw new Error(name + ': eyes.js must be loaded first');
    const frames = frameClock(hooks, name);
    const S = createState(hooks, def);
    const cfg = S.cfg;
    const onClick = hooks.onClick;
    const container = hooks.container || document.body;
    const view = hooks.view || {
      width: () => window.innerWidth || 0,
      height: () => window.innerHeight || 0,
      point: (x, y) => ({ x, y }),
    };

    const canvas = document.createElement('canvas');
    canvas.className = def.className;
    canvas.style.cssText = CANVAS_STYLE;
    container.appendChild(canvas);
    S.canvas = canvas;
    if (typeof def.attach === 'function') {
      try {
        S.ctx = def.attach(S, canvas);
      } catch (err) {
        canvas.remove();
        for (const el of S.extras) el.remove();
        throw err;
      }
    } else {
      S.ctx = canvas.getContext('2d');
    }

    S.face = ownFace ? def.createFace(S) : eyes.create(cfg.eye || {}, { random: S.rand });
    pickPalette(S, cfg.palette);
    if (typeof def.palette === 'function') def.palette(S);

    let laidRatio = 0;
    build();
    layout();
    restore();

    // ----- layout -----

    function layout() {
      const W = view.width();
      const H = view.height();
      S.W = W; S.H = H;
      laidRatio = window.devicePixelRatio || 1;
      S.fill = !!cfg.fill;
      const ratio = window.devicePixelRatio || 1;
      if (S.fill) {
        const cap = num(cfg.maxDpr, 0) || 2;
        S.dpr = Math.min(ratio, cap);
        S.cw = W; S.ch = H;
        S.cx = W / 2; S.cy = H / 2;
        S.box = Math.min(W, H);
        S.spreadRoom = Math.max(60, Math.min(W, H) / 2 - sized(cfg.radius, 46) - 10);
        S.pos.x = 0; S.pos.y = 0;
        const m = def.margin(S);
        S.margin = m;
        S.limX = Math.max(0, S.cx - m);
        S.limY = Math.max(0, S.cy - m);
      } else {
        S.dpr = Math.min(ratio, 2);
        const got = def.boxedLayout(S, W, H);
        S.box = got.box; S.spreadRoom = got.spreadRoom;
        S.cw = S.box; S.ch = S.box;
        S.cx = S.box / 2; S.cy = S.box / 2;
        S.limX = S.limY = 0.6 * sized(cfg.trailBudget, 0);
        S.pos.x = clamp(S.pos.x, 0, Math.max(0, W - S.box));
        S.pos.y = clamp(S.pos.y, 0, Math.max(0, H - S.box));
      }
      clampGoal(S);
      const v = S.view;
      const side = followSide();
      if (side) {
        v.w = side; v.h = side;
        followBody(true);
      } else {
        v.x = 0; v.y = 0; v.w = S.cw; v.h = S.ch;
      }
      const bw = Math.max(1, Math.round(v.w * S.dpr));
      const bh = Math.max(1, Math.round(v.h * S.dpr));
      if (sizeCanvas(canvas, bw, bh)) S.drawn.everywhere();
      for (const el of S.extras) sizeCanvas(el, bw, bh);
      applyCanvasPos();
      if (typeof def.layout === 'function') def.layout(S);
    }

    // Side of the square canvas that follows the body, or 0 when the canvas covers the
    // window: boxed mode, a body without reach, or a window too small to gain anything.
    function followSide() {
      if (!S.fill || typeof def.reach !== 'function') return 0;
      const side = Math.ceil(2 * (num(def.reach(S), 0) + FOLLOW_SLACK));
      return side > 0 && side < S.cw && side < S.ch ? side : 0;
    }

    // Centres the following canvas on the drawn centre, kept inside the window (what is
    // drawn past the window's edge shows nowhere), when it is more than the slack away from
    // there (or always); its corner lands on a whole device pixel. True when it moved.
    function followBody(always) {
      const v = S.view;
      const d = S.dpr || 1;
      const x = S.cx + S.body.x;
      const y = S.cy + S.body.y + S.pose.dy * num(cfg.radius, 46);
      const tx = Math.round(clamp(x - v.w / 2, 0, S.cw - v.w) * d) / d;
      const ty = Math.round(clamp(y - v.h / 2, 0, S.ch - v.h) * d) / d;
      if (!always && Math.abs(tx - v.x) <= FOLLOW_SLACK && Math.abs(ty - v.y) <= FOLLOW_SLACK) return false;
      v.x = tx;
      v.y = ty;
      return true;
    }

    function follows() {
      return S.fill && S.view.w > 0 && S.view.w < S.cw && S.view.h < S.ch;
    }

    // Sizes a canvas; true when its backing store changed (which clears it).
    function sizeCanvas(el, bw, bh) {
      const resized = el.width !== bw || el.height !== bh;
      if (el.width !== bw) el.width = bw;
      if (el.height !== bh) el.height = bh;
      el.style.width = S.view.w + 'px';
      el.style.height = S.view.h + 'px';
      return resized;
    }

    function applyCanvasPos() {
      let t = 'none';
      if (!S.fill) t = 'translate(' + Math.round(S.pos.x) + 'px,' + Math.round(S.pos.y) + 'px)';
      else if (follows()) t = 'translate(' + S.view.x + 'px,' + S.view.y + 'px)';
      canvas.style.transform = t;
      for (const el of S.extras) el.style.transform = t;
    }

    // Moves the cluster, the drawn centre and the body's parts by an offset.
    function shiftContents(dx, dy, why) {
      if (dx === 0 && dy === 0) return;
      S.cluster.x += dx; S.cluster.y += dy;
      S.body.x += dx; S.body.y += dy;
      def.shift(S, dx, dy, why);
    }

    // Puts the centre on the goal at rest at once.
    function land() {
      const dx = S.goal.x - S.cluster.x;
      const dy = S.goal.y - S.cluster.y;
      S.cluster.x = S.goal.x; S.cluster.y = S.goal.y;
      S.cluster.vx = 0; S.cluster.vy = 0;
      def.shift(S, dx, dy, 'snap');
      S.body.x = S.goal.x; S.body.y = S.goal.y;
    }

    function freeRoom() {
      return { x: Math.max(0, S.W - S.box), y: Math.max(0, S.H - S.box) };
    }

    function moveCanvasTo(x, y) {
      const room = freeRoom();
      const nx = clamp(x, 0, room.x);
      const ny = clamp(y, 0, room.y);
      const dx = nx - S.pos.x;
      const dy = ny - S.pos.y;
      S.pos.x = nx; S.pos.y = ny;
      applyCanvasPos();
      shiftContents(-dx, -dy, 'drag');
    }

    // ----- saved position -----

    function restore() {
      const saved = parseSavedPosition(readStorage(cfg.storageKey));
      S.walk = null;
      if (S.fill) {
        const g = fillPlace(saved, S.limX, S.limY);
        S.goal.x = g.x; S.goal.y = g.y;
        clampGoal(S);
        land();
      } else {
        const room = freeRoom();
        S.pos.x = saved.fx == null ? room.x - 20 : saved.fx * room.x;
        S.pos.y = saved.fy == null ? room.y - 20 : saved.fy * room.y;
        S.pos.x = clamp(S.pos.x, 0, room.x);
        S.pos.y = clamp(S.pos.y, 0, room.y);
        applyCanvasPos();
      }
    }

    function save() {
      let fx, fy;
      if (S.fill) {
        fx = S.limX > 0 ? (S.goal.x / S.limX + 1) / 2 : 0.5;
        fy = S.limY > 0 ? (S.goal.y / S.limY + 1) / 2 : 0.5;
      } else {
        fx = S.pos.x / Math.max(1, S.W - S.box);
        fy = S.pos.y / Math.max(1, S.H - S.box);
      }
      writeStorage(cfg.storageKey, JSON.stringify({ fx, fy }));
    }

    // ----- geometry -----

    function build() {
      S.builds += 1;
      def.build(S);
    }

    // ----- pointer -----

    function setInside(inside) {
      if (inside === S.pointer.inside) return;
      S.pointer.inside = inside;
      canvas.style.pointerEvents = inside ? 'auto' : 'none';
      canvas.style.cursor = inside ? 'grab' : '';
      const fn = hooks.onHover;
      if (typeof fn === 'function') fn(inside);
    }

    function hover(x, y) {
      setInside(!!def.hit(S, x - S.pos.x, y - S.pos.y));
    }

    function onMove(e) {
      wake();
      const p = view.point(e.clientX, e.clientY);
      S.pointer.x = p.x;
      S.pointer.y = p.y;
      if (!S.drag.on) {
        hover(p.x, p.y);
        return;
      }
      if (e.buttons === 0) {
        // The release never reached us (the window may have been click-through then).
        endDrag(false);
        hover(p.x, p.y);
        return;
      }
      S.drag.moved += Math.abs(e.movementX || 0) + Math.abs(e.movementY || 0);
      if (S.fill) {
        S.goal.x = p.x - S.drag.dx - S.cx;
        S.goal.y = p.y - S.drag.dy - S.cy;
        clampGoal(S);
      } else {
        moveCanvasTo(p.x - S.drag.dx, p.y - S.drag.dy);
      }
    }

    function onDown(e) {
      wake();
      if (!S.pointer.inside || S.drag.on) return;
      if (e.button !== 0) return; // the secondary button belongs to the page's menu
      const p = view.point(e.clientX, e.clientY);
      S.drag.on = true;
      S.drag.moved = 0;
      S.drag.id = e.pointerId;
      if (S.fill) {
        S.drag.dx = p.x - (S.cx + S.goal.x);
        S.drag.dy = p.y - (S.cy + S.goal.y);
      } else {
        S.drag.dx = p.x - S.pos.x;
        S.drag.dy = p.y - S.pos.y;
      }
      S.walk = null; // a hand on the body wins over a running walk
      if (typeof def.press === 'function') def.press(S, p.x, p.y);
      canvas.style.cursor = 'grabbing';
      try { canvas.setPointerCapture(e.pointerId); } catch (err) { /* ignored */ }
      e.preventDefault();
    }

    function endDrag(released) {
      if (!S.drag.on) return;
      S.drag.on = false;
      wake();
      canvas.style.cursor = S.pointer.inside ? 'grab' : '';
      try {
        if (canvas.hasPointerCapture(S.drag.id)) canvas.releasePointerCapture(S.drag.id);
      } catch (err) { /* ignored */ }
      if (released && S.drag.moved < CLICK_PATH) {
        def.click(S);
        S.face.poke();
        if (typeof onClick === 'function') onClick();
      } else if (S.drag.moved >= CLICK_PATH) {
        save();
      }
    }

    const onUp = () => endDrag(true);
    const onLost = () => endDrag(false);
    // The viewport also changes when only the part of the window it shows does (see
    // page-view.js): laid out again only when the window's size changed.
    const onResize = () => {
      if (S.destroyed) return;
      if (view.width() !== S.W || view.height() !== S.H || (window.devicePixelRatio || 1) !== laidRatio) layout();
    };

    // ----- frame loop -----

    let raf = 0;
    let last = null;
    let paced = false;         // the last frame asked for a paced next one
    let wakeUntil = 0;         // performance.now() until which every display frame is drawn
    const faceIn = { speed: 0, agitation: 0, state: 'idle', pointerX: 0, pointerY: 0, faceX: 0, faceY: 0 };

    function simulate(dt) {
      S.stateT += dt;
      S.clock += dt;
      const w = S.walk;
      if (w) {
        const time = sized(cfg.walk && cfg.walk.time, 0.75);
        w.t += dt;
        const p = time > 0 ? clamp(w.t / time, 0, 1) : 1;
        const e = easeInOut(p);
        S.goal.x = w.sx + (w.ex - w.sx) * e;
        S.goal.y = w.sy + (w.ey - w.sy) * e;
        if (p >= 1) S.walk = null;
      }
      const bob = typeof def.bob === 'function' ? def.bob(S)
        : S.state === 'idle' ? 3 * Math.sin(1.5 * S.stateT) : 0;
      const c = S.cluster;
      c.vx += ((S.goal.x - c.x) * def.springK - c.vx * def.springD) * dt;
      c.vy += ((S.goal.y + bob - c.y) * def.springK - c.vy * def.springD) * dt;
      c.x += c.vx * dt;
      c.y += c.vy * dt;
      S.speed = Math.sqrt(c.vx * c.vx + c.vy * c.vy);
      S.agitation = lerp(S.agitation, def.agitationTarget(S), approach(0.004, dt));
      def.step(S, dt);
      if (!def.ownsCentre) { S.body.x = c.x; S.body.y = c.y; }
      faceIn.speed = S.speed;
      faceIn.agitation = S.agitation;
      faceIn.state = S.state;
      faceIn.pointerX = S.pointer.x;
      faceIn.pointerY = S.pointer.y;
      if (typeof def.facePoint === 'function') {
        def.facePoint(S, faceIn);
      } else {
        faceIn.faceX = S.pos.x + S.cx + S.body.x;
        faceIn.faceY = S.pos.y + S.cy + S.body.y;
      }
      S.face.update(dt, faceIn);
    }

    function draw() {
      if (follows() && followBody(false)) {
        applyCanvasPos();
        S.drawn.everywhere(); // what it holds was drawn for the old place
        if (typeof def.moved === 'function') def.moved(S);
      }
      const ctx = S.ctx;
      if (!ctx) { def.draw(S, null); return; }
      const d = S.dpr;
      ctx.setTransform(d, 0, 0, d, -S.view.x * d, -S.view.y * d);
      ctx.globalCompositeOperation = 'source-over';
      ctx.globalAlpha = 1;
      S.drawn.clear(ctx, S.cw, S.ch);
      def.draw(S, ctx);
      if (!def.marksDrawn) S.drawn.everywhere();
    }

    // Advances the simulation by the time since the last frame: one step of at most MAX_DT
    // after a display frame (a slow page slows down instead of jumping), steps of MAX_DT
    // after a paced one, and after any frame of a body that catches up.
    function advance(elapsed) {
      let left = Math.min(elapsed, paced || def.catchUp ? PACED_MAX_DT : MAX_DT);
      do {
        const dt = Math.min(left, MAX_DT);
        simulate(dt);
        left -= dt;
      } while (left > 1e-6);
    }

    function faceAsleep() {
      return typeof S.face.expression === 'function' && S.face.expression() === 'asleep';
    }

    // Frames a second the body needs next: 0 (every display frame) while anything moves.
    function restRate(now) {
      if (now < wakeUntil || S.drag.on || S.walk) return 0;
      if (typeof def.rests === 'function' ? !def.rests(S) : !calm(S)) return 0;
      const fps = num(cfg.restFps, REST_FPS);
      if (!(fps > 0)) return 0;
      return faceAsleep() ? Math.min(fps, SLEEP_FPS) : fps;
    }

    function frame(now) {
      raf = 0;
      if (S.destroyed) return;
      raf = frames.request(frame);
      const elapsed = last == null ? 0 : Math.max(0, (now - last) / 1000);
      last = now;
      advance(elapsed);
      draw();
      const rate = restRate(now);
      paced = rate > 0;
      frames.pace(rate);
      if (sampler) {
        const fn = sampler;
        sampler = null;
        fn(placement());
      }
    }

    // Where the body's canvases show in the window, from back to front (see sample).
    let sampler = null;
    function placement() {
      const x = S.fill ? S.view.x : Math.round(S.pos.x);
      const y = S.fill ? S.view.y : Math.round(S.pos.y);
      const w = S.view.w, h = S.view.h;
      return [canvas].concat(S.extras).map((el) => ({ el, x, y, w, h }));
    }

    // Input or a change: every display frame again, at once and for a while.
    function wake() {
      if (S.destroyed) return;
      wakeUntil = window.performance.now() + WAKE_MS;
      paced = false;
      frames.pace(0);
    }

    function onVisibility() {
      if (document.hidden) {
        if (raf) frames.cancel(raf);
        raf = 0;
      } else if (!S.destroyed && !raf) {
        last = null;
        raf = frames.request(frame);
      }
    }

    // ----- listeners -----

    // One list for adding and removing, so destroy takes away exactly what mount added.
    const CAPTURE = true;
    const LISTENERS = [
      [window, 'pointermove', onMove, CAPTURE],
      [canvas, 'pointerdown', onDown, false],
      [window, 'pointerup', onUp, CAPTURE],
      [window, 'pointercancel', onLost, CAPTURE],
      [canvas, 'lostpointercapture', onLost, false],
      [window, 'blur', onLost, false],
      [window, 'resize', onResize, false],
      [document, 'visibilitychange', onVisibility, false],
    ];
    for (const [target, type, fn, capture] of LISTENERS) target.addEventListener(type, fn, capture);

    if (!document.hidden) raf = frames.request(frame);

    // ----- the PetBody -----

    return {
      el: canvas,
      cfg,
      setState(s) {
        if (s === S.state) return;
        S.state = s;
        S.stateT = 0;
        wake();
        const b = cfg.burst || {};
        if (s === 'happy') def.burst(S, num(b.happy, 0), 'happy');
        else if (s === 'proactive') def.burst(S, num(b.hello, 0), 'hello');
      },
      state() { return S.state; },
      // Where the last frame drew, in the window's CSS px ({x0, y0, x1, y1}), null when
      // nothing, or {all: true} when that is not known. A body that draws its own canvas
      // (or more than one) may have drawn anywhere on them: their square when they follow it.
      drawn() {
        if (typeof def.attach !== 'function' && !S.extras.length) return S.drawn.rect();
        if (!follows()) return { all: true };
        const v = S.view;
        return { x0: v.x, y0: v.y, x1: v.x + v.w, y1: v.y + v.h };
      },
      walk(dx, dy) {
        const sx = S.goal.x;
        const sy = S.goal.y;
        const r = goalRange(S);
        const ex = clamp(sx + num(dx, 0), r.x0, r.x1);
        const ey = clamp(sy + num(dy, 0), r.y0, r.y1);
        S.walk = { sx, sy, ex, ey, t: 0 };
        wake();
      },
      setCursor(x, y) {
        S.pointer.x = num(x, NO_POINTER);
        S.pointer.y = num(y, NO_POINTER);
      },
      debug() {
        const rec = {
          goal: { x: Math.round(S.goal.x), y: Math.round(S.goal.y) },
          cluster: { x: Math.round(S.cluster.x), y: Math.round(S.cluster.y) },
          body: { x: Math.round(S.body.x), y: Math.round(S.body.y) },
          plates: 0,
          builds: S.builds,
          drag: S.drag.on,
          agit: Math.round(S.agitation * 100) / 100,
          drawn: S.drawn.rect(),
        };
        if (typeof def.debug === 'function') def.debug(S, rec);
        return rec;
      },
      setPalette(name) {
        if (typeof name !== 'string' || !Object.prototype.hasOwnProperty.call(S.palettes, name) || !S.palettes[name]) return;
        S.palName = name;
        S.pal = S.palettes[name];
        cfg.palette = name;
        if (typeof def.palette === 'function') def.palette(S);
        wake();
      },
      rebuild() {
        build();
        layout();
        wake();
      },
      fastForward(sec) {
        const step = 1 / 60;
        for (let acc = 0; acc < sec; acc += step) simulate(step);
      },
      place(fx, fy, snap) {
        wake();
        if (S.fill) {
          S.walk = null;
          S.goal.x = (2 * num(fx, DEFAULT_FX) - 1) * S.limX;
          S.goal.y = (2 * num(fy, DEFAULT_FY) - 1) * S.limY;
          clampGoal(S);
          if (snap) land();
        } else {
          const room = freeRoom();
          S.pos.x = clamp(num(fx, 0) * room.x, 0, room.x);
          S.pos.y = clamp(num(fy, 0) * room.y, 0, room.y);
          applyCanvasPos();
        }
      },
      bounds() {
        return {
          x: S.pos.x, y: S.pos.y, size: S.box,
          cx: S.pos.x + S.cx + S.body.x, cy: S.pos.y + S.cy + S.body.y,
        };
      },
      anchors() { return def.anchors(S); },
      // fn(layers) runs once right after the next frame is drawn, in the same task, so that
      // it may read what the canvases hold (a WebGL canvas keeps its frame only until it
      // shows): layers [{el, x, y, w, h}] are the body's canvases from back to front and
      // where each shows in the window (CSS px). A later call replaces one not yet run.
      sample(fn) { sampler = typeof fn === 'function' ? fn : null; },
      pose(p) {
        const q = S.pose;
        if (p == null) { q.sx = 1; q.sy = 1; q.rot = 0; q.dy = 0; return; }
        q.sx = num(p.sx, 1);
        q.sy = num(p.sy, 1);
        q.rot = num(p.rot, 0);
        q.dy = num(p.dy, 0);
      },
      face() { return S.face; },
      // What the body wears reaches this far (px) from its centre, up and to either side:
      // the edge clamp keeps that on screen too.
      wear(reach) {
        const r = reach || {};
        const next = { top: Math.max(0, num(r.top, 0)), left: Math.max(0, num(r.left, 0)), right: Math.max(0, num(r.right, 0)) };
        const w = S.worn;
        if (next.top === w.top && next.left === w.left && next.right === w.right) return;
        S.worn = next;
        clampGoal(S);
        wake();
      },
      nudge(dx, dy) {
        wake();
        if (S.fill) {
          S.goal.x += num(dx, 0);
          S.goal.y += num(dy, 0);
          clampGoal(S);
        } else {
          moveCanvasTo(S.pos.x + num(dx, 0), S.pos.y + num(dy, 0));
        }
      },
      resetPos() {
        removeStorage(cfg.storageKey);
        restore();
      },
      destroy() {
        if (S.destroyed) return;
        S.destroyed = true;
        if (raf) frames.cancel(raf);
        raf = 0;
        frames.pace(0); // the next body, or whatever else runs on the clock, sets its own
        for (const [target, type, fn, capture] of LISTENERS) target.removeEventListener(type, fn, capture);
        canvas.remove();
        for (const el of S.extras) el.remove();
        if (typeof def.detach === 'function') def.detach(S);
      },
    };
  }

  // Marks the face's reach in the drawn box: the eyes, brows and mouth stay within 1.3 face
  // radii of its centre on each axis (so within 1.85 radii whichever way it turns), the
  // gaze shifts them by up to 9 px, the eyes' glow blurs round them, and the scale grows it
  // all about the centre. ctx is scaled to CSS pixels and may carry a translation (a hop)
  // or, for a face drawn under the body's own transform, that transform: the centre is
  // taken through it and its scale counts too. The marks are in window coordinates, like
  // the drawing: the shift of a canvas that follows the body (S.view) is taken out again.
  function markFace(S, ctx, x, y, Rk, glow, sx, sy) {
    const m = ctx.getTransform();
    const d = S.dpr || 1;
    const px = (m.a * x + m.c * y + m.e) / d + S.view.x;
    const py = (m.b * x + m.d * y + m.f) / d + S.view.y;
    const ctxScale = Math.max(1, Math.hypot(m.a, m.b) / d, Math.hypot(m.c, m.d) / d);
    const scale = Math.max(1, Math.abs(sx), Math.abs(sy)) * ctxScale;
    const reach = (1.85 * Rk + 12) * scale + 20 * Math.max(1, glow);
    S.drawn.addCircle(px, py, reach);
  }

  // Draws the body's face at (x, y), transformed about that point by the pose (scaled
  // first, then turned). R is the body radius, k the perspective scale; sx, sy replace
  // the pose's scale when given (a body that squashes itself on top of the pose).
  function drawFace(S, ctx, x, y, R, k, glow, sx, sy) {
    const a = S.faceArgs;
    const p = S.pose;
    a.x = x; a.y = y; a.R = R; a.k = k; a.pal = S.pal; a.glow = glow;
    const fsx = sx === undefined ? p.sx : sx;
    const fsy = sy === undefined ? p.sy : sy;
    markFace(S, ctx, x, y, R * k, glow, fsx, fsy);
    ctx.save();
    ctx.globalAlpha = 1;
    ctx.globalCompositeOperation = 'source-over';
    ctx.translate(x, y);
    if (p.rot) ctx.rotate(p.rot);
    ctx.scale(fsx, fsy);
    ctx.translate(-x, -y);
    S.face.draw(ctx, a);
    ctx.restore();
  }

  // Draws the body's face at (x, y) under the transform the caller has already put on the
  // context (the pose, and whatever else moves the face with the body).
  function drawFaceUnder(S, ctx, x, y, R, k, glow) {
    const a = S.faceArgs;
    a.x = x; a.y = y; a.R = R; a.k = k; a.pal = S.pal; a.glow = glow;
    markFace(S, ctx, x, y, R * k, glow, 1, 1);
    ctx.save();
    ctx.globalAlpha = 1;
    ctx.globalCompositeOperation = 'source-over';
    S.face.draw(ctx, a);
    ctx.restore();
  }

  window.KestrowBodyShell = {
    mount,
    drawFace,
    drawFaceUnder,
    calm,
    clamp,
    lerp,
    num,
    tuned,
    sized,
    easeInOut,
    approach,
    rgba,
    parseSavedPosition,
    fillPlace,
    drawnBox,
    markPosed,
    seeded,
    mixRgb,
    paletteChanged,
    anchorsAt,
    reachLayout,
    guardCentre,
    clusterHit,
    agitationBySpeed,
    recycle,
    DEFAULT_FX,
    DEFAULT_FY,
    CLICK_PATH,
    MAX_DT,
  };
})();
