// The craft body in Chromium with WebGL (SwiftShader): the fixture page _crafttest.html with
// a fixed time step, and the pet page with the recording bridge. Pixels come from page
// screenshots, since the WebGL drawing buffer is not kept after a frame.
// Needs the build's generated src/assets and src/vendor.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startHarness, generatedUiRoot } from './harness.mjs';

const SIZE = 480;
const R = 46;
const BG = [40, 60, 80]; // the fixture's plain background
const GLB = readFileSync(join(generatedUiRoot(), 'src', 'assets', 'pancake', 'Pancake.glb'));

let h;
before(async () => { h = await startHarness({ webgl: true }); });
after(async () => { await h?.close(); });

// Opens the fixture (manual frames, plain background, centred). `routes` maps a URL
// pattern to a route handler; `init` runs before the page's scripts.
async function openCraft(query = '', { routes = {}, init, mount = true } = {}) {
  const p = await h.open(`_crafttest.html?manual=1&plain=1&seed=5&place=0.5,0.5&nomount=1${query}`,
    { bridge: false, viewport: { width: SIZE, height: SIZE }, init });
  const console = [];
  p.page.on('console', (m) => console.push(m.type() + ': ' + m.text()));
  for (const [pattern, fn] of Object.entries(routes)) await p.page.route(pattern, fn);
  await p.goto();
  await until(p, () => window.craftReady === true);
  const ev = (fn, arg) => p.page.evaluate(fn, arg);
  const c = { ...p, ev, console };
  if (mount) await mountCraft(c);
  return c;
}

async function mountCraft(p, overrides = {}) {
  await p.ev((o) => { craft.mount(o); craft.body.place(0.5, 0.5, true); }, overrides);
}

// Waits for a condition in the fixture page (polled on a timer: its animation frames run
// only when a test steps them).
const until = (p, fn, arg) => p.page.waitForFunction(fn, arg, { timeout: 30000, polling: 50 });

// Waits until the model has arrived (or failed), then runs n frames.
async function settle(p, n = 10, what = 'loaded') {
  await until(p, (w) => w === 'failed' ? craft.log.bursts.length > 0
    : w === 'livery' ? craft.body.debug().livery !== null : craft.body.debug()[w] === true, what);
  return p.ev((k) => craft.step(k), n);
}

// RGBA pixels of a page area, decoded in the page from a screenshot. Frames stand still
// between steps, so the area is shot until two shots agree: a busy GPU process may show
// the last frame only a little later.
async function grab(p, clip) {
  let png = await p.page.screenshot({ clip });
  for (let i = 0; i < 20; i++) {
    await p.page.waitForTimeout(100);
    const again = await p.page.screenshot({ clip });
    if (again.equals(png)) break;
    png = again;
  }
  return p.ev(async (b64) => {
    const bytes = Uint8Array.from(atob(b64), (ch) => ch.charCodeAt(0));
    const bmp = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
    const g = new OffscreenCanvas(bmp.width, bmp.height).getContext('2d');
    g.drawImage(bmp, 0, 0);
    return { w: bmp.width, h: bmp.height, data: Array.from(g.getImageData(0, 0, bmp.width, bmp.height).data) };
  }, png.toString('base64'));
}

// Pixels that differ from the background by more than `tol` in any channel.
function differing(img, tol = 3) {
  const out = [];
  for (let i = 0; i < img.w * img.h; i++) {
    const d = img.data;
    if (Math.abs(d[4 * i] - BG[0]) > tol || Math.abs(d[4 * i + 1] - BG[1]) > tol || Math.abs(d[4 * i + 2] - BG[2]) > tol) {
      out.push({ x: i % img.w, y: Math.floor(i / img.w), r: d[4 * i], g: d[4 * i + 1], b: d[4 * i + 2] });
    }
  }
  return out;
}

// The page point of the craft's centre.
const centre = (p) => p.ev(() => { const a = craft.body.anchors(); return { x: a.x, y: a.y }; });

