// The nano body and the body shell in Chromium, driven through the fixed-step fixture page
// _anim.html (frames advance only when the test says so).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';

const W = 1280;
const H = 800;
const M = 46 + 2 * 7.2 + 8; // roaming margin with the default tuning
const LIM_X = W / 2 - M;
const LIM_Y = H / 2 - M;

let h;
before(async () => { h = await startHarness(); });
after(async () => { await h?.close(); });

// Opens the fixture; `stored` is the text put under the saved-position key before load.
async function openAnim(query = 'manual=1&seed=3&place=0.5,0.5', { stored } = {}) {
  const p = await h.open('_anim.html?' + query);
  if (stored !== undefined) await p.page.addInitScript((s) => { localStorage.setItem('nano_pet_pos', s); }, stored);
  await p.goto();
  const ev = (fn, arg) => p.page.evaluate(fn, arg);
  await ev(() => {
    window.__pokes = 0;
    const face = anim.body.face();
    const poke = face.poke;
    face.poke = function (...a) { window.__pokes += 1; return poke.apply(this, a); };
  });
  return { ...p, ev };
}

async function centre(p) {
  return p.ev(() => anim.body.bounds());
}

// Pointer events that Playwright's mouse cannot make (no button held, cancel, blur).
function pointer(p, type, x, y, buttons = 0) {
  return p.ev(([t, px, py, b]) => {
    window.dispatchEvent(new PointerEvent(t, { clientX: px, clientY: py, buttons: b, pointerId: 1, bubbles: true }));
  }, [type, x, y, buttons]);
}

test('a press released within 5 px is a click: poke burst, face poke, onClick once, nothing saved', async () => {
  for (const path of [[0, 0], [2, 2]]) {
    const p = await openAnim();
    const b = await centre(p);
    await p.page.mouse.move(b.cx, b.cy);
    await p.page.mouse.down();
    if (path[0]) await p.page.mouse.move(b.cx + path[0], b.cy + path[1]);
    await p.page.mouse.up();
    const got = await p.ev(() => ({ log: anim.log, pokes: window.__pokes, saved: localStorage.getItem('nano_pet_pos'), d: anim.body.debug() }));
    assert.deepEqual(got.log.bursts, [['poke', 462]], `path ${path}`);
    assert.equal(got.log.clicks, 1);
    assert.equal(got.pokes, 1);
    assert.equal(got.saved, null);
    assert.equal(got.d.drag, false);
    const after = await p.ev(() => anim.step(1));
    assert.equal(after.agit, 1, 'a burst forces full agitation');
    assert.deepEqual(p.errors, []);
  }
});

test('a press that travels 5 px or more is a drag: the goal follows, the position is saved, no click', async () => {
  const p = await openAnim();
  const b = await centre(p);
  await p.page.mouse.move(b.cx, b.cy);
  await p.page.mouse.down();
  await p.page.mouse.move(b.cx + 3, b.cy);
  await p.page.mouse.move(b.cx + 3, b.cy + 2); // 5 px of path in all
  assert.equal((await p.ev(() => anim.body.debug())).drag, true);
  // The grab offset is kept: the press was on the centre, so the goal is the pointer.
  await p.page.mouse.move(b.cx + 200, b.cy - 100);
  const during = await p.ev(() => anim.body.debug());
  assert.deepEqual(during.goal, { x: 200, y: -100 });
  assert.equal(during.cluster.x, 0, 'the body follows on its springs, not at once');
  await p.page.mouse.up();
  const got = await p.ev(() => ({ log: anim.log, pokes: window.__pokes, saved: JSON.parse(localStorage.getItem('nano_pet_pos')) }));
  assert.deepEqual(got.log.bursts, []);
  assert.equal(got.log.clicks, 0);
  assert.equal(got.pokes, 0);
  assert.ok(Math.abs(got.saved.fx - (200 / LIM_X + 1) / 2) < 1e-6);
  assert.ok(Math.abs(got.saved.fy - (-100 / LIM_Y + 1) / 2) < 1e-6);
  const later = await p.ev(() => anim.step(90));
  assert.ok(Math.abs(later.cluster.x - 200) <= 2 && Math.abs(later.cluster.y + 100) <= 4, JSON.stringify(later));
});

