// The settings window's controls in Chromium with the recording bridge: loading and
// painting the saved settings, the one write path, sliders, the theme and the footer.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';

let h;
before(async () => { h = await startHarness(); });
after(async () => { await h.close(); });

async function openSettings(saved, { scheme = 'dark' } = {}) {
  const p = await h.open('settings.html', {
    responses: { cfgAll: saved, storeGet: null, listApps: [] }, viewport: { width: 580, height: 660 },
  });
  await p.page.emulateMedia({ colorScheme: scheme });
  await p.goto();
  await p.page.waitForFunction(() => window.KestrowSettingsControls && window.KestrowSettingsControls.page);
  // Lets the cfgAll answer be painted.
  await p.page.evaluate(() => new Promise((ok) => setTimeout(ok, 0)));
  return p;
}

const cfgSets = async (p) => (await p.calls()).filter((c) => c.name === 'cfgSet').map((c) => c.args);

// Everything a test looks at, read in one go.
const look = (p) => p.page.evaluate(() => {
  const on = (id) => [...document.querySelectorAll(`#${id} button.on`)].map((b) => b.textContent);
  const shown = [...document.querySelectorAll('.blk')].filter((b) => getComputedStyle(b).display !== 'none')
    .map((b) => b.className.replace('blk ', ''));
  const values = {};
  for (const input of document.querySelectorAll('input[type=range]')) {
    values[input.id] = [input.value, input.parentElement.querySelector('.sval').textContent];
  }
  return {
    classes: [...document.body.classList].sort(),
    bodies: on('bodies'), pals: on('pals'), wear: on('wear'), themes: on('themes'), bubbles: on('bubbles'),
    life: on('life'), shown, values, background: getComputedStyle(document.body).backgroundColor,
  };
});

const DARK = 'rgb(14, 17, 22)';
const LIGHT = 'rgb(244, 246, 249)';

test('an empty or null answer shows every control at its default and the nano sliders', async () => {
  for (const saved of [{}, null]) {
    const p = await openSettings(saved);
    const v = await look(p);
    assert.deepEqual(v.classes, ['b-nano']);
    assert.deepEqual(v.shown, ['only-nano']);
    assert.deepEqual([v.bodies, v.pals, v.themes, v.bubbles, v.wear], [['纳米团'], ['青'], ['暗色'], ['墨滴'], []]);
    assert.equal(v.life.length, 5);
    assert.equal(v.background, DARK);
    const texts = await p.page.evaluate(() => Object.fromEntries(Object.entries(KestrowSettingsControls.DEFAULTS)
      .filter(([, d]) => typeof d === 'number').map(([k, d]) => [k, KestrowSettingsControls.valueText(d)])));
    assert.deepEqual(Object.fromEntries(Object.entries(v.values).map(([k, [, text]]) => [k, text])), texts);
    assert.deepEqual([v.values.radius[0], v.values.rings[0], v.values.b_sleep[0]], ['46', '0', '20']);
    assert.equal(v.values.f_width[1], '0.07');
    assert.deepEqual([v.values.blocks[1], v.values.blockSize[1], v.values.radius[1], v.values.b_sleep[1]],
      ['108', '7.20', '46', '20']);
    assert.deepEqual(await cfgSets(p), []);
    assert.deepEqual(p.errors, []);
  }
});

test('a rejected load paints nothing, and the controls still send', async () => {
  const p = await openSettings({ __reject: 'transport down' });
  const v = await look(p);
  assert.deepEqual(v.classes, []);
  assert.deepEqual(v.shown, []);
  assert.deepEqual([...v.bodies, ...v.pals, ...v.themes, ...v.bubbles, ...v.wear, ...v.life], []);
  assert.ok(Object.values(v.values).every(([, text]) => text === ''));
  assert.equal(v.background, DARK);
  await p.page.getByRole('button', { name: '紫' }).click();
  await p.page.getByRole('button', { name: '草帽' }).click();
  await p.page.getByRole('button', { name: '凑过来' }).click();
  assert.deepEqual(await cfgSets(p), [['palette', 'violet'], ['accessories', ['strawhat']], ['b_approach', true]]);
});

