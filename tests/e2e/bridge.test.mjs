// Pages and the native side through the real page interface: command round trips,
// events to every listening page, click-through, Alt+Space, refused navigation, quit.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { mkdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { startPetDesktop, startKestrow, startClickRecorder, petWindow, petTakesPointer, waitFor, sleep, dismissSignInCard, DRAG_SOURCE_BIN } from './harness.mjs';

let desk;
let app;
let pet;
before(async () => {
  ({ desk, app, pet } = await startPetDesktop({ env: { KESTROW_DEBUG: '' } }));
});
after(async () => {
  await app?.stop();
  await desk?.stop();
});

test('a command round trip: answers resolve, errors reject with the native text', async () => {
  assert.deepEqual(await pet.eval('window.kestrow.appVersion()'), { build: '12:33', version: '0.1.3' });
  const rejected = await pet.eval(`window.__KESTROW_SHELL__.core.invoke('no_such_command', {}).then(
    () => 'resolved', (e) => ({ type: typeof e, text: e }))`);
  assert.deepEqual(rejected, { type: 'string', text: 'Command no_such_command not found' });
  // Names are read with every byte: a NUL makes another name (shown as U+FFFD in the text).
  assert.equal(await pet.eval(`window.__KESTROW_SHELL__.core.invoke('app_version\\u0000zzz', {}).catch((e) => e)`),
    'Command app_version\uFFFDzzz not found');
  const badArgs = await pet.eval(`window.__KESTROW_SHELL__.core.invoke('set_hot', { rects: [[1, 2, 3]] }).catch((e) => e)`);
  assert.match(badArgs, /^invalid args `rects` for command `set_hot`: invalid length 3, expected struct Rect with 5 elements/);
  // A fired method swallows the failure and resolves with undefined (null over the probe).
  assert.equal(await pet.eval('window.kestrow.setHot([[1, 2, 3]])'), null);
});

test('an event reaches every page that listens, also one addressed to the pet', async () => {
  await pet.eval('window.kestrow.openSettings()');
  const settings = await app.page('/settings.html');
  const listen = `window.__got = { prompt: 0, cursor: [] };
    window.kestrow.on('pet:prompt', (p) => { window.__got.prompt += 1; window.__got.promptPayload = p; });
    window.kestrow.on('cursor', (p) => { if (window.__got.cursor.length < 3) window.__got.cursor.push(p); });
    true`;
  await pet.eval(listen);
  await settings.eval(listen);
  await sleep(200);

  // Alt+Space on a hidden pet: shown again, and "pet:prompt" reaches both pages.
  await pet.eval('window.kestrow.hidePet()');
  const id = await petWindowAnyState(desk);
  await waitFor('the pet hidden', async () => !(await desk.geometry(id)).viewable);
  await desk.xdotool('key', 'alt+space');
  await waitFor('the pet shown', async () => (await desk.geometry(id)).viewable);
  for (const page of [pet, settings]) {
    await waitFor('pet:prompt on a page', () => page.eval('window.__got.prompt === 1'));
    assert.equal(await page.eval('window.__got.promptPayload'), null);
  }
  await waitFor('the pet focused', async () => (await desk.xdotool('getwindowfocus')).trim() === id);
  // The cursor feed goes to every window; it runs while the pet is visible.
  await desk.xdotool('mousemove', '640', '400');
  for (const page of [pet, settings]) {
    const cursor = await waitFor('cursor events', () => page.eval('window.__got.cursor.length >= 2 && window.__got.cursor'));
    assert.ok(Array.isArray(cursor[0]) && cursor[0].length === 2 && typeof cursor[0][0] === 'number');
  }
  assert.deepEqual((await pet.eval('window.__got.cursor'))[1], [640, 400]);
});

test('pet_focus leaves a hidden pet hidden; showing it again puts it back where it was', async () => {
  const id = await petWindowAnyState(desk);
  const was = await desk.geometry(id);
  assert.ok(was.viewable);
  await pet.eval('window.kestrow.hidePet()');
  await waitFor('the pet hidden', async () => !(await desk.geometry(id)).viewable);
  await pet.eval('window.kestrow.focus()');
  await sleep(600);
  assert.equal((await desk.geometry(id)).viewable, false);

  await desk.xdotool('key', 'alt+space');
  await waitFor('the pet shown', async () => (await desk.geometry(id)).viewable);
  const now = await desk.geometry(id);
  assert.deepEqual([now.x, now.y, now.width, now.height], [was.x, was.y, was.width, was.height]);
  await desk.xdotool('key', 'Escape');
});

