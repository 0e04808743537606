/* The settings page's first script. Classic script, run once after the bridge. */

// ==== account block and version row ====
// Who is signed in, sign-out, the full product's two addresses, and the choice of server
// behind five quick taps on the heading; plus the version row and the manual update
// check. Everything here is wired only when a service adapter with servers is loaded and
// the bridge can change the server: otherwise the block stays hidden and the version row
// keeps its first text.
(function () {
  'use strict';

  var TAP_GAP_MS = 900;
  var TAPS_TO_REVEAL = 5;

  function textOf(v) {
    return v == null ? '' : String(v);
  }

  function setupVersionRow(doc, K) {
    var verEl = doc.getElementById('verTxt');
    var btn = doc.getElementById('chkUpd');
    var note = doc.getElementById('updNote');

    if (typeof K.appVersion === 'function') {
      Promise.resolve()
        .then(function () { return K.appVersion(); })
        .then(function (v) {
          if (v && typeof v === 'object') verEl.textContent = 'Kestrow ' + textOf(v.version) + ' · build ' + textOf(v.build);
        }, function () { /* the row keeps its first text */ });
    }

    function showNote(text) {
      note.textContent = text;
      note.hidden = false;
    }

    btn.addEventListener('click', function () {
      if (typeof K.updateCheck !== 'function') return;
      btn.disabled = true;
      showNote('正在检查…');
      Promise.resolve()
        .then(function () { return K.updateCheck(); })
        .catch(function (e) { return { error: e && e.message !== undefined ? e.message : e }; })
        .then(function (r) {
          btn.disabled = false;
          if (r && r.error != null) showNote('检查失败：' + textOf(r.error));
          else if (r && r.version) showNote('有新版本 ' + textOf(r.version) + '，豆团旁边弹了确认，去那里点「更新」。');
          else showNote('已经是最新版。');
        });
    });
  }

  function setupAccountBlock(doc, K, adapter) {
    var servers = adapter && Array.isArray(adapter.servers) ? adapter.servers : [];
    if (!adapter || !servers.length || typeof K.setServer !== 'function') return;
    setupVersionRow(doc, K);

    var $ = function (id) { return doc.getElementById(id); };
    var block = $('account');
    var acctEl = $('acctTxt');
    var outBtn = $('acctOut');
    var linksRow = $('acctLinks');
    var linksNote = $('acctLinksNote');
    var warnEl = $('srvWarn');
    var srvRow = $('srvRow');
    var srvSel = $('srvSel');

    var accountText = '';
    var currentServer = textOf(servers[0].url);
    var taps = 0;
    var lastTap = 0;

    function paintAccount(session) {
      var signedIn = !!(session && typeof session === 'object' && session.token);
      if (signedIn) {
        var phone = session.user && typeof session.user === 'object' ? session.user.phone : '';
        acctEl.textContent = '已登录 ' + textOf(accountText || phone || '');
      } else {
        acctEl.textContent = '未登录';
      }
      outBtn.hidden = !signedIn;
      var canOpen = typeof adapter.links === 'function' && typeof K.openExternal === 'function';
      linksRow.hidden = !canOpen;
      linksNote.hidden = !canOpen;
    }

    function onSession(session) {
      if (session && typeof session === 'object' && session.account) accountText = textOf(session.account);
      paintAccount(session);
    }

    function paintWarning(url) {
      var i = servers.findIndex(function (s) { return s && s.url === url; });
      if (i <= 0) {
        warnEl.hidden = true;
        warnEl.textContent = '';
        return;
      }
      warnEl.textContent = '当前连的是「' + textOf(servers[i].label) + '」，不是正式服。';
      warnEl.hidden = false;
    }

    function selectServer(url) {
      for (var i = 0; i < srvSel.options.length; i += 1) {
        if (srvSel.options[i].value === url) { srvSel.selectedIndex = i; return; }
      }
    }

    function openLink(which) {
      var pair = adapter.links(currentServer || textOf(servers[0].url));
      if (pair && pair[which]) K.openExternal(pair[which]);
    }

    function tap() {
      var now = Date.now();
      taps = now - lastTap < TAP_GAP_MS ? taps + 1 : 1;
      lastTap = now;
      if (taps >= TAPS_TO_REVEAL) {
        srvRow.hidden = false;
        taps = 0;
      }
    }

    block.hidden = false;
    servers.forEach(function (s) {
      var opt = doc.createElement('option');
      opt.value = textOf(s && s.url);
      opt.textContent = textOf(s && s.label);
      srvSel.appendChild(opt);
    });
    paintAccount(null);

    outBtn.addEventListener('click', function () { if (typeof K.logout === 'function') K.logout(); });
    $('openWeb').addEventListener('click', function () { openLink('web'); });
    $('openSite').addEventListener('click', function () { openLink('site'); });
    $('heading').addEventListener('click', tap);
    srvSel.addEventListener('change', function () {
      currentServer = srvSel.value;
      K.setServer(currentServer);
      paintWarning(currentServer);
    });

    function ask(name) {
      if (typeof K[name] !== 'function') return Promise.resolve(null);
      return Promise.resolve().then(function () { return K[name](); }).catch(function () { return null; });
    }

    // A session event that arrives while the first reads are out is newer than they are.
    var heard = false;
    if (typeof K.on === 'function') {
      K.on('auth:session', function (session) {
        heard = true;
        onSession(session);
      });
    }
    ask('settings').then(function (saved) {
      var s = saved && typeof saved === 'object' ? saved : {};
      if (s.account != null && !heard) accountText = textOf(s.account);
      if (typeof s.serverUrl === 'string' && s.serverUrl) currentServer = s.serverUrl;
      selectServer(currentServer);
      paintWarning(currentServer);
      return ask('currentSession');
    }).then(function (session) {
      if (!heard) onSession(session);
    });
  }

  setupAccountBlock(document, window.kestrow || {}, window.KESTROW_BRAIN);
})();
// ==== end of account block and version row ====
