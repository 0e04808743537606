// The pet's words beside its panels, and text dragged onto it, on the real desktop: the
// program against the fake service, typed into and dragged onto as a user would.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdir, readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { PNG } from 'pngjs';
import { startDesktop, waitFor, sleep, DRAG_SOURCE_BIN } from './harness.mjs';
import { startWithAccount, signInFromCard, bubbleText } from './signin.mjs';
import { startFakeService } from '../fakes/assistant-service.mjs';

const SHOTS = join(process.env.KESTROW_BUILD_DIR ?? 'build', 'e2e-shots');
const PHONE = '13800000093';
const PASSWORD = 'e2e-pass-93';
const ROOT = [0xE9, 0xED, 0xF1];

let desk;
let fake;
let app;
let pet;
before(async () => {
  await mkdir(SHOTS, { recursive: true });
  fake = await startFakeService({ accounts: [{ phone: PHONE, password: PASSWORD, userId: 'u93' }] });
  desk = await startDesktop({ repeatDelay: 20000, rootColour: '#E9EDF1' });
  app = await startWithAccount(desk, fake, { phone: PHONE });
});
after(async () => {
  await app?.stop();
  await desk?.stop();
  await fake?.close();
});

const boxOf = (expr) => pet.eval(`(() => { const r = pageView.rect(${expr});
  return { left: r.left, top: r.top, right: r.right, bottom: r.bottom }; })()`);
const apart = (a, b) => a.right <= b.left || b.right <= a.left || a.bottom <= b.top || b.bottom <= a.top;

// Share of the pixels in a box of the screenshot that are not the desktop's own colour.
function painted(png, r) {
  let n = 0;
  let all = 0;
  for (let y = Math.ceil(r.top) + 2; y < Math.floor(r.bottom) - 2; y++) {
    for (let x = Math.ceil(r.left) + 2; x < Math.floor(r.right) - 2; x++) {
      const i = (y * png.width + x) * 4;
      all += 1;
      if (Math.abs(png.data[i] - ROOT[0]) + Math.abs(png.data[i + 1] - ROOT[1]) + Math.abs(png.data[i + 2] - ROOT[2]) > 60) n += 1;
    }
  }
  return all ? n / all : 0;
}

test('signed out, a line typed while the start-up card is open: the bubble is readable beside the card', async () => {
  pet = await app.page('/pet.html');
  await waitFor('the start-up card', () => pet.eval(`typeof authOpen !== 'undefined' && authOpen`));
  await desk.xdotool('key', 'alt+space');
  await waitFor('the input bar', () => pet.eval('barOpen && document.activeElement === qEl && document.hasFocus()'));
  await desk.xdotool('type', '--delay', '40', 'zaima');
  await waitFor('the typed line', () => pet.eval(`qEl.value === 'zaima'`));
  await desk.xdotool('key', 'Return');
  await waitFor('the sign-in prompt', async () => (await pet.eval(bubbleText)) === '先登录，我才能帮你。', { every: 20 });
  // Kept up while the screen is looked at: a busy machine takes longer than its 3 s to
  // show and capture it.
  await pet.eval('bubble.hold(60000); true');
  await sleep(400); // the bubble's spring-up and fade-in
  const bubble = await boxOf('bubble.el');
  const card = await boxOf('authEl');
  assert.ok(apart(bubble, card), JSON.stringify({ bubble, card }));
  const shot = join(SHOTS, 'bubble-beside-card.png');
  const drawn = await waitFor('the bubble and the card on the screen', async () => {
    const png = PNG.sync.read(await readFile(await desk.screenshot(shot)));
    return painted(png, bubble) > 0.8 && painted(png, card) > 0.8;
  }, { every: 500 }).catch(() => false);
  assert.ok(drawn, `the bubble and the card are drawn in ${shot}`);
  await pet.eval('bubble.hush(); closeAuth(); true');
});

test('text dragged from another program onto the pet is said to it', async () => {
  await pet.eval('openAuth(); true');
  await signInFromCard(desk, app, fake, { password: PASSWORD });
  await waitFor('the introduction', async () => (await pet.eval(bubbleText)).startsWith('我是'));
  await pet.eval(`window.__entered = false;
    addEventListener('dragenter', () => { window.__entered = true; }, true); true`);
  const [cx, cy] = await pet.eval('(() => { const b = pet.bounds(); return [Math.round(b.cx), Math.round(b.cy)]; })()');
  const LINE = '帮我看看这份周报';
  const source = spawn(DRAG_SOURCE_BIN, [LINE, '20', '20', 'text'], { env: desk.env, stdio: 'ignore' });
  try {
    const [id] = await waitFor('the drag source', () => desk.findWindows('^kestrow-drag-source$').then((x) => x.length && x));
    const g = await desk.geometry(id);
    await desk.xdotool('mousemove', String(g.x + 30), String(g.y + 30));
    await sleep(300);
    await desk.xdotool('mousedown', '1');
    // A user's drag: across the desktop, onto the pet, and let go right there.
    for (const [x, y] of [[g.x + 50, g.y + 40], [300, 250], [cx - 120, cy - 60], [cx, cy]]) {
      await desk.xdotool('mousemove', String(x), String(y));
      await sleep(150);
    }
    await waitFor('the page seeing the drag', () => pet.eval('window.__entered'));
    await sleep(200);
    await desk.xdotool('mouseup', '1');
    const sent = await fake.waitFor({ kind: 'in', type: 'chat.send' }, { timeoutMs: 20000 });
    assert.equal(sent.frame.payload.content, LINE);
    await waitFor('the reply to it', async () => (await pet.eval(bubbleText)) === '收到：' + LINE, { every: 50 });
    await sleep(1000);
    await desk.screenshot(join(SHOTS, 'dropped-text-said.png'));
  } finally {
    source.kill('SIGTERM');
    await waitFor('the drag source gone', () => desk.findWindows('^kestrow-drag-source$').then((x) => x.length === 0));
  }
});
