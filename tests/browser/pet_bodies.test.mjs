// The pet page with the real drop, fur and flame bodies and the real accessories kit:
// swaps, live settings and saved settings that would be too costly to draw as given.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness, stillClock } from './harness.mjs';

let h;
before(async () => { h = await startHarness(); });
after(async () => { await h?.close(); });

async function openPet(saved = {}) {
  const p = await h.open('pet.html', { responses: { cfgAll: saved } });
  await stillClock(p.page, new Date('2026-12-01T10:00:01'));
  await p.goto();
  await p.page.clock.runFor(500);
  const ev = (fn, arg) => p.page.evaluate(fn, arg);
  return { ...p, ev };
}

// Edge margins of the roaming range at the default tuning.
const MARGIN = { drop: 1.35 * 46 + 8, fur: 46 * (1 + 1.6 * 0.32) + 8, flame: 46 * 1.65 + 8 };
const apply = (p, key, value) => p.fire('cfg:apply', { key, value });

test('swapping nano, drop, fur and flame keeps the place, the bubble and the worn items', async () => {
  const p = await openPet({ accessories: ['strawhat', 'nosuch', { name: 'dot', shapes: [{ type: 'circle', r: 0.2 }] }] });
  await p.ev(() => { pet.place(0.3, 0.6, true); });
  await p.page.clock.runFor(200);
  const first = await p.ev(() => ({ items: accessories.items().map((i) => i.name) }));
  assert.deepEqual(first.items, ['草帽', 'dot'], 'a name that is no preset is dropped');
  await p.ev(() => { window.__bubble = bubble; bubble.say('还在这里', { hold: 60000 }); });
  for (const kind of ['drop', 'fur', 'flame']) {
    const was = await p.ev(() => pet.bounds());
    await apply(p, 'body', kind);
    const landed = await p.ev(() => pet.bounds());
    await p.page.clock.runFor(300);
    const got = await p.ev(() => {
      const wearCanvases = [...document.querySelectorAll('canvas.kestrow-wear')];
      return {
        kind: bodyKind,
        cls: pet.el.className,
        b: pet.bounds(),
        sameBubble: bubble === window.__bubble,
        bubbleUp: bubble.visible(),
        items: accessories.items().length,
        around: [pet.el.previousElementSibling === wearCanvases[0], pet.el.nextElementSibling === wearCanvases[1]],
        canvases: document.querySelectorAll('canvas.nano-pet, canvas.drop-pet, canvas.fur-pet, canvas.flame-pet').length,
      };
    });
    assert.equal(got.kind, kind);
    assert.equal(got.cls, kind + '-pet');
    // The old centre as fractions of the window, taken as fractions of the new body's
    // roaming range: pulled a little toward the middle by its edge margin.
    const m = MARGIN[kind];
    const wantX = 640 + (2 * was.cx / 1280 - 1) * (640 - m);
    const wantY = 400 + (2 * was.cy / 800 - 1) * (400 - m);
    assert.ok(Math.abs(landed.cx - wantX) < 1 && Math.abs(landed.cy - wantY) < 1, `${kind} at ${JSON.stringify(landed)} from ${JSON.stringify(was)}`);
    assert.deepEqual([got.sameBubble, got.bubbleUp, got.items, got.around, got.canvases], [true, true, 2, [true, true], 1], kind);
  }
  // The hat is drawn on the flame: pixels on the front layer above the body.
  const hat = await p.ev(() => {
    const front = document.querySelectorAll('canvas.kestrow-wear')[1];
    const a = pet.anchors();
    const k = front.width / innerWidth;
    const px = front.getContext('2d').getImageData((a.top.x - 20) * k, (a.top.y - 15) * k, 40 * k, 10 * k).data;
    let n = 0;
    for (let i = 3; i < px.length; i += 4) if (px[i] > 0) n += 1;
    return n;
  });
  assert.ok(hat > 50, `${hat} hat pixels`);
  assert.deepEqual(p.errors, []);
});

