// The pet on an ordinary Linux desktop: openbox with its stock key bindings (Alt+Space is
// its window menu) and no tray host, a screen without a compositing manager, and the
// menu, input bar and keyboard focus as a user handles them.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { mkdir, mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  startDesktop, startPet, startClickRecorder, petWindow, petTakesPointer, waitFor, sleep, KESTROW_BIN,
} from './harness.mjs';

const SHOTS = join(process.env.KESTROW_BUILD_DIR ?? 'build', 'e2e-shots');
const DESKTOP = '#3a6ea5';
const DESKTOP_RGB = [0x3a, 0x6e, 0xa5];
const DOUBLE_CLICK_MS = 500; // GTK's double-click time is 400 ms

let work;
before(async () => {
  await mkdir(SHOTS, { recursive: true });
  work = await mkdtemp(join(tmpdir(), 'kestrow-e2e-desktop-'));
});
after(async () => { if (work) await rm(work, { recursive: true, force: true }).catch(() => {}); });

// The screen as RGB bytes (also kept as a PNG under the shots folder).
async function grab(desk, name) {
  const png = await desk.screenshot(join(SHOTS, `${name}.png`));
  const raw = join(work, `${name}.rgb`);
  await promisify(execFile)('convert', [png, '-depth', '8', 'rgb:' + raw]);
  const bytes = await readFile(raw);
  return { at: (x, y) => { const i = 3 * (Math.round(y) * desk.width + Math.round(x)); return [bytes[i], bytes[i + 1], bytes[i + 2]]; } };
}

const isDesktop = (rgb) => rgb.every((c, i) => Math.abs(c - DESKTOP_RGB[i]) <= 2);

// Points 4 px outside an outline published by the page ({x, y, w, h, round}).
function ringOutside(o, gap = 4, count = 48) {
  const cx = o.x + o.w / 2;
  const cy = o.y + o.h / 2;
  const out = [];
  for (let i = 0; i < count; i++) {
    const a = (2 * Math.PI * i) / count;
    out.push([cx + Math.cos(a) * (o.w / 2 + gap), cy + Math.sin(a) * (o.h / 2 + gap)]);
  }
  return out;
}

const centre = (pet) => pet.eval('(() => { const b = pet.bounds(); return [Math.round(b.cx), Math.round(b.cy)]; })()');

// The screen point of an element of the pet page (the pet window covers the work area
// from the top-left corner of the screen).
const middleOf = (pet, selector) => pet.eval(`(() => { const r = pageView.rect(document.querySelector(${JSON.stringify(selector)}));
  return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]; })()`);

// Clicks there once the pet's window takes the pointer (`onPet` false: lets it through).
async function clickAt(desk, [x, y], button = '1', { onPet = true } = {}) {
  await desk.xdotool('mousemove', String(x), String(y));
  await petTakesPointer(desk, onPet);
  await desk.xdotool('click', button);
}

async function rightClickPet(desk, pet) {
  const [cx, cy] = await centre(pet);
  await desk.xdotool('mousemove', String(cx), String(cy));
  await waitFor('the pet taking the pointer', () => pet.eval('overPet'));
  await desk.xdotool('click', '3');
  await waitFor('the menu', () => pet.eval('shown(menuEl)'));
}

