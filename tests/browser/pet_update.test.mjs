// The pet page's update prompts in Chromium: events fired through the recording bridge,
// the confirm box answered by clicks, the speech recorded at the bubble, Playwright's clock.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { startHarness, stillClock } from './harness.mjs';

const FAKES = readFileSync(new URL('./support/fake-bodies.js', import.meta.url), 'utf8');
let h;
before(async () => { h = await startHarness(); });
after(async () => { await h.close(); });

async function openPet({ adapter = true, responses = {} } = {}) {
  const p = await h.open('pet.html', { responses: { cfgAll: {}, ...responses }, init: FAKES });
  if (!adapter) await p.page.route('**/private/brain.js', (r) => r.fulfill({ status: 404, body: '' }));
  await stillClock(p.page, new Date('2026-12-01T10:00:03'));
  await p.goto();
  await p.page.clock.runFor(300);
  // Every line the pet says, with its hold time.
  await p.page.evaluate(() => {
    window.__said = [];
    const say = bubble.say;
    bubble.say = function (text, opts) {
      window.__said.push([text, opts && opts.hold]);
      return say.apply(this, arguments);
    };
  });
  return p;
}

const said = (p) => p.page.evaluate(() => window.__said.slice());
const settle = (p) => p.page.evaluate(async () => { for (let i = 0; i < 10; i += 1) await Promise.resolve(); });
const box = (p) => p.page.evaluate(() => {
  const el = document.getElementById('confirm');
  if (el.style.display === 'none') return null;
  return {
    text: document.getElementById('confirm-msg').textContent,
    ok: document.getElementById('confirm-ok').textContent,
    no: document.getElementById('confirm-no').textContent,
    danger: el.classList.contains('danger'),
    // The message is laid out in plain parts of text; anything below them would be markup.
    markup: document.querySelectorAll('#confirm-msg > * *, #confirm-msg > :not(div)').length,
  };
});
const named = async (p, name) => (await p.calls()).filter((c) => c.name === name);
const TAIL = '\n现在更新吗？装好会自动重启。';

test('the question: version line, notes only when there are any, cut at 160 characters, shown as text', async () => {
  const long = '一'.repeat(150) + 'abcdefghij' + 'XYZ…';
  const cases = [
    [{ version: '0.2.0', current: '0.1.3' }, '有新版本 0.2.0（现在是 0.1.3）' + TAIL],
    [{ version: '0.2.0', current: '0.1.3', notes: '   \n  ' }, '有新版本 0.2.0（现在是 0.1.3）' + TAIL],
    [{ version: '0.2.0', current: '0.1.3', notes: long }, '有新版本 0.2.0（现在是 0.1.3）：\n' + long.slice(0, 160) + TAIL],
    [{ version: '1.0.0', current: '0.9.9', notes: '  修好了<b>气泡</b>\n更快  ' },
      '有新版本 1.0.0（现在是 0.9.9）：\n修好了<b>气泡</b>\n更快' + TAIL],
  ];
  for (const adapter of [true, false]) {
    const p = await openPet({ adapter });
    for (const [m, text] of cases) {
      await p.fire('update:available', m);
      assert.deepEqual(await box(p), { text, ok: '更新', no: '取消', danger: false, markup: 0 });
      await p.page.click('#confirm-no');
      await settle(p);
      assert.equal(await box(p), null);
    }
    assert.deepEqual(await said(p), cases.map(() => ['好，下次再说。', 2000]));
    assert.deepEqual(await named(p, 'updateInstall'), []);
  }
});

test('an announcement while another question shows is answered no at once', async () => {
  const p = await openPet();
  await p.page.evaluate(() => { window.__first = askConfirm('它想复制文件：\na\n→ b', {}); });
  await p.fire('update:available', { version: '0.2.0', current: '0.1.3' });
  await settle(p);
  assert.equal((await box(p)).text, '它想复制文件：\na\n→ b');
  assert.deepEqual(await said(p), [['好，下次再说。', 2000]]);
  await p.page.click('#confirm-ok');
  assert.equal(await p.page.evaluate(() => window.__first), true);
  assert.deepEqual(await named(p, 'updateInstall'), []);
});

test('yes starts the download once per answer and reports a failed install as text', async () => {
  const cases = [
    [{ ok: true }, []],
    [{ error: '<i>没有待安装的更新，先检查一次</i>' }, [['更新没成功：<i>没有待安装的更新，先检查一次</i>', 7000]]],
  ];
  for (const [answer, more] of cases) {
    const p = await openPet({ responses: { updateInstall: answer } });
    await p.fire('update:available', { version: '0.2.0', current: '0.1.3', notes: 'x' });
    await p.page.click('#confirm-ok');
    await settle(p);
    assert.deepEqual(await said(p), [['开始下载更新…', 8000], ...more]);
    assert.equal((await named(p, 'updateInstall')).length, 1);
    if (more.length) {
      const shown = await p.page.evaluate(() => [bubble.el.textContent, bubble.el.querySelectorAll('i').length]);
      assert.ok(shown[0].includes(more[0][0]), shown[0]);
      assert.equal(shown[1], 0);
    }
    // A second announcement is a fresh question; a second yes starts a second install.
    await p.fire('update:available', { version: '0.2.0', current: '0.1.3' });
    await p.page.click('#confirm-ok');
    await settle(p);
    assert.equal((await named(p, 'updateInstall')).length, 2);
  }
});

test('progress replaces the bubble; ready says so and asks for the restart 1.5 s later', async () => {
  for (const adapter of [true, false]) {
    const p = await openPet({ adapter });
    await p.fire('update:progress', { pct: 42, got: 42, total: 100 });
    await p.fire('update:progress', { pct: 57, got: 57, total: 100 });
    assert.ok((await p.page.evaluate(() => bubble.el.textContent)).includes('下载中 57%'));
    await p.fire('update:ready', null);
    assert.deepEqual(await said(p), [['下载中 42%', 4000], ['下载中 57%', 4000], ['装好了，重启一下。', 3000]]);
    await p.page.clock.runFor(1499);
    assert.deepEqual(await named(p, 'updateRestart'), []);
    await p.page.clock.runFor(1);
    assert.equal((await named(p, 'updateRestart')).length, 1);
    await p.page.clock.runFor(1000);
    assert.equal((await named(p, 'updateRestart')).length, 1);
  }
});

test('an announcement without a payload or a version does nothing', async () => {
  const p = await openPet();
  for (const m of [null, undefined, {}, { version: '', current: '0.1.3' }, { version: null }]) {
    await p.fire('update:available', m);
  }
  await settle(p);
  assert.equal(await box(p), null);
  assert.deepEqual(await said(p), []);
  assert.deepEqual(p.errors, []);
});
