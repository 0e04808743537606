// The settings window's macro editor and watch list in Chromium with the recording bridge
// and Playwright's clock.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness, stillClock } from './harness.mjs';

let h;
before(async () => { h = await startHarness(); });
after(async () => { await h.close(); });

const APPS = [
  { name: 'Files', path: '/usr/share/applications/org.gnome.Files.desktop' },
  { name: 'Editor', path: '/usr/share/applications/old-editor.desktop' },
  { name: 'Editor', path: '/home/u/.local/share/applications/editor.desktop' },
];

async function openLists({ macros = [], watches = [], apps = APPS } = {}) {
  const p = await h.open('settings.html', {
    responses: { cfgAll: {}, storeGet: { __byArg: { macros, watches } }, listApps: apps },
    viewport: { width: 580, height: 900 },
  });
  // The clock stands still between steps, so timings do not depend on the machine's load.
  await stillClock(p.page, new Date('2026-12-01T10:00:01'));
  await p.goto();
  await p.page.waitForFunction(() => window.KestrowSettingsLists && window.KestrowSettingsLists.page);
  await p.page.clock.runFor(10);
  return p;
}

const named = async (p, name) => (await p.calls()).filter((c) => c.name === name).map((c) => c.args);
const stored = async (p, key) => (await named(p, 'storeSet')).filter(([k]) => k === key).map(([, v]) => v);
const chips = (p) => p.page.$$eval('#macros .appname', (els) => els.map((e) => e.textContent));
const NEW = { trigger: '', apps: [], urls: [], briefing: false };

test('a burst of typing is saved once, 350 ms after the last key, with the trigger trimmed', async () => {
  const p = await openLists();
  assert.equal(await p.page.textContent('#macros'),
    '还没有口令。点下面「新建口令」，比如建一条「开工」：一句话打开每天要用的应用和网页。');
  await p.page.getByRole('button', { name: '＋ 新建口令' }).click();
  await p.page.clock.runFor(1000);
  assert.deepEqual(await stored(p, 'macros'), [], 'a new card alone is not saved');

  const trigger = p.page.getByPlaceholder('例如：开工');
  await trigger.focus();
  for (const key of [' ', 'k', 'a', 'i', ' ']) {
    await p.page.keyboard.type(key);
    await p.page.clock.runFor(100);
  }
  await p.page.clock.runFor(249);
  assert.deepEqual(await stored(p, 'macros'), []);
  await p.page.clock.runFor(1);
  assert.deepEqual(await stored(p, 'macros'), [[{ ...NEW, trigger: 'kai' }]]);
  assert.equal(await trigger.inputValue(), ' kai ');
});

test('the program picker: an exact name, pasted paths, an unknown name', async () => {
  const p = await openLists({ macros: [{ ...NEW, trigger: '开工' }] });
  const pick = p.page.locator('#macros input[list=appsdl]');
  await pick.focus();
  await p.page.clock.runFor(10);
  await pick.fill('Nautilus');
  await pick.press('Enter');
  assert.deepEqual([await chips(p), await pick.inputValue(), await pick.getAttribute('placeholder')],
    [[], '', '没找到这个应用，试试从下拉里挑，或贴完整路径']);
  await p.page.clock.runFor(1000);
  assert.deepEqual(await stored(p, 'macros'), []);

  assert.deepEqual(await p.page.$$eval('#appsdl option', (os) => os.map((o) => o.value)), ['Files', 'Editor']);
  for (const text of ['  Files ', 'Editor', '/usr/share/applications/x.desktop', 'C:\\Apps\\foo.exe', 'files']) {
    await pick.fill(text);
    await pick.press('Enter');
    assert.equal(await pick.inputValue(), '');
  }
  await pick.fill('/usr/share/applications/');
  await p.page.getByRole('button', { name: '添加' }).click();
  assert.deepEqual(await chips(p), ['Files', 'Editor', 'x.desktop', 'foo.exe', '/usr/share/applications/']);
  await p.page.clock.runFor(350);
  assert.deepEqual(await stored(p, 'macros'), [[{ ...NEW, trigger: '开工', apps: [
    { name: 'Files', path: APPS[0].path },
    { name: 'Editor', path: APPS[2].path },
    { name: 'x.desktop', path: '/usr/share/applications/x.desktop' },
    { name: 'foo.exe', path: 'C:\\Apps\\foo.exe' },
    { name: '', path: '/usr/share/applications/' },
  ] }]]);

  // "✕" takes one entry off.
  await p.page.locator('#macros .app').nth(1).getByTitle('移除').click();
  await p.page.clock.runFor(350);
  assert.deepEqual((await stored(p, 'macros')).at(-1)[0].apps.map((a) => a.name), ['Files', 'x.desktop', 'foo.exe', '']);
  assert.equal((await named(p, 'listApps')).length, 1);
});