test('mount checks its hooks, then the 3D libraries, then the face, then WebGL', async () => {
  const p = await openCraft('', { mount: false });
  const errs = await p.ev(() => {
    const hooks = { config: craft.config || window.CRAFT_CONFIG, palettes: window.NANO_PALETTES };
    const attempt = (fn) => { try { fn(); return 'mounted'; } catch (e) { return e.message; } };
    const without = (names, fn) => {
      const kept = names.map((n) => [n, window[n]]);
      for (const n of names) window[n] = undefined;
      try { return attempt(fn); } finally { for (const [n, v] of kept) window[n] = v; }
    };
    const canvases = () => document.querySelectorAll('canvas').length;
    const before = canvases();
    const out = {
      noConfig: without(['THREE', 'KestrowEyes'], () => CraftPet.mount({ palettes: hooks.palettes })),
      noPalettes: attempt(() => CraftPet.mount({ config: hooks.config })),
      noThree: without(['THREE', 'KestrowEyes'], () => CraftPet.mount(hooks)),
      noLoader: without(['GLTFLoader'], () => CraftPet.mount(hooks)),
      noEyes: without(['KestrowEyes'], () => CraftPet.mount(hooks)),
    };
    const real = HTMLCanvasElement.prototype.getContext;
    HTMLCanvasElement.prototype.getContext = function (kind, ...rest) {
      return /webgl/.test(kind) ? null : real.call(this, kind, ...rest);
    };
    try { out.noWebgl = attempt(() => CraftPet.mount(hooks)); } finally { HTMLCanvasElement.prototype.getContext = real; }
    out.leftCanvases = canvases() - before;
    return out;
  });
  assert.deepEqual(errs, {
    noConfig: 'craft: config and palettes required',
    noPalettes: 'craft: config and palettes required',
    noThree: 'craft: three-boot has not run',
    noLoader: 'craft: three-boot has not run',
    noEyes: 'craft: eyes.js must be loaded first',
    noWebgl: 'craft: WebGL unavailable',
    leftCanvases: 0,
  });
});

test('the craft hovers at the saved spot with the blue livery, lit by the sky; the face canvas lies over it', async () => {
  const p = await openCraft('', { mount: false, init: () => localStorage.setItem('craft_pet_pos', '{"fx":0.25,"fy":0.75}') });
  await p.ev(() => craft.mount({}));
  await settle(p, 1, 'sky');
  const d = await settle(p, 30, 'livery');
  assert.equal(d.loaded, true);
  assert.equal(d.livery, 'src/assets/pancake/Pancake_Blue.png');
  assert.equal(d.plates, 1);
  const m = 1.3 * R + 8;
  assert.deepEqual(d.goal, { x: Math.round(-0.5 * (SIZE / 2 - m)), y: Math.round(0.5 * (SIZE / 2 - m)) });
  const layers = await p.ev(() => [...document.querySelectorAll('canvas')].map((c) => [c.className, c.style.zIndex, c.hasAttribute('data-pet-overlay'), c.previousElementSibling === craft.body.el]));
  assert.deepEqual(layers, [['craft-pet', '60', false, false], ['craft-pet-face', '60', true, true]]);
  const c = await centre(p);
  const img = await grab(p, { x: c.x - 80, y: c.y - 60, width: 160, height: 120 });
  const px = differing(img, 12);
  assert.ok(px.length > 2500, `craft pixels ${px.length}`);
  // Blue dominates the lit hull.
  const blue = px.filter((q) => q.b > q.r + 40).length;
  assert.ok(blue > px.length / 3, `blue ${blue} of ${px.length}`);
  assert.deepEqual(p.errors, []);
});

test('a model that fails: load-failed once with power 0; face, shadow and glows stay and a click still pokes', async () => {
  const p = await openCraft('', { routes: { '**/Pancake.glb': (r) => r.fulfill({ status: 404, body: '' }) } });
  await settle(p, 20, 'failed');
  await p.ev(() => craft.step(30));
  const got = await p.ev(() => ({ log: craft.log, d: craft.body.debug() }));
  assert.deepEqual(got.log.bursts, [['load-failed', 0]]);
  assert.equal(got.d.loaded, false);
  const c = await centre(p);
  const img = await grab(p, { x: c.x - 70, y: c.y - 60, width: 140, height: 150 });
  const px = differing(img, 2);
  const dark = px.filter((q) => q.r + q.g + q.b < 100).length;       // the eyes' ink
  const glow = px.filter((q) => q.g > BG[1] + 3 && q.b > BG[2] + 3).length; // additive cyan glow
  const shade = px.filter((q) => q.y > 60 + 0.7 * R && q.r < BG[0] && q.g < BG[1]).length; // the shadow below
  assert.ok(dark > 30 && glow > 500 && shade > 200, JSON.stringify({ dark, glow, shade }));
  await p.page.mouse.move(c.x, c.y);
  await p.page.mouse.down();
  await p.page.mouse.up();
  assert.deepEqual(await p.ev(() => craft.log.bursts), [['load-failed', 0], ['poke', 100]]);
  assert.deepEqual(p.errors, []);
});