test('a body button sends the body and swaps the slider block at once', async () => {
  const p = await openSettings({});
  await p.page.getByRole('button', { name: '飞船 (3D 模型)' }).click();
  assert.deepEqual(await cfgSets(p), [['body', 'craft']]);
  const v = await look(p);
  assert.deepEqual(v.classes, ['b-craft']);
  assert.deepEqual(v.shown, ['only-craft']);
  assert.deepEqual(v.bodies, ['飞船 (3D 模型)']);
  // The palette, theme and bubble rows send their value and move their highlight.
  await p.page.getByRole('button', { name: '方框' }).click();
  await p.page.getByRole('button', { name: '亮色' }).click();
  const after = await look(p);
  assert.deepEqual([after.bubbles, after.themes, after.background], [['方框'], ['亮色'], LIGHT]);
  assert.deepEqual((await cfgSets(p)).slice(1), [['bubble', 'classic'], ['theme', 'light']]);
});

test('accessories go on at the end and come off from their place; a stored non-list is empty', async () => {
  for (const stored of [undefined, 'strawhat', { 0: 'bow' }]) {
    const p = await openSettings(stored === undefined ? {} : { accessories: stored });
    assert.deepEqual((await look(p)).wear, []);
    for (const name of ['草帽', '光环', '草帽']) await p.page.getByRole('button', { name }).click();
    assert.deepEqual((await cfgSets(p)).map(([, v]) => v), [['strawhat'], ['strawhat', 'halo'], ['halo']]);
    assert.deepEqual((await look(p)).wear, ['光环']);
  }
});

test('a chip stored as 0 shows on; clicks store true, then false', async () => {
  const p = await openSettings({ b_bored: 0, b_greet: false });
  const chip = p.page.getByRole('button', { name: '会无聊' });
  assert.deepEqual((await look(p)).life, ['东张西望', '打哈欠 / 伸懒腰', '凑过来', '会无聊']);
  await chip.click();
  assert.equal(await chip.evaluate((b) => b.classList.contains('on')), true);
  await chip.click();
  assert.equal(await chip.evaluate((b) => b.classList.contains('on')), false);
  assert.deepEqual(await cfgSets(p), [['b_bored', true], ['b_bored', false]]);
});

test('dragging the craft size sends one cfg_set per input event, each on the grid', async () => {
  const p = await openSettings({ body: 'craft' });
  await p.page.evaluate(() => {
    window.__inputs = 0;
    document.getElementById('c_radius').addEventListener('input', () => { window.__inputs += 1; });
  });
  const box = await p.page.locator('#c_radius').boundingBox();
  // Where the thumb's centre sits for a value: the track minus one thumb width.
  const thumb = 16;
  const at = (v) => box.x + thumb / 2 + ((v - 24) / (90 - 24)) * (box.width - thumb);
  const y = box.y + box.height / 2;
  await p.page.mouse.move(at(46), y);
  await p.page.mouse.down();
  await p.page.mouse.move(at(60), y, { steps: 12 });
  await p.page.mouse.up();
  const sent = (await cfgSets(p)).filter(([k]) => k === 'c_radius').map(([, v]) => v);
  assert.ok(sent.length >= 3, JSON.stringify(sent));
  assert.equal(sent.length, await p.page.evaluate(() => window.__inputs));
  assert.ok(sent.every((v) => Number.isInteger(v) && v % 2 === 0 && v > 46 && v <= 60), JSON.stringify(sent));
  assert.equal(sent.at(-1), 60);
  assert.equal((await look(p)).values.c_radius[1], '60');
  // Fractions read with two decimals while dragging.
  await p.page.locator('#c_yaw').fill('-1.09');
  assert.deepEqual((await cfgSets(p)).at(-1), ['c_yaw', -1.09]);
  assert.equal((await look(p)).values.c_yaw[1], '-1.09');
  await p.page.locator('#c_pitch').fill('0.5');
  assert.deepEqual([(await cfgSets(p)).at(-1), (await look(p)).values.c_pitch[1]], [['c_pitch', 0.5], '0.50']);
});

