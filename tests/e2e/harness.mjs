// The whole program under Xvfb: a private X display with openbox (a test configuration
// that binds no keys, so Alt+Space stays free) and xcompmgr, the program started with a
// temporary XDG_CONFIG_HOME and its standard error captured, xdotool/xprop/xwininfo to
// look and poke, ImageMagick `import` for screenshots.
//
//   const desk = await startDesktop();
//   const app = await startKestrow(desk, { probe: true });
//   const pet = await app.page('/pet.html');
//   await pet.eval('window.kestrow.appVersion()');
//   await app.stop(); await desk.stop();
//
// With `probe: true` the test build (KESTROW_PROBE_BIN) runs instead of the shipped
// program: every page connects to a WebSocket of this harness and runs what it is sent.
// Most tests of the pet start the same way, with startPetDesktop() (or startPet(desk) on
// a desktop of their own): the test build, its body mounted, the sign-in card put away.
// Tests wait for the program's state (waitFor, with the one ceiling PATIENCE), never for
// a time; Chinese text reaches a field through the clipboard (desk.paste).
import { spawn, execFile, execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { PNG } from 'pngjs';
import { WebSocketServer } from 'ws';

const BUILD = process.env.KESTROW_BUILD_DIR ?? resolve(import.meta.dirname, '..', '..', 'build');
export const KESTROW_BIN = process.env.KESTROW_BIN ?? join(BUILD, 'kestrow');
export const PROBE_BIN = process.env.KESTROW_PROBE_BIN ?? join(BUILD, 'kestrow_probe');
export const DRAG_SOURCE_BIN = process.env.KESTROW_DRAG_SOURCE_BIN ?? join(BUILD, 'tests', 'kestrow_drag_source');
export const ROOT_COLOUR_BIN = process.env.KESTROW_ROOT_COLOUR_BIN ?? join(BUILD, 'tests', 'kestrow_root_colour');
export const CLIPBOARD_BIN = process.env.KESTROW_CLIPBOARD_BIN ?? join(BUILD, 'tests', 'kestrow_clipboard');
export const DAMAGE_COUNT_BIN = process.env.KESTROW_DAMAGE_COUNT_BIN ?? join(BUILD, 'tests', 'kestrow_damage_count');

export const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));

// How long a wait for the program's state may last before the test fails. A busy machine
// (other builds and tests beside this one) makes a page take many seconds for what takes
// a moment alone; waits poll, so a generous ceiling costs nothing when all is well.
export const PATIENCE = 60000;

// Polls fn until it returns something truthy. An error fn throws counts as "not yet",
// unless `rethrow(error)` says it ends the wait.
export async function waitFor(what, fn, { timeout = PATIENCE, every = 50, rethrow = () => false } = {}) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      const v = await fn();
      if (v) return v;
      last = v;
    } catch (e) {
      if (rethrow(e)) throw e;
      last = e;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what} (last: ${last})`);
    await sleep(every);
  }
}

const OPENBOX_RC = `<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <focus><focusNew>yes</focusNew><followMouse>no</followMouse></focus>
  <placement><policy>Smart</policy></placement>
  <desktops><number>1</number></desktops>
  <keyboard><keybind key="W-F4"><action name="Close"/></keybind></keyboard>
  <mouse></mouse>