test('the private scheme answers a missing asset with 500 Internal Server Error and the path', async () => {
  const answer = (path) => pet.eval(`fetch(${JSON.stringify(path)}).then(async (r) => ({
    status: r.status, reason: r.statusText, type: r.headers.get('content-type'), body: (await r.text()).slice(0, 40) }))`);
  assert.deepEqual(await answer('/no/such.js'), {
    status: 500, reason: 'Internal Server Error', type: 'text/plain; charset=utf-8', body: 'asset not found: /no/such.js',
  });
  const found = await answer('/src/three-boot.js');
  assert.deepEqual([found.status, found.reason, found.type], [200, 'OK', 'text/javascript; charset=utf-8']);
});

test('closing the settings window hides it; opening it again shows the same page', async () => {
  const settings = await app.page('/settings.html');
  await settings.eval(`window.__kept = 'yes'; true`);
  const [id] = await waitFor('the settings window mapped', () => desk.findWindows('^豆团设置$').then((x) => x.length && x));
  await desk.xdotool('windowactivate', '--sync', id);
  await desk.xdotool('key', 'super+F4');
  await waitFor('the settings window hidden', async () => !(await desk.geometry(id)).viewable);
  await pet.eval('window.kestrow.openSettings()');
  await waitFor('the settings window shown', async () => (await desk.geometry(id)).viewable);
  assert.equal(await settings.eval('window.__kept'), 'yes');
  assert.equal(app.stderr().match(/\[win\] settings created\n/g).length, 1);
});

// These tests set the hot shapes themselves, so the page's own publishing (every 100 ms,
// from the pet on screen) is held while they run and given back afterwards.
// The page is drawn in the whole window meanwhile, where the shapes are: whatever view it
// asks for, the shell is asked for the whole window.
async function holdHot(rects) {
  await pet.eval(`window.__pageSetHot = window.__pageSetHot || window.kestrow.setHot;
    window.kestrow.setHot = () => Promise.resolve(null);
    window.__pageSetView = window.__pageSetView || window.kestrow.setView;
    window.kestrow.setView = () => window.__pageSetView(null);
    window.__pageNeed = window.__pageNeed || pageView.need;
    pageView.need = () => {};
    window.__pageSetView(null).then((answer) => { pageView.adopt(answer); return window.kestrow.viewDrawn(); })
      .then(() => window.__pageSetHot(${JSON.stringify(rects)}))`);
}

async function releaseHot() {
  await pet.eval(`if (window.__pageSetHot) window.kestrow.setHot = window.__pageSetHot;
    if (window.__pageSetView) window.kestrow.setView = window.__pageSetView;
    if (window.__pageNeed) pageView.need = window.__pageNeed; true`);
}

async function petWindowAnyState(d) {
  const ids = await d.findAnyWindows('^豆团$');
  for (const id of ids) {
    const g = await d.geometry(id);
    if (g.width > 300) return id;
  }
  throw new Error('no pet window');
}

test('clicks pass through the pet except over its hot shapes', async () => {
  const target = await startClickRecorder(desk, { x: 40, y: 40, width: 300, height: 300 });
  try {
    await pet.eval(`window.__downs = 0; addEventListener('pointerdown', () => { window.__downs += 1; }, true); true`);
    await holdHot([]);
    await desk.xdotool('mousemove', '150', '150');
    await petTakesPointer(desk, false);
    await desk.xdotool('click', '1');
    await waitFor('the click underneath', () => target.clicks() === 1);
    assert.equal(await pet.eval('window.__downs'), 0);

    await holdHot([{ x: 100, y: 100, w: 120, h: 120, round: true }]);
    await petTakesPointer(desk, true);
    await desk.xdotool('click', '1');
    await waitFor('the click on the page', () => pet.eval('window.__downs === 1'));
    await sleep(150);
    assert.equal(target.clicks(), 1);

    // Outside the ellipse (its box corner) the click passes through again.
    await desk.xdotool('mousemove', '104', '104');
    await petTakesPointer(desk, false);
    await desk.xdotool('click', '1');
    await waitFor('the click underneath', () => target.clicks() === 2);
    assert.equal(await pet.eval('window.__downs'), 1);
  } finally {
    await releaseHot();
    target.stop();
  }
});

test('a page cannot navigate away from its own scheme or open windows', async () => {
  const before = await pet.eval('location.href');
  assert.equal(before, 'kestrow://localhost/pet.html');
  await pet.eval(`window.__marker = 'still here'; location.href = 'https://example.invalid/'; true`);
  await sleep(800);
  assert.equal(await pet.eval('location.href'), before);
  assert.equal(await pet.eval('window.__marker'), 'still here');
  assert.equal(await pet.eval(`window.open('https://example.invalid/') === null`), true);
  const windows = await desk.findWindows('example');
  assert.equal(windows.length, 0);

  // Nor can it move, resize or close its window by itself.
  const id = await petWindow(desk);
  const was = await desk.geometry(id);
  await pet.eval('window.resizeTo(200, 200); window.moveTo(300, 300); window.close(); true');
  await sleep(500);
  assert.deepEqual(await desk.geometry(id), was);
  assert.equal(await pet.eval('location.href'), before);
});

