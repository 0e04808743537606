// The local tools kit: gating, declarations, running requests, uploads and saves.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

vm.runInThisContext(readFileSync(new URL('../../ui/src/tools.js', import.meta.url), 'utf8'));
const T = globalThis.KestrowTools;
// A line the confirm box lays out strictly left to right.
const L = (s) => '\u202d' + s + '\u202c';

// ---- gating ----

const RUN = 'run';
const PLAIN = 'plain';
const RED = 'red';

function check(cases) {
  for (const [cmd, want] of cases) {
    const c = T.classifyCommand(cmd);
    const got = c.readonly ? RUN : c.destructive ? RED : PLAIN;
    assert.equal(got, want, JSON.stringify(cmd));
    assert.ok(!(c.readonly && c.destructive), cmd);
  }
}

test('command gating: read-only commands run, others ask, destructive ones ask in red', () => {
  const cases = [
    ['dir', RUN], ['ping 127.0.0.1', RUN], ['  ls -la /tmp ', RUN], ['ls\t-la', RUN],
    ['tasklist | findstr x', PLAIN], ['echo hi > a.txt', PLAIN],
    ['dir & del x', RED], ['taskkill /f /im n.exe', RED], ['rd /s x', RED], ['net user', RED],
    ['reg query HKCU\\Software', PLAIN], ['reg delete HKCU\\x', RED],
    ['dir\nformat c:', RED], ['dir\r\nver', PLAIN], ['ver\nver', PLAIN],
    // sh chains, substitutes and groups
    ['ls; touch x', PLAIN], ['echo `id`', PLAIN], ['echo $(id)', PLAIN], ['ls (x)', PLAIN],
    ['ls; rm x', RED], ['ls $(rm x)', RED], ['dir "C:\\Program Files (x86)"', PLAIN],
    // a program named by a path, or by a name sh does not know, is never read-only
    ['/usr/bin/ls', PLAIN], ['./ls', PLAIN], ['C:\\Windows\\dir', PLAIN], ['', PLAIN], ['notepad', PLAIN],
    ['DIR C:\\', PLAIN], ['dir/s', PLAIN], ['DIR', PLAIN], ['Ls -l', PLAIN],
    ['echo/../../../usr/bin/touch f', PLAIN], ['ls/../../../bin/sh -c x', PLAIN], ['id/x', PLAIN],
    ['ls/../../bin/rm x', RED], ['ls\u00a0-la', PLAIN],
    // argument guards beside their read-only neighbours
    ['tree -L 2', RUN], ['tree', RUN], ['tree -fo out', PLAIN], ['tree -R -L 1', PLAIN], ['tree -o x', PLAIN],
    ['tree --dirsfirst', RUN],
    ['date', RUN], ['date +%F', RUN], ['date /T', RUN], ['date -s 2020-01-01', PLAIN],
    ['date +%F -s x', PLAIN],
    ['time', RUN], ['time /t', PLAIN], ['time ls', PLAIN],
    ['ipconfig /all', RUN], ['ipconfig', RUN], ['ipconfig /RELEASE', PLAIN], ['ipconfig -renew', PLAIN],
    ['ipconfig/release', PLAIN], ['ipconfig "/flushdns"', PLAIN],
    ['arp -a', RUN], ['arp -d 10.0.0.1', PLAIN], ['arp -s 10.0.0.1 aa-bb', PLAIN], ['arp --file x', PLAIN],
    ['arp -nd 10.0.0.1', PLAIN], ['arp /S x', PLAIN],
    // net-tools reads any unambiguous start of a long option, "=value" or not
    ['arp --se 10.0.0.1 00:11:22:33:44:55', PLAIN], ['arp --dele 10.0.0.1', PLAIN], ['arp --fi f', PLAIN],
    ['arp --f f', PLAIN], ['arp --fil=f', PLAIN], ['arp --d 10.0.0.1', PLAIN], ['arp --SET x y', PLAIN],
    ['arp --bogus', PLAIN], ['arp --=x', PLAIN],
    ['arp --numeric', RUN], ['arp --num --all', RUN], ['arp --device=eth0', RUN], ['arp --help', RUN],
    // ping's rate, size and reach ask; a count, a deadline or a plain host do not
    ['ping -i 0.002 -s 65000 -w 3 127.0.0.1', PLAIN], ['ping -f 127.0.0.1', PLAIN], ['ping -b 10.0.0.255', PLAIN],
    ['ping -fq x', PLAIN], ['ping -i0.2 x', PLAIN], ['ping -s65000 x', PLAIN], ['ping -l 3 x', PLAIN],
    ['ping -qA x', PLAIN], ['ping /l 65000 x', PLAIN],
    ['ping host', RUN], ['ping -c 3 host', RUN], ['ping -n 3 host', RUN], ['ping -w 5 host', RUN],
    ['ping -c 3 -W 2 -q host', RUN],
    ['gpresult /r', RUN], ['gpresult /h r.html', PLAIN], ['gpresult -X r.xml', PLAIN],
    ['tzutil /g', RUN], ['tzutil /s UTC', PLAIN], ['tzutil -S UTC', PLAIN],
    ['hostname', RUN], ['hostname x', PLAIN],
  ];
  check(cases);
});

test('command gating: nothing sh would expand, quote, escape or glob passes as read-only', () => {
  // Each smuggles a switch (or another word) past the guard of its first word; sh would
  // hand the hidden switch to the program.
  const smuggled = [
    'tree .${IFS}-o${IFS}f', 'date +%s${IFS}-d${IFS}@0', 'tree $o f', 'hostname $x', 'tree ${o:--o} f',
    "tree '-o' f", 'tree "-o" f', 'tree \\-o f', 'tree -\\o f', 'date +%F" "-s" "x', "date '+%F -s x'",
    'tree -[o] f', 'tree -? f', 'tree -* f', 'tree {-o,f}', 'ls ~', 'cat ~/.ssh/id_rsa',
    'arp -$((1)) x', 'date $((1))', 'tree `echo -o` f',
    'ls\u000b-la', 'ls\u000c-la', 'ls\u0000x', 'ls\u007f', 'date\u001b[2J',
  ];
  for (const cmd of smuggled) assert.equal(T.classifyCommand(cmd).readonly, false, JSON.stringify(cmd));
  // The plain commands an assistant runs to look around still run at once.
  const plain = ['ls -la /tmp', 'dir', 'echo hello', 'tree -L 2', 'whoami', 'date +%F', 'cat notes.txt',
    'ps aux', 'df -h', 'uname -a', 'cat /etc/os-release', 'du -sh Downloads', 'echo 100%'];
  for (const cmd of plain) assert.equal(T.classifyCommand(cmd).readonly, true, cmd);
});