test('exactly 5 px of path is already a drag', async () => {
  const p = await openAnim();
  const b = await centre(p);
  await p.page.mouse.move(b.cx, b.cy);
  await p.page.mouse.down();
  await p.page.mouse.move(b.cx + 3, b.cy);
  await p.page.mouse.move(b.cx + 3, b.cy + 2);
  await p.page.mouse.up();
  const got = await p.ev(() => ({ log: anim.log, saved: localStorage.getItem('nano_pet_pos') }));
  assert.equal(got.log.clicks, 0);
  assert.deepEqual(got.log.bursts, []);
  assert.notEqual(got.saved, null);
});

test('a drag whose release never arrives ends on a move with no button held, without a click', async () => {
  for (const travel of [40, 2]) {
    const p = await openAnim();
    const b = await centre(p);
    await p.page.mouse.move(b.cx, b.cy);
    await p.page.mouse.down();
    await p.page.mouse.move(b.cx + travel, b.cy);
    await pointer(p, 'pointermove', b.cx + travel + 60, b.cy + 60, 0);
    await pointer(p, 'pointermove', b.cx + 300, b.cy + 200, 0);
    await pointer(p, 'pointerup', b.cx + 300, b.cy + 200, 0);
    const got = await p.ev(() => ({ d: anim.body.debug(), log: anim.log, saved: localStorage.getItem('nano_pet_pos') }));
    assert.equal(got.d.drag, false);
    assert.equal(got.d.goal.x, travel, 'the body no longer follows the pointer');
    assert.equal(got.log.clicks, 0);
    assert.deepEqual(got.log.bursts, []);
    // A lost drag saves only when it travelled; a short lost press does nothing at all.
    assert.equal(got.saved !== null, travel >= 5, `travel ${travel}`);
  }
});

test('window blur and pointer cancel end a press without a click', async () => {
  for (const end of ['blur', 'pointercancel']) {
    const p = await openAnim();
    const b = await centre(p);
    await p.page.mouse.move(b.cx, b.cy);
    await p.page.mouse.down();
    if (end === 'blur') await p.ev(() => window.dispatchEvent(new Event('blur')));
    else await pointer(p, 'pointercancel', b.cx, b.cy, 0);
    assert.equal((await p.ev(() => anim.body.debug())).drag, false, end);
    await p.page.mouse.up();
    const log = await p.ev(() => anim.log);
    assert.equal(log.clicks, 0, end);
    assert.deepEqual(log.bursts, [], end);
  }
});

test('a secondary-button press starts no drag and is no click (that press belongs to the menu)', async () => {
  const p = await openAnim();
  const b = await centre(p);
  await p.page.mouse.move(b.cx, b.cy);
  await p.page.mouse.down({ button: 'right' });
  const d = await p.ev(() => anim.body.debug());
  await p.page.mouse.up({ button: 'right' });
  const log = await p.ev(() => anim.log);
  assert.equal(d.drag, false);
  assert.equal(log.clicks, 0);
  assert.deepEqual(log.bursts, []);
});

test('hover is reported once per change and opens the canvas to presses only over the body', async () => {
  const p = await openAnim();
  const b = await centre(p);
  const r = 46 + 7.2;
  await p.page.mouse.move(10, 10);
  await p.page.mouse.move(b.cx + r - 3, b.cy);
  await p.page.mouse.move(b.cx, b.cy);
  const inside = await p.ev(() => ({ hovers: anim.log.hovers.slice(), pe: anim.body.el.style.pointerEvents, cur: anim.body.el.style.cursor }));
  assert.deepEqual(inside, { hovers: [true], pe: 'auto', cur: 'grab' });
  await p.page.mouse.move(b.cx + r + 3, b.cy);
  const out = await p.ev(() => ({ hovers: anim.log.hovers.slice(), pe: anim.body.el.style.pointerEvents }));
  assert.deepEqual(out, { hovers: [true, false], pe: 'none' });
});

