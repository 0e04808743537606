// Two equirectangular environment maps, drawn procedurally: a partly cloudy sky for the
// craft and a small studio with soft boxes for the humanoid. 1024 × 512 RGBE, top row first.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { encodeHdr } from './lib/hdr.mjs';
import { clamp, fbm, lerp, smoothstep, valueNoise2 } from './lib/rng.mjs';

const W = 1024, H = 512;
const SKY_GAIN = 0.6;

// Direction of a pixel: elevation (−π/2..π/2, top row up) and azimuth (0..2π).
const dir = (x, y) => [((x + 0.5) / W) * Math.PI * 2, (0.5 - (y + 0.5) / H) * Math.PI];
const vec = (az, el) => [Math.cos(el) * Math.sin(az), Math.sin(el), -Math.cos(el) * Math.cos(az)];
const dot = (a, b) => a[0] * b[0] + a[1] * b[1] + a[2] * b[2];

export function buildSky() {
  const noise = valueNoise2(4801, 256);
  const sun = vec(1.1, 0.62);
  return encodeHdr(W, H, (x, y) => {
    const [az, el] = dir(x, y);
    const d = vec(az, el);
    const up = Math.max(0, Math.sin(el));
    const zenith = [0.12, 0.26, 0.62], horizon = [0.62, 0.74, 0.9];
    let c = horizon.map((h, k) => lerp(h, zenith[k], Math.pow(up, 0.55)));
    if (el < 0) c = horizon.map((h, k) => lerp(h, [0.42, 0.45, 0.5][k], smoothstep(0, -0.6, el)));
    const cosSun = dot(d, sun);
    const glow = Math.pow(Math.max(0, cosSun), 64) * 3 + Math.pow(Math.max(0, cosSun), 6) * 0.35;
    c = c.map((v, k) => v + glow * [1.0, 0.9, 0.75][k]);
    if (cosSun > 0.99985) c = [100, 93, 80];
    // Clouds: wrapped fractal noise, thinning toward the zenith and gone below the horizon.
    if (el > -0.02) {
      // Clouds lie on a flat layer overhead, so they flatten toward the horizon.
      const reach = Math.min(9, Math.cos(el) / Math.max(0.02, Math.sin(el)));
      const n = fbm(noise, 1.6 * reach * Math.sin(az) + 40, 1.6 * reach * Math.cos(az) + 40, 5);
      const cover = smoothstep(0.5, 0.68, n) * smoothstep(0.04, 0.16, el) * (1 - 0.6 * up);
      const lit = 0.9 + 0.6 * Math.max(0, cosSun) + 0.2 * (n - 0.5);
      const cloud = [1.0, 0.98, 0.96].map((v) => v * lit);
      c = c.map((v, k) => lerp(v, cloud[k], cover));
    }
    return c.map((v) => v * SKY_GAIN);
  });
}

export function buildStudio() {
  // Soft boxes: [azimuth, elevation, half width, half height (radians), colour × strength]
  const boxes = [
    [-0.7, 0.45, 0.35, 0.25, [9, 8.6, 8]],
    [0.9, 0.35, 0.3, 0.22, [5, 5.2, 5.6]],
    [3.3, 0.5, 0.45, 0.2, [3.5, 3.6, 3.8]],
    [0.1, 1.25, 0.6, 0.2, [4, 4, 4]],
  ];
  return encodeHdr(W, H, (x, y) => {
    let [az, el] = dir(x, y);
    const wall = 0.18 + 0.08 * Math.sin(el * 1.5 + 0.4);
    let c = [wall * 0.95, wall * 0.93, wall * 0.9];
    if (el < -0.05) c = c.map((v) => lerp(v, 0.28, smoothstep(-0.05, -0.5, el)));
    for (const [bz, be, hw, hh, col] of boxes) {
      let da = Math.abs(az - (((bz % (2 * Math.PI)) + 2 * Math.PI) % (2 * Math.PI)));
      da = Math.min(da, 2 * Math.PI - da) * Math.cos(el);
      const de = Math.abs(el - be);
      const edge = smoothstep(hw, hw * 0.82, da) * smoothstep(hh, hh * 0.75, de);
      const halo = Math.exp(-((da / (hw * 2)) ** 2 + (de / (hh * 2.5)) ** 2)) * 0.08;
      c = c.map((v, k) => v + col[k] * (edge + halo));
    }
    return c.map((v) => clamp(v, 0, 100));
  });
}

export function generateEnv(assetsDir) {
  const out = join(assetsDir, 'env');
  mkdirSync(out, { recursive: true });
  writeFileSync(join(out, 'kloofendal_48d_partly_cloudy_puresky_1k.hdr'), buildSky());
  writeFileSync(join(out, 'studio_small_08_1k.hdr'), buildStudio());
}
