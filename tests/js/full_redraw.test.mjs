// The pet page's full-redraw watch: any change to the document, a user action, a poke or a
// changed set of panels asks the body to redraw the whole window for a few frames; the
// starts of fades and a window shown again for longer; stop takes everything away.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadKits } from './support/kits.mjs';

function fakes() {
  const listeners = new Map();
  const win = {
    addEventListener(type, fn, capture) { assert.equal(capture, true); listeners.set(type, fn); },
    removeEventListener(type, fn) { if (listeners.get(type) === fn) listeners.delete(type); },
  };
  const observers = [];
  class MutationObserver {
    constructor(fn) { this.fn = fn; this.on = false; observers.push(this); }
    observe(target, opts) { this.target = target; this.opts = opts; this.on = true; }
    disconnect() { this.on = false; }
  }
  const doc = { documentElement: { tag: 'html' } };
  return { win, doc, listeners, observers, MutationObserver };
}

function watched() {
  const { KestrowFullRedraw: kit } = loadKits(['full-redraw.js']);
  const f = fakes();
  const asked = [];
  const kept = [];
  const w = kit.watch({
    doc: f.doc, win: f.win, MutationObserver: f.MutationObserver,
    redraw: (ms, box) => asked.push([ms, box]), keep: (box) => kept.push(box && { ...box }),
  });
  return { kit, f, asked, kept, w };
}

test('changes and user actions ask for a short redraw, fades and a window shown again for longer; stop ends it', () => {
  const { kit, f, asked, w } = watched();
  const [obs] = f.observers;
  assert.equal(obs.target, f.doc.documentElement);
  assert.deepEqual({ ...obs.opts }, { subtree: true, childList: true, attributes: true, characterData: true });
  obs.fn([{ type: 'attributes' }]);
  for (const type of ['keydown', 'input', 'transitionend', 'animationend']) f.listeners.get(type)({ type });
  w.poke();
  assert.deepEqual(asked, Array(6).fill([kit.CHANGE_MS, null]), 'the whole window, briefly');
  assert.ok(kit.CHANGE_MS < 200, 'a change is redrawn for a few frames only');

  asked.length = 0;
  for (const type of ['transitionrun', 'animationstart', 'visibilitychange']) f.listeners.get(type)({ type });
  assert.deepEqual(asked, Array(3).fill([kit.SETTLE_MS, null]));

  // A panel's move alone (the style of a placed element) is left to shapes; anything else
  // among the records is a change.
  asked.length = 0;
  const placed = { hasAttribute: (n) => n === 'data-placed' };
  obs.fn([{ type: 'attributes', attributeName: 'style', target: placed }]);
  assert.equal(asked.length, 0);
  obs.fn([{ type: 'attributes', attributeName: 'style', target: placed }, { type: 'childList', target: {} }]);
  obs.fn([{ type: 'attributes', attributeName: 'class', target: placed }]);
  assert.equal(asked.length, 2);
  asked.length = 3;
  assert.ok(kit.SETTLE_MS >= 1000, 'longer than a panel fade');

  w.stop();
  assert.equal(obs.on, false);
  assert.equal(f.listeners.size, 0);
  w.poke();
  w.shapes([{ x: 1, y: 1, w: 1, h: 1 }]);
  assert.equal(asked.length, 3, 'nothing after stop');
});

test('panels: only a panel shown, moved, resized or gone is a change; the same panels again are none', () => {
  const { kit, asked, w } = watched();
  const bar = { x: 100, y: 600, w: 328, h: 60, round: false };
  const steps = [
    [[], 0, 'no panel, as at the start'],
    [[bar], 1, 'the bar shown'],
    [[{ ...bar }], 0, 'the bar where it was'],
    [[{ ...bar, x: 100.3 }], 0, 'under a pixel is where it was'],
    [[{ ...bar, x: 130 }], 1, 'the bar moved'],
    [[{ ...bar, x: 130, h: 80 }], 1, 'the bar grew'],
    [[{ ...bar, x: 130, h: 80 }, { x: 5, y: 5, w: 150, h: 200 }], 1, 'a menu as well'],
    [[{ ...bar, x: 130, h: 80 }], 1, 'the menu gone'],
    [[], 1, 'the bar gone'],
    [[], 0, 'still nothing'],
  ];
  for (const [list, more, what] of steps) {
    const before = asked.length;
    w.shapes(list);
    assert.equal(asked.length - before, more, what);
  }
  // A panel that appears is held for a settle, the rest for a change; each where the
  // panels changed, shadows included.
  assert.deepEqual(asked.map(([ms]) => ms), [kit.SETTLE_MS, kit.CHANGE_MS, kit.CHANGE_MS, kit.SETTLE_MS, kit.CHANGE_MS, kit.CHANGE_MS]);
  const pad = kit.SHADOW_PX;
  assert.deepEqual({ ...asked[0][1] }, { x0: 100 - pad, y0: 600 - pad, x1: 428 + pad, y1: 660 + pad }, 'the bar shown');
  assert.deepEqual({ ...asked[1][1] }, { x0: 100 - pad, y0: 600 - pad, x1: 458 + pad, y1: 660 + pad }, 'where it was and where it is');
  assert.deepEqual({ ...asked[3][1] }, { x0: 5 - pad, y0: 5 - pad, x1: 155 + pad, y1: 205 + pad }, 'the menu alone, the bar stayed');
  assert.equal(kit.sameShapes([bar], [{ ...bar, y: 601 }]), false);
});

