// The pet where a compositing manager comes and goes, and where none runs, as a user of a
// bare window manager sees it: the pet and its panels are never lost, the screen never
// shows the window's black, the windows the pet passes over are drawn again at once, and
// a tray host that only embeds (trayer) brings no GTK warnings.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdir, readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { startDesktop, startPet, startKestrow, waitFor, sleep, petTakesPointer, petWindow } from './harness.mjs';

const SHOTS = join(process.env.KESTROW_BUILD_DIR ?? 'build', 'e2e-shots');
const DESKTOP = '#3a6ea5';
const DESKTOP_RGB = [0x3a, 0x6e, 0xa5];

before(async () => { await mkdir(SHOTS, { recursive: true }); });

// The screen as raw RGB bytes (also kept as a PNG under the shots folder).
async function grab(desk, name) {
  const raw = join(SHOTS, `${name}.rgb`);
  await desk.x('import', ['-window', 'root', '-depth', '8', `rgb:${raw}`]);
  const bytes = await readFile(raw);
  desk.x('convert', ['-size', `${desk.width}x${desk.height}`, '-depth', '8', `rgb:${raw}`, join(SHOTS, `${name}.png`)])
    .catch(() => {});
  const at = (x, y) => {
    const i = 3 * (Math.round(y) * desk.width + Math.round(x));
    return [bytes[i], bytes[i + 1], bytes[i + 2]];
  };
  return { bytes, at };
}

const isDesktop = (rgb) => rgb.every((c, i) => Math.abs(c - DESKTOP_RGB[i]) <= 2);
const isBlack = (rgb) => rgb.every((c) => c <= 4);

// The share of the screen that is the window's black.
function blackShare(shot) {
  let black = 0;
  for (let i = 0; i < shot.bytes.length; i += 3) {
    if (shot.bytes[i] <= 4 && shot.bytes[i + 1] <= 4 && shot.bytes[i + 2] <= 4) black += 1;
  }
  return black / (shot.bytes.length / 3);
}

// Points `gap` px outside an ellipse or a box {x, y, w, h, round?}.
function ringOutside(o, gap = 4, count = 48) {
  const cx = o.x + o.w / 2;
  const cy = o.y + o.h / 2;
  const out = [];
  for (let i = 0; i < count; i++) {
    const a = (2 * Math.PI * i) / count;
    if (o.round) {
      out.push([cx + Math.cos(a) * (o.w / 2 + gap), cy + Math.sin(a) * (o.h / 2 + gap)]);
    } else {
      const t = i / count;
      const side = Math.floor(t * 4);
      const f = t * 4 - side;
      out.push([[o.x + f * o.w, o.y - gap], [o.x + o.w + gap, o.y + f * o.h], [o.x + o.w - f * o.w, o.y + o.h + gap],
        [o.x - gap, o.y + o.h - f * o.h]][side]);
    }
  }
  return out;
}

// Points spread inside a box {x, y, w, h}, `inset` px in from its edges.
function inside(o, inset, n = 5) {
  const out = [];
  for (let i = 0; i < n; i++) {
    for (let j = 0; j < n; j++) {
      out.push([o.x + inset + (o.w - 2 * inset) * (i / (n - 1)), o.y + inset + (o.h - 2 * inset) * (j / (n - 1))]);
    }
  }
  return out;
}

