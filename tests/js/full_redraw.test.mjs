// The pet page's full-redraw watch: any change to the document, a user action or a poke
// asks the body to redraw the whole window for a while; stop takes everything away.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadKits } from './support/kits.mjs';

function fakes() {
  const listeners = new Map();
  const win = {
    addEventListener(type, fn, capture) { assert.equal(capture, true); listeners.set(type, fn); },
    removeEventListener(type, fn) { if (listeners.get(type) === fn) listeners.delete(type); },
  };
  const observers = [];
  class MutationObserver {
    constructor(fn) { this.fn = fn; this.on = false; observers.push(this); }
    observe(target, opts) { this.target = target; this.opts = opts; this.on = true; }
    disconnect() { this.on = false; }
  }
  const doc = { documentElement: { tag: 'html' } };
  return { win, doc, listeners, observers, MutationObserver };
}

test('changes, user actions and pokes each ask for a whole redraw; stop ends it', () => {
  const { KestrowFullRedraw: kit } = loadKits(['full-redraw.js']);
  const f = fakes();
  const asked = [];
  const w = kit.watch({ doc: f.doc, win: f.win, MutationObserver: f.MutationObserver, redraw: (ms) => asked.push(ms) });

  const [obs] = f.observers;
  assert.equal(obs.target, f.doc.documentElement);
  assert.deepEqual({ ...obs.opts }, { subtree: true, childList: true, attributes: true, characterData: true });
  obs.fn([{ type: 'attributes' }]);
  for (const type of ['keydown', 'input', 'transitionend', 'animationstart', 'visibilitychange']) f.listeners.get(type)({ type });
  w.poke();
  assert.deepEqual(asked, Array(7).fill(kit.HOLD_MS));
  assert.ok(kit.HOLD_MS >= 1000, 'longer than a panel fade');

  w.stop();
  assert.equal(obs.on, false);
  assert.equal(f.listeners.size, 0);
  w.poke();
  assert.equal(asked.length, 7, 'nothing after stop');
});