// Runs `script` in a srcdoc frame of the pet page (sandboxed to an opaque origin, or of
// the page's own origin) and gives what the frame reports back with parent.postMessage.
async function inFrame(script, { sandboxed }) {
  return pet.eval(`new Promise((done) => {
    const frame = document.createElement('iframe');
    ${sandboxed ? `frame.setAttribute('sandbox', 'allow-scripts');` : ''}
    const onReport = (e) => {
      if (e.source !== frame.contentWindow) return;
      removeEventListener('message', onReport);
      frame.remove();
      done(e.data);
    };
    addEventListener('message', onReport);
    frame.srcdoc = '<script>' + ${JSON.stringify(script)} + '<' + '/script>';
    document.body.appendChild(frame);
  })`);
}

test('only the page interface of our own page can call the shell: frames posting themselves are refused', async () => {
  const dir = join(app.config, 'frame-writes');
  await mkdir(dir);
  const post = (name) => `Promise.resolve().then(() => window.webkit.messageHandlers.kestrow.postMessage({
      cmd: 'local_save_bytes', args: JSON.stringify({ dir: ${JSON.stringify(dir)}, name: '${name}', base64: 'eA==' }) }))
    .then((v) => ({ ok: v }), (e) => ({ error: String(e && e.message !== undefined ? e.message : e) }))
    .then((r) => parent.postMessage(r, '*'));`;
  const refusals = () => (app.stderr().match(/\[ipc\] pet: refused a call without the page's invoke key\n/g) ?? []).length;
  const before = refusals();
  for (const [name, sandboxed] of [['sandboxed.txt', true], ['same-origin.txt', false]]) {
    assert.deepEqual(await inFrame(post(name), { sandboxed }), { error: 'this page may not call the shell' }, name);
    assert.equal(existsSync(join(dir, name)), false, name);
  }
  assert.equal(refusals(), before + 2);

  // The key is in no property of the page; the page's own calls still work.
  assert.equal(await pet.eval(`Object.getOwnPropertyNames(window).concat(['__KESTROW_SHELL__']).some((n) => {
    try { return /[0-9a-f]{64}/.test(JSON.stringify(window[n]) + String(window[n])); } catch (e) { return false; }
  }) || /[0-9a-f]{64}/.test(String(window.__KESTROW_SHELL__.core.invoke))`), false);
  const saved = await pet.eval(`window.kestrow.saveBytes(${JSON.stringify(dir)}, 'top.txt', 'eA==')`);
  assert.deepEqual(saved, { saved: true, path: join(dir, 'top.txt') });
  assert.equal(readFileSync(join(dir, 'top.txt'), 'utf8'), 'x');
});

test('a frame that sends the pet page to an empty document gets the pet page back', async () => {
  const old = pet;
  await pet.eval(`(() => {
    const frame = document.createElement('iframe');
    frame.srcdoc = '<script>top.location = "about:blank";<' + '/script>';
    document.body.appendChild(frame);
    return true;
  })()`);
  await app.waitForStderr(/\[nav\] pet: refused about:blank for the top frame; loading pet\.html again\n/);
  await sleep(1000);
  pet = await waitFor('the pet page loaded again', async () => {
    const page = await app.page('/pet.html');
    return page !== old && page;
  }, { every: 500 });
  await dismissSignInCard(pet);
  assert.equal(await pet.eval('location.href'), 'kestrow://localhost/pet.html');
  assert.deepEqual(await pet.eval('window.kestrow.appVersion()'), { build: '12:33', version: '0.1.3' });
});

test('an argument text nested 100,000 deep is refused and the program keeps running', async () => {
  const deep = '{"key":"body","value":' + '['.repeat(100000) + ']'.repeat(100000) + '}';
  // The page's own JSON writer cannot produce it; it is handed to the page interface as is.
  const answer = await pet.eval(`(() => {
    const stringify = JSON.stringify;
    JSON.stringify = () => ${JSON.stringify(deep)};
    try {
      return window.__KESTROW_SHELL__.core.invoke('cfg_set', {}).then(() => 'stored', (e) => e);
    } finally {
      JSON.stringify = stringify;
    }
  })()`);
  assert.equal(answer, 'invalid args for command `cfg_set`: nested more than 512 levels deep');
  assert.equal(app.ended(), null);
  assert.deepEqual(await pet.eval('window.kestrow.appVersion()'), { build: '12:33', version: '0.1.3' });
});

// Drags from a drag source window (the file as a uri list, or with `text` only plain text)
// onto the pet and drops it at (620, 410); gives the shell:drag-* events the page got.
async function dragOntoPet(file, { text = false } = {}) {
  await pet.eval(`window.__drag = [];
    window.__over = [];
    if (!window.__overSeen) {
      window.__overSeen = true;
      addEventListener('dragover', (e) => { window.__over = [e.clientX, e.clientY]; }, true);
    }
    window.__dragOff?.forEach((off) => off());
    window.__dragOff = ['shell:drag-enter', 'shell:drag-over', 'shell:drag-leave', 'shell:drag-drop']
      .map((n) => window.kestrow.on(n, (p) => window.__drag.push([n, p])));
    true`);
  const source = spawn(DRAG_SOURCE_BIN, [file, '20', '20', ...(text ? ['text'] : [])], { env: desk.env, stdio: 'ignore' });
  try {
    const [id] = await waitFor('the drag source', () => desk.findWindows('^kestrow-drag-source$').then((x) => x.length && x));
    await desk.xdotool('mousemove', '600', '400');
    await petTakesPointer(desk, true);
    // The pointer on the source's button, where the window manager has put the window by now.
    const sourceFrame = await desk.frameOf(id);
    let g;
    await waitFor('the pointer on the drag source', async () => {
      g = await desk.geometry(id);
      await desk.xdotool('mousemove', String(g.x + 30), String(g.y + 30));
      return (await desk.pointerWindow()) === sourceFrame;
    }, { every: 200 });
    await desk.xdotool('mousedown', '1');
    for (const [x, y] of [[g.x + 50, g.y + 40], [200, 200], [400, 300], [600, 400], [620, 410]]) {
      await desk.xdotool('mousemove', String(x), String(y));
      await sleep(120);
    }
    // The drop lands where the page last saw the pointer, and only once the page has
    // taken the drag: wait for its own dragover there.
    await waitFor('the drag over the drop point', () => pet.eval(text ? `window.__over.length > 0`
      : `window.__over[0] === 620 && window.__over[1] === 410`));
    await sleep(200);
    await desk.xdotool('mouseup', '1');
    await waitFor('the drop', () => pet.eval(`window.__drag.some(([n]) => n === 'shell:drag-drop')`));
    return await pet.eval('window.__drag');
  } finally {
    source.kill('SIGTERM');
    await waitFor('the drag source gone', () => desk.findWindows('^kestrow-drag-source$').then((x) => x.length === 0));
  }
}

test('a file dragged onto the pet arrives as shell:drag-* events with its path; a later text drag carries none', async () => {
  const file = join(app.config, '拖进来.txt');
  await writeFile(file, 'x');
  await holdHot([{ x: 0, y: 0, w: desk.width, h: desk.height }]);
  try {
    const events = await dragOntoPet(file);
    const names = events.map(([n]) => n);
    assert.equal(names[0], 'shell:drag-enter');
    assert.equal(names.at(-1), 'shell:drag-drop');
    assert.ok(!names.includes('shell:drag-leave'), names.join());
    const [, drop] = events.at(-1);
    assert.deepEqual(drop.paths, [file]);
    assert.deepEqual(drop.position, { x: 620, y: 410 });
    // The engine's own handling of the drop would open the file: refused.
    await sleep(300);
    assert.equal(await pet.eval('location.href'), 'kestrow://localhost/pet.html');

    // A drag of text alone starts from nothing: no paths of the drag before.
    const again = await dragOntoPet('只是一段文字', { text: true });
    const drops = again.filter(([n]) => n === 'shell:drag-drop');
    assert.equal(drops.length, 1);
    assert.deepEqual(drops[0][1].paths, []);
    assert.ok(again.every(([, p]) => p.paths.length === 0), JSON.stringify(again));
  } finally {
    await releaseHot();
  }
});

test('with KESTROW_DEBUG a script error on the pet page reaches standard error', async () => {
  await pet.eval(`setTimeout(() => { throw new Error('boom'); }); true`);
  await app.waitForStderr(/\[page\] ERR\(pet\) [^\n]*boom @[^\n]*:\d+\n/);
});

test('quit_app ends the process with exit code 0, and page storage survives a restart', async () => {
  await pet.eval(`localStorage.setItem('nano_pet_pos', '{"x":12,"y":34}'); true`);
  pet.eval('window.kestrow.quit()').catch(() => {});
  const { code, signal } = await Promise.race([app.exited, sleep(8000).then(() => ({ code: 'still running' }))]);
  assert.equal(signal ?? null, null);
  assert.equal(code, 0);

  const again = await startKestrow(desk, { probe: true, config: app.config });
  try {
    const page = await again.page('/pet.html');
    assert.equal(await page.eval(`localStorage.getItem('nano_pet_pos')`), '{"x":12,"y":34}');
  } finally {
    await again.stop();
  }
});
