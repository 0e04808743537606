// The chat window in Chromium with the recording bridge: its load with and without the
// service adapter, the log and its events, its own sign-in through the real adapter
// against the fake service, and sending through the relay.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';
import { startFakeService } from '../fakes/assistant-service.mjs';

const PHONE = '13800000021';
const PASSWORD = 'chat-secret-77';

let h;
let fake;
before(async () => {
  fake = await startFakeService({ accounts: [{ phone: PHONE, password: PASSWORD, userId: 'u-chat' }] });
  h = await startHarness();
});
after(async () => {
  await h?.close();
  await fake?.close();
});

// Opens chat.html and waits until it has drawn its log and chosen login or chat.
// adapter: false answers 404 for the service adapter; `servers` hands the adapter a list.
async function openChat({ adapter = true, servers, responses = {} } = {}) {
  const init = servers ? `window.KESTROW_SERVERS = ${JSON.stringify(servers)};` : undefined;
  const p = await h.open('chat.html', { responses, init });
  if (!adapter) await p.page.route('**/private/brain.js', (r) => r.fulfill({ status: 404, body: '' }));
  p.console = [];
  p.page.on('console', (m) => p.console.push(m.text()));
  await p.goto();
  await p.page.evaluate(() => window.KestrowChat.ready);
  return p;
}

const view = (p) => p.page.evaluate(() => {
  const $ = (id) => document.getElementById(id);
  return {
    login: !$('login').hidden,
    log: !$('log').hidden,
    bar: !$('send-bar').hidden,
    focused: document.activeElement ? document.activeElement.id : '',
    rows: [...$('log').children].map((e) => [e.className, e.textContent]),
    markup: $('log').querySelectorAll('.msg *').length,
    err: $('login-err').textContent,
  };
});

const named = async (p, name) => (await p.calls()).filter((c) => c.name === name).map((c) => c.args);

const ENTRIES = [
  { role: 'user', content: '你好', ts: 1 },
  { role: 'assistant', content: '<b>嗨</b> <img src=x onerror="window.__pwned=1">', ts: 2 },
  { role: 'system', content: '别的角色', ts: 3 },
];
const ROWS = [['row me', '你好'], ['row', ENTRIES[1].content], ['row', '别的角色']];

test('load: without an adapter, or with a signed-in session, the log shows at once with the field focused', async () => {
  for (const mode of ['no adapter', 'session with a token']) {
    const p = await openChat({
      adapter: mode === 'no adapter',
      responses: { transcript: ENTRIES, currentSession: { token: 'tok-1', user: {}, serverUrl: 'x', account: PHONE } },
    });
    const v = await view(p);
    assert.deepEqual([v.login, v.log, v.bar, v.focused], [false, true, true, 'send-text'], mode);
    assert.deepEqual(v.rows, ROWS, mode);
    assert.equal(v.markup, 0, 'content is text, never markup');
    assert.equal(await p.page.evaluate(() => window.__pwned), undefined);
  }
});

test('load with an adapter and no session: the login section, filled from the adapter and the saved settings', async () => {
  const production = 'https://vorna.invalid';
  const cases = [
    { saved: { account: PHONE, serverUrl: 'https://vorna.invalid:3201' }, selected: 1, session: null },
    { saved: { account: PHONE, serverUrl: 'https://elsewhere.invalid' }, selected: 0, session: { token: '' } },
    { saved: { __reject: 'settings.json unreadable' }, selected: 0, account: '', session: { __reject: 'no state' } },
  ];
  for (const c of cases) {
    {
      const session = c.session;
      const p = await openChat({ responses: { transcript: [], settings: c.saved, currentSession: session } });
      const v = await view(p);
      assert.deepEqual([v.login, v.log, v.bar], [true, false, false], JSON.stringify([c, session]));
      const form = await p.page.evaluate(() => ({
        title: document.getElementById('login-title').textContent,
        caption: document.getElementById('login-account-cap').textContent,
        servers: [...document.getElementById('login-server').options].map((o) => [o.value, o.textContent]),
        selected: document.getElementById('login-server').selectedIndex,
        account: document.getElementById('login-account').value,
      }));
      assert.deepEqual(form, {
        title: '登录 VORNA',
        caption: '手机号',
        servers: [[production, '正式服'], ['https://vorna.invalid:3201', '测试服 :3201']],
        selected: c.selected,
        account: c.account ?? PHONE,
      });
    }
  }
});