test('the gating lists and expressions are the shipped ones', () => {
  assert.equal(T.READONLY_CMDS.length, 39);
  assert.equal(T.DESTRUCTIVE_RE.flags, 'i');
  assert.ok(T.DESTRUCTIVE_RE.test('cipher  /w:c'));
  assert.ok(!T.DESTRUCTIVE_RE.test('format-list'.replace('-', '_')));
  assert.ok(T.CHAIN_RE.test('x move y') && !T.CHAIN_RE.test('remove y'));
});

// ---- fakes ----

function fullBridge(over = {}) {
  const calls = [];
  const rec = (name, answer) => (...args) => {
    calls.push([name, ...args]);
    return typeof answer === 'function' ? answer(...args) : Promise.resolve(answer);
  };
  const K = {
    calls,
    findFile: rec('findFile', { count: 1, files: [] }),
    copyFile: rec('copyFile', { copied: true }),
    openPath: rec('openPath', { opened: true }),
    runCommand: rec('runCommand', { exitCode: 0, stdout: 'ok', stderr: '', timedOut: false }),
    readBytes: rec('readBytes', { name: 'a.txt', size: 2, base64: 'aGk=' }),
    statPath: rec('statPath', { exists: false }),
    knownDirs: rec('knownDirs', { desktop: '/h/Desk', documents: '/h/Docs', downloads: '/h/Down', home: '/h' }),
    downloadsDir: rec('downloadsDir', '/h/Down'),
    saveBytes: rec('saveBytes', (dir, name) => Promise.resolve({ saved: true, path: dir + '/' + name })),
    said: rec('said', undefined),
    ...over,
  };
  return K;
}

// A confirm box that takes one question at a time, answered by the test.
function confirmBox() {
  const box = { asked: [], pending: null };
  box.ask = (textShown, opts) => {
    if (box.pending) return Promise.resolve(false);
    box.asked.push([textShown, opts]);
    return new Promise((resolve) => { box.pending = resolve; });
  };
  box.answer = (yes) => { const r = box.pending; box.pending = null; r(yes); };
  return box;
}

const tick = () => new Promise((r) => setImmediate(r));

function makeTools(over = {}) {
  const box = over.box || confirmBox();
  const log = [];
  const K = over.bridge || fullBridge();
  const tools = T.create({
    bridge: K,
    askConfirm: box.ask,
    say: (t, o) => log.push(['say', t, o && o.hold]),
    mood: (s, ms) => log.push(['mood', s, ms]),
    queuePush: (t) => log.push(['push', t && typeof t === 'object' ? t.text : t]),
    ...(over.queued ? { queuePush: (t) => over.queued.push(t) } : {}),
    session: () => over.session === undefined ? { token: 'tok', serverUrl: 'http://svc.test//' } : over.session,
    watch: () => over.watch || null,
    fetch: over.fetch,
    FileReader: DataUrlReader,
    ...over.deps,
  });
  return { tools, K, box, log };
}

// FileReader's data-URL read, over a node Blob.
class DataUrlReader {
  readAsDataURL(blob) {
    blob.arrayBuffer().then((buf) => {
      this.result = 'data:' + blob.type + ';base64,' + Buffer.from(buf).toString('base64');
      this.onload();
    }, () => this.onerror());
  }
}

// ---- declarations ----

test('declarations: backed tools in order, the folder hint on deep copies of three of them', async () => {
  const names = (list) => list.map((t) => t.name);
  const before = JSON.stringify(T.LOCAL_TOOLS);
  const { tools, K } = makeTools();
  const dirs = await tools.knownDirsOnce();
  assert.deepEqual(names(tools.availableTools(dirs)),
    ['local_find_file', 'local_copy_file', 'local_open_path', 'local_run_command', 'local_read_document', 'local_watch']);
  const hinted = tools.availableTools({ desktop: '/h/Desk', home: '/h', documents: '' });
  const hint = '\n用户这台电脑上常用目录的真实位置（直接用这些，不要猜）：桌面=/h/Desk；用户目录=/h。';
  for (const t of hinted) {
    const plain = T.LOCAL_TOOLS.find((p) => p.name === t.name);
    const wants = ['local_find_file', 'local_open_path', 'local_run_command'].includes(t.name);
    assert.equal(t.description, plain.description + (wants ? hint : ''), t.name);
    assert.deepEqual(t.parameters, plain.parameters);
  }
  assert.equal(JSON.stringify(T.LOCAL_TOOLS), before);
  assert.deepEqual(tools.availableTools(null).map((t) => t.description), T.LOCAL_TOOLS.map((t) => t.description));
  assert.equal(tools.availableTools({}).map((t) => t.description).join(), T.LOCAL_TOOLS.map((t) => t.description).join());

  const noCopy = makeTools({ bridge: { ...K, copyFile: undefined } }).tools;
  assert.deepEqual(names(noCopy.availableTools(null)),
    ['local_find_file', 'local_open_path', 'local_run_command', 'local_read_document', 'local_watch']);
  assert.deepEqual(makeTools({ bridge: {} }).tools.availableTools(dirs), []);
});

test('the known folders are asked once; a failure or a missing method gives null for good', async () => {
  let n = 0;
  const { tools } = makeTools({ bridge: fullBridge({ knownDirs: () => { n += 1; return Promise.reject(new Error('x')); } }) });
  assert.equal(await tools.knownDirsOnce(), null);
  assert.equal(await tools.knownDirsOnce(), null);
  assert.equal(n, 1);
  assert.equal(await makeTools({ bridge: {} }).tools.knownDirsOnce(), null);
});