function runAgain(env) {
  return new Promise((ok) => {
    const started = Date.now();
    const p = spawn(KESTROW_BIN, [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
    let err = '';
    p.stderr.on('data', (d) => { err += d; });
    p.on('exit', (code) => ok({ code, err, ms: Date.now() - started }));
  });
}

describe('stock openbox, no tray host', () => {
  let desk;
  let app;
  let pet;
  before(async () => {
    desk = await startDesktop({ openboxDefaults: true });
    ({ app, pet } = await startPet(desk));
  });
  after(async () => {
    await app?.stop();
    await desk?.stop();
  });

  test('Alt+Space taken by openbox is said once on standard error', async () => {
    const lines = app.stderr().split('\n').filter((l) => l.startsWith('[shortcut]'));
    assert.equal(lines.length, 1, app.stderr());
    assert.match(lines[0], /Alt\+Space is taken by another program/);
  });

  test('hidden from its menu, the pet first says how to get it back; starting kestrow again shows it', async () => {
    const id = await petWindow(desk);
    const was = await desk.geometry(id);
    await rightClickPet(desk, pet);
    await clickAt(desk, await middleOf(pet, '#menu [data-act="hide"]'));
    await waitFor('the hint in the bubble', () => pet.eval(`bubble.visible() && bubble.el.textContent.includes('再启动一次豆团')`));
    assert.equal((await desk.geometry(id)).viewable, true, 'hidden before the hint was read');
    await grabQuiet(desk, 'hide-hint');
    await waitFor('the pet hidden after the hint', async () => !(await desk.geometry(id)).viewable, { every: 200 });

    const second = await runAgain(app.env);
    assert.equal(second.code, 0);
    assert.equal(second.err, 'kestrow is already running\n');
    const shownAt = await waitFor('the pet shown again', async () => (await desk.geometry(id)).viewable && Date.now(),
      { timeout: 3000, every: 50 });
    assert.ok(shownAt, 'the pet came back');
    const now = await desk.geometry(id);
    assert.deepEqual([now.x, now.y, now.width, now.height], [was.x, was.y, was.width, was.height]);

    // The hint is given once: the next hide is at once.
    await pet.eval('hidePet(); true');
    await waitFor('hidden at once', async () => !(await desk.geometry(id)).viewable, { timeout: 3000 });
    assert.equal((await runAgain(app.env)).code, 0);
    await waitFor('shown again', async () => (await desk.geometry(id)).viewable, { timeout: 3000 });
  });

  test('a start in another network namespace does not reach this pet', async () => {
    const id = await petWindow(desk);
    await pet.eval('window.kestrow.hidePet()');
    await waitFor('hidden', async () => !(await desk.geometry(id)).viewable);
    // A namespace of its own has its own loopback lock and its own channel: that start
    // runs as a first instance and is stopped right away.
    const unshare = process.getuid() === 0 ? ['-n'] : ['-rn'];
    const other = spawn('unshare', [...unshare, KESTROW_BIN], { env: { ...app.env, DISPLAY: ':0.none' }, stdio: 'ignore' });
    await new Promise((ok) => other.on('exit', ok));
    await sleep(800);
    assert.equal((await desk.geometry(id)).viewable, false);
    await runAgain(app.env);
    await waitFor('shown by a start beside it', async () => (await desk.geometry(id)).viewable, { timeout: 3000 });
  });
});

async function grabQuiet(desk, name) {
  await desk.screenshot(join(SHOTS, `${name}.png`)).catch(() => {});
}

describe('no compositing manager', () => {
  let desk;
  let app;
  let pet;
  before(async () => {
    desk = await startDesktop({ compositor: false, rootColour: DESKTOP });
    ({ app, pet } = await startPet(desk));
  });
  after(async () => {
    await app?.stop();
    await desk?.stop();
  });

  const outline = () => pet.eval('bodyOutline()');

  // Every point of the ring 4 px outside the body's outline is the bare desktop, and the
  // body itself is drawn.
  async function assertCutToPet(name) {
    // The outline is read with each look: a pet still settling has moved since the last one.
    // A window just cut shows nothing until its page has drawn again, and an empty window
    // has a clear ring too: the look waits for both.
    let o;
    let shot;
    const drawn = () => !isDesktop(shot.at(o.x + o.w / 2, o.y + o.h / 2));
    await waitFor('the cut around the drawn pet', async () => {
      o = await outline();
      shot = await grab(desk, name);
      return ringOutside(o).every((p) => isDesktop(shot.at(...p))) && drawn();
    }, { every: 300 }).catch(() => {});
    assert.deepEqual(ringOutside(o).filter((p) => !isDesktop(shot.at(...p))).slice(0, 5), [], 'the cut around the pet');
    assert.equal(drawn(), true, 'the pet is drawn');
    // Far from the pet the desktop is untouched (no black window over it).
    for (const p of [[20, 20], [desk.width / 2, desk.height / 2], [20, desk.height - 20]]) {
      assert.ok(isDesktop(shot.at(...p)), `desktop at ${p}: ${shot.at(...p)}`);
    }
  }

  test('one line says the mode; the window is cut to the body, and the bubble shows whole', async () => {
    assert.match(app.stderr(), /\[win\] no compositing manager: the pet window is cut to the pet/);
    await assertCutToPet('nocomp-pet');

    await pet.eval(`bubble.say('外面没有合成器，我照样看得见 👀', { hold: 60000 }); true`);
    const text = await pet.eval(`(() => { const r = pageView.rect(bubble.el);
      return { x: r.left, y: r.top, w: r.width, h: r.height }; })()`);
    // Inside the bubble's box (its rounded corners aside) nothing is cut away, and its
    // light text is there once it has faded in.
    let cut = [];
    let bright = 0;
    await waitFor('the bubble drawn whole', async () => {
      const shot = await grab(desk, 'nocomp-bubble');
      cut = [];
      bright = 0;
      for (let y = text.y + 8; y < text.y + text.h - 8; y += 2) {
        for (let x = text.x + 12; x < text.x + text.w - 12; x += 2) {
          const rgb = shot.at(x, y);
          if (isDesktop(rgb)) cut.push([x, y]);
          if (rgb.every((c) => c > 170)) bright += 1;
        }
      }
      return cut.length === 0 && bright > 20;
    }, { every: 400 }).catch(() => {});
    assert.deepEqual(cut.slice(0, 5), [], 'the bubble is cut');
    assert.ok(bright > 20, `the bubble's text is drawn (${bright} light pixels)`);
    await pet.eval('bubble.hush(); true');
  });

  test('a click beside the body, still inside its wider hot circle, reaches the window below', async () => {
    const o = await outline();
    const cx = o.x + o.w / 2;
    const cy = o.y + o.h / 2;
    const reach = await pet.eval('petEdge().reach');
    const gap = (reach - o.w / 2) / 2;
    assert.ok(gap >= 2, `the hot circle reaches past the outline (${reach} vs ${o.w / 2})`);
    const at = [Math.round(cx - o.w / 2 - gap - 1), Math.round(cy)];
    const target = await startClickRecorder(desk, { x: at[0] - 150, y: at[1] - 100, width: 200, height: 200 });
    try {
      await clickAt(desk, at, '1', { onPet: false });
      await waitFor('the click underneath', () => target.clicks() === 1);
      assert.equal(await pet.eval('barOpen'), false);
    } finally {
      target.stop();
    }
  });

  test('the cut follows the pet while it is dragged', async () => {
    const [x0, y0] = await centre(pet);
    await desk.xdotool('mousemove', String(x0), String(y0));
    await waitFor('the pet taking the pointer', () => pet.eval('overPet'));
    await desk.xdotool('mousedown', '1');
    const to = [x0 - 400, y0 - 250];
    for (let i = 1; i <= 10; i++) {
      await desk.xdotool('mousemove', String(Math.round(x0 + (to[0] - x0) * i / 10)), String(Math.round(y0 + (to[1] - y0) * i / 10)));
      await sleep(40);
    }
    try {
      await waitFor('the pet under the pointer', async () => {
        const o = await outline();
        return Math.abs(o.x + o.w / 2 - to[0]) < 40 && Math.abs(o.y + o.h / 2 - to[1]) < 40;
      });
      await assertCutToPet('nocomp-drag');
      const o = await outline();
      assert.ok(Math.abs(o.x + o.w / 2 - to[0]) < 40 && Math.abs(o.y + o.h / 2 - to[1]) < 40, JSON.stringify(o));
    } finally {
      await desk.xdotool('mouseup', '1');
    }
    // Where it was is the desktop again.
    const shot = await grab(desk, 'nocomp-drag-left');
    assert.ok(isDesktop(shot.at(x0, y0)), `the old place is clear: ${shot.at(x0, y0)}`);
  });

  test('a compositor coming and going switches the mode live', async () => {
    await desk.startCompositor();
    await app.waitForStderr(/\[win\] a compositing manager draws the pet window transparent/);
    await desk.stopCompositor();
    await waitFor('the cut mode again', () => (app.stderr().match(/\[win\] no compositing manager/g) ?? []).length === 2);
    await assertCutToPet('nocomp-again');
  });

  test('a dock taking and giving back the bottom edge: the pet follows the work area, without GTK warnings', async () => {
    const id = await petWindow(desk);
    const full = await desk.geometry(id);
    // A small window reserving the bottom edge, kept clear of the points the cut is checked at.
    const dock = await startClickRecorder(desk, { x: 300, y: 100, width: 60, height: 30, name: 'kestrow-dock' });
    try {
      for (const strut of [60, 80]) {
        await desk.x('xprop', ['-id', dock.id, '-f', '_NET_WM_STRUT_PARTIAL', '32c', '-set', '_NET_WM_STRUT_PARTIAL',
          `0,0,0,${strut},0,0,0,0,0,0,0,${desk.width - 1}`]);
        await waitFor('the pet window above the dock', async () => (await desk.geometry(id)).height === full.height - strut);
        await desk.x('xprop', ['-id', dock.id, '-remove', '_NET_WM_STRUT_PARTIAL']);
        await waitFor('the pet window over the whole screen again', async () => (await desk.geometry(id)).height === full.height);
      }
      await assertCutToPet('nocomp-workarea');
      assert.doesNotMatch(app.stderr(), /Gdk-CRITICAL|Gtk-CRITICAL/);
    } finally {
      dock.stop();
    }
  });
});

describe('menu, input bar and keyboard focus', () => {
  let desk;
  let app;
  let pet;
  let other;
  before(async () => {
    desk = await startDesktop();
    ({ app, pet } = await startPet(desk));
    other = await startClickRecorder(desk, { x: 40, y: 40, width: 300, height: 200, name: 'kestrow-focus-owner' });
  });
  after(async () => {
    other?.stop();
    await app?.stop();
    await desk?.stop();
  });

  const active = async () => (await desk.xdotool('getactivewindow')).trim();
  const focusOther = () => desk.xdotool('windowactivate', '--sync', other.id);

  test('the menu closes on Escape and on a press on the pet, which then opens the bar', async () => {
    await rightClickPet(desk, pet);
    await waitFor('the pet focused', () => pet.eval('document.hasFocus()'));
    await desk.xdotool('key', 'Escape');
    await waitFor('the menu closed by Escape', async () => !(await pet.eval('shown(menuEl)')));
    await waitFor('the keyboard given back', async () => !(await pet.eval('document.hasFocus()')));

    // The menu opens at the pointer, so the press goes a little up and left of it.
    await rightClickPet(desk, pet);
    const [cx, cy] = await centre(pet);
    await clickAt(desk, [cx - 25, cy - 25]);
    await waitFor('the menu closed by the press', async () => !(await pet.eval('shown(menuEl)')));
    await waitFor('the press opening the bar', () => pet.eval('barOpen'));
    await pet.eval('closeBar(); true');
  });

  test('the menu and the bar close when another program takes the keyboard; the bar keeps its text', async () => {
    await rightClickPet(desk, pet);
    await waitFor('the pet focused', () => pet.eval('document.hasFocus()'));
    await focusOther();
    await waitFor('the menu closed', async () => !(await pet.eval('shown(menuEl)')));

    await clickAt(desk, await centre(pet));
    await waitFor('the bar with the keyboard', () => pet.eval('barOpen && document.activeElement === qEl && document.hasFocus()'));
    await desk.xdotool('type', 'hi');
    await waitFor('typed', async () => (await pet.eval('qEl.value')) === 'hi');
    await focusOther();
    await waitFor('the bar closed', async () => !(await pet.eval('barOpen')));
    await clickAt(desk, await centre(pet));
    await waitFor('the bar again', () => pet.eval('barOpen'));
    assert.equal(await pet.eval('qEl.value'), 'hi');
    await pet.eval(`qEl.value = ''; closeBar(); true`);
  });

  test('Escape in the bar gives the keyboard back to the window that had it', async () => {
    await focusOther();
    assert.equal(await active(), other.id);
    // The last test's click on the pet was at the same spot: a second one within the
    // desktop's double-click time would open the history instead of the bar.
    await sleep(DOUBLE_CLICK_MS);
    await clickAt(desk, await centre(pet));
    await waitFor('the bar with the keyboard', () => pet.eval('barOpen && document.hasFocus()'));
    assert.notEqual(await active(), other.id);
    await desk.xdotool('key', 'Escape');
    await waitFor('the bar closed', async () => !(await pet.eval('barOpen')));
    await waitFor('the keyboard back with the other window', async () => (await active()) === other.id);
  });

  test('the red confirm box draws its warning sign in colour', async () => {
    await pet.eval(`window.__asked = askConfirm('⚠️ 它想执行一条会改动系统的命令：\\n\\nrm -rf /tmp/x', { danger: true, okLabel: '我清楚，执行' }); true`);
    const sign = await pet.eval(`(() => { const range = document.createRange(); const t = document.createTreeWalker(confirmMsgEl, NodeFilter.SHOW_TEXT).nextNode();
      range.setStart(t, 0); range.setEnd(t, 2); const r = range.getBoundingClientRect();
      return { x: r.left + pageView.x(), y: r.top + pageView.y(), w: r.width, h: r.height }; })()`);
    assert.ok(sign.w > 6 && sign.h > 6, JSON.stringify(sign));
    let colour = 0;
    await waitFor('the sign in colour', async () => {
      const shot = await grab(desk, 'confirm-emoji');
      colour = 0;
      for (let y = sign.y; y < sign.y + sign.h; y++) {
        for (let x = sign.x; x < sign.x + sign.w; x++) {
          const [r, g, b] = shot.at(x, y);
          // The sign's yellow: far from the box's grey ink and its dark panel.
          if (r > 180 && g > 120 && b < 110 && r - b > 100) colour += 1;
        }
      }
      return colour > 15;
    }, { every: 500 }).catch(() => {});
    assert.ok(colour > 15, `yellow pixels where the sign is: ${colour}`);
    await pet.eval(`confirmNoEl.click(); true`);
    assert.equal(await pet.eval('window.__asked'), false);
  });
});
