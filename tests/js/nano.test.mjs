// Pure parts of the nano body and the body shell, loaded from the page scripts as a page
// would load them (classic scripts publishing globals on window).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import vm from 'node:vm';

function loadScripts() {
  const window = {};
  const ctx = vm.createContext({ window, Math, Number, Object, Array, Float64Array, Int32Array, Map, JSON, Error });
  for (const f of ['ui/src/body-defaults.js', 'ui/src/nano.config.js', 'ui/src/body-shell.js', 'ui/src/nano-core.js']) {
    vm.runInContext(readFileSync(join(import.meta.dirname, '..', '..', f), 'utf8'), ctx, { filename: f });
  }
  return window;
}

const win = loadScripts();
const kit = win.NanoPet.kit;
const shell = win.KestrowBodyShell;
const cfg = (over = {}) => ({ ...JSON.parse(JSON.stringify(win.NANO_CONFIG)), ...over });

function seeded(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6D2B79F5) >>> 0;
    let t = Math.imul(a ^ (a >>> 15), a | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

test('plate counts: at least 8 plates, the value truncated, at least one on the shell', () => {
  const cases = [
    [{}, 108, 80],
    [{ blocks: 3 }, 8, 6],
    [{ blocks: 40.9 }, 40, 30],
    [{ blocks: -5 }, 8, 6],
    [{ shellRatio: 0 }, 108, 1],
    [{ shellRatio: 1 }, 108, 108],
    [{ blocks: 8, shellRatio: 0.01 }, 8, 1],
  ];
  for (const [over, n, shellCount] of cases) {
    assert.deepEqual({ ...kit.plateCounts(cfg(over)) }, { n, shell: shellCount }, JSON.stringify(over));
  }
});

test('home layout: shell plates on the sphere, inner plates inside, the eyes kept clear', () => {
  const c = cfg();
  const R = c.radius;
  const homes = kit.homeLayout(c, seeded(11));
  assert.equal(homes.length, 108);
  homes.forEach((p, i) => {
    if (i < 80) assert.ok(p.r >= R * 0.95 - 1e-9 && p.r < R * 1.05, `shell plate ${i} at ${p.r}`);
    else assert.ok(p.r <= 0.72 * R + 1e-9, `inner plate ${i} at ${p.r}`);
    for (const ex of [-0.34 * R, 0.34 * R]) {
      // Pushed back well behind the face plane (0.88 R) so no plate covers an eye.
      if (Math.hypot(p.hx - ex, p.hy) < 0.3 * R) assert.ok(p.hz < 0.45 * R, `plate ${i} covers an eye`);
    }
  });
  // The Fibonacci spiral spreads the shell evenly: its centre of mass is near the middle.
  const shellPart = homes.slice(0, 80);
  const mean = ['hx', 'hy'].map((k) => shellPart.reduce((s, p) => s + p[k], 0) / 80);
  assert.ok(Math.abs(mean[0]) < 2 && Math.abs(mean[1]) < 2, `mean ${mean}`);
  const squashed = kit.homeLayout(cfg({ squash: 0.5, blocks: 20, shellRatio: 1, shellJitter: 0 }), seeded(2));
  for (const p of squashed) assert.ok(Math.abs(p.hy) <= 0.5 * R + 1e-9);
});

test('rest frames lie flat on the shell and stay orthonormal', () => {
  const dirs = [[0, 0, 1], [1, 0, 0], [0.95, 0.1, Math.sqrt(1 - 0.9025 - 0.01)], [0, -1, 0], [-0.6, 0.48, 0.64]];
  for (const [x, y, z] of dirs) {
    const m = kit.tangentFrame(x, y, z, new Float64Array(9));
    assert.deepEqual([m[2], m[5], m[8]].map((v) => +v.toFixed(12)), [x, y, z].map((v) => +v.toFixed(12)));
    checkOrthonormal(m);
  }
  const sheared = Float64Array.from([1.01, 0.02, 0, 0.01, 0.98, 0.03, 0, 0.02, 1.02]);
  kit.orthonormalize(sheared);
  checkOrthonormal(sheared);
});

function checkOrthonormal(m) {
  const col = (j) => [m[j], m[3 + j], m[6 + j]];
  const dot = (a, b) => a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
  for (let i = 0; i < 3; i++) {
    for (let j = 0; j < 3; j++) assert.ok(Math.abs(dot(col(i), col(j)) - (i === j ? 1 : 0)) < 1e-9);
  }
  const u = col(0), v = col(1), n = col(2);
  const cross = [u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]];
  assert.ok(Math.abs(dot(cross, n) - 1) < 1e-9, 'right-handed');
}

