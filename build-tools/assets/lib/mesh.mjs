// Geometry helpers: swept tubes (rings of points along a path), ellipsoids and smooth
// normals. A part is { pos: number[], idx: number[] } plus per-vertex extras.

const sub = (a, b) => [a[0] - b[0], a[1] - b[1], a[2] - b[2]];
const add = (a, b) => [a[0] + b[0], a[1] + b[1], a[2] + b[2]];
const mul = (a, s) => [a[0] * s, a[1] * s, a[2] * s];
const dot = (a, b) => a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
const cross = (a, b) => [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]];
const len = (a) => Math.hypot(a[0], a[1], a[2]);
const norm = (a) => { const l = len(a) || 1; return [a[0] / l, a[1] / l, a[2] / l]; };
export const v3 = { sub, add, mul, dot, cross, len, norm };

// Rings along a path. rings: [{ c: [x, y, z], ru, rv, twist? }]; `ref` gives the
// direction the ru axis avoids (the ring's u axis is cross(tangent, ref)). Each ring has
// `seg` points; the seam is shared, so normals are smooth all round.
export function sweep(rings, seg, ref = [0, 0, 1], shape = null) {
  const n = rings.length;
  const pos = [], idx = [], ringOf = [], angOf = [];
  let prevU = null;
  for (let i = 0; i < n; i++) {
    const a = rings[Math.max(0, i - 1)].c, b = rings[Math.min(n - 1, i + 1)].c;
    const t = norm(sub(b, a));
    let u;
    if (prevU) {
      u = norm(sub(prevU, mul(t, dot(prevU, t))));
    } else {
      u = cross(t, ref);
      if (len(u) < 1e-6) u = cross(t, [1, 0, 0]);
      u = norm(u);
    }
    prevU = u;
    const v = cross(t, u);
    const r = rings[i];
    for (let j = 0; j < seg; j++) {
      const ang = (j / seg) * Math.PI * 2 + (r.twist ?? 0);
      const k = shape ? shape(i, ang) : 1;
      const p = add(r.c, add(mul(u, Math.cos(ang) * r.ru * k), mul(v, Math.sin(ang) * r.rv * k)));
      pos.push(...p);
      ringOf.push(i);
      angOf.push(ang);
    }
  }
  for (let i = 0; i < n - 1; i++) {
    for (let j = 0; j < seg; j++) {
      const a = i * seg + j, b = i * seg + ((j + 1) % seg), c = (i + 1) * seg + j, d = (i + 1) * seg + ((j + 1) % seg);
      idx.push(a, b, c, b, d, c);
    }
  }
  return { pos, idx, ringOf, angOf };
}

// Ellipsoid as a sweep from the bottom pole to the top pole along y.
export function ellipsoid(center, [rx, ry, rz], rows = 16, seg = 24) {
  const rings = [];
  for (let i = 0; i <= rows; i++) {
    const th = (i / rows) * Math.PI;
    const s = Math.max(Math.sin(th), 1e-4);
    rings.push({ c: [center[0], center[1] - ry * Math.cos(th), center[2]], ru: rx * s, rv: rz * s });
  }
  return sweep(rings, seg, [0, 0, 1]);
}

// A tube through points with radii, with rounded ends (caps of `capRows` rings).
export function tube(points, radii, seg = 12, { capStart = true, capEnd = true, capRows = 4, ref = [0, 0, 1], flat = 1 } = {}) {
  const rings = [];
  const n = points.length;
  const cap = (p, dir, r, reverse) => {
    const out = [];
    for (let k = capRows; k >= 1; k--) {
      const th = (k / capRows) * (Math.PI / 2);
      out.push({ c: add(p, mul(dir, r * Math.sin(th))), ru: Math.max(r * Math.cos(th), 1e-4), rv: Math.max(r * Math.cos(th), 1e-4) * flat });
    }
    return reverse ? out.reverse() : out;
  };
  if (capStart) rings.push(...cap(points[0], norm(sub(points[0], points[1])), radii[0], false));
  for (let i = 0; i < n; i++) rings.push({ c: points[i], ru: Math.max(radii[i], 1e-4), rv: Math.max(radii[i], 1e-4) * flat });
  if (capEnd) rings.push(...cap(points[n - 1], norm(sub(points[n - 1], points[n - 2])), radii[n - 1], true));
  return sweep(rings, seg, ref);
}

// Smooth normals: area-weighted face normals summed over vertices at the same spot.
export function smoothNormals(pos, idx) {
  const key = (i) => `${Math.round(pos[i * 3] * 1e5)},${Math.round(pos[i * 3 + 1] * 1e5)},${Math.round(pos[i * 3 + 2] * 1e5)}`;
  const count = pos.length / 3;
  const acc = new Map();
  const keys = new Array(count);
  for (let i = 0; i < count; i++) { keys[i] = key(i); if (!acc.has(keys[i])) acc.set(keys[i], [0, 0, 0]); }
  for (let t = 0; t < idx.length; t += 3) {
    const [a, b, c] = [idx[t], idx[t + 1], idx[t + 2]];
    const pa = pos.slice(a * 3, a * 3 + 3), pb = pos.slice(b * 3, b * 3 + 3), pc = pos.slice(c * 3, c * 3 + 3);
    const n = cross(sub(pb, pa), sub(pc, pa));
    for (const v of [a, b, c]) { const s = acc.get(keys[v]); s[0] += n[0]; s[1] += n[1]; s[2] += n[2]; }
  }
  const out = new Array(count * 3);
  for (let i = 0; i < count; i++) {
    const n = norm(acc.get(keys[i]));
    out[i * 3] = n[0]; out[i * 3 + 1] = n[1]; out[i * 3 + 2] = n[2];
  }
  return out;
}

// Distance from point p to segment ab.
export function segDist(p, a, b) {
  const ab = sub(b, a);
  const t = Math.max(0, Math.min(1, dot(sub(p, a), ab) / (dot(ab, ab) || 1)));
  return len(sub(p, add(a, mul(ab, t))));
}
