// The fur body on its developer page (_furtest.html), seeded, frames stepped by hand.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';
import { openBody, expectAnchors } from './support/body-fixture.mjs';

const R = 46;
let h;
before(async () => { h = await startHarness(); });
after(async () => { await h?.close(); });

// Counts canvases made and the strokes drawn on canvases other than the body's (the coat).
function countCoat() {
  window.__canvases = 0;
  window.__coatStrokes = 0;
  const make = Document.prototype.createElement;
  Document.prototype.createElement = function (tag, ...rest) {
    if (String(tag).toLowerCase() === 'canvas') window.__canvases += 1;
    return make.call(this, tag, ...rest);
  };
  const stroke = CanvasRenderingContext2D.prototype.stroke;
  CanvasRenderingContext2D.prototype.stroke = function (...a) {
    if (!this.canvas.isConnected) window.__coatStrokes += 1;
    return stroke.apply(this, a);
  };
}

test('strands are kept to 24..260 (not a number: 150); the coat holds 14 hairs a strand within 900..2800', async () => {
  const p = await openBody(h, 'fur', 'place=0.5,0.5', { init: countCoat });
  const cases = [[10, 24, 900], [24, 24, 900], [150, 150, 2100], [260, 260, 2800], [1e7, 260, 2800], ['abc', 150, 2100], [null, 150, 2100]];
  for (const [strands, plates, hairs] of cases) {
    const got = await p.ev((s) => {
      anim.mount({ strands: s });
      window.__coatStrokes = 0;
      const d = anim.step(1);
      return { plates: d.plates, hairs: d.hairs, strokes: window.__coatStrokes, kept: anim.config.strands };
    }, strands);
    assert.deepEqual(got, { plates, hairs, strokes: hairs, kept: strands }, `strands ${strands}`);
  }
  assert.deepEqual(p.errors, []);
});

test('the coat is made on the first frame and again only when its key changes', async () => {
  const p = await openBody(h, 'fur', 'place=0.5,0.5', { init: countCoat });
  const made = () => p.ev(() => ({ canvases: window.__canvases, coats: anim.body.debug().coats }));
  await p.ev(() => anim.step(1));
  const at = await made();
  assert.equal(at.coats, 1);
  await p.ev(() => { anim.step(300); anim.body.setState('happy'); anim.step(30); anim.body.pose({ rot: 0.3, sx: 1.2 }); anim.step(5); });
  const steady = await made();
  assert.equal(steady.coats, 1, 'one coat over 300 frames, a burst and a pose');
  assert.equal(steady.canvases - at.canvases, 0, 'no canvas made after the first frame');
  await p.ev(() => { anim.palette('gold'); anim.step(10); });
  const gold = await made();
  assert.deepEqual([gold.coats, gold.canvases - at.canvases], [2, 1], 'a palette switch makes one more');
  for (const [key, value] of [['f_length', 0.5], ['f_width', 0.1], ['f_radius', 50], ['f_strands', 100]]) {
    const before = (await made()).coats;
    await p.ev(([k, v]) => { anim.set(k, v); anim.step(10); }, [key, value]);
    assert.equal((await made()).coats, before + 1, key);
  }
  await p.ev(() => { anim.set('f_sway', 2); anim.set('f_sheen', 0); anim.step(10); });
  assert.equal((await made()).coats, 6, 'sway and sheen do not touch the coat');
  assert.deepEqual(p.errors, []);
});

test('with puff 0 a click flicks nothing out, yet kicks the cowlick and bounces the ball', async () => {
  const p = await openBody(h, 'fur', 'place=0.5,0.5');
  await p.ev(() => { anim.mount({ puff: 0 }); anim.body.place(0.5, 0.5, true); anim.step(2); });
  const b = await p.ev(() => anim.body.bounds());
  await p.page.mouse.click(b.cx, b.cy);
  let most = 0;
  let puffed = 0;
  for (let i = 0; i < 20; i++) {
    const d = await p.ev(() => anim.step(1));
    most = Math.max(most, Math.abs(d.cowlick.x));
    puffed = Math.max(puffed, d.puff);
  }
  const d = await p.ev(() => ({ d: anim.body.debug(), log: anim.log }));
  assert.deepEqual(d.log.bursts, [['poke', 100]]);
  assert.equal(puffed, 0);
  assert.ok(most > 1, `the cowlick swung ${most} px`);
  assert.ok(d.d.bounce > 0);
  assert.deepEqual(p.errors, []);
});

test('cowlick 0 draws no tuft; it keeps moving unseen and shows where it is when back at 1', async () => {
  const p = await openBody(h, 'fur', 'place=0.5,0.5&state=thinking');
  // Above the fur (it reaches about 60 px up) and below the tip of the tuft (about 70 px).
  const tuft = () => {
    const c = anim.body.bounds();
    return pixelsIn([c.cx - 40, c.cy - 78, c.cx + 40, c.cy - 61]);
  };
  await p.ev((fn) => { window.tuft = new Function('return ' + fn)(); }, tuft.toString());
  const shown = await p.ev(() => { anim.step(60); return tuft(); });
  assert.ok(shown > 10, `${shown} tuft pixels`);
  const hidden = await p.ev(() => {
    anim.set('f_cowlick', 0);
    let most = 0;
    for (let i = 0; i < 40; i++) most = Math.max(most, Math.abs(anim.step(1).cowlick.x));
    return { px: tuft(), most };
  });
  assert.equal(hidden.px, 0);
  assert.ok(hidden.most > 3, 'the thinking swing goes on unseen');
  const back = await p.ev(() => {
    anim.set('f_cowlick', 1);
    const d = anim.step(1);
    return { px: tuft(), x: d.cowlick.x };
  });
  assert.ok(back.px > 10);
  assert.ok(Math.abs(back.x) > 0.5, 'shown where it has swung to');
  assert.deepEqual(p.errors, []);
});

test('anchors sit on the fur, not the disc, and follow the pose', async () => {
  const p = await openBody(h, 'fur', 'place=0.5,0.5');
  const r = R * (1 + 0.75 * 0.32);
  for (const pose of [null, { rot: 0.3, sx: 1.2 }]) {
    const got = await p.ev((ps) => { anim.body.pose(ps); return roundedAnchors(); }, pose);
    const want = expectAnchors({ x0: 640, y0: 400, r, rot: pose?.rot ?? 0, sx: pose?.sx ?? 1 }, {
      top: [0, -r], bottom: [0, r], left: [-r, 0], right: [r, 0], face: [0, 0.02 * R],
    });
    assert.deepEqual(got, want, JSON.stringify(pose));
  }
});
