// The pet on a desktop without a compositing manager, as a user sees it: its window is cut
// to what the page draws, so no black shows round the craft, the nano body and its straw
// hat, an open sign-in card or the menu, or the drop body at size 76.
//
// Each scene is looked at twice in the same frame: without a compositor (inside the cut the
// window shows the page's pixels over black, outside it the desktop), then with one (the
// page's pixels over the desktop). The body's frames are held from the one its outline was
// read from. On a magenta desktop the two shots give the page's opacity at every pixel:
// there the compositor's shot is lighter in red and blue than the other by what the page
// leaves clear. Pixels inside the cut that the page leaves (nearly) clear show black to the
// user; they must stay under 2 % of the cut.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { startDesktop, startPet, waitFor } from './harness.mjs';

const SHOTS = join(process.env.KESTROW_BUILD_DIR ?? 'build', 'e2e-shots');
const DESKTOP = [255, 0, 255];
// Below this opacity a pixel is one the page leaves clear (black inside the cut).
const CLEAR = 0.1;
const MOST_CLEAR_SHARE = 0.02;

let desk;
let app;

// No walks or greetings of its own: the scenes stay as they are set.
const QUIET = { b_look: false, b_yawn: false, b_approach: false, b_bored: false, b_greet: false };

async function start(petConfig) {
  await app?.stop();
  app = null;
  ({ app } = await startPet(desk, { settings: { petConfig: { ...petConfig, ...QUIET } }, timeout: 120000 }));
}

before(async () => {
  await mkdir(SHOTS, { recursive: true });
  desk = await startDesktop({ compositor: false, rootColour: '#FF00FF' });
  // The craft first, on a desktop that has not seen a compositor come and go: software GL
  // takes long to make its first frames, the longer after such changes.
  await start({ body: 'craft' });
});
after(async () => {
  await app?.stop();
  await desk?.stop();
});

// Code run in the pet page loaded now (without a GPU its web process may be started again).
const ev = async (code) => (await app.page('/pet.html', { timeout: 120000 })).eval(code);

async function grab(name) {
  const path = join(SHOTS, `cut-${name}.rgb`);
  await desk.x('import', ['-window', 'root', '-depth', '8', `rgb:${path}`]);
  await desk.screenshot(join(SHOTS, `cut-${name}.png`));
  return readFile(path);
}

// Pixels that may change between two shots of a still scene: a field's blinking caret.
const BLINK = 40;

// Where two shots differ: how many pixels, and the box round them.
function difference(a, b) {
  let n = 0, x0 = Infinity, y0 = Infinity, x1 = -Infinity, y1 = -Infinity;
  for (let i = 0; i < a.length; i += 3) {
    if (a[i] === b[i] && a[i + 1] === b[i + 1] && a[i + 2] === b[i + 2]) continue;
    const x = (i / 3) % desk.width, y = Math.floor(i / 3 / desk.width);
    n += 1;
    x0 = Math.min(x0, x); y0 = Math.min(y0, y); x1 = Math.max(x1, x); y1 = Math.max(y1, y);
  }
  return { n, text: `${n} pixels in ${x0},${y0} to ${x1},${y1}` };
}

// Two shots in a row that are the same but for a caret: what the window shows has settled.
async function settledShot(name) {
  let last = null;
  let shot = null;
  let change = null;
  await waitFor(`${name} settled`, async () => {
    shot = await grab(name);
    change = last && difference(last, shot);
    last = shot;
    return change && change.n <= BLINK;
  }, { every: 400, timeout: 20000 }).catch((e) => { throw new Error(`${e.message}: ${change && change.text} changed`); });
  return shot;
}

// The body's frames, held at will: it draws nothing more while held, and everything else on
// the page's clock (what the body wears, the redraws of the window) goes on.
const INSTALL_HOLD = `(() => {
  if (window.__hold) return true;
  const clock = KestrowFrames.page();
  const request = clock.request.bind(clock);
  const cancel = clock.cancel.bind(clock);
  let last = null;        // the last frame asked for: {fn, id}
  let held = null;        // the body's frame function while held
  let parked = null;
  clock.request = (fn) => {
    if (fn === held) { parked = fn; return -1; }
    const id = request(fn);
    last = { fn, id };
    return id;
  };
  clock.cancel = (id) => { if (id !== -1) cancel(id); };
  window.__hold = {
    held: () => !!held,
    // Held at the frame the body's silhouette is next read from. The body asked for its
    // next frame first thing in this one: that is the one held.
    afterRead() {
      const body = pet;
      const sample = body.sample;
      body.sample = (fn) => sample.call(body, (layers) => {
        const next = last;
        body.sample = sample;
        held = next.fn;
        parked = next.fn;
        cancel(next.id);
        fn(layers);
      });
    },
    release() {
      const fn = parked;
      held = null;
      parked = null;
      if (fn) clock.request(fn);
    },
  };
  return true;
})()`;

const atRest = () => ev(`(() => { const d = pet.debug(); return !d.drag && Math.abs(d.body.x - d.goal.x) <= 6
  && Math.abs(d.body.y - d.goal.y) <= 6 && d.agit < 0.1; })()`);

