// The pet page's local tools in Chromium: tool requests through the real confirm box,
// outside text shown as text, and the macro and watch lists kept from "store:changed".
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { startHarness, stillClock } from './harness.mjs';

const FAKES = readFileSync(new URL('./support/fake-bodies.js', import.meta.url), 'utf8');
const HOSTILE = '<img src=x onerror="window.__hit=1">';
let h;
before(async () => { h = await startHarness(); });
after(async () => { await h.close(); });

async function openPet(responses = {}) {
  const p = await h.open('pet.html', {
    responses: { cfgAll: {}, runCommand: { exitCode: 0, stdout: 'ran', stderr: '', timedOut: false }, ...responses },
    init: FAKES,
  });
  await p.page.route('**/private/brain.js', (r) => r.fulfill({ status: 404, body: '' }));
  await stillClock(p.page, new Date('2026-12-01T10:00:01'));
  await p.goto();
  await p.page.clock.runFor(300);
  return p;
}

// Starts a tool request in the page; its answer lands in window.__toolAnswers[key].
const startTool = (p, key, name, args) => p.page.evaluate(([k, n, a]) => {
  window.__toolAnswers = window.__toolAnswers || {};
  runLocalTool(n, a).then((v) => { window.__toolAnswers[k] = v; }, (e) => { window.__toolAnswers[k] = { failed: e.message }; });
}, [key, name, args]);
const answerOf = (p, key) => p.page.evaluate((k) => (window.__toolAnswers || {})[k], key);
const ran = async (p) => (await p.calls()).filter((c) => c.name === 'runCommand').map((c) => c.args[0]);

test('OK and 取消 clicked with the mouse settle the tool request', async () => {
  const p = await openPet();
  await startTool(p, 'a', 'local_run_command', { command: 'touch /tmp/x', reason: '标记' });
  await p.page.waitForSelector('#confirm', { state: 'visible' });
  assert.equal(await p.page.textContent('#confirm-msg'), '它想执行一条命令：\n\ntouch /tmp/x\n（标记）');
  assert.equal(await p.page.textContent('#confirm-ok'), '好，执行');
  assert.equal(await p.page.evaluate(() => document.getElementById('confirm').classList.contains('danger')), false);
  assert.equal(await answerOf(p, 'a'), undefined);
  await p.page.click('#confirm-ok');
  await p.page.waitForFunction(() => window.__toolAnswers.a);
  assert.equal((await answerOf(p, 'a')).stdout, 'ran');
  assert.deepEqual(await ran(p), ['touch /tmp/x']);

  await startTool(p, 'b', 'local_copy_file', { src: '/a', dst: '/b' });
  await p.page.waitForSelector('#confirm', { state: 'visible' });
  assert.equal(await p.page.textContent('#confirm-ok'), '好，做吧');
  await p.page.click('#confirm-no');
  await p.page.waitForFunction(() => window.__toolAnswers.b);
  assert.deepEqual(await answerOf(p, 'b'), { cancelled: true, message: '用户拒绝了这次复制，未执行' });
  assert.equal(await p.page.isVisible('#confirm'), false);
  assert.ok(!(await p.calls()).some((c) => c.name === 'copyFile'));

  // A read-only command runs without a box.
  await startTool(p, 'c', 'local_run_command', { command: 'ls /tmp' });
  await p.page.waitForFunction(() => window.__toolAnswers.c);
  assert.equal(await p.page.isVisible('#confirm'), false);
});

