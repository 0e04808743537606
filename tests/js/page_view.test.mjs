// The part of the pet window the page is drawn in: asked for round what shows, moved when
// what shows nears its edge, closed in once what shows keeps still, and the page's
// coordinates kept the window's throughout.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadKits } from './support/kits.mjs';

const { KestrowPageView: kit } = loadKits(['page-view.js']);

function style() {
  const props = {};
  return {
    props,
    setProperty(k, v) { props[k] = v; },
    removeProperty(k) { delete props[k]; },
  };
}

// A page in a 1280x800 window, with a shell that answers when told to.
function page({ refuse = false, none = false, held = () => false } = {}) {
  const win = { innerWidth: 1280, innerHeight: 800 };
  const stage = { style: style() };
  const asked = [];
  const frames = [];
  let drawn = 0;
  let moved = 0;
  let t = 0;
  let answer = null;
  const view = kit.create({
    win,
    stage,
    ask: (box) => {
      asked.push(box);
      if (refuse) return Promise.reject(new Error('no'));
      return none ? Promise.resolve(null) : new Promise((ok) => { answer = ok; });
    },
    drawn: () => { drawn += 1; },
    moved: () => { moved += 1; },
    now: () => t,
    frame: (fn) => frames.push(fn),
    held,
  });
  return {
    win, stage, view, asked,
    // The shell's answer: it gives the view it was asked for (or the whole window), and the
    // viewport becomes that size.
    async answer() {
      const box = asked[asked.length - 1];
      const b = box ? [box.x, box.y, box.w, box.h] : [0, 0, 1280, 800];
      win.innerWidth = b[2];
      win.innerHeight = b[3];
      answer({ box: b, window: [1280, 800] });
      await new Promise((ok) => setImmediate(ok));
    },
    frame() { frames.splice(0).forEach((fn) => fn()); },
    counts: () => ({ drawn, moved }),
    at(ms) { t = ms; },
  };
}

const PET = { x0: 1000, y0: 560, x1: 1180, y1: 740 };
// The kit's objects come from the page's realm.
const plain = (x) => JSON.parse(JSON.stringify(x));

test('the view wanted is what shows with room round it, on the grid, inside the window; inside keeps off its inner edges', () => {
  const R = kit.ROOM_PX;
  const g = (v) => Math.floor(v / kit.GRID_PX) * kit.GRID_PX;
  const up = (v) => Math.ceil(v / kit.GRID_PX) * kit.GRID_PX;
  const cases = [
    [PET, { x: g(1000 - R), y: g(560 - R), w: 1280 - g(1000 - R), h: 800 - g(560 - R) }],
    [{ x0: 600, y0: 300, x1: 700, y1: 400 }, { x: g(600 - R), y: g(300 - R), w: up(700 + R) - g(600 - R), h: up(400 + R) - g(300 - R) }],
    [{ x0: 10, y0: 10, x1: 50, y1: 50 }, { x: 0, y: 0, w: up(50 + R), h: up(50 + R) }],
  ];
  for (const [box, want] of cases) assert.deepEqual(plain(kit.wanted(box, 1280, 800)), want, JSON.stringify(box));

  const v = { x: 640, y: 320, w: 640, h: 480 };  // at the window's right and bottom edges
  const E = kit.EDGE_PX;
  assert.equal(kit.inside({ x0: 640 + E, y0: 320 + E, x1: 1280, y1: 800 }, v, 1280, 800), true);
  assert.equal(kit.inside({ x0: 640 + E - 1, y0: 400, x1: 700, y1: 500 }, v, 1280, 800), false, 'too near the left edge');
  assert.equal(kit.inside({ x0: 700, y0: 320 + E - 1, x1: 800, y1: 500 }, v, 1280, 800), false, 'too near the top edge');
  assert.equal(kit.inside({ x0: 0, y0: 0, x1: 10, y1: 10 }, { x: 0, y: 0, w: 100, h: 100 }, 1280, 800), true,
    'the window\'s own edges are no limit');
});