test('panels that show are kept: their box, shadows included, goes to keep at every look, and null once none shows or the watch stops', () => {
  const { kit, kept, w } = watched();
  const pad = kit.SHADOW_PX;
  const bar = { x: 100, y: 600, w: 328, h: 60 };
  const menu = { x: 5, y: 5, w: 150, h: 200 };
  w.shapes([bar]);
  w.shapes([bar]);
  w.shapes([bar, menu]);
  w.shapes([]);
  w.shapes([bar]);
  w.stop();
  w.shapes([bar]);
  const barBox = { x0: 100 - pad, y0: 600 - pad, x1: 428 + pad, y1: 660 + pad };
  assert.deepEqual(kept, [barBox, barBox, { x0: 5 - pad, y0: 5 - pad, x1: 428 + pad, y1: 660 + pad }, null, barBox, null]);
});

// The surface of a window that keeps what it showed: a fake page whose frames run when
// step(ms) says, recording the clears and what the window is told.
function keptWindow(opts = {}) {
  const { KestrowFullRedraw: kit } = loadKits(['full-redraw.js']);
  let t = 1000;
  let queue = [];
  // Frames of the body's pace and the display's, counted apart.
  const asked = { paced: 0, display: 0 };
  let ids = 0;
  const add = (fn) => { ids += 1; queue.push({ id: ids, fn }); return ids; };
  const remove = (id) => { queue = queue.filter((q) => q.id !== id); };
  const frames = { request(fn) { asked.paced += 1; return add(fn); }, cancel: remove };
  const requestAnimationFrame = (fn) => { asked.display += 1; return add(fn); };
  const clears = [];
  const el = { style: {}, width: 0, height: 0, setAttribute() {}, remove() {},
    getContext: () => ({ clearRect: (x, y, w, h) => clears.push([x, y, x + w, y + h]) }) };
  const page = { body: [{ x0: 500, y0: 500, x1: 600, y1: 600 }], focus: null, animations: [] };
  const doc = { createElement: () => el, body: { firstChild: null, insertBefore() {} }, getAnimations: () => page.animations };
  const told = [];
  const s = kit.surface({ doc, win: { innerWidth: 1280, innerHeight: 800, requestAnimationFrame, cancelAnimationFrame: remove },
    frames, now: () => t,
    paint: (a) => told.push(a && Array.from(a, (r) => [r.x, r.y, r.x + r.w, r.y + r.h])),
    body: () => page.body, focus: () => page.focus, whole: opts.whole });
  const step = (ms = 66) => { t += ms; const q = queue; queue = []; for (const { fn } of q) fn(); };
  return { kit, s, told, clears, step, page, asked };
}

test('a window that keeps its picture is told where the body draws, and where it was a moment ago', () => {
  const { kit, s, told, step, page } = keptWindow();
  const g = kit.BODY_GRID;
  const out = (v, up) => (up ? Math.ceil(v / g) : Math.floor(v / g)) * g;
  const area = (x0, y0, x1, y1) => [out(x0 - kit.BODY_PAD), out(y0 - kit.BODY_PAD), out(x1 + kit.BODY_PAD, true), out(y1 + kit.BODY_PAD, true)];
  s.sync();
  assert.deepEqual(told, [[area(500, 500, 600, 600)]]);
  page.body = [{ x0: 500, y0: 501, x1: 600, y1: 601 }];
  s.sync();
  assert.equal(told.length, 1, 'a bob within the grid is not news');
  // A walk: where the body was stays in the area for BODY_MS, so that its old place is
  // shown cleared.
  page.body = [{ x0: 300, y0: 500, x1: 400, y1: 600 }];
  s.sync();
  assert.deepEqual(told.at(-1), [area(300, 500, 600, 601)]);
  step(kit.BODY_MS + 1);
  s.sync();
  assert.deepEqual(told.at(-1), [area(300, 500, 400, 600)]);
  // No body at all: the whole window, as a window that was never told.
  page.body = [];
  step(kit.BODY_MS + 1);
  s.sync();
  assert.equal(told.at(-1), null);
});