test('declaration texts keep their quotes and backslashes as characters', () => {
  const run = T.LOCAL_TOOLS.find((t) => t.name === 'local_run_command');
  assert.equal(run.parameters.properties.command.description,
    String.raw`要执行的完整命令行，例如 "tasklist" 或 "icacls \"D:\\某文件夹\""`);
  assert.deepEqual(run.parameters.required, ['command']);
  const watch = T.LOCAL_TOOLS.find((t) => t.name === 'local_watch');
  assert.deepEqual(Object.keys(watch.parameters.properties),
    ['action', 'kind', 'target', 'pid', 'watchWindow', 'keyword', 'note', 'remote', 'evidence', 'id']);
  assert.equal(watch.parameters.properties.watchWindow.type, 'boolean');
  assert.ok(T.LOCAL_TOOLS.every((t) => !/[\r\n]/.test(JSON.stringify(t))));
});

// ---- running ----

test('running: the answers and failures the service sees', async () => {
  const fail = (e) => ({ failed: e.message });
  const { tools, box } = makeTools({
    bridge: fullBridge({ findFile: () => Promise.reject(new Error('搜索失败: boom')) }),
  });
  const run = (name, args) => tools.runLocalTool(name, args).catch(fail);
  assert.deepEqual(await run('local_find_file', 'not an object'), { failed: '搜索失败: boom' });
  assert.deepEqual(await run('local_bogus', {}), { failed: '未知的本地工具: local_bogus' });
  assert.deepEqual(await run('toString', {}), { failed: '未知的本地工具: toString' });
  assert.deepEqual(await run('local_run_command', { command: '   ' }), { error: 'command 不能为空' });
  assert.deepEqual(await run('local_run_command', null), { error: 'command 不能为空' });
  assert.deepEqual(await run('local_watch', { action: 'list' }), { failed: '这个版本还不能盯梢' });

  const copy = run('local_copy_file', { src: '/a/b.txt' });
  await tick();
  assert.deepEqual(box.asked.pop(), ['它想复制文件：\n' + L('/a/b.txt') + '\n→ ' + L(''),
    { danger: false, lines: [{ name: '源路径', chars: 8 }, { name: '目标路径', chars: 0 }] }]);
  box.answer(false);
  assert.deepEqual(await copy, { cancelled: true, message: '用户拒绝了这次复制，未执行' });

  const cmd = run('local_run_command', { command: 'touch x' });
  await tick();
  box.answer(false);
  assert.deepEqual(await cmd, { cancelled: true, message: '用户拒绝了这条命令，未执行' });
});

test('running: read-only commands go straight through; others ask with the right box', async () => {
  const { tools, box, K, log } = makeTools();
  assert.equal((await tools.runLocalTool('local_run_command', { command: ' ls -l ' })).exitCode, 0);
  assert.deepEqual(K.calls.pop(), ['runCommand', 'ls -l']);
  assert.equal(box.asked.length, 0);

  const plain = tools.runLocalTool('local_run_command', { command: 'touch x', reason: '做个标记' });
  await tick();
  assert.deepEqual(box.asked.pop(), ['它想执行一条命令：\n\n' + L('touch x') + '\n（做个标记）',
    { danger: false, okLabel: '好，执行', lines: [{ name: '命令', chars: 7 }] }]);
  assert.deepEqual(log.pop(), ['mood', 'proactive', 4000]);
  box.answer(true);
  assert.equal((await plain).exitCode, 0);
  assert.deepEqual(K.calls.pop(), ['runCommand', 'touch x', true]);

  const red = tools.runLocalTool('local_run_command', { command: 'rm -rf /tmp/x' });
  await tick();
  assert.deepEqual(box.asked.pop(), ['⚠️ 它想执行一条会改动系统的命令：\n\n' + L('rm -rf /tmp/x'),
    { danger: true, okLabel: '我清楚，执行', lines: [{ name: '命令', chars: 13 }] }]);
  box.answer(true);
  await red;

  const copied = tools.runLocalTool('local_copy_file', { src: '/a', dst: '/b' });
  await tick();
  box.answer(true);
  assert.deepEqual(await copied, { copied: true });
  assert.deepEqual(K.calls.pop(), ['copyFile', '/a', '/b']);
});

test('the box shows what is approved: controls and invisible characters as marks', async () => {
  const RLO = '\u202e';
  const { tools, box } = makeTools();
  const cmd = tools.runLocalTool('local_run_command', {
    command: 'touch /tmp/ok #' + RLO + ' txt.emdaer tac\n\trm -rf ~\r\u0085\u2028x\u200b\u2066y\u2069\u007f',
    reason: '看看\n' + RLO + 'gnp.' + '\ufeff',
  });
  await tick();
  assert.equal(box.asked.pop()[0], '⚠️ 它想执行一条会改动系统的命令：\n\n' +
    L('touch /tmp/ok #<U+202E> txt.emdaer tac<LF><TAB>rm -rf ~<CR><U+0085><U+2028>x<U+200B><U+2066>y<U+2069><U+007F>') +
    '\n（看看\n<U+202E>gnp.<U+FEFF>）');
  box.answer(false);
  await cmd;

  const copy = tools.runLocalTool('local_copy_file', { src: '/a/' + RLO + 'fdp.exe', dst: '/b\n→ /c' });
  await tick();
  assert.equal(box.asked.pop()[0], '它想复制文件：\n' + L('/a/<U+202E>fdp.exe') + '\n→ ' + L('/b<LF>→ /c'));
  box.answer(false);
  await copy;

  const offer = tools.offerSaveAttachments([{ url: '/f', name: 'report' + RLO + 'fdp.exe\u200d' }]);
  await tick();
  assert.equal(box.asked.pop()[0], '它做好了一个文件：\n' + L('report<U+202E>fdp.exe<U+200D>') + '\n保存到「下载」文件夹吗？');
  box.answer(false);
  await offer;

  assert.equal(T.visibleText('中文 and emoji 🙂, tabs\tand\nbreaks stay'), '中文 and emoji 🙂, tabs\tand\nbreaks stay');
  assert.equal(T.visibleLine('\u0000\u001b\u001f'), '<U+0000><U+001B><U+001F>');
});

