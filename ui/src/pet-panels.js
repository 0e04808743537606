/* Three panels of the pet page that belong to the conversation: the sign-in card, the
 * history drawer and the file drop. Classic script; it shares the page state of
 * pet-host.js and uses the conversation's helpers of pet-talk.js. The password stays in
 * its field: only the token the service answers with leaves the page. */
'use strict';

// ---- sign-in card ----
var authEl = $('auth');
var authHintEl = $('auth-hint');
var authPhoneEl = $('auth-phone');
var authCodeEl = $('auth-code');
var authPassEl = $('auth-pass');
var authInviteEl = $('auth-invite');
var authErrEl = $('auth-err');
var authSendEl = $('auth-send');
var authGoEl = $('auth-go');

var authOpen = false;
var authMode = 'login';
var authBusy = false;
var savedServer = '';
var codeLeft = 0;
var codeTimer = null;
var authPlaceTimer = null;

function adapter() { return window.KESTROW_BRAIN || null; }

function serverUrl() {
  if (savedServer) return savedServer;
  var a = adapter();
  var first = a && Array.isArray(a.servers) && a.servers[0];
  return first && first.url ? String(first.url) : '';
}

function placeNote() {
  var a = adapter();
  var url = serverUrl();
  var list = a && Array.isArray(a.servers) ? a.servers : [];
  for (var i = 0; i < list.length; i++) {
    if (list[i] && list[i].url === url) return '（' + list[i].label + '）';
  }
  return '';
}

function writeAuthHint() {
  var a = adapter();
  var label = a && a.label ? ' ' + a.label + ' ' : '';
  authHintEl.textContent = authMode === 'signup'
    ? '新账号，发个验证码到手机就行。' + placeNote()
    : '用' + label + '账号登录' + placeNote() + '。密码只用来换一次凭证，不保存。';
}

function setAuthMode(mode) {
  authMode = mode === 'signup' ? 'signup' : 'login';
  authEl.classList.toggle('signup', authMode === 'signup');
  authEl.querySelectorAll('.tab').forEach(function (tab) {
    tab.classList.toggle('on', tab.getAttribute('data-mode') === authMode);
  });
  writeAuthHint();
  authGoEl.textContent = authMode === 'signup' ? '注册' : '登录';
  authErrEl.textContent = '';
}

function authError(text) { authErrEl.textContent = text; }

function readSettings() {
  return Promise.resolve().then(function () { return K.settings(); });
}

function takeSavedServer(s) {
  savedServer = s && typeof s.serverUrl === 'string' ? s.serverUrl : '';
}

function placeAuth() { placeNearPet(authEl); }

// opts.quiet: opened without the user asking (at start, after the bar closed): the card
// does not take the keyboard from another program; a press into it does.
function openAuth(mode, opts) {
  if (!adapter() || authOpen) return;
  var quiet = !!(opts && opts.quiet);
  setAuthMode(mode);
  readSettings().then(function (s) {
    takeSavedServer(s);
    if (authOpen) writeAuthHint();
  }, function () { /* keep the server known so far */ });
  authPassEl.value = '';
  authCodeEl.value = '';
  showPanel(authEl, true);
  authOpen = true;
  placeAuth();
  authPlaceTimer = setInterval(placeAuth, 60);
  syncHit();
  if (barOpen) closeBar();
  if (quiet && !document.hasFocus()) return;
  if (!quiet && K.focus) K.focus();
  (authPhoneEl.value ? authPassEl : authPhoneEl).focus();
}

// The start-up card waits while the user is busy with the pet (a press on it, the bar
// open) and opens, quietly, once the bar has closed.
var authWaiting = false;

function openStartCard() {
  if (barOpen || petPressed) {
    authWaiting = true;
    return;
  }
  openAuth('login', { quiet: true });
}

function startCardMayOpen() {
  if (!authWaiting || barOpen || petPressed) return;
  authWaiting = false;
  if (!(curSession && curSession.token)) openAuth('login', { quiet: true });
}

function closeAuth() {
  showPanel(authEl, false);
  authOpen = false;
  if (authPlaceTimer) clearInterval(authPlaceTimer);
  authPlaceTimer = null;
  authPassEl.value = '';
  authErrEl.textContent = '';
  syncHit();
}