test('the page asks for a view round what shows, lays itself out in the window, and says when it has drawn there', async () => {
  const p = page();
  assert.deepEqual([p.view.width(), p.view.height(), p.view.x(), p.view.y()], [1280, 800, 0, 0]);
  p.view.need(PET);
  const want = plain(kit.wanted(PET, 1280, 800));
  assert.deepEqual(plain(p.asked), [want], 'at once from the whole window');
  p.view.need({ x0: 100, y0: 100, x1: 200, y1: 200 });
  assert.equal(p.asked.length, 1, 'one question at a time');
  p.win.innerWidth = 1024;
  assert.equal(p.view.width(), 1024, 'the window resized meanwhile');
  p.win.innerWidth = want.w;
  p.win.innerHeight = want.h;
  assert.deepEqual([p.view.width(), p.view.height()], [1280, 800],
    'the viewport shrunk to the view asked for before the answer came is not the window');
  p.win.innerWidth = 1280;

  await p.answer();
  assert.deepEqual([p.view.width(), p.view.height(), p.view.x(), p.view.y()], [1280, 800, want.x, want.y],
    'the window keeps its size though the viewport is smaller');
  assert.deepEqual(plain(p.view.point(10, 20)), { x: want.x + 10, y: want.y + 20 });
  const s = p.stage.style;
  assert.deepEqual([s.position, s.left, s.top, s.width, s.height, s.contain],
    ['relative', -want.x + 'px', -want.y + 'px', '1280px', '800px', 'layout']);
  assert.deepEqual(plain(s.props), { '--window-w': '1280px', '--window-h': '800px' });
  assert.deepEqual(p.counts(), { drawn: 0, moved: 1 });

  p.frame();
  assert.equal(p.counts().drawn, 0, 'drawn after the second frame only');
  p.frame();
  assert.equal(p.counts().drawn, 1);
  assert.equal(p.asked.length, 2, 'the need seen meanwhile is looked at again');
  assert.deepEqual(plain(p.asked[1]), plain(kit.wanted({ x0: 100, y0: 100, x1: 200, y1: 200 }, 1280, 800)));

  await p.answer();
  p.frame();
  p.frame();
  p.view.need(null);
  assert.equal(p.asked.length, 3);
  assert.equal(p.asked[2], null, 'drawing that may be anywhere asks for the whole window');
  await p.answer();
  assert.deepEqual(plain([s.position, s.left, s.width, s.contain, s.props]), ['', '', '', '', {}]);
  assert.deepEqual([p.view.x(), p.view.y(), p.view.width()], [0, 0, 1280]);
});

test('a view that still holds what shows stays; it closes in once what shows keeps still, opens again at the next move; the shell may move it unasked', async () => {
  const p = page();
  const settle = async () => { await p.answer(); p.frame(); p.frame(); };
  p.view.need(PET);
  await settle();
  const panel = { x0: 500, y0: 400, x1: 1200, y1: 700 };  // a panel opened beside the pet
  p.view.need(panel);
  await settle();
  assert.equal(p.asked.length, 2, JSON.stringify(p.asked));
  assert.deepEqual(plain(p.asked[1]), plain(kit.wanted(panel, 1280, 800)), 'room to move while it changes');

  const breath = { x0: 504, y0: 396, x1: 1196 + kit.STILL_PX - 4, y1: 700 };
  for (const t of [1000, kit.STILL_MS - 1]) {
    p.at(t);
    p.view.need(breath);
    assert.equal(p.asked.length, 2, `inside and not still for long yet (${t} ms)`);
  }
  p.at(kit.STILL_MS);
  p.view.need(breath);
  const rest = plain(kit.wanted(breath, 1280, 800, kit.REST_ROOM_PX));
  assert.deepEqual(plain(p.asked[2]), rest, 'kept still: the view closes in');
  assert.ok(rest.w * rest.h < p.asked[1].w * p.asked[1].h);
  await settle();
  p.at(kit.STILL_MS + 5000);
  p.view.need(breath);
  assert.equal(p.asked.length, 3, 'already close: nothing asked');

  const step = { x0: 440, y0: 400, x1: 1140, y1: 700 };
  p.at(kit.STILL_MS + 6000);
  p.view.need(step);
  assert.deepEqual(plain(p.asked[3]), plain(kit.wanted(step, 1280, 800)), 'a move opens the room again');
  await settle();
  p.at(kit.STILL_MS + 6000 + kit.STILL_MS - 1);
  p.view.need(step);
  assert.equal(p.asked.length, 4, 'still again only a while after the move');

  p.frame();
  p.frame();
  p.view.adopt({ box: [0, 0, 1920, 1040], window: [1920, 1040] });
  Object.assign(p.win, { innerWidth: 1920, innerHeight: 1040 });
  assert.deepEqual([p.view.x(), p.view.width(), p.view.height()], [0, 1920, 1040], 'the whole window again');
});

