// The sign-in card, the history drawer and the file drop of the pet page in Chromium, with
// the recording bridge, Playwright's clock, the real service adapter and the fake service.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { startHarness, stillClock } from './harness.mjs';
import { startFakeService } from '../fakes/assistant-service.mjs';
import { sleep, until } from './support/steps.mjs';

const FAKES = readFileSync(new URL('./support/fake-bodies.js', import.meta.url), 'utf8');
const PHONE = '13800000021';
const PASSWORD = 'pw <b>21</b>';
const NOW_TS = new Date('2026-03-05T10:00:05').getTime(); // on the pages' clock

let h;
let fake;
before(async () => {
  fake = await startFakeService({ accounts: [{ phone: PHONE, password: PASSWORD, userId: 'u21' }] });
  h = await startHarness();
});
after(async () => { await h.close(); await fake.close(); });
beforeEach(() => fake.reset());


// The server list of this build: the fake first, a second entry after it.
function serversInit(list) {
  return `window.KESTROW_SERVERS = ${JSON.stringify(list)};`;
}

async function openPet({ settings = {}, servers, at, query = '', init = '', responses = {} } = {}) {
  const list = servers ?? [{ label: '本地', url: fake.url }, { label: '备用 :3201', url: 'http://127.0.0.1:9' }];
  const p = await h.open('pet.html' + query, {
    responses: { cfgAll: { body: 'drop' }, currentSession: null, settings, transcript: [], ...responses },
    init: `${at ? `window.__fakeAt = ${JSON.stringify(at)};` : ''}${FAKES}\n${serversInit(list)}\n${init}`,
  });
  p.console = [];
  p.page.on('console', (m) => p.console.push(m.text()));
  await stillClock(p.page, new Date('2026-03-05T10:00:01'));
  await p.goto();
  await p.page.clock.runFor(300);
  return p;
}


const calls = async (p, name) => (await p.calls()).filter((c) => c.name === name).map((c) => c.args);
const text = (p, sel) => p.page.evaluate((s) => document.querySelector(s).textContent, sel);
const bubbleText = (p) => p.page.evaluate(() => (bubble.visible() ? document.querySelector('.kestrow-bubble-scroll').textContent : null));
const shown = (p, id) => p.page.evaluate((i) => { const el = document.getElementById(i); return el.style.display !== 'none' && el.offsetWidth > 0; }, id);
const lastHot = async (p) => (await calls(p, 'setHot')).at(-1)[0];

test('the hint by label and saved server; the sign-up hint', async () => {
  const cases = [
    [true, 0, '用 VORNA 账号登录（本地）。密码只用来换一次凭证，不保存。'],
    [true, 1, '用 VORNA 账号登录（备用 :3201）。密码只用来换一次凭证，不保存。'],
    [true, 'http://elsewhere.test', '用 VORNA 账号登录。密码只用来换一次凭证，不保存。'],
    [true, null, '用 VORNA 账号登录（本地）。密码只用来换一次凭证，不保存。'],
    [false, 1, '用账号登录（备用 :3201）。密码只用来换一次凭证，不保存。'],
    [false, 'http://elsewhere.test', '用账号登录。密码只用来换一次凭证，不保存。'],
  ];
  const p = await openPet();
  const urls = [fake.url, 'http://127.0.0.1:9'];
  for (const [label, saved, hint] of cases) {
    const serverUrl = typeof saved === 'number' ? urls[saved] : saved;
    await p.respond('settings', serverUrl ? { serverUrl } : {});
    await p.page.evaluate((l) => { closeAuth(); KESTROW_BRAIN.label = l ? 'VORNA' : ''; openAuth(); }, label);
    await p.page.clock.runFor(10);
    assert.equal(await text(p, '#auth-hint'), hint, JSON.stringify([label, saved]));
  }
  await p.page.click('#auth .tab[data-mode="signup"]');
  assert.equal(await text(p, '#auth-hint'), '新账号，发个验证码到手机就行。');
  assert.equal(await text(p, '#auth-go'), '注册');
  assert.equal(await p.page.evaluate(() => authEl.classList.contains('signup')), true);
  assert.equal(await shown(p, 'auth-code'), true);
});