test('a redraw is the whole window until its last frames, which are still cleared whole; a panel is kept only where the body meets it, and the caret', () => {
  const { kit, s, told, clears, step, page } = keptWindow();
  const whole = (c) => c[0] === 0 && c[1] === 0 && c[2] === 1280 && c[3] === 800;
  s.redraw(0, null);
  assert.equal(told.at(-1), null, 'told at once');
  let wholeAfterNarrowing = 0;
  for (let i = 0; i < kit.LEAST_FRAMES + 5; i++) {
    const before = clears.length;
    step();
    if (told.at(-1) !== null && clears.slice(before).some(whole)) wholeAfterNarrowing += 1;
  }
  assert.notEqual(told.at(-1), null, 'narrowed again');
  assert.equal(clears.filter(whole).length, kit.LEAST_FRAMES);
  assert.ok(wholeAfterNarrowing >= kit.TAIL_FRAMES - 1, `${wholeAfterNarrowing} whole frames after the window stopped showing them`);

  // A panel beside the body, its field holding the keyboard: cleared only where the body's
  // area meets it and round the field; the field is told, the rest of the panel is not.
  clears.length = 0;
  const panel = { x0: 560, y0: 300, x1: 900, y1: 560 };
  page.focus = { x0: 700, y0: 400, x1: 880, y1: 430 };
  s.keep(panel);
  step();
  const body = told.at(-1)[0];
  const g = kit.BODY_GRID;
  const p = kit.KEPT_PAD;
  assert.deepEqual(body, [Math.floor((500 - p) / g) * g, Math.floor((500 - p) / g) * g,
    Math.ceil((600 + p) / g) * g, Math.ceil((600 + p) / g) * g], 'the body\'s area is narrower while a panel shows');
  assert.deepEqual(told.at(-1)[1], [700, 400, 880, 430]);
  assert.deepEqual(clears, [[560, body[1], body[2], 560], [700, 400, 880, 430]]);
  s.keep(null);
  s.sync();
  assert.equal(told.at(-1).length, 1, 'the field goes with the panel');
  assert.ok(told.at(-1)[0][0] < body[0], 'and the body\'s area is wide again');
  s.destroy();
  assert.equal(told.at(-1), null, 'the whole window again');
});

test('while a redraw lasts and an animation of the page runs, every display frame clears, the body\'s area too', () => {
  const { kit, s, clears, step, page, asked } = keptWindow();
  const panel = { x0: 900, y0: 100, x1: 1200, y1: 300 };
  s.redraw(0, panel);
  step();
  assert.deepEqual(asked, { paced: 2, display: 0 }, 'nothing runs: the body\'s pace');
  // The bubble fades in and breathes: the engine makes frames for it between the body's.
  page.animations = [{ playState: 'paused' }, { playState: 'running' }];
  clears.length = 0;
  step();
  const g = kit.BODY_GRID;
  const pad = kit.BODY_PAD;
  const body = [Math.floor((500 - pad) / g) * g, Math.floor((500 - pad) / g) * g, Math.ceil((600 + pad) / g) * g,
    Math.ceil((600 + pad) / g) * g];
  assert.deepEqual(clears, [[900, 100, 1200, 300], body], 'the panel\'s box and the body\'s area');
  assert.equal(asked.display, 1, 'the next frame is the display\'s');
  for (let i = 0; i < kit.LEAST_FRAMES; i++) step();
  assert.equal(asked.display, kit.LEAST_FRAMES - 1, 'every frame of the redraw');
  const paced = asked.paced;
  step();
  assert.equal(asked.paced, paced, 'and none after it');
});

test('while whole() says so, every frame is drawn and shown whole; after, the body alone again', () => {
  let wholeNow = false;
  const { s, told, clears, step } = keptWindow({ whole: () => wholeNow });
  const whole = (c) => c[0] === 0 && c[1] === 0 && c[2] === 1280 && c[3] === 800;
  s.keep({ x0: 400, y0: 10, x1: 700, y1: 790 });  // a tall panel over the body
  step();
  assert.notEqual(told.at(-1), null);
  assert.equal(clears.some(whole), false);
  wholeNow = true;
  for (let i = 0; i < 5; i++) step();
  assert.equal(told.at(-1), null, 'the window is told: everywhere');
  assert.equal(clears.slice(-5).every(whole), true, 'each frame cleared whole');
  wholeNow = false;
  clears.length = 0;
  step();
  assert.notEqual(told.at(-1), null, 'the body and the panel it meets again');
  assert.equal(clears.some(whole), false);
});