test('a model that arrives after destroy is released and attaches nothing', async () => {
  let release;
  const held = new Promise((ok) => { release = ok; });
  const p = await openCraft('', {
    mount: false,
    routes: { '**/Pancake.glb': async (r) => { await held; await r.fulfill({ status: 200, body: GLB, contentType: 'model/gltf-binary' }); } },
  });
  await p.ev(() => {
    window.__after = { geometries: 0 };
    const T = window.THREE;
    // The renderer's own methods are made per instance: catch the scene as it is drawn.
    const update = T.Object3D.prototype.updateMatrixWorld;
    T.Object3D.prototype.updateMatrixWorld = function (...a) { if (this.isScene) window.__scene = this; return update.apply(this, a); };
    const dispose = T.BufferGeometry.prototype.dispose;
    T.BufferGeometry.prototype.dispose = function () { if (window.__destroyed) window.__after.geometries += 1; return dispose.call(this); };
    craft.mount({ env: '' });
    craft.step(3);
    craft.body.destroy();
    window.__destroyed = true;
  });
  release();
  await p.page.waitForTimeout(1500);
  const got = await p.ev(() => {
    let meshes = 0;
    window.__scene.traverse((o) => { if (o.isMesh) meshes += 1; });
    return { meshes, after: window.__after, bursts: craft.log.bursts, pending: window.__manualFrames.pending() };
  });
  assert.equal(got.meshes, 0, 'nothing attached');
  assert.ok(got.after.geometries >= 1, 'the late model is released');
  assert.deepEqual(got.bursts, []);
  assert.equal(got.pending, 0, 'no frame is asked for after destroy');
  assert.deepEqual(p.errors, []);
});

test('a model of any size spans 2.3 radii across', async () => {
  // A copy of the model with its node scaled by 10.
  const jsonLen = GLB.readUInt32LE(12);
  const json = JSON.parse(GLB.subarray(20, 20 + jsonLen).toString('utf8').trimEnd());
  for (const n of json.nodes) n.scale = [10, 10, 10];
  let text = JSON.stringify(json);
  while (text.length % 4) text += ' ';
  const head = Buffer.alloc(20);
  const rest = GLB.subarray(20 + jsonLen);
  head.writeUInt32LE(0x46546c67, 0); head.writeUInt32LE(2, 4);
  head.writeUInt32LE(20 + text.length + rest.length, 8);
  head.writeUInt32LE(text.length, 12); head.writeUInt32LE(0x4e4f534a, 16);
  const big = Buffer.concat([head, Buffer.from(text), rest]);

  const widths = {};
  const scales = {};
  for (const [name, body] of [['original', GLB], ['x10', big]]) {
    const p = await openCraft('', { mount: false, routes: { '**/Pancake.glb': (r) => r.fulfill({ status: 200, body, contentType: 'model/gltf-binary' }) } });
    // Nose across the screen, seen from the side, no glows; a hop of one radius fades the shadow.
    await mountCraft(p, { yaw: Math.PI / 2, pitch: 0, spin: 0, thrust: 0, beam: 0, hover: 0, env: '' });
    await p.ev(() => craft.body.pose({ dy: -1 }));
    const d = await settle(p, 5);
    scales[name] = d.cscale;
    const c = await centre(p);
    const img = await grab(p, { x: c.x - 90, y: c.y - 40, width: 180, height: 80 });
    const xs = differing(img, 6).map((q) => q.x);
    widths[name] = Math.max(...xs) - Math.min(...xs) + 1;
  }
  assert.ok(Math.abs(scales.x10 * 10 - scales.original) < 0.01, JSON.stringify(scales));
  for (const [name, w] of Object.entries(widths)) assert.ok(Math.abs(w - 2.3 * R) <= 2, `${name}: ${w} px`);
});