</openbox_config>
`;

function run(cmd, args, env, { allowFail = false } = {}) {
  return new Promise((ok, fail) => {
    execFile(cmd, args, { env, encoding: 'utf8', timeout: 15000 }, (err, stdout, stderr) => {
      if (err && !allowFail) fail(new Error(`${cmd} ${args.join(' ')}: ${err.message} ${stderr}`));
      else ok(stdout);
    });
  });
}

// Super+F4 asks the focused window to close, as a title bar's close button does.
// Starts Xvfb on a display it picks itself (-displayfd), then openbox and xcompmgr.
// `openboxDefaults` runs openbox with its stock configuration instead (Alt+Space opens its
// window menu, a click focuses); `wm: 'icewm'` runs icewm (its stock configuration, its
// taskbar included) in place of openbox; `compositor: false` leaves xcompmgr out,
// `compositor: 'picom'` runs picom (its X Render backend) in its place.
// repeatDelay (ms, 20 s unless given) holds back key repeats, so that a busy machine
// typing with xdotool does not repeat a key it was slow to release. `rootColour` paints the root window one
// flat colour first (the compositor draws it behind the transparent pet window), so that
// the pet's dark panels stand out in screenshots.
// On a crowded machine the X server or the window manager now and then ends while the
// desktop comes up: such a desktop is started again, up to three times.
export async function startDesktop(options = {}) {
  for (let attempt = 1; ; attempt++) {
    try {
      return await startDesktopOnce(options);
    } catch (e) {
      if (!e.endedAtStart || attempt === 3) throw e;
    }
  }
}

// A child process, with what it wrote on standard error and whether it has ended.
function spawnWatched(cmd, args, { stdout = 'ignore', ...options } = {}) {
  const proc = spawn(cmd, args, { ...options, stdio: ['ignore', stdout, 'pipe'] });
  proc.errText = '';
  proc.stderr.on('data', (d) => { proc.errText = (proc.errText + d).slice(-2000); });
  proc.ended = false;
  proc.exited = new Promise((ok) => proc.on('exit', () => { proc.ended = true; ok(); }));
  return proc;
}

// Ends the processes, last started first, and waits until they are gone (so that the next
// desktop on this machine finds their display free).
async function endAll(children) {
  for (const c of [...children].reverse()) {
    c.kill('SIGTERM');
    if (!(await Promise.race([c.exited.then(() => true), sleep(5000)]))) {
      c.kill('SIGKILL');
      await c.exited;
    }
  }
}

async function startDesktopOnce({
  width = 1280, height = 800, repeatDelay = 20000, rootColour, openboxDefaults = false, compositor = true,
  wm = 'openbox',
} = {}) {
  const dir = await mkdtemp(join(tmpdir(), 'kestrow-e2e-desk-'));
  const rc = join(dir, 'rc.xml');
  await writeFile(rc, OPENBOX_RC);
  const repeat = repeatDelay ? ['-ardelay', String(repeatDelay)] : [];
  const xvfb = spawnWatched('Xvfb', ['-displayfd', '1', '-screen', '0', `${width}x${height}x24`, '-nolisten', 'tcp', ...repeat],
    { stdout: 'pipe' });
  const children = [xvfb];
  const endedAtStart = (what, proc) => Object.assign(new Error(`${what} ended as the desktop came up: ${proc.errText}`),
    { endedAtStart: true });
  let env;
  let display;
  let xcompmgr = null;
  // `kind` ('picom' or anything else for xcompmgr): the desktop's own unless given.
  async function startCompositor(kind = compositor) {
    if (xcompmgr) return;
    const picom = kind === 'picom';
    xcompmgr = picom
      ? spawnWatched('picom', ['--config', '/dev/null', '--backend', 'xrender'], { env })
      : spawnWatched('xcompmgr', [], { env });
    children.push(xcompmgr);
    await sleep(picom ? 500 : 200);
  }
  try {
    const number = await new Promise((ok, fail) => {
      let text = '';
      xvfb.stdout.on('data', (d) => {
        text += d;
        if (text.includes('\n')) ok(text.trim());
      });
      xvfb.exited.then(() => fail(endedAtStart('Xvfb', xvfb)));
    });
    display = `:${number}`;
    env = { ...process.env, DISPLAY: display };
    delete env.DBUS_SESSION_BUS_ADDRESS;
    // The stock configuration is the window manager's own, not one a user of this machine
    // may have (icewm reads the user's from the folder ICEWM_PRIVCFG names: an empty one).
    const config = openboxDefaults ? '/etc/xdg/openbox/rc.xml' : rc;
    const manager = wm === 'icewm'
      ? spawnWatched('icewm', [], { env: { ...env, ICEWM_PRIVCFG: dir } })
      : spawnWatched('openbox', ['--config-file', config], { env });
    children.push(manager);
    // A busy machine can take many seconds to bring the window manager up.
    await waitFor(wm, async () => {
      for (const [what, proc] of [['Xvfb', xvfb], [wm, manager]]) if (proc.ended) throw endedAtStart(what, proc);
      return (await run('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], env, { allowFail: true })).includes('window id');
    }, { every: 100, rethrow: (e) => e.endedAtStart });
    if (rootColour) await run(ROOT_COLOUR_BIN, [rootColour.replace('#', '')], env);
    if (compositor) await startCompositor();
  } catch (e) {
    // A desktop that did not come up leaves nothing running behind it.
    await endAll(children);
    await rm(dir, { recursive: true, force: true }).catch(() => {});
    throw e;
  }

  const desk = {
    display,
    startCompositor,
    async stopCompositor() {
      if (!xcompmgr) return;
      xcompmgr.kill('SIGTERM');
      await xcompmgr.exited;
      children.splice(children.indexOf(xcompmgr), 1);
      xcompmgr = null;
    },
    xserverPid: xvfb.pid,
    env,
    width,
    height,
    x: (cmd, args, opts) => run(cmd, args, env, opts),
    xdotool: (...args) => run('xdotool', args, env),
    // Window ids whose title matches the regular expression exactly.
    async findWindows(title) {
      const out = await run('xdotool', ['search', '--onlyvisible', '--name', title], env, { allowFail: true });
      return out.split('\n').filter(Boolean);
    },
    async findAnyWindows(title) {
      const out = await run('xdotool', ['search', '--name', title], env, { allowFail: true });
      return out.split('\n').filter(Boolean);
    },
    xprop: (id, ...props) => run('xprop', ['-id', id, ...props], env),
    async geometry(id) {
      const out = await run('xwininfo', ['-id', id], env);
      const num = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(out)[1]);
      return {
        x: num('Absolute upper-left X'), y: num('Absolute upper-left Y'),
        width: num('Width'), height: num('Height'), viewable: /Map State: IsViewable/.test(out),
      };
    },
    // The X window that takes the pointer where it is now (input shapes respected).
    async pointerWindow() {
      const out = await run('xdotool', ['getmouselocation'], env);
      return Number(/window:(\d+)/.exec(out)[1]);
    },
    // The window manager's frame around a client window (or the window itself).
    async frameOf(id) {
      const out = await run('xwininfo', ['-tree', '-id', id], env);
      const parent = Number(/Parent window id: (0x[0-9a-f]+)/.exec(out)[1]);
      const root = Number(/Root window id: (0x[0-9a-f]+)/.exec(out)[1]);
      return parent === root ? Number(id) : parent;
    },
    async screenshot(path) {
      await run('import', ['-window', 'root', path], env);
      return path;
    },
    // Pastes text into the focused field with Ctrl+V, the way a user enters text the
    // keyboard map has no keys for: xdotool types such characters by remapping a spare key,
    // which a busy page can read back as another character. `arrived` says when the page
    // has the text; the clipboard is held until then.
    async paste(text, arrived) {
      const owner = spawn(CLIPBOARD_BIN, [text], { env, stdio: ['ignore', 'pipe', 'inherit'] });
      try {
        await new Promise((ok, fail) => {
          let out = '';
          owner.stdout.on('data', (d) => { out += d; if (out.includes('ready')) ok(); });
          owner.on('exit', (code) => fail(new Error(`the clipboard holder ended with ${code}`)));
        });
        await run('xdotool', ['key', 'ctrl+v'], env);
        await waitFor(`${JSON.stringify(text)} pasted`, arrived);
      } finally {
        owner.kill('SIGTERM');
      }
    },
    async stop() {
      await endAll(children);
      await rm(dir, { recursive: true, force: true }).catch(() => {});
    },
  };
  return desk;
}

// A window of our own on the desktop that records the clicks it gets (xev), placed at
// the given position; `clicks()` counts the ButtonPress events seen so far.
export async function startClickRecorder(desk, { x = 50, y = 50, width = 300, height = 300, name = 'kestrow-click-target' } = {}) {
  const proc = spawn('xev', ['-geometry', `${width}x${height}+${x}+${y}`, '-name', name, '-event', 'button'],
    { env: desk.env, stdio: ['ignore', 'pipe', 'ignore'] });
  let text = '';
  proc.stdout.on('data', (d) => { text += d; });
  const [id] = await waitFor('the click recorder', () => desk.findWindows(name).then((ids) => ids.length && ids));
  return {
    id,
    clicks: () => (text.match(/ButtonPress event/g) ?? []).length,
    stop: () => proc.kill('SIGTERM'),
  };
}

// Starts the program (or its test build) on the desktop with a fresh config folder, its
// settings.json holding `settings` when given.
// `config` reuses a config folder (left in place by stop) to start the program again.
// A null value in `env` removes that variable (KESTROW_NO_UPDATE: null lets it update).
export async function startKestrow(desk, { probe = false, env = {}, bin, config: reuse, settings } = {}) {
  const config = reuse ?? await mkdtemp(join(tmpdir(), 'kestrow-e2e-cfg-'));
  if (settings) {
    await mkdir(join(config, 'com.kestrow.shell'), { recursive: true });
    await writeFile(join(config, 'com.kestrow.shell', 'settings.json'), JSON.stringify(settings));
  }
  // A runtime folder of its own (the show channel's socket lives there), so that starts in
  // other network namespaces never meet this one.
  const runtime = join(config, 'run');
  await mkdir(runtime, { recursive: true, mode: 0o700 });
  const childEnv = {
    ...desk.env, XDG_CONFIG_HOME: config, XDG_CACHE_HOME: join(config, 'cache'), XDG_RUNTIME_DIR: runtime,
    KESTROW_NO_UPDATE: '1', ...env,
  };
  for (const [name, value] of Object.entries(childEnv)) if (value === null) delete childEnv[name];
  let server;
  const pages = new Map();
  const pageWaiters = [];
  if (probe) {
    server = new WebSocketServer({ host: '127.0.0.1', port: 0 });
    await new Promise((ok) => server.on('listening', ok));
    childEnv.KESTROW_E2E_PROBE = `ws://127.0.0.1:${server.address().port}/`;
    server.on('connection', (ws) => {
      const pending = new Map();
      let nextId = 1;
      const handle = {
        ws,
        eval(code, { timeout = 30000 } = {}) {
          const id = nextId++;
          return new Promise((ok, fail) => {
            const timer = setTimeout(() => { pending.delete(id); fail(new Error(`page eval timed out: ${code}`)); }, timeout);
            pending.set(id, (reply) => {
              clearTimeout(timer);
              if (reply.ok) ok(reply.value);
              else fail(Object.assign(new Error(reply.error), { pageError: reply.error }));
            });
            ws.send(JSON.stringify({ id, code }));
          });
        },
      };
      ws.on('message', (data) => {
        const msg = JSON.parse(String(data));
        if (msg.hello !== undefined) {
          pages.set(msg.hello, handle);
          for (const w of pageWaiters.splice(0)) w();
          return;
        }
        pending.get(msg.id)?.(msg);
        pending.delete(msg.id);
      });
    });
  }
  const program = bin ?? (probe ? PROBE_BIN : KESTROW_BIN);
  const proc = spawn(program, [], { env: childEnv, stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  proc.stderr.on('data', (d) => { stderr += d; });
  proc.stdout.on('data', () => {});
  const exited = new Promise((ok) => proc.on('exit', (code, signal) => ok({ code, signal })));
  let ended = null;
  exited.then((r) => { ended = r; });

  const app = {
    proc,
    config,
    env: childEnv,
    stderr: () => stderr,
    exited,
    ended: () => ended,
    waitForStderr: (re, opts) => waitFor(`stderr ${re}`, () => re.test(stderr), opts),
    // The probe connection of the page at this path ("/pet.html"), once it has loaded.
    async page(path, { timeout = PATIENCE } = {}) {
      const end = Date.now() + timeout;
      while (!pages.has(path)) {
        if (ended) throw new Error(`kestrow ended (${JSON.stringify(ended)}) before ${path} connected:\n${stderr}`);
        if (Date.now() > end) throw new Error(`${path} never connected:\n${stderr}`);
        await new Promise((ok) => { pageWaiters.push(ok); setTimeout(ok, 200); });
      }
      const handle = pages.get(path);
      // The page interface and the bridge exist once the page's scripts have run.
      await waitFor(`${path} bridge`, () => handle.eval('!!(window.kestrow && window.kestrow.on)'), { timeout });
      return handle;
    },
    async stop() {
      if (!ended) {
        proc.kill('SIGTERM');
        await Promise.race([exited, sleep(3000)]);
        if (!ended) proc.kill('SIGKILL');
        await exited;
      }
      server?.close();
      if (!reuse) await rm(config, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 }).catch(() => {});
    },
  };
  return app;
}

