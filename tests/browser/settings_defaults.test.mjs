// The settings window's defaults against the bodies: every key the pet page routes into a
// body's configuration (or into the idle behaviours) starts there at the value the window
// shows, so a pet that never received a setting looks as the window says.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync } from 'node:fs';
import { join } from 'node:path';
import { startHarness, uiRoot } from './harness.mjs';

let h;
before(async () => { h = await startHarness(); });
after(async () => { await h.close(); });

test('each default of the settings window equals the value in the body it is routed to', async () => {
  const p = await h.open('pet.html', { responses: { cfgAll: {} } });
  await p.goto();
  await p.page.addScriptTag({ url: 'src/settings-controls.js' });
  const report = await p.page.evaluate(() => {
    const get = (obj, path) => path.split('.').reduce((o, k) => (o == null ? undefined : o[k]), obj);
    const defaults = window.KestrowSettingsControls.DEFAULTS;
    const out = { loaded: [], mismatches: [], checked: 0 };
    for (const table of TUNING) {
      const config = window[table.config];
      if (!config) continue;
      out.loaded.push(table.config);
      if (config.palette !== defaults.palette) out.mismatches.push([table.config, 'palette', config.palette]);
      for (const [key, path] of table.paths) {
        if (!(key in defaults)) continue;
        out.checked += 1;
        const v = get(config, path);
        if (v !== defaults[key]) out.mismatches.push([table.config, key, v, defaults[key]]);
      }
    }
    for (const [key, field] of LIFE_KEYS) {
      out.checked += 1;
      const v = window.KestrowBehaviors.DEFAULTS[field];
      if (v !== defaults[key]) out.mismatches.push(['KestrowBehaviors', key, v, defaults[key]]);
    }
    return out;
  });
  // Every configuration file in ui/src is loaded by the pet page and routed.
  const present = readdirSync(join(uiRoot(), 'src')).filter((f) => f.endsWith('.config.js'))
    .map((f) => f.replace('.config.js', '').toUpperCase() + '_CONFIG').sort();
  assert.deepEqual([...report.loaded].sort(), present);
  assert.ok(report.checked >= 19, String(report.checked));
  assert.deepEqual(report.mismatches, []);
});