test('palettes choose liveries, each image loaded once; unknown names change nothing', async () => {
  const requests = [];
  const p = await openCraft('', { mount: false });
  p.page.on('request', (r) => { if (r.url().endsWith('.png')) requests.push(r.url().split('/').pop()); });
  await mountCraft(p, { env: '' });
  await settle(p, 1);
  const seen = [];
  for (const name of ['cyan', 'arc', 'gold', 'violet', 'pixel', 'cyan']) {
    await p.ev((n) => craft.body.setPalette(n), name);
    await until(p, (n) => (craft.body.debug().livery || '').endsWith(n), { cyan: 'Blue.png', arc: 'Blue.png', gold: 'Orange.png', violet: 'Purple.png', pixel: 'Green.png' }[name]);
    seen.push((await p.ev(() => craft.body.debug().livery)).split('_').pop());
  }
  assert.deepEqual(seen, ['Blue.png', 'Blue.png', 'Orange.png', 'Purple.png', 'Green.png', 'Blue.png']);
  assert.deepEqual(requests, ['Pancake_Blue.png', 'Pancake_Orange.png', 'Pancake_Purple.png', 'Pancake_Green.png']);

  await p.ev(() => craft.body.setPalette('gold'));
  await until(p, () => craft.body.debug().livery.endsWith('Orange.png'));
  await p.ev(() => craft.body.setPalette('nosuch'));
  assert.deepEqual(await p.ev(() => [craft.body.cfg.palette, craft.body.debug().livery.split('_').pop()]), ['gold', 'Orange.png']);

  await mountCraft(p, { palette: 'nosuch', env: '' });
  await settle(p, 1);
  await until(p, () => craft.body.debug().livery !== null);
  assert.equal((await p.ev(() => craft.body.debug().livery)).split('_').pop(), 'Blue.png');
  // A palette the livery map does not name takes the map's first livery.
  await mountCraft(p, { env: '' });
  await p.ev(() => {
    craft.body.cfg.textures = { violet: 'src/assets/pancake/Pancake_Purple.png', cyan: 'src/assets/pancake/Pancake_Blue.png' };
    craft.body.setPalette('gold');
  });
  await settle(p, 1);
  await until(p, () => craft.body.debug().livery !== null);
  assert.equal((await p.ev(() => craft.body.debug().livery)).split('_').pop(), 'Purple.png');
  assert.deepEqual(p.errors, []);
});

test('a sky that fails leaves the model lit by the lights alone, without an error', async () => {
  const p = await openCraft('', { mount: false, routes: { '**/*.hdr': (r) => r.fulfill({ status: 404, body: '' }) } });
  await mountCraft(p);
  await settle(p, 1);
  await p.page.waitForTimeout(500);
  const d = await p.ev(() => craft.step(5));
  assert.equal(d.sky, false);
  const c = await centre(p);
  const px = differing(await grab(p, { x: c.x - 70, y: c.y - 50, width: 140, height: 100 }), 12);
  assert.ok(px.length > 2000, `lit pixels ${px.length}`);
  assert.deepEqual(p.errors, []);
});

test('bursts: poke 100, happy 130, hello 70; with spread 0 a click reports 0 and nothing spins or bounces', async () => {
  const p = await openCraft();
  await settle(p, 1);
  const c = await centre(p);
  await p.page.mouse.move(c.x, c.y);
  await p.page.mouse.down();
  await p.page.mouse.up();
  await p.ev(() => { craft.body.setState('happy'); craft.body.setState('happy'); craft.body.setState('proactive'); });
  const d = await p.ev(() => ({ log: craft.log, d: craft.step(1) }));
  assert.deepEqual(d.log.bursts, [['poke', 100], ['happy', 130], ['hello', 70]]);
  assert.equal(d.log.clicks, 1);
  assert.ok(d.d.spin > 20 && d.d.bounce > 0, JSON.stringify(d.d));

  await mountCraft(p, { burst: { spread: 0 } });
  await p.page.mouse.move(c.x, c.y);
  await p.page.mouse.down();
  await p.page.mouse.up();
  const z = await p.ev(() => ({ log: craft.log, d: craft.step(5) }));
  assert.deepEqual(z.log.bursts.filter(([w]) => w !== 'load-failed'), [['poke', 0]]);
  assert.equal(z.log.clicks, 1);
  assert.deepEqual([z.d.spin, z.d.bounce], [0, 0]);
});