test('a palette applied while fur is up shows after a swap to flame', async () => {
  const p = await openPet({ body: 'fur' });
  await apply(p, 'palette', 'gold');
  await apply(p, 'body', 'flame');
  await p.page.clock.runFor(300);
  const got = await p.ev(() => ({ palette: pet.cfg.palette, kind: bodyKind }));
  assert.deepEqual(got, { palette: 'gold', kind: 'flame' });
  // The outer tongue in the gold body colour, the green channel under the red.
  const rgb = await p.ev(() => {
    const b = pet.bounds();
    const k = pet.el.width / innerWidth;
    return [...pet.el.getContext('2d').getImageData((b.cx + 20) * k, (b.cy + 10) * k, 1, 1).data];
  });
  assert.ok(rgb[3] > 0 && rgb[0] > rgb[2], `pixel ${rgb}`);
  assert.deepEqual(p.errors, []);
});

test('d_radius while nano is up only stores it; while drop is up it rebuilds a round rim without droplets', async () => {
  const p = await openPet({});
  await apply(p, 'd_radius', 60);
  assert.deepEqual(await p.ev(() => [bodyKind, DROP_CONFIG.radius, pet.debug().builds]), ['nano', 60, 1]);
  await apply(p, 'body', 'drop');
  await p.page.clock.runFor(300);
  const b = await p.ev(() => pet.bounds());
  await p.page.mouse.click(b.cx, b.cy - 40); // a dent and a splash
  await p.page.clock.runFor(50);
  const before = await p.ev(() => pet.debug());
  assert.ok(before.drops > 0 && before.rim.some((v) => Math.abs(v) > 5), JSON.stringify(before.rim));
  await apply(p, 'd_radius', 40);
  const after = await p.ev(() => pet.debug());
  assert.equal(after.builds, before.builds + 1);
  assert.equal(after.drops, 0);
  assert.ok(after.rim.every((v) => v === 0), JSON.stringify(after.rim));
  await apply(p, 'd_stiff', 120);
  assert.equal((await p.ev(() => pet.debug())).builds, after.builds, 'd_stiff does not rebuild');
});

test('saved fur strands of ten million start at the normal pace with 260 strands; text gives 150', async () => {
  for (const [strands, want] of [[10000000, 260], ['abc', 150]]) {
    const p = await openPet({ body: 'fur', f_strands: strands });
    const got = await p.ev(() => ({ plates: pet.debug().plates, hairs: pet.debug().hairs, stored: FUR_CONFIG.strands }));
    assert.deepEqual(got, { plates: want, hairs: Math.min(2800, 14 * want), stored: strands });
    // Frames keep coming: over a second of page time at least the resting 30.
    await p.page.evaluate(() => {
      window.__frames = 0;
      const set = CanvasRenderingContext2D.prototype.setTransform;
      CanvasRenderingContext2D.prototype.setTransform = function (...a) {
        if (this.canvas === pet.el && a.length === 6) window.__frames += 1;
        return set.apply(this, a);
      };
    });
    await p.page.clock.runFor(1000);
    const frames = await p.ev(() => window.__frames);
    assert.ok(frames >= 25, `${frames} frames in a second`);
    assert.deepEqual(p.errors, []);
  }
});

test('a saved ember rate of 1e9 burns about like 3', async () => {
  const live = [];
  for (const embers of [1e9, 3]) {
    const p = await openPet({ body: 'flame', l_embers: embers });
    let sum = 0;
    for (let i = 0; i < 40; i++) {
      await p.page.clock.runFor(100);
      sum += await p.ev(() => pet.debug().plates);
    }
    live.push(sum / 40);
  }
  assert.ok(live[0] < 2 * live[1] + 1, `live embers ${live[0]} against ${live[1]} at 3`);
});

