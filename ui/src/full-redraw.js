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
// SETTLE_MS, LEAST_FRAMES, SHADOW_PX, CELL_PX, BODY_PAD, KEPT_PAD, BODY_GRID, BODY_MS, TAIL_FRAMES,
// TAIL_MS, CARET_PAD, EVENTS, SETTLE_EVENTS, HOVER_EVENTS, caretBox }.
//   watch({ doc, win, MutationObserver, redraw, keep, hovers }) -> { poke(), settle(), shapes(list), stop() }
//     redraw(ms, box) asks for the whole window, or only the box {x0, y0, x1, y1} (CSS px),
//                  to be redrawn for the next ms milliseconds
//     keep(box)    (optional) the box round the panels on screen, shadows included, or
//                  null when none shows: redrawn on every frame while they show
//     poke()       the page changed: redraw the whole window for CHANGE_MS
//     settle()     the window shows afresh (its compositor came or went): redraw the whole
//                  window for SETTLE_MS, as after the SETTLE_EVENTS
//     shapes(list) the panels on screen now ({x, y, w, h} each, in the page's order): a
//                  list that differs from the last one (a panel shown, moved, resized or
//                  gone) redraws where the panels were and are, shadows included, for
//                  CHANGE_MS, or SETTLE_MS when a panel appeared; the box round the list
//                  goes to keep
//   Watched: every change in the document (elements, attributes, text), the EVENTS and the
//   HOVER_EVENTS over what hovers(target) accepts (everything without it) are changes,
//   except the moves of panels (the style of an element marked data-placed), which shapes
//   reports with their place; after the SETTLE_EVENTS the picture may go on
//   changing for a while without the page knowing (a fade the compositor runs on its own,
//   a window shown again), so they are redrawn for SETTLE_MS.
//   surface({ doc, win, area, frames, paint, body, focus, whole }) -> { redraw(ms, box), keep(box), sync(), el(), destroy() }
//     the transparent surface: a canvas over the part of the window the page is drawn in
//     (area() -> {x, y, w, h} in CSS px, see page-view.js; the viewport without it), under
//     everything else, with
//     one backing pixel per CELL_PX square, cleared on the frames of `frames` (the page's
//     KestrowFrames clock: the first at once, the others at the pace the body keeps) for at
//     least ms and at least LEAST_FRAMES frames, so that every buffer the compositor takes
//     turns with gets the change; on every display frame (win's requestAnimationFrame)
//     while a transition or an animation of the page runs, so that every frame the engine
//     makes for it carries the change too. With `paint` a redraw also clears where the body
//     is shown: those frames come between the body's own. keep(box) clears that box on
//     each of those frames until keep(null). Made on first use.
//     With `paint` the window keeps what it showed wherever a frame does not change it:
//     paint(areas) is told where the next frames change ({x, y, w, h} each, CSS px), or
//     null for the whole window, whenever that differs from what it was last told. That is
//     the body's drawing (body() lists its boxes; the box round them and round where they
//     were over the last BODY_MS, widened by BODY_PAD (KEPT_PAD while panels show) and out
//     to the BODY_GRID, so that what moves between two syncs stays inside and where it was
//     is cleared on screen too), what a redraw asked for, and where the focused field's
//     caret blinks (focus() gives that box, see caretBox, or null). A panel that stays is
//     then left out: the window keeps it.
//     So keep(box) clears only where the panels meet the body's area, which the body's
//     frames would otherwise show without them, and the caret's box. A redraw leaves the
//     areas TAIL_FRAMES frames (and TAIL_MS) before its clears end, so that the window has
//     stopped showing it before its frames stop being drawn whole. The areas are looked at
//     on every frame the surface clears, on redraw, and on sync() (the body moved, a panel
//     came or went).
//     While whole() (optional) says so, every frame is drawn and shown whole, as during a
//     redraw of the whole window: a panel whose content the engine draws on a layer of its
//     own (one that scrolls) is not drawn again where only the body's area is cleared.
//   caretBox(field, { win, measure }) -> {x0, y0, x1, y1} | null
//     where the caret of a focused one-line text field blinks: a strip CARET_PAD wide each
//     side of it, the field's inner height tall (CSS px). measure(text, font) gives a
//     text's width. The whole field when the caret's place is not known from its text
//     alone (a selection, a password, right-to-left or centred text), its focus ring
//     included; null for a field that is not shown.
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
  // How far past its canvases the body's area reaches: the canvas that follows the body
  // moves by a little more than its slack at a time, between two looks of the page.
  const BODY_PAD = 32;
  // The same while panels show: the areas are looked at on every frame then, the body takes
  // no walks, and the smaller the area, the less of the panels is drawn again each frame.
  const KEPT_PAD = 8;
  // The body's area is widened to this grid, so that the bob does not change it every frame.
  const BODY_GRID = 16;
  // How long a place the body's drawing left still counts as changing.
  const BODY_MS = 300;
  // The last frames of a redraw, still cleared but no longer shown as changing.
  const TAIL_FRAMES = 4;
  const TAIL_MS = 250;

  // User actions that may change what the page shows without touching the document
  // (typing into a field, focus rings, scrolling), and the ends of transitions and animations.
  const EVENTS = [
    'keydown', 'input', 'pointerdown', 'pointerup', 'wheel', 'focusin', 'focusout', 'scroll',
    'transitionend', 'transitioncancel', 'animationend', 'selectionchange',
  ];
  // The pointer entering or leaving an element: a hover style may change (only where
  // opts.hovers(target) says so, when given).
  const HOVER_EVENTS = ['pointerover', 'pointerout'];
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

  // The box round a list of boxes {x0, y0, x1, y1}.
  function boxRound(list) {
    let x0 = Infinity, y0 = Infinity, x1 = -Infinity, y1 = -Infinity;
    for (const b of list) {
      x0 = Math.min(x0, b.x0); y0 = Math.min(y0, b.y0);
      x1 = Math.max(x1, b.x1); y1 = Math.max(y1, b.y1);
    }
    return { x0, y0, x1, y1 };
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
    function hovered(e) {
      if (typeof opts.hovers !== 'function' || opts.hovers(e && e.target)) poke();
    }

    for (const type of EVENTS) win.addEventListener(type, poke, true);
    for (const type of SETTLE_EVENTS) win.addEventListener(type, settle, true);
    for (const type of HOVER_EVENTS) win.addEventListener(type, hovered, true);

    return {
      poke,
      settle,
      shapes,
      stop() {
        if (stopped) return;
        stopped = true;
        if (typeof opts.keep === 'function') opts.keep(null);
        if (observer) observer.disconnect();
        for (const type of EVENTS) win.removeEventListener(type, poke, true);
        for (const type of SETTLE_EVENTS) win.removeEventListener(type, settle, true);
        for (const type of HOVER_EVENTS) win.removeEventListener(type, hovered, true);
      },
    };
  }

  // Room each side of the caret's measured place: the caret's own width, and the kerning
  // and rounding a width measured off the field may miss.
  const CARET_PAD = 6;
  // How far a field's focus ring reaches past its box.
  const RING_PX = 4;

  const SURFACE_STYLE = 'position:fixed;left:0;top:0;width:100%;height:100%;z-index:0;pointer-events:none;';

  function surface(opts) {
    const doc = opts.doc;
    const win = opts.win;
    const frames = opts.frames;
    const now = opts.now || (() => win.performance.now());
    const paint = typeof opts.paint === 'function' ? opts.paint : null;
    const forced = () => typeof opts.whole === 'function' && !!opts.whole();
    let el = null;
    let ctx = null;
    let until = 0;          // now() until which the surface is cleared every frame
    let left = 0;           // frames still cleared, whatever the time
    let box = null;         // what is cleared: {x0, y0, x1, y1} in CSS px, or null for all
    let whole = false;
    let kept = null;        // cleared on every frame while set: {x0, y0, x1, y1} in CSS px
    let request = null;     // the next frame asked for: {id, display} (display: the browser's own)
    let told;               // the areas paint was last told (undefined: never)

    function make() {
      if (el) return;
      el = doc.createElement('canvas');
      el.className = 'kestrow-damage';
      el.style.cssText = SURFACE_STYLE;
      el.setAttribute('aria-hidden', 'true');
      (doc.body || doc.documentElement).insertBefore(el, (doc.body || doc.documentElement).firstChild);
      ctx = el.getContext('2d');
    }

    // The backing store follows the part of the window the page is drawn in, a pixel for
    // every CELL_PX square.
    let at = { x: 0, y: 0 };  // the canvas's corner in the window
    function fit() {
      const a = typeof opts.area === 'function' ? opts.area() : { x: 0, y: 0, w: win.innerWidth, h: win.innerHeight };
      const w = Math.max(1, Math.ceil((a.w || 0) / CELL_PX));
      const h = Math.max(1, Math.ceil((a.h || 0) / CELL_PX));
      if (el.width !== w) el.width = w;
      if (el.height !== h) el.height = h;
      if (a.x !== at.x || a.y !== at.y || el.style.width !== a.w + 'px' || el.style.height !== a.h + 'px') {
        at = { x: a.x || 0, y: a.y || 0 };
        el.style.transform = at.x || at.y ? 'translate(' + at.x + 'px,' + at.y + 'px)' : '';
        el.style.width = a.w + 'px';
        el.style.height = a.h + 'px';
      }
    }

    function clearBox(b) {
      const x0 = Math.max(0, Math.floor((b.x0 - at.x) / CELL_PX));
      const y0 = Math.max(0, Math.floor((b.y0 - at.y) / CELL_PX));
      const x1 = Math.min(el.width, Math.ceil((b.x1 - at.x) / CELL_PX));
      const y1 = Math.min(el.height, Math.ceil((b.y1 - at.y) / CELL_PX));
      if (x1 > x0 && y1 > y0) ctx.clearRect(x0, y0, x1 - x0, y1 - y0);
    }

    const active = () => left > 0 || now() < until;
    // Whether the window is still told that the redraw changes it (see TAIL_FRAMES).
    const shownActive = () => left > TAIL_FRAMES || now() < until - TAIL_MS;

    // The box round the body's drawing now and over the last BODY_MS, widened by BODY_PAD
    // (where the body has just been, the engine clears what it drew, and that must show);
    // null before the body has drawn; and where the focused field's caret blinks while
    // panels show. Both looked at by look(), once for each sync.
    let seen = [];          // [{at, box}] of the last BODY_MS
    let body = null;
    let field = null;
    function look() {
      const t = now();
      const list = typeof opts.body === 'function' ? opts.body() || [] : [];
      if (list.length) seen.push({ at: t, box: boxRound(list) });
      seen = seen.filter((s) => t - s.at <= BODY_MS);
      const b = seen.length ? boxRound(seen.map((s) => s.box)) : null;
      const down = (v) => Math.floor(v / BODY_GRID) * BODY_GRID;
      const up = (v) => Math.ceil(v / BODY_GRID) * BODY_GRID;
      const pad = kept ? KEPT_PAD : BODY_PAD;
      body = b && { x0: down(b.x0 - pad), y0: down(b.y0 - pad), x1: up(b.x1 + pad), y1: up(b.y1 + pad) };
      field = kept && typeof opts.focus === 'function' ? opts.focus() || null : null;
    }

    function meet(a, b) {
      const m = { x0: Math.max(a.x0, b.x0), y0: Math.max(a.y0, b.y0), x1: Math.min(a.x1, b.x1), y1: Math.min(a.y1, b.y1) };
      return m.x1 > m.x0 && m.y1 > m.y0 ? m : null;
    }

    // What is cleared on every frame while panels show.
    function keptBoxes() {
      if (!kept) return [];
      if (!paint) return [kept];
      const list = body ? [meet(body, kept)].filter(Boolean) : [];
      if (field) list.push(field);
      return list;
    }

    // Where the next frames change, or null for everywhere.
    function areas() {
      if (forced() || (shownActive() && (whole || !box))) return null;
      const list = body ? [body] : [];
      if (field) list.push(field);
      if (shownActive() && box) list.push(box);
      if (!list.length) return null;
      return list.map((b) => ({ x: b.x0, y: b.y0, w: b.x1 - b.x0, h: b.y1 - b.y0 }));
    }

    function sync() {
      if (!paint) return;
      look();
      const list = areas();
      const same = told !== undefined && (list === null ? told === null
        : told !== null && sameShapes(list, told));
      if (same) return;
      told = list;
      paint(list);
    }

    // While a redraw lasts, every frame the engine makes must carry the clears: one it made
    // for a transition or an animation of the page (the bubble's fade and its breathing
    // outline) holds only the part that changed, where the window is shown more. So while
    // one runs, the next frame is the display's next, otherwise the body's pace; and where
    // the body is shown is cleared too (the body draws at its own pace).
    const running = () => typeof doc.getAnimations === 'function'
      && doc.getAnimations().some((a) => a.playState === 'running');

    function ask(display) {
      request = display
        ? { id: win.requestAnimationFrame(frame), display: true }
        : { id: frames.request(frame), display: false };
    }

    function frame() {
      request = null;
      if (!ctx) return;
      const on = active();
      if (!on) {
        box = null;
        whole = false;
      }
      sync();
      const all = forced();
      if (!on && !kept && !all) return;
      fit();
      if (all || (on && (whole || !box))) {
        ctx.clearRect(0, 0, el.width, el.height);
      } else {
        if (on) clearBox(box);
        if (on && paint && body) clearBox(body);
        for (const b of keptBoxes()) clearBox(b);
      }
      if (left > 0) left -= 1;
      ask(on && running());
    }

    function cancel() {
      if (request && request.display) win.cancelAnimationFrame(request.id);
      else if (request) frames.cancel(request.id);
      request = null;
    }

    return {
      redraw(ms, where) {
        make();
        if (!ctx) return;
        const busy = active();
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
        sync();
        if (!request) ask(false);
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
        if (ctx && !request) ask(false);
      },
      sync,
      el: () => el,
      destroy() {
        cancel();
        if (el) el.remove();
        el = null;
        ctx = null;
        if (paint && told !== null) paint(null);
        told = undefined;
      },
    };
  }

  // Field types whose text is drawn as it is typed, one line, so its width says where the
  // caret is.
  const PLAIN_TYPES = /^(text|search|tel|url|email|number)$/;

  function caretBox(field, opts) {
    const r = field.getBoundingClientRect();
    if (!(r.width > 0 && r.height > 0)) return null;
    const cs = opts.win.getComputedStyle(field);
    const px = (v) => parseFloat(v) || 0;
    const inner = {
      x0: r.left + px(cs.borderLeftWidth) + px(cs.paddingLeft),
      x1: r.right - px(cs.borderRightWidth) - px(cs.paddingRight),
      y0: r.top + px(cs.borderTopWidth),
      y1: r.bottom - px(cs.borderBottomWidth),
    };
    const whole = { x0: r.left - RING_PX, y0: r.top - RING_PX, x1: r.right + RING_PX, y1: r.bottom + RING_PX };
    const plain = field.tagName === 'INPUT' && PLAIN_TYPES.test(field.type || 'text')
      && cs.direction !== 'rtl' && !/^(center|right|end)$/.test(cs.textAlign);
    let start = null;
    try { start = field.selectionStart; } catch (e) { /* a field without a caret */ }
    if (!plain || typeof start !== 'number' || start !== field.selectionEnd) return whole;
    const width = opts.measure(String(field.value || '').slice(0, start), cs.font);
    if (!(width >= 0)) return whole;
    const x = Math.min(inner.x1, Math.max(inner.x0, inner.x0 + width - (field.scrollLeft || 0)));
    return { x0: x - CARET_PAD, y0: inner.y0, x1: x + CARET_PAD, y1: inner.y1 };
  }

  root.KestrowFullRedraw = {
    watch, surface, sameShapes, spanOf, CHANGE_MS, SETTLE_MS, LEAST_FRAMES, SHADOW_PX, CELL_PX, BODY_PAD, KEPT_PAD,
    BODY_GRID, BODY_MS, TAIL_FRAMES, TAIL_MS, CARET_PAD, EVENTS, SETTLE_EVENTS, HOVER_EVENTS, caretBox,
  };
})(typeof window !== 'undefined' ? window : globalThis);