test('the hit area is an ellipse 1.25 radii wide and 0.8 radii tall', async () => {
  const p = await openCraft();
  const c = await centre(p);
  const cases = [[1.2 * R, 0, true], [-1.2 * R, 0, true], [0, 0.9 * R, false], [0, -0.7 * R, true], [1.3 * R, 0, false]];
  for (const [dx, dy, inside] of cases) {
    await p.page.mouse.move(5, 5);
    await p.page.mouse.move(c.x + dx, c.y + dy);
    assert.equal(await p.ev(() => craft.body.el.style.pointerEvents === 'auto'), inside, `(${dx}, ${dy})`);
  }
});

test('thrust 0 hides the engine glow, beam 0 the beam even when proactive, hover 0 stops the bob', async () => {
  // Without a model, only the sprites and the face are drawn.
  const p = await openCraft('', { mount: false, routes: { '**/Pancake.glb': (r) => r.fulfill({ status: 404, body: '' }) } });
  const glowAt = async (over, state) => {
    await mountCraft(p, { env: '', ...over });
    await p.ev((s) => { craft.body.setState(s); craft.step(40); }, state);
    const c = await centre(p);
    // Beside the face (the engine), and below the shadow (the beam).
    const sides = [-1, 1].map((s) => ({ x: Math.round(c.x + s * 0.66 * R - 0.06 * R), y: Math.round(c.y - 0.25 * R), width: Math.round(0.12 * R), height: Math.round(0.4 * R) }));
    const engine = (await Promise.all(sides.map((clip) => grab(p, clip)))).reduce((n, img) => n + differing(img, 1).length, 0);
    const beam = differing(await grab(p, { x: Math.round(c.x - 0.4 * R), y: Math.round(c.y + 1.7 * R), width: Math.round(0.8 * R), height: Math.round(0.8 * R) }), 1).length;
    return { engine, beam };
  };
  const on = await glowAt({}, 'proactive');
  assert.ok(on.engine > 50 && on.beam > 200, JSON.stringify(on));
  assert.deepEqual(await glowAt({ thrust: 0, beam: 0 }, 'proactive'), { engine: 0, beam: 0 });
  assert.equal((await glowAt({ thrust: 0 }, 'thinking')).engine, 0);

  for (const state of ['idle', 'thinking', 'happy', 'proactive', 'other']) {
    await mountCraft(p, { hover: 0, env: '' });
    const ys = await p.ev((s) => {
      craft.body.setState(s);
      const out = [];
      for (let i = 0; i < 90; i++) out.push(craft.step(1).cluster.y);
      return out;
    }, state);
    assert.deepEqual(new Set(ys), new Set([ys[0]]), state);
  }
});

test('yaw -3.14 and 3.14 give nearly the same picture', async () => {
  const p = await openCraft('', { mount: false });
  const shots = {};
  for (const yaw of [-3.14, 3.14, 0]) {
    await mountCraft(p, { yaw, env: '', eye: { blinkEvery: [100, 100] } });
    await settle(p, 1, 'loaded');
    await settle(p, 30, 'livery');
    const c = await centre(p);
    shots[yaw] = await grab(p, { x: Math.round(c.x - 70), y: Math.round(c.y - 50), width: 140, height: 100 });
  }
  const diff = (a, b) => a.data.reduce((s, v, i) => s + Math.abs(v - b.data[i]), 0) / a.data.length;
  const ends = diff(shots[-3.14], shots[3.14]);
  const half = diff(shots[-3.14], shots[0]);
  assert.ok(ends < 1.5 && half > 4 * ends, JSON.stringify({ ends, half }));
});