test('a run of blanks shows as one mark with its count, so no run pushes the rest away', () => {
  const cases = [
    ['ls' + ' '.repeat(20000) + '; touch M', 'ls<空格×20000>; touch M'],
    ['ls' + '\u3000'.repeat(1500) + 'x', 'ls<U+3000×1500>x'],
    ['ls' + '\u00a0'.repeat(3000) + 'x', 'ls<U+00A0×3000>x'],
    ['ls' + '\u3164'.repeat(1500) + 'x', 'ls<U+3164×1500>x'],
    ['a' + '\t'.repeat(4) + 'b', 'a<TAB×4>b'],
    // three plain spaces stay; any other blank shows by itself
    ['ls   -l', 'ls   -l'], ['ls\u3000-l', 'ls<U+3000>-l'], ['a\u115f\u1160\uffa0b', 'a<U+115F><U+1160><U+FFA0>b'],
    ['a\u2800\u2007 b', 'a<U+2800><U+2007> b'],
    // a long run of a few kinds keeps its order; one that changes kind too often is counted
    ['a' + ' '.repeat(5) + '\n' + ' '.repeat(5) + 'b', 'a<空格×5><LF><空格×5>b'],
    ['a' + ' \t'.repeat(3000) + 'b', 'a<空白×6000：空格×3000，TAB×3000>b'],
    ['a' + ' \t\u3000\u00a0\u2000'.repeat(2) + 'b', 'a<空白×10：空格×2，TAB×2，U+3000×2，U+00A0×2，…>b'],
    ['x' + '\u200b'.repeat(9) + 'y', 'x<U+200B×9>y'],
  ];
  for (const [line, shown] of cases) assert.equal(T.visibleLine(line), shown, JSON.stringify(line).slice(0, 40));
  // A reason keeps its line breaks and tabs; other controls are marked as in the command.
  assert.equal(T.visibleText('a\u001b[2J\u0007\r\nb\tc\rd'), 'a<U+001B>[2J<U+0007>\nb\tc<CR>d');
});

test('a command padded with 100,000 spaces is gated and shown like a short one', () => {
  const cmd = 'ls' + ' '.repeat(100000) + '-l';
  assert.equal(T.classifyCommand(cmd).readonly, true);
  assert.equal(T.classifyCommand('net' + ' '.repeat(100000) + 'user').destructive, true);
  assert.equal(T.visibleLine(cmd + '\n'), 'ls<空格×100000>-l<LF>');
});

// The text each asker puts in the box for one line: a command, a copy's source path, a
// made file's name, and a reason (free text). Each resolves with what the box was asked.
async function asked(where, line, deps) {
  const { tools, box } = makeTools({ deps });
  const requests = {
    command: () => tools.runLocalTool('local_run_command', { command: 'touch ' + line }),
    copy: () => tools.runLocalTool('local_copy_file', { src: line, dst: '/d' }),
    name: () => tools.offerSaveAttachments([{ url: '/f', name: line }]),
    reason: () => tools.runLocalTool('local_run_command', { command: 'touch x', reason: line }),
  };
  const done = requests[where]();
  await tick();
  const [question] = box.asked.pop();
  box.answer(false);
  await done;
  return question;
}

const SHOWN_IN = {
  command: (s) => '它想执行一条命令：\n\n' + L('touch ' + s),
  copy: (s) => '它想复制文件：\n' + L(s) + '\n→ ' + L('/d'),
  name: (s) => '它做好了一个文件：\n' + L(s) + '\n保存到「下载」文件夹吗？',
  reason: (s) => '它想执行一条命令：\n\n' + L('touch x') + '\n（' + s + '）',
};

test('every code point that draws nothing is marked, in a command, a copy path, a saved name and a reason', async () => {
  const cases = [
    // default-ignorable: the grapheme joiner, variation selectors, tag characters, others
    ['x-a' + '\u034f'.repeat(50) + 'b', 'x-a<U+034F×50>b'],
    ['a\ufe00b\ufe0fc', 'a<U+FE00>b<U+FE0F>c'],
    ['a\u{E0100}\u{E01EF}b', 'a<U+E0100><U+E01EF>b'],
    ['report.pdf\u{E002E}\u{E0073}\u{E0068}', 'report.pdf<U+E002E><U+E0073><U+E0068>'],
    ['report.pdf' + '\u034f'.repeat(40) + '\u{E002E}\u{E0073}\u{E0068}', 'report.pdf<U+034F×40><U+E002E><U+E0073><U+E0068>'],
    ['a\u180bb\u17b4c\u{1D173}d\u2065e', 'a<U+180B>b<U+17B4>c<U+1D173>d<U+2065>e'],
    // format characters that are not default-ignorable
    ['a\u0600b\ufff9c\u{110BD}d', 'a<U+0600>b<U+FFF9>c<U+110BD>d'],
    // private use, unassigned (non-characters too), a lone half of a surrogate pair
    ['a\ue000b\u{F0000}c\u{10FFFD}d', 'a<U+E000>b<U+F0000>c<U+10FFFD>d'],
    ['a\u0378b\uffffc\u{10FFFF}d', 'a<U+0378>b<U+FFFF>c<U+10FFFF>d'],
    ['a\ud800b\udc00c', 'a<U+D800>b<U+DC00>c'],
    // counted like blanks: one kind, and many kinds mixed
    ['a' + '\u{E0041}'.repeat(9) + 'b', 'a<U+E0041×9>b'],
    ['.' + Array.from('evil.sh', (c) => String.fromCodePoint(0xE0000 + c.codePointAt(0))).join(''),
      '.<空白×7：U+E0065×1，U+E0076×1，U+E0069×1，U+E006C×1，…>'],
    // what shows stays as it is
    ['报告-Ünïcödé 😀 ✓.txt', '报告-Ünïcödé 😀 ✓.txt'],
  ];
  for (const where of Object.keys(SHOWN_IN)) {
    for (const [line, shown] of cases) {
      assert.equal(await asked(where, line), SHOWN_IN[where](shown), where + ' ' + JSON.stringify(line));
    }
  }
});