// The compositor started or stopped, and the program has said so.
async function compositor(on) {
  const line = on ? /a compositing manager draws the pet window transparent/g : /no compositing manager: the pet window is cut/g;
  const seen = (app.stderr().match(line) ?? []).length;
  if (on) await desk.startCompositor();
  else await desk.stopCompositor();
  await waitFor(`the program ${on ? 'with' : 'without'} a compositor`, () => (app.stderr().match(line) ?? []).length > seen);
}

// The scene as set now (the sign-in card put away unless it is part of it), held in one
// frame and looked at both ways; `panel` (an element's id) also counts the clear pixels in
// and just round that panel's box.
async function look(name, { card = false, panel = null } = {}) {
  await ev(INSTALL_HOLD);
  await waitFor('the pet at rest', atRest);
  if (!card) await ev('if (authOpen) closeAuth(); true');
  await ev('window.__hold.afterRead(); true');
  await waitFor('the body held', () => ev('window.__hold.held()'));
  const box = panel && await ev(`(() => { const r = pageView.rect($(${JSON.stringify(panel)}));
    return { x0: r.left - 3, y0: r.top - 3, x1: r.right + 3, y1: r.bottom + 3 }; })()`);
  const cut = await settledShot(`${name}-cut`);
  await compositor(true);
  // The window is drawn whole again: a panel that stayed is otherwise kept from before.
  await ev('fullRedraw.poke(); true');
  const whole = await settledShot(`${name}-composited`);
  await compositor(false);
  await ev('window.__hold.release(); true');
  return compare(cut, whole, box);
}

// Pixels inside the cut (the desktop does not show there without a compositor), and those
// of them the page leaves clear: the compositor's shot is the other one plus the desktop
// by what the page leaves clear, measured in the desktop's red and blue. Those in `box`
// ({x0, y0, x1, y1}) are counted apart too.
function compare(cut, whole, box) {
  let inside = 0;
  let clear = 0;
  let clearInBox = 0;
  for (let i = 0; i < cut.length; i += 3) {
    if (cut[i] === DESKTOP[0] && cut[i + 1] === DESKTOP[1] && cut[i + 2] === DESKTOP[2]) continue;
    inside += 1;
    const left = ((whole[i] - cut[i]) / DESKTOP[0] + (whole[i + 2] - cut[i + 2]) / DESKTOP[2]) / 2;
    if (left <= 1 - CLEAR) continue;
    clear += 1;
    const x = (i / 3) % desk.width, y = Math.floor(i / 3 / desk.width);
    if (box && x >= box.x0 && x < box.x1 && y >= box.y0 && y < box.y1) clearInBox += 1;
  }
  return { inside, clear, share: inside ? clear / inside : 1, clearInBox };
}

function assertTight(name, got, least) {
  console.log(`${name}: ${got.clear} of ${got.inside} pixels inside the cut left clear (${(100 * got.share).toFixed(2)} %)`);
  assert.ok(got.inside > least, `${name}: the cut holds what is drawn (${got.inside} pixels)`);
  assert.ok(got.share < MOST_CLEAR_SHARE,
    `${name}: ${got.clear} of the ${got.inside} pixels inside the cut are left clear (${(100 * got.share).toFixed(2)} %)`);
}

// A panel's rounded corners are cut away: the squares they leave clear hold about 40
// pixels each (the card's radius is 14 px, the menu's 11), where stray pixels are all that
// may show black.
const CORNER_STRAYS = 24;

const R = 46;

test('the craft: no black ellipse round it', async () => {
  await waitFor('the craft with its model', () => ev(`bodyKind === 'craft' && pet.debug().loaded && pet.debug().sky`),
    { timeout: 120000 });
  const got = await look('craft');
  assertTight('craft', got, R * R);
});

test('the nano body with its straw hat: the cut follows its outline and the hat', async () => {
  await start({ body: 'nano', accessories: ['strawhat'] });
  const got = await look('nano');
  assertTight('nano', got, 0.8 * Math.PI * R * R);
});

test('an open sign-in card and the menu: the cut follows their rounded corners', async () => {
  await ev('openAuth(); true');
  await waitFor('the card', () => ev('authOpen'));
  const card = await look('card', { card: true, panel: 'auth' });
  const area = await ev(`(() => { const r = pageView.rect($('auth')); return r.width * r.height; })()`);
  assertTight('card', card, area);
  assert.ok(card.clearInBox < CORNER_STRAYS, `card: ${card.clearInBox} pixels in and round its box left clear`);
  await ev('closeAuth(); true');

  await ev(`(() => { const b = pet.bounds(); openMenu(b.cx - 260, b.cy - 320); return true; })()`);
  await waitFor('the menu', () => ev(`shown(menuEl)`));
  const menu = await look('menu', { panel: 'menu' });
  assertTight('menu', menu, 150 * 200);
  assert.ok(menu.clearInBox < CORNER_STRAYS, `menu: ${menu.clearInBox} pixels in and round its box left clear`);
  await ev('closeMenu(); true');
});

test('the drop body at size 76 with its straw hat: no crescent round it', async () => {
  await ev(`applyCfg('body', 'drop'); applyCfg('d_radius', 76); true`);
  await waitFor('the drop body', () => ev(`bodyKind === 'drop' && cfg.radius === 76`));
  const got = await look('drop');
  assertTight('drop', got, 0.8 * Math.PI * 76 * 76);
});
