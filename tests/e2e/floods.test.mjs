// Floods and huge values from outside, in the real program: a 10 MB push, a 3 MB reply in
// one piece, ten thousand pushes at once, and a 120 MiB "cfg_set" from the settings
// window. Each must be shown (cut) or refused while the pages keep running; the figures
// are printed, the assertions only keep generous ceilings.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { waitFor } from './harness.mjs';
import { startSignedIn, bubbleText } from './signin.mjs';

const PHONE = '13800000031';
const PASSWORD = 'e2e-pass-31';
const MB = 1048576;

let fake;
let app;
let pet;
let signedIn;
before(async () => {
  signedIn = await startSignedIn({ phone: PHONE, password: PASSWORD, userId: 'u31' });
  ({ fake, app, pet } = signedIn);
});
after(async () => { await signedIn?.stop(); });

// The longest wait of a 10 ms timer on the pet page since the last call.
const startGapWatch = () => pet.eval(`(function () {
  if (window.__gap) clearInterval(window.__gap.timer);
  var g = window.__gap = { max: 0, last: performance.now() };
  g.timer = setInterval(function () { var n = performance.now(); g.max = Math.max(g.max, n - g.last); g.last = n; }, 10);
  return true;
})()`);
const longestGap = () => pet.eval('window.__gap.max');
const transcriptFile = () => join(app.config, 'com.kestrow.shell', 'transcript.json');

test('a 10 MB push and a 3 MB reply show cut within a second; the transcript keeps 64 KiB', { timeout: 120000 }, async () => {
  await startGapWatch();
  const push = 'x'.repeat(10 * MB);
  const t0 = Date.now();
  fake.push(push);
  await waitFor('the push shown', async () => {
    const shown = await pet.eval(bubbleText);
    return shown.startsWith('xxxx') && shown.endsWith('…');
  }, { timeout: 20000, every: 20 });
  const pushMs = Date.now() - t0;
  const pushGap = await longestGap();
  const shownChars = await pet.eval(`${bubbleText}.length`);
  console.log(`# 10 MB push: shown after ${pushMs} ms (${shownChars} characters); longest pet timer wait ${pushGap.toFixed(0)} ms`);
  assert.ok(shownChars < 10000, `${shownChars} characters shown`);
  assert.ok(pushMs < 5000, `${pushMs} ms`);
  assert.ok(pushGap < 2000, `${pushGap} ms`);

  // A reply of 3 MB in one chunk.
  const reply = '长'.repeat(16) + 'y'.repeat(3 * MB);
  fake.script({ chunks: [reply], fullContent: reply, delayMs: 10 });
  await startGapWatch();
  const t1 = Date.now();
  await pet.eval(`send('说点长的'); true`);
  await waitFor('the reply shown', async () => (await pet.eval(bubbleText)).startsWith('长'.repeat(16) + 'yyy'),
    { timeout: 20000, every: 20 });
  const replyMs = Date.now() - t1;
  const replyGap = await longestGap();
  console.log(`# 3 MB reply in one chunk: shown after ${replyMs} ms; longest pet timer wait ${replyGap.toFixed(0)} ms`);
  assert.ok(replyMs < 5000 && replyGap < 2000, `${replyMs} ms, ${replyGap} ms`);

  // Nothing lost: both are in the transcript as far as it keeps an entry.
  await waitFor('both kept', async () => {
    const entries = JSON.parse(await readFile(transcriptFile(), 'utf8').catch(() => '[]'));
    return entries.some((e) => e.content === 'x'.repeat(65536) + '…') &&
      entries.some((e) => e.role === 'assistant' && e.content.startsWith('长'.repeat(16) + 'y') && e.content.endsWith('…'));
  }, { timeout: 20000, every: 200 });
});

test('ten thousand pushes at once: the newest wait, the pet\'s own lines are never dropped', { timeout: 120000 }, async () => {
  await startGapWatch();
  // One of the pet's own lines waits among them.
  await pet.eval(`pushQ.length = 0; mouth && mouth.busy; toolsQueuePush('👀 开始盯：自己的话'); true`);
  for (let i = 0; i < 10000; i += 1) {
    fake.push('p' + i);
    if (i === 5000) await pet.eval(`toolsQueuePush('👀 盯到了：自己的通知'); true`);
  }
  await waitFor('the last push queued', () => pet.eval(`pushQ.some(function (x) { return x && x.text === 'p9999'; })`),
    { timeout: 60000, every: 100 });
  const queue = await pet.eval(`pushQ.map(function (x) { return typeof x === 'string' ? x : x.text; })`);
  const gap = await longestGap();
  console.log(`# 10,000 pushes: ${queue.length} waiting afterwards; longest pet timer wait ${gap.toFixed(0)} ms`);
  const pushes = queue.filter((t) => /^p\d+$/.test(t));
  assert.deepEqual(pushes, Array.from({ length: 20 }, (_, i) => 'p' + (9980 + i)));
  assert.ok(queue.includes('👀 盯到了：自己的通知'), queue.join(' | '));
  assert.ok(gap < 3000, `${gap} ms`);
});

test('a 120 MiB "cfg_set" from the settings window is refused while a small call beside it answers', { timeout: 120000 }, async () => {
  await pet.eval('window.kestrow.openSettings(); true');
  const settings = await app.page('/settings.html');
  await pet.eval(`(function () {
    var b = window.__calls = { worst: 0, n: 0, stop: false };
    (function ping() {
      if (b.stop) return;
      var t = performance.now();
      window.kestrow.appVersion().then(function () {
        b.worst = Math.max(b.worst, performance.now() - t); b.n += 1; setTimeout(ping, 5);
      });
    })();
    return true;
  })()`);
  await settings.eval(`(function () {
    window.__big = null;
    var text = 'x'.repeat(120 * 1048576);
    window.__KESTROW_SHELL__.core.invoke('cfg_set', { key: 'huge', value: text }).then(
      function () { window.__big = 'stored'; }, function (e) { window.__big = String(e); });
    return true;
  })()`, { timeout: 60000 });
  const answer = await waitFor('the answer', () => settings.eval('window.__big'), { timeout: 60000, every: 50 });
  await new Promise((ok) => setTimeout(ok, 300));
  const calls = await pet.eval('window.__calls.stop = true, window.__calls');
  console.log(`# 120 MiB cfg_set: "${answer}"; ${calls.n} small calls meanwhile, the slowest answered in ${calls.worst.toFixed(0)} ms`);
  assert.equal(answer, '值太大，没有保存（上限 1 MiB）');
  assert.ok(calls.n > 0 && calls.worst < 2000, JSON.stringify(calls));
  const settingsFile = JSON.parse(await readFile(join(app.config, 'com.kestrow.shell', 'settings.json'), 'utf8'));
  assert.equal(settingsFile.petConfig?.huge, undefined);
});
