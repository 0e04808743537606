// The tuning every body shares, as the body configuration files build it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadKits } from './support/kits.mjs';

const BODIES = ['NANO_CONFIG', 'DROP_CONFIG', 'FUR_CONFIG', 'FLAME_CONFIG', 'CRAFT_CONFIG'];

test('each body gets its own copy of the shared keys, its own values laid over them key by key', () => {
  const win = loadKits(['body-defaults.js', 'nano.config.js', 'drop.config.js', 'fur.config.js', 'flame.config.js', 'craft.config.js']);
  for (const name of BODIES) {
    const cfg = win[name];
    assert.equal(cfg.maxDpr, 2, name);
    assert.equal(cfg.palette, 'cyan', name);
    assert.equal(cfg.walk.time, 0.75, name);
    assert.deepEqual([...cfg.eye.blinkEvery], [2.6, 6.5], name);
    assert.equal(cfg.eye.trackRadius, 300, name);
  }
  // A body that names part of a group keeps the rest of it.
  assert.deepEqual([win.FLAME_CONFIG.eye.sizeRatio, win.FLAME_CONFIG.eye.gapRatio, win.FLAME_CONFIG.eye.blinkFor], [0.28, 0.32, 0.14]);
  assert.deepEqual([win.NANO_CONFIG.eye.forward, win.NANO_CONFIG.eye.sizeRatio], [0.88, 0.30]);
  assert.equal('fill' in win.NANO_CONFIG, false);

  // The pages write into the configurations live: one body's change stays its own.
  win.DROP_CONFIG.walk.time = 2;
  win.DROP_CONFIG.eye.blinkEvery[0] = 9;
  win.DROP_CONFIG.eye.sizeRatio = 0.5;
  for (const name of BODIES.filter((n) => n !== 'DROP_CONFIG')) {
    assert.equal(win[name].walk.time, 0.75, name);
    assert.equal(win[name].eye.blinkEvery[0], 2.6, name);
    assert.notEqual(win[name].eye.sizeRatio, 0.5, name);
  }
});