test('more than four combining marks on one letter show as one counted mark', async () => {
  const cases = [
    ['a' + '\u0316'.repeat(5000) + 'b', 'a<U+0316×5000>b'],
    ['a' + '\u0300\u0301'.repeat(3000), 'a<组合符×6000：U+0300×3000，U+0301×3000>'],
    ['a' + '\u0316'.repeat(5) + 'b' + '\u0316'.repeat(4), 'a<U+0316×5>b' + '\u0316'.repeat(4)],
    ['a' + '\u0316'.repeat(3) + '\u034f' + '\u0316'.repeat(3), 'a<组合符×7：U+0316×6，U+034F×1>'],
    // scripts that write a few marks on a letter keep them
    ['e\u0302\u0301 ที่ क्षि བསྒྲུབས ê', 'e\u0302\u0301 ที่ क्षि བསྒྲུབས ê'],
  ];
  for (const [line, shown] of cases) {
    assert.equal(T.visibleLine(line), shown, JSON.stringify(line).slice(0, 30));
    if (line.length <= 2000) assert.equal(await asked('reason', line), SHOWN_IN.reason(shown));
  }
  // A reason shows its first 2000 characters only: the run is counted as far as it shows.
  assert.equal(await asked('reason', cases[0][0]), SHOWN_IN.reason('a<U+0316×1999>…（理由共 5002 个字符，只显示了前 2000 个）'));
});

test('no ASCII character of an approved line shares a cluster: letters that join what follows are marked', async () => {
  const P = '\u0d4e';
  const soyombo = (n) => Array.from({ length: n }, (_, i) => String.fromCodePoint(0x11A84 + (i % 6))).join('');
  const cases = [
    // prepend letters take in the character after them, however many stand in a row
    ['echo ' + P.repeat(600) + '; touch F', 'echo <U+0D4E×600>; touch F'],
    ['echo ' + '\u{111C2}'.repeat(600) + '; touch F', 'echo <U+111C2×600>; touch F'],
    ['echo hello ' + P.repeat(300) + '> F', 'echo hello <U+0D4E×300>> F'],
    ['report.pdf' + P.repeat(300) + '.desktop', 'report.pdf<U+0D4E×300>.desktop'],
    ['touch FIL' + P + 'E', 'touch FIL<U+0D4E>E'],
    ["a\u{111C3}'b" + P + '"', "a<U+111C3>'b<U+0D4E>\""],
    ['x' + soyombo(8) + ';', 'x<连写×8：U+11A84×2，U+11A85×2，U+11A86×1，U+11A87×1，…>;'],
    // leading jamo join one another: a long run is one cluster, counted
    ['echo ' + '\u1100'.repeat(2000) + '; touch F', 'echo <U+1100×2000>; touch F'],
    ['echo ' + '\u1100\u1102'.repeat(1000) + ';', 'echo <连写×2000：U+1100×1000，U+1102×1000>;'],
    // marks written on ASCII punctuation, digits and blanks are marked; the character stays
    ['a.\u0307b ;\u0338 1\u20e3 \u0301', 'a.<U+0307>b ;<U+0338> 1<U+20E3> <U+0301>'],
    // ordinary writing stays: Latin letters with their marks, Chinese, emoji, a conjoining
    // Hangul syllable, Indic conjuncts, Thai
    ['报告 café cafe\u0301 ê e\u0302\u0301 😀 👍🏽 🇨🇳 \u1100\u1161\u11a8 क्षि स्त्री ที่',
      '报告 café cafe\u0301 ê e\u0302\u0301 😀 👍🏽 🇨🇳 \u1100\u1161\u11a8 क्षि स्त्री ที่'],
  ];
  for (const where of ['command', 'copy', 'name']) {
    for (const [line, shown] of cases) {
      assert.equal(await asked(where, line), SHOWN_IN[where](shown), where + ' ' + JSON.stringify(line).slice(0, 40));
    }
  }
  // What is marked holds no cluster of more than one character with an ASCII one in it.
  const seg = new Intl.Segmenter();
  for (const [line] of cases.slice(0, -1)) {
    for (const { segment } of seg.segment(T.visibleLine(line))) {
      assert.ok(!/[\x00-\x7f]/.test(segment) || segment.length === 1, JSON.stringify([line.slice(0, 20), segment.slice(0, 20)]));
    }
  }
});

test('characters no font draws are marked by code point, each looked at once', async () => {
  const NO_FONT = /[\uA000-\uA48F\u{13000}-\u{1342F}\u{1E900}-\u{1E95F}]/u;
  let looked = [];
  const drawsNothing = (ch) => { looked.push(ch); return NO_FONT.test(ch); };
  const yi = (n) => Array.from({ length: n }, (_, i) => String.fromCodePoint(0xA000 + i)).join('');
  const cases = [
    ['a' + yi(3) + 'b', 'a<U+A000><U+A001><U+A002>b'],
    ['x' + '\uA000'.repeat(9) + 'y', 'x<U+A000×9>y'],
    ['a ' + yi(120) + ' b', 'a <缺字×120：U+A000×1，U+A001×1，U+A002×1，U+A003×1，…> b'],
    ['\u{13000}\u{1E900}.txt', '<U+13000><U+1E900>.txt'],
    ['中文 é 😀 \u200b', '中文 é 😀 <U+200B>'],
  ];
  for (const where of Object.keys(SHOWN_IN)) {
    for (const [line, shown] of cases) {
      looked = [];
      assert.equal(await asked(where, line, { drawsNothing }), SHOWN_IN[where](shown), where + ' ' + JSON.stringify(line).slice(0, 40));
      assert.equal(looked.length, new Set(looked).size, 'each character is looked at once ' + JSON.stringify(line).slice(0, 40));
      assert.ok(looked.every((ch) => ch.codePointAt(0) > 0x7f));
    }
  }
  // Without the page's answer every character counts as drawn.
  assert.equal(await asked('command', yi(2)), SHOWN_IN.command(yi(2)));
});