test('the saved position is clamped per axis and falls back to 0.92, 0.9', async () => {
  const cases = [
    ['{"fx":2,"fy":-1}', LIM_X, -LIM_Y],
    ['{"fx":0.5}', 0, 0.8 * LIM_Y],
    ['{"fy":"0.1","fx":0.25}', -0.5 * LIM_X, 0.8 * LIM_Y],
    ['not json', 0.84 * LIM_X, 0.8 * LIM_Y],
    ['null', 0.84 * LIM_X, 0.8 * LIM_Y],
  ];
  for (const [stored, x, y] of cases) {
    const p = await openAnim('manual=1&seed=3', { stored });
    const d = await p.ev(() => anim.body.debug());
    // The body lands there at once rather than flying in from the middle.
    for (const key of ['goal', 'cluster', 'body']) {
      assert.deepEqual(d[key], { x: Math.round(x), y: Math.round(y) }, `${stored} ${key}`);
    }
  }
});

test('resetPos forgets the saved place; rebuild, resize and place with snap keep the body put', async () => {
  const p = await openAnim('manual=1&seed=3', { stored: '{"fx":0,"fy":0}' });
  await p.ev(() => anim.step(30));
  await p.ev(() => anim.body.resetPos());
  let d = await p.ev(() => ({ d: anim.body.debug(), s: localStorage.getItem('nano_pet_pos') }));
  assert.equal(d.s, null);
  assert.deepEqual(d.d.cluster, { x: Math.round(0.84 * LIM_X), y: Math.round(0.8 * LIM_Y) });

  await p.ev(() => anim.body.place(0.1, 0.2, true));
  d = (await p.ev(() => ({ d: anim.body.debug() }))).d;
  const goal = { x: Math.round(-0.8 * LIM_X), y: Math.round(-0.6 * LIM_Y) };
  assert.deepEqual(d.cluster, goal);
  assert.deepEqual(d.body, goal);
  await p.ev(() => anim.step(60));

  const before = await p.ev(() => anim.body.debug());
  const rebuilt = await p.ev(() => { anim.body.rebuild(); return anim.step(1); });
  assert.equal(rebuilt.builds, before.builds + 1);
  assert.ok(Math.abs(rebuilt.body.x - before.body.x) <= 3 && Math.abs(rebuilt.body.y - before.body.y) <= 3);

  await p.page.setViewportSize({ width: 1000, height: 700 });
  await p.page.waitForFunction(() => anim.body.el.width === 1000);
  const resized = await p.ev(() => anim.body.debug());
  assert.equal(resized.builds, rebuilt.builds);
  assert.deepEqual(resized.goal, { x: Math.max(goal.x, -Math.round(500 - M)), y: Math.max(goal.y, -Math.round(350 - M)) });
  const size = await p.ev(() => [anim.body.el.width, anim.body.el.height, anim.body.el.style.width]);
  assert.deepEqual(size, [1000, 700, '1000px']);
});

test('setState fires a burst on entering happy and proactive, and none for the same state again', async () => {
  const p = await openAnim();
  const bursts = await p.ev(() => {
    const b = anim.body;
    b.setState('happy'); b.setState('happy');
    b.setState('thinking'); b.setState('proactive'); b.setState('proactive');
    b.setState('idle');
    return { log: anim.log.bursts, state: b.state() };
  });
  assert.deepEqual(bursts.log, [['happy', 572], ['hello', 286]]);
  assert.equal(bursts.state, 'idle');
});

test('burst.spread 0 reports power 0 and moves nothing', async () => {
  const p = await openAnim();
  const got = await p.ev(() => {
    anim.mount({ burst: { spread: 0 } });
    anim.body.place(0.5, 0.5, true);
    anim.step(30);
    anim.body.setState('happy');
    const d = anim.step(2);
    return { bursts: anim.log.bursts, agit: d.agit };
  });
  assert.deepEqual(got.bursts, [['happy', 0]]);
  assert.ok(got.agit < 0.1, `agitation ${got.agit}`);
});