test('what is dragged fast keeps further from the edge of the view and gets more room, as far as it goes in LEAD_MS', async () => {
  const p = page();
  const settle = async () => { await p.answer(); p.frame(); p.frame(); };
  p.view.need(PET);
  await settle();
  const v = p.asked[0];
  // 60 px in 100 ms: well inside by the plain rule, too near the edge for that speed.
  const at = (dx, t) => { p.at(t); p.view.need({ x0: PET.x0 - dx, y0: PET.y0, x1: PET.x1 - dx, y1: PET.y1 }); };
  at(0, 1000);
  const dx = PET.x0 - v.x - kit.EDGE_PX - 100;
  at(dx - 60, 1100);
  assert.equal(p.asked.length, 1, 'far enough from the edge for its speed: nothing asked');
  at(dx, 1200);
  assert.ok(kit.inside({ x0: PET.x0 - dx, y0: PET.y0, x1: PET.x1 - dx, y1: PET.y1 }, v, 1280, 800));
  assert.equal(p.asked.length, 2, 'the drag asks before it reaches the edge');
  const lead = Math.min(kit.ROOM_PX, (60 / 100) * kit.LEAD_MS);
  assert.deepEqual(plain(p.asked[1]),
    plain(kit.wanted({ x0: PET.x0 - dx, y0: PET.y0, x1: PET.x1 - dx, y1: PET.y1 }, 1280, 800, kit.ROOM_PX + lead)));
});

test('a panel that closes moves nothing: with the body still, the plain rule holds', async () => {
  const p = page();
  const settle = async () => { await p.answer(); p.frame(); p.frame(); };
  const panel = { x0: 500, y0: 200, x1: PET.x1, y1: PET.y1 };
  p.view.need(panel, PET);
  await settle();
  p.at(1000);
  p.view.need(panel, PET);
  p.at(1050);
  p.view.need(PET, PET);  // the panel gone: what shows jumped, the body did not move
  assert.equal(p.asked.length, 1, JSON.stringify(p.asked));
});

test('what spreads about its middle (a burst) is not moving: it keeps the plain room', async () => {
  const p = page();
  p.view.need(PET);
  await p.answer();
  p.frame();
  p.frame();
  p.at(1000);
  p.view.need(PET);
  // 40 px wider on each side in 50 ms.
  p.at(1050);
  const burst = { x0: PET.x0 - 40, y0: PET.y0 - 40, x1: PET.x1 + 40, y1: PET.y1 + 40 };
  p.view.need(burst);
  const v = p.asked[0];
  if (kit.inside(burst, v, 1280, 800)) assert.equal(p.asked.length, 1, 'inside the view by the plain rule: nothing asked');
  else assert.deepEqual(plain(p.asked[1]), plain(kit.wanted(burst, 1280, 800)), 'the plain room');
});

test('in a window no larger than the room wanted the view stays whole until what shows keeps still', async () => {
  const p = page();
  Object.assign(p.win, { innerWidth: 320, innerHeight: 320 });
  const box = { x0: 120, y0: 120, x1: 200, y1: 200 };
  for (const t of [0, 100, 200, kit.STILL_MS - 1]) {
    p.at(t);
    p.view.need(box);
  }
  assert.equal(p.asked.length, 0, 'nothing smaller to ask for yet');
  p.at(kit.STILL_MS);
  p.view.need(box);
  assert.deepEqual(plain(p.asked), [plain(kit.wanted(box, 320, 320, kit.REST_ROOM_PX))]);
});

test('a shell that cannot move the view, or has no pet window, leaves the page whole and is not asked again', async () => {
  for (const refuse of [true, false]) {
    const p = page({ refuse, none: !refuse });
    p.view.need(PET);
    await new Promise((ok) => setImmediate(ok));
    p.frame();
    p.frame();
    p.view.need({ x0: 0, y0: 0, x1: 10, y1: 10 });
    assert.equal(p.asked.length, 1);
    assert.deepEqual([p.view.x(), p.view.width()], [0, 1280]);
  }
});

test('while a press waits for its release the view stays, then moves for what shows', () => {
  let pressed = true;
  const p = page({ held: () => pressed });
  p.view.need(PET);
  assert.deepEqual(p.asked, [], 'nothing asked during the press');
  pressed = false;
  p.view.need(PET);
  assert.deepEqual(plain(p.asked), [plain(kit.wanted(PET, 1280, 800))]);
});
