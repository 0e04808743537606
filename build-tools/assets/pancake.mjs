// The craft: a flying saucer with a canopy, a pointed nose (+z) and two tail fins, one
// mesh "Pancake" with one material "Texture" and no images of its own; and four liveries
// painted for its texture coordinates (top disc, bottom disc, rim band, nose, fins).
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import pngjs from 'pngjs';
import { GltfWriter } from './lib/glb.mjs';
import { smoothNormals, sweep } from './lib/mesh.mjs';
import { clamp, rng } from './lib/rng.mjs';

const { PNG } = pngjs;
const SEG = 64;

// Texture regions (u right, v down, as glTF reads them).
const TOP = { u: 0.25, v: 0.25, r: 0.234 };
const BOTTOM = { u: 0.75, v: 0.25, r: 0.234 };
const RIM = [0.53, 0.6];
const NOSE = [0.64, 0.8];
const FIN = [0.84, 0.98];

function lathe(profile, uvOf) {
  const pos = [], uv = [], idx = [];
  const cols = SEG + 1;
  profile.forEach(([r, y], i) => {
    for (let j = 0; j <= SEG; j++) {
      const a = (j / SEG) * Math.PI * 2;
      const x = r * Math.sin(a), z = r * Math.cos(a);
      pos.push(x, y, z);
      uv.push(...uvOf(x, z, j / SEG, i / (profile.length - 1)));
    }
  });
  for (let i = 0; i < profile.length - 1; i++) {
    for (let j = 0; j < SEG; j++) {
      const a = i * cols + j, b = a + 1, c = a + cols, d = c + 1;
      idx.push(a, c, b, b, c, d);
    }
  }
  return { pos, uv, idx };
}

const disc = (reg) => (x, z) => [reg.u + reg.r * x, reg.v + reg.r * z];

// Makes every triangle of a part face away from `centre` on the whole.
function orient(part, centre) {
  const { pos, idx } = part;
  let s = 0;
  for (let t = 0; t < idx.length; t += 3) {
    const p = [0, 1, 2].map((k) => pos.slice(idx[t + k] * 3, idx[t + k] * 3 + 3));
    const e1 = p[1].map((v, k) => v - p[0][k]), e2 = p[2].map((v, k) => v - p[0][k]);
    const n = [e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]];
    const c = [0, 1, 2].map((k) => (p[0][k] + p[1][k] + p[2][k]) / 3 - centre[k]);
    s += n[0] * c[0] + n[1] * c[1] + n[2] * c[2];
  }
  if (s < 0) for (let t = 0; t < idx.length; t += 3) [idx[t + 1], idx[t + 2]] = [idx[t + 2], idx[t + 1]];
  return part;
}

