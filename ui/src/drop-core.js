// The drop body: a blob of liquid. Its outline is a closed chain of rim nodes, each on a
// radial spring toward the rest circle and coupled to its two neighbours, so the body
// pulls a small tail behind it when it moves, dents where it is poked and rings back to
// round on its own. A poke throws droplets that fall back and merge; a happy or hello
// burst shivers the surface, splashes and squashes the whole drop; while thinking, small
// bubbles rise inside.
//
// Publishes DropPet = { mount(hooks) -> PetBody }, built on KestrowBodyShell (body-shell.js,
// loaded first). Tuning: DROP_CONFIG (drop.config.js).
(function () {
  'use strict';

  const Shell = window.KestrowBodyShell;
  const { clamp, num, tuned, sized, rgba, mixRgb, paletteChanged } = Shell;
  const TAU = 2 * Math.PI;
  const NO_BOUNCE = 99;
  const BOUNCE_LIFE = 2.5;
  const DROP_LIFE = 2.4;
  const DROP_MERGE_AGE = 0.35;
  const BUBBLE_LIFE = 3;
  // Rim speed (px/s) above which the surface still rings after a dent or a shiver: drawn at
  // every display frame. The resting ripple moves at about 1 px/s.
  const BUSY_RIM_SPEED = 20;

  function radiusOf(cfg) { return sized(cfg.radius, 46); }
  function reachOf(cfg) { return 1.35 * radiusOf(cfg) + 8; }
  // Rim nodes: 12 to 200 (more cost more than a frame and show no rounder).
  function nodeCount(cfg) { return Math.trunc(clamp(tuned(cfg.points, 30), 12, 200)); }

  // The angular distance between two angles, 0..π.
  function angleGap(a, b) {
    let d = Math.abs(a - b) % TAU;
    if (d > Math.PI) d = TAU - d;
    return d;
  }

  // Index of the rim node nearest to direction theta among n.
  function nodeAt(theta, n) {
    let t = theta % TAU;
    if (t < 0) t += TAU;
    return Math.round((t / TAU) * n) % n;
  }

  function makeDrop() {
    // Rim nodes, as parallel arrays of length n.
    let n = 0;
    let cosA = new Float64Array(0), sinA = new Float64Array(0), ang = new Float64Array(0);
    let off = new Float64Array(0), vel = new Float64Array(0), ph = new Float64Array(0);
    let prev = new Float64Array(0);   // offsets before the step, for the neighbour term
    let px = new Float64Array(0), py = new Float64Array(0); // outline points this frame
    // Droplets and bubbles: live lists and pools of spent records.
    const drops = [];
    const dropPool = [];
    const bubbles = [];
    const bubblePool = [];
    let bubbleTimer = 0;
    let bounce = 0;
    let bounceT = NO_BOUNCE;
    let pressAngle = 0;
    // Gradients in a local frame about the centre, remade when their inputs change.
    const paints = { memo: {}, R: NaN, alpha: NaN, glow: NaN, gloss: NaN };

    function dent(angle, amount, width) {
      for (let i = 0; i < n; i++) {
        const w = Math.max(0, 1 - angleGap(ang[i], angle) / width);
        vel[i] += amount * w * w;
      }
    }

    function splash(S, count, power) {
      const R = radiusOf(S.cfg);
      for (let k = 0; k < count; k++) {
        const a = S.rand() * TAU;
        const c = Math.cos(a), s = Math.sin(a);
        const sp = (90 + 130 * S.rand()) * power;
        const d = dropPool.pop() || {};
        d.x = S.cluster.x + 0.8 * R * c;
        d.y = S.cluster.y + 0.8 * R * s;
        d.vx = c * sp;
        d.vy = s * sp - 120 * power;
        d.r = (3 + 4 * S.rand()) * (0.6 + 0.4 * power);
        d.age = 0;
        drops.push(d);
      }
    }

    function stepRim(S, dt) {
      const cfg = S.cfg;
      const R = radiusOf(cfg);
      const speed = S.speed;
      const moving = speed > 1;
      const ux = moving ? S.cluster.vx / speed : 0;
      const uy = moving ? S.cluster.vy / speed : 0;
      const St = clamp(speed / 240, 0, 1) * tuned(cfg.stretch, 0.9) * R;
      const W = tuned(cfg.wobble, 1) * R;
      const clock = S.clock;
      const breath = 0.018 * W * Math.sin(1.3 * clock);
      const stiff = tuned(cfg.stiff, 90);
      const tension = tuned(cfg.tension, 160);
      const damping = tuned(cfg.damping, 9);
      const state = S.state;
      for (let i = 0; i < n; i++) prev[i] = off[i];
      for (let i = 0; i < n; i++) {
        let t = breath;
        if (moving) {
          const along = cosA[i] * ux + sinA[i] * uy;
          if (along < 0) {
            const b = -along;
            t += b * b * b * b * b * b * 0.5 * St + b * 0.07 * St;
          } else {
            t += -along * 0.12 * St;
          }
        }
        if (state === 'thinking') t += 0.05 * W * Math.sin(3.1 * clock - 2 * ang[i]);
        else if (state === 'proactive') t += 0.04 * W * Math.sin(9 * clock + ph[i]);
        else t += 0.012 * W * Math.sin(1.9 * clock + ph[i]);
        const d = prev[i];
        const mean = (prev[(i + n - 1) % n] + prev[(i + 1) % n]) / 2;
        vel[i] += ((t - d) * stiff + (mean - d) * tension - vel[i] * damping) * dt;
      }
      const lo = -0.45 * R, hi = 0.9 * R;
      for (let i = 0; i < n; i++) off[i] = clamp(off[i] + vel[i] * dt, lo, hi);
    }

    function stepDrops(S, dt) {
      const R = radiusOf(S.cfg);
      const cx = S.cluster.x, cy = S.cluster.y;
      const merge = 0.9 * R;
      for (let i = drops.length - 1; i >= 0; i--) {
        const d = drops[i];
        d.age += dt;
        d.vy += 520 * dt;
        d.vx += (cx - d.x) * 6 * dt;
        d.vy += (cy - d.y) * 6 * dt;
        const keep = 1 - 1.4 * dt;
        d.vx *= keep;
        d.vy *= keep;
        d.x += d.vx * dt;
        d.y += d.vy * dt;
        const ox = d.x - cx, oy = d.y - cy;
        if (d.age > DROP_MERGE_AGE && ox * ox + oy * oy < merge * merge) {
          dent(Math.atan2(oy, ox), 60, 0.8);
          Shell.recycle(drops, dropPool, i);
        } else if (d.age > DROP_LIFE) {
          Shell.recycle(drops, dropPool, i);
        }
      }
    }

    function stepBubbles(S, dt) {
      const R = radiusOf(S.cfg);
      if (S.state === 'thinking') {
        bubbleTimer -= dt;
        if (bubbleTimer <= 0) {
          bubbleTimer = 0.25 + 0.3 * S.rand();
          const b = bubblePool.pop() || {};
          b.x = (-0.55 + 1.1 * S.rand()) * R;
          b.y = 0.6 * R;
          b.r = 2 + 2.5 * S.rand();
          b.rise = 22 + 18 * S.rand();
          b.age = 0;
          bubbles.push(b);
        }
      } else {
        bubbleTimer = 0; // the first thinking frame makes a bubble at once
      }
      for (let i = bubbles.length - 1; i >= 0; i--) {
        const b = bubbles[i];
        b.age += dt;
        b.y -= b.rise * dt;
        b.x += 6 * Math.sin(5 * b.age + b.r) * dt;
        if (b.y < -0.55 * R || b.age > BUBBLE_LIFE) Shell.recycle(bubbles, bubblePool, i);
      }
    }

    // ----- drawing -----

    // The liquid shading for radius R about (0, 0), and the lights inside it.
    function ensurePaints(S, ctx) {
      const cfg = S.cfg;
      const R = radiusOf(cfg);
      const alpha = clamp(tuned(cfg.alpha, 0.92), 0, 1);
      const glow = tuned(cfg.glow, 0.6);
      const gloss = tuned(cfg.gloss, 1);
      const P = paints;
      if (!paletteChanged(P.memo, S.pal) && P.R === R && P.alpha === alpha && P.glow === glow && P.gloss === gloss) return P;
      P.R = R; P.alpha = alpha; P.glow = glow; P.gloss = gloss;
      const pal = S.pal;
      const light = mixRgb(pal.body, pal.spec, 0.55);
      const dark = [0.5 * pal.body[0], 0.5 * pal.body[1], 0.55 * pal.body[2]];
      P.liquid = liquidGradient(ctx, R, light, pal.body, dark, alpha);
      P.unitLiquid = liquidGradient(ctx, 1, light, pal.body, dark, alpha);
      P.dropRim = rgba(pal.glow, 0.35);
      const inner = ctx.createRadialGradient(0, 0.15 * R, 0, 0, 0.15 * R, 0.95 * R);
      inner.addColorStop(0, rgba(pal.glow, 0.55 * glow));
      inner.addColorStop(0.6, rgba(pal.glow, 0.12 * glow));
      inner.addColorStop(1, rgba(pal.glow, 0));
      P.inner = inner;
      const low = ctx.createRadialGradient(0, 0.85 * R, 0, 0, 0.85 * R, 0.9 * R);
      low.addColorStop(0, rgba(pal.glow, 0.22));
      low.addColorStop(1, rgba(pal.glow, 0));
      P.low = low;
      P.ring = rgba(pal.spec, 0.55);
      P.dot = rgba(pal.spec, 0.7);
      P.rim = rgba(pal.glow, 0.45);
      const sheen = ctx.createRadialGradient(0, 0, 0, 0, 0, 0.34 * R);
      sheen.addColorStop(0, rgba(pal.spec, 0.55 * gloss));
      sheen.addColorStop(1, rgba(pal.spec, 0));
      P.sheen = sheen;
      P.spark = rgba(pal.spec, 0.85 * gloss);
      return P;
    }

    function liquidGradient(ctx, R, light, body, dark, alpha) {
      const g = ctx.createRadialGradient(-0.32 * R, -0.38 * R, 0.1 * R, 0, 0, 1.25 * R);
      g.addColorStop(0, rgba(light, alpha));
      g.addColorStop(0.45, rgba(body, alpha));
      g.addColorStop(1, rgba(dark, alpha));
      return g;
    }

    // The outline through the points px, py (local to the centre): one quadratic curve per
    // node, the node its control point and the midpoint to the next node its end.
    function outlinePath(ctx) {
      ctx.beginPath();
      ctx.moveTo((px[n - 1] + px[0]) / 2, (py[n - 1] + py[0]) / 2);
      for (let i = 0; i < n; i++) {
        const j = (i + 1) % n;
        ctx.quadraticCurveTo(px[i], py[i], (px[i] + px[j]) / 2, (py[i] + py[j]) / 2);
      }
      ctx.closePath();
    }

    function drawDroplets(S, ctx, P, lift) {
      for (let i = 0; i < drops.length; i++) {
        const d = drops[i];
        const r = d.r * clamp(1.2 - 0.3 * d.age, 0.4, 1);
        const x = S.cx + d.x, y = S.cy + d.y + lift;
        S.drawn.addCircle(x, y, r + 1);
        ctx.setTransform(S.dpr * r, 0, 0, S.dpr * r, S.dpr * x, S.dpr * y);
        ctx.beginPath();
        ctx.arc(0, 0, 1, 0, TAU);
        ctx.fillStyle = P.unitLiquid;
        ctx.fill();
        ctx.lineWidth = 1 / r;
        ctx.strokeStyle = P.dropRim;
        ctx.stroke();
      }
      ctx.setTransform(S.dpr, 0, 0, S.dpr, 0, 0);
    }

    // Whether the body's own parts still fly (droplets, a bounce, a ringing surface...).
    function flying() {
      if (drops.length > 0 || bounce > 0) return true;
      for (let i = 0; i < n; i++) if (Math.abs(vel[i]) > BUSY_RIM_SPEED) return true;
      return false;
    }

    return {
      name: 'drop',
      className: 'drop-pet',
      springK: 90,
      springD: 11,
      marksDrawn: true,

      // Calm enough for the resting pace: the shell's test, and nothing of its own flying.
      rests(S) {
        return Shell.calm(S) && !flying();
      },

      margin(S) { return reachOf(S.cfg); },

      boxedLayout(S, W, H) { return Shell.reachLayout(S, W, H, reachOf(S.cfg)); },

      hit(S, x, y) { return Shell.clusterHit(S, x, y, 1.12 * radiusOf(S.cfg)); },

      agitationTarget(S) { return Shell.agitationBySpeed(S, 0.25); },

      build(S) {
        n = nodeCount(S.cfg);
        cosA = new Float64Array(n); sinA = new Float64Array(n); ang = new Float64Array(n);
        off = new Float64Array(n); vel = new Float64Array(n); ph = new Float64Array(n);
        prev = new Float64Array(n); px = new Float64Array(n); py = new Float64Array(n);
        for (let i = 0; i < n; i++) {
          const a = (TAU * i) / n;
          ang[i] = a;
          cosA[i] = Math.cos(a);
          sinA[i] = Math.sin(a);
          ph[i] = S.rand() * 6.3;
        }
        while (drops.length) dropPool.push(drops.pop());
        while (bubbles.length) bubblePool.push(bubbles.pop());
      },

      // A snap leaves droplets where they are; a boxed canvas dragged away shifts them back
      // so that they stay put on screen.
      shift(S, dx, dy, why) {
        if (why !== 'drag') return;
        for (let i = 0; i < drops.length; i++) {
          drops[i].x += dx;
          drops[i].y += dy;
        }
      },

      step(S, dt) {
        Shell.guardCentre(S);
        bounceT += dt;
        if (bounceT > BOUNCE_LIFE) bounce = 0;
        stepRim(S, dt);
        stepDrops(S, dt);
        stepBubbles(S, dt);
      },

      burst(S, base, why) {
        const cfg = S.cfg;
        const b = cfg.burst || {};
        const power = num(base, 0) * tuned(b.spread, 1);
        S.tellBurst(why, Math.round(100 * power));
        if (!(power > 0)) return;
        for (let i = 0; i < n; i++) vel[i] += (S.rand() * 2 - 1) * 120 * power;
        splash(S, Math.round(tuned(b.drops, 6) * Math.min(power, 1.6)), power);
        bounce = Math.min(1.6, power);
        bounceT = 0;
      },

      press(S, x, y) {
        pressAngle = Math.atan2(y - (S.pos.y + S.cy + S.cluster.y), x - (S.pos.x + S.cx + S.cluster.x));
      },

      // A click is a dent where the press began and a small splash, not a burst.
      click(S) {
        const cfg = S.cfg;
        const b = cfg.burst || {};
        const poke = tuned(b.poke, 1);
        const spread = tuned(b.spread, 1);
        dent(pressAngle, -9 * radiusOf(cfg) * poke * spread, 1.1);
        splash(S, Math.round(tuned(b.drops, 6) * 0.5), 0.7 * spread);
        S.tellBurst('poke', Math.round(100 * poke));
      },

      draw(S, ctx) {
        const cfg = S.cfg;
        const R = radiusOf(cfg);
        const pose = S.pose;
        const lift = pose.dy * R;
        const x = S.cx + S.cluster.x;
        const y = S.cy + S.cluster.y + lift;
        const P = ensurePaints(S, ctx);
        let sx = pose.sx, sy = pose.sy;
        if (bounce > 0) {
          const k = 0.17 * bounce * Math.sin(13 * bounceT) * Math.exp(-2.8 * bounceT);
          sy *= 1 + k;
          sx *= 1 - 0.8 * k;
        }

        drawDroplets(S, ctx, P, lift);

        // Outline points, local to the centre.
        const squash = tuned(cfg.squash, 1);
        const rc = Math.cos(pose.rot), rs = Math.sin(pose.rot);
        let x0 = Infinity, y0 = Infinity, x1 = -Infinity, y1 = -Infinity;
        for (let i = 0; i < n; i++) {
          const r = R + off[i];
          const ox = cosA[i] * r * sx;
          const oy = sinA[i] * r * sy * squash;
          const qx = ox * rc - oy * rs;
          const qy = ox * rs + oy * rc;
          px[i] = qx; py[i] = qy;
          if (qx < x0) x0 = qx;
          if (qx > x1) x1 = qx;
          if (qy < y0) y0 = qy;
          if (qy > y1) y1 = qy;
        }
        S.drawn.add(x + x0 - 1, y + y0 - 1, x + x1 + 1, y + y1 + 1);

        ctx.translate(x, y);
        outlinePath(ctx);
        ctx.globalAlpha = 1;
        ctx.fillStyle = P.liquid;
        ctx.fill();

        // Inside the outline only: the lights and the bubbles.
        ctx.save();
        ctx.clip();
        const big = 2 * R;
        if (tuned(cfg.glow, 0.6) > 0.01) {
          ctx.globalCompositeOperation = 'lighter';
          ctx.fillStyle = P.inner;
          ctx.fillRect(-big, -big, 2 * big, 2 * big);
          ctx.globalCompositeOperation = 'source-over';
        }
        ctx.fillStyle = P.low;
        ctx.fillRect(-big, -big, 2 * big, 2 * big);
        if (bubbles.length) {
          ctx.lineWidth = 1;
          ctx.strokeStyle = P.ring;
          ctx.fillStyle = P.dot;
          for (let i = 0; i < bubbles.length; i++) {
            const b = bubbles[i];
            const bx = b.x * sx, by = b.y * sy;
            ctx.beginPath();
            ctx.arc(bx, by, b.r, 0, TAU);
            ctx.stroke();
            ctx.beginPath();
            ctx.arc(bx - 0.3 * b.r, by - 0.3 * b.r, 0.3 * b.r, 0, TAU);
            ctx.fill();
          }
        }
        ctx.restore();

        // Rim light along the same outline (the path survives the clip's restore).
        ctx.lineWidth = 1.5;
        ctx.strokeStyle = P.rim;
        ctx.stroke();

        const gloss = tuned(cfg.gloss, 1);
        if (gloss > 0.01) {
          const gx = -0.36 * R * sx, gy = -0.44 * R * sy;
          S.drawn.addCircle(x + gx, y + gy, 0.34 * R);
          ctx.save();
          ctx.translate(gx, gy);
          ctx.rotate(-0.55);
          ctx.scale(1, 0.55);
          ctx.beginPath();
          ctx.arc(0, 0, 0.34 * R, 0, TAU);
          ctx.fillStyle = P.sheen;
          ctx.fill();
          ctx.restore();
          const dx = -0.22 * R * sx, dy = -0.58 * R * sy;
          S.drawn.addCircle(x + dx, y + dy, 0.06 * R);
          ctx.beginPath();
          ctx.arc(dx, dy, 0.06 * R, 0, TAU);
          ctx.fillStyle = P.spark;
          ctx.fill();
        }

        // The face takes the pose about the centre, not the bounce.
        if (pose.rot) ctx.rotate(pose.rot);
        ctx.scale(pose.sx, pose.sy);
        ctx.translate(-x, -y);
        Shell.drawFaceUnder(S, ctx, x, y - 0.04 * R, R, 1, tuned(cfg.glow, 0.6) + 0.4);
        ctx.setTransform(S.dpr, 0, 0, S.dpr, 0, 0);
      },

      anchors(S) {
        const cfg = S.cfg;
        const R = radiusOf(cfg);
        const p = S.pose;
        const squash = tuned(cfg.squash, 1);
        const x0 = S.pos.x + S.cx + S.cluster.x;
        const y0 = S.pos.y + S.cy + S.cluster.y + p.dy * R;
        const c = Math.cos(p.rot), s = Math.sin(p.rot);
        const surface = (theta) => {
          const r = R + (n ? off[nodeAt(theta, n)] : 0);
          const ox = Math.cos(theta) * r * p.sx;
          const oy = Math.sin(theta) * r * p.sy * squash;
          return { x: x0 + ox * c - oy * s, y: y0 + ox * s + oy * c };
        };
        return {
          x: x0, y: y0, r: R, tilt: p.rot, sx: p.sx, sy: p.sy,
          top: surface(-Math.PI / 2), bottom: surface(Math.PI / 2),
          left: surface(Math.PI), right: surface(0),
          face: { x: x0, y: y0 - 0.04 * R * p.sy },
        };
      },

      debug(S, rec) {
        rec.plates = n;
        rec.vel = { x: Math.round(S.cluster.vx), y: Math.round(S.cluster.vy) };
        rec.rim = Array.from(off, Math.round);
        rec.drops = drops.length;
        rec.bubbles = bubbles.length;
        rec.bounce = bounce;
      },
    };
  }

  window.DropPet = {
    mount(hooks) {
      return Shell.mount(hooks, makeDrop());
    },
  };
})();
