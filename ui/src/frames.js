// The page's paced frame clock. Everything that animates with the pet (the body, its idle
// life) asks this clock for its next frame instead of asking the browser directly, so that
// one decision sets how often the page draws: every display frame while something moves,
// fewer while the pet rests (a window-sized canvas redrawn sixty times a second costs a
// software-rendered desktop whole cores).
//
// Publishes the global KestrowFrames = { create, page }.
//   create(env) -> clock   env may replace requestAnimationFrame, cancelAnimationFrame,
//                          setTimeout, clearTimeout, now() and reportError (tests);
//                          env.paced false: every frame asked for is drawn (developer
//                          pages that step frames by hand)
//   page()      -> clock   the page's one shared clock, made on first use
// A clock:
//   request(fn) -> id      fn(now) runs at the next frame; once, like requestAnimationFrame
//   cancel(id)
//   pace(fps)              the most frames a second wanted from now on; 0 = every display
//                          frame, which also cuts a pending wait short
//   rate()                 the current pace
// Paced frames wait with a timer and then ask for one animation frame, so the browser never
// wakes up for frames nobody draws.
(function (root) {
  'use strict';

  // A paced frame is asked for this much before its time is up, so that the display frame
  // it lands on is the first one due rather than the one after.
  const EARLY_MS = 2;

  function create(env) {
    env = env || {};
    const raf = env.requestAnimationFrame || ((fn) => root.requestAnimationFrame(fn));
    const caf = env.cancelAnimationFrame || ((h) => root.cancelAnimationFrame(h));
    const setTimer = env.setTimeout || ((fn, ms) => root.setTimeout(fn, ms));
    const clearTimer = env.clearTimeout || ((h) => root.clearTimeout(h));
    const now = env.now || (() => root.performance.now());
    const paced = env.paced !== false;
    const report = env.reportError || ((err) => {
      if (typeof root.reportError === 'function') root.reportError(err);
      else root.console.error(err);
    });

    let fps = 0;
    let queue = new Map();
    let nextId = 1;
    let frameHandle = 0;
    let timer = null;
    let lastFrame = null;
    let running = false; // inside a frame: requests are scheduled once it is over

    function askFrame() {
      timer = null;
      if (!frameHandle && queue.size > 0) frameHandle = raf(tick);
    }

    function schedule() {
      if (running || frameHandle || timer !== null || queue.size === 0) return;
      const wait = paced && fps > 0 && lastFrame !== null ? lastFrame + 1000 / fps - EARLY_MS - now() : 0;
      if (wait > 0) timer = setTimer(askFrame, wait);
      else askFrame();
    }

    function stop() {
      if (frameHandle) caf(frameHandle);
      frameHandle = 0;
      if (timer !== null) clearTimer(timer);
      timer = null;
    }

    function tick(t) {
      frameHandle = 0;
      lastFrame = typeof t === 'number' && Number.isFinite(t) ? t : now();
      const due = queue;
      queue = new Map();
      running = true;
      try {
        for (const fn of due.values()) {
          try {
            fn(lastFrame);
          } catch (err) {
            // One failing animation must not stop the others; the error still shows.
            report(err);
          }
        }
      } finally {
        running = false;
        schedule();
      }
    }

    return {
      request(fn) {
        const id = nextId++;
        queue.set(id, fn);
        schedule();
        return id;
      },
      cancel(id) {
        queue.delete(id);
        if (queue.size === 0) stop();
      },
      pace(n) {
        const next = typeof n === 'number' && n > 0 ? n : 0;
        if (next === fps) return;
        fps = next;
        // A wait that is longer than the new pace allows is cut short.
        if (timer !== null) {
          clearTimer(timer);
          timer = null;
          schedule();
        }
      },
      rate: () => fps,
    };
  }

  let shared = null;
  function page() {
    if (!shared) shared = create();
    return shared;
  }

  root.KestrowFrames = { create, page };
})(typeof window !== 'undefined' ? window : globalThis);
