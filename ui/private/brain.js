// The service adapter: the one script that knows the remote assistant service (VORNA):
// its addresses, HTTP paths, credential fields and WebSocket frames. It publishes one
// global, KESTROW_BRAIN:
//
//   label, accountLabel, servers   brand, caption of the account field, [{label, url}]
//   links(base)                    {web, site}: always the production application and site
//   login(serverUrl, account, password)            promise of {ok, token, user} | {ok: false, error}
//   sendCode(serverUrl, phone)                     promise of {ok} | {ok: false, error}
//   register(serverUrl, phone, code, password, inviteCode)   as login
//   create({serverUrl, maxHistory, sessionGap, localTools, onToolCall})   a service instance
//
// A service instance holds one WebSocket conversation. Its members are all functions:
//   setSession(token, user), token(), connect(), isReady(), onPush(fn), onStatus(fn),
//   ask(text, {onChunk, onDone, onError}, attachments) -> cancel function | null,
//   notify(text), links(), reset(), disconnect().
// An "error" frame during the handshake does not end it by itself: a "connected" that
// follows on the same socket still completes it. When the service closes that socket
// instead, connect() rejects at once in the service's words (an Error whose `refused` is
// true); a socket it leaves open rejects so at the handshake time-out. A handshake that
// fails without such words rejects at its time-out with "握手超时".
//
// Secrets: the password goes out in the one sign-in request and is kept nowhere; the token
// travels only inside the "connect" frame and in the "Authorization" header, never in an
// address.
//
// The built-in server list below can be replaced per build: a page may load
// "private/servers.js" just before this script; when that file sets
// globalThis.KESTROW_SERVERS to a non-empty list of {label, url}, the list is used instead
// (first entry = production) and the name is removed again, so that KESTROW_BRAIN stays the
// only global. The build writes that file from the CMake setting KESTROW_SERVERS_FILE.
(function () {
  'use strict';

  // The production address is a placeholder until the service's real host is configured:
  // ".invalid" never resolves, so an unconfigured build fails visibly instead of talking
  // to a stranger.
  const PRODUCTION_URL = 'https://vorna.invalid';
  const BUILT_IN_SERVERS = [
    { label: '正式服', url: PRODUCTION_URL },
    { label: '测试服 :3201', url: 'https://vorna.invalid:3201' },
  ];
  const SITE_URL = 'https://www.vorna.invalid/';

  const NOTIFY_SOURCE = 'desktop-watch';
  const HANDSHAKE_MS = 15000;
  const KEEPALIVE_MS = 25000;
  const SILENCE_MS = 70000;
  const DEFAULT_MAX_HISTORY = 12;
  const DEFAULT_SESSION_GAP = 7200000;
  const OPEN = 1; // WebSocket.OPEN

  function takeServerOverride() {
    const given = globalThis.KESTROW_SERVERS;
    if (given !== undefined) {
      try { delete globalThis.KESTROW_SERVERS; } catch (e) { /* a declared name stays */ }
    }
    if (!Array.isArray(given)) return null;
    const list = given
      .filter((s) => s && typeof s.url === 'string' && s.url !== '')
      .map((s) => ({ label: typeof s.label === 'string' && s.label ? s.label : s.url, url: s.url }));
    return list.length ? list : null;
  }

  const servers = takeServerOverride() || BUILT_IN_SERVERS.map((s) => ({ ...s }));
  const productionUrl = servers[0].url;

  function links() {
    return { web: httpBase(productionUrl) + '/app/', site: SITE_URL };
  }

  function httpBase(serverUrl) {
    return String(serverUrl == null ? '' : serverUrl).replace(/\/+$/, '');
  }

  function wsUrl(serverUrl) {
    return httpBase(serverUrl).replace(/^http/, 'ws') + '/ws';
  }

  function uuid() {
    const c = globalThis.crypto;
    if (c && typeof c.randomUUID === 'function') {
      try { return c.randomUUID(); } catch (e) { /* not offered here: fall through */ }
    }
    return 'x' + Math.random().toString(36).slice(2) + Date.now().toString(36);
  }

  function frameText(type, payload) {
    return JSON.stringify({ id: uuid(), type, timestamp: Date.now(), payload: payload || {} });
  }

  function isObject(v) {
    return v !== null && typeof v === 'object' && !Array.isArray(v);
  }

  function nonEmptyText(v) {
    return typeof v === 'string' && v !== '' ? v : '';
  }

  function positiveOr(v, fallback) {
    return typeof v === 'number' && v > 0 ? v : fallback;
  }

  function errorText(e) {
    if (typeof e === 'string') return e;
    if (e && typeof e.message === 'string' && e.message) return e.message;
    if (typeof e === 'number' || typeof e === 'boolean') return String(e);
    return '';
  }

  // The rejection of a connect the service turned down with an "error" frame.
  function refusal(message) {
    const e = new Error(message);
    e.refused = true;
    return e;
  }

  // Calls a caller's callback; its failure must not break the adapter's own bookkeeping.
  function call(fn, ...args) {
    if (typeof fn !== 'function') return;
    try {
      fn(...args);
    } catch (e) {
      console.error('kestrow brain: callback failed', e);
    }
  }

  // ---- sign-in and sign-up -------------------------------------------------------------

  async function postJson(url, body) {
    const res = await fetch(url, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
    });
    const reply = await res.json();
    return isObject(reply) ? reply : {};
  }

  function unreachable(e) {
    return { ok: false, error: '连不上服务器：' + (errorText(e) || String(e)) };
  }

  function tokenResult(reply, fallback) {
    const data = reply.data;
    if (reply.ok === true && isObject(data) && data.token) {
      return { ok: true, token: data.token, user: data };
    }
    return { ok: false, error: nonEmptyText(reply.error) || fallback };
  }

  async function login(serverUrl, account, password) {
    try {
      const reply = await postJson(httpBase(serverUrl) + '/auth/login', { phone: account, password });
      return tokenResult(reply, '登录失败');
    } catch (e) {
      return unreachable(e);
    }
  }

  async function sendCode(serverUrl, phone) {
    try {
      const reply = await postJson(httpBase(serverUrl) + '/auth/send-code', { phone });
      if (reply.ok === true) return { ok: true };
      return { ok: false, error: nonEmptyText(reply.error) || '验证码发送失败' };
    } catch (e) {
      return unreachable(e);
    }
  }

  async function register(serverUrl, phone, code, password, inviteCode) {
    const body = { phone, code, password };
    if (inviteCode) body.inviteCode = inviteCode;
    try {
      const reply = await postJson(httpBase(serverUrl) + '/auth/register', body);
      return tokenResult(reply, '注册失败');
    } catch (e) {
      return unreachable(e);
    }
  }

  // ---- service instance ----------------------------------------------------------------

  function create(opts) {
    const o = opts || {};
    const base = o.serverUrl;
    const maxHistory = positiveOr(o.maxHistory, DEFAULT_MAX_HISTORY);
    const sessionGap = positiveOr(o.sessionGap, DEFAULT_SESSION_GAP);
    const localTools = Array.isArray(o.localTools) && o.localTools.length ? o.localTools : null;
    const onToolCall = typeof o.onToolCall === 'function' ? o.onToolCall : null;

    let token = null;
    let user = null;
    let ws = null;          // the instance's socket
    let leaving = null;     // a socket let go by disconnect() that has not closed yet
    let ready = false;
    let pending = null;     // {text, reply, cb}
    let history = [];
    let lastTurn = 0;
    let pushHandler = null;
    let statusHandler = null;
    let keepAlive = null;
    let lastSeen = 0;

    function report(status, detail) {
      if (detail === undefined) call(statusHandler, status);
      else call(statusHandler, status, detail);
    }

    function send(type, payload) {
      if (!ws || ws.readyState !== OPEN) return;
      try {
        ws.send(frameText(type, payload));
      } catch (e) {
        /* a socket closing underneath drops the frame, like a closed one */
      }
    }

    function stopKeepAlive() {
      if (keepAlive !== null) clearInterval(keepAlive);
      keepAlive = null;
    }

    function failPending(message) {
      const p = pending;
      if (!p) return;
      pending = null;
      call(p.cb.onError, message);
    }

    function detach(sock) {
      sock.onopen = null;
      sock.onmessage = null;
      sock.onclose = null;
      sock.onerror = null;
      try { sock.close(); } catch (e) { /* already gone */ }
    }

    function connectPayload() {
      const payload = {
        mode: 'builtin',
        deviceId: 'web-' + uuid(),
        authToken: token,
        apiKey: null,
        model: null,
        relayUrl: null,
        relayToken: null,
        agentUrl: null,
        agentToken: null,
        agentProtocol: null,
      };
      if (localTools) payload.localTools = localTools;
      return payload;
    }

    function answerTool(callId, outcome) {
      send('local.tool.result', outcome.ok
        ? { callId, success: true, data: outcome.value || {} }
        : { callId, success: false, error: outcome.error });
    }

    function onToolRequest(p) {
      const callId = p.callId;
      if (callId === undefined || callId === null || callId === '') return;
      if (!onToolCall) {
        answerTool(callId, { ok: false, error: '这个客户端没有挂本地工具' });
        return;
      }
      const args = isObject(p.args) ? p.args : {};
      new Promise((resolve) => resolve(onToolCall(p.name, args))).then(
        (value) => answerTool(callId, { ok: true, value }),
        (e) => answerTool(callId, { ok: false, error: errorText(e) || '本地执行失败' }),
      );
    }

    function onFrame(type, p, settle) {
      switch (type) {
        case 'ping':
          send('pong', {});
          break;
        case 'connected': {
          ready = true;
          const session = p.session_id !== undefined && p.session_id !== null ? p.session_id : p.sessionId;
          settle.stopTimer();
          report('online', { session, skills: p.skills });
          settle.resolve({ session, skills: p.skills || [] });
          break;
        }
        case 'chat.chunk':
          if (!pending) break;
          pending.reply += typeof p.delta === 'string' ? p.delta : '';
          call(pending.cb.onChunk, pending.reply);
          break;
        case 'chat.done': {
          const done = pending;
          if (!done) break;
          const full = nonEmptyText(p.fullContent) || done.reply;
          history.push({ role: 'user', content: done.text }, { role: 'assistant', content: full });
          if (history.length > maxHistory) history = history.slice(history.length - maxHistory);
          lastTurn = Date.now();
          pending = null;
          call(done.cb.onDone, full, Array.isArray(p.attachments) ? p.attachments : []);
          break;
        }
        case 'push.message':
          if (p.source === NOTIFY_SOURCE) break;
          if (pushHandler && nonEmptyText(p.content)) call(pushHandler, p.content);
          break;
        case 'local.tool.request':
          onToolRequest(p);
          break;
        case 'error': {
          const message = nonEmptyText(p.message) || nonEmptyText(p.error) || '服务端报错';
          const failed = pending;
          if (failed) {
            pending = null;
            if (p.code !== undefined) call(failed.cb.onError, message, p.code);
            else call(failed.cb.onError, message);
          } else {
            report('error', message);
            // Said during the handshake: a turn-down (a token the service no longer knows,
            // say) when the socket closes without "connected", only a warning when
            // "connected" follows.
            if (!ready) settle.refusedWith(message);
          }
          break;
        }
        default:
          break; // "pong" and anything unknown only count as signs of life
      }
    }

    function connect() {
      if (!token) return Promise.reject(new Error('还没登录'));
      if (ws) {
        // The old socket must stay quiet: its close may not report "offline" once the new
        // connection is up. Whatever it was answering is lost with it.
        detach(ws);
        ws = null;
        stopKeepAlive();
        failPending('连接断开');
      }
      if (leaving) {
        detach(leaving);
        leaving = null;
        failPending('连接断开');
      }
      ready = false;
      report('connecting');
      return new Promise((resolve, reject) => {
        let sock;
        try {
          sock = new WebSocket(wsUrl(base));
        } catch (e) {
          reject(e);
          return;
        }
        ws = sock;
        let refusedWith = null; // the words of an "error" frame before "connected"
        const failure = () => (refusedWith === null ? new Error('握手超时') : refusal(refusedWith));
        const timer = setTimeout(() => {
          if (ready) return;
          report('error', '握手超时');
          try { sock.close(); } catch (e) { /* already gone */ }
          reject(failure());
        }, HANDSHAKE_MS);
        const settle = {
          resolve,
          stopTimer: () => clearTimeout(timer),
          refusedWith: (message) => { refusedWith = message; },
        };

        sock.onopen = () => {
          send('connect', connectPayload());
          lastSeen = Date.now();
          stopKeepAlive();
          keepAlive = setInterval(() => {
            if (Date.now() - lastSeen > SILENCE_MS) {
              // A socket that outlived the computer's sleep can look open over a dead line.
              try { sock.close(); } catch (e) { /* already gone */ }
              return;
            }
            send('ping', {});
          }, KEEPALIVE_MS);
        };
        sock.onmessage = (ev) => {
          lastSeen = Date.now();
          let msg;
          try {
            msg = JSON.parse(ev.data);
          } catch (e) {
            return;
          }
          if (!isObject(msg)) return;
          onFrame(msg.type, isObject(msg.payload) ? msg.payload : {}, settle);
        };
        sock.onclose = () => {
          if (leaving === sock) leaving = null;
          else if (ws !== sock) return;
          const turnedDown = !ready && refusedWith !== null;
          ready = false;
          stopKeepAlive();
          report('offline');
          failPending('连接断开');
          // The service said why and hung up: the connect has failed now, in its words.
          if (turnedDown) {
            clearTimeout(timer);
            reject(failure());
          }
        };
        sock.onerror = () => {
          report('error', '连接出错');
        };
      });
    }

    function ask(text, callbacks, attachments) {
      const cb = callbacks || {};
      if (!isReady()) {
        call(cb.onError, '还没连上');
        return null;
      }
      if (pending) {
        call(cb.onError, '上一句还没说完');
        return null;
      }
      if (lastTurn && Date.now() - lastTurn > sessionGap) history = [];
      const mine = { text, reply: '', cb };
      pending = mine;
      const who = user && user.userId !== undefined && user.userId !== null && user.userId !== ''
        ? user.userId : 'anon';
      const payload = {
        conversationId: 'pet-' + who,
        content: text,
        history: history.map((h) => ({ role: h.role, content: h.content })),
      };
      if (Array.isArray(attachments) && attachments.length) payload.attachments = attachments;
      send('chat.send', payload);
      return function cancel() {
        // Only the ask still in flight can be stopped; a late cancel must not cut the next one.
        if (pending !== mine) return;
        pending = null;
        send('chat.stop', {});
      };
    }

    async function notify(text) {
      const t = token;
      if (!t) throw new Error('还没登录');
      const res = await fetch(httpBase(base) + '/api/notify', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', Authorization: 'Bearer ' + t },
        body: JSON.stringify({ content: '👀 ' + (text == null ? '' : text), source: NOTIFY_SOURCE }),
      });
      let reply = {};
      try {
        reply = await res.json();
      } catch (e) {
        reply = {};
      }
      if (!isObject(reply)) reply = {};
      if (res.ok && reply.success === true) return true;
      throw new Error(nonEmptyText(reply.error) || 'HTTP ' + res.status);
    }

    function isReady() {
      return ready && ws !== null && ws.readyState === OPEN;
    }

    function disconnect() {
      stopKeepAlive();
      const sock = ws;
      ws = null;
      ready = false;
      if (!sock) return;
      // Its handlers stay: the close still reports "offline" and fails a pending ask.
      leaving = sock;
      try { sock.close(); } catch (e) { /* already gone */ }
    }

    return {
      base,
      setSession(t, u) {
        token = t || null;
        user = u || null;
      },
      token: () => token,
      connect,
      isReady,
      onPush(fn) { pushHandler = typeof fn === 'function' ? fn : null; },
      onStatus(fn) { statusHandler = typeof fn === 'function' ? fn : null; },
      ask,
      notify,
      links,
      reset() { history = []; },
      disconnect,
    };
  }

  globalThis.KESTROW_BRAIN = {
    label: 'VORNA',
    accountLabel: '手机号',
    servers,
    links,
    login,
    sendCode,
    register,
    create,
  };
})();