test('validation, refusals shown as text, and a sign-in that publishes only the token', async () => {
  const p = await openPet({ settings: { serverUrl: fake.url, account: ' ' + PHONE + ' ' } });
  await p.page.clock.runFor(1300); // the start-up card
  assert.equal(await shown(p, 'auth'), true);
  const err = () => text(p, '#auth-err');
  const go = async () => { await p.page.click('#auth-go'); await until(p, () => !authBusy); };

  assert.equal(await p.page.evaluate(() => document.activeElement.id), 'auth-pass', 'the phone is filled');
  await p.page.fill('#auth-phone', '   ');
  await p.page.fill('#auth-pass', 'x');
  await go();
  assert.equal(await err(), '手机号和密码都要填');
  await p.page.fill('#auth-phone', PHONE);
  await p.page.fill('#auth-pass', '');
  await go();
  assert.equal(await err(), '手机号和密码都要填');

  fake.refuseNext('/auth/login', { status: 401, body: { ok: false, error: '<img src=x onerror=alert(1)>错了' } });
  await p.page.fill('#auth-pass', '   ');
  await go();
  assert.equal(await err(), '<img src=x onerror=alert(1)>错了', 'a password of spaces is sent; the refusal is text');
  assert.equal(fake.requests('/auth/login')[0].body.password, '   ');
  assert.equal(await p.page.evaluate(() => document.querySelector('#auth-err img')), null);

  await p.page.evaluate(() => { savedServer = ''; KESTROW_BRAIN.servers.length = 0; });
  await go();
  assert.equal(await err(), '没有可用的服务器');
  await p.page.evaluate((u) => { savedServer = u; }, 'http://127.0.0.1:9');
  await go();
  assert.match(await err(), /^连不上服务器：/);

  // Success: the card closes, one publishSession with the four keys, the password nowhere.
  await p.page.evaluate((u) => { savedServer = u; }, fake.url);
  await p.page.fill('#auth-phone', ` ${PHONE} `);
  await p.page.fill('#auth-pass', PASSWORD);
  await p.page.press('#auth-phone', 'Enter');
  await until(p, () => !authOpen);
  const published = await calls(p, 'publishSession');
  assert.equal(published.length, 1);
  const [s] = published[0];
  assert.deepEqual(Object.keys(s).sort(), ['account', 'serverUrl', 'token', 'user']);
  assert.equal(s.account, PHONE);
  assert.equal(s.serverUrl, fake.url);
  assert.match(s.token, /^tok-/);
  assert.equal(await p.page.evaluate(() => authPassEl.value), '');
  const recorded = JSON.stringify(await p.calls()) + p.console.join('\n');
  assert.ok(!recorded.includes('pw <b>21</b>') && !recorded.includes('pw \\u003cb'), 'the password is in no bridge call');
  assert.deepEqual(p.errors, []);
});