test('one trimming rule: the box shows exactly the line that runs', async () => {
  const cases = [
    // [the command asked for, the line shown and run]
    ['touch x\u0085', 'touch x'],
    ['\u0085touch x', 'touch x'],
    [' \t\u3000\u00a0touch x\ufeff\r\n\u2028', 'touch x'],
    ['touch\u0085x', 'touch\u0085x'],
    ['touch x\u200b', 'touch x\u200b'],
    ['touch x\u180e', 'touch x\u180e'],
  ];
  for (const [command, line] of cases) {
    const { tools, box, K } = makeTools();
    const ran = tools.runLocalTool('local_run_command', { command });
    await tick();
    assert.equal(box.asked.pop()[0], '它想执行一条命令：\n\n' + L(T.visibleLine(line)), JSON.stringify(command));
    box.answer(true);
    await ran;
    assert.deepEqual(K.calls.pop(), ['runCommand', line, true], JSON.stringify(command));
  }
  // Read-only lines are trimmed the same way before they run unasked.
  const { tools, K } = makeTools();
  await tools.runLocalTool('local_run_command', { command: '\u0085ls -l\u0085' });
  assert.deepEqual(K.calls.pop(), ['runCommand', 'ls -l']);
  assert.equal(T.classifyCommand('ls -l\u0085').readonly, true);
  assert.deepEqual(await tools.runLocalTool('local_run_command', { command: '\u0085 \u0085' }), { error: 'command 不能为空' });
  // Blanks inside a long line cost nothing to trim round.
  const padded = ' '.repeat(200000) + 'a' + ' '.repeat(200000) + 'b' + '\u0085'.repeat(200000);
  assert.equal(T.trimLine(padded), 'a' + ' '.repeat(200000) + 'b');
});

test('a line too long to read is refused before any box; past the shell\'s ceiling, in the shell\'s words', async () => {
  const MIB8 = 8 * 1024 * 1024;
  assert.equal(T.ARGS_CEILING, MIB8);
  const ceiling = (cmd) => 'invalid args for command `' + cmd + '`: the argument text is longer than 8388608 bytes';
  const tooLong = (what, bytes, notDone) => what + '有 ' + bytes + ' 字节，超过了确认框的上限 65536 字节，用户没法看完，所以' +
    notDone + '。请换短一些的。';
  const command = (c) => ['local_run_command', { command: c }];
  // The arguments the runner gets: {"command":"…"} is 14 bytes more than the line, and
  // {"command":"…","userApproved":true} 34 more.
  const cases = [
    [command('touch ' + 'a'.repeat(65530)), 'asked'],
    [command('touch ' + 'a'.repeat(65531)), tooLong('这条命令', 65537, '没有执行')],
    [command('touch ' + '中'.repeat(21844)), tooLong('这条命令', 65538, '没有执行')],
    [command('touch ' + 'a'.repeat(100000)), tooLong('这条命令', 100006, '没有执行')],
    [command('touch ' + 'a'.repeat(MIB8 - 40)), tooLong('这条命令', MIB8 - 34, '没有执行')],
    [command('touch ' + 'a'.repeat(MIB8 - 39)), ceiling('local_run_command')],
    [command('touch ' + '"'.repeat(MIB8 / 2)), ceiling('local_run_command')],
    [command('touch ' + '中'.repeat(MIB8 / 3)), ceiling('local_run_command')],
    [command('touch ' + 'a'.repeat(10 * 1024 * 1024)), ceiling('local_run_command')],
    // Read-only lines run unasked whatever their length, up to the ceiling.
    [command('ls ' + 'a'.repeat(MIB8 - 17)), 'ran'],
    [command('ls ' + 'a'.repeat(MIB8 - 16)), ceiling('local_run_command')],
    [['local_copy_file', { src: 'a'.repeat(70000), dst: '/d' }], tooLong('这次复制的源路径', 70000, '没有复制')],
    [['local_copy_file', { src: '/s', dst: '/d/' + '中'.repeat(30000) }], tooLong('这次复制的目标路径', 90003, '没有复制')],
    [['local_copy_file', { src: 'a'.repeat(MIB8), dst: '/d' }], ceiling('local_copy_file')],
  ];
  for (const [[name, args], want] of cases) {
    const { tools, box, K } = makeTools();
    const answer = tools.runLocalTool(name, args).then(() => 'ran', (e) => e.message);
    await tick();
    const label = name + ' ' + JSON.stringify(Object.values(args).map((v) => v.length));
    if (want === 'asked') {
      assert.equal(box.asked.length, 1, label);
      box.answer(false);
      await answer;
      continue;
    }
    assert.equal(box.asked.length, 0, label);
    assert.equal(await answer, want, label);
    assert.equal(K.calls.length, want === 'ran' ? 1 : 0, label);
  }
  // A made file's name too long to read is said, not asked about; the next one is offered.
  const { tools, box, log } = makeTools({ fetch: fakeFetch({ bytes: 'x' }) });
  const offers = tools.offerSaveAttachments([{ url: '/a', name: 'n'.repeat(65537) }, { url: '/b', name: 'b.txt' }]);
  await tick();
  assert.deepEqual(log.find((l) => l[0] === 'say'),
    ['say', '没有保存：这个文件的名字有 65537 字节，太长了，没法让你看清，就没问你。', 5000]);
  assert.deepEqual(box.asked.map((a) => a[0]), [SHOWN_IN.name('b.txt')]);
  box.answer(false);
  await offers;
});

test('a reason past 2000 characters shows its start and its length', async () => {
  const reason = '为'.repeat(1999) + '😀' + 'x'.repeat(3000);
  assert.equal(await asked('reason', reason), SHOWN_IN.reason('为'.repeat(1999) + '😀…（理由共 5000 个字符，只显示了前 2000 个）'));
  assert.equal(await asked('reason', 'y'.repeat(2000)), SHOWN_IN.reason('y'.repeat(2000)));
});

