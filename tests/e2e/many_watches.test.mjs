// A settings.json that holds 100,000 watches (written elsewhere: the program itself never
// stores a list that long): the program starts, the pet's watch engine holds the whole
// list, and the settings window keeps answering while it shows the first rows and counts
// the rest. The times are printed; the bound on the settings page is generous.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { PATIENCE, startPetDesktop, waitFor, sleep } from './harness.mjs';

const SHOTS = join(process.env.KESTROW_BUILD_DIR ?? 'build', 'e2e-shots');
const COUNT = 100000;
const watches = Array.from({ length: COUNT }, (_, i) => ({
  id: 'w' + (1700000000000 + i).toString(36) + (i % 100), kind: 'file_signal',
  target: `/home/someone/logs/job-${i}.log`, note: `导出 ${i}`, once: false, remote: false, created: 1700000000000 + i,
}));

let desk;
let app;
let pet;
let started;
before(async () => {
  await mkdir(SHOTS, { recursive: true });
  started = Date.now();
  ({ desk, app, pet } = await startPetDesktop({ settings: { watches } }));
  console.log(`# the pet's body mounted and its card put away ${Date.now() - started} ms after the start`);
});
after(async () => {
  await app?.stop();
  await desk?.stop();
});

// Answers of the page, each with how long the page took to give it.
async function timed(page, code) {
  const t = Date.now();
  const value = await page.eval(code, { timeout: PATIENCE });
  return { value, ms: Date.now() - t };
}

test('the pet holds all 100,000 stored watches and the file is left as it was', async () => {
  await waitFor('the list in the watch engine', () => pet.eval(`watchEngine.list().count === ${COUNT}`));
  console.log(`# the engine held the list ${Date.now() - started} ms after the start`);
  const list = await timed(pet, `(() => { const t = performance.now(); const n = watchEngine.list().count;
    return [n, Math.round(performance.now() - t)]; })()`);
  console.log(`# the engine's list: ${list.value[1]} ms in the page`);
  // The bridge's answers once the start is over.
  let worst = 0;
  for (let i = 0; i < 5; i += 1) worst = Math.max(worst, (await timed(pet, 'window.kestrow.appVersion()')).ms);
  console.log(`# the pet's bridge then: slowest of five answers ${worst} ms`);
  const stored = JSON.parse(await readFile(join(app.config, 'com.kestrow.shell', 'settings.json'), 'utf8')).watches;
  assert.equal(stored.length, COUNT);
});

test('the settings window answers within 2 s while it shows the first rows and counts the rest', async () => {
  // Opened once the shell has answered the pet's start-up calls.
  await waitFor('the shell at rest', async () => (await timed(pet, 'window.kestrow.appVersion()')).ms < 300, { every: 200 });
  const opened = Date.now();
  await pet.eval('window.kestrow.openSettings(); true');
  const settings = await app.page('/settings.html');
  const first = Date.now() - opened;
  console.log(`# the settings page's first answer ${first} ms after it was opened`);
  assert.ok(first < 2000, `the settings page first answered after ${first} ms`);
  const state = `(() => {
    const box = document.getElementById('watches');
    return [box.querySelectorAll('.watch').length, box.lastElementChild ? box.lastElementChild.textContent : ''];
  })()`;
  let slowest = 0;
  let shown;
  await waitFor('the watch rows', async () => {
    const answer = await timed(settings, state);
    slowest = Math.max(slowest, answer.ms);
    shown = answer.value;
    return shown[0] > 0;
  }, { every: 100 });
  console.log(`# the rows shown ${Date.now() - opened} ms after the window was opened; slowest answer meanwhile ${slowest} ms`);
  assert.deepEqual(shown, [300, `还有 ${COUNT - 300} 条没有列出。`]);
  for (let i = 0; i < 5; i += 1) {
    const answer = await timed(settings, `window.scrollTo(0, document.body.scrollHeight); document.body.scrollHeight`);
    slowest = Math.max(slowest, answer.ms);
    await sleep(100);
  }
  console.log(`# the settings page's slowest answer ${slowest} ms`);
  assert.ok(slowest < 2000, `the settings page took ${slowest} ms to answer`);
  assert.equal(await settings.eval(`document.querySelector('#watches .wtext').textContent`), '导出 0 · /home/someone/logs/job-0.log');
  await desk.screenshot(join(SHOTS, 'settings-many-watches.png'));

  // The store keeps no list this long: a cancel is refused, and the window says so.
  await settings.eval(`document.querySelector('#watches .watch button').click(); true`);
  await waitFor('the refusal under the list', () => settings.eval(`document.querySelector('#watches .wnote')?.textContent`));
  assert.equal(await settings.eval(`document.querySelector('#watches .wnote').textContent`), '没能取消：值太大，没有保存（上限 1 MiB）');
  assert.deepEqual(await settings.eval(state), [300, `还有 ${COUNT - 300} 条没有列出。`]);
  assert.deepEqual(await settings.eval(`[...document.getElementById('watches').children].slice(0, 2).map((r) => r.textContent)`),
    ['文件新增导出 0 · /home/someone/logs/job-0.log取消', '没能取消：值太大，没有保存（上限 1 MiB）']);
  const stored = JSON.parse(await readFile(join(app.config, 'com.kestrow.shell', 'settings.json'), 'utf8')).watches;
  assert.equal(stored.length, COUNT);
  await settings.eval(`document.querySelector('#watches .wnote').scrollIntoView({ block: 'center' }); true`);
  await sleep(500);
  await desk.screenshot(join(SHOTS, 'settings-many-watches-refused.png'));
});