test('sign-up: code countdown, refusals, no register, the welcome, no empty invite code', async () => {
  const p = await openPet({ settings: { serverUrl: fake.url } });
  await p.page.evaluate(() => openAuth('signup'));
  await p.page.click('#auth-send');
  assert.equal(await text(p, '#auth-err'), '先填手机号');
  assert.equal(await p.page.evaluate(() => document.activeElement.id), 'auth-phone');

  await p.page.fill('#auth-phone', '123');
  await p.page.click('#auth-send');
  await until(p, () => !authSendEl.disabled);
  assert.equal(await text(p, '#auth-err'), '手机号格式不对');
  assert.equal(await text(p, '#auth-send'), '发验证码', 'a failed send starts no countdown');

  await p.page.fill('#auth-phone', '13900000022');
  await p.page.click('#auth-send');
  await until(p, () => authSendEl.textContent === '59s', null, { step: 1 });
  assert.equal(await p.page.evaluate(() => [authSendEl.disabled, document.activeElement.id].join()), 'true,auth-code');
  await p.page.clock.runFor(58000);
  assert.equal(await text(p, '#auth-send'), '1s');
  await p.page.clock.runFor(1000);
  assert.equal(await p.page.evaluate(() => [authSendEl.textContent, authSendEl.disabled].join()), '发验证码,false');

  await p.page.fill('#auth-pass', 'secret22');
  await p.page.click('#auth-go');
  assert.equal(await text(p, '#auth-err'), '填一下短信验证码');
  await p.page.fill('#auth-code', fake.codes.get('13900000022'));
  const register = await p.page.evaluate(() => { const r = KESTROW_BRAIN.register; delete KESTROW_BRAIN.register; return !!r; });
  assert.ok(register);
  await p.page.click('#auth-go');
  assert.equal(await text(p, '#auth-err'), '这个版本还不支持注册');
  await p.page.evaluate(() => { delete KESTROW_BRAIN.sendCode; });
  await p.page.click('#auth-send');
  assert.equal(await text(p, '#auth-err'), '这个版本还不支持注册');

  // A fresh page keeps its adapter whole: sign up for real.
  const q = await openPet({ settings: { serverUrl: fake.url } });
  await q.page.evaluate(() => openAuth('signup'));
  await q.page.fill('#auth-phone', '13900000023');
  await q.page.click('#auth-send');
  await until(q, () => authSendEl.textContent === '59s');
  await q.page.fill('#auth-code', fake.codes.get('13900000023'));
  await q.page.fill('#auth-pass', 'secret23');
  await q.page.press('#auth-code', 'Enter');
  await until(q, () => !authOpen);
  assert.equal(await bubbleText(q), '注册好了，欢迎。');
  await q.page.clock.runFor(2900);
  assert.equal(await bubbleText(q), '注册好了，欢迎。');
  await q.page.clock.runFor(300);
  assert.equal(await bubbleText(q), null);
  const body = fake.requests('/auth/register')[0].body;
  assert.equal('inviteCode' in body, false);
  assert.equal((await calls(q, 'publishSession')).length, 1);
});

test('keys, focus and place: Enter while busy, Escape and 取消 keep the phone, the card follows the pet', async () => {
  const p = await openPet({ settings: { serverUrl: fake.url }, at: { x: 0.5, y: 0.3 } });
  await p.page.evaluate(() => openAuth());
  assert.equal(await p.page.evaluate(() => document.activeElement.id), 'auth-phone');
  const box = () => p.page.evaluate(() => authEl.getBoundingClientRect().toJSON());
  const edge = () => p.page.evaluate(() => petEdge());
  let b = await box();
  let e = await edge();
  assert.ok(Math.abs(b.top - (e.bottom + 18)) < 1 && Math.abs(b.left + b.width / 2 - e.cx) < 1, JSON.stringify([b, e]));
  assert.equal(b.width, 272);
  assert.ok((await lastHot(p)).some((r) => Math.abs(r.x - b.x) < 1 && Math.abs(r.w - b.width) < 1), 'the card is hot');

  // The pet walks: the card follows within 60 ms. Near the bottom it sits above the pet.
  await p.page.evaluate(() => { pet.cx = 1270; pet.cy = 780; });
  await p.page.clock.runFor(70);
  b = await box();
  e = await edge();
  assert.ok(Math.abs(b.bottom - (e.top - 18)) < 1, JSON.stringify([b, e]));
  assert.ok(Math.abs(b.right - (1280 - 6)) < 1, 'kept 6 px inside');

  // Enter while a request runs is ignored.
  fake.behaviour.silent = true;
  await p.page.fill('#auth-phone', PHONE);
  await p.page.fill('#auth-pass', PASSWORD);
  await p.page.evaluate(() => { window.__logins = 0; const l = KESTROW_BRAIN.login; KESTROW_BRAIN.login = (...a) => { window.__logins += 1; return new Promise(() => {}); }; });
  await p.page.press('#auth-pass', 'Enter');
  await p.page.press('#auth-pass', 'Enter');
  assert.equal(await p.page.evaluate(() => window.__logins), 1);
  assert.equal(await text(p, '#auth-err'), '登录中…');

  await p.page.press('#auth-pass', 'Escape');
  assert.equal(await shown(p, 'auth'), false);
  assert.deepEqual(await p.page.evaluate(() => [authPassEl.value, authErrEl.textContent, authPhoneEl.value]), ['', '', PHONE]);
  assert.equal(await p.page.evaluate(() => authPlaceTimer), null, 'no placement timer while closed');
  await p.page.evaluate(() => { authBusy = false; authGoEl.disabled = false; openAuth(); });
  assert.equal(await p.page.evaluate(() => document.activeElement.id), 'auth-pass');
  await p.page.fill('#auth-pass', 'typed');
  await p.page.click('#auth-cancel');
  assert.deepEqual(await p.page.evaluate(() => [authOpen, authPassEl.value, authPhoneEl.value]), [false, '', PHONE]);
  assert.equal((await lastHot(p)).length, 1);
});