describe('a compositing manager stopped and started again, ten times', () => {
  let desk;
  let app;
  let pet;
  before(async () => {
    desk = await startDesktop({ rootColour: DESKTOP });
    ({ app, pet } = await startPet(desk, { env: { KESTROW_RENDERER: 'cpu' } }));
    // The sign-in card open beside the pet, as at a first start.
    await pet.eval('openAuth(); true');
    await waitFor('the sign-in card', () => pet.eval('authOpen'));
  });
  after(async () => {
    await app?.stop();
    await desk?.stop();
  });

  // Where the body and the card are now, in screen pixels (the pet window covers the
  // screen from its top-left corner).
  const places = () => pet.eval(`(() => {
    const b = pet.bounds();
    const r = pageView.rect(document.getElementById('auth'));
    return { body: { cx: b.cx, cy: b.cy, r: ((cfg && cfg.radius) || 46) / 2 }, outline: bodyOutline(),
      card: { x: r.left, y: r.top, w: r.width, h: r.height } };
  })()`);

  // The body's middle and the card's inside are drawn (neither the desktop nor black).
  function drawn(shot, p) {
    const body = [];
    for (let k = 0; k < 16; k++) {
      const a = (2 * Math.PI * k) / 16;
      body.push([p.body.cx + Math.cos(a) * p.body.r, p.body.cy + Math.sin(a) * p.body.r]);
    }
    const shown = (pts) => pts.filter((q) => { const c = shot.at(...q); return !isDesktop(c) && !isBlack(c); }).length;
    return { body: shown(body) / body.length, card: shown(inside(p.card, 16)) / 25 };
  }

  // Waits until the pet and its card are on screen at their place; how long it took (ms).
  async function petShown(name) {
    const t0 = Date.now();
    let seen;
    await waitFor(`the pet and its card on screen (${name})`, async () => {
      const p = await places();
      seen = drawn(await grab(desk, name), p);
      return seen.body >= 0.75 && seen.card >= 0.9;
    }, { every: 100, timeout: 15000 }).catch(() => assert.fail(`${name}: the pet and its card are drawn ${JSON.stringify(seen)}`));
    return Date.now() - t0;
  }

  // Waits until the window is cut to what is drawn: nothing shows 4 px outside the body's
  // outline and the card's box, and both are drawn inside; how long it took (ms).
  async function cutToWhatShows(name) {
    const t0 = Date.now();
    let last;
    await waitFor(`the cut round the pet and its card (${name})`, async () => {
      const p = await places();
      const shot = await grab(desk, name);
      const stray = [...ringOutside(p.outline), ...ringOutside(p.card)].filter((q) => !isDesktop(shot.at(...q)));
      last = { stray: stray.length, ...drawn(shot, p) };
      return stray.length === 0 && last.body >= 0.75 && last.card >= 0.9;
    }, { every: 100, timeout: 15000 }).catch(() => assert.fail(`${name}: ${JSON.stringify(last)}`));
    return Date.now() - t0;
  }

  test('after each switch the pet and its card show at their place, and without a compositor the cut matches what is drawn', async () => {
    const pauses = [300, 700, 1200, 2000, 500, 1500, 400, 900, 1800, 600];
    const figures = [];
    let worstBlack = 0;
    await petShown('cycle-start');
    for (let i = 0; i < pauses.length; i++) {
      const started = Date.now();
      await desk.stopCompositor();
      // The first picture after the compositor went: the window is cut at once, not
      // shown whole in its black.
      const black = blackShare(await grab(desk, `cycle-${i}-stopped`));
      worstBlack = Math.max(worstBlack, black);
      const cut = await cutToWhatShows(`cycle-${i}-cut`);
      await sleep(Math.max(0, pauses[i] - (Date.now() - started)));
      await desk.startCompositor();
      const shown = await petShown(`cycle-${i}-composited`);
      await sleep(pauses[(i + 3) % pauses.length]);
      figures.push(`${i}: black ${(100 * black).toFixed(1)}%, cut in ${cut} ms, shown again in ${shown} ms`);
    }
    console.log(`compositor cycles (off/on 0.3-2 s): ${figures.join('; ')}`);
    // The figures above are what to watch; the bound only catches the window shown whole in
    // its black (nearly all the screen), with room for a loaded machine's late picture.
    assert.ok(worstBlack < 0.5, `at most ${(100 * worstBlack).toFixed(1)}% of the screen black on the first picture after a stop`);
    assert.equal((app.stderr().match(/\[win\] no compositing manager/g) ?? []).length, pauses.length);
    assert.doesNotMatch(app.stderr(), /Gdk-CRITICAL|Gtk-CRITICAL|page process ended/);
  });

  test('after the last switch the window takes the pointer over the pet and nowhere else', async () => {
    await desk.stopCompositor();
    await cutToWhatShows('last-cut');
    const p = await places();
    await desk.xdotool('mousemove', String(Math.round(p.body.cx)), String(Math.round(p.body.cy)));
    await petTakesPointer(desk, true);
    await desk.xdotool('mousemove', '40', '40');
    await petTakesPointer(desk, false);
    await desk.startCompositor();
    await petShown('last-composited');
  });
});