// Nobody is signed in at start, so the pet opens its sign-in card about 1.5 s after it
// starts: tests of other things wait for that card and put it away first.
export async function dismissSignInCard(pet, { timeout = PATIENCE } = {}) {
  // The panels' script may not have run yet when the page's bridge answers.
  await waitFor('the start-up sign-in card', () => pet.eval(`typeof authOpen !== 'undefined' && authOpen`), { timeout });
  await pet.eval(`if (typeof closeAuth === 'function') closeAuth(); true`);
}

// The start most tests of the pet share: the test build on the desktop (its settings.json
// holding `settings`, if given), the pet page with the saved body (nano unless the settings
// say otherwise) mounted, and the sign-in card put away. A 3D body asks for a longer
// `timeout`. The config folder goes with app.stop().
export async function startPet(desk, { settings, env, timeout = PATIENCE } = {}) {
  const app = await startKestrow(desk, { probe: true, settings, env });
  try {
    const kind = settings?.petConfig?.body ?? 'nano';
    // Without a GPU the page's web process may end and be loaded again (opening its card
    // again): each question goes to the page loaded now.
    const ask = async (code) => (await app.page('/pet.html', { timeout })).eval(code, { timeout: 5000 });
    await waitFor(`the ${kind} body`, () => ask(`typeof bodyKind === 'string' && bodyKind === ${JSON.stringify(kind)}`),
      { timeout });
    await waitFor('the start-up sign-in card put away',
      () => ask(`typeof authOpen !== 'undefined' && authOpen && (closeAuth(), !authOpen)`), { timeout });
    return { app, pet: await app.page('/pet.html') };
  } catch (e) {
    await app.stop();
    throw e;
  }
}

