// The flame body: three tongues of fire nested inside one another (outer, middle, core),
// each a closed curve flickering on its own clock, leaning away from the way the body
// moves and flaring up when poked or pleased; side flames lick off its flanks now and then,
// embers drift up off the top and a warm halo glows underneath. Fire is light: the tongues
// are drawn additively, dense at the base and fading out toward the tip, each over a
// blurred shadow of its own colour.
//
// Publishes FlamePet = { mount(hooks) -> PetBody, kit }, built on KestrowBodyShell
// (body-shell.js, loaded first). Tuning: FLAME_CONFIG (flame.config.js).
(function () {
  'use strict';

  const Shell = window.KestrowBodyShell;
  const { clamp, lerp, num, tuned, sized, rgba, mixRgb, paletteChanged, approach, markPosed } = Shell;
  const TAU = 2 * Math.PI;
  const SIDE_POINTS = 13;
  // Embers read from the configuration are kept to the settings slider's range: the rate
  // drives the drawing cost, and a hand-edited settings file must not flood the pet.
  const EMBERS_MAX = 3;
  const EMBERS_DEFAULT = 1;
  const BUSY_LEAN_SPEED = 10;
  const WHITE = [255, 255, 255];
  // Skia cuts a shadow's blur off at three sigmas, sigma being half the blur.
  const BLUR_REACH = 1.5;

  function radiusOf(cfg) { return sized(cfg.radius, 46); }
  function reachOf(cfg) {
    return radiusOf(cfg) * Math.max(1.1 * sized(cfg.width, 1), sized(cfg.height, 1.25) + 0.4) + 8;
  }

  // The ember rate the body uses: `embers` within 0..3, the default 1 when it is not a
  // finite number.
  function emberRate(cfg) {
    return clamp(tuned(cfg.embers, EMBERS_DEFAULT), 0, EMBERS_MAX);
  }

  function makeFlame() {
    const seeds = new Float64Array(3);
    let flare = 0;
    let lean = 0, leanV = 0;
    let emberTimer = 0;
    const embers = [];
    const emberPool = [];
    const licks = [];
    const lickPool = [];
    // Tongue outline, local to the centre: 13 points a side.
    const LX = new Float64Array(SIDE_POINTS), LY = new Float64Array(SIDE_POINTS);
    const RX = new Float64Array(SIDE_POINTS), RY = new Float64Array(SIDE_POINTS);
    const box = { x0: 0, y0: 0, x1: 0, y1: 0 };
    const paints = { memo: {}, R: NaN, height: NaN, glow: NaN };
    const at = { S: null, px: 0, py: 0 }; // the frame being drawn: its centre under the hop

    // Marks a box of the local frame (about the centre, under the pose) as drawn.
    function mark(x0, y0, x1, y1, pad) {
      const p = at.S.pose;
      markPosed(at.S.drawn, at.px, at.py, p.rot, p.sx, p.sy, x0, y0, x1, y1, pad);
    }

    function sparks(S, count, power) {
      const R = radiusOf(S.cfg);
      for (let k = 0; k < count; k++) {
        const e = emberPool.pop() || {};
        e.x = S.cluster.x + (S.rand() - 0.5) * R;
        e.y = S.cluster.y - (0.2 + 0.7 * S.rand()) * R;
        e.vx = (S.rand() * 2 - 1) * 120 * power;
        e.vy = -(60 + 120 * S.rand()) * power;
        e.r = 1.5 + 2 * S.rand();
        e.age = 0;
        e.life = 0.7 + 0.6 * S.rand();
        e.hot = S.rand() < 0.4;
        embers.push(e);
      }
    }

    function stepEmbers(S, dt) {
      const rate = emberRate(S.cfg) * (0.9 + 2.5 * S.agitation + 4 * flare + (S.state === 'thinking' ? 1.5 : 0));
      emberTimer -= dt * rate;
      if (emberTimer <= 0) {
        emberTimer = 0.5 + 0.5 * S.rand();
        sparks(S, 1, 0.5);
      }
      const clock = S.clock;
      for (let i = embers.length - 1; i >= 0; i--) {
        const e = embers[i];
        e.age += dt;
        e.vy -= 40 * dt;
        e.vx += 60 * Math.sin(6 * clock + 7 * e.r) * dt;
        e.vx *= 1 - 1.6 * dt;
        e.x += e.vx * dt;
        e.y += e.vy * dt;
        if (e.age > e.life) Shell.recycle(embers, emberPool, i);
      }
    }

    function stepLicks(S, dt) {
      if (S.rand() < dt * (1.2 + 3 * S.agitation + 4 * flare)) {
        const l = lickPool.pop() || {};
        l.side = S.rand() < 0.5 ? -1 : 1;
        l.u = 0.25 + 0.35 * S.rand();
        l.age = 0;
        l.life = 0.35 + 0.35 * S.rand();
        licks.push(l);
      }
      for (let i = licks.length - 1; i >= 0; i--) {
        const l = licks[i];
        l.age += dt;
        if (l.age > l.life) Shell.recycle(licks, lickPool, i);
      }
    }

    // ----- drawing -----

    function ensurePaints(S, ctx, R) {
      const cfg = S.cfg;
      const height = sized(cfg.height, 1.25);
      const glow = tuned(cfg.glow, 0.8);
      const P = paints;
      if (!paletteChanged(P.memo, S.pal) && P.R === R && P.height === height && P.glow === glow) return P;
      P.R = R; P.height = height; P.glow = glow;
      const pal = S.pal;
      const outer = pal.body;
      const middle = mixRgb(pal.body, pal.glow, 0.75);
      const core = mixRgb(pal.glow, pal.spec, 0.7);
      const halo = ctx.createRadialGradient(0, 0, 0, 0, 0, 1);
      halo.addColorStop(0, rgba(pal.glow, 0.28 * glow));
      halo.addColorStop(0.5, rgba(pal.glow, 0.10 * glow));
      halo.addColorStop(1, rgba(pal.glow, 0));
      P.halo = halo;
      P.hot = rgba(pal.spec, 1);
      P.warm = rgba(pal.glow, 1);
      P.outerShadow = rgba(outer, 0.8);
      P.outer = vertical(ctx, 0.7 * R, -1.1 * height * R, [[0, outer, 0.85], [0.45, outer, 0.7], [1, outer, 0]]);
      P.lick = rgba(mixRgb(outer, pal.glow, 0.5), 1);
      P.middleShadow = rgba(pal.glow, 0.8);
      P.middle = vertical(ctx, 0.7 * R, -0.75 * height * R, [[0, middle, 0.9], [0.5, middle, 0.75], [1, middle, 0]]);
      P.coreShadow = rgba(core, 0.9);
      P.core = vertical(ctx, 0.7 * R, -0.45 * height * R,
        [[0, mixRgb(core, WHITE, 0.5), 0.95], [0.6, core, 0.8], [1, core, 0]]);
      return P;
    }

    function vertical(ctx, from, to, stops) {
      const g = ctx.createLinearGradient(0, from, 0, to);
      for (const [at, c, a] of stops) g.addColorStop(at, rgba(c, a));
      return g;
    }

    // One tongue's outline into the path, local to the centre; its bounds go into `box`.
    function tongue(S, ctx, R, s, seed, l, f) {
      const cfg = S.cfg;
      const W = R * sized(cfg.width, 1) * s;
      const H = R * sized(cfg.height, 1.25) * s * (1 + 0.3 * flare);
      const base = 0.7 * R * s;
      const k = tuned(cfg.flicker, 1);
      const c = S.clock;
      const rise = (0.7 * R * s + H) * (1 + 0.07 * k * Math.sin(6.5 * f * c + seed));
      const swayA = 0.12 * Math.sin(3.7 * f * c + seed);
      let x0 = -W, x1 = W, y0 = base + 0.6 * W, y1 = base + 0.6 * W;
      for (let i = 0; i < SIDE_POINTS; i++) {
        const u = i / 12;
        const w = W * (0.08 + 0.92 * Math.pow(Math.sin(Math.PI * Math.min(1, 0.22 + 0.78 * u)), 0.7) * (1 - 0.45 * u));
        const nl = 0.5 * Math.sin(6.1 * f * c + 8 * u + seed) + 0.3 * Math.sin(9.7 * f * c + 13 * u + 1.7 * seed);
        const nr = 0.5 * Math.sin(5.6 * f * c + 7 * u + seed + 2.1) + 0.3 * Math.sin(10.3 * f * c + 12 * u + 2.3 * seed);
        const sway = (swayA + 0.08 * Math.sin(7.9 * f * c + 5 * u + 2 * seed)) * R * u * u * k;
        const offset = sway + l * u * u;
        const hy = base - rise * u;
        LX[i] = offset - w * (1 + 0.22 * k * u * nl);
        RX[i] = offset + w * (1 + 0.22 * k * u * nr);
        LY[i] = hy;
        RY[i] = hy;
        if (LX[i] < x0) x0 = LX[i];
        if (RX[i] > x1) x1 = RX[i];
        if (hy < y0) y0 = hy;
        if (hy > y1) y1 = hy;
      }
      box.x0 = x0; box.x1 = x1; box.y0 = y0; box.y1 = y1;
      ctx.beginPath();
      ctx.moveTo(LX[0], LY[0]);
      ctx.quadraticCurveTo(0, base + 0.6 * W, RX[0], RY[0]);
      for (let j = 1; j <= 12; j++) {
        const m = Math.min(j + 1, 12);
        ctx.quadraticCurveTo(RX[j], RY[j], (RX[j] + RX[m]) / 2, (RY[j] + RY[m]) / 2);
      }
      for (let j = 12; j >= 1; j--) {
        ctx.quadraticCurveTo(LX[j], LY[j], (LX[j] + LX[j - 1]) / 2, (LY[j] + LY[j - 1]) / 2);
      }
      ctx.closePath();
    }

    // One tongue over a blurred shadow of its colour: scale s, seed number i, lean l, rate f.
    function drawTongue(S, ctx, R, s, i, l, f, shadow, blur, paint) {
      ctx.shadowColor = shadow;
      ctx.shadowBlur = blur;
      tongue(S, ctx, R, s, seeds[i], l, f);
      mark(box.x0, box.y0, box.x1, box.y1, BLUR_REACH * blur + 1);
      ctx.fillStyle = paint;
      ctx.fill();
    }

    // Whether the body's own parts still fly (droplets, a bounce, a ringing surface...).
    function flying() {
      return flare > 0.05 || Math.abs(leanV) > BUSY_LEAN_SPEED;
    }

    return {
      name: 'flame',
      className: 'flame-pet',
      springK: 140,
      springD: 13,
      marksDrawn: true,

      // Calm enough for the resting pace: the shell's test, and nothing of its own flying.
      rests(S) {
        return Shell.calm(S) && !flying();
      },

      margin(S) { return reachOf(S.cfg); },

      boxedLayout(S, W, H) { return Shell.reachLayout(S, W, H, reachOf(S.cfg)); },

      // Taller than wide: above the centre the distance counts only 0.7.
      hit(S, x, y) {
        const r = 1.15 * radiusOf(S.cfg);
        const dx = x - (S.cx + S.cluster.x);
        let dy = y - (S.cy + S.cluster.y);
        if (dy < 0) dy *= 0.7;
        return dx * dx + dy * dy <= r * r;
      },

      agitationTarget(S) { return Shell.agitationBySpeed(S, 0.35); },

      // New tongue seeds, no embers; side licks live on.
      build(S) {
        for (let i = 0; i < 3; i++) seeds[i] = S.rand() * 9;
        while (embers.length) emberPool.push(embers.pop());
      },

      shift(S, dx, dy, why) {
        if (why !== 'drag') return;
        for (let i = 0; i < embers.length; i++) {
          embers[i].x += dx;
          embers[i].y += dy;
        }
      },

      step(S, dt) {
        Shell.guardCentre(S);
        flare = lerp(flare, 0, approach(0.2, dt));
        const R = radiusOf(S.cfg);
        const want = clamp(-0.12 * S.cluster.vx * tuned(S.cfg.lean, 1), -1.2 * R, 1.2 * R);
        leanV += ((want - lean) * 70 - leanV * 8) * dt;
        lean += leanV * dt;
        stepEmbers(S, dt);
        stepLicks(S, dt);
      },

      burst(S, base, why) {
        const b = S.cfg.burst || {};
        const power = num(base, 0) * tuned(b.spread, 1);
        S.tellBurst(why, Math.round(100 * power));
        if (!(power > 0)) return;
        flare = Math.min(1.6, flare + power);
        sparks(S, Math.round(tuned(b.sparks, 14) * Math.min(power, 1.5)), power);
        leanV += (S.rand() * 2 - 1) * 300 * power;
      },

      click(S) {
        this.burst(S, num(S.cfg.burst && S.cfg.burst.poke, 0), 'poke');
      },

      draw(S, ctx) {
        const cfg = S.cfg;
        const R = radiusOf(cfg);
        const glow = tuned(cfg.glow, 0.8);
        const height = sized(cfg.height, 1.25);
        const width = sized(cfg.width, 1);
        const P = ensurePaints(S, ctx, R);
        const pose = S.pose;
        const x = S.cx + S.cluster.x;
        const y = S.cy + S.cluster.y;
        const px = x, py = y + pose.dy * R;
        at.S = S; at.px = px; at.py = py;
        ctx.translate(px, py);
        if (pose.rot) ctx.rotate(pose.rot);
        ctx.scale(pose.sx, pose.sy);

        if (glow > 0.01) {
          const hr = R * (1.9 + 0.5 * flare);
          mark(-hr, 0.2 * R - hr, hr, 0.2 * R + hr, 1);
          ctx.save();
          ctx.translate(0, 0.2 * R);
          ctx.scale(hr, hr);
          ctx.fillStyle = P.halo;
          ctx.fillRect(-1, -1, 2, 2);
          ctx.restore();
        }

        for (let i = 0; i < embers.length; i++) {
          const e = embers[i];
          const p = e.age / e.life;
          const ex = e.x - S.cluster.x, ey = e.y - S.cluster.y;
          const r = e.r * (1 - 0.6 * p);
          mark(ex - r, ey - r, ex + r, ey + r, 1);
          ctx.globalAlpha = clamp(0.9 * (1 - p), 0, 1);
          ctx.fillStyle = e.hot ? P.hot : P.warm;
          ctx.beginPath();
          ctx.arc(ex, ey, r, 0, TAU);
          ctx.fill();
        }
        ctx.globalAlpha = 1;

        ctx.globalCompositeOperation = 'lighter';
        const blur = 18 * (glow + 0.4);
        drawTongue(S, ctx, R, 1, 0, lean, 1, P.outerShadow, blur, P.outer);

        if (licks.length) {
          ctx.fillStyle = P.lick;
          for (let i = 0; i < licks.length; i++) {
            const l = licks[i];
            const p = l.age / l.life;
            const side = l.side;
            const lx = side * R * width * (0.55 + 0.5 * p) + 0.3 * lean;
            const ly = 0.7 * R - (0.7 * R + height * R) * (l.u + 0.35 * p);
            const sx0 = lx - 0.3 * R * side, sy0 = ly + 0.3 * R;
            const c1x = lx + 0.32 * R * side * (1 + p), c1y = ly + 0.05 * R;
            const tx = lx + side * R * (0.1 + 0.3 * p), ty = ly - R * (0.3 + 0.5 * p);
            const c2x = lx - 0.12 * R * side, c2y = ly - 0.1 * R;
            mark(Math.min(sx0, c1x, tx, c2x), Math.min(sy0, c1y, ty, c2y),
              Math.max(sx0, c1x, tx, c2x), Math.max(sy0, c1y, ty, c2y), BLUR_REACH * blur + 1);
            ctx.globalAlpha = clamp(0.6 * Math.sin(Math.PI * p), 0, 1);
            ctx.beginPath();
            ctx.moveTo(sx0, sy0);
            ctx.quadraticCurveTo(c1x, c1y, tx, ty);
            ctx.quadraticCurveTo(c2x, c2y, sx0, sy0);
            ctx.fill();
          }
          ctx.globalAlpha = 1;
        }

        drawTongue(S, ctx, R, 0.72, 1, 0.8 * lean, 1.25, P.middleShadow, 14 * (glow + 0.4), P.middle);
        drawTongue(S, ctx, R, 0.44, 2, 0.6 * lean, 1.5, P.coreShadow, 12 * (glow + 0.4), P.core);

        ctx.shadowBlur = 0;
        ctx.shadowColor = 'rgba(0,0,0,0)';
        ctx.globalCompositeOperation = 'source-over';

        ctx.translate(-x, -y);
        Shell.drawFaceUnder(S, ctx, x, y + 0.1 * R, R, 1, glow + 0.3);
        ctx.setTransform(S.dpr, 0, 0, S.dpr, 0, 0);
      },

      anchors(S) {
        const cfg = S.cfg;
        const R = radiusOf(cfg);
        const W = R * sized(cfg.width, 1);
        return Shell.anchorsAt(S, R, R, 0.3 * lean, -0.78 * sized(cfg.height, 1.25) * R, 0, 0.72 * R,
          -0.9 * W, 0, 0.9 * W, 0, 0, 0.1 * R);
      },

      debug(S, rec) {
        rec.plates = embers.length;
        rec.vel = { x: Math.round(S.cluster.vx), y: Math.round(S.cluster.vy) };
        rec.flare = Math.round(flare * 100) / 100;
        rec.lean = Math.round(lean);
        rec.licks = licks.length;
      },
    };
  }

  window.FlamePet = {
    mount(hooks) {
      return Shell.mount(hooks, makeFlame());
    },
    kit: { emberRate },
  };
})();