describe('no compositing manager: the pet dragged across the settings window', () => {
  let desk;
  let app;
  let pet;
  before(async () => {
    desk = await startDesktop({ compositor: false, rootColour: DESKTOP });
    ({ app, pet } = await startPet(desk, { env: { KESTROW_RENDERER: 'cpu' } }));
  });
  after(async () => {
    await app?.stop();
    await desk?.stop();
  });

  test('leaves the settings window drawn as it was', async () => {
    await pet.eval('window.kestrow.openSettings(); true');
    const [id] = await waitFor('the settings window', () => desk.findWindows('^豆团设置$').then((x) => x.length && x));
    await desk.xdotool('windowmove', '--sync', id, '300', '100');
    const settings = await app.page('/settings.html');
    await waitFor('the settings page drawn', () => settings.eval(`document.readyState === 'complete'`));
    const g = await desk.geometry(id);
    // The page's own background, and the pixels of the window that are not background
    // (its text and controls; the scroll bar's strip at the right edge left out).
    const background = [0x0e, 0x11, 0x16];
    const isBackground = (c) => c.every((v, k) => Math.abs(v - background[k]) <= 1);
    const content = (shot) => {
      const pts = [];
      for (let y = g.y; y < g.y + g.height; y += 2) {
        for (let x = g.x; x < g.x + g.width - 16; x += 2) if (!isBackground(shot.at(x, y))) pts.push([x, y]);
      }
      return pts;
    };
    // The window as it is before the pet comes: looked at until it keeps still.
    let before;
    await waitFor('the settings window drawn and still', async () => {
      const a = content(await grab(desk, 'drag-settings-before'));
      const b = await grab(desk, 'drag-settings-before');
      before = a;
      return a.length > 1000 && a.every((q) => !isBackground(b.at(...q)));
    }, { every: 300 });

    const c = await pet.eval('(() => { const b = pet.bounds(); return [Math.round(b.cx), Math.round(b.cy)]; })()');
    await desk.xdotool('mousemove', String(c[0]), String(c[1]));
    await waitFor('the pet taking the pointer', () => pet.eval('overPet'));
    await desk.xdotool('mousedown', '1');
    // Across the window and back out of it, in small steps.
    const path = [c, [700, 400], [400, 300], [700, 250], [c[0] - 20, c[1] - 20]];
    for (let k = 1; k < path.length; k++) {
      for (let i = 1; i <= 12; i++) {
        const x = path[k - 1][0] + ((path[k][0] - path[k - 1][0]) * i) / 12;
        const y = path[k - 1][1] + ((path[k][1] - path[k - 1][1]) * i) / 12;
        await desk.xdotool('mousemove', String(Math.round(x)), String(Math.round(y)));
        await sleep(30);
      }
    }
    await desk.xdotool('mouseup', '1');
    const released = Date.now();
    // Holes: what was text or a control and is now the bare background.
    const shot = await grab(desk, 'drag-settings-after');
    const taken = Date.now() - released;
    const holes = before.filter((q) => isBackground(shot.at(...q)));
    console.log(`settings window ${taken} ms after the drag: ${holes.length} of ${before.length} drawn points lost`);
    assert.ok(holes.length < 20, `the settings window has holes where the pet passed: ${JSON.stringify(holes.slice(0, 5))}`);
  });
});