// A fresh desktop (`desktop`: startDesktop's options) with the pet started on it as
// startPet does; `onDesktop(desk)` runs on the bare desktop before the program starts.
export async function startPetDesktop({ desktop, onDesktop, ...options } = {}) {
  const desk = await startDesktop(desktop);
  try {
    if (onDesktop) await onDesktop(desk);
    return { desk, ...(await startPet(desk, options)) };
  } catch (e) {
    await desk.stop();
    throw e;
  }
}

// The pet window's X id, once it is mapped.
export async function petWindow(desk) {
  const ids = await waitFor('the pet window', () => desk.findWindows('^豆团$').then((x) => x.length && x));
  return ids[0];
}

// Waits until the pet window takes the pointer where it is now (`want` false: lets it
// through to the window underneath). The shell switches within a pass or two of its
// hit-test loop once the page has published its hot shapes.
export async function petTakesPointer(desk, want = true) {
  const petFrame = await desk.frameOf(await petWindow(desk));
  await waitFor(`the pet ${want ? 'taking' : 'passing'} the pointer`,
    async () => ((await desk.pointerWindow()) === petFrame) === want);
}

// A picture of the whole screen, written raw to `raw`, against a desktop of one colour
// ([r, g, b]): how many pixels are near black, and how many are drawn (neither the desktop
// nor near black).
export async function blackAndDrawn(desk, raw, desktop) {
  await desk.x('import', ['-window', 'root', '-depth', '8', `rgb:${raw}`]);
  const b = readFileSync(raw);
  let black = 0;
  let drawn = 0;
  for (let i = 0; i < b.length; i += 3) {
    if (b[i] <= 4 && b[i + 1] <= 4 && b[i + 2] <= 4) black += 1;
    else if (desktop.some((c, k) => Math.abs(b[i + k] - c) > 6)) drawn += 1;
  }
  return { black, drawn, raw };
}