test('a press on the card off its controls: the field with the caret keeps it; without one, the caret goes where typing belongs', async () => {
  const p = await openPet({ settings: { serverUrl: fake.url } });
  const spots = {
    hint: () => p.page.evaluate(() => { const r = authHintEl.getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]; }),
    padding: () => p.page.evaluate(() => { const r = authEl.getBoundingClientRect(); return [r.x + 5, r.y + 5]; }),
  };
  // [mode, phone, the field typed in first (none: no field has the caret), where the caret is after the press]
  const cases = [
    ['signup', PHONE, 'auth-code', 'auth-code'],
    ['signup', PHONE, 'auth-invite', 'auth-invite'],
    ['login', PHONE, 'auth-phone', 'auth-phone'],
    ['login', PHONE, null, 'auth-pass'],
    ['login', '', null, 'auth-phone'],
    ['signup', PHONE, null, 'auth-pass'],
  ];
  for (const [mode, phone, typedIn, want] of cases) {
    for (const [spot, at] of Object.entries(spots)) {
      const name = `${mode} ${typedIn} ${spot}`;
      await p.page.evaluate(([m, ph]) => { closeAuth(); authPhoneEl.value = ph; authInviteEl.value = ''; openAuth(m); }, [mode, phone]);
      if (typedIn) {
        await p.page.click('#' + typedIn);
        await p.page.keyboard.type('12');
      } else {
        await p.page.evaluate(() => document.activeElement.blur());
      }
      const [x, y] = await at();
      await p.page.mouse.click(x, y);
      assert.equal(await p.page.evaluate(() => document.activeElement.id), want, name);
      if (typedIn) {
        // The caret stayed where it was in the field: typing goes on after what was typed.
        await p.page.keyboard.type('34');
        const value = await p.page.evaluate((id) => document.getElementById(id).value, typedIn);
        assert.ok(value.endsWith('1234'), `${name}: ${value}`);
      }
    }
  }
  assert.deepEqual(p.errors, []);
});

