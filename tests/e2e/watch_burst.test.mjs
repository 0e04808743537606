// Watches made together through the fake service's "local_watch" requests, on the real
// program: a log watched before it exists, a cancel in the settings window during a burst
// of creations, and two hundred creations at once against the ceiling of fifty.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { appendFile, mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startDesktop, startKestrow, waitFor } from './harness.mjs';
import { signInFromCard } from './signin.mjs';
import { startFakeService } from '../fakes/assistant-service.mjs';

const PHONE = '13800000131';
const PASSWORD = 'e2e-pass-131';

let desk;
let fake;
let home;
let config;
let app;
let pet;
before(async () => {
  fake = await startFakeService({ accounts: [{ phone: PHONE, password: PASSWORD, userId: 'u131' }] });
  desk = await startDesktop();
  home = await mkdtemp(join(tmpdir(), 'kestrow-e2e-home-'));
  config = await mkdtemp(join(tmpdir(), 'kestrow-e2e-cfg-'));
  await mkdir(join(config, 'com.kestrow.shell'), { recursive: true });
  await writeFile(join(config, 'com.kestrow.shell', 'settings.json'), JSON.stringify({ serverUrl: fake.url, account: PHONE }));
  app = await startKestrow(desk, { probe: true, config, env: { HOME: home } });
  ({ pet } = await signInFromCard(desk, app, fake, { password: PASSWORD }));
});
after(async () => {
  await app?.stop();
  await desk?.stop();
  await fake?.close();
  for (const dir of [home, config]) await rm(dir, { recursive: true, force: true }).catch(() => {});
});

const file = (name) => join(config, 'com.kestrow.shell', name);
const storedWatches = async () => JSON.parse(await readFile(file('settings.json'), 'utf8')).watches ?? [];
const lines = async () => JSON.parse(await readFile(file('transcript.json'), 'utf8').catch(() => '[]')).map((e) => e.content);
const tool = (args) => fake.requestTool('local_watch', args, { timeoutMs: 30000 });
const create = (args) => tool({ action: 'create', ...args });
const listed = async () => (await tool({ action: 'list' })).data;
const logWatch = (n) => ({ kind: 'file_signal', target: join(home, 'logs', `job-${n}.log`) });
const targets = (list) => list.map((w) => w.target).sort();

test('a log watched before it exists reports its first line "完成"', { timeout: 180000 }, async () => {
  await mkdir(join(home, 'logs'), { recursive: true });
  const made = await create({ kind: 'file_signal', target: join(home, 'logs', 'task.log') });
  assert.equal(made.data.created, true, JSON.stringify(made));
  assert.match(made.data.message, /（文件现在还不存在，出现后自动开始盯）$/);
  await new Promise((ok) => setTimeout(ok, 6000)); // a tick passes with no file
  await appendFile(join(home, 'logs', 'task.log'), '完成\n');
  await waitFor('the notice', async () => (await lines()).some((l) => l.startsWith('👀 盯到了：') && l.includes('\n完成\n')),
    { timeout: 60000, every: 250 });
  assert.deepEqual((await tool({ action: 'cancel', id: made.data.id })).data, { cancelled: true, id: made.data.id });
});

test('a cancel in the settings window during a burst of creations removes only its watch', { timeout: 300000 }, async () => {
  for (let i = 0; i < 5; i += 1) assert.equal((await create(logWatch(i))).data.created, true);
  await pet.eval('window.kestrow.openSettings(); true');
  const settings = await app.page('/settings.html');
  await waitFor('five rows', () => settings.eval(`document.querySelectorAll('#watches .watch').length === 5`), { timeout: 60000 });
  const burst = Array.from({ length: 20 }, (_, i) => create(logWatch(100 + i)));
  await settings.eval(`(function () {
    var row = Array.from(document.querySelectorAll('#watches .watch')).find(function (r) { return r.textContent.indexOf('job-0.log') >= 0; });
    row.querySelector('button').click();
    return true;
  })()`);
  const answers = await Promise.all(burst);
  assert.ok(answers.every((a) => a.data.created), JSON.stringify(answers.find((a) => !a.data.created)));
  const want = [1, 2, 3, 4, ...Array.from({ length: 20 }, (_, i) => 100 + i)].map((n) => logWatch(n).target).sort();
  await waitFor('the store settled', async () => JSON.stringify(targets(await storedWatches())) === JSON.stringify(want),
    { timeout: 60000, every: 250 });
  assert.deepEqual(targets((await listed()).watches), want);
  await waitFor('the settings list', () => settings.eval(`document.querySelectorAll('#watches .watch').length === 24`), { timeout: 60000 });
});

test('receipts still waiting when their watches are cancelled are never shown; the transcript keeps them', { timeout: 180000 }, async () => {
  const burst = Array.from({ length: 20 }, (_, i) => logWatch(100 + i).target);
  const receipt = (target) => '👀 开始盯：' + target + '\n想停就说「别盯了」。';
  // The receipts of the burst above are still waiting their turn, 5.4 s apart.
  const waiting = await pet.eval(`pushQ.map((x) => (x && typeof x === 'object' ? x.text : String(x)))`);
  assert.ok(waiting.length >= 3, String(waiting.length));
  const ids = (await listed()).watches.filter((w) => burst.includes(w.target)).map((w) => w.id);
  assert.equal(ids.length, 20);
  for (const id of ids) assert.equal((await tool({ action: 'cancel', id })).data.cancelled, true);
  const shownBefore = await pet.eval('window.__bubbleTexts.length');
  // Skipped, not said one by one (that would take 5.4 s each): only receipts of watches
  // still kept are left to say.
  await waitFor('the queue drained', () => pet.eval('pushQ.length === 0 && !pushShowing'), { timeout: 60000, every: 250 });
  const shownAfter = (await pet.eval('window.__bubbleTexts')).slice(shownBefore);
  for (const target of burst) assert.ok(!shownAfter.includes(receipt(target)), target);
  const logged = await lines();
  for (const target of burst) assert.ok(logged.includes(receipt(target)), target);
});

test('two hundred creations at once: every "created" is kept, stored and listed; the rest are refused', { timeout: 180000 }, async () => {
  const before = (await listed()).count;
  const answers = await Promise.all(Array.from({ length: 200 }, (_, i) => create(logWatch(1000 + i))));
  const made = answers.filter((a) => a.data.created);
  const refused = answers.filter((a) => !a.data.created);
  assert.equal(made.length, 50 - before);
  for (const r of refused) assert.match(r.data.error, /^已经在盯 50 件事了，盯得太多了/);
  await waitFor('fifty stored', async () => (await storedWatches()).length === 50, { timeout: 60000, every: 250 });
  const list = await listed();
  assert.equal(list.count, 50);
  const ids = new Set(list.watches.map((w) => w.id));
  for (const m of made) assert.ok(ids.has(m.data.id), m.data.id);
  assert.deepEqual((await storedWatches()).map((w) => w.id).sort(), [...ids].sort());
});