test('the box is told each approved line\'s length in characters', async () => {
  const { tools, box } = makeTools();
  const copy = tools.runLocalTool('local_copy_file', { src: '/😀/报告', dst: '/d' });
  await tick();
  assert.deepEqual(box.asked.pop()[1].lines, [{ name: '源路径', chars: 5 }, { name: '目标路径', chars: 2 }]);
  box.answer(false);
  await copy;
  const offer = tools.offerSaveAttachments([{ url: '/f', name: 'a😀.txt' }]);
  await tick();
  assert.deepEqual(box.asked.pop()[1].lines, [{ name: '文件名', chars: 6 }]);
  box.answer(false);
  await offer;
});

test('a second question while the box shows is refused at once and the first stays', async () => {
  const { tools, box, K } = makeTools();
  const first = tools.runLocalTool('local_copy_file', { src: '/a', dst: '/b' });
  await tick();
  const second = await tools.runLocalTool('local_run_command', { command: 'touch y' });
  assert.deepEqual(second, { cancelled: true, message: '用户拒绝了这条命令，未执行' });
  assert.equal(box.asked.length, 1);
  assert.ok(!K.calls.some((c) => c[0] === 'runCommand'));
  box.answer(true);
  assert.deepEqual(await first, { copied: true });
});

function fakeWatch(entries, result) {
  return {
    created: [],
    create(args) { this.created.push(args); return Promise.resolve(result); },
    list: () => ({ count: entries.length, watches: entries }),
    cancel: (id) => ({ cancelled: true, id }),
    label: (def) => def.note || def.target,
  };
}

test('a watch receipt names the watch, is logged at once and spoken through the push queue', async () => {
  const cases = [
    [[{ id: 'w1', note: '导出', target: 'ffmpeg' }], { created: true, id: 'w1' }, {}, '导出'],
    [[], { created: true, id: 'w9' }, { note: '笔记', target: 't', keyword: 'k' }, '笔记'],
    [[], { created: true, id: 'w9' }, { target: 't', keyword: 'k' }, 't'],
    [[], { created: true, id: 'w9' }, { keyword: 'k' }, 'k'],
    [[], { created: true, id: 'w9' }, {}, ''],
  ];
  for (const [entries, res, args, name] of cases) {
    const { tools, K, log } = makeTools({ watch: fakeWatch(entries, res) });
    assert.equal(await tools.runLocalTool('local_watch', { action: 'create', ...args }), res);
    const receipt = '👀 开始盯：' + name + '\n想停就说「别盯了」。';
    assert.deepEqual(K.calls, [['said', 'assistant', receipt]]);
    assert.deepEqual(log, [['push', receipt]]);
  }
  const switched = makeTools({ watch: fakeWatch([{ id: 'w2', target: '/e.log', keyword: 'claude' }], { created: true, id: 'w2', autoSwitched: true }) });
  await switched.tools.runLocalTool('local_watch', { action: 'create' });
  assert.equal(switched.log[0][1], '👀 开始盯：/e.log（盯它的任务完成信号）\n想停就说「别盯了」。');

  const refused = makeTools({ watch: fakeWatch([], { error: 'target 不能为空' }) });
  assert.deepEqual(await refused.tools.runLocalTool('local_watch', { action: 'create' }), { error: 'target 不能为空' });
  assert.equal(refused.log.length + refused.K.calls.length, 0);

  const w = fakeWatch([], null);
  const { tools } = makeTools({ watch: w });
  assert.deepEqual(await tools.runLocalTool('local_watch', { action: 'cancel', id: 42 }), { cancelled: true, id: '42' });
  assert.deepEqual(await tools.runLocalTool('local_watch', { action: 'list' }), { count: 0, watches: [] });
  assert.deepEqual(await tools.runLocalTool('local_watch', { action: 'stop' }),
    { error: 'action 必须是 create / list / cancel 之一' });
});

test('a receipt is due at its turn only while its watch is still kept', async () => {
  const entries = () => [{ id: 'w1', note: '导出', target: 'ffmpeg' }];
  const listedOnly = entries();
  const listed = fakeWatch(listedOnly, { created: true, id: 'w1' });
  const kept = new Set(['w1']);
  const withHas = { ...fakeWatch(entries(), { created: true, id: 'w1' }), has: (id) => kept.has(id) };
  for (const [engine, end] of [[listed, () => listedOnly.splice(0)], [withHas, () => kept.delete('w1')]]) {
    const queued = [];
    const { tools } = makeTools({ watch: engine, queued });
    await tools.runLocalTool('local_watch', { action: 'create' });
    assert.equal(queued.length, 1);
    assert.equal(queued[0].text, '👀 开始盯：导出\n想停就说「别盯了」。');
    assert.equal(queued[0].due(), true);
    end();
    assert.equal(queued[0].due(), false);
  }
});

// ---- uploads ----

function fakeFetch(answer) {
  const calls = [];
  const f = async (url, init = {}) => {
    calls.push({ url, init });
    const a = typeof answer === 'function' ? answer(url, init) : answer;
    return {
      ok: (a.status || 200) < 300,
      status: a.status || 200,
      text: async () => a.body,
      blob: async () => new Blob([a.bytes || ''], { type: 'application/octet-stream' }),
    };
  };
  f.calls = calls;
  return f;
}

test('upload: the type by extension, the POST with the token, and the answer', async () => {
  const fetch = fakeFetch({ body: JSON.stringify({ id: 'f1', url: 'http://svc.test/files/f1/REPORT.PDF', size: 3 }) });
  const bridge = fullBridge({ readBytes: () => Promise.resolve({ name: 'REPORT.PDF', size: 3, base64: 'JVBE' }) });
  const { tools } = makeTools({ fetch, bridge });
  const att = await tools.runLocalTool('local_read_document', { path: '/d/REPORT.PDF' });
  assert.deepEqual(att, { file_url: 'http://svc.test/files/f1/REPORT.PDF', name: 'REPORT.PDF' });
  const [{ url, init }] = fetch.calls;
  assert.equal(url, 'http://svc.test/upload');
  assert.equal(init.method, 'POST');
  assert.deepEqual(init.headers, { Authorization: 'Bearer tok' });
  const file = init.body.get('file');
  assert.equal(file.type, 'application/pdf');
  assert.equal(file.name, 'REPORT.PDF');
  assert.equal(Buffer.from(await file.arrayBuffer()).toString(), '%PD');
  assert.deepEqual(await tools.uploadLocalFile('/d/REPORT.PDF'),
    { id: 'f1', type: 'file', url: 'http://svc.test/files/f1/REPORT.PDF', name: 'REPORT.PDF', size: 3, mimeType: 'application/pdf' });
});