test('plate counts follow blocks (at least 8) and rebuild reads the config live', async () => {
  const p = await openAnim();
  const counts = await p.ev(() => {
    const out = [anim.body.debug().plates];
    for (const blocks of [3, 40.9, 200]) {
      anim.config.blocks = blocks;
      anim.body.rebuild();
      out.push(anim.body.debug().plates);
    }
    anim.mount({ blocks: 20, shellRatio: 0 });
    out.push(anim.body.debug().plates);
    return out;
  });
  assert.deepEqual(counts, [108, 8, 40, 200, 20]);
});

test('anchors follow the hop, the tilt and the squash of the pose', async () => {
  const p = await openAnim();
  await p.ev(() => anim.step(20));
  const got = await p.ev(() => {
    anim.body.pose({ rot: Math.PI / 2, sx: 1.5, sy: 0.5, dy: -0.2 });
    return { a: anim.body.anchors(), b: anim.body.bounds() };
  });
  const R = 46 + 0.6 * 7.2;
  const x0 = got.b.cx;
  const y0 = got.b.cy - 0.2 * 46;
  const close = (pt, x, y, what) => assert.ok(Math.abs(pt.x - x) < 1e-6 && Math.abs(pt.y - y) < 1e-6, `${what} ${JSON.stringify(pt)} vs ${x},${y}`);
  assert.ok(Math.abs(got.a.r - R) < 1e-9);
  assert.equal(got.a.tilt, Math.PI / 2);
  close(got.a, x0, y0, 'centre');
  close(got.a.top, x0 + 0.5 * R, y0, 'top');
  close(got.a.bottom, x0 - 0.5 * R, y0, 'bottom');
  close(got.a.right, x0, y0 + 1.5 * R, 'right');
  close(got.a.left, x0, y0 - 1.5 * R, 'left');
  close(got.a.face, x0 + 0.5 * 0.02 * 46, y0, 'face');
  const neutral = await p.ev(() => { anim.body.pose(null); return anim.body.anchors(); });
  assert.deepEqual([neutral.sx, neutral.sy, neutral.tilt], [1, 1, 0]);
});

test('the loop stops while hidden and its first frame after that advances nothing; steps are capped at 0.04 s', async () => {
  const p = await openAnim();
  await p.ev(() => { anim.step(30); anim.config.walk.time = 0.05; });
  const hide = (on) => p.ev((v) => {
    window.__hidden = v;
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => window.__hidden });
    document.dispatchEvent(new Event('visibilitychange'));
    return window.__manualFrames.pending();
  }, on);
  assert.equal(await hide(true), 0, 'no frame is requested while hidden');
  const start = await p.ev(() => { anim.body.walk(200, 0); window.__manualFrames.step(60); return anim.body.bounds(); });
  assert.equal(await hide(false), 1);
  const first = await p.ev(() => { window.__manualFrames.step(60); return { b: anim.body.bounds(), d: anim.body.debug() }; });
  assert.deepEqual(first.b, start, 'the first frame after a minute hidden moved nothing');
  assert.equal(first.d.goal.x, 0);
  // One frame 10 s later is simulated as 0.04 s: the 0.05 s walk is not over yet.
  const capped = await p.ev(() => { window.__manualFrames.step(10); return anim.body.debug(); });
  assert.equal(capped.goal.x, Math.round(200 * (1 - Math.pow(2 - 2 * 0.8, 3) / 2)));
  const done = await p.ev(() => anim.step(1));
  assert.equal(done.goal.x, 200);
});

test('destroy removes the canvas, the frame request and the listeners', async () => {
  const p = await openAnim();
  const b = await centre(p);
  const got = await p.ev(() => {
    anim.body.destroy();
    return { canvases: document.querySelectorAll('canvas.nano-pet').length, pending: window.__manualFrames.pending() };
  });
  assert.deepEqual(got, { canvases: 0, pending: 0 });
  await p.page.mouse.move(b.cx, b.cy);
  assert.deepEqual(await p.ev(() => anim.log.hovers), []);
});