test('plate shading spans 0.44 to 1.06; posterize 3 leaves at most three steps', () => {
  const plain = new Set();
  const poster = new Set();
  for (let i = 0; i <= 2000; i++) {
    const ndl = -1 + i / 1000;
    plain.add(kit.plateShade(ndl, 0));
    poster.add(kit.plateShade(ndl, 3));
  }
  assert.equal(Math.min(...plain), 0.44);
  assert.ok(Math.abs(Math.max(...plain) - 1.06) < 1e-12);
  assert.ok(poster.size <= 3, [...poster].join(','));
  for (const v of poster) assert.ok(Math.abs(v * 3 - Math.round(v * 3)) < 1e-12);
  assert.equal(win.NANO_PALETTES.pixel.posterize, 3);
});

test('burst powers: spread times the base, 0 with spread 0', () => {
  const c = cfg();
  assert.deepEqual([c.burst.poke, c.burst.happy, c.burst.hello].map((b) => Math.round(kit.burstPower(c, b))), [462, 572, 286]);
  assert.equal(kit.burstPower(cfg({ burst: { ...c.burst, spread: 0 } }), c.burst.happy), 0);
});

test('cubic walk easing: ends fixed, symmetric, slow at both ends', () => {
  const e = shell.easeInOut;
  assert.equal(e(0), 0);
  assert.equal(e(1), 1);
  assert.equal(e(0.5), 0.5);
  for (const p of [0.1, 0.25, 0.4]) assert.ok(Math.abs(e(p) + e(1 - p) - 1) < 1e-12);
  assert.ok(e(0.1) < 0.01 && e(0.9) > 0.99);
});

test('saved positions: per-axis clamps and the 0.92, 0.9 default', () => {
  const lim = [500, 300];
  const cases = [
    ['{"fx":2,"fy":-1}', 500, -300],
    ['{"fx":0.5}', 0, 240],
    ['{"fx":0.25,"fy":"0.1"}', -250, 240],
    ['not json', 420, 240],
    ['null', 420, 240],
    ['[1,2]', 420, 240],
    [null, 420, 240],
  ];
  for (const [text, x, y] of cases) {
    const got = shell.fillPlace(shell.parseSavedPosition(text), ...lim);
    assert.ok(Math.abs(got.x - x) < 1e-9 && Math.abs(got.y - y) < 1e-9, `${text}: ${JSON.stringify(got)}`);
  }
  const none = shell.fillPlace(shell.parseSavedPosition('{"fx":1,"fy":0}'), 0, 0);
  assert.ok(none.x === 0 && none.y === 0, 'a zero range keeps the body centred');
});

test('anchors: offsets scaled by the pose, then turned, about the lifted centre', () => {
  const c = cfg();
  const S = { cfg: c, pos: { x: 10, y: 20 }, cx: 100, cy: 50, body: { x: 3, y: -4 }, pose: { sx: 2, sy: 0.5, rot: Math.PI, dy: 0.5 } };
  const a = kit.anchors(S);
  const R = 46 + 0.6 * 7.2;
  const x0 = 113;
  const y0 = 66 + 23;
  const near = (p, x, y) => assert.ok(Math.abs(p.x - x) < 1e-9 && Math.abs(p.y - y) < 1e-9, `${JSON.stringify(p)} vs ${x},${y}`);
  near(a, x0, y0);
  near(a.top, x0, y0 + 0.5 * R);
  near(a.bottom, x0, y0 - 0.5 * R);
  near(a.left, x0 + 2 * R, y0);
  near(a.right, x0 - 2 * R, y0);
  near(a.face, x0, y0 + 0.5 * 0.02 * 46);
  assert.deepEqual([a.r, a.tilt, a.sx, a.sy], [R, Math.PI, 2, 0.5]);
});
