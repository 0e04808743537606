// Keeps the pet window whole on screen when its compositor redraws only what changed.
//
// On software OpenGL the pet window is composited from its damaged part alone, which is what
// makes a resting pet cheap: only the box round the body is redrawn. But the engine misses
// layers that appear, vanish, move or fade over the page (the input bar, the sign-in card,
// the bubble), which then show half painted or leave a trace behind. So whenever the page
// changes beyond the body's own drawing, or a user acts in it, a transparent surface
// stretched over the window is cleared for a few frames where the change is (the whole
// window when that is not known): that damages the place, and the compositor redraws
// everything there. A panel that shows and does not change is cleared again only where it
// is, on the frames the body draws anyway: the compositor may take a fresh buffer, which
// holds only what was redrawn into it, and the panel would vanish from the screen.
//
// Publishes the global KestrowFullRedraw = { watch, surface, sameShapes, spanOf, CHANGE_MS,
// SETTLE_MS, LEAST_FRAMES, SHADOW_PX, CELL_PX, EVENTS, SETTLE_EVENTS }.
//   watch({ doc, win, MutationObserver, redraw, keep }) -> { poke(), shapes(list), stop() }
//     redraw(ms, box) asks for the whole window, or only the box {x0, y0, x1, y1} (CSS px),
//                  to be redrawn for the next ms milliseconds
//     keep(box)    (optional) the box round the panels on screen, shadows included, or
//                  null when none shows: redrawn on every frame while they show
//     poke()       the page changed: redraw the whole window for CHANGE_MS
//     shapes(list) the panels on screen now ({x, y, w, h} each, in the page's order): a
//                  list that differs from the last one (a panel shown, moved, resized or
//                  gone) redraws where the panels were and are, shadows included, for
//                  CHANGE_MS, or SETTLE_MS when a panel appeared; the box round the list
//                  goes to keep
//   Watched: every change in the document (elements, attributes, text) and the EVENTS are
//   changes, except the moves of panels (the style of an element marked data-placed),
//   which shapes reports with their place; after the SETTLE_EVENTS the picture may go on
//   changing for a while without the page knowing (a fade the compositor runs on its own,
//   a window shown again), so they are redrawn for SETTLE_MS.
//   surface({ doc, win, frames }) -> { redraw(ms, box), keep(box), el(), destroy() }
//     the transparent surface: a canvas over the whole window (under everything else) with
//     one backing pixel per CELL_PX square, cleared on the frames of `frames` (the page's
//     KestrowFrames clock: the first at once, the others at the pace the body keeps) for at
//     least ms and at least LEAST_FRAMES frames, so that every buffer the compositor takes
//     turns with gets the change; keep(box) clears that box on each of those frames until
//     keep(null). Made on first use.
(function (root) {
  'use strict';

  // A change is painted by the frame that follows it: the least frames are enough.
  const CHANGE_MS = 0;
  // Longer than the page's longest transition, so a fade is redrawn to its end.
  const SETTLE_MS = 1500;
  // Frames every redraw lasts at least, however short its time: the compositor takes turns
  // with its buffers, also for the caret's blinks in between, and each must get the change.
  // Watched on screen: six left a stale buffer now and then, thirty never did.
  const LEAST_FRAMES = 30;
  // How far a panel's shadow reaches past its box (the page's shadows blur 30 px and drop 10).
  const SHADOW_PX = 48;
  // Side of the window square one backing pixel of the surface stands for. Watched on
  // screen: the part cleared of a coarser surface does not always reach the compositor.
  const CELL_PX = 1;

  // User actions that may change what the page shows without touching the document
  // (typing into a field, focus rings, scrolling), and the ends of transitions and animations.
  const EVENTS = [
    'keydown', 'input', 'pointerdown', 'pointerup', 'wheel', 'focusin', 'focusout', 'scroll',
    'transitionend', 'transitioncancel', 'animationend',
  ];
  const SETTLE_EVENTS = ['transitionrun', 'animationstart', 'visibilitychange'];

  // Whether two lists of panel rectangles are the same, to the whole pixel.
  function sameShapes(a, b) {
    if (!a || !b || a.length !== b.length) return false;
    for (let i = 0; i < a.length; i++) {
      const p = a[i];
      const q = b[i];
      if (Math.round(p.x) !== Math.round(q.x) || Math.round(p.y) !== Math.round(q.y)
        || Math.round(p.w) !== Math.round(q.w) || Math.round(p.h) !== Math.round(q.h)) return false;
    }
    return true;
  }

  // The box {x0, y0, x1, y1} round the rectangles of both lists that are not in the other
  // (so a panel that stayed where it was is left out), widened by pad; null when none.
  function spanOf(a, b, pad) {
    let x0 = Infinity, y0 = Infinity, x1 = -Infinity, y1 = -Infinity;
    const add = (list, other) => {
      for (const r of list) {
        if (other.some((o) => sameShapes([r], [o]))) continue;
        x0 = Math.min(x0, r.x); y0 = Math.min(y0, r.y);
        x1 = Math.max(x1, r.x + r.w); y1 = Math.max(y1, r.y + r.h);
      }
    };
    add(a, b);
    add(b, a);
    if (x0 === Infinity) return null;
    return { x0: x0 - pad, y0: y0 - pad, x1: x1 + pad, y1: y1 + pad };
  }

  // A style change of a panel the page places itself: its move is told through shapes.
  function placedMove(rec) {
    return rec.type === 'attributes' && rec.attributeName === 'style'
      && !!rec.target && typeof rec.target.hasAttribute === 'function' && rec.target.hasAttribute('data-placed');
  }

  function watch(opts) {
    const doc = opts.doc;
    const win = opts.win;
    const redraw = opts.redraw;
    let stopped = false;
    let lastShapes = [];

    function poke() {
      if (!stopped) redraw(CHANGE_MS, null);
    }

    function settle() {
      if (!stopped) redraw(SETTLE_MS, null);
    }

    function shapes(list) {
      const now = Array.isArray(list) ? list.map((r) => ({ x: r.x, y: r.y, w: r.w, h: r.h })) : [];
      if (!stopped && typeof opts.keep === 'function') opts.keep(spanOf([], now, SHADOW_PX));
      if (sameShapes(now, lastShapes)) return;
      const box = spanOf(lastShapes, now, SHADOW_PX);
      const shown = now.length > lastShapes.length;
      lastShapes = now;
      if (stopped || !box) return;
      // A panel that appears is painted by the engine in its own time, which on a loaded
      // machine may come after a few frames: it gets a settle's worth. A move or a panel
      // gone is drawn at once.
      redraw(shown ? SETTLE_MS : CHANGE_MS, box);
    }

    function changed(records) {
      if (!records || !records.length || !records.every(placedMove)) poke();
    }

    const Observer = opts.MutationObserver;
    const observer = Observer ? new Observer(changed) : null;
    if (observer) {
      observer.observe(doc.documentElement || doc, {
        subtree: true, childList: true, attributes: true, characterData: true,
      });
    }
    for (const type of EVENTS) win.addEventListener(type, poke, true);
    for (const type of SETTLE_EVENTS) win.addEventListener(type, settle, true);

    return {
      poke,
      shapes,
      stop() {
        if (stopped) return;
        stopped = true;
        if (typeof opts.keep === 'function') opts.keep(null);
        if (observer) observer.disconnect();
        for (const type of EVENTS) win.removeEventListener(type, poke, true);
        for (const type of SETTLE_EVENTS) win.removeEventListener(type, settle, true);
      },
    };
  }

  const SURFACE_STYLE = 'position:fixed;left:0;top:0;width:100%;height:100%;z-index:0;pointer-events:none;';

  function surface(opts) {
    const doc = opts.doc;
    const win = opts.win;
    const frames = opts.frames;
    const now = opts.now || (() => win.performance.now());
    let el = null;
    let ctx = null;
    let until = 0;          // now() until which the surface is cleared every frame
    let left = 0;           // frames still cleared, whatever the time
    let box = null;         // what is cleared: {x0, y0, x1, y1} in CSS px, or null for all
    let whole = false;
    let kept = null;        // cleared on every frame while set: {x0, y0, x1, y1} in CSS px
    let request = 0;

    function make() {
      if (el) return;
      el = doc.createElement('canvas');
      el.className = 'kestrow-damage';
      el.style.cssText = SURFACE_STYLE;
      el.setAttribute('aria-hidden', 'true');
      (doc.body || doc.documentElement).insertBefore(el, (doc.body || doc.documentElement).firstChild);
      ctx = el.getContext('2d');
    }

    // The backing store follows the window, a pixel for every CELL_PX square.
    function fit() {
      const w = Math.max(1, Math.ceil((win.innerWidth || 0) / CELL_PX));
      const h = Math.max(1, Math.ceil((win.innerHeight || 0) / CELL_PX));
      if (el.width !== w) el.width = w;
      if (el.height !== h) el.height = h;
    }

    function clearBox(b) {
      const x0 = Math.max(0, Math.floor(b.x0 / CELL_PX));
      const y0 = Math.max(0, Math.floor(b.y0 / CELL_PX));
      const x1 = Math.min(el.width, Math.ceil(b.x1 / CELL_PX));
      const y1 = Math.min(el.height, Math.ceil(b.y1 / CELL_PX));
      if (x1 > x0 && y1 > y0) ctx.clearRect(x0, y0, x1 - x0, y1 - y0);
    }

    function frame() {
      request = 0;
      if (!ctx) return;
      const active = left > 0 || now() < until;
      if (!active) {
        box = null;
        whole = false;
      }
      if (!active && !kept) return;
      fit();
      if (active && (whole || !box)) {
        ctx.clearRect(0, 0, el.width, el.height);
      } else {
        if (active) clearBox(box);
        if (kept) clearBox(kept);
      }
      if (left > 0) left -= 1;
      request = frames.request(frame);
    }

    return {
      redraw(ms, where) {
        make();
        if (!ctx) return;
        const busy = left > 0 || now() < until;
        if (!busy) {
          whole = !where;
          box = where ? { ...where } : null;
        } else if (!where) {
          whole = true;
        } else if (!whole) {
          box = box ? {
            x0: Math.min(box.x0, where.x0), y0: Math.min(box.y0, where.y0),
            x1: Math.max(box.x1, where.x1), y1: Math.max(box.y1, where.y1),
          } : { ...where };
        }
        until = Math.max(busy ? until : 0, now() + (typeof ms === 'number' && ms > 0 ? ms : 0));
        left = LEAST_FRAMES;
        if (!request) request = frames.request(frame);
        // Only the wait for the next frame is cut short; the pace stays the body's.
        if (typeof frames.pace === 'function' && typeof frames.rate === 'function') {
          const rate = frames.rate();
          frames.pace(0);
          frames.pace(rate);
        }
      },
      keep(where) {
        kept = where ? { ...where } : null;
        if (!kept) return;
        make();
        if (ctx && !request) request = frames.request(frame);
      },
      el: () => el,
      destroy() {
        if (request) frames.cancel(request);
        request = 0;
        if (el) el.remove();
        el = null;
        ctx = null;
      },
    };
  }

  root.KestrowFullRedraw = {
    watch, surface, sameShapes, spanOf, CHANGE_MS, SETTLE_MS, LEAST_FRAMES, SHADOW_PX, CELL_PX, EVENTS, SETTLE_EVENTS,
  };
})(typeof window !== 'undefined' ? window : globalThis);