test('a sign-in in another window shows the log for good; a sign-out leaves it and lines still reach the pet', async () => {
  const p = await openChat({ responses: { transcript: ENTRIES, currentSession: null } });
  assert.equal((await view(p)).login, true);
  await p.fire('auth:session', null);
  assert.equal((await view(p)).login, true);
  await p.fire('auth:session', { token: 'tok-3', user: {}, serverUrl: 'x', account: PHONE });
  let v = await view(p);
  assert.deepEqual([v.login, v.log, v.bar, v.focused], [false, true, true, 'send-text']);
  assert.deepEqual(v.rows, ROWS);
  await p.fire('auth:session', null);
  v = await view(p);
  assert.deepEqual([v.login, v.log, v.bar], [false, true, true]);
  // The pet, signed out, answers such a line with its sign-in card.
  await p.page.fill('#send-text', '在吗');
  await p.page.press('#send-text', 'Enter');
  assert.deepEqual(await named(p, 'ask'), [['在吗']]);
});

test('the log: empty note, appends (also behind the login section), reset, and scrolling to the newest row', async () => {
  const p = await openChat({ responses: { transcript: [] } });
  assert.deepEqual((await view(p)).rows, [['empty', '还没说过话。']]);
  await p.fire('transcript:append', { role: 'user', content: '第一句', ts: 5 });
  await p.fire('transcript:append', { role: 'assistant', content: '回你', ts: 6 });
  let v = await view(p);
  assert.equal(v.login, true);
  assert.deepEqual(v.rows, [['row me', '第一句'], ['row', '回你']]);
  await p.fire('transcript:reset', null);
  assert.deepEqual((await view(p)).rows, [['empty', '还没说过话。']]);

  const many = Array.from({ length: 80 }, (_, i) => ({ role: i % 2 ? 'assistant' : 'user', content: '第 ' + i + ' 句', ts: i }));
  const q = await openChat({ adapter: false, responses: { transcript: many } });
  await q.fire('transcript:append', { role: 'assistant', content: '最新', ts: 99 });
  const scroll = await q.page.evaluate(() => {
    const log = document.getElementById('log');
    return { bottom: log.scrollHeight - log.clientHeight - log.scrollTop, scrolls: log.scrollHeight > log.clientHeight };
  });
  assert.ok(scroll.scrolls);
  assert.ok(scroll.bottom < 2, JSON.stringify(scroll));
  v = await view(q);
  assert.equal(v.rows.length, 81);
  assert.deepEqual(v.rows.at(-1), ['row', '最新']);
});

test('a transcript that is not a list, or a failed read, draws an empty log and the page still sets up', async () => {
  const answers = [
    { answer: { role: 'user', content: 'an object, as a hand-edited file may hold' }, rows: [] },
    { answer: { __reject: 'read failed' }, rows: [] },
    { answer: 'text', rows: [] },
    { answer: [null, 5, 'x', [1, 2], { role: 'user', content: '留下' }], rows: [['row me', '留下']] },
  ];
  for (const { answer, rows } of answers) {
    for (const adapter of [false, true]) {
      const p = await openChat({ adapter, responses: { transcript: answer } });
      const v = await view(p);
      assert.deepEqual(v.rows, rows.length ? rows : [['empty', '还没说过话。']], JSON.stringify(answer));
      if (adapter) {
        assert.equal(v.login, true);
        assert.equal(await p.page.evaluate(() => document.getElementById('login-server').options.length), 2);
      } else {
        assert.deepEqual([v.log, v.bar, v.focused], [true, true, 'send-text']);
      }
      assert.deepEqual(p.errors, []);
    }
  }
});

