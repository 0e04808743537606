// Keeps the pet window whole on screen when its compositor redraws only what changed.
//
// On software OpenGL the pet window is composited from its damaged part alone, which is what
// makes a resting pet cheap: only the box round the body is redrawn. But the engine misses
// layers that appear, vanish or fade over the page (the input bar, the sign-in card, the
// bubble), which then show half painted or leave a trace behind. So whenever the page
// changes beyond the body's own drawing, or a user acts in it, and all the while a panel or
// the bubble shows, the body is asked to clear its whole window-sized canvas for a while:
// that damages the whole window, and the compositor redraws everything.
//
// Publishes the global KestrowFullRedraw = { watch, HOLD_MS, EVENTS }.
//   watch({ doc, win, MutationObserver, redraw }) -> { poke(), stop() }
//     redraw(ms)   asks the body to redraw the whole window for the next ms milliseconds
//     poke()       the page changed (a panel shows): redraw the whole window for HOLD_MS
//   Watched: every change in the document (elements, attributes, text) and the EVENTS.
(function (root) {
  'use strict';

  // Longer than the page's longest transition, so a fade is redrawn to its end.
  const HOLD_MS = 1500;

  // User actions that may change what the page shows without touching the document
  // (typing into a field, focus rings, scrolling), the starts and ends of transitions and
  // animations, which the compositor may run on its own, and the window shown again.
  const EVENTS = [
    'keydown', 'input', 'pointerdown', 'pointerup', 'wheel', 'focusin', 'focusout', 'scroll',
    'transitionrun', 'transitionend', 'transitioncancel', 'animationstart', 'animationend',
    'visibilitychange',
  ];

  function watch(opts) {
    const doc = opts.doc;
    const win = opts.win;
    const redraw = opts.redraw;
    let stopped = false;

    function poke() {
      if (!stopped) redraw(HOLD_MS);
    }

    const Observer = opts.MutationObserver;
    const observer = Observer ? new Observer(poke) : null;
    if (observer) {
      observer.observe(doc.documentElement || doc, {
        subtree: true, childList: true, attributes: true, characterData: true,
      });
    }
    for (const type of EVENTS) win.addEventListener(type, poke, true);

    return {
      poke,
      stop() {
        if (stopped) return;
        stopped = true;
        if (observer) observer.disconnect();
        for (const type of EVENTS) win.removeEventListener(type, poke, true);
      },
    };
  }

  root.KestrowFullRedraw = { watch, HOLD_MS, EVENTS };
})(typeof window !== 'undefined' ? window : globalThis);