test('a failed program list is never asked for again; a constructor is not a program', async () => {
  const p = await openLists({ macros: [{ ...NEW, trigger: 'x' }], apps: { __reject: 'no apps' } });
  const pick = p.page.locator('#macros input[list=appsdl]');
  for (let i = 0; i < 3; i++) {
    await pick.focus();
    await p.page.clock.runFor(10);
    await pick.blur();
  }
  await p.page.getByRole('button', { name: '＋ 新建口令' }).click();
  await p.page.clock.runFor(10);
  assert.equal((await named(p, 'listApps')).length, 1);
  await pick.first().fill('constructor');
  await pick.first().press('Enter');
  assert.deepEqual(await chips(p), []);
});

test('the web field stores its non-empty lines; the check box and delete save the list', async () => {
  const p = await openLists({ macros: [{ trigger: 'a', apps: [], urls: ['https://old.example'], briefing: false }, { trigger: 'b' }] });
  const urls = p.page.locator('#macros textarea').first();
  assert.equal(await urls.inputValue(), 'https://old.example');
  await urls.fill(' example.com/a \n\n\r\nhttps://example.org  \r\n');
  await p.page.locator('#macros input[type=checkbox]').nth(1).check();
  await p.page.clock.runFor(350);
  assert.deepEqual(await stored(p, 'macros'), [[
    { trigger: 'a', apps: [], urls: ['example.com/a', 'https://example.org'], briefing: false },
    { trigger: 'b', apps: [], briefing: true },
  ]]);
  for (let i = 0; i < 2; i++) await p.page.getByRole('button', { name: '删除这条口令' }).first().click();
  await p.page.clock.runFor(350);
  assert.deepEqual((await stored(p, 'macros')).at(-1), []);
  assert.match(await p.page.textContent('#macros'), /^还没有口令。/);
});

test('a rejected macro read leaves the section blank', async () => {
  const p = await openLists({ macros: { __reject: 'read failed' } });
  assert.equal(await p.page.$eval('#macros', (e) => e.childElementCount), 0);
  assert.equal(await p.page.textContent('#watches'), '现在没有在盯的事。');
});

test('watch rows come from the slot and from store:changed, and cancel at once', async () => {
  const p = await openLists({ watches: [
    { id: 'w1', kind: 'print', target: '打印队列', note: '合同' },
    { id: 'w2', kind: 'process_exit', target: 'ffmpeg', started: '10:32:05' },
    { id: 'w3', kind: 'toString', target: '/var/log/x.log', keyword: 'done' },
    { id: 'w4', kind: 'file_signal', target: '/tmp/a', note: '导出', keyword: 'ok', started: 't' },
  ] });
  const rows = () => p.page.$$eval('#watches .watch', (rs) => rs.map((r) => [
    r.querySelector('.tag').textContent, r.querySelector('.wtext').textContent, r.querySelector('.wtext').title]));
  assert.deepEqual(await rows(), [
    ['打印', '合同 · 打印队列', '打印队列'],
    ['进程结束', 'ffmpeg（10:32:05 启动的那个）', 'ffmpeg'],
    ['toString', '/var/log/x.log（关键词：done）', '/var/log/x.log'],
    ['文件新增', '导出 · /tmp/a（t 启动的那个）（关键词：ok）', '/tmp/a'],
  ]);

  await p.fire('store:changed', { key: 'macros', value: [] });
  await p.fire('store:changed', { key: 'watches', value: [
    { id: 'w5', kind: 'file_settle', target: '/tmp/b.mp4' }, { id: 'w6', kind: 'print', target: '打印队列' },
  ] });
  assert.deepEqual(await rows(), [['文件写完', '/tmp/b.mp4', '/tmp/b.mp4'], ['打印', '打印队列', '打印队列']]);

  await p.page.locator('#watches .watch').first().getByRole('button', { name: '取消' }).click();
  assert.deepEqual(await stored(p, 'watches'), [[{ id: 'w6', kind: 'print', target: '打印队列' }]]);
  assert.deepEqual(await rows(), [['打印', '打印队列', '打印队列']]);
  await p.page.getByRole('button', { name: '取消' }).click();
  assert.deepEqual((await stored(p, 'watches')).at(-1), []);
  assert.equal(await p.page.textContent('#watches'), '现在没有在盯的事。');
});

