/* KestrowChat: the chat window. It shows the kept transcript as a log and hands typed
 * lines to the pet, which owns the conversation; the log grows only from the shell's
 * transcript events. With a service adapter it first offers its own sign-in; the password
 * goes to the adapter's login and nowhere else.
 *
 *   KestrowChat.start({ doc, bridge, adapter })   adapter may be undefined
 *
 * Classic script; publishes one global and starts itself on the chat page. */
(function (root) {
  'use strict';

  var EMPTY_TEXT = '还没说过话。';

  // The transcript answer as a list of entries: anything but an array (a hand-edited file
  // may hold an object) is an empty log, and elements that are not objects are skipped.
  function entriesOf(value) {
    if (!Array.isArray(value)) return [];
    return value.filter(function (e) { return e !== null && typeof e === 'object' && !Array.isArray(e); });
  }

  function textOf(v) {
    return v == null ? '' : String(v);
  }

  // A very long entry is shown cut (text-cut.js is loaded before this script).
  function cutForDisplay(s) { return root.KestrowTextCut.forDisplay(s); }

  function errorText(e) {
    if (e && typeof e === 'object' && e.message !== undefined) return String(e.message);
    return textOf(e);
  }

  function makeLog(doc, logEl) {
    var emptyEl = null;

    function showEmpty() {
      if (emptyEl) return;
      emptyEl = doc.createElement('div');
      emptyEl.className = 'empty';
      emptyEl.textContent = EMPTY_TEXT;
      logEl.appendChild(emptyEl);
    }

    function add(entry) {
      if (emptyEl) { emptyEl.remove(); emptyEl = null; }
      var row = doc.createElement('div');
      row.className = entry.role === 'user' ? 'row me' : 'row';
      var msg = doc.createElement('div');
      msg.className = 'msg';
      msg.textContent = cutForDisplay(textOf(entry.content));
      row.appendChild(msg);
      logEl.appendChild(row);
      logEl.scrollTop = logEl.scrollHeight;
    }

    function reset() {
      logEl.textContent = '';
      emptyEl = null;
      showEmpty();
    }

    return { add: add, reset: reset, showEmpty: showEmpty };
  }

  function start(env) {
    var doc = env.doc;
    var K = env.bridge || {};
    var adapter = env.adapter;
    var $ = function (id) { return doc.getElementById(id); };
    var loginEl = $('login');
    var logEl = $('log');
    var barEl = $('send-bar');
    var textEl = $('send-text');
    var serverEl = $('login-server');
    var accountEl = $('login-account');
    var passwordEl = $('login-password');
    var goEl = $('login-go');
    var errEl = $('login-err');
    var log = makeLog(doc, logEl);

    function showChat() {
      loginEl.hidden = true;
      logEl.hidden = false;
      barEl.hidden = false;
      logEl.scrollTop = logEl.scrollHeight;
      textEl.focus();
    }

    function send() {
      var t = textEl.value.trim();
      if (!t) return;
      textEl.value = '';
      if (typeof K.ask === 'function') K.ask(t);
    }

    function login() {
      var server = serverEl.value;
      var account = accountEl.value.trim();
      var password = passwordEl.value;
      if (!account || !password) {
        errEl.textContent = '账号和密码都要填';
        return Promise.resolve();
      }
      goEl.disabled = true;
      errEl.textContent = '登录中…';
      return Promise.resolve()
        .then(function () { return adapter.login(server, account, password); })
        .then(function (r) {
          goEl.disabled = false;
          if (!r || !r.ok) {
            errEl.textContent = (r && r.error) || '登录失败';
            return;
          }
          passwordEl.value = '';
          errEl.textContent = '';
          if (typeof K.publishSession === 'function') {
            K.publishSession({ token: r.token, user: r.user, serverUrl: server, account: account });
          }
          showChat();
        }, function (e) {
          goEl.disabled = false;
          errEl.textContent = errorText(e) || '登录失败';
        });
    }

    function fillLogin() {
      (Array.isArray(adapter.servers) ? adapter.servers : []).forEach(function (s) {
        var opt = doc.createElement('option');
        opt.value = textOf(s && s.url);
        opt.textContent = textOf(s && s.label);
        serverEl.appendChild(opt);
      });
      if (adapter.label) $('login-title').textContent = '登录 ' + adapter.label;
      if (adapter.accountLabel) $('login-account-cap').textContent = adapter.accountLabel;
    }

    function applySaved(doc0) {
      var saved = doc0 && typeof doc0 === 'object' ? doc0 : {};
      if (typeof saved.account === 'string') accountEl.value = saved.account;
      var url = saved.serverUrl;
      for (var i = 0; i < serverEl.options.length; i += 1) {
        if (serverEl.options[i].value === url) { serverEl.selectedIndex = i; break; }
      }
    }

    textEl.addEventListener('keydown', function (ev) {
      if (ev.key === 'Enter' && !ev.isComposing) { ev.preventDefault(); send(); }
    });
    $('send-go').addEventListener('click', send);
    goEl.addEventListener('click', function () { login(); });
    passwordEl.addEventListener('keydown', function (ev) {
      if (ev.key === 'Enter' && !ev.isComposing) { ev.preventDefault(); login(); }
    });

    function readTranscript() {
      var p;
      try {
        p = Promise.resolve(typeof K.transcript === 'function' ? K.transcript() : []);
      } catch (e) {
        p = Promise.resolve([]);
      }
      return p.then(entriesOf, function () { return []; });
    }

    function settle(fn) {
      try {
        return Promise.resolve(fn()).catch(function () { return null; });
      } catch (e) {
        return Promise.resolve(null);
      }
    }

    return readTranscript().then(function (entries) {
      entries.forEach(log.add);
      if (!entries.length) log.showEmpty();
      if (typeof K.on === 'function') {
        K.on('transcript:append', function (e) { if (e && typeof e === 'object') log.add(e); });
        K.on('transcript:reset', function () { log.reset(); });
      }
      if (!adapter) {
        showChat();
        return undefined;
      }
      fillLogin();
      // A sign-in in another window (the pet's card) shows the chat too. Once shown it stays
      // for good: a sign-out leaves the log and the send bar, and a line sent then makes the
      // pet ask for a sign-in with its own card.
      var heard = false;
      if (typeof K.on === 'function') {
        K.on('auth:session', function (session) {
          if (session && session.token) { heard = true; showChat(); }
        });
      }
      return settle(function () { return K.settings(); })
        .then(function (saved) {
          applySaved(saved);
          return settle(function () { return K.currentSession(); });
        })
        .then(function (session) {
          if (!heard && session && session.token) showChat();
        });
    });
  }

  // `ready` settles once the page has loaded its log and chosen between login and chat.
  root.KestrowChat = { start: start, entriesOf: entriesOf, ready: null };

  if (root.document && root.document.getElementById('send-bar')) {
    root.KestrowChat.ready = start({ doc: root.document, bridge: root.kestrow, adapter: root.KESTROW_BRAIN });
  }
})(typeof window !== 'undefined' ? window : globalThis);
