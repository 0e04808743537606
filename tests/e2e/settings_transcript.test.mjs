// The settings and transcript commands from real pages: a change made in the settings
// window reaches the pet as "cfg:apply" and lands in settings.json; a transcript line
// reaches every listening page and transcript.json.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { startPetDesktop, waitFor } from './harness.mjs';

let desk;
let app;
let pet;
let settings;
before(async () => {
  ({ desk, app, pet } = await startPetDesktop());
  await pet.eval('window.kestrow.openSettings()');
  settings = await app.page('/settings.html');
  const listen = `window.__seen = [];
    for (const n of ['cfg:apply', 'transcript:append', 'store:changed', 'auth:session']) {
      window.kestrow.on(n, (p) => window.__seen.push([n, p]));
    }
    true`;
  await pet.eval(listen);
  await settings.eval(listen);
});
after(async () => {
  await app?.stop();
  await desk?.stop();
});

const dataFile = (name) => readFile(join(app.config, 'com.kestrow.shell', name), 'utf8');
const seen = (page, name) => page.eval(`window.__seen.filter(([n]) => n === ${JSON.stringify(name)}).map(([, p]) => p)`);

test('a setting changed in the settings window is stored and applied live on the pet', async () => {
  await settings.eval(`window.kestrow.cfgSet('palette', 'gold'); true`);
  await waitFor('cfg:apply on the pet', async () => (await seen(pet, 'cfg:apply')).length === 1);
  assert.deepEqual(await seen(pet, 'cfg:apply'), [{ key: 'palette', value: 'gold' }]);
  assert.equal(await dataFile('settings.json'), '{\n  "petConfig": {\n    "palette": "gold"\n  }\n}');
  assert.equal(await pet.eval('NANO_CONFIG.palette'), 'gold');
  assert.deepEqual(await settings.eval('window.kestrow.cfgAll()'), { palette: 'gold' });
});

test('a transcript line reaches every listening page and the file', async () => {
  await pet.eval(`window.kestrow.said('user', '你好'); true`);
  for (const page of [pet, settings]) {
    await waitFor('transcript:append', async () => (await seen(page, 'transcript:append')).length === 1);
  }
  const [entry] = await seen(settings, 'transcript:append');
  assert.equal(entry.content, '你好');
  assert.equal(entry.role, 'user');
  assert.deepEqual(JSON.parse(await dataFile('transcript.json')), [entry]);
  assert.deepEqual(await settings.eval('window.kestrow.transcript()'), [entry]);
});

test('slots and the session are shared by every window; the token never reaches the disk', async () => {
  await settings.eval(`window.kestrow.storeSet('watches', [{ id: 'w1', kind: 'file' }])`);
  assert.deepEqual(await pet.eval(`window.kestrow.storeGet('watches')`), [{ id: 'w1', kind: 'file' }]);
  await waitFor('store:changed on the pet', async () => (await seen(pet, 'store:changed')).length === 1);

  const session = { token: 'tok-123', user: { userId: 'u1' }, serverUrl: 'https://svc.invalid', account: '13800000000' };
  await pet.eval(`window.kestrow.publishSession(${JSON.stringify(session)}); true`);
  await waitFor('auth:session on settings', async () => (await seen(settings, 'auth:session')).length === 1);
  assert.deepEqual(await settings.eval('window.kestrow.currentSession ? window.kestrow.currentSession() : null'), session);
  const stored = await dataFile('settings.json');
  assert.ok(!stored.includes('tok-123'));
  assert.equal(JSON.parse(stored).account, '13800000000');
  await settings.eval('window.kestrow.logout(); true');
  await waitFor('signed out on the pet', async () => (await seen(pet, 'auth:session')).at(-1) === null);
  assert.equal(await pet.eval('window.kestrow.currentSession()'), null);
});
