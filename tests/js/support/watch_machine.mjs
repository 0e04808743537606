// A fake machine behind the bridge for the watch engine: processes, files, the print
// queue and the command runner, with a clock and an interval driven by the test.
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

vm.runInThisContext(readFileSync(new URL('../../../ui/src/watch.js', import.meta.url), 'utf8'));

export function fakeMachine() {
  const files = new Map(); // path → {text, mtime} or 'dir'
  const held = [];
  const m = {
    procs: [], jobs: [], failProcs: false, run: null, chunk: 16384, slowRead: false,
    signal: '/home/u/.kestrow/events.log', stored: null, said: [], calls: [],
    write(path, text, mtime = 1) { files.set(path, text === 'dir' ? 'dir' : { text, mtime }); },
    append(path, text) { const f = files.get(path); f.text += text; f.mtime += 1; },
    release() { held.splice(0).forEach((fn) => fn()); },
  };
  const reply = (v) => Promise.resolve(v);
  m.K = {
    listProcs(filter, parent) {
      m.calls.push(['listProcs', filter, parent]);
      if (m.failProcs) return Promise.reject('枚举进程失败: boom');
      const hit = m.procs.filter((p) => (parent != null ? p.parent === parent : p.name.toLowerCase().includes(filter.toLowerCase())));
      return reply({ count: hit.length, procs: hit.map(({ parent: _, ...p }) => p) });
    },
    runCommand(cmd, userApproved, watchProbe) {
      m.calls.push(['runCommand', cmd, userApproved, watchProbe]);
      return m.run ? m.run(cmd) : reply({ exitCode: 1, stdout: '', stderr: '', timedOut: false });
    },
    printJobs() {
      m.calls.push(['printJobs']);
      return m.jobs ? reply({ count: m.jobs.length, jobs: m.jobs }) : Promise.reject('查询打印队列失败: x');
    },
    statPath(path) {
      m.calls.push(['statPath', path]);
      const f = files.get(path);
      if (f === 'dir') return reply({ exists: true, isFile: false, isDir: true, size: 0, mtime: 0 });
      if (!f) return reply({ exists: false });
      return reply({ exists: true, isFile: true, isDir: false, size: Buffer.byteLength(f.text), mtime: f.mtime });
    },
    readText(path, offset) {
      m.calls.push(['readText', path, offset]);
      const f = files.get(path);
      if (!f || f === 'dir') return Promise.reject('不是文件或不存在: ' + path);
      const buf = Buffer.from(f.text);
      const start = offset > buf.length ? 0 : offset;
      const part = buf.subarray(start, start + m.chunk);
      const answer = { size: buf.length, text: part.toString(), nextOffset: start + part.length, reset: offset > buf.length };
      if (!m.slowRead) return reply(answer);
      return new Promise((resolve) => held.push(() => resolve(answer)));
    },
    signalFile() { m.calls.push(['signalFile']); return reply(m.signal); },
    storeGet(key) { m.calls.push(['storeGet', key]); return reply(m.stored); },
    storeSet(key, value) { m.stored = JSON.parse(JSON.stringify(value)); return reply(null); },
    said(role, text) { m.said.push(text); return reply(null); },
  };
  return m;
}

const flush = async () => { for (let i = 0; i < 4; i += 1) await new Promise((r) => setImmediate(r)); };

export function engineOn(machine, { platform = 'Linux x86_64', remote = null } = {}) {
  const clock = { t: 1_700_000_000_000 };
  const timers = { live: new Map(), started: 0, next: 0 };
  const pushed = [];
  const engine = globalThis.KestrowWatch.create({
    bridge: machine.K,
    now: () => clock.t,
    setInterval: (fn, ms) => { timers.started += 1; timers.next += 1; timers.live.set(timers.next, [fn, ms]); return timers.next; },
    clearInterval: (id) => timers.live.delete(id),
    platform,
    queuePush: (t) => pushed.push(t),
    remote: () => remote,
    random: () => 0.42,
  });
  async function step(n = 1) {
    await flush();
    for (let i = 0; i < n; i += 1) {
      clock.t += 5000;
      for (const [fn, ms] of [...timers.live.values()]) if (ms === 5000) fn();
      await flush();
    }
  }
  return { engine, machine, clock, timers, pushed, step };
}
