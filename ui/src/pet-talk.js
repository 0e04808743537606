/* The conversation of the pet page: what a line the user says does, the connection to
 * the assistant service (one service instance per sign-in, redialled with a back-off),
 * replies in the bubble, pushed lines one at a time, moods and transcript lines.
 * Classic script; it shares the page state of pet-host.js. Sections that come later
 * (tools, macros, watches, the sign-in card) are called by name when they are loaded. */
'use strict';

var brainGen = 0;          // raised by every attach and detach; older callbacks do nothing
var remoteReady = false;   // the current instance has connected once: the mouth is wired to it
var pushQ = [];            // lines waiting their turn: texts of the pet's own, {text, fromService} pushes,
                           // {text, due} lines of the pet's own that due () may call off at their turn
var pushShowing = false;
var pushRetry = null;
var moodTimer = null;

// The service's pushes waiting at once; past it the oldest waiting push goes unsaid (the
// newest win). The pet's own lines are never dropped.
var PUSH_WAIT_MAX = 20;
var RETRY_FIRST_MS = 3000;
var RETRY_MAX_MS = 60000;
var INTRO_LINE = '的桌面分身，管找文件、盯进度、提醒这类三十秒能办完的事。' +
  '要长聊、看记录、用全部技能，右键我选「打开完整版」。';

// Characters, for timing: a text far past any threshold is not counted one by one.
function charCount(text) {
  var s = text ? String(text) : '';
  return s.length > 4096 ? s.length : Array.from(s).length;
}

function replyHold(text) {
  return Math.min(30000, Math.max(5200, 4200 + 55 * charCount(text)));
}

// A short status line in the bubble (not logged).
function tell(text, hold) {
  if (bubble) bubble.say(text, { hold: hold });
}

function markReplyUp() {
  replyUp = true;
  if (bubble && bubble.setClickable) bubble.setClickable(true);
}

function speak(text) {
  if (!bubble) return;
  bubble.say(text, { hold: replyHold(text) });
  markReplyUp();
  syncHit();
}

function mood(state, ms) {
  if (!pet) return;
  pet.setState(state);
  if (moodTimer) clearTimeout(moodTimer);
  moodTimer = setTimeout(function () {
    moodTimer = null;
    var now = pet && typeof pet.state === 'function' ? pet.state() : state;
    if (pet && now === state && !(mouth && mouth.busy)) pet.setState('idle');
  }, ms == null ? 2600 : ms);
}

function log(role, text) {
  if (typeof K.said === 'function') K.said(role, text);
}

function errorText(err) {
  if (err && typeof err.message === 'string') return err.message;
  return String(err);
}

// ---- saying something ----
function stopWords(text) {
  if (typeof watchEngine === 'undefined' || !watchEngine || typeof watchEngine.cancelByWords !== 'function') return null;
  return watchEngine.cancelByWords(text);
}

function send(text) {
  var t = text == null ? '' : String(text);
  if (life && life.touch) life.touch();
  var macro = callIf('findMacro', t.trim());
  if (macro) {
    log('user', t);
    callIf('runMacro', macro);
    return;
  }
  var ended = stopWords(t);
  if (ended) {
    log('user', t);
    log('assistant', ended);
    mood('happy', 2600);
    speak(ended);
    return;
  }
  if (!mouth) {
    tell('先登录，我才能帮你。', 3000);
    callIf('openAuth');
    return;
  }
  if (mouth.busy) {
    tell('等我说完这句。', 2000);
    return;
  }
  log('user', t);
  mouth.ask(t);
}

// Files a reply carries that were not sent with the ask (the service echoes uploads back).
function madeFiles(atts, sent) {
  if (!Array.isArray(atts) || !atts.length) return [];
  var sentIds = (sent || []).map(function (a) { return a && a.id; });
  return atts.filter(function (a) { return !(a && sentIds.indexOf(a.id) >= 0); });
}

