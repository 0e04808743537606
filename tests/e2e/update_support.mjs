// Whole-program helpers for the updater: the local HTTPS update server (with a self-signed
// certificate made here) and minisign keys and signatures.
//
//   const server = await startUpdateServer(dir);   // serves dir/routes.json
//   await makeKey(dir, 'release');                 // dir/release.pub, dir/release.key
//   const sig = await sign(dir, 'release', 'pkg.bin', { trusted: 'kestrow 0.9.0' });
import { spawn, execFileSync } from 'node:child_process';
import { readFile } from 'node:fs/promises';
import { createInterface } from 'node:readline';
import { join } from 'node:path';

const SERVER = join(import.meta.dirname, '..', 'support', 'update_server.mjs');

export async function startUpdateServer(folder) {
  execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-keyout', join(folder, 'key.pem'), '-out', join(folder, 'cert.pem'), '-days', '2', '-subj', '/CN=127.0.0.1',
    '-addext', 'subjectAltName=IP:127.0.0.1'], { stdio: 'ignore' });
  const proc = spawn(process.execPath, [SERVER, folder], { stdio: ['pipe', 'pipe', 'inherit'] });
  const line = await new Promise((ok) => createInterface({ input: proc.stdout }).once('line', ok));
  const [, port, plainPort] = /^PORT (\d+) (\d+)/.exec(line);
  return {
    proc,
    ca: join(folder, 'cert.pem'),
    url: (path) => `https://127.0.0.1:${port}${path}`,
    plainUrl: (path) => `http://127.0.0.1:${plainPort}${path}`,
    // The requests so far, both ports together: "GET /path accept".
    requests: async () => (await readFile(join(folder, 'requests.log'), 'utf8').catch(() => ''))
      .split('\n').filter(Boolean),
    stop: () => proc.stdin.end(),
  };
}

// A minisign key pair in the folder; its public key as the configuration carries it.
export async function makeKey(folder, name) {
  execFileSync('minisign', ['-G', '-W', '-f', '-p', join(folder, `${name}.pub`), '-s', join(folder, `${name}.key`)],
    { stdio: 'ignore' });
  return (await readFile(join(folder, `${name}.pub`))).toString('base64');
}

// The signature of a file in the folder as a manifest carries it, with minisign's own
// trusted comment unless one is given.
export async function sign(folder, key, file, { trusted } = {}) {
  const sig = join(folder, `${file}.${key}.minisig`);
  execFileSync('minisign', ['-S', '-W', '-s', join(folder, `${key}.key`), '-m', join(folder, file), '-x', sig,
    ...(trusted ? ['-t', trusted] : [])], { stdio: 'ignore' });
  return (await readFile(sig)).toString('base64');
}
