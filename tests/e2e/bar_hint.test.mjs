// The hint line under the input bar, "右键宠物有菜单 · 双击看历史", as a user of a desktop
// without a compositing manager sees it, every time the bar opens: its letters on a
// backing of the bar's colour that covers their whole line, so the desktop never meets
// their soft edges (which the window, cut to the letters, showed as a black halo). The
// cut may lag the bar's first frame by a frame or two, as every change of the cut does.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { startPetDesktop, waitFor, sleep } from './harness.mjs';

const SHOTS = join(process.env.KESTROW_BUILD_DIR ?? 'build', 'e2e-shots');
const DESKTOP_RGB = [0x3a, 0x6e, 0xa5];

before(async () => { await mkdir(SHOTS, { recursive: true }); });

describe('no compositing manager: the hint line under the input bar', () => {
  let desk;
  let app;
  let pet;
  before(async () => {
    ({ desk, app, pet } = await startPetDesktop({
      desktop: { rootColour: '#3a6ea5', compositor: false },
      env: { KESTROW_RENDERER: 'cpu' },
    }));
    await waitFor('the cut mode on the page', () => pet.eval(`document.body.classList.contains('cut')`));
  });
  after(async () => {
    await app?.stop();
    await desk?.stop();
  });

  test('shows its letters on a backing of the colour of the bar each time the bar opens', async () => {
    const tip = () => pet.eval(`(() => { const r = pageView.rect(document.querySelector('#bar .tip'));
      return { x: r.left, y: r.top, w: r.width, h: r.height }; })()`);
    // Pixels of the desktop inside the hint's line box (a pixel in from its edges), and of
    // the page there.
    async function look(t, name) {
      const raw = join(SHOTS, `${name}.rgb`);
      await desk.x('import', ['-window', 'root', '-depth', '8', `rgb:${raw}`]);
      const b = await readFile(raw);
      let desktop = 0;
      let page = 0;
      for (let y = Math.ceil(t.y) + 1; y < t.y + t.h - 1; y++) {
        for (let x = Math.ceil(t.x) + 1; x < t.x + t.w - 1; x++) {
          const i = 3 * (y * desk.width + x);
          if (DESKTOP_RGB.every((c, k) => Math.abs(b[i + k] - c) <= 6)) desktop += 1;
          else page += 1;
        }
      }
      return { desktop, page };
    }
    for (let round = 0; round < 3; round++) {
      await pet.eval('openBar(); true');
      await waitFor('the bar open', () => pet.eval('barOpen'));
      const opened = Date.now();
      const t = await tip();
      // The cut may lag the first frame of the bar by a frame or two; a halo stays.
      let last;
      await waitFor('the hint on its backing', async () => {
        last = await look(t, `bar-hint-${round}`);
        return last.page > 0 && last.desktop === 0;
      }, { timeout: 3000, every: 50 }).catch(() => assert.fail(`the desktop shows among the hint's letters: ${JSON.stringify(last)}`));
      console.log(`round ${round}: the hint on its backing ${Date.now() - opened} ms after the bar opened`);
      await pet.eval('closeBar(); true');
      await waitFor('the bar closed', async () => !(await pet.eval('barOpen')));
      await sleep(200);
    }
  });
});
