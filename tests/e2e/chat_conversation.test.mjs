// The chat window with the real program against the fake service: the pet is signed in
// from its card, the chat window opened as the tray's "最近说过的话…" opens it, a line typed
// into the chat window is answered in the pet's bubble, a push follows, and the chat log
// and transcript.json hold the same four lines.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, readFile } from 'node:fs/promises';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { PNG } from 'pngjs';
import { PATIENCE, startDesktop, waitFor } from './harness.mjs';
import { startWithAccount, signInFromCard, bubbleText } from './signin.mjs';
import { startFakeService } from '../fakes/assistant-service.mjs';

const SHOTS = join(process.env.KESTROW_BUILD_DIR ?? 'build', 'e2e-shots');
const PHONE = '13800000021';
const PASSWORD = 'e2e-chat-21';
const LINE = 'hello kestrow';
const REPLY = '收到：' + LINE;
const PUSH = '记得喝水。';

let desk;
let fake;
let app;
before(async () => {
  await mkdir(SHOTS, { recursive: true });
  fake = await startFakeService({ accounts: [{ phone: PHONE, password: PASSWORD, userId: 'u21' }] });
  desk = await startDesktop({ rootColour: '#E9EDF1' });
  app = await startWithAccount(desk, fake, { phone: PHONE });
});
after(async () => {
  await app?.stop();
  await desk?.stop();
  await fake?.close();
});

const transcript = async () => JSON.parse(await readFile(join(app.config, 'com.kestrow.shell', 'transcript.json'), 'utf8'));
const hex = (data, i) => '#' + [0, 1, 2].map((k) => data[i + k].toString(16).padStart(2, '0')).join('').toUpperCase();

test('a line typed into the chat window is answered by the pet and kept in the chat log', async () => {
  // 1. The pet is signed in from its card; the chat window then opens on the signed-in
  //    account's log. (The chat page reads the session once, when it opens: opened before
  //    the sign-in, it would show its own sign-in form.)
  const { pet } = await signInFromCard(desk, app, fake, { password: PASSWORD });
  await pet.eval('window.kestrow.openChat(); true');
  const [chatWin] = await waitFor('the chat window', () => desk.findWindows('^和它说话$').then((x) => x.length && x));
  const chat = await app.page('/chat.html');
  await waitFor('the chat log', () => chat.eval("!document.getElementById('log').hidden"));

  // The pet introduces itself once signed in; the user answers after reading it.
  await waitFor('the introduction in the chat log', () => chat.eval(
    "[...document.querySelectorAll('#log .row')].some((r) => r.textContent.startsWith('我是'))"));

  // 2. A line typed into the chat window reaches the service as "chat.send", and the reply
  //    shows in the pet's bubble.
  await desk.xdotool('windowactivate', '--sync', chatWin);
  await chat.eval("document.getElementById('send-text').focus(); true");
  const since = fake.log.at(-1)?.seq ?? 0;
  await desk.xdotool('type', '--delay', '40', LINE);
  await waitFor('the typed line', () => chat.eval(`document.getElementById('send-text').value === ${JSON.stringify(LINE)}`));
  await desk.xdotool('key', 'Return');
  const sent = await fake.waitFor({ kind: 'in', type: 'chat.send' }, { since, timeoutMs: PATIENCE });
  assert.equal(sent.frame.payload.content, LINE);
  await waitFor('the reply in the bubble', async () => (await pet.eval(bubbleText)) === REPLY, { every: 20 });
  await desk.screenshot(join(SHOTS, 'chat-reply-bubble.png'));

  // 3. A push is spoken after the reply.
  fake.push(PUSH);
  await waitFor('the push in the bubble', async () => (await pet.eval(bubbleText)) === PUSH);

  // 4. The chat log and transcript.json: the introduction, the user's line on the right,
  //    the reply and the push on the left.
  const kept = await waitFor('four transcript lines', async () => {
    const t = await transcript().catch(() => []);
    return t.length === 4 && t;
  });
  const lines = kept.map((e) => [e.role, e.content]);
  assert.equal(lines[0][0], 'assistant');
  assert.match(lines[0][1], /^我是 VORNA 的桌面分身/);
  assert.deepEqual(lines.slice(1), [['user', LINE], ['assistant', REPLY], ['assistant', PUSH]]);

  const rows = await waitFor('four rows in the chat log', async () => {
    const r = await chat.eval(`[...document.querySelectorAll('#log .row')].map((row) => {
      const b = row.querySelector('.msg').getBoundingClientRect();
      return { me: row.classList.contains('me'), text: row.textContent, x: b.left, y: b.top, w: b.width, h: b.height };
    })`);
    return r.length === 4 && r;
  });
  assert.deepEqual(rows.map((r) => [r.me, r.text]), [[false, lines[0][1]], [true, LINE], [false, REPLY], [false, PUSH]]);
  assert.ok(rows[1].x + rows[1].w > rows[2].x + rows[2].w, 'the user line sits on the right');

  await desk.xdotool('windowactivate', '--sync', chatWin);
  const shot = join(SHOTS, 'chat-log.png');
  const at = await desk.geometry(chatWin);
  const colours = await waitFor('the log painted', async () => {
    await desk.screenshot(shot);
    const png = PNG.sync.read(readFileSync(shot));
    // Inside each bubble, left of its text: the bubble's own background.
    const seen = rows.map((r) => {
      const x = Math.round(at.x + r.x + 5);
      const y = Math.round(at.y + r.y + r.h / 2);
      return hex(png.data, (y * png.width + x) * 4);
    });
    return seen.join() === ['#161C24', '#1D2A32', '#161C24', '#161C24'].join() && seen;
  }, { every: 500 }).catch(() => null);
  assert.ok(colours, `bubble colours in ${shot}`);
});
