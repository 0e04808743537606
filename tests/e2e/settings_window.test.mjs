// The settings window as a user meets it: opened from the pet's menu, it changes the pet
// live and in settings.json, restores the defaults, sends the pet home without touching
// the file, edits macros that reach the pet at once and cancels watches.
// On a machine without a GPU the pet page's web process may crash and reload now and then
// (the shell reloads it); the checks on the pet always ask the page that is there now.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { PATIENCE, startPetDesktop, waitFor, sleep, petWindow } from './harness.mjs';

const SHOTS = join(process.env.KESTROW_BUILD_DIR ?? 'build', 'e2e-shots');
let desk;
let app;
let settings;
let settingsWin;
let data;

before(async () => {
  await mkdir(SHOTS, { recursive: true });
  // One program of our own for the picker.
  data = await mkdtemp(join(tmpdir(), 'kestrow-e2e-data-'));
  await mkdir(join(data, 'applications'), { recursive: true });
  await writeFile(join(data, 'applications', 'kestrow-recorder.desktop'),
    '[Desktop Entry]\nType=Application\nName=Kestrow Recorder\nExec=true %u\n');
  ({ desk, app } = await startPetDesktop({ env: { XDG_DATA_HOME: data } }));
});
after(async () => {
  await app?.stop();
  await desk?.stop();
  if (data) await rm(data, { recursive: true, force: true });
});

const settingsFile = () => readFile(join(app.config, 'com.kestrow.shell', 'settings.json'), 'utf8');
const petConfig = async () => JSON.parse(await settingsFile()).petConfig;

// The pet page loaded now, with a recorder of the events it gets. A page that has just
// crashed answers nothing, so each question to it is short and the waits are long.
const PET_WAIT = { timeout: PATIENCE };
async function petNow() {
  const pet = await app.page('/pet.html');
  await pet.eval(`if (!window.__seen) {
    window.__seen = [];
    for (const n of ['cfg:apply', 'store:changed']) window.kestrow.on(n, (p) => window.__seen.push([n, p]));
  }
  true`, { timeout: 3000 });
  return pet;
}
const onPet = async (code) => (await petNow()).eval(code, { timeout: 3000 });
const seen = (name) => onPet(`window.__seen.filter(([n]) => n === ${JSON.stringify(name)}).map(([, p]) => p)`);
// One answer of the pet page, asked again while the page reloads.
const askPet = async (code) => (await waitFor(`the pet: ${code}`, async () => ({ v: await onPet(code) }), PET_WAIT)).v;
const petCentre = () => askPet('(() => { const b = pet.bounds(); return [Math.round(b.cx), Math.round(b.cy)]; })()');

// Moves the pointer to the middle of an element of a page and clicks there.
async function clickOn(page, winId, find) {
  const [x, y] = await page.eval(`(() => {
    const e = (${find})();
    e.scrollIntoView({ block: 'center' });
    const b = typeof pageView === 'object' ? pageView.rect(e) : e.getBoundingClientRect();
    return [b.left + b.width / 2, b.top + b.height / 2];
  })()`);
  const g = await desk.geometry(winId);
  await desk.xdotool('mousemove', String(Math.round(g.x + x)), String(Math.round(g.y + y)));
  await sleep(150);
  await desk.xdotool('click', '1');
}
// Types into a field of the settings window as a user does; typed again if the keys went
// elsewhere (a reloaded pet page takes the focus for its sign-in card).
async function typeInto(selector, text) {
  const find = `() => document.querySelector(${JSON.stringify(selector)})`;
  await waitFor(`${selector} typed`, async () => {
    // The test desktop's window manager binds no mouse actions, so a click does not raise
    // the focus: the window is activated as a click on its title bar would.
    await desk.xdotool('windowactivate', '--sync', settingsWin);
    await clickOn(settings, settingsWin, find);
    await settings.eval(`(${find})().select(); true`);
    await desk.xdotool('type', '--delay', '40', text);
    // A busy page takes the last keys a moment after xdotool has sent them.
    let value;
    await waitFor('the keys', async () => (value = await settings.eval(`(${find})().value`)) === text, { timeout: 8000 })
      .catch(() => { throw new Error(`the field holds ${JSON.stringify(value)}`); });
    return true;
  }, { timeout: 60000 });
}
const button = (text) => `() => [...document.querySelectorAll('button, .row')].find((b) => b.textContent === ${JSON.stringify(text)})`;