// The brain the page wires: the armed file rides one ask; replies are logged and stay up
// as long as they need; callbacks of an ask made before a sign-in change do nothing.
function wrapBrain(inner) {
  return {
    ask: function (text, cb) {
      var gen = brainGen;
      var live = function () { return gen === brainGen; };
      var sent = pendingAttachments;
      pendingAttachments = null;
      return inner.ask(text, {
        onChunk: function (s) {
          if (!live()) return;
          markReplyUp();
          cb.onChunk(s);
        },
        onDone: function (full, atts) {
          if (!live()) return;
          log('assistant', full);
          replyUp = true;
          if (pet && typeof pet.react === 'function') pet.react(full);
          // The reply's own dwell goes with it: a line that interrupted it keeps its own.
          cb.onDone(full, atts, replyHold(full));
          markReplyUp();
          syncHit();
          var offer = typeof K.saveBytes === 'function' ? madeFiles(atts, sent) : [];
          if (offer.length) {
            setTimeout(function () { if (live()) callIf('offerSaveAttachments', offer); }, 900);
          }
        },
        onError: function (message) {
          if (!live()) return;
          cb.onError(message);
        },
      }, sent);
    },
  };
}

// ---- pushed lines ----
function drainPush() {
  if (pushShowing || !pushQ.length) return;
  if (mouth && mouth.busy) {
    if (!pushRetry) pushRetry = setTimeout(function () { pushRetry = null; drainPush(); }, 1500);
    return;
  }
  var item = pushQ.shift();
  // A receipt whose watch ended while it waited is no longer true: it is skipped (it was
  // logged when it was made).
  while (!stillDue(item)) {
    if (!pushQ.length) return;
    item = pushQ.shift();
  }
  var text = String(item && typeof item === 'object' ? item.text : item);
  // A push goes into the transcript when it is said: one crowded out never was.
  if (isServicePush(item)) log('assistant', text);
  pushShowing = true;
  mood('proactive', 3000);
  speak(text);
  setTimeout(function () {
    pushShowing = false;
    drainPush();
  }, charCount(text) > LONG_REPLY ? 9200 : 5400);
}

function queueLine(text) {
  log('assistant', text);
  pushQ.push(text);
  drainPush();
}

function isServicePush(item) { return !!(item && item.fromService); }

function stillDue(item) {
  return !(item && typeof item.due === 'function') || item.due() !== false;
}

// A line the service pushed: said in its turn (and kept in the transcript then) unless
// newer pushes crowd it out of the queue first.
function queuePushed(text) {
  pushQ.push({ text: text, fromService: true });
  var waiting = pushQ.filter(isServicePush).length;
  while (waiting > PUSH_WAIT_MAX) {
    pushQ.splice(pushQ.findIndex(isServicePush), 1);
    waiting -= 1;
  }
  drainPush();
}

// ---- the service connection ----
function wireRemote() {
  mouth = bubble && window.KestrowBrain ? KestrowBrain.wire(pet, bubble, wrapBrain(remote)) : null;
}

// The old mouth's ask dies with its instance: stop it (the service hears "stop" while the
// socket is still open) so that the body does not stay thinking.
function dropMouth() {
  if (mouth && mouth.busy) mouth.stop();
  mouth = null;
  remoteReady = false;
}

function letGo() {
  if (remote) { try { remote.disconnect(); } catch (e) { /* going anyway */ } }
  remote = null;
}

function knownDirsShared() {
  if (typeof knownDirsOnce !== 'function') return Promise.resolve(null);
  return Promise.resolve().then(knownDirsOnce).catch(function () { return null; });
}

function declaredTools(dirs) {
  if (typeof availableTools !== 'function') return null;
  var list = availableTools(dirs);
  return Array.isArray(list) && list.length ? list : null;
}

function attachBrain(session) {
  var adapter = window.KESTROW_BRAIN;
  if (!adapter || !session || !session.token) return;
  curSession = session;
  var gen = ++brainGen;
  dropMouth();
  letGo();
  knownDirsShared().then(function (dirs) {
    if (gen !== brainGen) return;
    var opts = { serverUrl: session.serverUrl, localTools: declaredTools(dirs) };
    if (typeof runLocalTool === 'function') opts.onToolCall = runLocalTool;
    var inst = adapter.create(opts);
    inst.setSession(session.token, session.user);
    remote = inst;
    startDialling(inst, session, gen);
    syncMenu();
  });
}

