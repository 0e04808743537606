// Screenshots of the generated assets for a person to look at: the craft with each livery,
// the humanoid with expressions (whole figure and face) and a frame of every motion clip.
// Written to build/test-results/assets/ (KESTROW_ASSET_SHOTS overrides the folder).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { startHarness, repoMounts } from './harness.mjs';

const repo = join(import.meta.dirname, '..', '..');
const out = process.env.KESTROW_ASSET_SHOTS ?? join(repo, 'build', 'test-results', 'assets');
const CLIPS = [['idle', 1], ['wave', 0.95], ['happy', 0.55], ['excited', 0.7], ['kiss', 1.6], ['dance', 0.5],
  ['no', 0.75], ['laying', 2.8], ['thinking', 1], ['yawn', 1.4], ['surprised', 0.5], ['bored', 1]];

let h, view;
before(async () => {
  mkdirSync(out, { recursive: true });
  h = await startHarness({ root: repoMounts() });
  view = await h.open('tests/browser/fixtures/assets-view.html', { bridge: false, viewport: { width: 1800, height: 600 } });
  await view.goto();
  await view.page.waitForFunction(() => window.viewReady === true);
});
after(async () => { await h?.close(); });

// Opaque pixels in each of `cells` equal columns of the canvas.
async function coverage(cells) {
  return view.page.evaluate((n) => {
    const c = document.getElementById('c');
    const g = document.createElement('canvas'); g.width = c.width; g.height = c.height;
    const ctx = g.getContext('2d'); ctx.drawImage(c, 0, 0);
    const d = ctx.getImageData(0, 0, g.width, g.height).data;
    const counts = new Array(n).fill(0);
    for (let y = 0; y < g.height; y++) for (let x = 0; x < g.width; x++) if (d[(y * g.width + x) * 4 + 3] > 128) counts[Math.floor((x * n) / g.width)]++;
    return counts;
  }, cells);
}

async function shoot(name, cells) {
  await view.page.locator('canvas').screenshot({ path: join(out, name) });
  const counts = await coverage(cells);
  counts.forEach((n, i) => assert.ok(n > 500, `${name}: cell ${i} is nearly empty (${n} pixels)`));
}

test('craft with each livery', async () => {
  await view.page.evaluate(() => view.loadCraft());
  const liveries = ['Pancake_Blue.png', 'Pancake_Orange.png', 'Pancake_Purple.png', 'Pancake_Green.png'];
  await view.page.evaluate((l) => view.renderCraft(l, 360, 260, { radius: 0.3 }), liveries);
  await shoot('craft-liveries.png', 4);
  await view.page.evaluate((l) => view.renderCraft(l, 160, 120), liveries);
  await shoot('craft-liveries-pet-size.png', 4);
});

test('humanoid with expressions', async () => {
  await view.page.evaluate(() => view.loadVrm());
  const exprs = [{}, { happy: 1 }, { blink: 1 }, { aa: 1 }, { angry: 1 }, { sad: 1 }, { relaxed: 1 }, { surprised: 1, ou: 1 }, { lookLeft: 1 }];
  await view.page.evaluate((e) => view.renderVrm(e.map((expr) => ({ expr })), 190, 300), exprs);
  await shoot('humanoid-expressions.png', exprs.length);
  await view.page.evaluate((e) => view.renderVrm(e.map((expr) => ({ expr })), 190, 200, 3.2, 0.8), exprs);
  await shoot('humanoid-faces.png', exprs.length);
  await view.page.evaluate(() => view.renderVrm([{ yaw: 0 }, { yaw: -0.6 }, { yaw: Math.PI / 2 }, { yaw: Math.PI }], 120, 230));
  await shoot('humanoid-turns-pet-size.png', 4);
});

test('a frame of every motion clip on the humanoid', async () => {
  await view.page.evaluate(() => view.loadVrm());
  const cells = CLIPS.map(([c, t]) => ({ clip: `/ui/src/assets/mixamo/${c}.fbx`, t }));
  await view.page.evaluate((c) => view.renderVrm(c, 140, 260), cells);
  await shoot('humanoid-clips.png', cells.length);
});