test('the drawer: day labels, skipped entries, live updates, clearing, stepping aside, hist=1 and the mend', async () => {
  const day = (d, hh = 12) => new Date(`2026-${d}T${String(hh).padStart(2, '0')}:00:00`).getTime();
  const entries = [
    { role: 'user', content: '无时间' },
    { role: 'user', content: '三月三', ts: day('03-03') },
    { role: 'assistant', content: '', ts: day('03-03') },
    { role: 'user', content: '昨天的', ts: day('03-04', 23) },
    null, 7, 'text', ['a'],
    { role: 'assistant', content: '<b>今天</b>', ts: day('03-05', 0) },
    { role: 'tool', content: '今天二', ts: day('03-05', 9) },
  ];
  const p = await openPet({ responses: { transcript: entries }, at: { x: 0.97, y: 0.8 } });
  await p.page.evaluate(() => openHist());
  await until(p, () => histEl.classList.contains('in'));
  const rows = () => p.page.evaluate(() => [...histListEl.children].map((el) => `${el.className}:${el.textContent}`));
  assert.deepEqual(await rows(), ['row me:无时间', 'day:3月3日', 'row me:三月三', 'day:昨天', 'row me:昨天的', 'day:今天', 'row it:<b>今天</b>', 'row it:今天二']);
  assert.equal(await p.page.evaluate(() => [dayLabel(new Date('2026-12-31T23:00:00').getTime())].join()), '12月31日');
  await p.page.clock.setSystemTime(new Date('2027-01-01T08:00:00'));
  assert.equal(await p.page.evaluate(() => dayLabel(new Date('2026-12-31T23:00:00').getTime())), '昨天');
  await p.page.clock.setSystemTime(new Date('2026-03-05T10:00:10'));

  // The pet stood in the drawer's way: it walked left, without vertical movement.
  const walks = await p.page.evaluate(() => window.__walks);
  assert.equal(walks.length, 1);
  const reach = 59.8 + 36;
  assert.ok(Math.abs(walks[0][0] - ((1280 - 320) - reach - 0.97 * 1280)) < 1e-6 && walks[0][1] === 0, JSON.stringify(walks));
  assert.ok((await lastHot(p)).some((r) => r.w === 320 && r.h === 800), 'the drawer is hot');

  await p.fire('transcript:append', { role: 'user', content: '新的一句', ts: NOW_TS });
  assert.equal((await rows()).at(-1), 'row me:新的一句');
  await p.fire('transcript:reset', null);
  assert.deepEqual(await rows(), ['empty:还没说过话。']);
  await p.fire('transcript:append', { role: 'assistant', content: '又一句', ts: NOW_TS });
  assert.deepEqual(await rows(), ['day:今天', 'row it:又一句']);

  await p.page.click('#hist-clear');
  assert.equal(await p.page.evaluate(() => confirmEl.classList.contains('danger') && confirmOkEl.textContent), '清掉');
  assert.equal(await text(p, '#confirm-msg'), '把说过的话全部清掉？');
  await p.page.click('#confirm-no');
  assert.equal((await calls(p, 'transcriptReset')).length, 0);
  await p.page.click('#hist-clear');
  await p.page.click('#confirm-ok');
  await p.page.clock.runFor(10);
  assert.equal((await calls(p, 'transcriptReset')).length, 1);

  // Closing hides after 240 ms unless reopened; closed, live updates are ignored.
  await p.page.click('#hist-close');
  await p.page.clock.runFor(200);
  await p.page.evaluate(() => openHist());
  await p.page.clock.runFor(100);
  assert.equal(await shown(p, 'hist'), true);
  await p.page.keyboard.press('Escape');
  await p.page.clock.runFor(230);
  assert.equal(await shown(p, 'hist'), true);
  await p.page.clock.runFor(20);
  assert.equal(await shown(p, 'hist'), false);
  const before = await rows();
  await p.fire('transcript:append', { role: 'user', content: '关着', ts: NOW_TS });
  await p.fire('transcript:reset', null);
  assert.deepEqual(await rows(), before);
  await p.fire('pet:history', null);
  assert.equal(await p.page.evaluate(() => histOpen), true);

  // The mend: an object answer, a rejection, a null element: empty, and still slides in.
  for (const answer of [{ role: 'user', content: 'x' }, { __reject: 'transcript.json 坏了' }, [null]]) {
    const q = await openPet({ responses: { transcript: answer } });
    await q.page.evaluate(() => openHist());
    await until(q, () => histEl.classList.contains('in'));
    assert.deepEqual(await q.page.evaluate(() => [...histListEl.children].map((el) => el.textContent)), ['还没说过话。'], JSON.stringify(answer));
    assert.deepEqual(q.errors, []);
  }

  const r = await openPet({ query: '?hist=1', responses: { transcript: [] } });
  assert.equal(await r.page.evaluate(() => histOpen), true);
});

