// A user signs in from the card next to the pet, talks to it and reads the transcript in
// the drawer, against the fake service.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { startDesktop, waitFor, sleep } from './harness.mjs';
import { startWithAccount, signInFromCard, bubbleText } from './signin.mjs';
import { startFakeService } from '../fakes/assistant-service.mjs';

const SHOTS = join(process.env.KESTROW_BUILD_DIR ?? 'build', 'e2e-shots');
const PHONE = '13800000088';
const PASSWORD = 'e2e-pass-88';

let desk;
let fake;
let app;
let pet;
before(async () => {
  await mkdir(SHOTS, { recursive: true });
  fake = await startFakeService({ accounts: [{ phone: PHONE, password: PASSWORD, userId: 'u88' }] });
  desk = await startDesktop();
  app = await startWithAccount(desk, fake, { phone: PHONE });
  pet = await app.page('/pet.html');
});
after(async () => {
  await app?.stop();
  await desk?.stop();
  await fake?.close();
});

const transcript = async () => JSON.parse(await readFile(join(app.config, 'com.kestrow.shell', 'transcript.json'), 'utf8'));
const centre = () => pet.eval('(() => { const b = pet.bounds(); return [Math.round(b.cx), Math.round(b.cy)]; })()');

test('signing in from the card next to the pet, then a streamed reply', async () => {
  const started = Date.now();
  // One press on the card's hint text is enough: the caret goes to the password field,
  // the saved account being in the phone field already.
  const signedIn = await signInFromCard(desk, app, fake, { password: PASSWORD, clickOn: "document.getElementById('auth-hint')" });
  pet = signedIn.pet;
  assert.deepEqual(signedIn.login.body, { phone: PHONE, password: PASSWORD });
  assert.match(signedIn.connect.frame.payload.authToken, /^tok-/);
  assert.ok(Date.now() - started < 60000);
  await desk.screenshot(join(SHOTS, 'signed-in.png'));
  assert.equal(await pet.eval('authPassEl.value'), '', 'the password left the field');

  // The introduction comes 3200 ms later; then Alt+Space, a line, Enter.
  await waitFor('the introduction', async () => (await pet.eval(bubbleText)).startsWith('我是'));
  fake.script({ chunks: ['好的，', '我这就', '去看看', '那份周报。'], fullContent: '好的，我这就去看看那份周报。', delayMs: 700 });
  await desk.xdotool('key', 'alt+space');
  await waitFor('the input bar', () => pet.eval('barOpen && document.activeElement === qEl && document.hasFocus()'));
  await desk.xdotool('type', '--delay', '40', 'zhoubao');
  await waitFor('the typed line', () => pet.eval(`qEl.value === 'zhoubao'`));
  await desk.xdotool('key', 'Return');
  await waitFor('the reply streaming', async () => /^好的，我这就/.test(await pet.eval(bubbleText)), { every: 20 });
  await desk.screenshot(join(SHOTS, 'reply-streaming.png'));
  await waitFor('the whole reply', async () => (await pet.eval(bubbleText)) === '好的，我这就去看看那份周报。');
  await waitFor('three transcript lines', async () => (await transcript().catch(() => [])).length === 3);
  const lines = (await transcript()).map((e) => [e.role, e.content]);
  assert.equal(lines[0][0], 'assistant');
  assert.match(lines[0][1], /^我是 VORNA 的桌面分身/);
  assert.deepEqual(lines.slice(1), [['user', 'zhoubao'], ['assistant', '好的，我这就去看看那份周报。']]);
});

test('a double press on the pet opens the drawer with those rows', async () => {
  await pet.eval('closeBar(); true');
  const [cx, cy] = await centre();
  await desk.xdotool('mousemove', String(cx), String(cy));
  await waitFor('the pet taking the pointer', () => pet.eval('overPet'));
  await desk.xdotool('click', '--repeat', '2', '--delay', '120', '1');
  await waitFor('the drawer', () => pet.eval(`histOpen && histEl.classList.contains('in')`));
  await sleep(400);
  const rows = await pet.eval(`[...histListEl.querySelectorAll('.row')].map((el) => el.textContent)`);
  assert.equal(rows.length, 3);
  assert.equal(rows[1], 'zhoubao');
  assert.equal(await pet.eval(`histListEl.querySelector('.day').textContent`), '今天');
  await desk.screenshot(join(SHOTS, 'history-drawer.png'));
  await desk.xdotool('key', 'Escape');
  await waitFor('the drawer closed', async () => !(await pet.eval('histOpen')));
});