test('"恢复默认" sends the 65 defaults in order and drops keys outside them from the copy', async () => {
  const p = await openSettings({ body: 'fur', palette: 'gold', v_arms: 0.3, v_sway: 2, __play: 'dance', accessories: ['bow'], b_look: false });
  await p.page.getByRole('button', { name: '恢复默认' }).click();
  const sent = await cfgSets(p);
  const defaults = await p.page.evaluate(() => KestrowSettingsControls.DEFAULTS);
  assert.equal(sent.length, 65);
  assert.deepEqual(sent, Object.entries(defaults));
  assert.deepEqual(sent[16], ['body', 'nano']);
  assert.deepEqual(sent.at(-1), ['accessories', []]);
  assert.ok(!sent.some(([k]) => ['v_arms', 'v_sway', '__play'].includes(k)));
  assert.deepEqual(await p.page.evaluate(() => KestrowSettingsControls.page.state.cur), defaults);
  const v = await look(p);
  assert.deepEqual([v.classes, v.bodies, v.pals, v.wear, v.life.length], [['b-nano'], ['纳米团'], ['青'], [], 5]);
});

test('"回到右下角" and a try-out button send their one-shot keys and change no highlight', async () => {
  const p = await openSettings({ body: 'vrm' });
  const before = await look(p);
  assert.deepEqual(before.shown, ['only-vrm']);
  assert.deepEqual(await p.page.$$eval('#vplay button', (bs) => bs.map((b) => b.textContent)),
    ['打招呼', '高兴', '兴奋', '飞吻', '跳舞', '摇头', '思考', '打哈欠', '睡着', '惊讶', '无聊', '待机']);
  await p.page.getByRole('button', { name: '回到右下角' }).click();
  await p.page.locator('#vplay').getByRole('button', { name: '跳舞' }).click();
  assert.deepEqual(await cfgSets(p), [['__home', 1], ['__play', 'dance']]);
  assert.deepEqual(await look(p), before);
  assert.equal(await p.page.evaluate(() => '__play' in KestrowSettingsControls.page.state.cur), false);
});

test('stored values are shown as they are: a clamped thumb, an unknown body, an unknown theme', async () => {
  const p = await openSettings({ c_radius: 500, body: 'ghost', theme: 'neon', palette: 'constructor', blocks: null });
  const v = await look(p);
  assert.deepEqual(v.values.c_radius, ['90', '500']);
  assert.deepEqual(v.values.blocks, ['110', '108']);
  assert.deepEqual([v.classes, v.shown, v.bodies, v.pals, v.themes], [['b-nano'], ['only-nano'], [], [], []]);
  assert.equal(v.background, DARK);
});

test('the theme "auto" follows the system without a click', async () => {
  const p = await openSettings({ theme: 'auto' }, { scheme: 'light' });
  assert.deepEqual((await look(p)).classes, ['b-nano', 'light']);
  await p.page.emulateMedia({ colorScheme: 'dark' });
  await p.page.waitForFunction(() => !document.body.classList.contains('light'));
  await p.page.emulateMedia({ colorScheme: 'light' });
  await p.page.waitForFunction(() => document.body.classList.contains('light'));
  assert.equal((await look(p)).background, LIGHT);
  await p.page.emulateMedia({ colorScheme: 'dark' });
  await p.page.waitForFunction(() => !document.body.classList.contains('light'));
  assert.deepEqual(await cfgSets(p), []);
  // A fixed theme does not follow.
  await p.page.getByRole('button', { name: '暗色' }).click();
  await p.page.emulateMedia({ colorScheme: 'light' });
  await p.page.evaluate(() => new Promise((ok) => setTimeout(ok, 50)));
  assert.deepEqual((await look(p)).classes, ['b-nano']);
});
