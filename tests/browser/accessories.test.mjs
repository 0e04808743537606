// The accessories kit in Chromium on a small fake body: its canvases and their place in
// the page, what each frame draws and where, and when it stays quiet.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';

let h;
before(async () => { h = await startHarness(); });
after(async () => { await h?.close(); });

// Runs in the page: a fake body, the kit on a clock stepped by hand, and a record of every
// fill and stroke on the kit's canvases with its transform and colour.
function setUp({ overlay = false } = {}) {
  const el = document.createElement('canvas');
  el.className = 'fake-pet';
  document.body.append(el);
  if (overlay) {
    const face = document.createElement('canvas');
    face.setAttribute('data-pet-overlay', '');
    face.className = 'fake-face';
    el.after(face);
  }
  const tail = document.createElement('div');
  tail.id = 'bubble';
  document.body.append(tail);
  const pose = { rot: 0, sx: 1, sy: 1 };
  const body = {
    el,
    cfg: { palette: 'cyan', radius: 40 },
    pose,
    anchors() {
      const x = 300, y = 200, r = 40;
      const c = Math.cos(pose.rot), s = Math.sin(pose.rot);
      const at = (u, v) => ({ x: x + u * pose.sx * c - v * pose.sy * s, y: y + u * pose.sx * s + v * pose.sy * c });
      return { x, y, r, tilt: pose.rot, sx: pose.sx, sy: pose.sy, top: at(0, -r), bottom: at(0, r), left: at(-r, 0), right: at(r, 0), face: at(0, 0) };
    },
  };
  const queue = [];
  const frames = { request(fn) { queue.push(fn); return queue.length; }, cancel() { queue.length = 0; } };
  window.ops = [];
  window.contexts = 0;
  const proto = CanvasRenderingContext2D.prototype;
  for (const name of ['fill', 'stroke', 'clearRect', 'setTransform', 'translate', 'rotate', 'scale']) {
    const real = proto[name];
    proto[name] = function (...a) {
      if (this.canvas.classList.contains('kestrow-wear')) {
        const m = this.getTransform();
        window.ops.push({ op: name, layer: this.canvas.style.zIndex, m: [m.a, m.b, m.c, m.d], fill: this.fillStyle, stroke: this.strokeStyle });
      }
      return real.apply(this, a);
    };
  }
  const getContext = HTMLCanvasElement.prototype.getContext;
  HTMLCanvasElement.prototype.getContext = function (...a) {
    if (this.classList.contains('kestrow-wear')) window.contexts += 1;
    return getContext.apply(this, a);
  };
  window.body = body;
  window.wear = KestrowAccessories.attach(body, { palettes: NANO_PALETTES, frames });
  window.frame = () => { const due = queue.splice(0); for (const fn of due) fn(performance.now()); return due.length; };
  window.order = () => [...document.body.children].map((e) => e.className || e.id);
}

async function openKit(opts) {
  const p = await h.open('no-such-page', { bridge: false, viewport: { width: 640, height: 400 } });
  await p.goto();
  await p.page.setContent('<!doctype html><body></body>');
  for (const src of ['src/body-defaults.js', 'src/nano.config.js', 'src/frames.js', 'src/body-shell.js', 'src/nano-core.js', 'src/accessories.js']) {
    await p.page.addScriptTag({ url: h.url + src });
  }
  await p.page.evaluate(setUp, opts);
  return { ...p, ev: (fn, arg) => p.page.evaluate(fn, arg) };
}

test('two full-window canvases around the body: behind at 59, in front at 60 after any overlay of the body', async () => {
  const plain = await openKit();
  const got = await plain.ev(() => {
    const [back, front] = document.querySelectorAll('canvas.kestrow-wear');
    return { order: order(), styles: [back.style.cssText, front.style.cssText], size: [back.width, back.height, back.style.width] };
  });
  assert.deepEqual(got.order, ['kestrow-wear', 'fake-pet', 'kestrow-wear', 'bubble']);
  assert.deepEqual(got.styles.map((s) => /z-index: (\d+)/.exec(s)[1]), ['59', '60']);
  assert.ok(got.styles.every((s) => /position: fixed/.test(s) && /pointer-events: none/.test(s)));
  assert.deepEqual(got.size, [640, 400, '640px']);

  const marked = await openKit({ overlay: true });
  assert.deepEqual(await marked.ev(() => order()), ['kestrow-wear', 'fake-pet', 'fake-face', 'kestrow-wear', 'bubble']);
  // A swap to a body elsewhere in the page takes the canvases along.
  const moved = await marked.ev(() => {
    const el = document.createElement('canvas');
    el.className = 'next-pet';
    document.body.prepend(el);
    wear.setPet({ ...body, el });
    return order();
  });
  assert.deepEqual(moved, ['kestrow-wear', 'next-pet', 'kestrow-wear', 'fake-pet', 'fake-face', 'bubble']);
  assert.deepEqual([plain.errors, marked.errors], [[], []]);
});