function startDialling(inst, session, gen) {
  var delay = RETRY_FIRST_MS;
  var retry = null;
  var everUp = false;
  var toldRefusal = null;   // the turn-down said since the last success: not said again
  var current = function () { return gen === brainGen; };

  inst.onPush(function (text) {
    if (current()) queuePushed(text);
  });
  inst.onStatus(function (status) {
    if (!current()) return;
    if (status === 'online') {
      delay = RETRY_FIRST_MS;
      if (retry) { clearTimeout(retry); retry = null; }
    } else if (status === 'offline' && !retry) {
      retry = setTimeout(function () { retry = null; dial(); }, delay);
      delay = Math.min(RETRY_MAX_MS, delay * 2);
    }
  });

  function connected() {
    if (!current()) return;
    toldRefusal = null;
    if (everUp) {
      tell('重新连上了。', 2000);
      return;
    }
    everUp = true;
    remoteReady = true;
    wireRemote();
    tell('连上了。', 2600);
    setTimeout(function () { if (current()) firstWords(session); }, 3200);
  }

  // Every failed dial before the first success is said. After it, a lost line stays quiet
  // (the back-off dials again); only a dial the service turned down in words is said, and
  // those words once until a dial succeeds, however often the back-off dials again.
  function failed(err) {
    if (!current()) return;
    var message = errorText(err);
    if (everUp) {
      if (!(err && err.refused === true) || message === toldRefusal) return;
      toldRefusal = message;
    }
    tell('连不上：' + message, 5000);
  }

  function dial() {
    if (!current()) return;
    var p;
    try { p = inst.connect(); } catch (e) { p = Promise.reject(e); }
    Promise.resolve(p).then(connected, failed);
  }

  dial();
}

function detachBrain() {
  brainGen += 1;
  // Without a service adapter the mouth is the offline echo, which no sign-out takes away.
  if (window.KESTROW_BRAIN) dropMouth();
  letGo();
  curSession = null;
  syncMenu();
}

function onSession(session) {
  if (session && session.token) {
    attachBrain(session);
    syncMenu();
    return;
  }
  var wasIn = !!(curSession && curSession.token);
  detachBrain();
  if (wasIn) {
    tell('已退出登录。', 2500);
    // The sign-out may come from another window: the card does not take its keyboard.
    callIf('openAuth', 'login', { quiet: true });
  }
}

// ---- links, the introduction ----
function openFull(which) {
  var adapter = window.KESTROW_BRAIN;
  var pair = null;
  if (remote && typeof remote.links === 'function') pair = remote.links();
  else if (adapter && typeof adapter.links === 'function') pair = adapter.links(curSession && curSession.serverUrl);
  if (!pair) return;
  var url = which === 'site' ? pair.site : pair.web;
  if (url && typeof K.openExternal === 'function') K.openExternal(url);
}

function once(tag, session) {
  var user = session && session.user;
  var who = (user && user.userId) || (session && session.account) || 'anon';
  var key = 'pet.once.' + tag + '.' + who;
  try {
    if (window.localStorage.getItem(key) === '1') return false;
    window.localStorage.setItem(key, '1');
    return true;
  } catch (e) {
    return true;
  }
}

function firstWords(session) {
  if (!once('intro', session)) return;
  var adapter = window.KESTROW_BRAIN;
  var label = adapter && adapter.label ? ' ' + adapter.label + ' ' : '';
  queueLine('我是' + label + INTRO_LINE);
}

// ---- events and start ----
if (K.on) {
  K.on('chat:ask', function (text) { if (typeof text === 'string') send(text); });
  K.on('auth:session', function (session) { onSession(session); });
  K.on('pet:openfull', function () { openFull('web'); });
}

(function startTalk() {
  var asked = typeof K.currentSession === 'function'
    ? Promise.resolve().then(function () { return K.currentSession(); }).catch(function () { return null; })
    : Promise.resolve(null);
  var genAtStart = brainGen;
  asked.then(function (session) {
    if (session && session.token && brainGen === genAtStart) {
      attachBrain(session);
      syncMenu();
      return;
    }
    syncMenu();
    if (!window.KESTROW_BRAIN) return;
    setTimeout(function () { if (brainGen === genAtStart) callIf('openStartCard'); }, 1500);
  });
})();