function countDown() {
  codeLeft -= 1;
  if (codeLeft <= 0) {
    codeTimer = null;
    authSendEl.textContent = '发验证码';
    authSendEl.disabled = false;
    return;
  }
  authSendEl.textContent = codeLeft + 's';
  codeTimer = setTimeout(countDown, 1000);
}

function sendAuthCode() {
  var phone = authPhoneEl.value.trim();
  if (!phone) {
    authError('先填手机号');
    authPhoneEl.focus();
    return;
  }
  var a = adapter();
  if (!a || typeof a.sendCode !== 'function') {
    authError('这个版本还不支持注册');
    return;
  }
  authSendEl.disabled = true;
  authError('');
  var refused = function (text) {
    authSendEl.disabled = false;
    authError(text || '发送失败');
  };
  Promise.resolve().then(function () { return a.sendCode(serverUrl(), phone); }).then(function (r) {
    if (!r || !r.ok) return refused(r && r.error);
    codeLeft = 60;
    countDown();
    authCodeEl.focus();
  }, function (e) { refused(errorText(e)); });
}

function authFail(text) {
  authError(text || '出了点问题');
  authBusy = false;
  authGoEl.disabled = false;
}

function authRequest(a, server, phone) {
  if (authMode === 'signup') {
    var code = authCodeEl.value.trim();
    if (!code) return { fail: '填一下短信验证码' };
    if (typeof a.register !== 'function') return { fail: '这个版本还不支持注册' };
    authError('注册中…');
    return { run: function () { return a.register(server, phone, code, authPassEl.value, authInviteEl.value.trim()); } };
  }
  if (typeof a.login !== 'function') return { fail: '登录失败' };
  authError('登录中…');
  return { run: function () { return a.login(server, phone, authPassEl.value); } };
}

function submitAuth() {
  if (authBusy) return;
  var a = adapter();
  var phone = authPhoneEl.value.trim();
  if (!phone || !authPassEl.value) return authError('手机号和密码都要填');
  var server = serverUrl();
  if (!a || !server) return authError('没有可用的服务器');
  authBusy = true;
  authGoEl.disabled = true;
  var mode = authMode;
  var fallback = mode === 'signup' ? '注册失败' : '登录失败';
  var req = authRequest(a, server, phone);
  if (req.fail) return authFail(req.fail);
  Promise.resolve().then(req.run).then(function (r) {
    if (!r || !r.ok || !r.token) return authFail((r && r.error) || fallback);
    authBusy = false;
    authGoEl.disabled = false;
    savedServer = server;
    closeAuth();
    if (K.publishSession) K.publishSession({ token: r.token, user: r.user, serverUrl: server, account: phone });
    if (mode === 'signup') tell('注册好了，欢迎。', 3000);
  }, function (e) { authFail(errorText(e) || fallback); });
}

authEl.querySelectorAll('.tab').forEach(function (tab) {
  tab.addEventListener('click', function () { setAuthMode(tab.getAttribute('data-mode')); });
});
// A press into the card gives the pet window the keyboard (a quiet card did not take it).
// A press that is not on a control leaves the caret where it is; when no field of the card
// has it (the quiet card), it puts the caret where typing belongs, so that typing and
// Escape reach the card at once.
var AUTH_CONTROLS = 'input, button, select, textarea, a, label, .tab';

function authFieldHasCaret() {
  var el = document.activeElement;
  return !!el && el !== authEl && authEl.contains(el) && el.matches('input, textarea, select');
}

authEl.addEventListener('mousedown', function (ev) {
  if (K.focus) K.focus();
  var target = ev.target;
  if (ev.button !== 0 || (target && target.closest && target.closest(AUTH_CONTROLS))) return;
  ev.preventDefault();
  if (!authFieldHasCaret()) (authPhoneEl.value ? authPassEl : authPhoneEl).focus();
});
authSendEl.addEventListener('click', sendAuthCode);
authGoEl.addEventListener('click', submitAuth);
$('auth-cancel').addEventListener('click', closeAuth);
authEl.addEventListener('keydown', function (ev) {
  if (ev.key === 'Enter' && !ev.isComposing) {
    ev.preventDefault();
    if (!authBusy) submitAuth();
  } else if (ev.key === 'Escape') {
    ev.preventDefault();
    ev.stopPropagation();
    closeAuth();
  }
});

// ---- history drawer ----
var histEl = $('hist');
var histListEl = $('hist-list');
var histLastDay = '';
var histLoads = 0;
var histCloses = 0;
var HIST_REACH_PAD = 36;

