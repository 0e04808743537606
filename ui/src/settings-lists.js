/* The settings window's lists: the macro editor (the only writer of the slot "macros",
 * with a picker over the installed programs) and the watches the pet is keeping, each of
 * which can be cancelled. Everything shown here comes from the user, from .desktop files
 * or from the remote model, so it is set as text only. Classic script; publishes
 * KestrowSettingsLists and, on the settings page, starts itself. */
(function (root) {
  'use strict';

  var SAVE_DELAY = 350;
  // Watch rows drawn at most: a stored list far longer (a file from elsewhere, say) shows
  // its first rows and a line that counts the rest, so the window stays quick to answer.
  var WATCH_ROWS = 300;
  var KIND_TXT = new Map([
    ['process_exit', '进程结束'], ['file_settle', '文件写完'], ['file_signal', '文件新增'], ['print', '打印'],
  ]);
  var T = {
    emptyMacros: '还没有口令。点下面「新建口令」，比如建一条「开工」：一句话打开每天要用的应用和网页。',
    trigger: '口令',
    triggerHint: '例如：开工',
    apps: '应用',
    remove: '移除',
    pickHint: '输入应用名挑选（或直接粘贴 exe / 快捷方式完整路径）',
    notFound: '没找到这个应用，试试从下拉里挑，或贴完整路径',
    add: '添加',
    urls: '网页',
    urlsHint: '一行一个网址，例如：\nhttps://example.com\nhttps://example.org/start',
    briefing: '顺便播报今天的提醒和待办（需已登录）',
    del: '删除这条口令',
    noWatches: '现在没有在盯的事。',
    cancel: '取消',
    notCancelled: '没能取消：',
  };

  function moreWatchesText(n) { return '还有 ' + n + ' 条没有列出。'; }

  function isObject(v) { return v !== null && typeof v === 'object' && !Array.isArray(v); }

  function text(v) { return v == null ? '' : String(v); }

  // The web field's lines, trimmed, without the empty ones.
  function parseUrls(value) {
    return String(value).split(/\r?\n/).map(function (s) { return s.trim(); })
      .filter(function (s) { return s !== ''; });
  }

  // What the picker's text adds to a card: a known program by its exact name, else a
  // pasted path (anything with a "\" or "/") named after its last part, else nothing.
  function pickApp(raw, appPaths) {
    var t = String(raw).trim();
    if (t === '') return null;
    if (appPaths.has(t)) return { name: t, path: appPaths.get(t) };
    var cut = Math.max(t.lastIndexOf('\\'), t.lastIndexOf('/'));
    if (cut >= 0) return { name: t.slice(cut + 1), path: t };
    return null;
  }

  // name -> path of the programs list; a later entry with the same name wins.
  function appMap(list) {
    var m = new Map();
    (Array.isArray(list) ? list : []).forEach(function (a) {
      if (isObject(a) && typeof a.name === 'string' && a.name !== '') m.set(a.name, text(a.path));
    });
    return m;
  }

  function kindText(kind) { return KIND_TXT.has(kind) ? KIND_TXT.get(kind) : text(kind); }

  function watchText(w) {
    var s = '';
    if (w.note) s += text(w.note) + ' · ';
    s += text(w.target);
    if (w.started) s += '（' + text(w.started) + ' 启动的那个）';
    if (w.keyword) s += '（关键词：' + text(w.keyword) + '）';
    return s;
  }

  // The first `max` watch records of a stored list, and how many records it holds in all.
  function watchRows(list, max) {
    var rows = [];
    var total = 0;
    (Array.isArray(list) ? list : []).forEach(function (w) {
      if (!isObject(w)) return;
      if (total < max) rows.push(w);
      total += 1;
    });
    return { rows: rows, total: total };
  }

  function errorText(e) { return e && typeof e === 'object' && e.message ? String(e.message) : text(e); }

  function withoutWatch(list, id) {
    return (Array.isArray(list) ? list : []).filter(function (w) { return !(isObject(w) && w.id === id); });
  }

  // ---- the page ----

  function start(win) {
    var doc = win.document;
    var K = win.kestrow || {};
    var macroBox = doc.getElementById('macros');
    var watchBox = doc.getElementById('watches');
    var suggestions = doc.getElementById('appsdl');
    var macros = [];
    var apps = null;
    var appPaths = new Map();
    var saveTimer = null;
    var shownWatches = [];

    function el(tag, cls, content) {
      var e = doc.createElement(tag);
      if (cls) e.className = cls;
      if (content !== undefined) e.textContent = content;
      return e;
    }

    function btn(cls, label) {
      var b = el('button', cls, label);
      b.type = 'button';
      return b;
    }

    function save() {
      if (saveTimer !== null) win.clearTimeout(saveTimer);
      saveTimer = win.setTimeout(function () {
        saveTimer = null;
        if (typeof K.storeSet !== 'function') return;
        Promise.resolve(K.storeSet('macros', macros)).catch(function (e) {
          console.error('[settings] macros not saved', e);
        });
      }, SAVE_DELAY);
    }

    function loadApps() {
      if (apps !== null || typeof K.listApps !== 'function') return;
      Promise.resolve().then(function () { return K.listApps(); }).then(function (list) {
        apps = Array.isArray(list) ? list : [];
        appPaths = appMap(apps);
        suggestions.textContent = '';
        appPaths.forEach(function (path, name) {
          var o = el('option');
          o.value = name;
          suggestions.appendChild(o);
        });
      }, function () {
        apps = [];
        appPaths = new Map();
      });
    }

    function row(label) {
      var r = el('div', 'mrow');
      r.appendChild(el('span', 'mlabel', label));
      return r;
    }

    function paintChips(box, m) {
      box.textContent = '';
      m.apps.forEach(function (a, i) {
        var chip = el('span', 'app');
        var name = isObject(a) ? (text(a.name) || text(a.path)) : text(a);
        chip.appendChild(el('span', 'appname', name));
        chip.title = name;
        var x = btn('x', '✕');
        x.title = T.remove;
        x.addEventListener('click', function () {
          m.apps.splice(i, 1);
          paintChips(box, m);
          save();
        });
        chip.appendChild(x);
        box.appendChild(chip);
      });
    }

    function card(m) {
      var c = el('div', 'macro');

      var r1 = row(T.trigger);
      var trig = el('input', 'field');
      trig.type = 'text';
      trig.placeholder = T.triggerHint;
      trig.value = text(m.trigger);
      trig.addEventListener('input', function () {
        m.trigger = trig.value.trim();
        save();
      });
      r1.appendChild(trig);
      c.appendChild(r1);

      if (!Array.isArray(m.apps)) m.apps = [];
      var r2 = row(T.apps);
      var chips = el('div', 'apps');
      paintChips(chips, m);
      r2.appendChild(chips);
      c.appendChild(r2);

      var r3 = row('');
      var pick = el('input', 'field');
      pick.type = 'text';
      pick.setAttribute('list', 'appsdl');
      pick.placeholder = T.pickHint;
      var add = btn('small', T.add);
      var addApp = function () {
        if (pick.value.trim() === '') return;
        var entry = pickApp(pick.value, appPaths);
        pick.value = '';
        if (!entry) {
          pick.placeholder = T.notFound;
          return;
        }
        m.apps.push(entry);
        paintChips(chips, m);
        save();
      };
      pick.addEventListener('focus', loadApps);
      pick.addEventListener('keydown', function (ev) {
        if (ev.key === 'Enter' && !ev.isComposing) {
          ev.preventDefault();
          addApp();
        }
      });
      add.addEventListener('click', addApp);
      r3.appendChild(pick);
      r3.appendChild(add);
      c.appendChild(r3);

      var r4 = row(T.urls);
      var urls = el('textarea', 'field');
      urls.rows = 3;
      urls.placeholder = T.urlsHint;
      urls.value = Array.isArray(m.urls) ? m.urls.map(text).join('\n') : '';
      urls.addEventListener('input', function () {
        m.urls = parseUrls(urls.value);
        save();
      });
      r4.appendChild(urls);
      c.appendChild(r4);

      var r5 = el('div', 'mfoot');
      var lab = el('label', 'brief');
      var box = el('input');
      box.type = 'checkbox';
      box.checked = m.briefing === true;
      box.addEventListener('change', function () {
        m.briefing = box.checked;
        save();
      });
      lab.appendChild(box);
      lab.appendChild(doc.createTextNode(T.briefing));
      var del = btn('del', T.del);
      del.addEventListener('click', function () {
        var at = macros.indexOf(m);
        if (at >= 0) macros.splice(at, 1);
        renderMacros();
        save();
      });
      r5.appendChild(lab);
      r5.appendChild(del);
      c.appendChild(r5);
      return c;
    }

    function renderMacros() {
      macroBox.textContent = '';
      if (macros.length === 0) {
        macroBox.appendChild(el('div', 'empty', T.emptyMacros));
        return;
      }
      // Elements that are not objects stay in the list as they are, without a card.
      macros.forEach(function (m) { if (isObject(m)) macroBox.appendChild(card(m)); });
    }

    function watchRow(w) {
      var r = el('div', 'watch');
      r.appendChild(el('span', 'tag', kindText(w.kind)));
      var t = el('span', 'wtext', watchText(w));
      t.title = text(w.target);
      r.appendChild(t);
      var cancel = btn('cancel', T.cancel);
      cancel.addEventListener('click', function () { cancelWatch(w.id); });
      r.appendChild(cancel);
      return r;
    }

    // note: {id, text}, a line shown under the row of that watch (under the list when the
    // row is not shown).
    function renderWatches(value, note) {
      shownWatches = Array.isArray(value) ? value : [];
      watchBox.textContent = '';
      var shown = watchRows(shownWatches, WATCH_ROWS);
      var rows = doc.createDocumentFragment();
      var noteEl = note ? el('div', 'empty wnote', note.text) : null;
      if (shown.total === 0) rows.appendChild(el('div', 'empty', T.noWatches));
      shown.rows.forEach(function (w) {
        rows.appendChild(watchRow(w));
        if (noteEl && w.id === note.id && !noteEl.parentNode) rows.appendChild(noteEl);
      });
      if (shown.total > shown.rows.length) rows.appendChild(el('div', 'empty more', moreWatchesText(shown.total - shown.rows.length)));
      if (noteEl && !noteEl.parentNode) rows.appendChild(noteEl);
      watchBox.appendChild(rows);
    }

    // The row goes at once. A write the store refuses (a stored list over its size limit,
    // say) brings the list back as the store still holds it, and says why under the row.
    function cancelWatch(id) {
      var before = shownWatches;
      var next = withoutWatch(before, id);
      if (typeof K.storeSet === 'function') {
        Promise.resolve(K.storeSet('watches', next)).catch(function (e) {
          console.error('[settings] watch not cancelled', e);
          if (shownWatches === next) renderWatches(before, { id: id, text: T.notCancelled + errorText(e) });
        });
      }
      renderWatches(next);
    }

    doc.getElementById('addMacro').addEventListener('click', function () {
      loadApps();
      macros.push({ trigger: '', apps: [], urls: [], briefing: false });
      renderMacros();
    });

    if (typeof K.storeGet === 'function') {
      Promise.resolve().then(function () { return K.storeGet('macros'); }).then(function (v) {
        macros = Array.isArray(v) ? v : [];
        renderMacros();
      }, function () { /* the section stays blank */ });
      Promise.resolve().then(function () { return K.storeGet('watches'); }).then(renderWatches, function () {});
    }
    if (typeof K.on === 'function') {
      K.on('store:changed', function (p) {
        if (isObject(p) && p.key === 'watches') renderWatches(p.value);
      });
    }
    return { macros: function () { return macros; } };
  }

  var api = {
    KIND_TXT: KIND_TXT,
    SAVE_DELAY: SAVE_DELAY,
    WATCH_ROWS: WATCH_ROWS,
    parseUrls: parseUrls,
    pickApp: pickApp,
    appMap: appMap,
    kindText: kindText,
    watchText: watchText,
    watchRows: watchRows,
    withoutWatch: withoutWatch,
    start: start,
  };
  root.KestrowSettingsLists = api;

  if (root.document && root.document.getElementById('macros')) api.page = start(root);
})(typeof window !== 'undefined' ? window : globalThis);