test('mount checks its hooks and the face component; the canvas is laid out as specified', async () => {
  const p = await openAnim();
  const got = await p.ev(() => {
    const errs = [];
    try { NanoPet.mount({ palettes: NANO_PALETTES }); } catch (e) { errs.push(e.message); }
    try { NanoPet.mount({ config: NANO_CONFIG }); } catch (e) { errs.push(e.message); }
    const el = anim.body.el;
    return {
      errs, cls: el.className, css: el.getAttribute('style'), canvases: document.querySelectorAll('canvas').length,
      size: [el.width, el.height], same: anim.body.cfg === anim.config,
    };
  });
  assert.deepEqual(got.errs, ['nano: config and palettes required', 'nano: config and palettes required']);
  assert.equal(got.canvases, 1, 'a failed mount leaves no canvas behind');
  assert.equal(got.cls, 'nano-pet');
  assert.ok(got.css.startsWith('position: fixed; left: 0px; top: 0px; z-index: 60; pointer-events: none; touch-action: none; user-select: none;'), got.css);
  assert.deepEqual(got.size, [W, H]);
  assert.equal(got.same, true);

  // Without the face component the body cannot mount.
  const bare = await h.open('_anim.html?manual=1');
  await bare.page.route('**/src/eyes.js', (r) => r.fulfill({ status: 404, body: '' }));
  await bare.goto();
  const err = await bare.page.evaluate(() => {
    try { NanoPet.mount({ config: NANO_CONFIG, palettes: NANO_PALETTES }); return null; } catch (e) { return e.message; }
  });
  assert.equal(err, 'nano: eyes.js must be loaded first');
  assert.equal(await bare.page.evaluate(() => document.querySelectorAll('canvas').length), 0);
});

test('setPalette takes known names only and writes the name into the config', async () => {
  const p = await openAnim();
  const got = await p.ev(() => {
    anim.body.setPalette('nope');
    const a = anim.config.palette;
    anim.body.setPalette('gold');
    anim.step(1);
    const px = anim.body.el.getContext('2d').getImageData(0, 0, 1, 1).data.length;
    return [a, anim.config.palette, px];
  });
  assert.deepEqual(got, ['cyan', 'gold', 4]);
});

test('boxed mode: a small canvas placed 20 px in from the corner, dragged as a whole and saved as fractions', async () => {
  const p = await openAnim('manual=1&seed=3&fill=0');
  const lay = await p.ev(() => ({ b: anim.body.bounds(), t: anim.body.el.style.transform, w: anim.body.el.style.width }));
  assert.equal(lay.b.size, 704);
  assert.equal(lay.w, '704px');
  assert.deepEqual([lay.b.x, lay.b.y], [W - 704 - 20, H - 704 - 20]);
  assert.equal(lay.t, `translate(${W - 704 - 20}px, ${H - 704 - 20}px)`);
  await p.page.mouse.move(lay.b.cx, lay.b.cy);
  await p.page.mouse.down();
  await p.page.mouse.move(lay.b.cx - 100, lay.b.cy - 50);
  const moved = await p.ev(() => ({ b: anim.body.bounds(), d: anim.body.debug() }));
  assert.deepEqual([moved.b.x, moved.b.y], [lay.b.x - 100, lay.b.y - 50]);
  // The contents stay where they were on screen and the springs pull them after the canvas.
  assert.ok(Math.abs(moved.b.cx - lay.b.cx) < 1e-6 && Math.abs(moved.b.cy - lay.b.cy) < 1e-6);
  await p.page.mouse.up();
  const saved = await p.ev(() => JSON.parse(localStorage.getItem('nano_pet_pos')));
  assert.ok(Math.abs(saved.fx - (lay.b.x - 100) / (W - 704)) < 1e-9);
  assert.ok(Math.abs(saved.fy - (lay.b.y - 50) / (H - 704)) < 1e-9);
});