function dayStart(d) { return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime(); }

function dayLabel(ts) {
  var d = new Date(ts);
  var now = new Date();
  var day = dayStart(d);
  if (day === dayStart(now)) return '今天';
  if (day === new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1).getTime()) return '昨天';
  return (d.getMonth() + 1) + '月' + d.getDate() + '日';
}

function histNode(cls, text) {
  var el = document.createElement('div');
  el.className = cls;
  el.textContent = KestrowTextCut.forDisplay(text);
  histListEl.appendChild(el);
  return el;
}

function clearHist() {
  histListEl.textContent = '';
  histLastDay = '';
}

function showEmptyNote() { histNode('empty', '还没说过话。'); }

function dropEmptyNote() {
  var note = histListEl.querySelector('.empty');
  if (note) note.remove();
}

// Draws one transcript entry; anything that is not an entry with content is skipped.
function drawEntry(e) {
  if (!e || typeof e !== 'object') return false;
  var text = e.content == null ? '' : String(e.content);
  if (!text) return false;
  if (typeof e.ts === 'number' && isFinite(e.ts)) {
    var label = dayLabel(e.ts);
    if (label !== histLastDay) {
      histNode('day', label);
      histLastDay = label;
    }
  }
  histNode('row ' + (e.role === 'user' ? 'me' : 'it'), text);
  return true;
}

function scrollHistDown() { histListEl.scrollTop = histListEl.scrollHeight; }

// A transcript that cannot be read, or is not a list, shows as empty: the drawer still
// slides in and can be closed.
function loadHist() {
  var mine = ++histLoads;
  return Promise.resolve().then(function () { return K.transcript(); }).catch(function () { return []; })
    .then(function (list) {
      if (mine !== histLoads) return;
      clearHist();
      var drawn = 0;
      (Array.isArray(list) ? list : []).forEach(function (e) { if (drawEntry(e)) drawn += 1; });
      if (!drawn) showEmptyNote();
      scrollHistDown();
    });
}

function stepAside() {
  if (!pet || typeof pet.walk !== 'function') return;
  var e = petEdge();
  var reach = e.right - e.cx + HIST_REACH_PAD;
  var edge = pageView.width() - histEl.offsetWidth;
  if (e.cx + reach > edge) pet.walk(edge - reach - e.cx, 0);
}

function openHist() {
  if (histOpen) return;
  if (barOpen) closeBar();
  closeMenu();
  showPanel(histEl, true);
  histOpenedAt = Date.now();
  stepAside();
  histOpen = true;
  syncHit();
  loadHist().then(function () {
    if (!histOpen) return;
    void histEl.offsetWidth; // start the slide from the shifted place
    histEl.classList.add('in');
  });
  if (K.focus) K.focus();
}

function closeHist() {
  if (!histOpen) return;
  histEl.classList.remove('in');
  histOpen = false;
  syncHit();
  var mine = ++histCloses;
  setTimeout(function () {
    if (!histOpen && mine === histCloses) showPanel(histEl, false);
  }, 240);
}

$('hist-close').addEventListener('click', closeHist);
$('hist-clear').addEventListener('click', function () {
  askConfirm('把说过的话全部清掉？', { danger: true, okLabel: '清掉' }).then(function (yes) {
    if (yes && K.transcriptReset) K.transcriptReset();
  });
});

window.addEventListener('keydown', function (ev) {
  if (ev.key !== 'Escape') return;
  if (authOpen) closeAuth();
  else if (histOpen) closeHist();
});

// ---- file drop ----
var SEVERAL_FILES = '一次先看一个，我读第一个。';
var DROPPED_TEXT_MAX = 2000;
var lastOverTrace = 0;

function tracePanel(text) { if (typeof K.trace === 'function') K.trace(text); }

function dropPaths(p) {
  return p && Array.isArray(p.paths) ? p.paths.filter(function (x) { return typeof x === 'string' && x; }) : [];
}

function fileName(path) {
  var parts = String(path).split(/[\\/]/);
  return parts[parts.length - 1] || String(path);
}