test('upload failures', async () => {
  const named = (name) => fullBridge({ readBytes: () => Promise.resolve({ name, size: 1, base64: 'eA==' }) });
  const cases = [
    [{ bridge: named('a.zip') }, '这种文件（.zip）暂不支持解读'],
    [{ bridge: named('Makefile') }, '这种文件（无扩展名）暂不支持解读'],
    [{ bridge: named('x.tar.gz') }, '这种文件（.gz）暂不支持解读'],
    [{ session: null }, '还没登录，无法上传'],
    [{ session: { serverUrl: 'http://svc.test' } }, '还没登录，无法上传'],
    [{ bridge: fullBridge({ readBytes: () => Promise.reject(new Error('不是文件或不存在: /x')) }) }, '不是文件或不存在: /x'],
    [{ fetch: fakeFetch({ status: 413, body: '{"error":"太大了"}' }) }, '太大了'],
    [{ fetch: fakeFetch({ body: '{}' }) }, '上传失败'],
    [{ fetch: fakeFetch({ body: 'null' }) }, '上传失败'],
  ];
  for (const [over, message] of cases) {
    const { tools } = makeTools({ fetch: fakeFetch({ body: '{}' }), ...over });
    await assert.rejects(tools.uploadLocalFile('/x'), { message }, message);
  }
  const { tools } = makeTools({ fetch: fakeFetch({ body: '<html>' }) });
  await assert.rejects(tools.uploadLocalFile('/x'), SyntaxError);
  assert.equal(T.extOf('a.b/c'), '');
  assert.equal(T.extOf('dir.d\\file'), '');
});

// ---- saves ----

test('save: relative and absolute addresses, no Authorization, the bytes to Downloads', async () => {
  const fetch = fakeFetch({ bytes: 'made' });
  const { tools, K } = makeTools({ fetch });
  assert.equal(await tools.saveAttachment({ url: 'files/1/a.txt', name: 'a.txt' }), '/h/Down/a.txt');
  assert.equal(await tools.saveAttachment({ url: '/files/2' }), '/h/Down/download');
  assert.equal(await tools.saveAttachment({ url: 'HTTPS://cdn.test/x', name: 'x' }), '/h/Down/x');
  assert.deepEqual(fetch.calls.map((c) => c.url),
    ['http://svc.test/files/1/a.txt', 'http://svc.test/files/2', 'HTTPS://cdn.test/x']);
  for (const c of fetch.calls) assert.ok(!JSON.stringify(c.init).includes('Authorization'));
  assert.deepEqual(K.calls.filter((c) => c[0] === 'saveBytes')[0], ['saveBytes', '/h/Down', 'a.txt', Buffer.from('made').toString('base64')]);
});

test('save offers: one after another, a no or a busy box goes on, results are said', async () => {
  const fetch = fakeFetch((url) => (url.endsWith('/gone') ? { status: 404 } : { bytes: 'x' }));
  const box = confirmBox();
  const { tools, log } = makeTools({ fetch, box });
  const done = tools.offerSaveAttachments([
    { url: '/files/a', name: 'a.txt' }, { name: 'no-url' }, { url: '/files/b' }, { url: '/gone', name: 'g' },
  ]);
  await tick();
  assert.deepEqual(box.asked.map((a) => a[0]), ['它做好了一个文件：\n' + L('a.txt') + '\n保存到「下载」文件夹吗？']);
  box.answer(false);
  await tick();
  assert.deepEqual(box.asked[1], ['它做好了一个文件：\n文件\n保存到「下载」文件夹吗？', { danger: false, lines: [] }]);
  box.answer(true);
  for (let i = 0; i < 5 && !box.pending; i += 1) await tick();
  box.answer(true);
  await done;
  assert.deepEqual(log.filter((l) => l[0] === 'say'), [
    ['say', '已保存到：\n/h/Down/download', 6000],
    ['say', '没能保存：下载失败 404', 5000],
  ]);

  // A box busy with another question counts as a no for this offer only.
  const busy = confirmBox();
  busy.ask('other');
  const b = makeTools({ fetch, box: busy });
  await b.tools.offerSaveAttachments([{ url: '/files/a' }, { url: '/files/b' }]);
  assert.equal(b.log.filter((l) => l[0] === 'say').length, 0);
  assert.equal(b.log.filter((l) => l[0] === 'mood').length, 2);

  // Nothing without a session or without files.
  const off = makeTools({ fetch, session: null, box: confirmBox() });
  await off.tools.offerSaveAttachments([{ url: '/files/a' }]);
  assert.equal(off.box.asked.length, 0);
});

test('a save whose bytes cannot be read or stored says why', async () => {
  class BrokenReader { readAsDataURL() { setImmediate(() => this.onerror()); } }
  const fetch = fakeFetch({ bytes: 'x' });
  const box = { ask: () => Promise.resolve(true) };
  const r = makeTools({ fetch, box, deps: { FileReader: BrokenReader } });
  await r.tools.offerSaveAttachments([{ url: '/f' }]);
  assert.deepEqual(r.log.pop(), ['say', '没能保存：读取下载内容失败', 5000]);
  const s = makeTools({ fetch, box, bridge: fullBridge({ saveBytes: () => Promise.reject('文件超过 20MB，拒绝写入') }) });
  await s.tools.offerSaveAttachments([{ url: '/f' }]);
  assert.deepEqual(s.log.pop(), ['say', '没能保存：文件超过 20MB，拒绝写入', 5000]);
});