test('a pet away from the drawer does not step aside', async () => {
  const p = await openPet({ at: { x: 0.3, y: 0.5 } });
  await p.page.evaluate(() => openHist());
  assert.deepEqual(await p.page.evaluate(() => window.__walks), []);
});

// The tools section's upload, when it has not landed yet: the same road (read the bytes,
// check the type, post them to "/upload" with the token).
const UPLOAD_STAND_IN = () => {
  if (typeof window.uploadLocalFile === 'function') return;
  window.uploadLocalFile = async (path) => {
    if (!curSession || !curSession.token) throw new Error('还没登录，无法上传');
    const got = await window.kestrow.readBytes(path);
    const ext = (/\.[^./\\]*$/.exec(got.name.toLowerCase()) || [''])[0];
    if (ext !== '.txt') throw new Error('这种文件（' + (ext || '无扩展名') + '）暂不支持解读');
    const form = new FormData();
    form.append('file', new Blob([Uint8Array.from(atob(got.base64), (c) => c.charCodeAt(0))], { type: 'text/plain' }), got.name);
    const res = await fetch(curSession.serverUrl.replace(/\/+$/, '') + '/upload', { method: 'POST', body: form, headers: { Authorization: 'Bearer ' + curSession.token } });
    const j = await res.json();
    if (!j.url) throw new Error(j.error || '上传失败');
    return { id: j.id, type: 'file', url: j.url, name: j.name || got.name, size: j.size, mimeType: 'text/plain' };
  };
};