// several: more files were dropped with this one; only this one is read.
function handleDroppedFile(path, several) {
  if (!path) return;
  if (life && life.touch) life.touch();
  mood('proactive', 4000);
  if (!(curSession && curSession.token)) {
    tell('先登录，我才能读文件。', 3000);
    callIf('openAuth');
    return;
  }
  if (typeof K.readBytes !== 'function' || typeof uploadLocalFile !== 'function') {
    tell('这个版本还不能读本地文件。', 3500);
    return;
  }
  if (several) tell(SEVERAL_FILES, 3500);
  else tell('收到文件，正在上传…', 8000);
  Promise.resolve().then(function () { return uploadLocalFile(path); }).then(function (att) {
    armFile(att);
    tell('接住《' + ((att && att.name) || fileName(path)) + '》了，想让我做什么？回车留空就读内容。', 6000);
  }, function (err) {
    tell('没能读这个文件：' + errorText(err), 5000);
  });
}

if (K.on) {
  K.on('shell:drag-enter', function (p) { tracePanel('DRAG-ENTER paths=' + dropPaths(p).length); });
  K.on('shell:drag-over', function (p) {
    var now = Date.now();
    if (now - lastOverTrace < 500) return;
    lastOverTrace = now;
    var at = p && p.position;
    var known = at && isFinite(at.x) && isFinite(at.y);
    tracePanel('DRAG-OVER at=' + (known ? Math.round(at.x) + ',' + Math.round(at.y) : '?'));
  });
  K.on('shell:drag-leave', function () { tracePanel('DRAG-LEAVE'); });
  K.on('shell:drag-drop', function (p) {
    var paths = dropPaths(p);
    tracePanel('DRAG-DROP paths=' + paths.length + ' first=' + (paths[0] || ''));
    if (paths.length) handleDroppedFile(paths[0], paths.length > 1);
  });
}

// The web view's own drop. A file dragged in from another program arrives here too, as
// its address (text/uri-list, which some engines also hand out as plain text): that is a
// file, which the shell's drop event handles, never a line to say.
function carriesFiles(dt) {
  var types = Array.prototype.slice.call(dt.types || []);
  return types.indexOf('Files') >= 0 || !!(dt.files && dt.files.length);
}

function onlyFileAddresses(text) {
  var lines = String(text || '').split(/\r?\n/).map(function (l) { return l.trim(); })
    .filter(function (l) { return l && l[0] !== '#'; });
  return lines.length > 0 && lines.every(function (l) { return /^file:/i.test(l); });
}

// A drop target accepts a drag when it enters, not only while it moves over it: a web view
// that hears of the pointer only when it moves may be dropped on right after the enter.
window.addEventListener('dragenter', function (ev) { ev.preventDefault(); });
window.addEventListener('dragover', function (ev) { ev.preventDefault(); });
window.addEventListener('drop', function (ev) {
  ev.preventDefault();
  var dt = ev.dataTransfer;
  if (!dt) return;
  var text = dt.getData('text/plain') || '';
  var fileDrop = carriesFiles(dt) || onlyFileAddresses(text) || (!text && onlyFileAddresses(dt.getData('text/uri-list')));
  if (text && !fileDrop) {
    send(Array.from(text).slice(0, DROPPED_TEXT_MAX).join(''));
  } else if (fileDrop && !window.__KESTROW_SHELL__) {
    tell('浏览器里拿不到文件路径，装成豆团后把文件拖到我身上就能读。', 4500);
  }
});

// ---- events and start ----
if (K.on) {
  // A session from any window (the card, the chat window, the settings window) ends the
  // card's business; a sign-out opens it again (the conversation's onSession).
  K.on('auth:session', function (session) {
    if (!(session && session.token)) return;
    authWaiting = false;
    if (authOpen) closeAuth();
  });
  K.on('pet:history', function () { openHist(); });
  K.on('transcript:append', function (entry) {
    if (!histOpen) return;
    dropEmptyNote();
    drawEntry(entry);
    if (!histListEl.firstChild) showEmptyNote();
    scrollHistDown();
  });
  K.on('transcript:reset', function () {
    if (!histOpen) return;
    clearHist();
    showEmptyNote();
  });
}

readSettings().then(function (s) {
  takeSavedServer(s);
  if (s && typeof s.account === 'string' && !authPhoneEl.value) authPhoneEl.value = s.account;
  if (authOpen) {
    writeAuthHint();
    if (document.activeElement === authPhoneEl && authPhoneEl.value) authPassEl.focus();
  }
}, function () { /* no saved server or account */ });

if (/[?&]hist=1(&|$)/.test(location.search)) setTimeout(openHist, 300);
