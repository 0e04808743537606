// Opens a developer page of a 2D body (_droptest.html, _furtest.html, _flametest.html)
// with a seed and frames stepped by hand, controls hidden.
//   const p = await openBody(h, 'drop', 'place=0.5,0.5');
//   await p.ev(() => anim.step(60));
export async function openBody(h, name, query = '', { init, viewport } = {}) {
  const q = `manual=1&seed=3&noinfo=1&ui=0${query ? '&' + query : ''}`;
  const p = await h.open(`_${name}test.html?${q}`, { init, viewport });
  await p.goto();
  // Helpers for the page: window.roundedAnchors(), window.pixelsIn(box).
  await p.page.evaluate(([a, b]) => {
    window.roundedAnchors = new Function('return ' + a)();
    window.pixelsIn = new Function('return ' + b)();
  }, [roundedAnchors.toString(), pixelsIn.toString()]);
  const ev = (fn, arg) => p.page.evaluate(fn, arg);
  return { ...p, ev };
}

// Pixels of the body's canvas with some opacity in a box [x0, y0, x1, y1] (CSS px).
function pixelsIn([x0, y0, x1, y1]) {
  const el = anim.body.el;
  const k = el.width / parseFloat(el.style.width);
  const px = el.getContext('2d').getImageData(x0 * k, y0 * k, (x1 - x0) * k, (y1 - y0) * k).data;
  let n = 0;
  for (let i = 3; i < px.length; i += 4) if (px[i] > 8) n += 1;
  return n;
}

// The body's anchor record with every point rounded to 0.01 px.
function roundedAnchors() {
  const a = anim.body.anchors();
  const r = (v) => Math.round(v * 100) / 100;
  const out = {};
  for (const [k, v] of Object.entries(a)) out[k] = v && typeof v === 'object' ? { x: r(v.x), y: r(v.y) } : r(v);
  return out;
}

// The expected anchor record for a body centred at (x0, y0) whose points are offsets
// (u, v) about it, scaled by (sx, sy) and then turned by rot.
export function expectAnchors({ x0, y0, r, rot = 0, sx = 1, sy = 1 }, points) {
  const c = Math.cos(rot), s = Math.sin(rot);
  const q = (v) => Math.round(v * 100) / 100;
  const out = { x: q(x0), y: q(y0), r: q(r), tilt: q(rot), sx: q(sx), sy: q(sy) };
  for (const [name, [u, v, turned = true]] of Object.entries(points)) {
    out[name] = turned
      ? { x: q(x0 + u * sx * c - v * sy * s), y: q(y0 + u * sx * s + v * sy * c) }
      : { x: q(x0 + u), y: q(y0 + v) };
  }
  return out;
}

// Drags the body from its centre by (dx, dy) per frame for n frames of 1/60 s.
export async function dragAcross(p, dx, dy, n) {
  const b = await p.ev(() => anim.body.bounds());
  await p.page.mouse.move(b.cx, b.cy);
  await p.ev(() => anim.step(1));
  await p.page.mouse.down();
  for (let i = 1; i <= n; i++) {
    await p.page.mouse.move(b.cx + dx * i, b.cy + dy * i);
    await p.ev(() => anim.step(1));
  }
  return b;
}
