// The machine's processes as the whole-program tests look at them: which are running, the
// FIFO a command waits on for ever, and the program's watcher process.
import { constants } from 'node:fs';
import { open, readdir, readFile } from 'node:fs/promises';
import { execFile } from 'node:child_process';
import { waitFor } from './harness.mjs';

export const mkfifo = (path) => new Promise((ok, fail) => execFile('mkfifo', [path], (e) => (e ? fail(e) : ok())));

// The state letter of a process ('' when it is gone).
const stateOf = async (pid) => (await readFile(`/proc/${pid}/stat`, 'utf8').catch(() => '')).replace(/^.*\) /s, '')[0] ?? '';

// The running processes (zombies not counted) for which `keep(pid)` holds.
async function running(keep) {
  const found = [];
  for (const name of await readdir('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    if (!(await keep(name))) continue;
    const state = await stateOf(name);
    if (state && state !== 'Z') found.push(Number(name));
  }
  return found;
}

// The process ids whose command line is exactly these arguments.
export function pidsRunning(args) {
  const want = args.join('\0') + '\0';
  return running(async (pid) => (await readFile(`/proc/${pid}/cmdline`, 'utf8').catch(() => '')) === want);
}

// The watcher processes of programs started with this HOME: other runs on the machine have
// watchers of their own.
export function watchersWithHome(home) {
  return running(async (pid) => {
    if ((await readFile(`/proc/${pid}/comm`, 'utf8').catch(() => '')) !== 'kestrow-guard\n') return false;
    const env = await readFile(`/proc/${pid}/environ`, 'utf8').catch(() => '');
    return env.split('\0').includes(`HOME=${home}`);
  });
}

// Ends every cat reading the FIFO: each writer that opens and closes it gives the readers
// of the moment their end, so it goes on until `done` says all have answered.
export async function endFifoReaders(fifo, done) {
  await waitFor('the FIFO readers to end', async () => {
    const w = await open(fifo, constants.O_WRONLY | constants.O_NONBLOCK).catch(() => null);
    await w?.close();
    return done();
  });
}