test('mounting and destroying 20 times frees every context, canvas, texture and geometry', async () => {
  const p = await openCraft('', { mount: false });
  await p.ev(() => {
    const T = window.THREE;
    const made = window.__made = new Set();
    const freed = window.__freed = new WeakSet();
    for (const C of [T.Texture, T.BufferGeometry, T.Material, T.WebGLRenderTarget]) {
      const dispose = C.prototype.dispose;
      C.prototype.dispose = function () {
        freed.add(this);
        if (this.isRenderTarget) for (const t of this.textures) freed.add(t);
        return dispose.call(this);
      };
    }
    const load = T.TextureLoader.prototype.load;
    T.TextureLoader.prototype.load = function (...a) { const t = load.apply(this, a); made.add(t); return t; };
    // Everything in the scene as it is drawn (the renderer updates the scene's matrices).
    const update = T.Object3D.prototype.updateMatrixWorld;
    T.Object3D.prototype.updateMatrixWorld = function (...a) {
      if (this.isScene) {
        this.traverse((o) => {
          if (o.geometry && !o.isSprite) made.add(o.geometry); // sprites share one geometry of three's own
          if (o.material) { made.add(o.material); if (o.material.map) made.add(o.material.map); }
        });
        if (this.environment) made.add(this.environment);
      }
      return update.apply(this, a);
    };
    window.__leaks = () => [...made].filter((o) => !freed.has(o)).map((o) => o.type || o.constructor.name);
  });
  for (let i = 0; i < 20; i++) {
    await mountCraft(p, i % 2 ? { palette: 'gold' } : {});
    if (i % 5 === 0) await settle(p, 2, 'sky'); else await p.ev(() => craft.step(2));
    const left = await p.ev(() => { craft.body.destroy(); return document.querySelectorAll('canvas').length; });
    assert.equal(left, 0, `round ${i}`);
  }
  await p.page.waitForTimeout(1000); // late arrivals of the rounds that did not wait
  assert.deepEqual(await p.ev(() => window.__leaks()), []);
  assert.ok(await p.ev(() => window.__made.size) > 20);
  assert.deepEqual(p.console.filter((l) => /too many|context lost|CONTEXT_LOST/i.test(l)), []);
  assert.deepEqual(p.errors, []);
});

test('the face canvas keeps only the face: where it was drawn before is cleared', async () => {
  const p = await openCraft('', { routes: { '**/Pancake.glb': (r) => r.fulfill({ status: 404, body: '' }) } });
  await p.ev(() => { craft.body.pose({ rot: 0.5, sx: 1.3, sy: 0.8 }); craft.step(20); });
  const stray = () => p.ev(() => {
    const c = document.querySelector('canvas.craft-pet-face');
    const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    const r = c.getBoundingClientRect(); // the canvas is a square round the craft
    const s = c.width / r.width;
    const a = craft.body.anchors();
    let inside = 0;
    let outside = 0;
    for (let y = 0; y < c.height; y++) {
      for (let x = 0; x < c.width; x++) {
        if (d[4 * (y * c.width + x) + 3] === 0) continue;
        if (Math.hypot(r.left + x / s - a.face.x, r.top + y / s - a.face.y) < 1.5 * 0.55 * 46 + 20) inside += 1; else outside += 1;
      }
    }
    return { inside, outside };
  });
  assert.equal((await stray()).outside, 0);
  await p.ev(() => { craft.body.place(0.1, 0.2); craft.step(90); });
  const after = await stray();
  assert.ok(after.inside > 100 && after.outside === 0, JSON.stringify(after));
});

test('at ten frames a second the craft keeps the clock\'s speed: a walk and the spring after it take their real time', async () => {
  const p = await openCraft('', { routes: { '**/Pancake.glb': (r) => r.fulfill({ status: 404, body: '' }) } });
  await p.ev(() => craft.step(30));
  const goal = () => p.ev(() => craft.body.debug().goal);
  const start = await goal();
  // A walk lasts 0.75 s: after 0.8 s of frames 0.1 s apart it is over, not at 40 %.
  await p.ev(() => { craft.body.walk(-120, 0); craft.step(8, 0.1); });
  assert.equal((await goal()).x, start.x - 120);
  // The spring follows in real time too: 1.5 s later the craft is where its goal is.
  await p.ev(() => craft.step(15, 0.1));
  const d = await p.ev(() => craft.body.debug());
  assert.ok(Math.abs(d.cluster.x - d.goal.x) <= 2, JSON.stringify(d.cluster));
  // One frame after a long stall advances a quarter second at most, in short steps.
  await p.ev(() => { craft.body.walk(120, 0); craft.step(1, 5); });
  const mid = (await goal()).x - (start.x - 120);
  assert.ok(mid > 0 && mid < 120, `a stalled frame does not jump to the end (${mid} of 120 px)`);
  assert.deepEqual(p.errors, []);
});