// Whether a command is on this machine (a compositor a test may run, say).
export function installed(cmd) {
  try {
    execFileSync('sh', ['-c', 'command -v "$1"', 'sh', cmd], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}

// The box {left, top, right, bottom} round the pixels of a PNG screenshot that have this
// colour, a few levels either way, within [l, t, r, b] (the whole picture without it); null
// when there are none.
export function colourBox(file, [cr, cg, cb], { within, tolerance = 6 } = {}) {
  const png = PNG.sync.read(readFileSync(file));
  const [l, t, r, b] = within ?? [0, 0, png.width, png.height];
  let box = null;
  for (let y = Math.max(0, Math.floor(t)); y < Math.min(png.height, Math.ceil(b)); y++) {
    for (let x = Math.max(0, Math.floor(l)); x < Math.min(png.width, Math.ceil(r)); x++) {
      const i = (y * png.width + x) * 4;
      if (Math.abs(png.data[i] - cr) > tolerance || Math.abs(png.data[i + 1] - cg) > tolerance ||
          Math.abs(png.data[i + 2] - cb) > tolerance) continue;
      box = box ?? { left: x, top: y, right: x, bottom: y };
      box.left = Math.min(box.left, x);
      box.right = Math.max(box.right, x);
      box.top = Math.min(box.top, y);
      box.bottom = Math.max(box.bottom, y);
    }
  }
  return box;
}

// Where the text `needle` shows in the pet's confirm box: its rectangles on the page, the
// message's view (inside its border, without scroll bars), whether all of it lies in that
// view with the message scrolled to its start (`inView`), and whether the message runs on
// sideways; null when the message does not hold the text.
export function confirmTextAt(pet, needle) {
  return pet.eval(`(() => {
    const m = confirmMsgEl;
    const box = m.getBoundingClientRect();
    const left = box.left + m.clientLeft;
    const top = box.top + m.clientTop;
    const view = { left, top, right: left + m.clientWidth, bottom: top + m.clientHeight };
    const walker = document.createTreeWalker(m, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      const at = n.data.indexOf(${JSON.stringify(needle)});
      if (at < 0) continue;
      const range = document.createRange();
      range.setStart(n, at);
      range.setEnd(n, at + ${needle.length});
      const rects = Array.from(range.getClientRects(), (q) => ({ left: q.left, top: q.top, right: q.right, bottom: q.bottom }));
      const inside = (q) => q.left >= view.left - 1 && q.right <= view.right + 1 && q.top >= view.top - 1 &&
        q.bottom <= view.bottom + 1;
      const inView = m.scrollTop === 0 && m.scrollLeft === 0 && rects.length > 0 && rects.every(inside);
      return { left: rects.length ? rects[0].left : null, rects, view, inView, sideways: m.scrollWidth > m.clientWidth + 1 };
    }
    return null;
  })()`);
}

// Clicks a button of the pet's confirm box (by its element id) with the mouse, where the
// page put it, once the box shows and has joined the hot shapes.
export async function clickConfirmButton(desk, pet, id) {
  await waitFor('the confirm box', () => pet.eval(`confirmEl.style.display !== 'none'`));
  const [x, y] = await pet.eval(`(() => { const r = pageView.rect(document.getElementById('${id}'));
    return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]; })()`);
  await desk.xdotool('mousemove', String(x), String(y));
  await petTakesPointer(desk);
  await desk.xdotool('click', '1');
}