test('markup in watches and program names is shown as text', async () => {
  const evil = '<img src=x onerror="window.__hit=1">';
  const p = await openLists({
    macros: [{ trigger: evil, apps: [{ name: evil, path: '/x' }], urls: [evil], briefing: false }],
    watches: [{ id: 'w1', kind: evil, target: evil, note: evil, keyword: evil, started: evil }],
    apps: [{ name: evil, path: '/usr/share/applications/evil.desktop' }],
  });
  const pick = p.page.locator('#macros input[list=appsdl]');
  await pick.focus();
  await p.page.clock.runFor(10);
  await pick.fill(evil);
  await pick.press('Enter');
  await p.page.clock.runFor(1000);
  assert.equal(await p.page.$$eval('img', (x) => x.length), 0);
  assert.equal(await p.page.evaluate(() => window.__hit), undefined);
  assert.deepEqual(await chips(p), [evil, evil]);
  assert.equal(await p.page.textContent('#watches .tag'), evil);
  assert.ok((await p.page.textContent('#watches .wtext')).startsWith(evil + ' · ' + evil));
  assert.equal(await p.page.getByPlaceholder('例如：开工').inputValue(), evil);
});

test('a stored list of 100,000 watches shows its first 300 rows and counts the rest; cancel works on it', async () => {
  const p = await openLists();
  await p.page.evaluate(() => window.__kestrowFire('store:changed', {
    key: 'watches',
    value: Array.from({ length: 100000 }, (_, i) => ({ id: 'w' + i, kind: 'file_signal', target: `/logs/job-${i}.log` })),
  }));
  const shown = () => p.page.$$eval('#watches > *', (rs) => [rs.length, rs[0].textContent, rs.at(-1).textContent]);
  assert.equal(await p.page.evaluate(() => KestrowSettingsLists.WATCH_ROWS), 300);
  assert.deepEqual(await shown(), [301, '文件新增/logs/job-0.log取消', '还有 99700 条没有列出。']);

  await p.page.locator('#watches .watch').first().getByRole('button', { name: '取消' }).click();
  const written = await p.page.evaluate(() => {
    const v = window.__kestrowCalls.filter((c) => c.name === 'storeSet').at(-1).args;
    return [v[0], v[1].length, v[1][0].id, v[1].at(-1).id];
  });
  assert.deepEqual(written, ['watches', 99999, 'w1', 'w99999']);
  assert.deepEqual(await shown(), [301, '文件新增/logs/job-1.log取消', '还有 99699 条没有列出。']);
});

test('a cancel the store refuses brings the row back and says why', async () => {
  const watches = [{ id: 'w1', kind: 'print', target: '打印队列' }, { id: 'w2', kind: 'file_settle', target: '/tmp/b.mp4' }];
  const p = await openLists({ watches });
  await p.respond('storeSet', { __reject: '值太大，没有保存（上限 1 MiB）' });
  await p.page.locator('#watches .watch').first().getByRole('button', { name: '取消' }).click();
  await p.page.clock.runFor(10);
  assert.deepEqual(await p.page.$$eval('#watches > *', (rs) => rs.map((r) => r.textContent)),
    ['打印打印队列取消', '没能取消：值太大，没有保存（上限 1 MiB）', '文件写完/tmp/b.mp4取消']);
  assert.deepEqual(await stored(p, 'watches'), [[watches[1]]]);
});
