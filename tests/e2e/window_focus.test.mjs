// The settings window the user opens from the pet's menu comes to the front with the
// keyboard, on openbox with its own configuration (it keeps a window from taking the focus
// from the one in use unless it comes at the user's word), while another program's window
// has the keyboard: the first time, after "打开完整版", and shown again.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startDesktop, startClickRecorder, startPet, waitFor, sleep, petTakesPointer } from './harness.mjs';

let desk;
let app;
let pet;
let other;

before(async () => {
  desk = await startDesktop({ openboxDefaults: true });
  ({ app, pet } = await startPet(desk));
  other = await startClickRecorder(desk, { x: 100, y: 100, width: 400, height: 300, name: 'kestrow-other-program' });
});
after(async () => {
  other?.stop();
  await app?.stop();
  await desk?.stop();
});

const hex = (id) => Number(id);

async function activeWindow() {
  const out = await desk.x('xprop', ['-root', '_NET_ACTIVE_WINDOW']);
  const m = /window id # (0x[0-9a-f]+)/.exec(out);
  return m ? Number(m[1]) : 0;
}

// The client windows from the bottom of the stack to the top, as the window manager says.
async function stacking() {
  const out = await desk.x('xprop', ['-root', '_NET_CLIENT_LIST_STACKING']);
  return (out.split('#')[1] ?? '').split(',').map((s) => Number(s.trim())).filter(Boolean);
}

// The other program's window takes the keyboard, as a click on its title bar gives it.
async function useOtherProgram() {
  await desk.xdotool('windowactivate', '--sync', other.id);
  await waitFor('the other program active', async () => (await activeWindow()) === hex(other.id));
}

async function settingsWindow() {
  const [id] = await waitFor('the settings window', () => desk.findWindows('^豆团设置$').then((x) => x.length && x));
  return hex(id);
}

// The window is the active one and above the other program's window.
async function inFront(what, id) {
  await waitFor(`${what} active`, async () => (await activeWindow()) === id, { timeout: 10000 }).catch(async (e) => {
    throw new Error(`${e.message}: active ${await activeWindow()}, stack ${await stacking()}`);
  });
  const stack = await stacking();
  assert.ok(stack.indexOf(id) > stack.indexOf(hex(other.id)), `${what} above the other program: ${stack}`);
}

// A row of the pet's menu clicked with the mouse.
async function menuRow(action) {
  const [cx, cy] = await pet.eval('(() => { const b = pet.bounds(); return [Math.round(b.cx), Math.round(b.cy)]; })()');
  await desk.xdotool('mousemove', String(cx), String(cy));
  await waitFor('the pet taking the pointer', () => pet.eval('overPet'));
  await desk.xdotool('click', '3');
  await waitFor('the menu', () => pet.eval('shown(menuEl)'));
  const [x, y] = await pet.eval(`(() => { const r = pageView.rect(menuRow(${JSON.stringify(action)}));
    return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]; })()`);
  await desk.xdotool('mousemove', String(x), String(y));
  await petTakesPointer(desk);
  await desk.xdotool('click', '1');
}

test('the pet menu\'s "设置…" brings the settings window to the front, the first time and after "打开完整版"', async () => {
  await useOtherProgram();
  await menuRow('settings');
  const settings = await settingsWindow();
  await inFront('the new settings window', settings);

  // "打开完整版" hands the keyboard to the browser; without one, the settings window keeps it.
  await pet.eval(`menuRow('full').style.display = ''; true`);
  await menuRow('full');
  await sleep(1000);
  await inFront('the settings window after "打开完整版"', settings);

  // Shown again from the menu while the other program is in use.
  await useOtherProgram();
  await menuRow('settings');
  await inFront('the settings window shown again', settings);
});