test('a destructive command asks in red; outside text shows literally and runs nothing', async () => {
  const p = await openPet();
  await startTool(p, 'a', 'local_run_command', { command: 'rm ' + HOSTILE, reason: HOSTILE });
  await p.page.waitForSelector('#confirm', { state: 'visible' });
  assert.equal(await p.page.evaluate(() => document.getElementById('confirm').classList.contains('danger')), true);
  assert.equal(await p.page.textContent('#confirm-ok'), '我清楚，执行');
  assert.equal(await p.page.textContent('#confirm-msg'), '⚠️ 它想执行一条会改动系统的命令：\n\nrm ' + HOSTILE + '\n（' + HOSTILE + '）');
  // A second question while the box shows is refused at once and the first stays.
  await startTool(p, 'b', 'local_copy_file', { src: '/a', dst: '/b' });
  await p.page.waitForFunction(() => window.__toolAnswers.b);
  assert.equal((await answerOf(p, 'b')).cancelled, true);
  assert.match(await p.page.textContent('#confirm-msg'), /^⚠️/);
  await p.page.click('#confirm-no');
  await p.page.waitForFunction(() => window.__toolAnswers.a);
  assert.deepEqual(await answerOf(p, 'a'), { cancelled: true, message: '用户拒绝了这条命令，未执行' });

  // A made file's name in the save offer.
  await p.page.evaluate(() => { curSession = { token: 't', serverUrl: 'http://127.0.0.1:9' }; });
  await p.page.evaluate((name) => { offerSaveAttachments([{ url: '/files/1', name }]); }, HOSTILE);
  await p.page.waitForSelector('#confirm', { state: 'visible' });
  assert.equal(await p.page.textContent('#confirm-msg'), '它做好了一个文件：\n' + HOSTILE + '\n保存到「下载」文件夹吗？');
  await p.page.click('#confirm-no');
  await p.page.clock.runFor(1000);
  assert.equal(await p.page.evaluate(() => document.querySelectorAll('img').length), 0);
  assert.equal(await p.page.evaluate(() => window.__hit), undefined);
  assert.deepEqual(await ran(p), []);
  assert.deepEqual(p.errors, []);
});

// The box's rectangle and its buttons', as the page lays them out.
const boxLayout = (p) => p.page.evaluate(() => {
  const r = (id) => { const b = document.getElementById(id).getBoundingClientRect(); return { top: b.top, bottom: b.bottom, left: b.left, right: b.right }; };
  const msg = document.getElementById('confirm-msg');
  return { box: r('confirm'), ok: r('confirm-ok'), no: r('confirm-no'), w: innerWidth, h: innerHeight,
    scrolls: msg.scrollHeight > msg.clientHeight };
});

// Inside the window with its 6 px margins (positions are whole pixels, sizes need not be).
function assertInside(l) {
  for (const k of ['box', 'ok', 'no']) {
    const r = l[k];
    assert.ok(r.top >= 6 && r.bottom <= l.h - 5.5 && r.left >= 6 && r.right <= l.w - 5.5, k + ' ' + JSON.stringify(l));
  }
}

test('a request of many lines stays inside the window, scrolls, and its buttons take clicks', async () => {
  const p = await openPet();
  for (const size of [[1024, 700], [360, 260]]) {
    await p.page.setViewportSize({ width: size[0], height: size[1] });
    const key = 'tall' + size[0];
    const reason = Array.from({ length: 61 }, (_, i) => '第 ' + i + ' 行').join('\n');
    await startTool(p, key, 'local_run_command', { command: 'touch /tmp/ok', reason });
    await p.page.waitForSelector('#confirm', { state: 'visible' });
    const l = await boxLayout(p);
    assertInside(l);
    assert.ok(l.scrolls);
    await p.page.mouse.click((l.ok.left + l.ok.right) / 2, (l.ok.top + l.ok.bottom) / 2);
    await p.page.waitForFunction((k) => window.__toolAnswers[k], key);
    assert.equal((await answerOf(p, key)).stdout, 'ran');
  }
  // A long command is shown whole, its end reached by scrolling the message.
  const long = 'touch ' + 'x'.repeat(20000) + ' END';
  await startTool(p, 'long', 'local_run_command', { command: long });
  await p.page.waitForSelector('#confirm', { state: 'visible' });
  assertInside(await boxLayout(p));
  assert.equal(await p.page.textContent('#confirm-msg'), '它想执行一条命令：\n\n' + long);
  await p.page.hover('#confirm-msg');
  const endShown = () => p.page.evaluate(() => {
    const m = document.getElementById('confirm-msg');
    const walker = document.createTreeWalker(m, NodeFilter.SHOW_TEXT);
    let last = null;
    for (let n = walker.nextNode(); n; n = walker.nextNode()) last = n;
    const range = document.createRange();
    range.setStart(last, last.length - 3);
    range.setEnd(last, last.length);
    const end = range.getBoundingClientRect();
    const box = m.getBoundingClientRect();
    return end.height > 0 && end.top >= box.top && end.bottom <= box.bottom;
  });
  for (let i = 0; i < 50 && !(await endShown()); i++) await p.page.mouse.wheel(0, 5000);
  assert.ok(await endShown());
  await p.page.click('#confirm-no');
  await p.page.waitForFunction(() => window.__toolAnswers.long);
  assert.equal((await answerOf(p, 'long')).cancelled, true);
  assert.deepEqual((await p.calls()).filter((c) => c.name === 'runCommand').map((c) => c.args), [['touch /tmp/ok', true], ['touch /tmp/ok', true]]);
});

