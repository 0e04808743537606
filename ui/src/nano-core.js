// The nano body: about a hundred thin plates on springs, drawn in 2D. It keeps the body
// contract of the shell (body-shell.js, loaded first) and mounts through
// KestrowBodyShell.mount. Tuning: NANO_CONFIG (nano.config.js).
//
// Publishes NanoPet: mount(hooks) -> PetBody; NanoPet.kit holds its pure parts for the
// developer pages and tests.
(function () {
  'use strict';

  const { mount, calm, clamp, lerp, num, tuned, sized, rgba, drawFace, anchorsAt } = window.KestrowBodyShell;

  const GOLDEN = Math.PI * (3 - Math.sqrt(5));
  const LIGHT = (() => {
    const l = Math.hypot(-0.42, -0.72, 0.55);
    return [-0.42 / l, -0.72 / l, 0.55 / l];
  })();
  const RING_SAMPLES = 97;
  const RING_COS = new Float64Array(RING_SAMPLES);
  const RING_SIN = new Float64Array(RING_SAMPLES);
  for (let j = 0; j < RING_SAMPLES; j++) {
    const a = (2 * Math.PI * j) / 96;
    RING_COS[j] = Math.cos(a);
    RING_SIN[j] = Math.sin(a);
  }
  // Corner indices of the six faces of a plate's box (bit 0: +x, bit 1: +y, bit 2: +z),
  // with the axis and sign of each face's normal, in the order +z, -z, +x, -x, -y, +y.
  const FACE_CORNERS = [4, 5, 7, 6, 0, 1, 3, 2, 1, 3, 7, 5, 0, 2, 6, 4, 0, 1, 5, 4, 2, 3, 7, 6];
  const FACE_AXIS = [2, 2, 0, 0, 1, 1];
  const FACE_SIGN = [1, -1, 1, -1, -1, 1];

  // Counts beyond these take the page longer to draw than a frame lasts.
  const BLOCKS_MAX = 600;
  const RINGS_MAX = 8;

  // Room (px) for the drawn centre lagging behind the cluster while the body is carried.
  const CARRY_LAG = 40;

  // Widest spread (px) of a burst past the radius, before the room the layout leaves it.
  function burstSpread(cfg) {
    const burst = cfg.burst || {};
    return sized(cfg.trailBudget, 110) * (1 + tuned(burst.reach, 1.3) * Math.min(tuned(burst.spread, 1), 2));
  }

  // Plate counts for a configuration: n plates (8 to BLOCKS_MAX), the first S of them on
  // the shell.
  function plateCounts(cfg) {
    const n = Math.trunc(clamp(tuned(cfg.blocks, 108), 8, BLOCKS_MAX));
    const shell = Math.max(1, Math.round(n * tuned(cfg.shellRatio, 0.74)));
    return { n, shell: Math.min(shell, n) };
  }

  // Shade of a plate face before the depth dimming: ndotl is the face normal's dot product
  // with the light direction; posterize > 0 quantises into that many steps.
  function plateShade(ndotl, posterize) {
    let shade = 0.44 + 0.62 * Math.max(0, ndotl);
    if (posterize > 0) shade = Math.round(shade * posterize) / posterize;
    return shade;
  }

  // Re-orthonormalises a row-major 3x3 matrix in place by its columns.
  function orthonormalize(m) {
    let ax = m[0], ay = m[3], az = m[6];
    let l = Math.sqrt(ax * ax + ay * ay + az * az) || 1;
    ax /= l; ay /= l; az /= l;
    let bx = m[1], by = m[4], bz = m[7];
    const d = ax * bx + ay * by + az * bz;
    bx -= d * ax; by -= d * ay; bz -= d * az;
    l = Math.sqrt(bx * bx + by * by + bz * bz) || 1;
    bx /= l; by /= l; bz /= l;
    m[0] = ax; m[3] = ay; m[6] = az;
    m[1] = bx; m[4] = by; m[7] = bz;
    m[2] = ay * bz - az * by;
    m[5] = az * bx - ax * bz;
    m[8] = ax * by - ay * bx;
  }

  // Rest orientation of a plate whose home direction is n: columns u, v, n.
  function tangentFrame(nx, ny, nz, out) {
    const ex = Math.abs(nx) < 0.9 ? 1 : 0;
    const ey = ex ? 0 : 1;
    // u = normalise(e x n)
    let ux = ey * nz - 0 * ny;
    let uy = 0 * nx - ex * nz;
    let uz = ex * ny - ey * nx;
    const l = Math.hypot(ux, uy, uz) || 1;
    ux /= l; uy /= l; uz /= l;
    // v = n x u
    const vx = ny * uz - nz * uy;
    const vy = nz * ux - nx * uz;
    const vz = nx * uy - ny * ux;
    out[0] = ux; out[1] = vx; out[2] = nx;
    out[3] = uy; out[4] = vy; out[5] = ny;
    out[6] = uz; out[7] = vz; out[8] = nz;
    return out;
  }

  // Home layout of the plates: an array of { hx, hy, hz, r } (r before squash and face
  // clearing), shell plates first. rand() gives uniform numbers in [0, 1).
  function homeLayout(cfg, rand) {
    const { n, shell } = plateCounts(cfg);
    const R = sized(cfg.radius, 46);
    const jitter = tuned(cfg.shellJitter, 0.1);
    const squash = tuned(cfg.squash, 1);
    const out = [];
    for (let i = 0; i < n; i++) {
      let phi, theta, r;
      if (i < shell) {
        const k = i + 0.5;
        phi = Math.acos(clamp(1 - (2 * k) / shell, -1, 1));
        theta = GOLDEN * k;
        r = R * (1 - jitter / 2 + rand() * jitter);
      } else {
        phi = Math.acos(2 * rand() - 1);
        theta = 2 * Math.PI * rand();
        r = Math.cbrt(rand()) * 0.72 * R;
      }
      const hx = r * Math.sin(phi) * Math.cos(theta);
      const hy = r * Math.sin(phi) * Math.sin(theta) * squash;
      let hz = r * Math.cos(phi);
      if (hz > 0.34 * R) {
        const ex = 0.34 * R;
        const near = Math.hypot(hx - ex, hy) < 0.3 * R || Math.hypot(hx + ex, hy) < 0.3 * R;
        if (near) hz -= 0.62 * R;
      }
      out.push({ hx, hy, hz, r });
    }
    return out;
  }

  // The burst power for a base power: what onBurst is told and what moves the plates.
  function burstPower(cfg, base) {
    return num(base, 0) * tuned(cfg.burst && cfg.burst.spread, 1);
  }

  // Anchors of a round body: offsets (u, v) about the drawn centre, scaled, then turned.
  function nanoAnchors(S) {
    const cfg = S.cfg;
    const R = sized(cfg.radius, 46);
    const r = R + 0.6 * sized(cfg.blockSize, 7.2);
    return anchorsAt(S, R, r, 0, -r, 0, r, -r, 0, r, 0, 0, -0.02 * R);
  }

  function makeNano() {
    // Per-body caches, reused every frame.
    const colourCache = new Map();
    const rimCache = { pal: null, styles: null };
    const lightCache = { R: NaN, g: NaN, c0: -1, c1: -1, c2: -1, core: null, halo: null };
    const ringCache = { a: NaN, c0: -1, c1: -1, c2: -1, style: '' };
    const M = new Float64Array(9);     // scratch rotation
    const T = new Float64Array(9);     // scratch product
    const D = new Float64Array(9);     // orientation shown
    const P = new Float64Array(16);    // projected corners
    let plates = [];
    let order = new Int32Array(0);
    let burstT = 0;

    function colour(r, g, b) {
      r = r < 0 ? 0 : r > 255 ? 255 : r;
      g = g < 0 ? 0 : g > 255 ? 255 : g;
      b = b < 0 ? 0 : b > 255 ? 255 : b;
      const key = (r << 16) | (g << 8) | b;
      let s = colourCache.get(key);
      if (s === undefined) {
        if (colourCache.size > 8192) colourCache.clear();
        s = 'rgb(' + r + ',' + g + ',' + b + ')';
        colourCache.set(key, s);
      }
      return s;
    }

    // Rim styles in the glow colour for alpha 0.000 .. 1.000.
    function rimStyle(pal, a) {
      if (rimCache.pal !== pal || rimCache.glow0 !== pal.glow[0] || rimCache.glow1 !== pal.glow[1] || rimCache.glow2 !== pal.glow[2]) {
        rimCache.pal = pal;
        rimCache.glow0 = pal.glow[0]; rimCache.glow1 = pal.glow[1]; rimCache.glow2 = pal.glow[2];
        rimCache.styles = new Array(1001);
      }
      const i = Math.round(clamp(a, 0, 1) * 1000);
      let s = rimCache.styles[i];
      if (s === undefined) {
        s = rgba(pal.glow, i / 1000);
        rimCache.styles[i] = s;
      }
      return s;
    }

    function lights(ctx, R, g, glowC) {
      const C = lightCache;
      if (C.R !== R || C.g !== g || C.c0 !== glowC[0] || C.c1 !== glowC[1] || C.c2 !== glowC[2]) {
        C.R = R; C.g = g; C.c0 = glowC[0]; C.c1 = glowC[1]; C.c2 = glowC[2];
        const core = ctx.createRadialGradient(0, 0, 0, 0, 0, 0.72 * R);
        core.addColorStop(0, rgba(glowC, 1.5 * g));
        core.addColorStop(0.38, rgba(glowC, 0.42 * g));
        core.addColorStop(1, rgba(glowC, 0));
        const halo = ctx.createRadialGradient(0, 0, 0, 0, 0, 1.7 * R);
        halo.addColorStop(0, rgba(glowC, 0.13 * g));
        halo.addColorStop(0.38, rgba(glowC, 0));
        halo.addColorStop(1, rgba(glowC, 0));
        lightCache.core = core;
        lightCache.halo = halo;
      }
      return lightCache;
    }

    // Marks the box round n points (x, y pairs) lifted by dy.
    function markPoints(box, pts, n, dy) {
      let x0 = pts[0], x1 = pts[0], y0 = pts[1], y1 = pts[1];
      for (let i = 1; i < n; i++) {
        const x = pts[2 * i], y = pts[2 * i + 1];
        if (x < x0) x0 = x; else if (x > x1) x1 = x;
        if (y < y0) y0 = y; else if (y > y1) y1 = y;
      }
      box.add(x0, y0 + dy, x1, y1 + dy);
    }

    function drawLight(ctx, grad, X, Y, r) {
      ctx.globalCompositeOperation = 'lighter';
      ctx.globalAlpha = 1;
      ctx.translate(X, Y);
      ctx.fillStyle = grad;
      ctx.fillRect(-r, -r, 2 * r, 2 * r);
      ctx.translate(-X, -Y);
      ctx.globalCompositeOperation = 'source-over';
    }

    function drawRings(S, ctx, X, Y, front) {
      const cfg = S.cfg;
      const rings = cfg.rings || {};
      const count = Math.trunc(clamp(num(rings.count, 0), 0, RINGS_MAX));
      if (count <= 0) return;
      const R = sized(cfg.radius, 46);
      const F = tuned(cfg.perspective, 900);
      const Rr = R * sized(rings.radius, 1.3);
      const speeds = Array.isArray(rings.speed) && rings.speed.length ? rings.speed : [0.55, -0.33];
      const tilts = Array.isArray(rings.tilt) && rings.tilt.length ? rings.tilt : [1.15, 0.42];
      const alpha = tuned(rings.alpha, 0.55);
      const glowC = S.pal.glow;
      const C = ringCache;
      if (C.a !== alpha || C.c0 !== glowC[0] || C.c1 !== glowC[1] || C.c2 !== glowC[2]) {
        C.a = alpha; C.c0 = glowC[0]; C.c1 = glowC[1]; C.c2 = glowC[2];
        C.style = rgba(glowC, alpha);
      }
      ctx.globalCompositeOperation = 'lighter';
      ctx.globalAlpha = 1;
      ctx.strokeStyle = ringCache.style;
      ctx.lineWidth = sized(rings.width, 1.5);
      for (let i = 0; i < count; i++) {
        const t = S.clock * num(speeds[i % speeds.length], 0);
        const tau = num(tilts[i % tilts.length], 0);
        const ct = Math.cos(t), st = Math.sin(t), cu = Math.cos(tau), su = Math.sin(tau);
        ctx.beginPath();
        let pen = false;
        for (let j = 0; j < RING_SAMPLES; j++) {
          const lx = Rr * RING_COS[j];
          const ly = Rr * RING_SIN[j];
          const rx = lx * ct - ly * st;
          const ry = lx * st + ly * ct;
          const z = ry * su;
          if ((z >= 0) !== front) { pen = false; continue; }
          const k = F / Math.max(1, F - z);
          const px = X + rx * k;
          const py = Y + ry * cu * k;
          if (pen) ctx.lineTo(px, py); else ctx.moveTo(px, py);
          pen = true;
        }
        ctx.stroke();
      }
      ctx.globalCompositeOperation = 'source-over';
    }

    function drawNanoFace(S, ctx, X, Y) {
      const cfg = S.cfg;
      const R = sized(cfg.radius, 46);
      const F = tuned(cfg.perspective, 900);
      const fwd = tuned(cfg.eye && cfg.eye.forward, 0.88);
      drawFace(S, ctx, X, Y, R, F / Math.max(1, F - fwd * R), tuned(cfg.glow, 1));
    }

    function drawPlate(S, ctx, q, X, Y) {
      const cfg = S.cfg;
      const plate = cfg.plate || {};
      const R = sized(cfg.radius, 46);
      const F = tuned(cfg.perspective, 900);
      const glow = tuned(cfg.glow, 1);
      const pal = S.pal;
      const bodyC = pal.body, glowC = pal.glow;
      const post = num(pal.posterize, 0);
      const pose = S.pose;
      const bx = S.body.x, by = S.body.y;

      // Orientation shown: calm plates lean back toward their rest orientation.
      const al = tuned(plate.align, 1) * (1 - S.agitation);
      let O = q.rot;
      if (al > 0.01) {
        const cur = q.rot, rest = q.rest;
        for (let i = 0; i < 9; i++) D[i] = cur[i] + (rest[i] - cur[i]) * al;
        orthonormalize(D);
        O = D;
      }

      const s = q.s;
      const t = s * sized(plate.thickness, 0.22);
      const rotOn = pose.rot !== 0;
      const rc = rotOn ? Math.cos(pose.rot) : 1;
      const rs = rotOn ? Math.sin(pose.rot) : 0;
      for (let c = 0; c < 8; c++) {
        const lx = c & 1 ? s : -s;
        const ly = c & 2 ? s : -s;
        const lz = c & 4 ? t : -t;
        const wx = O[0] * lx + O[1] * ly + O[2] * lz + q.x;
        const wy = O[3] * lx + O[4] * ly + O[5] * lz + q.y;
        const wz = O[6] * lx + O[7] * ly + O[8] * lz + q.z;
        const k = F / Math.max(1, F - wz);
        let ox = (wx - bx) * k;
        let oy = (wy - by) * k;
        if (rotOn) {
          const rx = ox * rc - oy * rs;
          oy = ox * rs + oy * rc;
          ox = rx;
        }
        P[2 * c] = X + ox * pose.sx;
        P[2 * c + 1] = Y + oy * pose.sy;
      }
      markPoints(S.drawn, P, 8, S.pose.dy * R);

      const dxp = q.x - bx, dyp = q.y - by;
      const d = Math.sqrt(dxp * dxp + dyp * dyp + q.z * q.z);
      const depth = clamp(1 - d / (1.05 * R), 0, 1);
      const em = depth * depth * glow;
      const dim = 0.74 + (1.05 - 0.74) * depth;
      const heat = clamp(q.spd / 260, 0, 1) * tuned(cfg.heat, 0.85);
      const mix = clamp(0.9 * em + 0.7 * heat, 0, 1);
      const edge = tuned(plate.edge, 1);
      const alpha = clamp(tuned(plate.alpha, 0.9), 0, 1);
      const rimBase = edge * (0.22 + 0.5 * em + 0.6 * heat);
      ctx.globalAlpha = alpha;
      ctx.lineWidth = 1;

      for (let f = 0; f < 6; f++) {
        const axis = FACE_AXIS[f];
        const sign = FACE_SIGN[f];
        const nz = sign * O[6 + axis];
        if (nz <= 0.02) continue;
        const ndl = sign * (O[axis] * LIGHT[0] + O[3 + axis] * LIGHT[1] + O[6 + axis] * LIGHT[2]);
        const shade = plateShade(ndl, post) * dim;
        const r = Math.trunc(lerp(bodyC[0] * shade, glowC[0], mix));
        const g = Math.trunc(lerp(bodyC[1] * shade, glowC[1], mix));
        const b = Math.trunc(lerp(bodyC[2] * shade, glowC[2], mix));
        const base = 4 * f;
        const c0 = 2 * FACE_CORNERS[base], c1 = 2 * FACE_CORNERS[base + 1];
        const c2 = 2 * FACE_CORNERS[base + 2], c3 = 2 * FACE_CORNERS[base + 3];
        ctx.beginPath();
        ctx.moveTo(P[c0], P[c0 + 1]);
        ctx.lineTo(P[c1], P[c1 + 1]);
        ctx.lineTo(P[c2], P[c2 + 1]);
        ctx.lineTo(P[c3], P[c3 + 1]);
        ctx.closePath();
        ctx.fillStyle = colour(r, g, b);
        ctx.fill();
        if (edge > 0.01 && nz > 0.25) {
          ctx.strokeStyle = rimStyle(pal, Math.round(rimBase * nz * 1000) / 1000);
          ctx.stroke();
        }
      }
    }

    // Depth order: insertion sort of the kept index list; nearly sorted from the last frame.
    function sortByDepth() {
      const n = order.length;
      for (let i = 1; i < n; i++) {
        const idx = order[i];
        const z = plates[idx].z;
        let j = i - 1;
        while (j >= 0 && plates[order[j]].z > z) {
          order[j + 1] = order[j];
          j--;
        }
        order[j + 1] = idx;
      }
    }

    return {
      name: 'nano',
      className: 'nano-pet',
      springK: 130,
      springD: 14,
      ownsCentre: true,
      marksDrawn: true,

      rests(S) {
        return burstT <= 0 && calm(S);
      },

      margin(S) {
        return sized(S.cfg.radius, 46) + 2 * sized(S.cfg.blockSize, 7.2) + 8;
      },

      // The plates keep within 1.25 spread lengths of the cluster, a burst at its widest
      // included, and the rings within their radius seen from nearest; a plate's size, the
      // glow and the carried body's lag come on top.
      reach(S) {
        const cfg = S.cfg;
        const R = sized(cfg.radius, 46);
        const plates = 1.25 * (R + Math.min(burstSpread(cfg), S.spreadRoom));
        const rings = 1.5 * R * sized((cfg.rings || {}).radius, 1.3);
        const glow = 20 * Math.max(1, tuned(cfg.glow, 1));
        return Math.max(plates, rings) + 3 * sized(cfg.blockSize, 7.2) + glow + CARRY_LAG;
      },

      boxedLayout(S, W, H) {
        const cfg = S.cfg;
        const R = sized(cfg.radius, 46);
        const rings = cfg.rings || {};
        const b = Math.max(2 * R * sized(rings.radius, 1.3), 2 * R) + 4 * sized(cfg.blockSize, 7.2);
        const w = burstSpread(cfg);
        const box = Math.ceil(Math.min(b + 2 * w, Math.max(b + 60, 0.88 * Math.min(W, H))));
        return { box, spreadRoom: Math.max(20, (box - b) / 2) };
      },

      hit(S, x, y) {
        const r = sized(S.cfg.radius, 46) + sized(S.cfg.blockSize, 7.2);
        const dx = x - (S.cx + S.body.x);
        const dy = y - (S.cy + S.body.y);
        return dx * dx + dy * dy <= r * r;
      },

      agitationTarget(S) {
        let t = S.speed / 150;
        if (S.state === 'proactive') t += 0.8;
        else if (S.state === 'thinking') t += 0.4;
        return clamp(t, 0, 1);
      },

      build(S) {
        const cfg = S.cfg;
        const R = sized(cfg.radius, 46);
        const size = sized(cfg.blockSize, 7.2);
        const sj = tuned(cfg.sizeJitter, 0.26);
        const homes = homeLayout(cfg, S.rand);
        const cx = S.cluster.x, cy = S.cluster.y;
        plates = homes.map((h) => {
          const len = Math.hypot(h.hx, h.hy, h.hz) || 1;
          const rest = tangentFrame(h.hx / len, h.hy / len, h.hz / len, new Float64Array(9));
          return {
            hx: h.hx, hy: h.hy, hz: h.hz,
            x: h.hx + cx, y: h.hy + cy, z: h.hz,
            vx: 0, vy: 0, vz: 0,
            rest,
            rot: Float64Array.from(rest),
            wx: S.rand() * 2 - 1, wy: S.rand() * 2 - 1, wz: S.rand() * 2 - 1,
            s: size * (1 - sj / 2 + S.rand() * sj),
            core: 1 - clamp(h.r / R, 0, 1),
            ph: S.rand() * 6.3,
            wave: Math.atan2(h.hy, h.hx),
            tick: 0,
            spd: 0,
          };
        });
        order = new Int32Array(plates.length);
        for (let i = 0; i < order.length; i++) order[i] = i;
      },

      shift(S, dx, dy) {
        for (let i = 0; i < plates.length; i++) {
          plates[i].x += dx;
          plates[i].y += dy;
        }
      },

      burst(S, base, why) {
        const cfg = S.cfg;
        const b = cfg.burst || {};
        const power = burstPower(cfg, base);
        S.tellBurst(why, Math.round(power));
        if (!(power > 0)) return;
        burstT = tuned(b.hold, 0.6);
        for (let i = 0; i < plates.length; i++) {
          const q = plates[i];
          const len = Math.hypot(q.hx, q.hy, q.hz) || 1;
          q.vx += (q.hx / len) * power * (0.6 + 0.8 * S.rand());
          q.vy += (q.hy / len) * power * (0.6 + 0.8 * S.rand());
          q.vz += (q.hz / len) * power * (0.6 + 0.8 * S.rand());
          q.wx += S.rand() * 16 - 8;
          q.wy += S.rand() * 16 - 8;
          q.wz += S.rand() * 16 - 8;
        }
      },

      click(S) {
        this.burst(S, num(S.cfg.burst && S.cfg.burst.poke, 0), 'poke');
      },

      step(S, dt) {
        const cfg = S.cfg;
        const b = cfg.burst || {};
        const R = sized(cfg.radius, 46);
        let orbit = 0;
        let j = tuned(cfg.idleJitter, 0.5);
        let pull = 1;
        if (S.state === 'thinking') { orbit = 2.4; j = 1.1; }
        else if (S.state === 'happy') { pull = 1.25; j = 1.4; }
        else if (S.state === 'proactive') { j = 3.4; }

        const hold = tuned(b.hold, 0.6);
        burstT = Math.max(0, burstT - dt);
        const bf = hold > 0 ? burstT / hold : 0;
        if (bf > S.agitation) S.agitation = bf;

        const trail = sized(cfg.trailBudget, 110);
        const B = Math.min(trail * (1 + tuned(b.reach, 1.3) * Math.min(tuned(b.spread, 1), 2) * bf), S.spreadRoom);
        const L = R + B;
        const guard = 1.25 * L;
        const stiffEdge = tuned(cfg.stiffEdge, 20);
        const stiffCore = tuned(cfg.stiffCore, 260);
        const relax = lerp(1, tuned(b.relax, 0.22), bf);
        const damping = tuned(cfg.damping, 6);
        const tumbleK = tuned(cfg.tumble, 1) * (0.22 + 2 * S.agitation);
        const fromSpeed = tuned(cfg.tumbleFromSpeed, 0.09);
        const clock = S.clock;
        const ccx = S.cluster.x, ccy = S.cluster.y;
        let sw = 0, sx = 0, sy = 0;

        for (let i = 0; i < plates.length; i++) {
          const q = plates[i];
          q.tick += 1;
          let k = lerp(stiffEdge, stiffCore, q.core) * pull * relax;
          const a = j * (1 - 0.5 * q.core);
          const tx = ccx + q.hx + a * Math.sin(2.2 * clock - 1.6 * q.wave);
          const ty = ccy + q.hy + a * Math.sin(1.8 * clock + q.ph);
          const tz = q.hz + a * Math.sin(2.4 * clock + 0.7 * q.ph);
          if (orbit) {
            const ox = q.x - ccx, oy = q.y - ccy;
            q.vx += -oy * orbit * dt;
            q.vy += ox * orbit * dt;
          }
          let c = damping;
          const sx0 = q.x - ccx, sy0 = q.y - ccy;
          const stretch = Math.sqrt(sx0 * sx0 + sy0 * sy0) / L;
          if (stretch > 0.6) {
            const o = stretch - 0.6;
            k *= 1 + 9 * o * o;
            c *= 1 + 3.5 * o;
          }
          q.vx += ((tx - q.x) * k - q.vx * c) * dt;
          q.vy += ((ty - q.y) * k - q.vy * c) * dt;
          q.vz += ((tz - q.z) * k - q.vz * c) * dt;
          q.x += q.vx * dt;
          q.y += q.vy * dt;
          q.z += q.vz * dt;
          const ox = q.x - ccx, oy = q.y - ccy;
          const dist = Math.sqrt(ox * ox + oy * oy);
          if (dist > guard) {
            const f = guard / dist;
            q.x = ccx + ox * f;
            q.y = ccy + oy * f;
            q.vx *= 0.6;
            q.vy *= 0.6;
          }
          q.spd = Math.sqrt(q.vx * q.vx + q.vy * q.vy + q.vz * q.vz);
          const w = (tumbleK + q.spd * fromSpeed) * dt;
          if (w !== 0) tumble(q, w);
          if (q.tick % 64 === 0) orthonormalize(q.rot);
          const wt = 0.2 + 2.2 * q.core * q.core;
          sw += wt; sx += wt * q.x; sy += wt * q.y;
        }
        if (sw > 0) { S.body.x = sx / sw; S.body.y = sy / sw; }
        else { S.body.x = ccx; S.body.y = ccy; }
      },

      draw(S, ctx) {
        const cfg = S.cfg;
        const R = sized(cfg.radius, 46);
        const g = tuned(cfg.glow, 1);
        const X = S.cx + S.body.x;
        const Y = S.cy + S.body.y;
        const lift = S.pose.dy * R;
        if (lift) ctx.translate(0, lift);
        // The halo's square (1.7 R) holds the core light too; the rings reach their radius
        // times the largest perspective factor. Plates mark themselves, the face too.
        S.drawn.addCircle(X, Y + lift, 1.7 * R);
        const Rr = R * tuned(cfg.rings && cfg.rings.radius, 1.3);
        const F = tuned(cfg.perspective, 900);
        S.drawn.addCircle(X, Y + lift, Rr * F / Math.max(1, F - Rr));
        drawRings(S, ctx, X, Y, false);
        const L = g > 0.01 ? lights(ctx, R, g, S.pal.glow) : null;
        if (L) drawLight(ctx, L.core, X, Y, 0.72 * R);
        sortByDepth();
        const faceZ = tuned(cfg.eye && cfg.eye.forward, 0.88) * R;
        let faceDone = false;
        for (let i = 0; i < order.length; i++) {
          const q = plates[order[i]];
          if (!faceDone && q.z > faceZ) {
            drawNanoFace(S, ctx, X, Y);
            faceDone = true;
          }
          drawPlate(S, ctx, q, X, Y);
        }
        ctx.globalAlpha = 1;
        if (!faceDone) drawNanoFace(S, ctx, X, Y);
        drawRings(S, ctx, X, Y, true);
        if (L) drawLight(ctx, L.halo, X, Y, 1.7 * R);
        if (lift) ctx.translate(0, -lift);
      },

      anchors: nanoAnchors,

      debug(S, rec) {
        rec.plates = plates.length;
      },
    };

    // orientation <- Rz(wz*w) * Ry(wy*w) * Rx(wx*w) * orientation
    function tumble(q, w) {
      const a = q.wx * w, b = q.wy * w, g = q.wz * w;
      const ca = Math.cos(a), sa = Math.sin(a);
      const cb = Math.cos(b), sb = Math.sin(b);
      const cg = Math.cos(g), sg = Math.sin(g);
      M[0] = cg * cb; M[1] = cg * sb * sa - sg * ca; M[2] = cg * sb * ca + sg * sa;
      M[3] = sg * cb; M[4] = sg * sb * sa + cg * ca; M[5] = sg * sb * ca - cg * sa;
      M[6] = -sb; M[7] = cb * sa; M[8] = cb * ca;
      const O = q.rot;
      for (let r = 0; r < 3; r++) {
        const m0 = M[3 * r], m1 = M[3 * r + 1], m2 = M[3 * r + 2];
        T[3 * r] = m0 * O[0] + m1 * O[3] + m2 * O[6];
        T[3 * r + 1] = m0 * O[1] + m1 * O[4] + m2 * O[7];
        T[3 * r + 2] = m0 * O[2] + m1 * O[5] + m2 * O[8];
      }
      O.set(T);
    }
  }

  window.NanoPet = {
    mount(hooks) {
      return mount(hooks, makeNano());
    },
    // Pure parts of the nano body, for the developer pages and tests.
    kit: {
      plateCounts,
      plateShade,
      homeLayout,
      burstPower,
      tangentFrame,
      orthonormalize,
      anchors: nanoAnchors,
    },
  };
})();
