// The drop, fur and flame bodies in the real program: each started from the saved
// settings with the straw hat on, at the bottom right of the work area, wearing the hat,
// and a click on it reaching the page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { startDesktop, startPet, waitFor, sleep } from './harness.mjs';

const SHOTS = join(process.env.KESTROW_BUILD_DIR ?? 'build', 'e2e-shots');
let desk;
before(async () => {
  await mkdir(SHOTS, { recursive: true });
  desk = await startDesktop();
});
after(async () => { await desk?.stop(); });

// Hat pixels on the front accessory layer just above the body's top anchor.
const HAT_PIXELS = `(() => {
  const front = document.querySelectorAll('canvas.kestrow-wear')[1];
  const a = pet.anchors();
  const k = front.width / pageView.width();
  const px = front.getContext('2d').getImageData((a.top.x - 25) * k, (a.top.y - 18) * k, 50 * k, 14 * k).data;
  let n = 0;
  for (let i = 3; i < px.length; i += 4) if (px[i] > 0) n += 1;
  return n;
})()`;

for (const kind of ['drop', 'fur', 'flame']) {
  test(`${kind}: saved with the straw hat, it starts at the bottom right wearing it and takes a click`, async () => {
    const { app, pet } = await startPet(desk, { settings: { petConfig: { body: kind, accessories: ['strawhat'] } } });
    try {
      const [cx, cy] = await pet.eval('(() => { const b = pet.bounds(); return [Math.round(b.cx), Math.round(b.cy)]; })()');
      assert.ok(cx > desk.width * 0.75 && cy > desk.height * 0.7, `centre ${cx}, ${cy}`);
      assert.deepEqual(await pet.eval('accessories.items().map((i) => i.name)'), ['草帽']);
      await waitFor('the hat drawn', async () => (await pet.eval(HAT_PIXELS)) > 100);
      await sleep(800); // the compositor shows the frame a moment later
      await desk.screenshot(join(SHOTS, `body-${kind}-strawhat.png`));

      await desk.xdotool('mousemove', String(cx), String(cy));
      await waitFor('the pet taking the pointer', () => pet.eval('overPet'));
      await desk.xdotool('click', '1');
      await waitFor('the input bar', () => pet.eval('barOpen'));
    } finally {
      await app.stop();
    }
  });
}