test('sign-in: missing fields, refusals shown as text, and a success that publishes the session without the password', async () => {
  const servers = [{ label: '本地', url: fake.url }, { label: '本地备用', url: fake.url + '/' }];
  const p = await openChat({ servers, responses: { transcript: [], settings: {} } });
  const { page } = p;
  const loginRequests = () => fake.requests('/auth/login').length;
  const before = loginRequests();

  await page.fill('#login-account', '   ');
  await page.fill('#login-password', PASSWORD);
  await page.click('#login-go');
  assert.equal((await view(p)).err, '账号和密码都要填');
  await page.fill('#login-account', PHONE);
  await page.fill('#login-password', '');
  await page.click('#login-go');
  assert.equal((await view(p)).err, '账号和密码都要填');
  assert.equal(loginRequests(), before);

  const refusals = [
    { refuse: null, password: 'wrong', shown: '手机号或密码错误' },
    { refuse: { status: 401, body: { ok: false, error: '<img src=x onerror="window.__pwned=1">坏了' } }, shown: '<img src=x onerror="window.__pwned=1">坏了' },
    { refuse: { status: 500, body: { ok: false } }, shown: '登录失败' },
  ];
  for (const r of refusals) {
    if (r.refuse) fake.refuseNext('/auth/login', r.refuse);
    await page.fill('#login-password', r.password ?? PASSWORD);
    const during = await page.evaluate(() => {
      document.getElementById('login-go').click();
      return [document.getElementById('login-err').textContent, document.getElementById('login-go').disabled];
    });
    assert.deepEqual(during, ['登录中…', true]);
    await page.waitForFunction(() => document.getElementById('login-err').textContent !== '登录中…');
    const after = await page.evaluate(() => ({
      err: document.getElementById('login-err').textContent,
      markup: document.getElementById('login-err').childElementCount,
      enabled: !document.getElementById('login-go').disabled,
    }));
    assert.deepEqual(after, { err: r.shown, markup: 0, enabled: true });
  }
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.deepEqual(await named(p, 'publishSession'), []);

  await page.selectOption('#login-server', fake.url + '/');
  await page.fill('#login-account', `  ${PHONE} `);
  await page.fill('#login-password', PASSWORD);
  await page.press('#login-password', 'Enter');
  await page.waitForFunction(() => !document.getElementById('log').hidden);
  const published = await named(p, 'publishSession');
  assert.equal(published.length, 1);
  const [session] = published[0];
  assert.deepEqual(Object.keys(session).sort(), ['account', 'serverUrl', 'token', 'user']);
  assert.equal(session.serverUrl, fake.url + '/');
  assert.equal(session.account, PHONE);
  assert.match(session.token, /^tok-/);
  assert.equal(session.user.userId, 'u-chat');
  const v = await view(p);
  assert.deepEqual([v.login, v.log, v.bar, v.err], [false, true, true, '']);
  assert.equal(await page.inputValue('#login-password'), '');
  assert.ok(!JSON.stringify(await p.calls()).includes(PASSWORD), 'the password reaches no bridge call');
  assert.ok(!p.console.some((line) => line.includes(PASSWORD)), 'nor the console');
});

test('sending: Enter and the button relay the trimmed line once; the log waits for the transcript', async () => {
  for (const adapter of [false, true]) {
    const p = await openChat({ adapter, responses: { transcript: [], currentSession: { token: 'tok-2' } } });
    const { page } = p;
    await page.fill('#send-text', '  你好呀  ');
    await page.press('#send-text', 'Enter');
    await page.fill('#send-text', '第二句');
    await page.click('#send-go');
    await page.fill('#send-text', '    ');
    await page.press('#send-text', 'Enter');
    await page.click('#send-go');
    assert.deepEqual(await named(p, 'ask'), [['你好呀'], ['第二句']]);
    assert.equal(await page.inputValue('#send-text'), '    ');
    assert.deepEqual((await view(p)).rows, [['empty', '还没说过话。']]);
    await p.fire('transcript:append', { role: 'user', content: '你好呀', ts: 7 });
    assert.deepEqual((await view(p)).rows, [['row me', '你好呀']]);
  }
});