test('the parts a long message is laid out in never cut a character or a mark', async () => {
  const p = await openPet();
  const bad = await p.page.evaluate(() => {
    const found = [];
    for (let k = 0; k < 16; k++) {
      const text = 'x'.repeat(k) + ('😀<U+202E><TAB>').repeat(1000) + 'y'.repeat(5000);
      const parts = confirmParts(text);
      if (parts.join('') !== text) found.push([k, 'joined']);
      parts.forEach((part, i) => {
        if (part.length > (i ? 4000 : 2000)) found.push([k, i, 'long']);
        if (/[\ud800-\udbff]$|<[A-Z0-9+]{0,6}$/.test(part)) found.push([k, i, part.slice(-9)]);
      });
    }
    // Words and lines are cut after a space or a line break, as a wrap would.
    for (const gap of [' ', '\n']) {
      const parts = confirmParts(('a'.repeat(150) + gap).repeat(200));
      if (!parts.slice(0, -1).every((part) => part.endsWith(gap))) found.push([JSON.stringify(gap), 'not cut there']);
    }
    return found;
  });
  assert.deepEqual(bad, []);
});

test('a right-to-left override and line breaks in a command show as marks', async () => {
  const p = await openPet();
  await startTool(p, 'rlo', 'local_run_command', { command: 'touch /tmp/ok #\u202e txt.emdaer tac\nrm x', reason: '读\u2066一下' });
  await p.page.waitForSelector('#confirm', { state: 'visible' });
  assert.equal(await p.page.textContent('#confirm-msg'),
    '⚠️ 它想执行一条会改动系统的命令：\n\ntouch /tmp/ok #<U+202E> txt.emdaer tac<LF>rm x\n（读<U+2066>一下）');
  await p.page.click('#confirm-no');
  await p.page.waitForFunction(() => window.__toolAnswers.rlo);
  assert.deepEqual(p.errors, []);
});

// Where each needle first shows in the message: its box and whether the box lies inside the
// message's first view.
const placesOf = (p, needles) => p.page.evaluate((list) => {
  const m = document.getElementById('confirm-msg');
  const view = m.getBoundingClientRect();
  const walker = document.createTreeWalker(m, NodeFilter.SHOW_TEXT);
  const found = {};
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    for (const needle of list) {
      const at = n.data.indexOf(needle);
      if (at < 0 || found[needle]) continue;
      const range = document.createRange();
      range.setStart(n, at);
      range.setEnd(n, at + needle.length);
      const r = range.getClientRects()[0];
      found[needle] = { left: r.left, top: r.top, inView: r.top >= view.top && r.bottom <= view.bottom && m.scrollTop === 0 };
    }
  }
  return found;
}, needles);

test('a run of blanks never pushes the rest of a command out of the first view', async () => {
  const p = await openPet();
  for (const [blank, count] of [[' ', 20000], ['\u3000', 1500], ['\u00a0', 3000], ['\u3164', 1500]]) {
    await startTool(p, 'b' + count, 'local_run_command', { command: 'ls' + blank.repeat(count) + '; touch M' });
    await p.page.waitForSelector('#confirm', { state: 'visible' });
    const at = await placesOf(p, ['touch M', '×' + count]);
    assert.ok(at['touch M'] && at['touch M'].inView, JSON.stringify([blank, at]));
    assert.ok(at['×' + count], 'the run is counted');
    await p.page.click('#confirm-no');
    await p.page.waitForFunction((k) => window.__toolAnswers[k], 'b' + count);
  }
  assert.deepEqual(await ran(p), []);
});

