/* KestrowWatch: the watch engine. It keeps an eye on local jobs (a process ending, the
 * print queue draining, a file settling, new lines in a log or in the machine's task-done
 * signal file) and has the pet speak up when one lands. Definitions live in the stored
 * slot "watches"; the counters of each check live only here. Classic script; publishes one
 * global. Everything it touches is handed in, so node runs it without a page. */
(function (root) {
  'use strict';

  var TICK = 5000;
  // Active watches a person can keep track of; a longer stored list is kept but only its
  // first MAX_ACTIVE are checked.
  var MAX_ACTIVE = 50;
  // Watches a listing names at most; its count is always the whole list's. A stored list
  // far longer (a file from elsewhere, say) is not handed to the model whole.
  var MAX_LISTED = 300;
  // Stored lists remembered to tell what another window's write of the slot meant.
  var HISTORY_IDS = 20000;
  var STOP_HINT = '（不想再盯就说「别盯了」）';
  var REMOTE_NOTE = '（并请云端转发提醒到其他设备）';
  var CHECK_ORDER = ['process_exit', 'file_settle', 'file_signal', 'print'];
  var KINDS = ['process_exit', 'signal', 'print', 'file_settle', 'file_signal'];

  // Terminal windows: containers whose task is a child process.
  var SHELL_RE = /^(powershell|pwsh|cmd|bash|zsh|sh|fish|wt|windowsterminal|wsl|mintty|conemu|terminal|iterm|iterm2)(\.exe)?$/i;
  var CONHOST_RE = /^conhost(\.exe)?$/i;
  var STUCK_RE = /error|paper|jam|offline|paused|blocked|degraded/i;

  var STOP_BEFORE_RE = /(别|不要|不用|不必|不|取消|停止|停下|结束|撤掉|撤销|关掉|删掉|删除|清掉)\s*(再|帮我|给我|继续)?\s*(盯|守着|监视|监控)/;
  var STOP_AFTER_RE = /(盯|守着|监视|监控)[^,.!?，。！？]{0,16}?(取消|停了|停掉|停止|结束|撤了|撤掉|删了|删掉|关了|关掉|算了|不用了|不要了)/;

  var TEXT = {
    noTarget: 'target 不能为空',
    badKind: 'kind 必须是 process_exit / signal / print / file_settle / file_signal 之一',
    noPrintQuery: '这个版本的壳还不支持盯打印',
    printEmpty: '现在打印队列是空的——没有正在打印或排队的任务。请让用户先点打印，再来盯。',
    noSignalQuery: '这个版本的壳还不支持任务完成信号',
    signalEmpty: ' ⚠️信号文件目前是空的：还没有任何工具接入过完成钩子——若用户盯的那个工具没接入，永远不会有提醒，要如实告诉用户。',
    notFile: 'target 要是完整文件路径，例如 D:\\out\\video.mp4',
    noFolder: '目标所在的文件夹不存在：',
    noSuchId: '没有这个 id 的盯梢，可先用 action=list 看一眼',
    tooMany: '已经在盯 ' + MAX_ACTIVE + ' 件事了，盯得太多了——请先让用户挑几件不再需要盯的结束掉（action=cancel，或让用户说「别盯了」），再来盯新的。',
    notText: ' 要是一段文字',
  };
  var TEXT_ARGS = ['kind', 'target', 'pid', 'keyword', 'note', 'evidence'];

  function text(v) { return v == null ? '' : String(v); }
  function isRecord(v) { return !!v && typeof v === 'object' && !Array.isArray(v); }
  function ignore() {}
  function yes(v) { return v === true || v === 'true'; }
  function errText(e) { return e && typeof e === 'object' && e.message ? String(e.message) : text(e); }

  // The last n characters (whole code points).
  function lastChars(s, n) {
    var chars = Array.from(s);
    return chars.length > n ? chars.slice(-n).join('') : s;
  }

  function minutesText(ms) {
    var m = Math.round(ms / 60000);
    return m < 1 ? '不到 1 分钟' : m + ' 分钟';
  }

  function sizeText(bytes) {
    var n = Number(bytes) || 0;
    if (n > 1048576) return (n / 1048576).toFixed(1) + 'MB';
    if (n > 1024) return Math.round(n / 1024) + 'KB';
    return n + 'B';
  }

  function firstChars(s, n) { return Array.from(s).slice(0, n).join(''); }

  function splitLines(s) { return text(s).split(/\r?\n/); }

  function procsOf(r) { return r && Array.isArray(r.procs) ? r.procs.filter(isRecord) : []; }

  // A stored pid that can go into a probe command: digits only, else none.
  function pidText(v) {
    var s = text(v);
    return /^\d+$/.test(s) ? s : null;
  }

  // The fallback process probe: the command line, and reading its answer.
  function probeCommand(windows, target, pid) {
    if (windows) {
      var filter = pid != null ? 'pid eq ' + pid : 'imagename eq ' + target.replace(/["*]/g, '') + '*';
      return 'tasklist /fi "' + filter + '" /fo csv /nh';
    }
    return pid != null ? 'ps -p ' + pid + ' -o pid=,comm=' : 'ps -axo pid=,comm=';
  }

  // true present, false absent, null no verdict.
  function readProbe(windows, target, pid, r) {
    if (!isRecord(r) || r.timedOut === true) return null;
    var out = text(r.stdout);
    var code = r.exitCode;
    if (code !== 0 && !out.trim()) {
      // ps -p answers a pid that is gone with exit 1 and nothing on either stream.
      if (!windows && pid != null && code === 1 && !text(r.stderr).trim()) return false;
      return null;
    }
    var low = out.toLowerCase();
    if (pid == null) return low.indexOf(target.toLowerCase()) >= 0;
    var pidRe = windows ? new RegExp('"' + pid + '"') : new RegExp('^[ \\t]*' + pid + '(?=\\s|$)', 'm');
    if (!pidRe.test(out)) return false;
    var name = target.toLowerCase().replace(/\.exe$/, '');
    if (!name || /^\d+$/.test(name)) return true;
    return low.indexOf(name) >= 0;
  }

  function label(def) {
    if (!isRecord(def)) return '';
    var note = text(def.note);
    var keyword = text(def.keyword);
    return (note || text(def.target)) + (keyword && keyword !== note ? '（' + keyword + '）' : '');
  }

  // The target's file name without its last extension.
  function fileStem(target) {
    var t = text(target);
    var name = t.slice(Math.max(t.lastIndexOf('\\'), t.lastIndexOf('/')) + 1);
    return name.replace(/\.[^.]*$/, '');
  }

  function isStopRequest(t) { return STOP_BEFORE_RE.test(t) || STOP_AFTER_RE.test(t); }

  /* deps: bridge (window.kestrow), now (), setInterval, clearInterval, platform (text),
   * queuePush (text): put a line on the push queue and drain it, remote (): the current
   * service instance or null, random () in [0, 1). */
  function create(deps) {
    var d = deps || {};
    var K = d.bridge || {};
    var now = d.now || function () { return Date.now(); };
    var every = d.setInterval || root.setInterval;
    var stopEvery = d.clearInterval || root.clearInterval;
    var windows = /win/i.test(text(d.platform));
    var queuePush = d.queuePush || ignore;
    var remote = d.remote || function () { return null; };
    var random = d.random || Math.random;

    var defs = [];
    var run = new Map();        // watch id → run-time state
    var candidates = new Map(); // pid text → process record last offered under it
    var removed = new Set();    // ids ended here; a stale stored copy never brings one back
    var timer = null;
    // The slot as the store's events showed it, oldest first (id sets), and the lists this
    // engine wrote whose events have not come back yet (id keys, in writing order).
    var history = [];
    var pendingWrites = [];

    function has(name) { return typeof K[name] === 'function'; }
    function call(name) {
      var args = Array.prototype.slice.call(arguments, 1);
      return Promise.resolve().then(function () { return K[name].apply(K, args); });
    }
    function alive(id) { return defs.some(function (x) { return x.id === id; }); }
    // The probes run in a lane of their own, which the service's commands cannot fill.
    function runProbe(command) { return call('runCommand', command, false, true); }

    // ---- definitions, persistence, the timer ----

    function syncTimer() {
      if (defs.length && timer == null) {
        timer = every(tick, TICK);
      } else if (!defs.length && timer != null) {
        stopEvery(timer);
        timer = null;
      }
    }

    function records(list) { return (Array.isArray(list) ? list : []).filter(isRecord); }
    function idsOf(list) { return list.map(function (x) { return text(x.id); }); }
    function keyOf(list) { return JSON.stringify(idsOf(list)); }

    function remember(list) {
      history.push(new Set(idsOf(list)));
      var total = history.reduce(function (n, ids) { return n + ids.size; }, 0);
      while (history.length > 1 && (total > HISTORY_IDS || history.length > 400)) total -= history.shift().size;
    }

    // The whole list goes to the slot. Its "store:changed" comes back to this page too;
    // the key lets that echo be told from another window's write.
    function persist() {
      if (!has('storeSet')) return;
      var key = keyOf(defs);
      pendingWrites.push(key);
      call('storeSet', 'watches', defs.slice()).catch(function () {
        var at = pendingWrites.indexOf(key);
        if (at >= 0) pendingWrites.splice(at, 1);
      });
    }

    function processState(def) {
      var created = Number(def.created);
      return { started: created > 0 ? created : now(), seen: true, misses: 0, fired: false };
    }

    function setDefs(list) {
      defs = records(list).filter(function (x) { return !removed.has(x.id); });
      defs.forEach(function (x) {
        if (x.kind === 'process_exit' && !run.has(x.id)) run.set(x.id, processState(x));
      });
      syncTimer();
    }

    // False, adding nothing, when as many watches as a person can follow are active.
    function add(def, state) {
      if (defs.length >= MAX_ACTIVE) return false;
      if (state) run.set(def.id, state);
      defs.push(def);
      persist();
      syncTimer();
      return true;
    }

    function removeIds(ids) {
      if (!ids.length) return;
      ids.forEach(function (id) { run.delete(id); removed.add(id); });
      defs = defs.filter(function (x) { return ids.indexOf(x.id) < 0; });
      persist();
      syncTimer();
    }

    // What another window's write of the slot changed: it was made from some list the store
    // held earlier (the settings window cancels from the list it was last shown), so it is
    // compared with the remembered list it differs least from, among those it took
    // something out of. Only that difference is applied: watches made here since then stay.
    function foreignChange(list) {
      var ids = new Set(idsOf(list));
      var base = null;
      var best = Infinity;
      for (var i = history.length - 1; i >= 0; i -= 1) {
        var gone = 0;
        history[i].forEach(function (id) { if (!ids.has(id)) gone += 1; });
        if (!gone) continue;
        var extra = 0;
        ids.forEach(function (id) { if (!history[i].has(id)) extra += 1; });
        if (gone + extra < best) { best = gone + extra; base = history[i]; }
      }
      var ending = [];
      if (base) base.forEach(function (id) { if (!ids.has(id)) ending.push(id); });
      var known = new Set(idsOf(defs));
      var arriving = list.filter(function (x) {
        return !known.has(text(x.id)) && !removed.has(x.id) && (!base || !base.has(text(x.id)));
      });
      return { ending: ending, arriving: arriving };
    }

    function applyForeign(list) {
      var change = foreignChange(list);
      change.ending.forEach(function (id) { run.delete(id); removed.add(id); });
      defs = defs.filter(function (x) { return change.ending.indexOf(text(x.id)) < 0; }).concat(change.arriving);
      setDefs(defs);
      // The store keeps what this page holds, watches made meanwhile included.
      if (keyOf(defs) !== keyOf(list)) persist();
    }

    // The stored list as this page first learns it; watches made before it arrived join it.
    function adoptStored(list) {
      var storedIds = new Set(idsOf(list));
      var made = defs.filter(function (x) { return !storedIds.has(text(x.id)); });
      setDefs(list.concat(made));
      if (made.length) persist();
    }

    function load() {
      if (!has('storeGet')) return Promise.resolve();
      return call('storeGet', 'watches').then(function (v) {
        // A store event that came first is newer than this answer.
        if (history.length) return;
        var stored = records(v);
        remember(stored);
        adoptStored(stored);
      }, ignore);
    }

    function onStoreChanged(payload) {
      if (!isRecord(payload) || payload.key !== 'watches') return;
      var list = records(payload.value);
      var at = pendingWrites.indexOf(keyOf(list));
      if (at >= 0) {
        // The echo of this page's own write: the list here is already as new or newer.
        pendingWrites.splice(0, at + 1);
      } else if (!history.length) {
        adoptStored(list);
      } else {
        applyForeign(list);
      }
      remember(list);
    }

    // ---- notices ----

    function speakLine(line) {
      if (has('said')) call('said', 'assistant', line).catch(ignore);
      queuePush(line);
    }

    function relay(line) {
      var fail = function (reason) { speakLine('⚠️没能推到你的其他设备（' + reason + '），只在这里提醒了。'); };
      var inst = remote();
      if (!inst || typeof inst.notify !== 'function') {
        fail('还没登录');
        return;
      }
      Promise.resolve().then(function () { return inst.notify(line); }).catch(function (e) { fail(errText(e)); });
    }

    function notify(def, detail, keep) {
      var head = text(def.note) || text(def.target);
      var stays = keep === true || def.once === false;
      speakLine('👀 盯到了：' + head + '\n' + detail + (stays ? '\n' + STOP_HINT : ''));
      if (def.remote === true) relay((head + '：' + detail).replace(/\s*[\r\n]+\s*/g, '；'));
      if (!stays) removeIds([def.id]);
    }

    // The tail of the watch's log file rides along with the notice.
    function withEvidence(def, base) {
      var path = text(def.evidence);
      if (!path || !has('statPath') || !has('readText')) return Promise.resolve(base);
      return call('statPath', path).then(function (s) {
        if (!isRecord(s) || !s.exists || !s.isFile) return base;
        return call('readText', path, Math.max(0, Number(s.size) - 2000)).then(function (r) {
          var tail = text(r && r.text).trim();
          var cut = lastChars(tail, 400);
          if (cut !== tail) tail = '…' + cut;
          return tail ? base + '\n——日志结尾——\n' + tail : base;
        });
      }).catch(function () { return base; });
    }

    function fire(def, st, base) {
      st.fired = true;
      withEvidence(def, base).then(function (msg) {
        if (alive(def.id)) notify(def, msg, false);
      });
    }

    // ---- checks ----

    function present(def) {
      var target = text(def.target);
      var pid = pidText(def.pid);
      if (has('listProcs') && !/^\d+$/.test(target)) {
        return call('listProcs', target).then(function (r) {
          var procs = procsOf(r);
          if (pid == null) return procs.length > 0;
          return procs.some(function (p) { return text(p.pid) === pid; });
        }, function () { return null; });
      }
      if (!has('runCommand')) return Promise.resolve(null);
      return runProbe(probeCommand(windows, target, pid)).then(function (r) {
        return readProbe(windows, target, pid, r);
      }, function () { return null; });
    }

    function checkProcess(def) {
      var st = run.get(def.id);
      if (!st) { st = processState(def); run.set(def.id, st); }
      present(def).then(function (here) {
        if (here == null || st.fired || !alive(def.id)) return;
        if (here) { st.seen = true; st.misses = 0; return; }
        if (!st.seen) return;
        st.misses += 1;
        if (st.misses < 2) return;
        var started = text(def.started);
        fire(def, st, '进程 ' + text(def.target) + (started ? '（' + started + ' 启动的那个）' : '') +
          ' 已经结束（这边盯了 ' + minutesText(now() - st.started) + '）。');
      });
    }

    function checkPrint(def) {
      if (!has('printJobs')) return;
      var st = run.get(def.id);
      if (!st) {
        st = { started: now(), docs: [], warned: new Set(), empties: 0, fired: false };
        run.set(def.id, st);
      }
      call('printJobs').then(function (r) {
        if (!isRecord(r) || !alive(def.id) || st.fired) return;
        var jobs = Array.isArray(r.jobs) ? r.jobs.filter(isRecord) : [];
        jobs.forEach(function (j) {
          var id = text(j.id);
          if (!STUCK_RE.test(text(j.status)) || st.warned.has(id)) return;
          st.warned.add(id);
          notify(def, '⚠️打印疑似卡住：「' + (text(j.document) || '文档') + '」状态 ' + text(j.status).trim() +
            '，去打印机看一眼。', true);
        });
        if (jobs.length) { st.empties = 0; return; }
        st.empties += 1;
        if (st.empties < 2) return;
        st.fired = true;
        notify(def, '打印完成' + (st.docs.length ? '：' + st.docs.slice(0, 3).join('、') : '') +
          '（用了 ' + minutesText(now() - st.started) + '）。', false);
      }, ignore);
    }

    function settleState() {
      return { started: now(), base: null, lastSize: -1, lastM: -1, changed: false, stable: 0, fired: false };
    }

    function checkSettle(def) {
      if (!has('statPath')) return;
      var st = run.get(def.id);
      if (!st) { st = settleState(); run.set(def.id, st); }
      var target = text(def.target);
      call('statPath', target).then(function (s) {
        if (!isRecord(s) || !alive(def.id) || st.fired) return;
        var exists = s.exists === true;
        var size = exists ? Number(s.size) : -1;
        var mtime = exists ? Number(s.mtime) : -1;
        if (!st.base) st.base = { exists: exists, size: size, mtime: mtime };
        if (!exists) { st.stable = 0; st.lastSize = -1; return; }
        if (!st.base.exists || size !== st.base.size || mtime !== st.base.mtime) st.changed = true;
        if (!st.changed) return;
        if (size > 0 && size === st.lastSize && mtime === st.lastM) {
          st.stable += 1;
          if (st.stable >= 2) {
            fire(def, st, '文件写完了：' + target + '（' + sizeText(size) + '，等了 ' +
              minutesText(now() - st.started) + '）。');
          }
        } else {
          st.stable = 0;
        }
        st.lastSize = size;
        st.lastM = mtime;
      }, ignore);
    }

    // offset: the byte offset already read, or null; fromStart: the file was absent, so
    // once it appears it is read from its first byte.
    function signalState(offset, fromStart) {
      return { offset: offset, fromStart: fromStart === true };
    }

    function checkSignal(def) {
      if (!has('statPath') || !has('readText')) return;
      var st = run.get(def.id);
      if (!st) { st = signalState(null, false); run.set(def.id, st); }
      if (st.reading) return; // the previous chunk is still on its way
      var target = text(def.target);
      st.reading = true;
      var done = function () { st.reading = false; };
      call('statPath', target).then(function (s) {
        if (!isRecord(s) || !alive(def.id)) return undefined;
        // Made before its file existed and still without it (after a restart too): the
        // file's whole text will be news.
        if (!s.exists && def.absent === true && st.offset == null) st.fromStart = true;
        if (!s.exists || !s.isFile) return undefined;
        var size = Number(s.size);
        if (st.offset == null && !st.fromStart) { st.offset = size; return undefined; }
        if (st.offset == null) st.offset = 0;
        if (size < st.offset) st.offset = 0;
        if (size === st.offset) return undefined;
        return call('readText', target, st.offset).then(function (r) {
          if (!isRecord(r) || !alive(def.id)) return;
          st.offset = Number(r.nextOffset);
          var keyword = text(def.keyword).toLowerCase();
          var lines = splitLines(r.text).map(function (l) { return l.trim(); }).filter(function (l) {
            return l && (!keyword || l.toLowerCase().indexOf(keyword) >= 0);
          });
          if (lines.length) notify(def, lastChars(lines.slice(-3).join('\n'), 400), false);
        });
      }).then(done, done);
    }

    var CHECKS = {
      process_exit: checkProcess,
      file_settle: checkSettle,
      file_signal: checkSignal,
      print: checkPrint,
    };

    function tick() {
      var list = defs.slice(0, MAX_ACTIVE);
      CHECK_ORDER.forEach(function (kind) {
        list.forEach(function (def) { if (def.kind === kind) CHECKS[kind](def); });
      });
    }

    // ---- creating ----

    // Ids made in one millisecond may meet (only a hundred endings); one already given out
    // on this page or held in the list is drawn again, then taken from a later millisecond.
    var issued = new Set();
    function newId() {
      var t = now();
      for (var tries = 0; ; tries += 1) {
        if (tries && tries % 20 === 0) t += 1;
        var id = 'w' + t.toString(36) + Math.floor(random() * 100);
        if (!issued.has(id) && !alive(id)) {
          issued.add(id);
          return id;
        }
      }
    }

    function candidate(p) {
      return { pid: p.pid, name: text(p.name), started: text(p.started), cmdline: firstChars(text(p.cmdline), 160) };
    }

    function offer(procs, message) {
      procs.forEach(function (p) { candidates.set(text(p.pid), p); });
      return { needsChoice: true, message: message, candidates: procs.map(candidate) };
    }

    function createPrint(def, remoteOn) {
      if (!has('printJobs')) return { error: TEXT.noPrintQuery };
      return call('printJobs').then(function (r) {
        var jobs = r && Array.isArray(r.jobs) ? r.jobs.filter(isRecord) : [];
        if (!jobs.length) return { error: TEXT.printEmpty };
        def.target = '打印队列';
        def.once = true;
        var docs = jobs.map(function (j) { return text(j.document); }).filter(Boolean);
        if (!add(def, { started: now(), docs: docs, warned: new Set(), empties: 0, fired: false })) return { error: TEXT.tooMany };
        var first = jobs.slice(0, 3).map(function (j) { return text(j.document); }).filter(Boolean);
        return {
          created: true,
          id: def.id,
          message: '盯上了：打印队列还有 ' + jobs.length + ' 个任务' +
            (text(jobs[0].document) ? '（' + first.join('、') + '）' : '') + '，全部打完就提醒用户' +
            (remoteOn ? '（并请云端转发到其他设备）' : '') + '；中途卡纸/缺纸/暂停也会立刻提醒。',
        };
      });
    }

    function createSignal(def) {
      if (!has('signalFile') || !has('statPath')) return { error: TEXT.noSignalQuery };
      return call('signalFile').then(function (path) {
        def.kind = 'file_signal';
        def.target = text(path);
        def.once = false;
        return call('statPath', def.target);
      }).then(function (s) {
        var size = isRecord(s) && s.exists ? Number(s.size) : null;
        if (!add(def, signalState(size, false))) return { error: TEXT.tooMany };
        var keyword = text(def.keyword);
        var res = {
          created: true,
          id: def.id,
          message: '盯上了任务完成信号：有工具报"干完了"就立刻提醒用户' +
            (keyword ? '（只挑含「' + keyword + '」的）' : '') + '，持续有效直到取消。',
        };
        if (!size) { res.message += TEXT.signalEmpty; return res; }
        if (!has('readText')) return res;
        return call('readText', def.target, Math.max(0, size - 2000)).then(function (r) {
          res.recentSignals = splitLines(r && r.text).filter(function (l) { return l !== ''; }).slice(-3);
          return res;
        }, function () { return res; });
      });
    }

    function createSettle(def) {
      var target = def.target;
      var cut = Math.max(target.lastIndexOf('\\'), target.lastIndexOf('/'));
      var parent = cut < 0 ? '' : target.slice(0, cut);
      if (!parent) return { error: TEXT.notFile };
      return call('statPath', parent).then(function (s) {
        if (!isRecord(s) || !s.exists || !s.isDir) return { error: TEXT.noFolder + parent };
        if (!add(def, settleState())) return { error: TEXT.tooMany };
        return { created: true, id: def.id, message: '盯上了：等 ' + target + ' 出现并写完（大小稳住约 10 秒）就提醒用户。' };
      });
    }

    function createFileSignal(def) {
      return call('statPath', def.target).then(function (s) {
        var exists = isRecord(s) && s.exists === true;
        // A file that does not exist yet is read from its start once it appears: its first
        // line is news too. The definition says so, for a restart before it appears.
        if (!exists) def.absent = true;
        if (!add(def, signalState(exists ? Number(s.size) : null, !exists))) return { error: TEXT.tooMany };
        var keyword = text(def.keyword);
        return {
          created: true,
          id: def.id,
          message: '盯上了：这个文件一有新增内容' + (keyword ? '（只挑含「' + keyword + '」的行）' : '') +
            '就提醒用户；持续有效，直到取消。' + (exists ? '' : '（文件现在还不存在，出现后自动开始盯）'),
        };
      });
    }

    // One process_exit request: its arguments and the definition being built.
    function processRequest(a, def) {
      var watchWindow = yes(a.watchWindow);
      var remoteOn = def.remote;
      var note = text(def.note);

      // Does the signal file's recent text name the program? Then it reports there.
      function signalKnows(name) {
        if (watchWindow || !has('signalFile') || !has('statPath') || !has('readText')) return Promise.resolve(false);
        var rootName = text(name).toLowerCase().replace(/\.exe$/, '');
        if (rootName.length < 3) return Promise.resolve(false);
        return call('signalFile').then(function (path) {
          return call('statPath', text(path)).then(function (s) {
            if (!isRecord(s) || !s.exists || !(Number(s.size) > 0)) return false;
            return call('readText', text(path), Math.max(0, Number(s.size) - 4000)).then(function (r) {
              return text(r && r.text).toLowerCase().indexOf(rootName) >= 0;
            });
          });
        }).catch(function () { return false; });
      }

      function armSignalInstead(name) {
        var rootName = (text(name) || def.target).replace(/\.exe$/i, '');
        var sub = {
          kind: 'signal', keyword: rootName, note: note || '等 ' + rootName + ' 干完活', remote: remoteOn,
        };
        return Promise.resolve(createWatch(sub)).then(function (res) {
          if (res && res.created) {
            res.autoSwitched = true;
            res.message = '「' + rootName + '」是干完活会自己报到的常驻助手（干完活进程并不退出）——已自动改为盯它的任务完成信号：' +
              '它的任何一个会话每干完一轮活都会提醒用户' + (remoteOn ? REMOTE_NOTE : '') + '，持续有效直到取消。' +
              '请如实告知用户盯的是"干完活提醒"，不是进程退出，也不需要区分是哪个会话。';
          }
          return res;
        });
      }

      function arm(pid, started, task) {
        var st = text(started);
        if (pid != null) {
          def.pid = Number(pid);
          if (st) def.started = st;
        }
        if (!add(def, { started: now(), seen: true, misses: 0, fired: false })) return { error: TEXT.tooMany };
        var message = task ?
          '盯上了：窗口里正在跑的任务 ' + def.target + (st ? '（' + st + ' 启动）' : '') +
            '，它一跑完就提醒用户——窗口开着不关也没关系' + (remoteOn ? REMOTE_NOTE : '') + '。' :
          '盯上了：进程 ' + def.target + (st ? '（' + st + ' 启动的那个）' : '') + ' 一结束就提醒用户' +
            (remoteOn ? REMOTE_NOTE : '') + '。';
        return { created: true, id: def.id, message: message };
      }

      // A terminal window is a container; its task is the job running in it.
      function descend(p, depth) {
        var name = text(p.name);
        if (name) def.target = name;
        if (watchWindow || depth > 3 || !SHELL_RE.test(name)) {
          return signalKnows(name || def.target).then(function (knows) {
            return knows ? armSignalInstead(name || def.target) : arm(p.pid, p.started, depth > 0);
          });
        }
        return call('listProcs', '', p.pid).then(function (r) {
          var kids = procsOf(r).filter(function (c) { return !CONHOST_RE.test(text(c.name)); });
          if (!kids.length) {
            return {
              noTaskProcess: true,
              message: '这个终端窗口（' + text(p.started) + ' 启动）里现在没有独立的任务子进程在跑。' +
                '如果任务是窗口里直接执行的脚本代码，从外面盯不到"跑完"。给用户三个选项：' +
                '①任务会生成或更新某个文件的话，改用 kind=file_settle 盯那个文件；' +
                '②以后起任务时在命令末尾加「; echo 完成 >> 某个日志文件」，用 kind=file_signal 盯它；' +
                '③用户真想在窗口被关掉时收提醒的话，再调一次 create 带 watchWindow=true。',
            };
          }
          if (kids.length === 1) return descend(kids[0], depth + 1);
          return offer(kids, '这个终端窗口里有 ' + kids.length + ' 个任务子进程在跑。把候选按启动时间和命令内容用大白话念给用户挑' +
            '（别提pid这个词），选定后再调一次 create 并带上那个候选的 pid。');
        });
      }

      function byPid(pid) {
        if (candidates.has(pid)) return descend(candidates.get(pid), 1);
        return call('listProcs', def.target).then(function (r) {
          var hit = procsOf(r).filter(function (p) { return text(p.pid) === pid; }).pop();
          if (hit) return descend(hit, 0);
          return {
            error: '没有找到 pid=' + pid + ' 的进程。注意：pid 必须传候选清单里 pid 字段的原值，不是序号——用户说"第2个"时要换算成那个候选的 pid。' +
              '这不代表进程结束了，请重新不带 pid 调一次 create 获取最新候选，别向用户断言任务已结束。',
          };
        });
      }

      function byName() {
        return call('listProcs', def.target).then(function (r) {
          var procs = procsOf(r);
          if (!procs.length) {
            return {
              error: '现在没有名字含「' + def.target + '」的进程在运行。名字不确定可先用 local_run_command 跑 tasklist 看看，或问用户任务是用什么程序跑的。',
            };
          }
          if (procs.length === 1) return descend(procs[0], 0);
          return offer(procs, '有 ' + procs.length + ' 个匹配的进程在跑，无法确定盯哪个。把候选按启动时间和命令内容用大白话念给用户挑' +
            '（别提pid这个词），用户选定后再调一次 create 并带上那个候选的 pid 参数。');
        });
      }

      function byProbe() {
        if (!has('runCommand')) return { error: '现在没有名为「' + def.target + '」的进程在运行。' };
        return runProbe(probeCommand(windows, def.target, null)).then(function (r) {
          if (readProbe(windows, def.target, null, r) !== true) {
            return { error: '现在没有名为「' + def.target + '」的进程在运行。' };
          }
          return arm(null, '', false);
        });
      }

      if (!has('listProcs')) return byProbe();
      var pid = text(a.pid).replace(/\D/g, '');
      return signalKnows(def.target).then(function (knows) {
        if (knows) return armSignalInstead(def.target);
        return pid ? byPid(pid) : byName();
      });
    }

    function createWatch(args) {
      var a = isRecord(args) ? args : {};
      var notText = TEXT_ARGS.filter(function (k) { return a[k] != null && typeof a[k] === 'object'; });
      if (notText.length) return { error: notText[0] + TEXT.notText };
      if (defs.length >= MAX_ACTIVE) return { error: TEXT.tooMany };
      var kind = text(a.kind);
      var target = text(a.target).trim();
      if (!target && kind !== 'signal' && kind !== 'print') return { error: TEXT.noTarget };
      var def = { id: newId(), kind: kind, target: target };
      ['keyword', 'note', 'evidence'].forEach(function (k) {
        var v = text(a[k]).trim();
        if (v) def[k] = v;
      });
      def.remote = yes(a.remote);
      def.once = kind !== 'file_signal';
      def.created = now();
      if (KINDS.indexOf(kind) < 0) return { error: TEXT.badKind };
      if (kind === 'print') return createPrint(def, def.remote);
      if (kind === 'signal') return createSignal(def);
      if (kind === 'file_settle') return createSettle(def);
      if (kind === 'file_signal') return createFileSignal(def);
      return processRequest(a, def);
    }

    // ---- listing and ending ----

    function list() {
      return {
        count: defs.length,
        watches: defs.slice(0, MAX_LISTED).map(function (x) {
          var o = { id: x.id, kind: x.kind, target: x.target };
          ['started', 'keyword', 'note'].forEach(function (k) { if (text(x[k])) o[k] = x[k]; });
          o.remote = x.remote === true;
          return o;
        }),
      };
    }

    function cancel(id) {
      var want = text(id);
      var hit = defs.filter(function (x) { return text(x.id) === want; });
      if (!hit.length) return { error: TEXT.noSuchId };
      removeIds(hit.map(function (x) { return x.id; }));
      return { cancelled: true, id: want };
    }

    function cancelByWords(said) {
      var t = text(said).trim();
      if (!t || !defs.length || Array.from(t).length > 80) return null;
      if (!isStopRequest(t)) return null;
      var low = t.toLowerCase();
      var named = defs.filter(function (x) {
        return [x.keyword, x.note, fileStem(x.target)].some(function (v) {
          var w = text(v).trim().toLowerCase();
          return w.length >= 2 && low.indexOf(w) >= 0;
        });
      });
      var ending = named.length ? named : defs.slice();
      var labels = ending.map(label);
      removeIds(ending.map(function (x) { return x.id; }));
      var left = defs.map(label);
      return '好，不盯了：' + labels.join('、') + (labels.length > 1 ? '（共 ' + labels.length + ' 条）' : '') +
        (left.length ? '。还在盯：' + left.join('、') : '。现在没有在盯的事了');
    }

    return {
      create: createWatch,
      list: list,
      cancel: cancel,
      cancelByWords: cancelByWords,
      label: label,
      has: alive,
      setDefs: setDefs,
      load: load,
      onStoreChanged: onStoreChanged,
      tick: tick,
      running: function () { return timer != null; },
    };
  }

  root.KestrowWatch = {
    create: create,
    TICK: TICK,
    MAX_ACTIVE: MAX_ACTIVE,
    MAX_LISTED: MAX_LISTED,
    STOP_HINT: STOP_HINT,
    SHELL_RE: SHELL_RE,
    label: label,
    minutesText: minutesText,
    sizeText: sizeText,
    probeCommand: probeCommand,
    readProbe: readProbe,
  };
})(typeof window !== 'undefined' ? window : globalThis);