function craftParts() {
  const parts = [];
  const canopy = [];
  for (let k = 0; k <= 10; k++) { const a = (k / 10) * Math.PI / 2; canopy.push([0.36 * Math.sin(a) + 1e-4, 0.2 + 0.24 * Math.cos(a)]); }
  parts.push(orient(lathe(canopy, disc(TOP)), [0, 0.1, 0]));
  const hull = [];
  for (let k = 0; k <= 12; k++) { const t = k / 12; hull.push([0.34 + 0.66 * t, 0.035 + 0.19 * Math.pow(1 - t, 1.3)]); }
  parts.push(orient(lathe(hull, disc(TOP)), [0, -0.2, 0]));
  const rim = [[1.0, 0.03], [1.035, 0.012], [1.045, -0.01], [1.03, -0.035], [1.0, -0.05]];
  parts.push(orient(lathe(rim, (x, z, u, t) => [u, RIM[0] + (RIM[1] - RIM[0]) * t]), [0, 0, 0]));
  const bottom = [[1.0, -0.05], [0.8, -0.12], [0.55, -0.17], [0.34, -0.19], [0.3, -0.21], [0.2, -0.25], [0.0001, -0.26]];
  parts.push(orient(lathe(bottom, disc(BOTTOM)), [0, 0.2, 0]));
  // Nose: a flattened cone reaching forward past the rim.
  const rings = [];
  for (let k = 0; k <= 12; k++) {
    const t = k / 12;
    const s = Math.pow(1 - t, 0.75) + 1e-3;
    rings.push({ c: [0, 0.02 + 0.03 * t, 0.7 + 0.8 * t], ru: 0.28 * s, rv: 0.1 * s });
  }
  const nose = sweep(rings, 32, [0, 1, 0]);
  nose.uv = [];
  for (let i = 0; i < nose.pos.length / 3; i++) nose.uv.push(nose.angOf[i] / (Math.PI * 2), NOSE[0] + (NOSE[1] - NOSE[0]) * (nose.ringOf[i] / 12));
  parts.push(orient(nose, [0, 0.02, 0.9]));
  // Tail fins: thin wedges with flat faces.
  for (const sx of [-1, 1]) {
    const x0 = sx * 0.34, th = 0.025;
    const outline = [[0.05, -0.5], [0.02, -0.9], [0.34, -0.96], [0.3, -0.82]]; // (y, z)
    const pos = [], uv = [], idx = [];
    const quad = (a, b, c, d, uvs) => {
      const base = pos.length / 3;
      pos.push(...a, ...b, ...c, ...d);
      uv.push(...uvs.flat());
      idx.push(base, base + 1, base + 2, base, base + 2, base + 3);
    };
    const P = (k, side) => [x0 + side * th * (k === 2 || k === 3 ? 0.4 : 1), outline[k][0], outline[k][1]];
    const fu = (k) => [0.1 + 0.8 * ((outline[k][1] + 0.5) / -0.46), FIN[0] + (FIN[1] - FIN[0]) * (1 - outline[k][0] / 0.34)];
    for (const side of [-1, 1]) quad(P(0, side), P(1, side), P(2, side), P(3, side), [0, 1, 2, 3].map(fu));
    for (let k = 0; k < 4; k++) { const n = (k + 1) % 4; quad(P(k, -1), P(n, -1), P(n, 1), P(k, 1), [fu(k), fu(n), fu(n), fu(k)]); }
    // Orient each face away from the fin's middle.
    const part = { pos, uv, idx };
    const flat = [];
    for (let t = 0; t < idx.length; t += 6) flat.push(orient({ pos, idx: idx.slice(t, t + 6) }, [x0, 0.18, -0.8]).idx);
    part.idx = flat.flat();
    part.flat = true;
    parts.push(part);
  }
  return parts;
}

function flatNormals(pos, idx) {
  const n = new Array(pos.length).fill(0);
  for (let t = 0; t < idx.length; t += 3) {
    const p = [0, 1, 2].map((k) => pos.slice(idx[t + k] * 3, idx[t + k] * 3 + 3));
    const e1 = p[1].map((v, k) => v - p[0][k]), e2 = p[2].map((v, k) => v - p[0][k]);
    const c = [e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]];
    const l = Math.hypot(...c) || 1;
    for (let k = 0; k < 3; k++) for (let a = 0; a < 3; a++) n[idx[t + k] * 3 + a] = c[a] / l;
  }
  return n;
}

export function buildCraft() {
  const pos = [], nrm = [], uv = [], idx = [];
  for (const p of craftParts()) {
    const base = pos.length / 3;
    pos.push(...p.pos);
    nrm.push(...(p.flat ? flatNormals(p.pos, p.idx) : smoothNormals(p.pos, p.idx)));
    uv.push(...p.uv);
    idx.push(...p.idx.map((i) => i + base));
  }
  const w = new GltfWriter();
  const J = w.json;
  J.materials.push({ name: 'Texture', pbrMetallicRoughness: { baseColorFactor: [1, 1, 1, 1], metallicFactor: 0.3, roughnessFactor: 0.6 } });
  J.meshes.push({
    name: 'Pancake',
    primitives: [{
      attributes: {
        POSITION: w.accessor(new Float32Array(pos), 'VEC3', { target: 34962, minMax: true }),
        NORMAL: w.accessor(new Float32Array(nrm), 'VEC3', { target: 34962 }),
        TEXCOORD_0: w.accessor(new Float32Array(uv), 'VEC2', { target: 34962 }),
      },
      indices: w.accessor(new Uint16Array(idx), 'SCALAR', { target: 34963 }),
      material: 0,
    }],
  });
  J.nodes.push({ name: 'Pancake', mesh: 0 });
  J.scenes[0].nodes = [0];
  return w.glb();
}