// The pet carried hard against the top, the left and the right of the screen: what it
// wears is drawn whole inside the window, on every round body.
test('what the pet wears stays on screen at the top and the sides', async () => {
  const p = await openPet({ accessories: ['strawhat', 'antenna', 'halo'] });
  for (const kind of ['nano', 'drop', 'fur', 'flame']) {
    await apply(p, 'body', kind);
    for (const [fx, fy] of [[0.5, 0], [0, 0.5], [1, 0.5], [0, 0], [1, 0]]) {
      // Dragged there with the mouse, the way the user carries it.
      const from = await p.ev(() => { const b = pet.bounds(); return [b.cx, b.cy]; });
      await p.page.mouse.move(from[0], from[1]);
      await p.page.clock.runFor(50);
      await p.page.mouse.down();
      for (let i = 1; i <= 10; i++) {
        await p.page.mouse.move(from[0] + (fx * 1280 - from[0]) * i / 10, from[1] + (fy * 800 - from[1]) * i / 10);
        await p.page.clock.runFor(20);
      }
      await p.page.mouse.up();
      await p.page.clock.runFor(2500);
      // Idle life may be playing a hop or a stretch (picked at random) that lifts the body
      // for a moment; the clamp holds the body at rest.
      for (let i = 0; i < 40 && await p.ev(() => life.current() !== null); i++) await p.page.clock.runFor(250);
      const drawn = await p.ev(() => accessories.drawn());
      const box = [drawn.back, drawn.front].filter((r) => r && !r.all).reduce((a, b) => ({
        x0: Math.min(a.x0, b.x0), y0: Math.min(a.y0, b.y0), x1: Math.max(a.x1, b.x1),
      }));
      const where = `${kind} at ${fx},${fy}: ${JSON.stringify(box)}`;
      // The drawn boxes are padded by three pixels (the halo's by its glow as well).
      assert.ok(box.y0 >= -3, where);
      if (fx === 0) assert.ok(box.x0 >= -3, where);
      if (fx === 1) assert.ok(box.x1 <= 1280 + 3, where);
    }
  }
  assert.deepEqual(p.errors, []);
});

// Every tuning key of a body, as the settings window names them.
const TUNING_KEYS = {
  nano: ['blocks', 'blockSize', 'radius', 'shellRatio', 'thick', 'edge', 'align', 'rings', 'glow', 'tumble', 'loose', 'trail', 'burst'],
  drop: ['d_radius', 'd_stiff', 'd_tension', 'd_stretch', 'd_wobble', 'd_gloss', 'd_glow', 'd_alpha', 'd_burst'],
  fur: ['f_radius', 'f_strands', 'f_length', 'f_width', 'f_sway', 'f_lag', 'f_puff', 'f_sheen', 'f_cowlick'],
  flame: ['l_radius', 'l_width', 'l_height', 'l_flicker', 'l_lean', 'l_embers', 'l_glow', 'l_burst'],
};

test('tuning values that cannot be drawn (±1e308, NaN text) still draw every 2D body; the stored values stay', async () => {
  for (const [body, keys] of Object.entries(TUNING_KEYS)) {
    for (const value of [1e308, -1e308, 'NaN', 0]) {
      const saved = { body };
      for (const k of keys) saved[k] = value;
      const p = await openPet(saved);
      await p.page.clock.runFor(1500);
      const drawn = await p.ev(() => {
        const c = pet.el;
        const data = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
        let lit = 0;
        for (let i = 3; i < data.length; i += 4) if (data[i] > 0) lit += 1;
        return lit;
      });
      // A negative size draws the smallest body that draws: a few pixels.
      assert.ok(drawn > 0, `${body} at ${value}: nothing drawn`);
      assert.deepEqual(p.errors, [], `${body} at ${value}`);
      const stored = await p.ev((name) => window[name].radius, `${body.toUpperCase()}_CONFIG`);
      assert.equal(stored, value, `${body} keeps the stored radius`);
      await p.page.close();
    }
  }
});