test('developer pages: the lost-release self-check passes and every preset renders a tile', async () => {
  const open = async (path) => {
    const p = await h.open(path);
    await p.goto();
    return p;
  };
  const hover = await open('_hovertest.html?auto=1');
  const verdict = await hover.page.evaluate(() => ({ done: window.hovertest.done, ok: window.hovertest.ok, detail: window.hovertest.detail }));
  assert.deepEqual(verdict, { done: true, ok: true, detail: '' });
  assert.equal(await hover.page.evaluate(() => localStorage.getItem('nano_pet_pos')), null, 'the page keeps its own storage key');

  const presets = await open('_presettest.html');
  await presets.page.waitForFunction(() => window.presets && window.presets.done);
  const got = await presets.page.evaluate(async () => {
    const imgs = [...document.querySelectorAll('figure img')];
    await Promise.all(imgs.map((i) => i.decode()));
    const c = document.createElement('canvas');
    c.width = c.height = 64;
    const g = c.getContext('2d');
    const lit = imgs.map((img) => {
      g.clearRect(0, 0, 64, 64);
      g.drawImage(img, 0, 0, 64, 64);
      const d = g.getImageData(0, 0, 64, 64).data;
      let n = 0;
      for (let i = 3; i < d.length; i += 4) if (d[i] > 0) n++;
      return n;
    });
    return { names: window.presets.names.length, rendered: window.presets.rendered.length, lit, canvases: document.querySelectorAll('canvas.nano-pet').length };
  });
  assert.equal(got.rendered, got.names);
  assert.equal(got.canvases, 0, 'each preset body is destroyed after its tile');
  for (const n of got.lit) assert.ok(n > 200, `tile with ${n} lit pixels`);
  assert.deepEqual([...hover.errors, ...presets.errors], []);
});

// On a screen taller than its widest burst the canvas is a square round the body that
// moves after it, so what the page draws grows no further with the screen. Nothing the body
// draws may fall off it, through its widest burst and while it is carried fast across.
test('on a large screen the canvas is a square that follows the body and holds all it draws through bursts and fast carries', async () => {
  const p = await h.open('_anim.html?manual=1&seed=3&place=0.5,0.5', { viewport: { width: 2560, height: 1440 } });
  await p.goto();
  const ev = (fn, arg) => p.page.evaluate(fn, arg);
  const side = () => ev(() => [anim.body.el.width, anim.body.el.height]);
  await ev(() => anim.step(30));
  const resting = await side();
  assert.ok(resting[0] < 1440 && resting[0] === resting[1], `a square smaller than the screen: ${resting}`);
  // Every frame: the marked box of what was drawn lies inside the canvas on screen.
  const outside = [];
  const look = async (n, what) => {
    for (let i = 0; i < n; i++) {
      const got = await ev(() => {
        const d = anim.step(1).drawn;
        const r = anim.body.el.getBoundingClientRect();
        return { d, r: { x0: r.left, y0: r.top, x1: r.right, y1: r.bottom } };
      });
      const { d, r } = got;
      if (!d || d.all) continue;
      if (d.x0 < r.x0 || d.y0 < r.y0 || d.x1 > r.x1 || d.y1 > r.y1) outside.push({ what, ...got });
    }
  };
  await look(30, 'resting');
  await ev(() => anim.body.setState('happy'));
  await look(120, 'burst');
  const b = await ev(() => anim.body.bounds());
  await p.page.mouse.move(b.cx, b.cy);
  await ev(() => anim.step(2));
  await p.page.mouse.down();
  for (const [x, y] of [[2400, 200], [200, 1300], [2400, 1300], [300, 150], [1280, 720]]) {
    await p.page.mouse.move(x, y, { steps: 3 });
    await look(4, `carried to ${x},${y}`);
  }
  await p.page.mouse.up();
  await look(90, 'landing');
  assert.deepEqual(outside.slice(0, 3), []);
});