// ---------------------------------------------------------------- liveries
const FONT = { // 5 × 7 glyphs, rows top to bottom
  K: ['10001', '10010', '10100', '11000', '10100', '10010', '10001'],
  '-': ['00000', '00000', '00000', '11111', '00000', '00000', '00000'],
  7: ['11111', '00001', '00010', '00100', '01000', '01000', '01000'],
};

export const LIVERIES = {
  'Pancake_Blue.png': { base: [64, 146, 226], dark: [22, 52, 104], accent: [240, 248, 255], glow: [120, 230, 255], alpha: true },
  'Pancake_Orange.png': { base: [238, 138, 42], dark: [112, 52, 16], accent: [255, 240, 204], glow: [255, 220, 120], alpha: false },
  'Pancake_Purple.png': { base: [146, 92, 218], dark: [58, 30, 104], accent: [246, 230, 255], glow: [230, 160, 255], alpha: true },
  'Pancake_Green.png': { base: [74, 186, 108], dark: [24, 84, 46], accent: [236, 255, 228], glow: [180, 255, 150], alpha: true },
};

const S = 1024;
const mix = (a, b, t) => a.map((v, i) => v + (b[i] - v) * t);

function paint(livery, seed) {
  const next = rng(seed);
  const img = new Float32Array(S * S * 3);
  const { base, dark, accent, glow } = livery;
  const put = (x, y, c) => { const o = (y * S + x) * 3; img[o] = c[0]; img[o + 1] = c[1]; img[o + 2] = c[2]; };
  const get = (x, y) => { const o = (y * S + x) * 3; return [img[o], img[o + 1], img[o + 2]]; };
  const line = (d, w) => clamp(1 - Math.abs(d) / w, 0, 1); // anti-aliased line coverage
  const windows = Array.from({ length: 12 }, (_, k) => (k / 12) * Math.PI * 2 + 0.12);
  const lightsOn = windows.map(() => next() > 0.3);
  for (let y = 0; y < S; y++) {
    for (let x = 0; x < S; x++) {
      const u = (x + 0.5) / S, v = (y + 0.5) / S;
      let c = mix(base, dark, 0.15 + 0.25 * v);
      for (const [reg, top] of [[TOP, true], [BOTTOM, false]]) {
        const dx = (u - reg.u) / reg.r, dz = (v - reg.v) / reg.r;
        const r = Math.hypot(dx, dz);
        if (r > 1.06) continue;
        const a = Math.atan2(dx, dz); // 0 toward the nose
        c = top ? mix(base, dark, 0.12 * r) : mix(base, dark, 0.4);
        // Panel lines: rings and spokes.
        const px = 1 / (reg.r * S);
        for (const rr of top ? [0.36, 0.55, 0.8, 0.97] : [0.34, 0.6, 0.85]) c = mix(c, dark, 0.8 * line(r - rr, 1.4 * px));
        if (r > 0.36) {
          const spoke = Math.abs(((a / (Math.PI / 6)) % 1 + 1) % 1 - 0.5) * (Math.PI / 6) * r;
          c = mix(c, dark, 0.6 * line(spoke, 1.2 * px));
        }
        if (top) {
          // Accent band with lit windows between the rings.
          if (r > 0.63 && r < 0.73) c = mix(c, accent, 0.7);
          windows.forEach((wa, k) => {
            const wx = Math.sin(wa) * 0.68, wz = Math.cos(wa) * 0.68;
            const d = Math.hypot(dx - wx, dz - wz);
            if (d < 0.045) c = mix(dark, lightsOn[k] ? glow : dark, d < 0.03 ? 1 : 0.4);
          });
          // Canopy glass.
          if (r < 0.36) {
            const hl = Math.exp(-((dx + 0.12) ** 2 + (dz + 0.14) ** 2) / 0.004);
            c = mix(mix([30, 60, 90], glow, 0.35 * (1 - r / 0.36)), [255, 255, 255], 0.8 * hl);
          }
          // An arrow toward the nose and the craft's mark, both readable from above.
          const ax = dx, az = dz - 0.86;
          if (az > -0.07 && az < 0.07 && Math.abs(ax) < 0.09 - (az + 0.07) * 0.6) c = mix(c, accent, 0.95);
          const mark = 'K-7', cell = 0.032;
          const mx0 = -mark.length * 6 * cell / 2, mz0 = 0.37;
          const gx = Math.floor((dx - mx0) / cell), gz = Math.floor((dz - mz0) / cell);
          if (gz >= 0 && gz < 7 && gx >= 0 && gx < mark.length * 6) {
            const ch = mark[Math.floor(gx / 6)], col = gx % 6;
            if (col < 5 && FONT[ch][gz][col] === '1') c = accent;
          }
        } else {
          // Engine ring underneath.
          if (r < 0.3) c = mix(glow, [255, 255, 255], clamp(1 - r / 0.18, 0, 1));
          else if (r < 0.34) c = dark;
        }
      }
      // Rim band: accent with running lights.
      if (v >= RIM[0] && v <= RIM[1]) {
        const t = (v - RIM[0]) / (RIM[1] - RIM[0]);
        c = mix(base, dark, 0.25 + 0.5 * Math.abs(t - 0.5));
        const lamp = Math.abs(((u * 24) % 1) - 0.5);
        if (lamp < 0.12 && Math.abs(t - 0.5) < 0.2) c = glow;
      }
      // Nose: accent tip and a dark stripe along its top.
      if (v >= NOSE[0] && v <= NOSE[1]) {
        const t = (v - NOSE[0]) / (NOSE[1] - NOSE[0]);
        c = t > 0.72 ? accent : base;
        const topLine = Math.abs(((u + 0.25) % 1) - 0.5);
        if (topLine > 0.488) c = dark;
        if (Math.abs(t - 0.6) < 0.03) c = dark;
      }
      // Fins: base with an accent edge.
      if (v >= FIN[0] && v <= FIN[1]) {
        const t = (v - FIN[0]) / (FIN[1] - FIN[0]);
        c = t < 0.25 ? accent : mix(base, dark, 0.2);
      }
      put(x, y, c);
    }
  }
  return { img, get };
}

export function buildLivery(file) {
  const livery = LIVERIES[file];
  const { img } = paint(livery, 7);
  const png = new PNG({ width: S, height: S, colorType: livery.alpha ? 6 : 2, inputHasAlpha: true });
  for (let i = 0; i < S * S; i++) {
    png.data[i * 4] = Math.round(img[i * 3]);
    png.data[i * 4 + 1] = Math.round(img[i * 3 + 1]);
    png.data[i * 4 + 2] = Math.round(img[i * 3 + 2]);
    png.data[i * 4 + 3] = 255;
  }
  return PNG.sync.write(png, { colorType: livery.alpha ? 6 : 2, deflateLevel: 9 });
}

export function generatePancake(assetsDir) {
  const out = join(assetsDir, 'pancake');
  mkdirSync(out, { recursive: true });
  writeFileSync(join(out, 'Pancake.glb'), buildCraft());
  for (const file of Object.keys(LIVERIES)) writeFileSync(join(out, file), buildLivery(file));
}
