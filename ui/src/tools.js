/* KestrowTools: the local tools the pet offers the remote assistant. Their declarations,
 * running one tool request (command gating and the user's yes included), uploading a
 * local document to the service and saving files the service made. Classic script;
 * publishes one global. Everything it touches is handed in, so node runs it without a page. */
(function (root) {
  'use strict';

  // The declarations sent in the connect frame. Their texts are read by the model, word
  // for word; quotes and backslashes inside them are part of the text.
  var LOCAL_TOOLS = deepFreeze([
  {
    name: "local_find_file",
    description: "在用户这台电脑上按文件名搜索文件：先搜桌面、文档、下载等常用目录，没找到会自动对所有本地磁盘做浅层全盘扫描。query 是文件名的一部分，返回匹配文件的完整路径、大小和修改时间（新的在前）。结果里 budgetExhausted=true 表示扫描量到了上限、可能有遗漏，此时可请用户给更精确的文件名。",
    parameters: {
      type: 'object',
      properties: {
        query: { type: "string", description: "文件名关键词，例如 \"报告\" 或 \"photo.jpg\"" },
      },
      required: ["query"],
    },
  },
  {
    name: "local_copy_file",
    description: "把用户电脑上的一个文件复制到另一个位置。执行前会弹窗请用户确认；用户拒绝时返回 cancelled=true，此时不要重试，告诉用户没有执行即可。src 必须是完整文件路径，dst 是完整目标路径或目标文件夹。",
    parameters: {
      type: 'object',
      properties: {
        src: { type: "string", description: "源文件完整路径" },
        dst: { type: "string", description: "目标完整路径或目标文件夹" },
      },
      required: ["src", "dst"],
    },
  },
  {
    name: "local_open_path",
    description: "在用户电脑上用系统默认方式打开一个文件或文件夹（例如打开刚找到的文档、打开某个目录）。path 必须是完整路径。",
    parameters: {
      type: 'object',
      properties: {
        path: { type: "string", description: "要打开的文件或文件夹完整路径" },
      },
      required: ["path"],
    },
  },
  {
    name: "local_run_command",
    description: "在用户这台电脑上执行一条命令行（Windows 是 cmd，macOS/Linux 是 sh），返回退出码、标准输出和错误输出。适合诊断和处理系统问题：查进程占用、查文件/文件夹权限、查网络、结束进程、删除或移动文件等。只读的诊断命令（如 tasklist、dir、icacls 查询、systeminfo）会直接执行；任何会改动系统的命令（删除、结束进程、改权限、格式化等）执行前都会弹窗请用户确认，用户拒绝会返回 cancelled=true，此时不要重试。一次只写一条命令；用管道或 & 串联多条会被当作需要确认的命令处理。输出过长会被截断。遇到中文乱码是正常的，可据实转述。排查问题时可以先跑只读命令看清情况，再在必要时提出会改动系统的命令让用户确认。",
    parameters: {
      type: 'object',
      properties: {
        command: { type: "string", description: "要执行的完整命令行，例如 \"tasklist\" 或 \"icacls \\\"D:\\\\某文件夹\\\"\"" },
        reason: { type: "string", description: "可选：一句话说明为什么要跑这条命令，会显示在给用户的确认弹窗里" },
      },
      required: ["command"],
    },
  },
  {
    name: "local_read_document",
    description: "把用户电脑上的一个本地文档（Word/Excel/PPT/txt/csv/md/pdf/json/html 等）上传到服务器，返回 file_url。拿到 file_url 后，再调用文档解析技能（parse_document）并把这个 file_url 传进去，就能读取并分析文档内容。典型用法：先用 local_find_file 找到文件的完整路径，再用本工具上传，最后用 file_url 解析。path 必须是完整文件路径。",
    parameters: {
      type: 'object',
      properties: {
        path: { type: "string", description: "本地文档的完整路径" },
      },
      required: ["path"],
    },
  },
  {
    name: "local_watch",
    description: "让豆团在后台盯着用户这台电脑上的一个本地任务，出结果时主动提醒用户，用户不用守着。用户说「盯着××，完事叫我」「导出/编译完了提醒我」就用这个工具。三种盯法（kind）：process_exit=盯一个正在运行的进程，进程结束时提醒（适合视频导出、编译、跑脚本）。target 填进程名或名字的一部分（如 \"ffmpeg\" 或 \"powershell\"），创建时会自动查当前进程：只有一个匹配就直接盯上；有多个会返回候选清单（各自的启动时间和命令行）——此时把候选用大白话念给用户挑（按启动时间和命令内容描述，如\"9点08开的那个还是11点24开的那个\"，不要跟用户提pid这个词），用户选定后再调一次 create 并带上对应的 pid 参数。对 powershell/cmd/终端类窗口进程会自动往里查：窗口本身只是容器，真正的任务=窗口里跑的子进程，create 会自动改盯那个任务（窗口开着不关也没关系）；窗口里没有任务子进程在跑时会返回说明和可选做法（改盯产出文件/留日志记号/watchWindow=true 盯窗口关闭）。⚠️AI 编程助手/对话助手类常驻程序（干完活也不退出、坐等下一句的那类）不要用 process_exit——盯它们要用 kind=signal；signal=盯本机统一的「任务完成信号」：已接入完成钩子的常驻助手每干完一轮活会自动报到一次。不需要 target（信号文件位置豆团自己知道，绝不要问用户要路径）；keyword 可选、用于只挑含某个名字的报到。用户说「盯着某某助手，它干完活/干完手头的事叫我」就用这个。创建结果的 recentSignals 是最近报过到的记录，能看出哪些工具已接入；若结果提示信号文件为空，说明用户说的那个工具还没接入完成钩子，要如实告诉用户；print=盯打印：用户说「打印完了叫我」用这个，不需要 target；打印队列全部打完时提醒，队列里任务卡住（卡纸/缺纸/脱机/暂停）也会立刻提醒。前提=创建时打印队列里得有任务（用户先点了打印再盯）；file_settle=盯一个文件生成完毕（文件出现且大小稳定后提醒），target 是完整文件路径；file_signal=盯一个日志或信号文件的新增行（可用 keyword 只挑含某关键词的行），有新行就提醒、持续有效直到取消，target 是完整文件路径。action=create 创建 / list 列出正在盯的 / cancel 取消（需 id，可先 list）。note 写一句给用户看的说明（如\"视频导出\"），提醒时原样带出。remote=true 时触发提醒的同时，还会请云端创建一条即时提醒转发到用户的其他设备——只在用户明确说要离开电脑、要手机上收到时才设 true。evidence 可选：一个日志文件的完整路径，提醒时附上它的结尾内容（适合连成败一起汇报）。",
    parameters: {
      type: 'object',
      properties: {
        action: { type: "string", description: "create / list / cancel" },
        kind: { type: "string", description: "process_exit / signal / print / file_settle / file_signal（action=create 时必填）" },
        target: { type: "string", description: "进程名（或名字的一部分）/ 完整文件路径；kind=signal 和 kind=print 时不需要" },
        pid: { type: "string", description: "可选，process_exit 专用：候选有多个时，用户选定的那个候选的 pid 字段原值。⚠️绝不是序号——用户说\"第2个/2\"时要换算成第2个候选的 pid 值再传" },
        watchWindow: { type: "boolean", description: "可选，process_exit 专用：true=不往窗口里找任务，直接盯这个进程本身的退出（用户明确说\"窗口关了提醒我\"才用）" },
        keyword: { type: "string", description: "可选，file_signal 专用：只有包含这个关键词的新行才提醒" },
        note: { type: "string", description: "可选，一句话说明盯的是什么，例如\"视频导出\"" },
        remote: { type: "boolean", description: "可选，true=触发时也请云端把提醒转发到用户其他设备" },
        evidence: { type: "string", description: "可选，日志文件完整路径，提醒时附上末尾内容" },
        id: { type: "string", description: "action=cancel 时要取消的盯梢 id" },
      },
      required: ["action"],
    },
  },
  ]);

  // The bridge method a tool needs: a shell without it never offers the tool.
  var TOOL_BACKING = Object.freeze({
    local_find_file: 'findFile',
    local_copy_file: 'copyFile',
    local_open_path: 'openPath',
    local_run_command: 'runCommand',
    local_read_document: 'readBytes',
    local_watch: 'statPath',
  });

  // Tools whose description gets the real everyday folders appended.
  var DIR_HINT_TOOLS = Object.freeze(['local_find_file', 'local_open_path', 'local_run_command']);

  var DIR_NAMES = Object.freeze([
    ['desktop', '桌面'], ['documents', '文档'], ['downloads', '下载'], ['home', '用户目录'],
  ]);

  // First words that may run without asking (compared lowercased).
  var READONLY_CMDS = Object.freeze([
    'dir', 'type', 'tasklist', 'ipconfig', 'systeminfo', 'whoami', 'ver', 'hostname', 'where',
    'tree', 'findstr', 'driverquery', 'netstat', 'nslookup', 'getmac', 'arp', 'vol', 'gpresult',
    'ping', 'tracert', 'pathping', 'more', 'fc', 'comp', 'echo', 'set', 'date', 'time', 'chcp',
    'tzutil', 'cat', 'ls', 'pwd', 'ps', 'df', 'du', 'uname', 'id', 'uptime',
  ]);

  var DESTRUCTIVE_RE = /\b(del|erase|rd|rmdir|format|diskpart|taskkill|shutdown|bcdedit|cipher\s+\/w|rm|kill|mkfs|dd)\b|\breg\s+(add|delete)\b|\bsc\s+(delete|stop|config)\b|\bnet\s+(user|localgroup)\b/i;
  var CHAIN_RE = /[&|<>]|(^|\s)(del|rd|rmdir|move|ren|rename)\s/i;
  // The runner is /bin/sh -c: these chain, substitute or group commands there, as line
  // breaks do everywhere.
  var SH_CHAIN_RE = /[\r\n;`()]|\$\(/;

  var UPLOAD_MIME = Object.freeze({
    '.pdf': 'application/pdf',
    '.doc': 'application/msword',
    '.docx': 'application/vnd.openxmlformats-officedocument.wordprocessingml.document',
    '.xlsx': 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet',
    '.pptx': 'application/vnd.openxmlformats-officedocument.presentationml.presentation',
    '.txt': 'text/plain',
    '.csv': 'text/csv',
    '.md': 'text/markdown',
    '.json': 'application/json',
    '.html': 'text/html',
    '.htm': 'text/html',
    '.xml': 'application/xml',
    '.log': 'text/plain',
  });

  var DIR_HINT_HEAD = '用户这台电脑上常用目录的真实位置（直接用这些，不要猜）：';
  var COPY_REFUSED = { cancelled: true, message: '用户拒绝了这次复制，未执行' };
  var COMMAND_REFUSED = { cancelled: true, message: '用户拒绝了这条命令，未执行' };
  var BAD_ACTION = { error: 'action 必须是 create / list / cancel 之一' };

  function deepFreeze(v) {
    if (v && typeof v === 'object') {
      Object.keys(v).forEach(function (k) { deepFreeze(v[k]); });
      Object.freeze(v);
    }
    return v;
  }

  function has(obj, key) { return Object.prototype.hasOwnProperty.call(obj, key); }

  // The text of a field: its string form; a missing one is empty.
  function text(v) { return v == null ? '' : String(v); }

  function errText(e) {
    if (e && typeof e === 'object' && e.message) return String(e.message);
    return text(e);
  }

  function copyOf(v) { return JSON.parse(JSON.stringify(v)); }

  // ---- command gating ----

  // The one trimming rule for a command: what it drops is gone before the line is gated,
  // shown in the confirm box and run, and the runner runs the rest exactly. Dropped at
  // either end: JavaScript's white space and line terminators, and U+0085 (NEXT LINE),
  // which Unicode counts as white space too. Scanned by hand: a regular expression
  // anchored at the end goes quadratic over a long run of blanks inside the line.
  var EDGE_BLANK_RE = /[\s\u0085]/;

  function edgeBlank(s, i) { return EDGE_BLANK_RE.test(s.charAt(i)); }

  function trimLine(v) {
    var s = text(v);
    var start = 0;
    var end = s.length;
    while (start < end && edgeBlank(s, start)) start += 1;
    while (end > start && edgeBlank(s, end - 1)) end -= 1;
    return s.slice(start, end);
  }

  // The runner is /bin/sh -c. A line is read-only only when sh runs exactly the words the
  // gate reads: nothing in it may expand, quote, escape or glob (brace expansion included,
  // for a sh that is bash), and no control character but the tab may stand in it.
  var SH_REWRITES_RE = /[$`\\'"*?[\]~{}\x00-\x08\x0a-\x1f\x7f]/;

  // The words sh splits a plain line into: at spaces and tabs only.
  function shWords(line) {
    return line.split(/[ \t]+/).filter(Boolean);
  }

  // A Windows switch, "/x" or "-x", in one spelling: "/" and lowercase. Null for others.
  function winSwitch(a) {
    return /^[\/-]/.test(a) ? '/' + a.slice(1).toLowerCase() : null;
  }

  function onlyArg(args, ok) { return args.length === 0 || (args.length === 1 && ok(args[0])); }

  function singleDash(a) { return /^-[^-]/.test(a); }

  function anySwitch(args, list) {
    return args.some(function (a) { return list.indexOf(winSwitch(a)) >= 0; });
  }

  // Read-only first words whose arguments can make them write or run something.
  var ARG_GUARDS = {
    // -o writes the listing to a file, -R writes 00Tree.html files (bundles such as -fo too).
    tree: function (args) {
      return args.some(function (a) { return singleDash(a) && /[oR]/.test(a); });
    },
    // sh's "time" runs its arguments as a command ("time /t" runs the program /t).
    time: function (args) { return args.length > 0; },
    date: function (args) {
      return !onlyArg(args, function (a) { return winSwitch(a) === '/t' || a.charAt(0) === '+'; });
    },
    // Linux sets the host name from an argument.
    hostname: function (args) { return args.length > 0; },
    tzutil: function (args) { return anySwitch(args, ['/s']); },
    ipconfig: function (args) {
      return anySwitch(args, ['/release', '/renew', '/release6', '/renew6', '/flushdns', '/registerdns',
        '/setclassid', '/setclassid6']);
    },
    // net-tools takes any unambiguous start of a long option, with or without "=value".
    arp: function (args) {
      return anySwitch(args, ['/s', '/d', '/f']) || args.some(function (a) {
        if (/^--./.test(a)) return !longOptionReads(a, ARP_WRITES, ARP_READS);
        return singleDash(a) && /[sdf]/i.test(a);
      });
    },
    // Flooding, a short interval, a preload, a large size, a broadcast or an adaptive rate
    // (a flood on a fast link) make ping a load on the network: asked, also bundled ("-fq",
    // "-s65000") and in Windows spelling.
    ping: function (args) {
      return args.some(function (a) {
        return (/^-/.test(a) && /[filsbA]/.test(a)) || /^\/[filsb]$/i.test(a);
      });
    },
    gpresult: function (args) { return anySwitch(args, ['/h', '/x', '/f']); },
  };

  // arp's long options that change the table, and those that only choose what is shown.
  var ARP_WRITES = ['set', 'delete', 'file'];
  var ARP_READS = ['verbose', 'version', 'all', 'numeric', 'protocol', 'hw-type', 'device', 'help',
    'use-device', 'symbolic'];

  // Whether a long option ("--name" or "--name=value") can only be one of `reads`: the start
  // of a name in `writes` could be that option, and a name that starts none is not known.
  function longOptionReads(a, writes, reads) {
    var name = a.slice(2).split('=')[0].toLowerCase();
    var startsOf = function (full) { return full.indexOf(name) === 0; };
    return name.length > 0 && !writes.some(startsOf) && reads.some(startsOf);
  }

  function argsWrite(first, args) {
    return has(ARG_GUARDS, first) && ARG_GUARDS[first](args);
  }

  // The first word must be one of the names exactly: sh looks programs up by their exact
  // name, and a word holding "/" names one by path.
  function readOnlyLine(c) {
    if (SH_REWRITES_RE.test(c)) return false;
    var words = shWords(c);
    if (!words.length || READONLY_CMDS.indexOf(words[0]) < 0) return false;
    return !argsWrite(words[0], words.slice(1));
  }

  function classifyCommand(cmd) {
    var c = trimLine(cmd);
    var destructive = DESTRUCTIVE_RE.test(c);
    var chained = CHAIN_RE.test(c) || SH_CHAIN_RE.test(c);
    return { readonly: !destructive && !chained && readOnlyLine(c), destructive: destructive };
  }

  // ---- what the confirm box shows ----

  // Characters that show nothing or reorder the text around them: bidirectional controls
  // and marks, zero-width characters, the soft hyphen.
  var INVISIBLE_RE = /[\u00ad\u061c\u180e\u200b-\u200f\u202a-\u202e\u2060-\u2064\u2066-\u2069\ufeff]/g;
  // Characters that break or move a line: C0 and C1 controls, DEL, line and paragraph separators.
  var CONTROL_RE = /[\x00-\x1f\x7f-\x9f\u2028\u2029]/g;
  // The same, but for the two a free text keeps: the line feed and the tab.
  var FREE_CONTROL_RE = /[\x00-\x08\x0b-\x1f\x7f-\x9f\u2028\u2029]/g;
  // Code points that draw nothing, or whatever a font makes of them: Unicode's
  // default-ignorable ones (variation selectors, tag characters, U+034F, ...), format
  // characters, private-use and unassigned code points, and halves of surrogate pairs
  // standing alone.
  var UNSEEN_CLASS = '\\p{Default_Ignorable_Code_Point}\\p{Cf}\\p{Co}\\p{Cn}\\p{Cs}';
  // Blanks: spaces of every width and blank-looking fillers.
  var BLANK_CLASS = ' \\u00a0\\u115f\\u1160\\u1680\\u2000-\\u200a\\u202f\\u205f\\u2800\\u3000\\u3164\\uffa0';
  function classOf(re) { return re.source.slice(1, -1); }

  // More combining marks than this on one letter show as one mark with their count: a few
  // are how many scripts write, thousands stack into a block that pushes the box about.
  var MARKS_SHOWN = 4;
  var MARK_RUN = '(\\p{M}{' + (MARKS_SHOWN + 1) + ',})';
  // In a line: a long run of combining marks, or a run of what draws nothing (blanks, or
  // what is always marked: controls, the invisible characters above, unseen code points).
  var LINE_QUIET = BLANK_CLASS + classOf(INVISIBLE_RE) + classOf(CONTROL_RE) + UNSEEN_CLASS;
  var LINE_MARKS_RE = new RegExp(MARK_RUN + '|([' + LINE_QUIET + ']+)', 'gu');
  // In a free text: the same without the blanks, the line feed and the tab, which it keeps.
  var FREE_QUIET = classOf(INVISIBLE_RE) + classOf(FREE_CONTROL_RE) + UNSEEN_CLASS;
  var FREE_MARKS_RE = new RegExp(MARK_RUN + '|([' + FREE_QUIET + ']+)', 'gu');

  // A run of more than this many of one character shows as one mark with its count.
  var RUN_SHOWN = 3;
  // A run that changes character more often than this shows as one mark with its counts.
  var RUN_GROUPS = 6;
  var SUMMARY_KINDS = 4;

  // Line feed, carriage return and tab by name, the space in words, the others by code
  // point: text every font can show.
  var CHAR_NAMES = { ' ': '空格', '\n': 'LF', '\r': 'CR', '\t': 'TAB' };

  // Names are made once per character: a text may hold a hundred thousand of them.
  var names = {};

  function charName(ch) {
    if (!names[ch]) {
      var hex = ch.codePointAt(0).toString(16).toUpperCase();
      names[ch] = CHAR_NAMES[ch] || 'U+' + (hex.length < 4 ? ('000' + hex).slice(-4) : hex);
    }
    return names[ch];
  }

  function codeMark(ch) { return '<' + charName(ch) + '>'; }

  // One quiet character as it shows in a short run: the plain space as itself.
  function shortMark(ch) { return ch === ' ' ? ' ' : codeMark(ch); }

  // Runs of one character each: [character, count], over a list of code points.
  function sameCharGroups(chars) {
    var groups = [];
    for (var i = 0; i < chars.length; i += 1) {
      var last = groups[groups.length - 1];
      if (last && last[0] === chars[i]) last[1] += 1; else groups.push([chars[i], 1]);
    }
    return groups;
  }

  function countMark(g) { return '<' + charName(g[0]) + '×' + g[1] + '>'; }

  function groupText(g) {
    return g[1] > RUN_SHOWN ? countMark(g) : new Array(g[1] + 1).join(shortMark(g[0]));
  }

  // A run of many kinds mixed: its length and how many of the first few kinds it holds.
  function summaryMark(label, total, groups) {
    var counts = {};
    var order = [];
    groups.forEach(function (g) {
      if (!has(counts, g[0])) { counts[g[0]] = 0; order.push(g[0]); }
      counts[g[0]] += g[1];
    });
    var kinds = order.slice(0, SUMMARY_KINDS).map(function (ch) { return charName(ch) + '×' + counts[ch]; });
    if (order.length > SUMMARY_KINDS) kinds.push('…');
    return '<' + label + '×' + total + '：' + kinds.join('，') + '>';
  }

  // A run of quiet characters as the box shows it: short runs character by character, long
  // ones counted, so that no run pushes the rest of a line out of sight.
  function quietRunText(run, label) {
    var chars = Array.from(run);
    if (chars.length <= RUN_SHOWN) return chars.map(shortMark).join('');
    var groups = sameCharGroups(chars);
    if (groups.length > RUN_GROUPS) return summaryMark(label || '空白', chars.length, groups);
    return groups.map(groupText).join('');
  }

  // A long run of combining marks: one mark, with its count (and its kinds when mixed).
  function marksRunText(run) {
    var chars = Array.from(run);
    var groups = sameCharGroups(chars);
    return groups.length === 1 ? countMark(groups[0]) : summaryMark('组合符', chars.length, groups);
  }

  // Runs of characters no font draws are counted as blanks are, under a name of their own.
  function markRun(match, marks, quiet, inkless) {
    if (marks) return marksRunText(marks);
    return quiet ? quietRunText(quiet) : quietRunText(inkless, '缺字');
  }

  // Characters no font on the machine has show as blank space. The page tells which
  // (`drawsNothing` (ch), asked once for each character a text holds beyond ASCII); they
  // are marked by code point as the unseen ones are. `marksRe` is the text's pattern: the
  // fixed one, or, when the text holds such characters, the fixed one and a run of them.
  var ASCII_RE = /[\x00-\x7f]/;
  var NON_ASCII_RE = /[^\x00-\x7f]/;
  var NON_ASCII_G = /[^\x00-\x7f]/gu;
  var NON_ASCII_RUNS = /[^\x00-\x7f]+/gu;

  function inklessClass(s, drawsNothing) {
    if (!drawsNothing || !NON_ASCII_RE.test(s)) return '';
    var asked = {};
    var found = '';
    NON_ASCII_G.lastIndex = 0;
    for (var m = NON_ASCII_G.exec(s); m; m = NON_ASCII_G.exec(s)) {
      var ch = m[0];
      if (has(asked, ch)) continue;
      asked[ch] = true;
      if (drawsNothing(ch) === true) found += '\\u{' + ch.codePointAt(0).toString(16) + '}';
    }
    return found;
  }

  function marksRe(fixed, quietClass, s, drawsNothing) {
    var inkless = inklessClass(s, drawsNothing);
    return inkless ? new RegExp(MARK_RUN + '|([' + quietClass + ']+)|([' + inkless + ']+)', 'gu') : fixed;
  }

  // Some letters join what follows them into one grapheme cluster, which the engine lays
  // out as one piece it never breaks: a "prepend" letter (U+0D4E, U+111C2, U+11A84, ...)
  // takes in the next character, however many of them stand in a row, and leading Hangul
  // jamo join one another. Six hundred of them before ";" draw the ";" thousands of pixels
  // to the right, out of the box, and letters no font has draw nothing on the way. So in a
  // line the user approves no ASCII character shares a cluster with another character: the
  // cluster's other characters show as marks, run by run as blanks do (a Latin letter keeps
  // the few combining marks written on it). In a cluster of more than JOINED_SHOWN
  // characters every character but the ASCII ones is marked, whatever it holds. Clusters
  // are the page's own (Intl.Segmenter).
  var JOINED_SHOWN = 8;
  var MARKED_LETTER_RE = /^[A-Za-z]\p{M}*$/u;
  var segmenter = typeof Intl !== 'undefined' && Intl.Segmenter ? new Intl.Segmenter(undefined, { granularity: 'grapheme' }) : null;

  function joinedRunText(run) {
    var chars = Array.from(run);
    var groups = sameCharGroups(chars);
    return groups.length > RUN_GROUPS ? summaryMark('连写', chars.length, groups) : groups.map(groupText).join('');
  }

  // Whether a cluster shows as it is: not too long, and no ASCII character in it but a
  // Latin letter with its marks.
  function clusterShows(cluster) {
    if (charCount(cluster) > JOINED_SHOWN) return false;
    return !ASCII_RE.test(cluster) || MARKED_LETTER_RE.test(cluster);
  }

  function joinedApart(s) {
    if (!segmenter || !NON_ASCII_RE.test(s)) return s;
    var out = [];
    for (var it = segmenter.segment(s)[Symbol.iterator](), r = it.next(); !r.done; r = it.next()) {
      var c = r.value.segment;
      out.push(c.length === 1 || clusterShows(c) ? c : c.replace(NON_ASCII_RUNS, joinedRunText));
    }
    return out.join('');
  }

  // Free text (a reason): its line breaks and tabs stay, what cannot be seen or moves the
  // line becomes a mark.
  function visibleText(s, drawsNothing) {
    var t = text(s).replace(/\r\n/g, '\n');
    return t.replace(marksRe(FREE_MARKS_RE, FREE_QUIET, t, drawsNothing), markRun);
  }

  // One line the user approves (a command, a path, a file name): every character shows,
  // each ASCII character as itself in a cluster of its own, and a run of blanks, of
  // combining marks or of joined letters shows as a count.
  function visibleLine(s, drawsNothing) {
    var t = text(s);
    return joinedApart(t.replace(marksRe(LINE_MARKS_RE, LINE_QUIET, t, drawsNothing), markRun));
  }

  // Between these two the confirm box lays a line out strictly left to right: right-to-left
  // letters keep their glyphs but never reorder what the user approves. A line holds no
  // bidirectional control of its own (each shows as a mark), so nothing in it ends this.
  // The box also knows by them where the lines the user approves end.
  var LTR_OPEN = '\u202d';
  var LTR_CLOSE = '\u202c';

  function approvedLine(s, drawsNothing) { return LTR_OPEN + visibleLine(s, drawsNothing) + LTR_CLOSE; }

  // A reason longer than this many characters shows its start and its length: it only
  // explains, and laid out whole a huge one holds the page as a huge command would.
  var REASON_SHOWN = 2000;

  function shownReason(reason, drawsNothing) {
    var chars = Array.from(reason);
    if (chars.length <= REASON_SHOWN) return visibleText(reason, drawsNothing);
    return visibleText(chars.slice(0, REASON_SHOWN).join(''), drawsNothing) + '…（理由共 ' + chars.length + ' 个字符，只显示了前 ' +
      REASON_SHOWN + ' 个）';
  }

  // ---- lines too long to ask about ----

  // The shell refuses a command whose argument text (JSON, in UTF-8) is longer than this,
  // unread, with this answer. A line past it is refused here with the same words, before
  // any box: a box for it could only end in that refusal.
  var ARGS_CEILING = 8 * 1024 * 1024;

  function overCeilingText(command) {
    return 'invalid args for command `' + command + '`: the argument text is longer than ' + ARGS_CEILING + ' bytes';
  }

  // Whether a surrogate pair (one code point) starts at index i.
  function pairAt(s, i) {
    var c = s.charCodeAt(i);
    return c >= 0xd800 && c <= 0xdbff && i + 1 < s.length && (s.charCodeAt(i + 1) & 0xfc00) === 0xdc00;
  }

  // UTF-8 length of a text as JSON.stringify leaves it (lone surrogates come out escaped).
  function utf8Length(s) {
    var n = 0;
    for (var i = 0; i < s.length; i += 1) {
      var c = s.charCodeAt(i);
      if (c < 0x80) n += 1;
      else if (c < 0x800) n += 2;
      else if (pairAt(s, i)) {
        n += 4;
        i += 1;
      } else n += 3;
    }
    return n;
  }

  // Whether the shell would refuse these arguments as too long. A text longer than the
  // ceiling in UTF-16 units is over it at once; one far below it (six bytes a unit at most,
  // escapes included) is under it; only between the two is the JSON text measured.
  function overCeiling(args) {
    var units = 0;
    var keys = Object.keys(args);
    for (var i = 0; i < keys.length; i += 1) {
      var v = args[keys[i]];
      var len = typeof v === 'string' ? v.length : 0;
      if (len > ARGS_CEILING) return true;
      units += len;
    }
    if (6 * units + 64 <= ARGS_CEILING) return false;
    return utf8Length(JSON.stringify(args)) > ARGS_CEILING;
  }

  // No one reads a line longer than this (in UTF-8 bytes) in the box: such a line is
  // refused without one.
  var LINE_MOST_BYTES = 65536;

  // The UTF-8 length of a line past LINE_MOST_BYTES, or 0 for a line within it.
  function bytesOverLine(s) {
    if (s.length <= LINE_MOST_BYTES / 3) return 0;
    var n = utf8Length(s);
    return n > LINE_MOST_BYTES ? n : 0;
  }

  function tooLongText(what, bytes, notDone) {
    return what + '有 ' + bytes + ' 字节，超过了确认框的上限 ' + LINE_MOST_BYTES + ' 字节，用户没法看完，所以' + notDone +
      '。请换短一些的。';
  }

  // How many characters (code points) a line has, for the box to say.
  function charCount(s) {
    var n = s.length;
    for (var i = 0; i < s.length; i += 1) {
      if (pairAt(s, i)) {
        n -= 1;
        i += 1;
      }
    }
    return n;
  }

  function lineInfo(name, s) { return { name: name, chars: charCount(s) }; }

  // ---- declarations ----

  function dirsHint(dirs) {
    if (!dirs || typeof dirs !== 'object') return '';
    var parts = [];
    DIR_NAMES.forEach(function (d) {
      var path = dirs[d[0]];
      if (typeof path === 'string' && path) parts.push(d[1] + '=' + path);
    });
    return parts.length ? '\n' + DIR_HINT_HEAD + parts.join('；') + '。' : '';
  }

  // ---- files ----

  function extOf(name) {
    var n = text(name).toLowerCase();
    var dot = n.lastIndexOf('.');
    if (dot < 0) return '';
    var ext = n.slice(dot);
    return /[\\\/]/.test(ext) ? '' : ext;
  }

  function b64ToBlob(b64, type, env) {
    var bin = env.atob(text(b64));
    var bytes = new Uint8Array(bin.length);
    for (var i = 0; i < bin.length; i += 1) bytes[i] = bin.charCodeAt(i);
    return new env.Blob([bytes], { type: type });
  }

  function blobToB64(blob, env) {
    return new Promise(function (resolve, reject) {
      var fail = function () { reject(new Error('读取下载内容失败')); };
      try {
        var reader = new env.FileReader();
        reader.onload = function () {
          var url = text(reader.result);
          var comma = url.indexOf(',');
          if (comma < 0) fail(); else resolve(url.slice(comma + 1));
        };
        reader.onerror = fail;
        reader.readAsDataURL(blob);
      } catch (e) {
        fail();
      }
    });
  }

  function noTrailingSlash(url) { return text(url).replace(/\/+$/, ''); }

  /* deps: bridge (window.kestrow), askConfirm (text, {danger, okLabel}) → promise of bool,
   * say (text, {hold}), mood (state, ms), queuePush (line): put a line on the push queue and
   * drain it (a receipt is {text, due}: due () tells at its turn whether it is still to be
   * said), session (): the signed-in Session or null, watch (): the watch engine or null,
   * drawsNothing (ch): whether no font of the confirm box draws the character (none: every
   * character counts as drawn), fetch, and for the byte work atob, Blob, FormData,
   * FileReader (the page's by default). */
  function create(deps) {
    var d = deps || {};
    var K = d.bridge || {};
    var env = {
      fetch: d.fetch || (typeof fetch === 'function' ? fetch.bind(root) : null),
      atob: d.atob || function (b64) { return root.atob(b64); },
      Blob: d.Blob || root.Blob,
      FormData: d.FormData || root.FormData,
      FileReader: d.FileReader || root.FileReader,
    };
    var askConfirm = d.askConfirm || function () { return Promise.resolve(false); };
    var say = d.say || function () {};
    var mood = d.mood || function () {};
    var queuePush = d.queuePush || function () {};
    var session = d.session || function () { return null; };
    var watch = d.watch || function () { return null; };
    var drawsNothing = typeof d.drawsNothing === 'function' ? d.drawsNothing : null;
    var knownDirsP = null;

    function bridgeHas(name) { return typeof K[name] === 'function'; }

    function knownDirsOnce() {
      if (!knownDirsP) {
        knownDirsP = !bridgeHas('knownDirs') ? Promise.resolve(null) :
          Promise.resolve().then(function () { return K.knownDirs(); }).then(function (dirs) {
            return dirs && typeof dirs === 'object' ? dirs : null;
          }, function () { return null; });
      }
      return knownDirsP;
    }

    function availableTools(dirs) {
      var hint = dirsHint(dirs);
      return LOCAL_TOOLS.filter(function (t) { return bridgeHas(TOOL_BACKING[t.name]); }).map(function (t) {
        if (!hint || DIR_HINT_TOOLS.indexOf(t.name) < 0) return t;
        var copy = copyOf(t);
        copy.description += hint;
        return copy;
      });
    }

    function confirm(question, opts) {
      return Promise.resolve(askConfirm(question, opts)).then(function (yes) { return yes === true; });
    }

    // A copy is asked about only when both paths can be read in the box and the shell
    // would take them.
    function copyFile(a) {
      var src = text(a.src);
      var dst = text(a.dst);
      if (overCeiling({ src: src, dst: dst })) throw new Error(overCeilingText('local_copy_file'));
      [['源路径', src], ['目标路径', dst]].forEach(function (line) {
        var bytes = bytesOverLine(line[1]);
        if (bytes) throw new Error(tooLongText('这次复制的' + line[0], bytes, '没有复制'));
      });
      mood('proactive', 4000);
      var question = '它想复制文件：\n' + approvedLine(src, drawsNothing) + '\n→ ' + approvedLine(dst, drawsNothing);
      var lines = [lineInfo('源路径', src), lineInfo('目标路径', dst)];
      return confirm(question, { danger: false, lines: lines }).then(function (yes) {
        return yes ? K.copyFile(src, dst) : COPY_REFUSED;
      });
    }

    // The command is trimmed once (trimLine); the box shows exactly what then runs. A line
    // the shell would refuse is refused before anything else looks at it; one too long to
    // read is refused before a box.
    function runCommand(a) {
      var cmd = trimLine(a.command);
      if (!cmd) return { error: 'command 不能为空' };
      if (overCeiling({ command: cmd })) throw new Error(overCeilingText('local_run_command'));
      var kind = classifyCommand(cmd);
      if (kind.readonly) return K.runCommand(cmd);
      // The runner is told the user approved it, which makes the arguments a little longer.
      if (overCeiling({ command: cmd, userApproved: true })) throw new Error(overCeilingText('local_run_command'));
      var bytes = bytesOverLine(cmd);
      if (bytes) throw new Error(tooLongText('这条命令', bytes, '没有执行'));
      var reason = text(a.reason);
      var head = kind.destructive ? '⚠️ 它想执行一条会改动系统的命令：\n\n' : '它想执行一条命令：\n\n';
      var question = head + approvedLine(cmd, drawsNothing) + (reason.trim() ? '\n（' + shownReason(reason, drawsNothing) + '）' : '');
      mood('proactive', 4000);
      return confirm(question, {
        danger: kind.destructive,
        okLabel: kind.destructive ? '我清楚，执行' : '好，执行',
        lines: [lineInfo('命令', cmd)],
      }).then(function (yes) {
        // The runner ends only the shell of an approved command at its time limit.
        return yes ? K.runCommand(cmd, true) : COMMAND_REFUSED;
      });
    }

    function readDocument(a) {
      return uploadLocalFile(text(a.path)).then(function (att) {
        return { file_url: att.url, name: att.name };
      });
    }

    function receiptName(engine, res, a) {
      var listed = engine.list();
      var entries = listed && Array.isArray(listed.watches) ? listed.watches : [];
      for (var i = 0; i < entries.length; i += 1) {
        if (entries[i] && entries[i].id === res.id) return text(engine.label(entries[i]));
      }
      return [a.note, a.target, a.keyword].map(text).filter(Boolean)[0] || '';
    }

    // Is the watch still kept? A receipt whose watch has ended before its turn is not said.
    function stillWatched(engine, id) {
      if (typeof engine.has === 'function') return engine.has(id) === true;
      var listed = engine.list();
      var entries = listed && Array.isArray(listed.watches) ? listed.watches : [];
      return entries.some(function (e) { return e && e.id === id; });
    }

    function watchTool(a) {
      var engine = watch();
      if (!engine) throw new Error('这个版本还不能盯梢');
      var act = text(a.action);
      if (act === 'list') return engine.list();
      if (act === 'cancel') return engine.cancel(text(a.id));
      if (act !== 'create') return BAD_ACTION;
      return Promise.resolve(engine.create(a)).then(function (res) {
        if (res && res.created) {
          var receipt = '👀 开始盯：' + receiptName(engine, res, a) +
            (res.autoSwitched ? '（盯它的任务完成信号）' : '') + '\n想停就说「别盯了」。';
          if (bridgeHas('said')) K.said('assistant', receipt);
          queuePush({ text: receipt, due: function () { return stillWatched(engine, res.id); } });
        }
        return res;
      });
    }

    var RUNNERS = {
      local_find_file: function (a) { return K.findFile(text(a.query)); },
      local_open_path: function (a) { return K.openPath(text(a.path)); },
      local_copy_file: copyFile,
      local_run_command: runCommand,
      local_read_document: readDocument,
      local_watch: watchTool,
    };

    function runLocalTool(name, args) {
      var a = args && typeof args === 'object' && !Array.isArray(args) ? args : {};
      return Promise.resolve().then(function () {
        if (!has(RUNNERS, name)) throw new Error('未知的本地工具: ' + text(name));
        return RUNNERS[name](a);
      });
    }

    function uploadLocalFile(path) {
      return Promise.resolve().then(function () {
        var s = session();
        if (!s || !s.token) throw new Error('还没登录，无法上传');
        return Promise.resolve(K.readBytes(text(path))).then(function (file) {
          var name = text(file && file.name);
          var ext = extOf(name);
          if (!has(UPLOAD_MIME, ext)) throw new Error('这种文件（' + (ext || '无扩展名') + '）暂不支持解读');
          var type = UPLOAD_MIME[ext];
          var form = new env.FormData();
          form.append('file', b64ToBlob(file.base64, type, env), name);
          return env.fetch(noTrailingSlash(s.serverUrl) + '/upload', {
            method: 'POST',
            headers: { Authorization: 'Bearer ' + s.token },
            body: form,
          }).then(function (res) { return res.text(); }).then(function (body) {
            var j = JSON.parse(body);
            if (!j || typeof j !== 'object') j = {};
            if (!j.url) throw new Error(j.error ? text(j.error) : '上传失败');
            return { id: j.id, type: 'file', url: j.url, name: j.name || name, size: j.size, mimeType: type };
          });
        });
      });
    }

    function download(url) {
      return env.fetch(url, { method: 'GET', credentials: 'omit' }).then(function (res) {
        if (!res.ok) throw new Error('下载失败 ' + res.status);
        return res.blob();
      });
    }

    function saveAttachment(a) {
      return Promise.resolve().then(function () {
        var url = text(a.url);
        if (!/^https?:\/\//i.test(url)) {
          var s = session() || {};
          url = noTrailingSlash(s.serverUrl) + (url.charAt(0) === '/' ? '' : '/') + url;
        }
        return Promise.all([download(url), K.downloadsDir()]);
      }).then(function (got) {
        return blobToB64(got[0], env).then(function (b64) {
          return K.saveBytes(got[1], a.name || 'download', b64);
        });
      }).then(function (saved) { return text(saved && saved.path); });
    }

    function offerOne(a) {
      if (!a || typeof a !== 'object' || !a.url) return Promise.resolve();
      var name = a.name ? text(a.name) : '';
      var bytes = bytesOverLine(name);
      if (bytes) {
        say('没有保存：这个文件的名字有 ' + bytes + ' 字节，太长了，没法让你看清，就没问你。', { hold: 5000 });
        return Promise.resolve();
      }
      mood('proactive', 4000);
      var question = '它做好了一个文件：\n' + (name ? approvedLine(name, drawsNothing) : '文件') + '\n保存到「下载」文件夹吗？';
      return confirm(question, { danger: false, lines: name ? [lineInfo('文件名', name)] : [] }).then(function (yes) {
        if (!yes) return undefined;
        return saveAttachment(a).then(function (path) {
          say('已保存到：\n' + path, { hold: 6000 });
        }, function (e) {
          say('没能保存：' + errText(e), { hold: 5000 });
        });
      });
    }

    // One offer at a time: the next shows once the previous is answered and saved.
    function offerSaveAttachments(atts) {
      var list = Array.isArray(atts) ? atts : [];
      if (!list.length || !session()) return Promise.resolve();
      return list.reduce(function (chain, a) {
        return chain.then(function () { return offerOne(a); });
      }, Promise.resolve());
    }

    return {
      knownDirsOnce: knownDirsOnce,
      availableTools: availableTools,
      runLocalTool: runLocalTool,
      classifyCommand: classifyCommand,
      uploadLocalFile: uploadLocalFile,
      offerSaveAttachments: offerSaveAttachments,
      saveAttachment: saveAttachment,
      dirsHint: dirsHint,
      extOf: extOf,
      b64ToBlob: function (b64, type) { return b64ToBlob(b64, type, env); },
      blobToB64: function (blob) { return blobToB64(blob, env); },
    };
  }

  root.KestrowTools = {
    create: create,
    LOCAL_TOOLS: LOCAL_TOOLS,
    TOOL_BACKING: TOOL_BACKING,
    DIR_HINT_TOOLS: DIR_HINT_TOOLS,
    DIR_NAMES: DIR_NAMES,
    READONLY_CMDS: READONLY_CMDS,
    DESTRUCTIVE_RE: DESTRUCTIVE_RE,
    CHAIN_RE: CHAIN_RE,
    UPLOAD_MIME: UPLOAD_MIME,
    classifyCommand: classifyCommand,
    trimLine: trimLine,
    visibleText: visibleText,
    visibleLine: visibleLine,
    approvedLine: approvedLine,
    LTR_OPEN: LTR_OPEN,
    LTR_CLOSE: LTR_CLOSE,
    ARGS_CEILING: ARGS_CEILING,
    LINE_MOST_BYTES: LINE_MOST_BYTES,
    REASON_SHOWN: REASON_SHOWN,
    MARKS_SHOWN: MARKS_SHOWN,
    dirsHint: dirsHint,
    extOf: extOf,
  };
})(typeof window !== 'undefined' ? window : globalThis);