test('a command shows in the order it runs; a reason marks its controls', async () => {
  const p = await openPet();
  await startTool(p, 'rtl', 'local_run_command', { command: 'echo \u05d0 1 ; touch F ; 2 \u05d1', reason: 'x\u001b[2Jy\u0007' });
  await p.page.waitForSelector('#confirm', { state: 'visible' });
  const at = await placesOf(p, ['echo', 'touch', '1 ;', '2 ', '\u05d0', '\u05d1']);
  assert.ok(at.echo.left < at['\u05d0'].left && at['\u05d0'].left < at['1 ;'].left, JSON.stringify(at));
  assert.ok(at['1 ;'].left < at.touch.left, JSON.stringify(at));
  assert.ok(at.touch.left < at['2 '].left && at['2 '].left < at['\u05d1'].left, JSON.stringify(at));
  assert.equal(at.echo.top, at['\u05d1'].top);
  assert.match(await p.page.textContent('#confirm-msg'), /（x<U\+001B>\[2Jy<U\+0007>）$/);
  await p.page.click('#confirm-no');
  await p.page.waitForFunction(() => window.__toolAnswers.rtl);

  // The copy request's paths too.
  await startTool(p, 'cp', 'local_copy_file', { src: '/a/\u05d0 1 2', dst: '/b' });
  await p.page.waitForSelector('#confirm', { state: 'visible' });
  const cp = await placesOf(p, ['/a/', '\u05d0', '1 2']);
  assert.ok(cp['/a/'].left < cp['\u05d0'].left && cp['\u05d0'].left < cp['1 2'].left, JSON.stringify(cp));
  await p.page.click('#confirm-no');
  await p.page.waitForFunction(() => window.__toolAnswers.cp);
  assert.deepEqual(p.errors, []);
});

// What the box says and does: its note, whether OK is held, and whether it is still up.
const boxState = (p) => p.page.evaluate(() => ({
  shown: confirmEl.style.display !== 'none',
  note: confirmNoteEl.style.display === 'none' ? null : confirmNoteEl.textContent,
  held: confirmOkEl.classList.contains('held'),
}));

// Whether the last characters of the message's last approved line show inside its view,
// measured here, apart from the page's own bookkeeping.
const approvedEndShown = (p) => p.page.evaluate(() => {
  const m = document.getElementById('confirm-msg');
  const spans = m.querySelectorAll('.ltr');
  const node = spans[spans.length - 1].firstChild;
  const range = document.createRange();
  range.setStart(node, Math.max(0, node.length - 2));
  range.setEnd(node, node.length);
  const rects = range.getClientRects();
  const end = rects[rects.length - 1];
  const view = m.getBoundingClientRect();
  return end.height > 0 && end.top >= view.top - 1 && end.bottom <= view.bottom + 1;
});

const center = (r) => [(r.left + r.right) / 2, (r.top + r.bottom) / 2];

// A seeded run of letters (the same every run).
function letters(n, seed = 7) {
  let x = seed;
  let s = '';
  for (let i = 0; i < n; i++) {
    x = (x * 1103515245 + 12345) % 2147483648;
    s += String.fromCharCode(97 + (x >> 16) % 26);
  }
  return s;
}

test('a line that runs on past the box: its length is said, OK does nothing until its end was in view, then it works', async () => {
  const p = await openPet();
  await p.page.evaluate(() => { curSession = { token: 't', serverUrl: 'http://127.0.0.1:9' }; });
  const marker = ' ; touch /tmp/kestrow-marker';
  const cases = [
    // [label, how to ask, what runs when approved, what the note names]
    ['one long word', ['local_run_command', { command: 'echo ' + 'a'.repeat(20000) + marker }],
      ['runCommand', 'echo ' + 'a'.repeat(20000) + marker, true], '命令共 20033 个字符'],
    ['random letters', ['local_run_command', { command: 'echo ' + letters(60000) + marker, reason: '看看' }],
      ['runCommand', 'echo ' + letters(60000) + marker, true], '命令共 60033 个字符'],
    ['short words', ['local_run_command', { command: 'echo ' + 'ab '.repeat(15000) + marker }],
      ['runCommand', 'echo ' + 'ab '.repeat(15000) + marker, true], '命令共 45033 个字符'],
    ['a red one', ['local_run_command', { command: 'echo del' + ' x'.repeat(3000) }],
      ['runCommand', 'echo del' + ' x'.repeat(3000), true], '命令共 6008 个字符'],
    ['a copy source', ['local_copy_file', { src: '/d' + '/sub'.repeat(3000) + '/a.txt', dst: '/tmp/b' }],
      ['copyFile', '/d' + '/sub'.repeat(3000) + '/a.txt', '/tmp/b'], '源路径共 12008 个字符，目标路径共 6 个字符'],
    ['a copy target', ['local_copy_file', { src: '/tmp/a', dst: '/tmp/' + 'b'.repeat(9000) }],
      ['copyFile', '/tmp/a', '/tmp/' + 'b'.repeat(9000)], '源路径共 6 个字符，目标路径共 9005 个字符'],
    ['a made file', ['save', { url: '/files/1', name: '报告'.repeat(3000) + '.txt' }],
      ['downloadsDir'], '文件名共 6004 个字符'],
  ];
  let n = 0;
  for (const [label, [name, args], runs, lines] of cases) {
    const key = 'long' + n++;
    if (name === 'save') await p.page.evaluate((a) => { offerSaveAttachments([a]); }, args);
    else await startTool(p, key, name, args);
    await p.page.waitForSelector('#confirm', { state: 'visible' });
    const okLabel = await p.page.textContent('#confirm-ok');
    assert.deepEqual(await boxState(p), { shown: true, held: true,
      note: lines + '，框里放不下，下面还有。往下滚到结尾，「' + okLabel + '」才能点。' }, label);
    assert.equal(await approvedEndShown(p), false, label);
    // OK clicked with the mouse does nothing yet, also after a scroll that stops short.
    const ok = center((await boxLayout(p)).ok);
    await p.page.mouse.click(...ok);
    await p.page.hover('#confirm-msg');
    await p.page.mouse.wheel(0, 300);
    await p.page.mouse.click(...ok);
    assert.equal((await boxState(p)).held, true, label);
    assert.equal((await boxState(p)).shown, true, label);
    assert.equal(await answerOf(p, key), undefined, label);
    assert.ok(!(await p.calls()).some((c) => c.name === runs[0]), label);
    // Scrolled down to the end: OK works.
    await p.page.hover('#confirm-msg');
    for (let i = 0; i < 200 && (await boxState(p)).held; i++) await p.page.mouse.wheel(0, 1500);
    assert.equal(await approvedEndShown(p), true, label);
    assert.deepEqual(await boxState(p), { shown: true, held: false, note: lines + '，已经看到结尾。' }, label);
    await p.page.mouse.click(...center((await boxLayout(p)).ok));
    await p.page.waitForFunction((r) => window.__kestrowCalls.some((c) => c.name === r), runs[0]);
    const call = (await p.calls()).filter((c) => c.name === runs[0]).pop();
    assert.deepEqual([call.name, ...call.args], runs, label);
    assert.equal((await boxState(p)).shown, false, label);
    await p.page.evaluate(() => { window.__kestrowCalls.length = 0; });
  }
  // 取消 always works, held or not.
  await startTool(p, 'no', 'local_run_command', { command: 'echo ' + 'a'.repeat(20000) + marker });
  await p.page.waitForSelector('#confirm', { state: 'visible' });
  assert.equal((await boxState(p)).held, true);
  await p.page.mouse.click(...center((await boxLayout(p)).no));
  await p.page.waitForFunction(() => window.__toolAnswers.no);
  assert.deepEqual(await answerOf(p, 'no'), { cancelled: true, message: '用户拒绝了这条命令，未执行' });
  // A jump to the end (dragging the scroll bar) counts as scrolling there.
  await startTool(p, 'jump', 'local_run_command', { command: 'echo ' + 'a'.repeat(20000) + marker });
  await p.page.waitForSelector('#confirm', { state: 'visible' });
  await p.page.evaluate(() => { confirmMsgEl.scrollTop = confirmMsgEl.scrollHeight; });
  await p.page.waitForFunction(() => !confirmOkEl.classList.contains('held'));
  await p.page.click('#confirm-ok');
  await p.page.waitForFunction(() => window.__toolAnswers.jump);
  // A short line and a long reason: the line shows whole at once, so OK works at once.
  await startTool(p, 'reason', 'local_run_command', { command: 'touch /tmp/ok', reason: '理由。'.repeat(600) });
  await p.page.waitForSelector('#confirm', { state: 'visible' });
  assert.deepEqual(await boxState(p), { shown: true, held: false, note: null });
  assert.equal((await boxLayout(p)).scrolls, true);
  await p.page.click('#confirm-ok');
  await p.page.waitForFunction(() => window.__toolAnswers.reason);
  assert.deepEqual(p.errors, []);
});

test('a line too long to read, or past the shell\'s ceiling, is refused before any box', async () => {
  const p = await openPet();
  await p.page.evaluate(() => {
    window.__boxes = 0;
    new MutationObserver(() => { if (confirmEl.style.display !== 'none') window.__boxes += 1; })
      .observe(confirmEl, { attributes: true, attributeFilter: ['style'] });
  });
  const cases = [
    ['100000', `'touch ' + 'a'.repeat(100000)`,
      '这条命令有 100006 字节，超过了确认框的上限 65536 字节，用户没法看完，所以没有执行。请换短一些的。'],
    ['10MiB', `'touch ' + 'a'.repeat(10 * 1024 * 1024)`,
      'invalid args for command `local_run_command`: the argument text is longer than 8388608 bytes'],
    ['copy', `'/' + 'a'.repeat(70000)`,
      '这次复制的源路径有 70001 字节，超过了确认框的上限 65536 字节，用户没法看完，所以没有复制。请换短一些的。'],
  ];
  for (const [key, made, message] of cases) {
    await p.page.evaluate(([k, code]) => {
      const line = eval(code);
      const request = k === 'copy' ? runLocalTool('local_copy_file', { src: line, dst: '/b' })
        : runLocalTool('local_run_command', { command: line });
      request.then((v) => { window.__toolAnswers = { ...window.__toolAnswers, [k]: v }; },
        (e) => { window.__toolAnswers = { ...window.__toolAnswers, [k]: { failed: e.message } }; });
    }, [key, made]);
    await p.page.waitForFunction((k) => (window.__toolAnswers || {})[k], key);
    assert.deepEqual(await answerOf(p, key), { failed: message });
  }
  assert.equal(await p.page.evaluate(() => window.__boxes), 0);
  assert.deepEqual((await p.calls()).filter((c) => c.name === 'runCommand' || c.name === 'copyFile'), []);
});

test('what the box shows runs byte for byte: U+0085 at the end is trimmed before both', async () => {
  const p = await openPet();
  await startTool(p, 'nel', 'local_run_command', { command: 'touch /tmp/x\u0085' });
  await p.page.waitForSelector('#confirm', { state: 'visible' });
  assert.equal(await p.page.textContent('#confirm-msg'), '它想执行一条命令：\n\ntouch /tmp/x');
  await p.page.click('#confirm-ok');
  await p.page.waitForFunction(() => window.__toolAnswers.nel);
  await startTool(p, 'mid', 'local_run_command', { command: 'touch /tmp/x\u0085y' });
  await p.page.waitForSelector('#confirm', { state: 'visible' });
  assert.equal(await p.page.textContent('#confirm-msg'), '它想执行一条命令：\n\ntouch /tmp/x<U+0085>y');
  await p.page.click('#confirm-ok');
  await p.page.waitForFunction(() => window.__toolAnswers.mid);
  assert.deepEqual((await p.calls()).filter((c) => c.name === 'runCommand').map((c) => c.args),
    [['touch /tmp/x', true], ['touch /tmp/x\u0085y', true]]);
});

test('characters that draw nothing show as marks in a command, a copy path and a saved name', async () => {
  const p = await openPet();
  await p.page.evaluate(() => { curSession = { token: 't', serverUrl: 'http://127.0.0.1:9' }; });
  const tags = (s) => Array.from(s, (c) => String.fromCodePoint(0xE0000 + c.codePointAt(0))).join('');
  const cases = [
    ['x-a' + '\u034f'.repeat(50) + 'b', 'x-a<U+034F×50>b'],
    ['report.pdf' + '\u034f'.repeat(40) + tags('.sh'), 'report.pdf<U+034F×40><U+E002E><U+E0073><U+E0068>'],
    ['a\ufe0fb\u{E0100}c', 'a<U+FE0F>b<U+E0100>c'],
    ['a\u0600b\ue000c\u0378d\u{F0000}e', 'a<U+0600>b<U+E000>c<U+0378>d<U+F0000>e'],
  ];
  const ask = {
    command: (s) => startTool(p, 'k', 'local_run_command', { command: 'touch ' + s }),
    copy: (s) => startTool(p, 'k', 'local_copy_file', { src: '/' + s, dst: '/b' }),
    name: (s) => p.page.evaluate((n) => { offerSaveAttachments([{ url: '/f', name: n }]); }, s),
  };
  const shown = {
    command: (s) => '它想执行一条命令：\n\ntouch ' + s,
    copy: (s) => '它想复制文件：\n/' + s + '\n→ /b',
    name: (s) => '它做好了一个文件：\n' + s + '\n保存到「下载」文件夹吗？',
  };
  for (const where of Object.keys(ask)) {
    for (const [line, marked] of cases) {
      await ask[where](line);
      await p.page.waitForSelector('#confirm', { state: 'visible' });
      assert.equal(await p.page.textContent('#confirm-msg'), shown[where](marked), where);
      await p.page.click('#confirm-no');
      await p.page.waitForSelector('#confirm', { state: 'hidden' });
    }
  }
  assert.deepEqual(p.errors, []);
});

test('5,000 combining marks: the box and its buttons stay inside the window wherever the pet is', async () => {
  const p = await openPet({ copyFile: { copied: true } });
  const marks = '\u0316'.repeat(5000);
  const asks = [
    ['local_run_command', { command: 'touch /tmp/a' + marks }],
    ['local_run_command', { command: 'touch /tmp/a', reason: '看' + marks }],
    ['local_copy_file', { src: '/a' + marks, dst: '/b' + '\u0300\u0301'.repeat(2500) }],
  ];
  let n = 0;
  for (const [fx, fy] of [[0.5, 0.5], [0.99, 0.5], [0.01, 0.99], [0.99, 0.02]]) {
    await p.page.evaluate(([x, y]) => pet.place(x, y, true), [fx, fy]);
    for (const [name, args] of asks) {
      const key = 'm' + n++;
      await startTool(p, key, name, args);
      await p.page.waitForSelector('#confirm', { state: 'visible' });
      assertInside(await boxLayout(p));
      assert.match(await p.page.textContent('#confirm-msg'), /<U\+0316×\d+>/);
      // And after fonts and frames have come in.
      await p.page.evaluate(() => document.fonts.ready);
      await p.page.clock.runFor(200);
      await new Promise((r) => setTimeout(r, 50));
      const l = await boxLayout(p);
      assertInside(l);
      assert.ok(l.box.bottom - l.box.top < 300, JSON.stringify(l.box));
      // Placed by the pet for the size it ended with.
      assert.ok(await p.page.evaluate(() => {
        const e = petEdge();
        const r = pageView.rect(confirmEl);
        const H = pageView.height();
        let y = e.bottom + 18;
        if (y + r.height > H - 6) y = e.top - 18 - r.height;
        return Math.abs(r.top - Math.max(6, Math.min(H - r.height - 6, y))) <= 12;
      }), JSON.stringify([fx, fy, l.box]));
      await p.page.mouse.click(...center(l.ok));
      await p.page.waitForFunction((k) => window.__toolAnswers[k], key);
      assert.equal((await answerOf(p, key)).cancelled, undefined);
    }
  }
  assert.deepEqual(p.errors, []);
});

test('macros and watches load at start and reload from "store:changed"', async () => {
  const p = await openPet({
    storeGet: [{ trigger: '开工', apps: [{ name: 'ed', path: '/usr/share/applications/ed.desktop' }], urls: ['Example.test'] }],
  });
  assert.deepEqual((await p.calls()).filter((c) => c.name === 'storeGet').map((c) => c.args[0]).sort(), ['macros', 'watches']);
  assert.equal(await p.page.evaluate(() => findMacro(' 开工 ').trigger), '开工');
  await p.fire('store:changed', { key: 'macros', value: [{ trigger: '收工' }] });
  assert.equal(await p.page.evaluate(() => findMacro('开工')), null);
  await p.fire('store:changed', { key: 'watches', value: [{ id: 'w1', kind: 'file_signal', target: '/l/x.log', once: false, created: 1 }] });
  assert.deepEqual(await p.page.evaluate(() => watchEngine.list().watches.map((w) => w.id)), ['w1']);
  await p.page.evaluate(() => runMacro(findMacro('收工')));
  await p.page.clock.runFor(100);
  assert.equal(await p.page.evaluate(() => document.body.innerText.includes('「收工」这个口令还没配内容')), true);
});

async function advance(p, ms, step = 250) {
  for (let left = ms; left > 0; left -= step) {
    await p.page.clock.runFor(Math.min(step, left));
    await new Promise((r) => setTimeout(r, 3));
  }
}

test('watch receipts and notices wait for a streaming reply, come 5400 ms apart and show as text', async () => {
  const p = await openPet({ listProcs: { count: 0, procs: [] } });
  await p.page.evaluate(() => {
    window.__says = [];
    const say = bubble.say;
    bubble.say = (t, o) => { window.__says.push([Date.now(), t]); return say(t, o); };
  });
  const spoken = async (text) => (await p.page.evaluate(() => window.__says)).filter(([, t]) => t === text).map(([at]) => at);
  const said = async () => (await p.calls()).filter((c) => c.name === 'said').map((c) => c.args);

  await p.page.evaluate(() => send('你好呀'));
  assert.equal(await p.page.evaluate(() => mouth.busy), true);
  await startTool(p, 'w', 'local_watch', { action: 'create', kind: 'file_signal', target: '/l/x.log', note: HOSTILE });
  await p.page.waitForFunction(() => window.__toolAnswers.w);
  const receipt = '👀 开始盯：' + HOSTILE + '\n想停就说「别盯了」。';
  assert.deepEqual((await said()).at(-1), ['assistant', receipt]);
  assert.deepEqual(await spoken(receipt), []);
  while (await p.page.evaluate(() => mouth.busy)) await advance(p, 100, 100);
  assert.deepEqual(await spoken(receipt), [], 'not while the reply streams');
  await advance(p, 1600, 100);
  assert.equal((await spoken(receipt)).length, 1);
  await advance(p, 6000);

  // Two restored process watches whose processes are gone: both fire at the second tick.
  await p.fire('store:changed', { key: 'watches', value: [
    { id: 'w1', kind: 'process_exit', target: 'render', note: HOSTILE, once: true, created: Date.now() },
    { id: 'w2', kind: 'process_exit', target: 'encode', note: '第二', once: true, created: Date.now() },
  ] });
  await advance(p, 10000, 100);
  const first = (await said()).map(([, t]) => t).filter((t) => t.startsWith('👀 盯到了'));
  assert.equal(first.length, 2);
  assert.ok(first[0].startsWith('👀 盯到了：' + HOSTILE + '\n进程 render 已经结束'));
  await advance(p, 6000, 100);
  const [a] = await spoken(first[0]);
  const [b] = await spoken(first[1]);
  assert.equal(b - a, 5400);
  assert.equal(await p.page.evaluate(() => document.querySelectorAll('img').length), 0);
  assert.equal(await p.page.evaluate(() => window.__hit), undefined);
  assert.deepEqual(p.errors, []);
});

test('a receipt whose watch ended before its turn is not shown; it stays in the transcript', async () => {
  const p = await openPet();
  await p.page.evaluate(() => {
    window.__says = [];
    const say = bubble.say;
    bubble.say = (t, o) => { window.__says.push(t); return say(t, o); };
  });
  const spoken = () => p.page.evaluate(() => window.__says.filter((t) => t.startsWith('👀 开始盯')));
  const said = async () => (await p.calls()).filter((c) => c.name === 'said').map((c) => c.args[1]);
  const receipt = (name) => '👀 开始盯：' + name + '\n想停就说「别盯了」。';

  await p.page.evaluate(() => send('你好呀'));
  for (const [key, note] of [['a', '导出'], ['b', '编译'], ['c', '备份']]) {
    await startTool(p, key, 'local_watch', { action: 'create', kind: 'file_signal', target: `/l/${key}.log`, note });
    await p.page.waitForFunction((k) => window.__toolAnswers[k], key);
  }
  const made = await answerOf(p, 'a');
  await startTool(p, 'x', 'local_watch', { action: 'cancel', id: made.id });
  await p.page.waitForFunction(() => window.__toolAnswers.x);
  assert.deepEqual(await answerOf(p, 'x'), { cancelled: true, id: made.id });
  // The third ends between the turns of the receipts before it.
  while (await p.page.evaluate(() => mouth.busy)) await advance(p, 100, 100);
  await advance(p, 1600, 100);
  assert.deepEqual(await spoken(), [receipt('编译')]);
  await p.page.evaluate((id) => watchEngine.cancel(id), (await answerOf(p, 'c')).id);
  await advance(p, 12000);
  assert.deepEqual(await spoken(), [receipt('编译')]);
  assert.deepEqual((await said()).filter((t) => t.startsWith('👀 开始盯')), [receipt('导出'), receipt('编译'), receipt('备份')]);
  assert.equal(await p.page.evaluate(() => pushQ.length), 0);
});
