// The shared face: two eyes that follow the cursor and blink, brows and a mouth.
// Every drawn body creates one face from its `eye` settings, calls update() once per
// simulation step and draw() at its face position each frame.
//
// Publishes the global KestrowEyes = { create, roundRect, DEFAULTS }.
(function (root) {
  'use strict';

  const row = (eye, brow, browSkew, mouth, open, gaze) => ({ eye, brow, browSkew, mouth, open, gaze });

  // One expression per body state, then the transient ones behaviours ask for by name.
  const DEFAULTS = Object.freeze({
    idle: Object.freeze(row(1, 0, 0, 0.15, 0, null)),
    thinking: Object.freeze(row(0.82, 0.45, 0.6, -0.25, 0, Object.freeze([0.45, -0.75]))),
    happy: Object.freeze(row(-1, -0.3, 0, 0.9, 0.3, null)),
    proactive: Object.freeze(row(1.1, 0.7, 0, 0.4, 0.5, null)),
    surprised: Object.freeze(row(1.15, 0.9, 0, 0, 0.8, null)),
    sleepy: Object.freeze(row(0.35, -0.2, 0, 0, 0.1, Object.freeze([0, 0.3]))),
    asleep: Object.freeze(row(0.04, -0.1, 0, 0.05, 0.15, Object.freeze([0, 0.2]))),
    yawn: Object.freeze(row(0.15, 0.2, 0, -0.1, 1, Object.freeze([0, -0.2]))),
    bored: Object.freeze(row(0.6, -0.4, 0, -0.4, 0, Object.freeze([0.6, 0.1]))),
    shy: Object.freeze(row(0.7, 0.1, 0, 0.5, 0, Object.freeze([-0.5, 0.4]))),
  });

  const NUMERIC_KEYS = ['eye', 'brow', 'browSkew', 'mouth', 'open'];
  const INK = 'rgba(8,12,18,0.94)';
  const DEFAULT_GLOW = [150, 250, 255];
  const DEFAULT_SPEC = [235, 255, 255];

  const clamp = (v, a, b) => (v < a ? a : v > b ? b : v);
  const isNum = (v) => typeof v === 'number' && Number.isFinite(v);
  // Moves cur toward target so that after one second only the fraction p of the gap is left.
  const smooth = (cur, target, p, dt) => cur + (target - cur) * (1 - Math.pow(p, dt));
  const has = (obj, key) => Object.prototype.hasOwnProperty.call(obj, key);

  function copyTable() {
    const t = {};
    for (const name of Object.keys(DEFAULTS)) {
      const d = DEFAULTS[name];
      t[name] = { ...d, gaze: d.gaze ? [d.gaze[0], d.gaze[1]] : null };
    }
    return t;
  }

  // Adds a closed rounded rectangle to the current path of g.
  function roundRect(g, x, y, w, h, r) {
    r = Math.max(0, Math.min(r, w / 2, h / 2));
    g.moveTo(x + r, y);
    g.arcTo(x + w, y, x + w, y + h, r);
    g.arcTo(x + w, y + h, x, y + h, r);
    g.arcTo(x, y + h, x, y, r);
    g.arcTo(x, y, x + w, y, r);
    g.closePath();
  }

  function rgb(c, alpha) {
    const [r, g, b] = c;
    return alpha === undefined ? `rgb(${r},${g},${b})` : `rgba(${r},${g},${b},${alpha})`;
  }

  function colour(c, fallback) {
    return Array.isArray(c) && c.length >= 3 && c.every((v) => isNum(v)) ? c : fallback;
  }

  function defaultNow() {
    const perf = root.performance;
    return perf && typeof perf.now === 'function' ? perf.now() : Date.now();
  }

  // cfg: the body's eye settings. env (optional): { now() in milliseconds, random() in [0, 1) },
  // for a clock other than the page's.
  function create(cfg, env) {
    cfg = cfg || {};
    env = env || {};
    const now = typeof env.now === 'function' ? env.now : defaultNow;
    const random = typeof env.random === 'function' ? env.random : Math.random;

    const sizeRatio = isNum(cfg.sizeRatio) ? cfg.sizeRatio : 0.30;
    const gapRatio = isNum(cfg.gapRatio) ? cfg.gapRatio : 0.34;
    const trackRadius = isNum(cfg.trackRadius) && cfg.trackRadius !== 0 ? cfg.trackRadius : 300;
    const closeSpeed = isNum(cfg.closeSpeed) && cfg.closeSpeed !== 0 ? cfg.closeSpeed : 150;
    const blinkEvery = Array.isArray(cfg.blinkEvery) && isNum(cfg.blinkEvery[0]) && isNum(cfg.blinkEvery[1])
      ? [cfg.blinkEvery[0], cfg.blinkEvery[1]] : [2.6, 6.5];
    const blinkFor = isNum(cfg.blinkFor) && cfg.blinkFor !== 0 ? cfg.blinkFor : 0.14;

    let table = copyTable();
    let open = 1;
    let nextBlink = 3;
    let blinkClock = null;
    let brow = 0;
    let browSkew = 0;
    let mouth = 0.15;
    let mouthOpen = 0;
    let crescent = 0;
    const gaze = { x: 0, y: 0 };
    let held = null; // { name, until (ms or null) }
    let steer = null; // { x, y, until (ms or null) }

    const nextBlinkDelay = () => blinkEvery[0] + (blinkEvery[1] - blinkEvery[0]) * random();

    function update(dt, s) {
      dt = isNum(dt) && dt > 0 ? dt : 0;
      s = s || {};
      const t = now();
      if (held && held.until !== null && t >= held.until) held = null;

      const ex = held ? table[held.name] : (has(table, s.state) ? table[s.state] : table.idle);
      const speed = isNum(s.speed) ? s.speed : 0;
      const agitation = isNum(s.agitation) ? s.agitation : 0;

      let want = clamp(Math.abs(ex.eye), 0, 1.2)
        * (1 - 0.95 * clamp(speed / closeSpeed, 0, 1))
        * (1 - 0.55 * agitation);

      nextBlink -= dt;
      if (nextBlink <= 0 && blinkClock === null) {
        blinkClock = 0;
        nextBlink = nextBlinkDelay();
      }
      if (blinkClock !== null) {
        blinkClock += dt;
        const bp = blinkClock / blinkFor;
        if (bp < 1) want *= Math.abs(Math.cos(Math.PI * bp));
        else blinkClock = null;
      }

      open = smooth(open, clamp(want, 0, 1.2), 0.0001, dt);
      crescent = smooth(crescent, ex.eye < 0 ? 1 : 0, 0.002, dt);
      brow = smooth(brow, ex.brow, 0.003, dt);
      browSkew = smooth(browSkew, ex.browSkew, 0.003, dt);
      mouth = smooth(mouth, ex.mouth, 0.003, dt);
      mouthOpen = smooth(mouthOpen, ex.open, 0.003, dt);

      let tx = 0;
      let ty = 0;
      if (isNum(s.pointerX) && s.pointerX > -10000) {
        const fx = isNum(s.faceX) ? s.faceX : 0;
        const fy = isNum(s.faceY) ? s.faceY : 0;
        const py = isNum(s.pointerY) ? s.pointerY : 0;
        tx = clamp((s.pointerX - fx) / trackRadius, -1, 1);
        ty = clamp((py - fy) / trackRadius, -1, 1);
      }
      if (steer && (steer.until === null || t < steer.until)) {
        tx = steer.x;
        ty = steer.y;
      } else if (ex.gaze) {
        tx = clamp(0.4 * tx + ex.gaze[0], -1, 1);
        ty = clamp(0.4 * ty + ex.gaze[1], -1, 1);
      }
      if (steer && steer.until !== null && t >= steer.until) steer = null;

      gaze.x = smooth(gaze.x, tx, 0.01, dt);
      gaze.y = smooth(gaze.y, ty, 0.01, dt);
    }

    function drawEye(g, ex, by, w, h, es, k, gl, side, glowC, specC) {
      if (crescent > 0.5) {
        const sw = w * (0.75 + 0.25 * Math.min(open, 1));
        const lw = Math.max(2, 0.5 * es * k);
        g.beginPath();
        g.arc(ex, by + 0.18 * sw, 0.5 * sw, 1.12 * Math.PI, 1.88 * Math.PI);
        g.lineCap = 'round';
        g.lineWidth = lw;
        g.strokeStyle = INK;
        g.stroke();
        g.lineWidth = Math.max(1, 0.5 * lw);
        g.strokeStyle = glowC;
        g.shadowColor = glowC;
        g.shadowBlur = 8 * gl;
        g.stroke();
        g.shadowBlur = 0;
      } else {
        g.beginPath();
        roundRect(g, ex - w / 2, by - h / 2, w, h, Math.min(w, h) / 2);
        g.fillStyle = INK;
        g.fill();
        if (open > 0.22) {
          const iw = 0.52 * w;
          const ih = 0.62 * h;
          const ix = ex + 0.13 * w * gaze.x;
          const iy = by + 0.13 * h * gaze.y;
          g.beginPath();
          roundRect(g, ix - iw / 2, iy - ih / 2, iw, ih, Math.min(iw, ih) / 2);
          g.fillStyle = glowC;
          g.shadowColor = glowC;
          g.shadowBlur = 9 * gl;
          g.fill();
          g.shadowBlur = 0;
          g.beginPath();
          g.arc(ex - 0.16 * w, by - 0.2 * h, Math.max(0.9, 0.1 * w), 0, 2 * Math.PI);
          g.fillStyle = specC;
          g.fill();
        }
      }

      const lift = side < 0 ? brow + 0.5 * browSkew : brow - 0.5 * browSkew;
      if (Math.abs(lift) > 0.03 || Math.abs(brow) > 0.03) {
        g.save();
        g.translate(ex, by - es * k * (0.62 + 0.22 * lift));
        g.rotate(-side * lift * 0.45);
        g.beginPath();
        g.moveTo(-0.46 * w, 0);
        g.quadraticCurveTo(0, -0.92 * w * 0.12 * (1 + lift), 0.46 * w, 0);
        g.lineWidth = Math.max(1.5, 0.16 * es * k);
        g.lineCap = 'round';
        g.strokeStyle = INK;
        g.stroke();
        g.restore();
      }
    }

    function draw(g, o) {
      o = o || {};
      const x = isNum(o.x) ? o.x : 0;
      const y = isNum(o.y) ? o.y : 0;
      const R = isNum(o.R) ? o.R : 0;
      const k = isNum(o.k) ? o.k : 1;
      const gl = isNum(o.glow) ? o.glow : 1;
      const pal = o.pal || {};
      const glow = colour(pal.glow, DEFAULT_GLOW);
      const glowC = rgb(glow);
      const specC = rgb(colour(pal.spec, DEFAULT_SPEC));

      const bx = x + 9 * gaze.x;
      const by = y + 7 * gaze.y;
      const es = R * sizeRatio;
      const w = es * k;
      const h = es * k * clamp(open, 0.045, 1.2);
      const gx = R * gapRatio * k;

      g.save();
      drawEye(g, bx - gx, by, w, h, es, k, gl, -1, glowC, specC);
      drawEye(g, bx + gx, by, w, h, es, k, gl, 1, glowC, specC);

      const mw = R * k * (0.30 + 0.18 * Math.abs(mouth) + 0.12 * mouthOpen);
      const my = by + es * k * (1.05 + 0.25 * mouthOpen);
      const bend = -mouth * mw * 0.42;
      const opn = mouthOpen * R * k * 0.26;
      if (opn > 0.6) {
        g.beginPath();
        g.moveTo(bx - mw / 2, my);
        g.quadraticCurveTo(bx, my - bend, bx + mw / 2, my);
        g.quadraticCurveTo(bx, my - bend + 2 * opn, bx - mw / 2, my);
        g.closePath();
        g.fillStyle = INK;
        g.fill();
        g.beginPath();
        g.ellipse(bx, my - 0.3 * bend + 0.7 * opn, 0.28 * mw, 0.45 * opn, 0, 0, 2 * Math.PI);
        g.fillStyle = rgb(glow, 0.35);
        g.fill();
      }
      g.beginPath();
      g.moveTo(bx - mw / 2, my);
      g.quadraticCurveTo(bx, my - bend, bx + mw / 2, my);
      g.lineWidth = Math.max(1.5, 0.14 * es * k);
      g.lineCap = 'round';
      g.strokeStyle = INK;
      g.stroke();
      g.restore();
    }

    function poke() {
      blinkClock = null;
      open = 1;
    }

    function express(name, ms) {
      if (typeof name !== 'string' || !has(table, name)) {
        held = null;
        return;
      }
      held = { name, until: isNum(ms) && ms > 0 ? now() + ms : null };
    }

    function look(xy, ms) {
      if (!Array.isArray(xy) || !isNum(xy[0]) || !isNum(xy[1])) {
        steer = null;
        return;
      }
      steer = { x: clamp(xy[0], -1, 1), y: clamp(xy[1], -1, 1), until: isNum(ms) && ms > 0 ? now() + ms : null };
    }

    function setExpressions(map) {
      table = copyTable();
      if (!map || typeof map !== 'object') return;
      for (const name of Object.keys(map)) {
        if (!has(table, name)) continue;
        const over = map[name];
        if (!over || typeof over !== 'object') continue;
        const target = table[name];
        for (const key of NUMERIC_KEYS) {
          if (isNum(over[key])) target[key] = clamp(over[key], -1.2, 1.2);
        }
        if (has(over, 'gaze')) {
          const gz = over.gaze;
          if (gz === null) target.gaze = null;
          else if (Array.isArray(gz) && gz.length === 2 && isNum(gz[0]) && isNum(gz[1])) {
            target.gaze = [clamp(gz[0], -1, 1), clamp(gz[1], -1, 1)];
          }
        }
      }
    }

    return {
      update,
      draw,
      poke,
      open: () => open,
      gaze: () => ({ x: gaze.x, y: gaze.y }),
      express,
      expression: () => (held ? held.name : null),
      look,
      setExpressions,
      names: () => Object.keys(table),
    };
  }

  root.KestrowEyes = { create, roundRect, DEFAULTS };
})(typeof window !== 'undefined' ? window : globalThis);
