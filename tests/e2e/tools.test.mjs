// The local tools under the real program against the fake service: the declared tools with
// the real folders, find, read-only and confirmed commands, copies refused and confirmed,
// an upload, a made file saved after a click, and a macro typed into the input bar.
// The confirm box is clicked with the mouse where the page placed it. Last, the program
// quits with a command still running that it started without asking.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { constants } from 'node:fs';
import { access, chmod, mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { PATIENCE, startDesktop, startKestrow, sleep, waitFor, clickConfirmButton, confirmTextAt } from './harness.mjs';
import { signInFromCard } from './signin.mjs';
import { mkfifo, pidsRunning } from './processes.mjs';
import { startFakeService } from '../fakes/assistant-service.mjs';

const PHONE = '13800000022';
const PASSWORD = 'e2e-pass-22';
// Screenshots go into this run's own build folder, never under a fixed name in the shared
// temporary folder.
const SHOTS = join(process.env.KESTROW_BUILD_DIR ?? 'build', 'e2e-shots');
const exists = (p) => access(p).then(() => true, () => false);

let desk;
let fake;
let home;
let config;
let data;
let app;
let pet;

// A program launcher and a default https handler in the test's own XDG folders, both
// writing down that they ran.
async function recorders() {
  const apps = join(data, 'applications');
  await mkdir(apps, { recursive: true });
  await writeFile(join(home, 'rec-app.sh'), `#!/bin/sh\necho launched > '${join(home, 'app-launched')}'\n`);
  await writeFile(join(home, 'rec-url.sh'), `#!/bin/sh\necho "$1" >> '${join(home, 'urls.txt')}'\n`);
  await chmod(join(home, 'rec-app.sh'), 0o755);
  await chmod(join(home, 'rec-url.sh'), 0o755);
  await writeFile(join(apps, 'rec-app.desktop'),
    `[Desktop Entry]\nType=Application\nName=Recorder\nExec=${join(home, 'rec-app.sh')}\n`);
  await writeFile(join(apps, 'rec-url.desktop'),
    `[Desktop Entry]\nType=Application\nName=URL Recorder\nExec=${join(home, 'rec-url.sh')} %u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;\n`);
  await writeFile(join(config, 'mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/https=rec-url.desktop\nx-scheme-handler/http=rec-url.desktop\n');
  return join(apps, 'rec-app.desktop');
}

before(async () => {
  fake = await startFakeService({ accounts: [{ phone: PHONE, password: PASSWORD, userId: 'u22' }] });
  desk = await startDesktop();
  home = await mkdtemp(join(tmpdir(), 'kestrow-e2e-home-'));
  config = await mkdtemp(join(tmpdir(), 'kestrow-e2e-cfg-'));
  data = await mkdtemp(join(tmpdir(), 'kestrow-e2e-data-'));
  for (const d of ['Desktop', 'Documents', 'Downloads', 'work']) await mkdir(join(home, d), { recursive: true });
  await writeFile(join(config, 'user-dirs.dirs'),
    'XDG_DESKTOP_DIR="$HOME/Desktop"\nXDG_DOCUMENTS_DIR="$HOME/Documents"\nXDG_DOWNLOAD_DIR="$HOME/Downloads"\n');
  const launcher = await recorders();
  await mkdir(join(config, 'com.kestrow.shell'), { recursive: true });
  await writeFile(join(config, 'com.kestrow.shell', 'settings.json'), JSON.stringify({
    serverUrl: fake.url,
    account: PHONE,
    macros: [{ trigger: '开工', apps: [{ name: 'rec', path: launcher }], urls: ['HTTPS://example.test/page'], briefing: false }],
  }));
  app = await startKestrow(desk, { probe: true, config, env: { HOME: home, XDG_DATA_HOME: data } });
});
after(async () => {
  await app?.stop();
  await desk?.stop();
  await fake?.close();
  for (const dir of [home, config, data]) await rm(dir, { recursive: true, force: true }).catch(() => {});
});

const tool = (name, args) => fake.requestTool(name, args, { timeoutMs: PATIENCE });
const boxShown = () => pet.eval(`confirmEl.style.display !== 'none'`);

const clickBox = (id) => clickConfirmButton(desk, pet, id);

test('the tools the pet declares, with the real folders', async () => {
  const signedIn = await signInFromCard(desk, app, fake, { password: PASSWORD });
  pet = signedIn.pet;
  const tools = signedIn.connect.frame.payload.localTools;
  assert.deepEqual(tools.map((t) => t.name),
    ['local_find_file', 'local_copy_file', 'local_open_path', 'local_run_command', 'local_read_document', 'local_watch']);
  const hint = '\n用户这台电脑上常用目录的真实位置（直接用这些，不要猜）：桌面=' + join(home, 'Desktop') + '；文档=' +
    join(home, 'Documents') + '；下载=' + join(home, 'Downloads') + '；用户目录=' + home + '。';
  for (const t of tools) {
    assert.equal(t.description.endsWith(hint), ['local_find_file', 'local_open_path', 'local_run_command'].includes(t.name), t.name);
  }
  assert.equal(tools[3].parameters.properties.command.description,
    String.raw`要执行的完整命令行，例如 "tasklist" 或 "icacls \"D:\\某文件夹\""`);
});

test('find, a read-only command, and a command run after the click', async () => {
  await writeFile(join(home, 'Desktop', 'quarterly-e2e-report.txt'), 'numbers');
  const found = await tool('local_find_file', { query: 'quarterly-e2e' });
  assert.equal(found.success, true, JSON.stringify(found));
  assert.equal(found.data.count, 1);
  assert.equal(found.data.files[0].path, join(home, 'Desktop', 'quarterly-e2e-report.txt'));

  const work = join(home, 'work');
  await writeFile(join(work, 'listed-file.txt'), 'x');
  const ls = await tool('local_run_command', { command: 'ls ' + work });
  assert.equal(ls.success, true);
  assert.equal(ls.data.exitCode, 0);
  assert.match(ls.data.stdout, /listed-file\.txt/);
  assert.equal(await boxShown(), false);

  const made = join(work, 'made-by-tool');
  let answer = null;
  tool('local_run_command', { command: 'touch ' + made, reason: '做个标记' }).then((r) => { answer = r; });
  await waitFor('the confirm box', boxShown);
  assert.equal(await pet.eval('confirmMsgEl.textContent'), '它想执行一条命令：\n\ntouch ' + made + '\n（做个标记）');
  await sleep(1000);
  assert.equal(answer, null, 'no result before the click');
  assert.equal(await exists(made), false);
  await clickBox('confirm-ok');
  await waitFor('the result', () => answer !== null);
  assert.equal(answer.success, true);
  assert.equal(answer.data.exitCode, 0);
  assert.equal(await exists(made), true);
});

// Whether one of the system's program folders holds the program.
async function systemHas(name) {
  for (const dir of ['/usr/local/sbin', '/usr/local/bin', '/usr/sbin', '/usr/bin', '/sbin', '/bin']) {
    if (await access(join(dir, name), constants.X_OK).then(() => true, () => false)) return true;
  }
  return false;
}

const shownAt = (needle) => confirmTextAt(pet, needle);

test('what the box shows is what runs: padded and right-to-left commands, arp and ping switches', async () => {
  const marker = join(home, 'work', 'padded-marker');
  const asks = [
    'ls' + ' '.repeat(20000) + '; touch ' + marker,
    'ls' + '\u3164'.repeat(1500) + '; touch ' + marker,
    'echo \u05d0 1 ; touch ' + marker + ' ; 2 \u05d1',
    'arp --se 10.9.9.9 00:11:22:33:44:55', 'arp --fil=' + marker,
    'ping -i 0.002 -s 65000 -w 3 127.0.0.1', 'ping -fq 127.0.0.1',
  ];
  for (const command of asks) {
    const refused = tool('local_run_command', { command });
    await waitFor('the confirm box', boxShown);
    if (command.includes('touch')) {
      const touch = await shownAt('touch');
      assert.ok(touch && touch.inView, JSON.stringify([command.slice(0, 8), touch]));
      if (command.startsWith('echo')) {
        const [echo, two] = [await shownAt('echo'), await shownAt('2 ')];
        assert.ok(echo.left < touch.left && touch.left < two.left, JSON.stringify([echo, touch, two]));
        await sleep(800);
        await mkdir(SHOTS, { recursive: true });
        await desk.screenshot(join(SHOTS, 'confirm-rtl.png')).catch(() => {});
      }
    }
    await clickBox('confirm-no');
    assert.deepEqual((await refused).data, { cancelled: true, message: '用户拒绝了这条命令，未执行' });
  }
  assert.equal(await exists(marker), false);
  // The plain pings still run at once; on a system without ping the shell says so.
  const ping = await tool('local_run_command', { command: 'ping -c 1 -w 5 127.0.0.1' });
  assert.equal(ping.success, true, JSON.stringify(ping));
  if (!(await systemHas('ping'))) {
    assert.deepEqual([ping.data.exitCode, ping.data.stderr], [127, '/bin/sh: 1: ping: not found\n']);
  }
  assert.equal(await boxShown(), false);
});

test('a copy refused, then confirmed', async () => {
  const src = join(home, 'Documents', 'plan.txt');
  const dst = join(home, 'work');
  await writeFile(src, 'plan');
  const refused = tool('local_copy_file', { src, dst });
  await clickBox('confirm-no');
  assert.deepEqual((await refused).data, { cancelled: true, message: '用户拒绝了这次复制，未执行' });
  assert.equal(await exists(join(dst, 'plan.txt')), false);

  const confirmed = tool('local_copy_file', { src, dst });
  await clickBox('confirm-ok');
  const r = await confirmed;
  assert.equal(r.success, true, JSON.stringify(r));
  assert.equal(r.data.copied, true);
  assert.equal(await readFile(join(dst, 'plan.txt'), 'utf8'), 'plan');
});

test('a document is uploaded with the token, as text/plain', async () => {
  await writeFile(join(home, 'Documents', 'notes.txt'), '会议纪要');
  const r = await tool('local_read_document', { path: join(home, 'Documents', 'notes.txt') });
  assert.equal(r.success, true, JSON.stringify(r));
  assert.deepEqual(Object.keys(r.data).sort(), ['file_url', 'name']);
  assert.equal(r.data.name, 'notes.txt');
  const [upload] = fake.state().uploads;
  assert.equal(upload.mimeType, 'text/plain');
  assert.equal(upload.name, 'notes.txt');
  const [req] = fake.requests('/upload');
  assert.match(req.headers.authorization, /^Bearer tok-/);
});

test('a made file is saved into Downloads after a click', async () => {
  const att = fake.addFile('made.txt', Buffer.from('made by the service'), 'text/plain');
  fake.script({ chunks: ['做好了'], fullContent: '做好了', attachments: [att] });
  await desk.xdotool('key', 'alt+space');
  await waitFor('the input bar', () => pet.eval('barOpen && document.activeElement === qEl && document.hasFocus()'));
  await desk.xdotool('type', '--delay', '40', 'zuo');
  await waitFor('the typed line', () => pet.eval(`qEl.value === 'zuo'`));
  await desk.xdotool('key', 'Return');
  await waitFor('the save offer', async () => (await boxShown()) && (await pet.eval('confirmMsgEl.textContent')).startsWith('它做好了一个文件'));
  await clickBox('confirm-ok');
  const saved = join(home, 'Downloads', 'made.txt');
  await waitFor('the saved file', () => exists(saved));
  assert.equal(await readFile(saved, 'utf8'), 'made by the service');
  const get = fake.requests().filter((e) => e.method === 'GET' && e.path.startsWith('/files/'));
  assert.ok(get.length && get.every((e) => !e.headers.authorization));
});

test('a macro typed into the input bar opens its program and address, and never reaches the service', async () => {
  const chats = fake.framesIn('chat.send').length;
  await sleep(7000); // the bubble of the last reply has gone
  await desk.xdotool('key', 'alt+space');
  await waitFor('the input bar', () => pet.eval('barOpen && document.activeElement === qEl && document.hasFocus()'));
  await desk.paste('开工', () => pet.eval(`qEl.value === '开工'`));
  await desk.xdotool('key', 'Return');
  await waitFor('the program', () => exists(join(home, 'app-launched')));
  await waitFor('the address', async () => (await readFile(join(home, 'urls.txt'), 'utf8').catch(() => '')).includes('https://example.test/page'));
  await sleep(1000);
  assert.equal(fake.framesIn('chat.send').length, chats);
  const transcript = JSON.parse(await readFile(join(config, 'com.kestrow.shell', 'transcript.json'), 'utf8'));
  assert.deepEqual(transcript.at(-1), { ...transcript.at(-1), role: 'user', content: '开工' });
});

test('a command that ran without asking ends with the program', async () => {
  // cat is read-only, so it runs at once, and it waits for ever on a pipe nobody writes.
  const fifo = join(home, 'never-written');
  await mkfifo(fifo);
  const args = ['cat', fifo];
  pet.eval(`runLocalTool('local_run_command', { command: ${JSON.stringify(args.join(' '))} }); true`);
  await waitFor('the ping', async () => (await pidsRunning(args)).length === 1);
  assert.equal(await boxShown(), false);
  pet.eval('window.kestrow.quit()').catch(() => {});
  assert.deepEqual(await Promise.race([app.exited, sleep(10000).then(() => 'still running')]), { code: 0, signal: null });
  const left = await pidsRunning(args);
  for (const pid of left) process.kill(pid, 'SIGKILL');
  assert.deepEqual(left, []);
});
