// The VRM body's speech bubble on the pet page (recording bridge, Chromium with WebGL):
// whatever she does, the bubble never covers her as she is drawn.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { PNG } from 'pngjs';
import { startHarness, stillClock } from './harness.mjs';

let h;
before(async () => {
  h = await startHarness({ webgl: true }); // fails when there is no WebGL 2 context
});
after(async () => { await h?.close(); });

async function openPet() {
  const p = await h.open('pet.html', { responses: { cfgAll: { body: 'vrm' } }, viewport: { width: 800, height: 600 } });
  // The clock stands still between steps; the model and clips load on real events.
  await stillClock(p.page, new Date('2026-12-01T10:00:01'));
  await p.goto({ timeout: 120000 });
  return p;
}

// The figure as drawn: the box of the page's non-transparent pixels with the bubble hidden.
async function figureBox(p) {
  await p.page.evaluate(() => { bubble.el.style.visibility = 'hidden'; });
  const png = PNG.sync.read(await p.page.screenshot({ omitBackground: true }));
  await p.page.evaluate(() => { bubble.el.style.visibility = ''; });
  const box = { left: Infinity, top: Infinity, right: -Infinity, bottom: -Infinity };
  for (let y = 0; y < png.height; y++) {
    for (let x = 0; x < png.width; x++) {
      if (png.data[(y * png.width + x) * 4 + 3] < 24) continue;
      box.left = Math.min(box.left, x);
      box.right = Math.max(box.right, x + 1);
      box.top = Math.min(box.top, y);
      box.bottom = Math.max(box.bottom, y + 1);
    }
  }
  return box;
}

test('the bubble stays clear of the figure as drawn, arms raised or not, above it and below it', async () => {
  const p = await openPet();
  await p.page.waitForFunction(() => bodyKind === 'vrm' && pet.debug().settled, null, { timeout: 90000 });
  await p.page.clock.runFor(1600); // the start-up card, put away: only the figure is drawn
  await p.page.evaluate(() => closeAuth());
  let raised = 0;
  for (const [fy, line] of [[0.95, '这句话放在她头顶上。'], [0.0, '她靠着屏幕顶端，这句话就放在她脚下。']]) {
    await p.page.evaluate(([y, l]) => { pet.place(0.5, y, true); bubble.say(l, { hold: 0 }); }, [fy, line]);
    for (const clip of ['wave', 'excited']) {
      assert.ok(await p.page.evaluate((c) => pet.play(c, true, true), clip), clip);
      for (let i = 0; i < 4; i++) {
        await p.page.clock.runFor(400);
        const b = await p.page.evaluate(() => bubble.rect().toJSON());
        const f = await figureBox(p);
        const bones = await p.page.evaluate(() => pet.debug().bones);
        if (Math.max(bones.leftHand[1], bones.rightHand[1]) > bones.head[1]) raised += 1;
        const where = `${clip} at ${i * 400 + 400} ms, fy ${fy}: ${JSON.stringify({ b, f })}`;
        assert.ok(b.right <= f.left || f.right <= b.left || b.bottom <= f.top || f.bottom <= b.top, where);
        assert.equal(b.bottom <= f.top, fy > 0.5, `${where}: on the side with room`);
      }
    }
  }
  assert.ok(raised >= 2, `a hand above the head in ${raised} of the frames looked at`);
  assert.deepEqual(p.errors, []);
});
