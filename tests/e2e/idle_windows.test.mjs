// The settings and chat windows left alone, as the X server sees what they draw: with the
// pointer resting on the settings window, or elsewhere, and with the caret in the chat's
// field, a window at rest draws next to nothing (its engine once drew itself whole many
// times a second while overlay scroll bars faded, and on every blink of the caret).
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startPetDesktop, waitFor, sleep, DAMAGE_COUNT_BIN } from './harness.mjs';

// What a window may draw while at rest, in its own areas, over the time measured.
const MEASURE_MS = 4000;
const AT_MOST = 0.25;

describe('the settings and chat windows at rest', () => {
  let desk;
  let app;
  let pet;
  before(async () => {
    ({ desk, app, pet } = await startPetDesktop({ env: { KESTROW_RENDERER: 'cpu' } }));
  });
  after(async () => {
    await app?.stop();
    await desk?.stop();
  });

  // How many of the window's own areas it drew over MEASURE_MS.
  async function drawn(id) {
    const g = await desk.geometry(id);
    const [, pixels] = (await desk.x(DAMAGE_COUNT_BIN, [id, String(MEASURE_MS)])).trim().split(' ').map(Number);
    return pixels / (g.width * g.height);
  }

  test('the settings window with the pointer resting on it, and elsewhere', async () => {
    await pet.eval('window.kestrow.openSettings(); true');
    const [id] = await waitFor('the settings window', () => desk.findWindows('^豆团设置$').then((x) => x.length && x));
    await desk.xdotool('windowmove', '--sync', id, '100', '50');
    const settings = await app.page('/settings.html');
    await waitFor('the settings page drawn', () => settings.eval(`document.readyState === 'complete'`));
    const g = await desk.geometry(id);
    // On its blank right half, where nothing answers the pointer.
    await desk.xdotool('mousemove', String(g.x + g.width - 40), String(g.y + Math.round(g.height / 2)));
    await sleep(1500);
    const resting = await drawn(id);
    await desk.xdotool('mousemove', '1270', '10');
    await sleep(1500);
    const away = await drawn(id);
    console.log(`settings window: ${resting.toFixed(2)} of its area drawn in ${MEASURE_MS} ms with the pointer on it, `
      + `${away.toFixed(2)} with the pointer elsewhere`);
    assert.ok(resting <= AT_MOST, `the settings window drew ${resting.toFixed(2)} of itself with the pointer resting on it`);
    assert.ok(away <= AT_MOST, `the settings window drew ${away.toFixed(2)} of itself with the pointer elsewhere`);
  });

  test('the chat window with the caret in its field', async () => {
    await pet.eval('window.kestrow.openChat(); true');
    const [id] = await waitFor('the chat window', () => desk.findWindows('^和它说话$').then((x) => x.length && x));
    const chat = await app.page('/chat.html');
    await desk.xdotool('windowactivate', '--sync', id).catch(() => {});
    await waitFor('a field with the caret', () => chat.eval(`(() => {
      const f = Array.from(document.querySelectorAll('input, textarea')).find((e) => e.offsetParent);
      if (f) f.focus();
      return !!f && document.activeElement === f && document.hasFocus();
    })()`));
    await desk.xdotool('mousemove', '1270', '10');
    await sleep(1500);
    const caret = await drawn(id);
    console.log(`chat window: ${caret.toFixed(2)} of its area drawn in ${MEASURE_MS} ms with the caret in its field`);
    assert.ok(caret <= AT_MOST, `the chat window drew ${caret.toFixed(2)} of itself with the caret in its field`);
  });
});
