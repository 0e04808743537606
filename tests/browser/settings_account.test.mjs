// The settings page's account block and version row in Chromium, with the recording
// bridge and Playwright's clock: the guard, the account text, the product row, the server
// warning, the hidden server row and the manual update check.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness, stillClock } from './harness.mjs';

const MAIN = 'https://vorna.invalid';
const TEST = 'https://vorna.invalid:3201';

let h;
before(async () => { h = await startHarness(); });
after(async () => { await h.close(); });

// Runs after the recording bridge: hides some of its members, as an older bridge would.
const without = (names) => `(() => {
  const inner = window.kestrow;
  const gone = new Set(${JSON.stringify(names)});
  window.kestrow = new Proxy({}, {
    get: (t, n) => (gone.has(n) ? undefined : inner[n]),
    has: (t, n) => !gone.has(n),
  });
})();`;

// adapter: false answers 404 for the service adapter; adapter: 'text' serves that text
// in its place; `missing` hides bridge members.
async function openSettings({ adapter = true, missing = [], responses = {} } = {}) {
  const init = missing.length ? without(missing) : undefined;
  const p = await h.open('settings.html', { responses: { appVersion: { version: '0.1.3', build: '12:33' }, ...responses }, init });
  if (adapter === false) await p.page.route('**/private/brain.js', (r) => r.fulfill({ status: 404, body: '' }));
  if (typeof adapter === 'string') {
    await p.page.route('**/private/brain.js', (r) => r.fulfill({ status: 200, contentType: 'text/javascript', body: adapter }));
  }
  await stillClock(p.page, new Date('2026-12-01T10:00:10'));
  await p.goto();
  await settle(p);
  return p;
}

// Lets the page's promise chains finish (the bridge answers at once).
const settle = (p) => p.page.evaluate(async () => { for (let i = 0; i < 10; i += 1) await Promise.resolve(); });

const view = (p) => p.page.evaluate(() => {
  const $ = (id) => document.getElementById(id);
  const on = (id) => !$(id).hidden;
  return {
    block: on('account'),
    version: $('verTxt').textContent,
    account: $('acctTxt').textContent,
    out: on('acctOut'),
    links: on('acctLinks') && on('acctLinksNote'),
    warn: on('srvWarn') ? $('srvWarn').textContent : null,
    row: on('srvRow'),
    note: on('updNote') ? $('updNote').textContent : null,
    checking: $('chkUpd').disabled,
    servers: [...$('srvSel').options].map((o) => o.value),
    selected: $('srvSel').value,
  };
});

const named = async (p, name) => (await p.calls()).filter((c) => c.name === name).map((c) => c.args);

test('the guard: no adapter, no servers, or no setServer leave the block hidden and the version row unwired', async () => {
  const cases = [
    { adapter: false },
    { adapter: 'window.KESTROW_BRAIN = { label: "VORNA", servers: [], links: function () { return {}; } };' },
    { missing: ['setServer'] },
  ];
  for (const c of cases) {
    const p = await openSettings(c);
    await p.page.click('#chkUpd');
    for (let i = 0; i < 5; i += 1) await p.page.click('#heading');
    await settle(p);
    const v = await view(p);
    assert.deepEqual([v.block, v.version, v.note, v.checking, v.row], [false, 'Kestrow', null, false, false], JSON.stringify(c));
    // The page's other sections listen to their own events ("store:changed").
    const used = (await p.calls()).filter((x) => x.name !== 'on' || x.args[0] === 'auth:session').map((x) => x.name);
    assert.deepEqual(used.filter((n) => ['appVersion', 'updateCheck', 'settings', 'currentSession', 'on'].includes(n)), [],
      JSON.stringify(c));
    assert.deepEqual(p.errors, []);
  }
});

