// A local HTTPS update server for the updater's tests.
//
//   node update_server.mjs <folder>
//
// Serves over TLS with <folder>/cert.pem and <folder>/key.pem on 127.0.0.1 at a free
// port, and the same routes over plain HTTP at another, which it prints as
// "PORT <https> <http>" on its first line. Each request reads <folder>/routes.json afresh:
// { "/path": { "status": 200, "file": "name" | "body": "text", "length": true, "chunk": 0,
// "location": "...", "headers": {} } }. "length": false sends the body without
// Content-Length (chunked); "chunk" > 0 writes the body in pieces of that many bytes;
// "trickle": n writes it one byte every n ms; "stall": true sends the head and then
// nothing; "endless": true sends bytes without a length until the client goes. Unknown
// paths answer 404. Every request is appended to <folder>/requests.log as
// "GET /path accept". The server ends when its standard input closes.
import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import path from 'node:path';

const folder = process.argv[2];
const log = path.join(folder, 'requests.log');

function readRoutes() {
  try {
    return JSON.parse(fs.readFileSync(path.join(folder, 'routes.json'), 'utf8'));
  } catch {
    return {};
  }
}

function bodyOf(route) {
  if (route.file !== undefined) return fs.readFileSync(path.join(folder, route.file));
  return Buffer.from(route.body ?? '', 'utf8');
}

function writePieces(res, body, size) {
  let offset = 0;
  const next = () => {
    if (offset >= body.length) return res.end();
    const piece = body.subarray(offset, offset + size);
    offset += size;
    res.write(piece, () => setImmediate(next));
  };
  next();
}

function writeTrickle(res, body, every) {
  let offset = 0;
  const timer = setInterval(() => {
    if (offset >= body.length) {
      clearInterval(timer);
      return res.end();
    }
    res.write(body.subarray(offset, offset + 1));
    offset += 1;
  }, every);
  res.on('close', () => clearInterval(timer));
}

function writeEndless(res) {
  const piece = Buffer.alloc(1 << 16, 0x61);
  let open = true;
  res.on('close', () => { open = false; });
  const more = () => {
    while (open && res.write(piece));
    if (open) res.once('drain', more);
  };
  more();
}

function serve(req, res) {
  fs.appendFileSync(log, `${req.method} ${req.url} ${req.headers.accept ?? ''}\n`);
  const route = readRoutes()[req.url];
  if (!route) {
    res.writeHead(404, { 'Content-Length': 0 });
    return res.end();
  }
  const body = bodyOf(route);
  const headers = { ...(route.headers ?? {}) };
  if (route.location) headers.Location = route.location;
  if (route.length !== false && !route.endless) headers['Content-Length'] = body.length;
  res.writeHead(route.status ?? 200, headers);
  if (route.stall) return res.flushHeaders();
  if (route.endless) return writeEndless(res);
  if (route.trickle > 0) return writeTrickle(res, body, route.trickle);
  if (route.chunk > 0) return writePieces(res, body, route.chunk);
  res.end(body);
}

const secure = https.createServer(
  { cert: fs.readFileSync(path.join(folder, 'cert.pem')), key: fs.readFileSync(path.join(folder, 'key.pem')) },
  serve,
);
const plain = http.createServer(serve);
const listening = (s) => new Promise((ok) => s.listen(0, '127.0.0.1', ok));
await Promise.all([listening(secure), listening(plain)]);
process.stdout.write(`PORT ${secure.address().port} ${plain.address().port}\n`);
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