// Mean colour of a box of the screen.
async function meanColour(x, y, w, h) {
  const shot = await desk.screenshot(join(SHOTS, 'settings-probe.png'));
  const out = await desk.x('convert', [shot, '-crop', `${w}x${h}+${x}+${y}`, '-resize', '1x1!', '-depth', '8', 'txt:-']);
  return /\((\d+),(\d+),(\d+)/.exec(out).slice(1, 4).map(Number);
}

test('the pet menu opens the settings window', async () => {
  const petId = await petWindow(desk);
  const g = await desk.geometry(petId);
  // Tried again when a reloaded pet page lost the menu (its sign-in card is put away first).
  await waitFor('the settings window', async () => {
    await onPet(`if (typeof closeAuth === 'function' && authOpen) closeAuth(); true`);
    const [cx, cy] = await petCentre();
    await desk.xdotool('mousemove', String(g.x + cx), String(g.y + cy));
    await waitFor('the pet taking the pointer', () => onPet('overPet'), { timeout: 3000 });
    await desk.xdotool('click', '3');
    await waitFor('the menu', () => onPet(`getComputedStyle(menuEl).display !== 'none'`), { timeout: 3000 });
    await clickOn(await petNow(), petId, button('设置…'));
    return waitFor('the window', () => desk.findWindows('^豆团设置$').then((x) => x.length && x), { timeout: 5000 });
  }, { timeout: 60000 });
  settings = await app.page('/settings.html');
  [settingsWin] = await desk.findWindows('^豆团设置$');
  await waitFor('the painted controls', () => settings.eval(`document.body.classList.contains('b-nano')`));
});

test('a body and a palette clicked in the window are stored and change the pet on screen', async () => {
  const g = await desk.geometry(await petWindow(desk));
  // A box round the pet where it is now (a new body takes its place with a size of its own).
  const petBox = async () => {
    const [cx, cy] = await petCentre();
    return [g.x + cx - 30, g.y + cy - 30, 60, 60];
  };
  // The cyan pet on screen first: the page draws it, and the compositor shows it a moment later.
  let before;
  await waitFor('the cyan pet on screen', async () => {
    before = await meanColour(...(await petBox()));
    return before[2] > before[0] + 30;
  }, { every: 300 });

  await clickOn(settings, settingsWin, button('毛球'));
  await waitFor('body in settings.json', async () => (await petConfig())?.body === 'fur');
  if (await askPet(`typeof FurPet !== 'undefined'`)) {
    await waitFor('the fur body', () => onPet(`bodyKind === 'fur'`), PET_WAIT);
  }
  await clickOn(settings, settingsWin, button('纳米金'));
  await waitFor('palette in settings.json', async () => (await petConfig())?.palette === 'gold');
  await waitFor('the gold pet', () => onPet(`NANO_CONFIG.palette === 'gold'`), PET_WAIT);
  // Cyan to gold: more red, less blue (the compositor shows the new frames a moment later).
  let after;
  await waitFor('the gold pet on screen', async () => {
    after = await meanColour(...(await petBox()));
    return after[0] > before[0] + 10 && after[2] < before[2] - 10;
  }, { every: 300 }).catch(() => assert.fail(`${before} -> ${after}`));
  await desk.screenshot(join(SHOTS, 'settings-gold-pet.png'));
});

test('the window in both themes', async () => {
  const g = await desk.geometry(settingsWin);
  // The compositor shows the new picture a moment later.
  const shows = (rgb) => waitFor(`the window painted ${rgb}`, async () =>
    JSON.stringify(await meanColour(g.x + 4, g.y + 4, 8, 8)) === JSON.stringify(rgb), { every: 300 });
  await clickOn(settings, settingsWin, button('亮色'));
  await waitFor('the light window', () => settings.eval(`document.body.classList.contains('light')`));
  await settings.eval(`scrollTo(0, 0); true`);
  await shows([0xF4, 0xF6, 0xF9]);
  await desk.screenshot(join(SHOTS, 'settings-light.png'));
  await clickOn(settings, settingsWin, button('暗色'));
  await waitFor('the dark window', () => settings.eval(`!document.body.classList.contains('light')`));
  await settings.eval(`scrollTo(0, 0); true`);
  await shows([0x0E, 0x11, 0x16]);
  await desk.screenshot(join(SHOTS, 'settings-dark.png'));
});

test('"恢复默认" stores the 65 defaults; "回到右下角" leaves the file as it is', async () => {
  await clickOn(settings, settingsWin, button('恢复默认'));
  const defaults = await settings.eval('KestrowSettingsControls.DEFAULTS');
  assert.equal(Object.keys(defaults).length, 65);
  await waitFor('the defaults in settings.json', async () => {
    const cfg = await petConfig();
    return cfg && JSON.stringify(Object.entries(cfg).sort()) === JSON.stringify(Object.entries(defaults).sort());
  });
  await waitFor('the defaults on the pet', () => onPet(`bodyKind === 'nano' && NANO_CONFIG.palette === 'cyan'`), PET_WAIT);

  const bytes = await settingsFile();
  // Clicked again only when a reloaded pet page missed the event.
  await waitFor('__home on the pet', async () => {
    await onPet(`window.__seen.length = 0; true`);
    await clickOn(settings, settingsWin, button('回到右下角'));
    return waitFor('__home', async () => (await seen('cfg:apply')).length > 0, { timeout: 5000 });
  }, PET_WAIT);
  assert.deepEqual(await seen('cfg:apply'), [{ key: '__home', value: 1 }]);
  await sleep(300);
  assert.equal(await settingsFile(), bytes);
});

test('a macro built in the editor is stored at once', async () => {
  await clickOn(settings, settingsWin, button('＋ 新建口令'));
  await typeInto(`#macros input[placeholder="例如：开工"]`, ' start ');
  await clickOn(settings, settingsWin, `() => document.querySelector('#macros input[list=appsdl]')`);
  await waitFor('the program list', () => settings.eval(`[...document.querySelectorAll('#appsdl option')].some((o) => o.value === 'Kestrow Recorder')`));
  await waitFor('the program chip', async () => {
    await typeInto('#macros input[list=appsdl]', 'Kestrow Recorder');
    await desk.xdotool('key', 'Escape'); // the suggestion popup would take the next click
    await clickOn(settings, settingsWin, button('添加'));
    return waitFor('the chip', () => settings.eval(`document.querySelector('#macros .appname')?.textContent === 'Kestrow Recorder'`), { timeout: 3000 });
  });
  await typeInto('#macros textarea', 'example.com/kestrow');
  const expected = [{
    trigger: 'start',
    apps: [{ name: 'Kestrow Recorder', path: join(data, 'applications', 'kestrow-recorder.desktop') }],
    urls: ['example.com/kestrow'],
    briefing: false,
  }];
  // In the store the pet reads (the pet's own reload of the slot is the tools' side).
  await waitFor('the macro in settings.json', async () =>
    JSON.stringify(JSON.parse(await settingsFile()).macros) === JSON.stringify([{
      apps: expected[0].apps, briefing: false, trigger: 'start', urls: expected[0].urls,
    }]));
});

test('a watch written by the pet shows in the open window, and "取消" ends it', async () => {
  const watch = { id: 'w1', kind: 'print', target: '打印队列', note: '合同', once: true, remote: false, created: 1 };
  await waitFor('the watch stored', async () => {
    await onPet(`window.kestrow.storeSet('watches', ${JSON.stringify([watch])})`);
    return true;
  }, PET_WAIT);
  await waitFor('the watch row', () => settings.eval(`document.querySelector('#watches .wtext')?.textContent === '合同 · 打印队列'`));
  await clickOn(settings, settingsWin, button('取消'));
  await waitFor('the empty list', () => settings.eval(`document.getElementById('watches').textContent === '现在没有在盯的事。'`));
  await waitFor('the cancel in settings.json', async () => JSON.stringify(JSON.parse(await settingsFile()).watches) === '[]');
});