test('the account text follows the settings, the session and every auth:session', async () => {
  const p = await openSettings({ responses: { settings: { account: '13900000001', serverUrl: MAIN }, currentSession: null } });
  let v = await view(p);
  assert.deepEqual([v.block, v.account, v.out, v.links, v.warn, v.version], [true, '未登录', false, true, null, 'Kestrow 0.1.3 · build 12:33']);
  assert.deepEqual(v.servers, [MAIN, TEST]);

  const steps = [
    [{ token: 't1', user: { phone: '13700000000' } }, '已登录 13900000001', true],
    [{ token: 't2', account: '13800000009', user: { phone: '13700000000' } }, '已登录 13800000009', true],
    [null, '未登录', false],
    [{ token: 't3', user: {} }, '已登录 13800000009', true],
  ];
  for (const [session, text, out] of steps) {
    await p.fire('auth:session', session);
    v = await view(p);
    assert.deepEqual([v.account, v.out], [text, out], JSON.stringify(session));
  }
  await p.page.click('#acctOut');
  assert.deepEqual(await named(p, 'logout'), [[]]);

  // No saved account: the session user's phone is the fallback.
  const q = await openSettings({ responses: { settings: {}, currentSession: { token: 't', user: { phone: '13700000000' } } } });
  assert.equal((await view(q)).account, '已登录 13700000000');
});

test('the product row needs links and openExternal; its buttons open the two fixed addresses', async () => {
  const p = await openSettings({ responses: { settings: { serverUrl: 'https://not-listed.invalid' } } });
  let v = await view(p);
  assert.equal(v.links, true);
  assert.equal(v.selected, MAIN, 'a saved server not in the list leaves the first entry');
  assert.equal(v.warn, null);
  await p.page.click('#openWeb');
  await p.page.click('#openSite');
  assert.deepEqual(await named(p, 'openExternal'), [[MAIN + '/app/'], ['https://www.vorna.invalid/']]);

  const q = await openSettings({ missing: ['openExternal'] });
  v = await view(q);
  assert.deepEqual([v.block, v.links], [true, false]);
});

test('the server warning shows for the second server only; choosing one stores it and repaints', async () => {
  const cases = [[MAIN, null], [TEST, '当前连的是「测试服 :3201」，不是正式服。'], ['https://unknown.invalid', null], [undefined, null]];
  for (const [url, warn] of cases) {
    const p = await openSettings({ responses: { settings: url === undefined ? {} : { serverUrl: url } } });
    assert.equal((await view(p)).warn, warn, String(url));
  }
  const p = await openSettings({ responses: { settings: { serverUrl: MAIN } } });
  for (let i = 0; i < 5; i += 1) await p.page.click('#heading');
  await p.page.selectOption('#srvSel', TEST);
  assert.equal((await view(p)).warn, '当前连的是「测试服 :3201」，不是正式服。');
  await p.page.selectOption('#srvSel', MAIN);
  assert.equal((await view(p)).warn, null);
  assert.deepEqual(await named(p, 'setServer'), [[TEST], [MAIN]]);
});

test('five taps less than 900 ms apart reveal the server row; a slower fifth tap does not', async () => {
  const tapAfter = async (p, ms) => { await p.page.clock.runFor(ms); await p.page.click('#heading'); };
  const cases = [
    { gaps: [0, 899, 899, 899, 899], shown: true },
    { gaps: [0, 100, 100, 100, 1000], shown: false },
    { gaps: [0, 100, 100, 100, 900], shown: false },
    { gaps: [0, 100, 100, 100, 1000, 100, 100, 100, 100], shown: true },
  ];
  for (const { gaps, shown } of cases) {
    const p = await openSettings();
    for (const g of gaps) await tapAfter(p, g);
    assert.equal((await view(p)).row, shown, JSON.stringify(gaps));
  }
});

test('the update check: disabled while it runs, then each answer in the note, as text', async () => {
  const p = await openSettings({ responses: { updateCheck: { __pending: true } } });
  await p.page.click('#chkUpd');
  let v = await view(p);
  assert.deepEqual([v.checking, v.note], [true, '正在检查…']);

  const answers = [
    [{ error: '<b>网络</b>不通' }, '检查失败：<b>网络</b>不通'],
    [{ version: '0.2.0', current: '0.1.3', notes: '' }, '有新版本 0.2.0，豆团旁边弹了确认，去那里点「更新」。'],
    [{ version: null }, '已经是最新版。'],
  ];
  for (const [answer, note] of answers) {
    const q = await openSettings({ responses: { updateCheck: answer } });
    await q.page.click('#chkUpd');
    await settle(q);
    v = await view(q);
    assert.deepEqual([v.checking, v.note], [false, note]);
    assert.equal(await q.page.evaluate(() => document.getElementById('updNote').childElementCount), 0);
  }
});