test('file drops from the shell: traces, sign-in, one upload of the first file, arming, failures', async () => {
  const bytes = (s) => Buffer.from(s).toString('base64');
  const p = await openPet();
  await p.page.evaluate(UPLOAD_STAND_IN);
  const traces = async () => (await calls(p, 'trace')).map(([t]) => t).filter((t) => t.startsWith('DRAG'));

  await p.fire('shell:drag-enter', { paths: ['/home/u/a.txt'], position: { x: 10, y: 20 } });
  for (let i = 0; i < 5; i++) {
    await p.fire('shell:drag-over', { paths: ['/home/u/a.txt'], position: { x: 10.4 + i, y: 20 } });
    await p.page.clock.runFor(200);
  }
  await p.fire('shell:drag-over', { paths: [] });
  await p.page.clock.runFor(300);
  await p.fire('shell:drag-over', { paths: [] });
  await p.fire('shell:drag-leave', { paths: [] });
  await p.fire('shell:drag-drop', { paths: [] });
  assert.deepEqual(await traces(), ['DRAG-ENTER paths=1', 'DRAG-OVER at=10,20', 'DRAG-OVER at=13,20', 'DRAG-OVER at=?', 'DRAG-LEAVE', 'DRAG-DROP paths=0 first=']);
  assert.equal(await bubbleText(p), null, 'no paths: nothing but the trace');

  // Signed out: the card, no upload.
  await p.fire('shell:drag-drop', { paths: ['/home/u/a.txt'], position: { x: 1, y: 2 } });
  assert.equal(await bubbleText(p), '先登录，我才能读文件。');
  assert.equal(await shown(p, 'auth'), true);
  assert.equal(await p.page.evaluate(() => pet.state()), 'proactive');
  await p.page.evaluate(() => closeAuth());

  const tok = fake.issueToken(PHONE);
  await p.page.evaluate(([u, t]) => { curSession = { token: t, serverUrl: u, user: { userId: 'u21' } }; }, [fake.url, tok]);
  await p.respond('readBytes', { name: 'a.txt', base64: bytes('甲乙丙'), size: 9 });
  await p.page.evaluate(() => {
    window.__says = [];
    const say = bubble.say;
    bubble.say = (t, o) => { window.__says.push(t); return say(t, o); };
  });
  await p.fire('shell:drag-drop', { paths: ['/home/u/a.txt', '/home/u/b.txt', '/home/u/c.txt'] });
  await until(p, () => armedFile === 'a.txt');
  assert.deepEqual(await p.page.evaluate(() => window.__says),
    ['一次先看一个，我读第一个。', '接住《a.txt》了，想让我做什么？回车留空就读内容。']);
  assert.deepEqual((await calls(p, 'readBytes')).map(([path]) => path), ['/home/u/a.txt']);
  assert.equal(fake.requests('/upload').length, 1);
  assert.equal([...fake.uploads.values()][0].bytes.toString(), '甲乙丙');
  assert.equal(await bubbleText(p), '接住《a.txt》了，想让我做什么？回车留空就读内容。');
  assert.equal(await p.page.getAttribute('#q', 'placeholder'), '对《a.txt》说点什么，回车发送（留空=读内容）');
  assert.equal(await p.page.evaluate(() => pendingAttachments[0].name), 'a.txt');

  await p.respond('readBytes', { name: 'b.zip', base64: bytes('PK'), size: 2 });
  await p.fire('shell:drag-drop', { paths: ['/home/u/b.zip'] });
  await until(p, () => document.querySelector('.kestrow-bubble-scroll').textContent.startsWith('没能'));
  assert.equal(await bubbleText(p), '没能读这个文件：这种文件（.zip）暂不支持解读');

  // Two uploads finishing in reverse order: the last to finish is armed.
  await p.page.evaluate(() => {
    const real = window.uploadLocalFile;
    window.uploadLocalFile = (path) => new Promise((ok) => setTimeout(() => ok({ id: path, name: path.slice(1) }), path === '/slow.txt' ? 500 : 100));
    window.__realUpload = real;
  });
  await p.fire('shell:drag-drop', { paths: ['/slow.txt'] });
  await p.fire('shell:drag-drop', { paths: ['/fast.txt'] });
  await p.page.clock.runFor(600);
  assert.equal(await p.page.evaluate(() => armedFile), 'slow.txt');

  await p.page.evaluate(() => { window.kestrow.readBytes = undefined; });
  await p.fire('shell:drag-drop', { paths: ['/home/u/a.txt'] });
  assert.equal(await bubbleText(p), '这个版本还不能读本地文件。');
  assert.deepEqual(p.errors, []);
});

test('dropped text: the first 2000 characters are said; a file address and files are not', async () => {
  const p = await openPet();
  await p.page.evaluate(() => { window.__sent = []; window.send = (t) => window.__sent.push(t); });
  const drop = (items) => p.page.evaluate((list) => {
    const dt = new DataTransfer();
    for (const [type, value] of list) {
      if (type === 'file') dt.items.add(new File(['x'], value));
      else dt.setData(type, value);
    }
    document.body.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
  }, items);
  await drop([['text/plain', '字'.repeat(4000) + 'abc'.repeat(400)]]);
  await drop([['text/uri-list', 'file:///home/u/a.txt'], ['text/plain', 'file:///home/u/a.txt']]);
  await drop([['text/plain', 'file:///home/u/a.txt\r\nfile:///home/u/b.txt']]);
  await drop([['file', 'a.txt']]);
  const sent = await p.page.evaluate(() => window.__sent);
  assert.deepEqual(sent, ['字'.repeat(2000)]);
  assert.equal(await bubbleText(p), '浏览器里拿不到文件路径，装成豆团后把文件拖到我身上就能读。');
  await drop([['text/uri-list', 'https://example.test/a'], ['text/plain', 'https://example.test/a']]);
  assert.deepEqual((await p.page.evaluate(() => window.__sent)).at(-1), 'https://example.test/a');
});
