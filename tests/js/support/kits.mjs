// Loads the page kits (classic scripts that publish one global each) into a node:vm
// context that stands in for a page: a window that is the global object, a document
// with nothing in it, a localStorage kept in a Map and a frame queue driven by hand.
import vm from 'node:vm';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

const UI_SRC = join(import.meta.dirname, '..', '..', '..', 'ui', 'src');

export class MemoryStorage {
  constructor(entries = {}) {
    this.map = new Map(Object.entries(entries));
    this.failing = false;
  }
  getItem(k) {
    if (this.failing) throw new Error('storage unavailable');
    return this.map.has(k) ? this.map.get(k) : null;
  }
  setItem(k, v) {
    if (this.failing) throw new Error('storage unavailable');
    this.map.set(k, String(v));
  }
  removeItem(k) {
    if (this.failing) throw new Error('storage unavailable');
    this.map.delete(k);
  }
}

// A page-like context with the named scripts of ui/src loaded in order.
export function loadKits(files, { localStorage = new MemoryStorage() } = {}) {
  const frames = [];
  const sandbox = {
    console,
    localStorage,
    document: { createElement: () => ({}), getElementById: () => null },
    requestAnimationFrame: (fn) => frames.push(fn),
    cancelAnimationFrame: () => {},
    performance: { now: () => 0 },
  };
  sandbox.window = sandbox;
  const context = vm.createContext(sandbox);
  for (const f of files) {
    vm.runInContext(readFileSync(join(UI_SRC, f), 'utf8'), context, { filename: f });
  }
  return context;
}

// A wall clock in milliseconds and a frame queue, driven by the test.
export function makeTime(startMs = Date.UTC(2026, 0, 15, 12, 0, 0)) {
  let pending = null;
  const t = {
    ms: startMs,
    now: () => t.ms,
    // A frame clock: one frame asked for at a time, run by run().
    frames: {
      request: (fn) => {
        pending = fn;
        return 1;
      },
      cancel: () => {
        pending = null;
      },
    },
    // Runs animation frames at fps for the given seconds of wall-clock time.
    run(seconds, fps = 30, each) {
      const n = Math.round(seconds * fps);
      for (let i = 0; i < n; i++) {
        t.ms += 1000 / fps;
        const fn = pending;
        pending = null;
        if (fn) fn();
        if (each) each(t);
      }
    },
    frame() {
      t.run(1 / 30);
    },
  };
  return t;
}
