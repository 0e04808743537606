// A fake of the remote assistant service for the tests: its HTTP endpoints (sign-in,
// sign-up, notify, upload and the uploaded files) and its WebSocket conversation ("/ws"),
// on a loopback port, with a log of everything and a control API. See README.md here.
//
// In a test:   const fake = await startFakeService({ accounts: [{ phone, password }] });
// As a process: node tests/fakes/assistant-service.mjs [--port N] [--account phone:password]...
//               prints one JSON line {"port", "url"} and serves until killed; tests steer it
//               through /__control/... (README.md).
import { createServer } from 'node:http';
import { randomBytes, randomUUID } from 'node:crypto';
import { EventEmitter } from 'node:events';
import { fileURLToPath } from 'node:url';
import { WebSocketServer } from 'ws';

const DEFAULT_SKILLS = ['chat', 'reminder'];
const MAX_BODY = 32 * 1024 * 1024;

export async function startFakeService(options = {}) {
  const {
    port = 0,
    host = '127.0.0.1',
    accounts = [],
    code = '123456',
    inviteCodes = null,
    skills = DEFAULT_SKILLS,
    chunkDelayMs = 5,
  } = options;

  const events = new EventEmitter();
  const log = [];
  let seq = 0;
  const accountsByPhone = new Map();
  const tokens = new Map(); // token -> phone
  const codes = new Map(); // phone -> code sent
  const uploads = new Map(); // id -> {id, name, size, mimeType, bytes}
  const notices = [];
  const toolResults = new Map(); // callId -> payload of "local.tool.result"
  const script = []; // replies for the next "chat.send" frames, in order
  const refusals = new Map(); // path -> [{status, body}]
  const conns = new Set();
  let connSeq = 0;
  let userSeq = 0;
  const behaviour = {
    silent: false, // send nothing at all, answer no ping
    connectedDelayMs: 0, // wait this long before "connected"
    withholdConnected: false, // never send "connected"
    handshakeWarning: null, // a text: an "error" frame with it before "connected" (the handshake still completes)
    relativeUploadUrls: false, // "/upload" answers "/files/..." instead of an absolute url
    closeOnOpen: false, // close every new socket at once (code 1013), as a service that is going down
    inviteCodes, // null: no invite code needed; a list: register needs one of them
    skills,
    chunkDelayMs,
  };
  const initialBehaviour = { ...behaviour };

  function record(entry) {
    const e = { seq: ++seq, at: Date.now(), ...entry };
    log.push(e);
    events.emit('log', e);
    return e;
  }

  function addAccount({ phone, password, userId, ...extra }) {
    const account = { phone: String(phone), password: String(password), userId: userId ?? `u${++userSeq}`, ...extra };
    accountsByPhone.set(account.phone, account);
    return account;
  }
  for (const a of accounts) addAccount(a);

  // A new token for the account, or `token` itself made valid (again) for it.
  function issueToken(phone, token = 'tok-' + randomBytes(12).toString('hex')) {
    if (!accountsByPhone.has(phone)) throw new Error(`no account ${phone}`);
    tokens.set(token, phone);
    return token;
  }

  // The service forgets tokens, as when a sign-in expires: `token`, every token of `phone`,
  // or all of them. Sockets already connected stay; the next "connect" with such a token is
  // refused. Returns how many were forgotten.
  function revokeTokens({ token, phone } = {}) {
    let n = 0;
    for (const [t, p] of [...tokens]) {
      if ((token === undefined || t === token) && (phone === undefined || p === String(phone))) {
        tokens.delete(t);
        n++;
      }
    }
    return n;
  }

  function accountOfToken(token) {
    const phone = typeof token === 'string' ? tokens.get(token) : undefined;
    return phone === undefined ? null : accountsByPhone.get(phone) ?? null;
  }

  function userData(account, token) {
    const { password, ...rest } = account;
    return { token, ...rest, nickname: account.nickname ?? `用户${account.phone.slice(-4)}` };
  }

  // ---- WebSocket side ------------------------------------------------------------------

  function frame(type, payload = {}) {
    return { id: randomUUID(), type, timestamp: Date.now(), payload };
  }

  function sendTo(conn, type, payload) {
    if (behaviour.silent) return false;
    if (conn.socket.readyState !== 1) return false;
    const f = frame(type, payload);
    record({ kind: 'out', conn: conn.id, frame: f });
    conn.socket.send(JSON.stringify(f));
    return true;
  }

  function liveConns(filter) {
    const all = [...conns].filter((c) => c.socket.readyState === 1);
    if (filter === undefined || filter === null) return all;
    if (typeof filter === 'number') return all.filter((c) => c.id === filter);
    if (typeof filter === 'function') return all.filter(filter);
    return all.filter((c) => c === filter);
  }

  function connectedConns(filter) {
    return liveConns(filter).filter((c) => c.connected);
  }

  function closeConn(conn, code, reason) {
    conn.sentCode = code;
    conn.socket.close(code, reason);
  }

  function stopReply(conn) {
    for (const t of conn.replyTimers) clearTimeout(t);
    conn.replyTimers = [];
  }

  function defaultReply(content) {
    const text = '收到：' + content;
    const chars = [...text];
    const third = Math.max(1, Math.ceil(chars.length / 3));
    const chunks = [];
    for (let i = 0; i < chars.length; i += third) chunks.push(chars.slice(i, i + third).join(''));
    return { chunks, fullContent: text };
  }

  function playReply(conn, reply) {
    stopReply(conn);
    if (reply.hold) return;
    const step = reply.delayMs ?? behaviour.chunkDelayMs;
    const later = (ms, fn) => {
      const t = setTimeout(fn, ms);
      conn.replyTimers.push(t);
    };
    if (reply.error !== undefined || reply.code !== undefined) {
      later(step, () => {
        const p = {};
        if (reply.error !== undefined) p.message = reply.error;
        if (reply.code !== undefined) p.code = reply.code;
        sendTo(conn, 'error', p);
      });
      return;
    }
    const chunks = reply.chunks ?? [];
    chunks.forEach((delta, i) => later(step * (i + 1), () => sendTo(conn, 'chat.chunk', { delta })));
    later(step * (chunks.length + 1), () => {
      conn.replyTimers = [];
      const p = { fullContent: reply.fullContent ?? '' };
      if (reply.attachments) p.attachments = reply.attachments;
      sendTo(conn, 'chat.done', p);
    });
  }

  function onConnectFrame(conn, payload) {
    const account = accountOfToken(payload.authToken);
    if (!account) {
      sendTo(conn, 'error', { message: '登录已失效，请重新登录', code: 'AUTH_INVALID' });
      closeConn(conn, 4001, 'invalid token');
      return;
    }
    conn.userId = account.userId;
    conn.phone = account.phone;
    conn.deviceId = payload.deviceId;
    conn.localTools = payload.localTools ?? null;
    if (behaviour.handshakeWarning) sendTo(conn, 'error', { message: behaviour.handshakeWarning });
    if (behaviour.withholdConnected) return;
    const answer = () => {
      if (conn.socket.readyState !== 1) return;
      conn.connected = true;
      conn.sessionId = 'sess-' + conn.id;
      sendTo(conn, 'connected', { session_id: conn.sessionId, skills: behaviour.skills });
    };
    if (behaviour.connectedDelayMs > 0) conn.replyTimers.push(setTimeout(answer, behaviour.connectedDelayMs));
    else answer();
  }

  function onFrame(conn, f) {
    const p = f.payload && typeof f.payload === 'object' ? f.payload : {};
    switch (f.type) {
      case 'connect':
        onConnectFrame(conn, p);
        break;
      case 'ping':
        sendTo(conn, 'pong', {});
        break;
      case 'chat.send':
        if (!conn.connected) {
          sendTo(conn, 'error', { message: '还没握手' });
          break;
        }
        playReply(conn, script.length ? script.shift() : defaultReply(String(p.content ?? '')));
        break;
      case 'chat.stop':
        stopReply(conn);
        break;
      case 'local.tool.result':
        toolResults.set(p.callId, p);
        events.emit('tool-result', p);
        break;
      default:
        break;
    }
  }

  // ---- HTTP side -----------------------------------------------------------------------

  function cors(req, res) {
    const origin = req.headers.origin;
    res.setHeader('Access-Control-Allow-Origin', origin ?? '*');
    res.setHeader('Vary', 'Origin');
    res.setHeader('Access-Control-Allow-Methods', 'GET, POST, OPTIONS');
    res.setHeader('Access-Control-Allow-Headers', 'Content-Type, Authorization');
    res.setHeader('Access-Control-Allow-Private-Network', 'true');
    res.setHeader('Access-Control-Max-Age', '600');
  }

  function reply(res, status, body) {
    if (typeof body === 'string' || Buffer.isBuffer(body)) {
      res.writeHead(status, { 'Content-Type': 'text/plain; charset=utf-8' });
      res.end(body);
      return;
    }
    res.writeHead(status, { 'Content-Type': 'application/json; charset=utf-8' });
    res.end(JSON.stringify(body));
  }

  function readBody(req) {
    return new Promise((resolve, reject) => {
      const parts = [];
      let size = 0;
      req.on('data', (c) => {
        size += c.length;
        if (size > MAX_BODY) {
          reject(new Error('body too large'));
          req.destroy();
          return;
        }
        parts.push(c);
      });
      req.on('end', () => resolve(Buffer.concat(parts)));
      req.on('error', reject);
    });
  }

  function parseJson(buf) {
    try {
      const v = JSON.parse(buf.toString('utf8'));
      return v && typeof v === 'object' ? v : null;
    } catch {
      return null;
    }
  }

  function bearer(req) {
    const h = req.headers.authorization ?? '';
    return h.startsWith('Bearer ') ? h.slice(7) : null;
  }

  const routes = {
    'POST /auth/login': async (req, res, body) => {
      const b = parseJson(body);
      if (!b) return reply(res, 400, { ok: false, error: '请求不是 JSON' });
      const account = accountsByPhone.get(String(b.phone ?? ''));
      if (!account || account.password !== b.password) {
        return reply(res, 401, { ok: false, error: '手机号或密码错误' });
      }
      return reply(res, 200, { ok: true, data: userData(account, issueToken(account.phone)) });
    },
    'POST /auth/send-code': async (req, res, body) => {
      const b = parseJson(body);
      if (!b) return reply(res, 400, { ok: false, error: '请求不是 JSON' });
      const phone = String(b.phone ?? '');
      if (!/^1\d{10}$/.test(phone)) return reply(res, 400, { ok: false, error: '手机号格式不对' });
      codes.set(phone, code);
      return reply(res, 200, { ok: true });
    },
    'POST /auth/register': async (req, res, body) => {
      const b = parseJson(body);
      if (!b) return reply(res, 400, { ok: false, error: '请求不是 JSON' });
      const phone = String(b.phone ?? '');
      if (!codes.has(phone) || codes.get(phone) !== b.code) return reply(res, 400, { ok: false, error: '验证码不对' });
      if (accountsByPhone.has(phone)) return reply(res, 409, { ok: false, error: '这个手机号已经注册过了' });
      if (typeof b.password !== 'string' || b.password.length < 6) {
        return reply(res, 400, { ok: false, error: '密码至少 6 位' });
      }
      if (behaviour.inviteCodes && !behaviour.inviteCodes.includes(b.inviteCode)) {
        return reply(res, 400, { ok: false, error: '邀请码无效' });
      }
      codes.delete(phone);
      const account = addAccount({ phone, password: b.password });
      return reply(res, 200, { ok: true, data: userData(account, issueToken(phone)) });
    },
    'POST /api/notify': async (req, res, body) => {
      const account = accountOfToken(bearer(req));
      if (!account) return reply(res, 401, { success: false, error: '未登录' });
      const b = parseJson(body);
      if (!b) return reply(res, 400, { success: false, error: '请求不是 JSON' });
      const notice = { userId: account.userId, content: b.content, source: b.source };
      notices.push(notice);
      for (const c of connectedConns((c) => c.userId === account.userId)) {
        sendTo(c, 'push.message', { content: b.content, source: b.source });
      }
      return reply(res, 200, { success: true });
    },
    'POST /upload': async (req, res, body) => {
      const account = accountOfToken(bearer(req));
      if (!account) return reply(res, 401, { error: '未登录' });
      let form;
      try {
        form = await new Response(body, { headers: { 'content-type': req.headers['content-type'] ?? '' } }).formData();
      } catch {
        return reply(res, 400, { error: '不是表单' });
      }
      const file = form.get('file');
      if (!file || typeof file === 'string') return reply(res, 400, { error: '缺少文件' });
      const bytes = Buffer.from(await file.arrayBuffer());
      const att = storeFile(file.name, bytes, file.type);
      return reply(res, 200, { id: att.id, url: att.url, name: att.name, size: att.size });
    },
  };

  function fileUrl(id, name) {
    const path = `/files/${id}/${encodeURIComponent(name)}`;
    return behaviour.relativeUploadUrls ? path : service.url + path;
  }

  // Keeps a file the service "holds" and gives its Attachment record.
  function storeFile(name, bytes, mimeType = 'application/octet-stream') {
    const id = 'f' + randomBytes(6).toString('hex');
    const buf = Buffer.from(bytes);
    const entry = { id, name: String(name), size: buf.length, mimeType, bytes: buf };
    uploads.set(id, entry);
    return { id, type: 'file', url: fileUrl(id, entry.name), name: entry.name, size: entry.size, mimeType };
  }

  function serveFile(req, res, path) {
    const m = /^\/files\/([^/]+)\/[^/]*$/.exec(path);
    const entry = m ? uploads.get(m[1]) : undefined;
    if (!entry) return reply(res, 404, { error: '没有这个文件' });
    res.writeHead(200, { 'Content-Type': entry.mimeType || 'application/octet-stream', 'Content-Length': entry.size });
    res.end(entry.bytes);
  }

  function summarise(req, path, body) {
    const type = req.headers['content-type'] ?? '';
    if (type.startsWith('multipart/')) return { multipart: true, bytes: body.length };
    const j = parseJson(body);
    if (j) return j;
    return body.length ? body.toString('utf8') : undefined;
  }

  const server = createServer(async (req, res) => {
    cors(req, res);
    const url = new URL(req.url, 'http://fake');
    const path = url.pathname;
    if (req.method === 'OPTIONS') {
      record({ kind: 'http', method: req.method, path, headers: req.headers });
      res.writeHead(204);
      res.end();
      return;
    }
    let body;
    try {
      body = await readBody(req);
    } catch {
      reply(res, 413, { error: '太大了' });
      return;
    }
    const entry = record({ kind: 'http', method: req.method, path, query: url.search, headers: req.headers, body: summarise(req, path, body) });
    try {
      const queued = refusals.get(path);
      if (queued && queued.length) {
        const r = queued.shift();
        entry.refused = true;
        return reply(res, r.status ?? 500, r.body ?? { error: '服务器开小差了' });
      }
      if (req.method === 'GET' && path.startsWith('/files/')) return serveFile(req, res, path);
      if (path.startsWith('/__control/')) return await control(req, res, path.slice('/__control/'.length), body);
      const route = routes[`${req.method} ${path}`];
      if (!route) return reply(res, 404, { error: 'not found' });
      return await route(req, res, body);
    } catch (e) {
      return reply(res, 500, { error: String(e?.message ?? e) });
    }
  });

  const wss = new WebSocketServer({ server, path: '/ws' });
  wss.on('connection', (socket, req) => {
    const conn = { id: ++connSeq, socket, connected: false, userId: null, phone: null, deviceId: null, localTools: null, replyTimers: [] };
    conns.add(conn);
    record({ kind: 'ws-open', conn: conn.id, url: req.url, headers: req.headers });
    if (behaviour.closeOnOpen) closeConn(conn, 1013, 'try again later');
    socket.on('message', (data) => {
      const text = data.toString('utf8');
      let f;
      try {
        f = JSON.parse(text);
      } catch {
        record({ kind: 'in', conn: conn.id, raw: text });
        return;
      }
      record({ kind: 'in', conn: conn.id, frame: f });
      if (behaviour.silent) {
        if (f?.type === 'local.tool.result') onFrame(conn, f);
        return;
      }
      onFrame(conn, f);
    });
    socket.on('close', (code) => {
      stopReply(conn);
      conns.delete(conn);
      record({ kind: 'ws-close', conn: conn.id, code, sentCode: conn.sentCode ?? null });
    });
    socket.on('error', () => {});
  });

  // ---- control -------------------------------------------------------------------------

  let callSeq = 0;

  // Sends "local.tool.request" and resolves with the page's "local.tool.result" payload.
  function requestTool(name, args, { callId, conn, timeoutMs = 10000 } = {}) {
    const id = callId === undefined ? `call-${++callSeq}` : callId;
    const targets = connectedConns(conn);
    if (!targets.length) return Promise.reject(new Error('no connected client'));
    const payload = { name, args };
    if (id !== null) payload.callId = id;
    const answer = id === null ? Promise.resolve(null) : waitForToolResult(id, timeoutMs);
    sendTo(targets[0], 'local.tool.request', payload);
    return answer;
  }

  function waitForToolResult(callId, timeoutMs = 10000) {
    if (toolResults.has(callId)) return Promise.resolve(toolResults.get(callId));
    return new Promise((resolve, reject) => {
      const onResult = (p) => {
        if (p.callId !== callId) return;
        clearTimeout(timer);
        events.off('tool-result', onResult);
        resolve(p);
      };
      const timer = setTimeout(() => {
        events.off('tool-result', onResult);
        reject(new Error(`no result for ${callId}`));
      }, timeoutMs);
      events.on('tool-result', onResult);
    });
  }

  function matches(e, what) {
    if (typeof what === 'function') return what(e);
    if (what.kind && e.kind !== what.kind) return false;
    if (what.type && e.frame?.type !== what.type) return false;
    if (what.path && e.path !== what.path) return false;
    if (what.method && e.method !== what.method) return false;
    return true;
  }

  // Resolves with the first log entry (seq > since) that matches.
  function waitFor(what, { since = 0, timeoutMs = 10000 } = {}) {
    const found = log.find((e) => e.seq > since && matches(e, what));
    if (found) return Promise.resolve(found);
    return new Promise((resolve, reject) => {
      const onLog = (e) => {
        if (!matches(e, what)) return;
        clearTimeout(timer);
        events.off('log', onLog);
        resolve(e);
      };
      const timer = setTimeout(() => {
        events.off('log', onLog);
        reject(new Error(`waited ${timeoutMs} ms for ${JSON.stringify(typeof what === 'function' ? String(what) : what)}`));
      }, timeoutMs);
      events.on('log', onLog);
    });
  }

  function framesIn(type) {
    return log.filter((e) => e.kind === 'in' && e.frame && (!type || e.frame.type === type)).map((e) => e.frame);
  }

  function framesOut(type) {
    return log.filter((e) => e.kind === 'out' && (!type || e.frame.type === type)).map((e) => e.frame);
  }

  function requests(path) {
    return log.filter((e) => e.kind === 'http' && e.method !== 'OPTIONS' && (!path || e.path === path));
  }

  function push(content, { source = 'reminder', conn } = {}) {
    const payload = { content };
    if (source !== null) payload.source = source;
    return connectedConns(conn).filter((c) => sendTo(c, 'push.message', payload)).length;
  }

  function send(type, payload = {}, { conn, raw } = {}) {
    let n = 0;
    for (const c of liveConns(conn)) {
      if (raw !== undefined) {
        record({ kind: 'out', conn: c.id, raw });
        c.socket.send(raw);
        n++;
      } else if (sendTo(c, type, payload)) {
        n++;
      }
    }
    return n;
  }

  // Ends connections without a closing handshake, as a lost network would.
  function drop(conn) {
    const list = liveConns(conn);
    for (const c of list) c.socket.terminate();
    return list.length;
  }

  function closeConnections(code = 1000, conn) {
    const list = liveConns(conn);
    for (const c of list) closeConn(c, code);
    return list.length;
  }

  function refuseNext(path, { status = 500, body } = {}) {
    if (!refusals.has(path)) refusals.set(path, []);
    refusals.get(path).push({ status, body });
  }

  function reset() {
    log.length = 0;
    script.length = 0;
    notices.length = 0;
    toolResults.clear();
    refusals.clear();
    Object.assign(behaviour, initialBehaviour);
  }

  function state() {
    return {
      connections: [...conns].map((c) => ({
        id: c.id, open: c.socket.readyState === 1, connected: c.connected, userId: c.userId,
        deviceId: c.deviceId, localTools: c.localTools, sessionId: c.sessionId ?? null,
      })),
      accounts: [...accountsByPhone.values()].map(({ password, ...a }) => a),
      codes: Object.fromEntries(codes),
      uploads: [...uploads.values()].map(({ bytes, ...u }) => u),
      notices,
      toolResults: Object.fromEntries(toolResults),
      behaviour: { ...behaviour },
      scripted: script.length,
    };
  }

  async function control(req, res, op, body) {
    const b = parseJson(body) ?? {};
    switch (`${req.method} ${op}`) {
      case 'GET state': return reply(res, 200, state());
      case 'GET log': return reply(res, 200, log);
      case 'POST account': return reply(res, 200, (({ password, ...a }) => a)(addAccount(b)));
      case 'POST token': return reply(res, 200, { token: issueToken(String(b.phone)) });
      case 'POST revoke': return reply(res, 200, { revoked: revokeTokens({ token: b.token, phone: b.phone }) });
      case 'POST script': script.push(...(b.replies ?? [])); return reply(res, 200, { scripted: script.length });
      case 'POST push': return reply(res, 200, { sent: push(b.content, { source: b.source === undefined ? 'reminder' : b.source }) });
      case 'POST frame': return reply(res, 200, { sent: send(b.type, b.payload ?? {}, { raw: b.raw }) });
      case 'POST tool': {
        try {
          const result = await requestTool(b.name, b.args ?? {}, { callId: b.callId, timeoutMs: b.timeoutMs ?? 10000 });
          return reply(res, 200, { result });
        } catch (e) {
          return reply(res, 504, { error: e.message });
        }
      }
      case 'POST behaviour': Object.assign(behaviour, b); return reply(res, 200, { behaviour });
      case 'POST drop': return reply(res, 200, { dropped: drop() });
      case 'POST close': return reply(res, 200, { closed: closeConnections(b.code ?? 1000) });
      case 'POST refuse': refuseNext(b.path, b); return reply(res, 200, {});
      case 'POST file': return reply(res, 200, storeFile(b.name, Buffer.from(b.base64 ?? '', 'base64'), b.mimeType));
      case 'POST reset': reset(); return reply(res, 200, {});
      default: return reply(res, 404, { error: `no control ${op}` });
    }
  }

  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, resolve);
  });
  const actual = server.address().port;

  const service = {
    port: actual,
    url: `http://${host}:${actual}`,
    log,
    behaviour,
    accounts: accountsByPhone,
    codes,
    uploads,
    notices,
    toolResults,
    addAccount,
    issueToken,
    revokeTokens,
    script: (...replies) => { script.push(...replies); },
    push,
    send,
    requestTool,
    waitForToolResult,
    waitFor,
    framesIn,
    framesOut,
    requests,
    connections: () => liveConns(),
    drop,
    closeConnections,
    refuseNext,
    addFile: storeFile,
    state,
    reset,
    async close() {
      for (const c of conns) c.socket.terminate();
      wss.close();
      server.closeAllConnections?.();
      await new Promise((resolve) => server.close(() => resolve()));
    },
  };
  return service;
}

// ---- command line ------------------------------------------------------------------------

function parseArgs(argv) {
  const opts = { port: 0, accounts: [] };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    if (a === '--port') opts.port = Number(argv[++i]);
    else if (a === '--account') {
      const [phone, ...rest] = String(argv[++i]).split(':');
      opts.accounts.push({ phone, password: rest.join(':') });
    } else if (a === '--code') opts.code = argv[++i];
    else throw new Error(`unknown argument ${a}`);
  }
  return opts;
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) {
  const fake = await startFakeService(parseArgs(process.argv.slice(2)));
  process.stdout.write(JSON.stringify({ port: fake.port, url: fake.url }) + '\n');
  const stop = () => fake.close().then(() => process.exit(0));
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
}