test('the halo stays level when the body tilts and squashes; the straw hat turns and squashes with it', async () => {
  const p = await openKit();
  const got = await p.ev(() => {
    wear.setItems([KestrowAccessories.PRESETS.halo, KestrowAccessories.PRESETS.strawhat]);
    Object.assign(body.pose, { rot: 0.3, sx: 1.2, sy: 0.8 });
    frame();
    ops.length = 0;
    frame();
    const drawn = ops.filter((o) => o.op === 'fill' || o.op === 'stroke');
    return {
      halo: drawn.filter((o) => o.op === 'stroke' && o.stroke === '#96faff').map((o) => o.m),
      hat: drawn.filter((o) => o.op === 'fill' && o.fill === '#e8c872').map((o) => o.m),
    };
  });
  const unit = 40;
  assert.equal(got.halo.length, 1);
  const [a, b, c, d] = got.halo[0];
  assert.deepEqual([a, b, c, d].map((v) => Math.round(v * 1000) / 1000), [unit, 0, 0, unit], 'rigid: no turn, no squash');
  assert.equal(got.hat.length, 1);
  const [ha, hb, hc, hd] = got.hat[0];
  const want = [unit * 1.2 * Math.cos(0.3), unit * 1.2 * Math.sin(0.3), -unit * 0.8 * Math.sin(0.3), unit * 0.8 * Math.cos(0.3)];
  assert.deepEqual([ha, hb, hc, hd].map((v) => Math.round(v * 1000)), want.map((v) => Math.round(v * 1000)));
  assert.deepEqual(p.errors, []);
});

test('a palette switch recolours the palette colours on the next frame', async () => {
  const p = await openKit();
  const colours = () => p.ev(() => {
    ops.length = 0;
    frame();
    return ops.filter((o) => o.op === 'fill').map((o) => o.fill);
  });
  await p.ev(() => wear.setItems([KestrowAccessories.PRESETS.antenna, { shapes: [{ type: 'rect', w: 1, h: 1 }] }]));
  assert.deepEqual(await colours(), ['#96faff', '#ebffff', '#3a96c4']);
  await p.ev(() => { body.cfg.palette = 'gold'; });
  assert.deepEqual(await colours(), ['#ffd682', '#fff8e6', '#bc7a2c']);
  await p.ev(() => { body.cfg.palette = 'nosuch'; });
  assert.deepEqual(await colours(), ['#96faff', '#ebffff', '#3a96c4'], 'an unknown name draws in cyan');
});

test('a body that cannot wear clears both layers and keeps the list; the items return after a swap back', async () => {
  const p = await openKit();
  const step = () => p.ev(() => {
    ops.length = 0;
    frame();
    return {
      clears: ops.filter((o) => o.op === 'clearRect').map((o) => o.layer),
      drawn: ops.filter((o) => o.op === 'fill' || o.op === 'stroke').length,
      items: wear.items().length,
    };
  });
  await p.ev(() => wear.setItems([KestrowAccessories.PRESETS.strawhat, { layer: 'back', ...KestrowAccessories.PRESETS.bow }]));
  assert.ok((await step()).drawn > 0);
  await p.ev(() => wear.setPet({ ...body, wearables: () => 'none' }));
  assert.deepEqual(await step(), { clears: ['59', '60'], drawn: 0, items: 2 });
  assert.deepEqual(await step(), { clears: [], drawn: 0, items: 2 }, 'cleared once, then left alone');
  await p.ev(() => wear.setPet(body));
  const back = await step();
  assert.ok(back.drawn > 0 && back.items === 2);
});

test('a non-list or a list with nothing valid clears both layers at once and stops the loop', async () => {
  for (const value of ['strawhat', [{ shapes: [] }, 7]]) {
    const p = await openKit();
    await p.ev(() => { wear.setItems([KestrowAccessories.PRESETS.halo, { layer: 'back', ...KestrowAccessories.PRESETS.bow }]); frame(); });
    const got = await p.ev((v) => {
      ops.length = 0;
      wear.setItems(v);
      const clears = ops.filter((o) => o.op === 'clearRect').map((o) => o.layer);
      return { clears, frames: frame(), items: wear.items().length };
    }, value);
    assert.deepEqual(got, { clears: ['59', '60'], frames: 0, items: 0 }, JSON.stringify(value));
  }
});

test('with nothing worn no call reaches the contexts', async () => {
  const p = await openKit();
  const got = await p.ev(() => {
    for (let i = 0; i < 5; i++) frame();
    wear.setItems([]);
    for (let i = 0; i < 5; i++) frame();
    body.cfg.palette = 'gold';
    wear.setPet(body);
    window.dispatchEvent(new Event('resize'));
    frame();
    return { contexts, ops: ops.length };
  });
  assert.deepEqual(got, { contexts: 0, ops: 0 });
  // Destroying takes both canvases away.
  assert.deepEqual(await p.ev(() => { wear.destroy(); return order(); }), ['fake-pet', 'bubble']);
});