describe('no compositing manager: a menu over the pet', () => {
  let desk;
  let app;
  let pet;
  before(async () => {
    desk = await startDesktop({ compositor: false, rootColour: DESKTOP });
    ({ app, pet } = await startPet(desk, { env: { KESTROW_RENDERER: 'cpu' } }));
    // The menu's text in a colour nothing else on screen has.
    await pet.eval(`(() => { const s = document.createElement('style');
      s.textContent = '#menu, #menu * { color: #ff00ff !important; }'; document.head.appendChild(s); return true; })()`);
  });
  after(async () => {
    await app?.stop();
    await desk?.stop();
  });

  // Pixels of the menu's text on screen (its antialiased edges too), inside a box or anywhere.
  const menuText = (shot, box = { x: 0, y: 0, w: desk.width, h: desk.height }) => {
    let n = 0;
    for (let y = Math.max(0, Math.floor(box.y)); y < Math.min(desk.height, box.y + box.h); y++) {
      for (let x = Math.max(0, Math.floor(box.x)); x < Math.min(desk.width, box.x + box.w); x++) {
        const [r, g, b] = shot.at(x, y);
        if (r > 90 && b > 90 && g < r / 2 && g < b / 2) n += 1;
      }
    }
    return n;
  };

  test('once closed, leaves nothing of its text inside the pet', async () => {
    for (let round = 0; round < 3; round++) {
      const o = await pet.eval('bodyOutline()');
      // Opened low on the pet, the menu is moved up over it (it keeps inside the screen).
      await desk.xdotool('mousemove', String(Math.round(o.x + o.w * 0.2)), String(Math.round(o.y + o.h * 0.75)));
      await waitFor('the pointer over the pet', () => pet.eval('overPet'));
      await petTakesPointer(desk); // a press before the window takes the pointer goes to the desktop
      await desk.xdotool('click', '3');
      await waitFor('the menu', () => pet.eval(`getComputedStyle(menuEl).display !== 'none'`));
      await desk.xdotool('mousemove', '20', '20');
      await waitFor('the menu drawn over the pet', async () => menuText(await grab(desk, `menu-${round}-open`), o) > 30,
        { every: 200 });
      await pet.eval('closeMenu(); true');
      const closed = Date.now();
      let left;
      await waitFor('nothing of the menu left', async () => {
        left = menuText(await grab(desk, `menu-${round}-closed`));
        return left === 0;
      }, { every: 100, timeout: 5000 }).catch(() => assert.fail(`${left} pixels of the menu's text left after it closed`));
      console.log(`menu ${round}: gone from the screen ${Date.now() - closed} ms after it closed`);
      await sleep(500);
    }
  });
});

describe('a tray host that embeds (trayer)', () => {
  let desk;
  let tray;
  before(async () => {
    desk = await startDesktop();
    tray = spawn('trayer', ['--edge', 'top', '--align', 'left', '--widthtype', 'pixel', '--width', '100', '--height', '24'],
      { env: desk.env, stdio: 'ignore' });
    await waitFor('the tray', async () => (await desk.findAnyWindows('^panel$')).length > 0);
  });
  after(async () => {
    tray?.kill('SIGTERM');
    await desk?.stop();
  });

  // Whether a window of the program with this window's X client is in the tray's panel:
  // the X server gives each client its own range of window ids.
  const inTray = async (ours) => {
    const [panel] = await desk.findAnyWindows('^panel$');
    const tree = await desk.x('xwininfo', ['-tree', '-id', panel]);
    const client = (id) => Math.floor(Number(id) / 0x200000);
    return (tree.match(/0x[0-9a-f]+/g) ?? []).some((id) => client(id) === client(ours));
  };

  test('three starts print no GTK warnings while the tray takes in the icon', async () => {
    for (let i = 0; i < 3; i++) {
      const app = await startKestrow(desk, { probe: true });
      try {
        await app.page('/pet.html');
        const ours = await petWindow(desk);
        await waitFor('the tray icon taken in', () => inTray(ours));
        await app.page('/pet.html');
        const warnings = app.stderr().split('\n').filter((l) => /Gdk-CRITICAL|Gtk-CRITICAL|Gdk-WARNING|Gtk-WARNING/.test(l));
        assert.deepEqual(warnings, [], `start ${i}`);
      } finally {
        await app.stop();
      }
    }
  });
});
