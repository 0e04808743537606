// The fur body: a shaded disc under a furred coat, with a ring of strands round its edge
// whose tips hang on springs (the fur trails behind motion, flicks out and puffs up when
// poked) and a cowlick of three blades on top that perks up, dips and swings with the
// mood. Pleased, the whole ball bounces. The static coat (about two thousand hairs) is
// drawn once into an offscreen canvas and stamped every frame.
//
// Publishes FurPet = { mount(hooks) -> PetBody, kit }, built on KestrowBodyShell
// (body-shell.js, loaded first). Tuning: FUR_CONFIG (fur.config.js).
(function () {
  'use strict';

  const Shell = window.KestrowBodyShell;
  const { clamp, lerp, num, tuned, sized, rgba, mixRgb, paletteChanged, approach } = Shell;
  const TAU = 2 * Math.PI;
  const NO_BOUNCE = 99;
  const BOUNCE_LIFE = 2.5;
  const COAT_DPR = 2;
  // Strands read from the configuration are kept to the settings slider's range: the count
  // drives the drawing cost, and a hand-edited settings file must not freeze the pet.
  const STRANDS_MIN = 24;
  const STRANDS_MAX = 260;
  const STRANDS_DEFAULT = 150;
  const BUSY_TIP_SPEED = 20; // px/s of a strand tip that still flies after a burst

  function radiusOf(cfg) { return sized(cfg.radius, 46); }
  function lengthOf(cfg) { return sized(cfg.length, 0.32); }

  // The strand count a configuration builds: its `strands` within 24..260 (the default 150
  // when it is not a finite number), truncated.
  function strandCount(cfg) {
    const v = tuned(cfg.strands, STRANDS_DEFAULT);
    return Math.trunc(clamp(v, STRANDS_MIN, STRANDS_MAX));
  }

  // Hairs in the coat for a strand count.
  function hairCount(strands) {
    return Math.round(clamp(14 * strands, 900, 2800));
  }

  // Side of the coat canvas in CSS px.
  function coatSide(R, L) {
    return Math.ceil(2 * (0.92 * R + L)) + 8;
  }

  // Adds one soft hair from the root (bx, by) to the tip (tx, ty) to the path: root width
  // w, bowed by curl, with a rounded end past the tip. Returns the farthest reach of its
  // outline from the local origin.
  function strandPath(ctx, bx, by, tx, ty, w, curl) {
    let ux = tx - bx, uy = ty - by;
    const len = Math.sqrt(ux * ux + uy * uy) || 1;
    ux /= len; uy /= len;
    const mx = -uy, my = ux;            // the direction turned by +90°
    const nx = (mx * w) / 2, ny = (my * w) / 2;
    const qx = (bx + tx) / 2 + mx * 1.6 * curl * w;
    const qy = (by + ty) / 2 + my * 1.6 * curl * w;
    const a = Math.atan2(ny, nx);
    ctx.moveTo(bx + nx, by + ny);
    ctx.quadraticCurveTo(qx + nx, qy + ny, tx + 0.45 * nx, ty + 0.45 * ny);
    ctx.arc(tx, ty, 0.225 * w, a, a + Math.PI, true);
    ctx.quadraticCurveTo(qx - nx, qy - ny, bx - nx, by - ny);
    ctx.closePath();
    const far = Math.max(bx * bx + by * by, tx * tx + ty * ty, qx * qx + qy * qy);
    return Math.sqrt(far) + w / 2;
  }

  function makeFur() {
    let n = 0;
    let dirX = new Float64Array(0), dirY = new Float64Array(0);
    let lenF = new Float64Array(0), widF = new Float64Array(0);
    let tipX = new Float64Array(0), tipY = new Float64Array(0);
    let tipVx = new Float64Array(0), tipVy = new Float64Array(0);
    let ph = new Float64Array(0), curl = new Float64Array(0);
    let tipStyle = [];                  // per strand: tip colour and its transparent end
    let tipClear = [];
    const cow = { x: 0, vx: 0, y: 0, vy: 0 };
    let puff = 0;
    let bounce = 0;
    let bounceT = NO_BOUNCE;
    let lagX = 0, lagY = 0;
    // The coat and the key it was made for.
    const coat = { canvas: null, side: 0, key: null, memo: {}, made: 0, hairs: 0 };
    // Colours and gradients in a local frame, remade when their inputs change.
    const paints = { memo: {}, R: NaN, L: NaN, sheen: NaN, strands: -1 };

    // ----- the coat -----

    function coatKeyChanged(S, R, L, width) {
      const k = coat.key;
      const pal = paletteChanged(coat.memo, S.pal);
      if (k && !pal && k.R === R && k.n === n && k.L === L && k.width === width) return false;
      coat.key = { R, n, L, width };
      return true;
    }

    function makeCoat(S, R, L, width) {
      const side = coatSide(R, L);
      const canvas = document.createElement('canvas');
      canvas.width = side * COAT_DPR;
      canvas.height = side * COAT_DPR;
      const g = canvas.getContext('2d');
      g.setTransform(COAT_DPR, 0, 0, COAT_DPR, (side * COAT_DPR) / 2, (side * COAT_DPR) / 2);
      const pal = S.pal;
      const body = pal.body;
      const dark = [0.62 * body[0], 0.62 * body[1], 0.66 * body[2]];
      const light = mixRgb(body, pal.spec, 0.42);

      const ground = g.createRadialGradient(-0.3 * R, -0.35 * R, 0.1 * R, 0, 0, 0.95 * R);
      ground.addColorStop(0, rgba(mixRgb(body, dark, 0.35), 1));
      ground.addColorStop(0.6, rgba(mixRgb(body, dark, 0.55), 1));
      ground.addColorStop(1, rgba(dark, 1));
      g.beginPath();
      g.arc(0, 0, 0.9 * R, 0, TAU);
      g.fillStyle = ground;
      g.fill();

      const N = hairCount(n);
      const reach = 0.92 * R;
      const roots = new Array(N);
      for (let i = 0; i < N; i++) roots[i] = { d: Math.sqrt(S.rand()) * reach, a: S.rand() * TAU };
      roots.sort((p, q) => p.d - q.d);   // outer hairs lie on top
      g.lineCap = 'round';
      for (let i = 0; i < N; i++) {
        const { d, a } = roots[i];
        const e = d / reach;
        const len = lerp(0.14 * R, 0.95 * L, Math.pow(e, 1.4)) * (0.75 + 0.5 * S.rand());
        const delta = a + (S.rand() * 0.44 - 0.22);
        const rx = d * Math.cos(a), ry = d * Math.sin(a);
        const cd = Math.cos(delta), sd = Math.sin(delta);
        const tx = rx + len * cd, ty = ry + len * sd;
        const lit = clamp(0.65 - (0.42 * (0.42 * rx + 0.72 * ry)) / R, 0.15, 1);
        const c = mixRgb(body, light, lit * (0.6 + 0.4 * S.rand()));
        const grad = g.createLinearGradient(rx, ry, tx, ty);
        grad.addColorStop(0, rgba(c, 0.55 + 0.35 * S.rand()));
        grad.addColorStop(1, rgba(mixRgb(c, light, 0.4), 0.05));
        g.lineWidth = R * width * (0.7 + 0.8 * S.rand());
        g.strokeStyle = grad;
        g.beginPath();
        g.moveTo(rx, ry);
        g.quadraticCurveTo((rx + tx) / 2 - 0.25 * len * sd, (ry + ty) / 2 + 0.25 * len * cd, tx, ty);
        g.stroke();
      }
      coat.canvas = canvas;
      coat.side = side;
      coat.made += 1;
      coat.hairs = N;
    }

    // ----- colours -----

    function ensurePaints(S, ctx, R, L) {
      const cfg = S.cfg;
      const sheen = tuned(cfg.sheen, 1);
      const P = paints;
      if (!paletteChanged(P.memo, S.pal) && P.R === R && P.L === L && P.sheen === sheen && P.strands === n) return P;
      P.R = R; P.L = L; P.sheen = sheen; P.strands = n;
      const pal = S.pal;
      const body = pal.body;
      const dark = [0.55 * body[0], 0.55 * body[1], 0.6 * body[2]];
      const light = mixRgb(body, pal.spec, 0.35);
      const halo = ctx.createRadialGradient(0, 0, 0.8 * R, 0, 0, R + 0.95 * L);
      halo.addColorStop(0, rgba(body, 0.95));
      halo.addColorStop(0.45, rgba(body, 0.55));
      halo.addColorStop(1, rgba(body, 0));
      P.halo = halo;
      P.backRoot = rgba(dark, 1);
      P.backTip = rgba(dark, 0.9);
      P.backClear = rgba(dark, 0);
      P.frontRoot = rgba(body, 0.45);
      tipStyle = new Array(n);
      tipClear = new Array(n);
      for (let i = 0; i < n; i++) {
        const lit = clamp(0.5 - 0.5 * (0.42 * dirX[i] + 0.72 * dirY[i]), 0, 1);
        const c = mixRgb(body, light, lit);
        tipStyle[i] = rgba(c, 0.95);
        tipClear[i] = rgba(c, 0);
      }
      const sh = ctx.createRadialGradient(0, 0, 0, 0, 0, 0.42 * R);
      sh.addColorStop(0, rgba(pal.spec, 0.12 * sheen));
      sh.addColorStop(1, rgba(pal.spec, 0));
      P.sheenPaint = sh;
      P.cowBase = rgba(body, 1);
      P.cowTip = rgba(light, 0.85);
      P.cowClear = rgba(light, 0);
      return P;
    }

    // One strand filled with its gradient: the root colour, the tip colour from 0.55 on,
    // fading out at the very end. Returns its reach from the origin.
    function fillStrand(ctx, bx, by, tx, ty, w, c, root, tip, clear) {
      ctx.beginPath();
      const far = strandPath(ctx, bx, by, tx, ty, w, c);
      const grad = ctx.createLinearGradient(bx, by, tx, ty);
      grad.addColorStop(0, root);
      grad.addColorStop(0.55, tip);
      grad.addColorStop(1, clear);
      ctx.fillStyle = grad;
      ctx.fill();
      return far;
    }

    // Whether the body's own parts still fly (droplets, a bounce, a ringing surface...).
    function flying() {
      if (bounce > 0 || puff > 0.02 || Math.abs(cow.vx) > BUSY_TIP_SPEED || Math.abs(cow.vy) > BUSY_TIP_SPEED) return true;
      for (let i = 0; i < n; i++) {
        if (Math.abs(tipVx[i]) + Math.abs(tipVy[i]) > BUSY_TIP_SPEED) return true;
      }
      return false;
    }

    return {
      name: 'fur',
      className: 'fur-pet',
      springK: 110,
      springD: 12,
      marksDrawn: true,

      // Calm enough for the resting pace: the shell's test, and nothing of its own flying.
      rests(S) {
        return Shell.calm(S) && !flying();
      },

      margin(S) { return radiusOf(S.cfg) * (1 + 1.6 * lengthOf(S.cfg)) + 8; },

      boxedLayout(S, W, H) {
        return Shell.reachLayout(S, W, H, radiusOf(S.cfg) * (1 + 1.6 * lengthOf(S.cfg)) + 8);
      },

      hit(S, x, y) { return Shell.clusterHit(S, x, y, radiusOf(S.cfg) * (1 + 0.6 * lengthOf(S.cfg))); },

      agitationTarget(S) { return Shell.agitationBySpeed(S, 0.25); },

      // New strands at rest; the cowlick, the puff and the bounce carry on.
      build(S) {
        n = strandCount(S.cfg);
        dirX = new Float64Array(n); dirY = new Float64Array(n);
        lenF = new Float64Array(n); widF = new Float64Array(n);
        tipX = new Float64Array(n); tipY = new Float64Array(n);
        tipVx = new Float64Array(n); tipVy = new Float64Array(n);
        ph = new Float64Array(n); curl = new Float64Array(n);
        for (let i = 0; i < n; i++) {
          const a = (TAU * i) / n + (S.rand() * 0.04 - 0.02);
          dirX[i] = Math.cos(a);
          dirY[i] = Math.sin(a);
          lenF[i] = 0.75 + 0.5 * S.rand();
          widF[i] = 0.7 + 0.6 * S.rand();
          ph[i] = S.rand() * 6.3;
          curl[i] = S.rand() * 2 - 1;
        }
        paints.strands = -1;
      },

      shift() {},

      step(S, dt) {
        const cfg = S.cfg;
        Shell.guardCentre(S);
        puff = lerp(puff, 0, approach(0.25, dt));
        bounceT += dt;
        if (bounceT > BOUNCE_LIFE) bounce = 0;

        const R = radiusOf(cfg);
        const L = R * lengthOf(cfg);
        lagX = -S.cluster.vx * 0.09 * tuned(cfg.lag, 1);
        lagY = -S.cluster.vy * 0.09 * tuned(cfg.lag, 1);
        const lagLen = Math.sqrt(lagX * lagX + lagY * lagY);
        if (lagLen > 0.9 * L) {
          lagX *= (0.9 * L) / lagLen;
          lagY *= (0.9 * L) / lagLen;
        }
        const A = tuned(cfg.sway, 1) * L * (0.05 + 0.08 * S.agitation + (S.state === 'proactive' ? 0.12 : 0));
        const stiff = tuned(cfg.stiff, 120);
        const damping = tuned(cfg.damping, 10);
        const clock = S.clock;
        const out = 0.5 * L * puff;
        for (let i = 0; i < n; i++) {
          const dx = dirX[i], dy = dirY[i];
          const s = A * Math.sin(clock * (1.6 + 0.4 * curl[i]) + ph[i]);
          const gx = lagX - dy * s + dx * out;
          const gy = lagY + dx * s + dy * out;
          tipVx[i] += ((gx - tipX[i]) * stiff - tipVx[i] * damping) * dt;
          tipVy[i] += ((gy - tipY[i]) * stiff - tipVy[i] * damping) * dt;
          tipX[i] += tipVx[i] * dt;
          tipY[i] += tipVy[i] * dt;
        }

        const side = (S.state === 'thinking' ? 0.25 * R * Math.sin(2.2 * clock) : 0) + 1.4 * lagX;
        cow.vx += ((side - cow.x) * 60 - cow.vx * 6) * dt;
        cow.x += cow.vx * dt;
        const up = S.state === 'proactive' || S.state === 'happy' ? 0.12 * R : S.state === 'thinking' ? -0.05 * R : 0;
        cow.vy += ((up - cow.y) * 50 - cow.vy * 7) * dt;
        cow.y += cow.vy * dt;
      },

      burst(S, base, why) {
        const cfg = S.cfg;
        const power = num(base, 0) * tuned(cfg.burst && cfg.burst.spread, 1);
        S.tellBurst(why, Math.round(100 * power));
        if (!(power > 0)) return;
        const fluff = tuned(cfg.puff, 1);
        for (let i = 0; i < n; i++) {
          const kick = (0.5 + S.rand()) * 220 * power * fluff;
          tipVx[i] += dirX[i] * kick;
          tipVy[i] += dirY[i] * kick;
        }
        puff = Math.min(1.5, puff + 0.8 * power * fluff);
        cow.vx += (S.rand() * 2 - 1) * 400 * power;
        bounce = Math.min(1.6, power);
        bounceT = 0;
      },

      click(S) {
        this.burst(S, num(S.cfg.burst && S.cfg.burst.poke, 0), 'poke');
      },

      draw(S, ctx) {
        const cfg = S.cfg;
        const R = radiusOf(cfg);
        const L = R * lengthOf(cfg);
        const width = sized(cfg.width, 0.075);
        if (coatKeyChanged(S, R, L, width) || !coat.canvas) makeCoat(S, R, L, width);
        const P = ensurePaints(S, ctx, R, L);
        const pose = S.pose;
        let sx = pose.sx, sy = pose.sy;
        if (bounce > 0) {
          const k = 0.14 * bounce * Math.sin(12 * bounceT) * Math.exp(-2.6 * bounceT);
          sy *= 1 + k;
          sx *= 1 - 0.7 * k;
        }
        const x = S.cx + S.cluster.x;
        const y = S.cy + S.cluster.y;
        const lift = pose.dy * R;
        ctx.translate(x, y + lift);
        if (pose.rot) ctx.rotate(pose.rot);
        ctx.scale(sx, sy);
        // From here on, local coordinates about the centre; `reach` collects how far the
        // drawing goes from it.
        let reach = R + L;

        ctx.beginPath();
        ctx.arc(0, 0, R + L, 0, TAU);
        ctx.fillStyle = P.halo;
        ctx.fill();

        const wBase = R * width;
        for (let i = 0; i < n; i++) {
          const dx = dirX[i], dy = dirY[i];
          const bx = 0.78 * R * dx, by = 0.78 * R * dy;
          const len = 0.8 * L * lenF[i];
          const far = fillStrand(ctx, bx, by, bx + dx * len + 0.7 * tipX[i], by + dy * len + 0.7 * tipY[i],
            1.1 * wBase * widF[i], curl[i], P.backRoot, P.backTip, P.backClear);
          if (far > reach) reach = far;
        }

        const side = coat.side;
        ctx.drawImage(coat.canvas, -side / 2, -side / 2, side, side);
        reach = Math.max(reach, Math.min((side / 2) * Math.SQRT2, 0.92 * R + 1.2 * L + wBase));

        for (let i = 0; i < n; i++) {
          const dx = dirX[i], dy = dirY[i];
          const bx = 0.8 * R * dx, by = 0.8 * R * dy;
          const len = L * lenF[i];
          const far = fillStrand(ctx, bx, by, bx + dx * len + tipX[i], by + dy * len + tipY[i],
            wBase * widF[i], curl[i], P.frontRoot, tipStyle[i], tipClear[i]);
          if (far > reach) reach = far;
        }

        const sheen = tuned(cfg.sheen, 1);
        if (sheen > 0.01) {
          ctx.save();
          ctx.translate(-0.3 * R, -0.38 * R);
          ctx.rotate(-0.6);
          ctx.scale(1, 0.5);
          ctx.beginPath();
          ctx.arc(0, 0, 0.42 * R, 0, TAU);
          ctx.fillStyle = P.sheenPaint;
          ctx.fill();
          ctx.restore();
        }

        if (tuned(cfg.cowlick, 1) > 0) {
          const top = -0.9 * R;
          const C = 1.9 * L;
          reach = Math.max(reach,
            fillStrand(ctx, -0.08 * R, top, cow.x - 0.25 * R, top - 0.85 * C - cow.y, 1.6 * wBase, -0.8,
              P.cowBase, P.cowTip, P.cowClear),
            fillStrand(ctx, 0, top, 1.3 * cow.x, top - C - 1.2 * cow.y, 1.9 * wBase, 0.3,
              P.cowBase, P.cowTip, P.cowClear),
            fillStrand(ctx, 0.1 * R, top, 0.8 * cow.x + 0.3 * R, top - 0.7 * C - cow.y, 1.5 * wBase, 0.9,
              P.cowBase, P.cowTip, P.cowClear));
        }

        const scale = Math.max(Math.abs(sx), Math.abs(sy));
        S.drawn.addCircle(x, y + lift, reach * scale + 1);

        // The face bounces with the body: drawn under the same transform.
        ctx.translate(-x, -y);
        Shell.drawFaceUnder(S, ctx, x, y + 0.02 * R, R, 1, 0.8);
        ctx.setTransform(S.dpr, 0, 0, S.dpr, 0, 0);
      },

      anchors(S) {
        const R = radiusOf(S.cfg);
        const r = R * (1 + 0.75 * lengthOf(S.cfg));
        return Shell.anchorsAt(S, R, r, 0, -r, 0, r, -r, 0, r, 0, 0, 0.02 * R);
      },

      debug(S, rec) {
        rec.plates = n;
        rec.vel = { x: Math.round(S.cluster.vx), y: Math.round(S.cluster.vy) };
        rec.puff = Math.round(puff * 100) / 100;
        rec.coats = coat.made;
        rec.hairs = coat.hairs;
        rec.cowlick = { x: Math.round(cow.x * 10) / 10, y: Math.round(cow.y * 10) / 10 };
        rec.bounce = bounce;
      },
    };
  }

  window.FurPet = {
    mount(hooks) {
      return Shell.mount(hooks, makeFur());
    },
    kit: { strandCount, hairCount, coatSide },
  };
})();
