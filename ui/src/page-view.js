// The part of the pet window the page is drawn in.
//
// The engine's drawing costs what its view's size does: for a transparent page it clears
// the whole view before every frame and, on software OpenGL, reads all of it back after.
// A view the size of the screen costs what the screen's size does, however small the pet.
// So the page asks the shell for a view round what it shows (the body's drawing and the
// open panels, with room to move) and lays itself out as if the window were whole:
// everything sits in one stage element the window's size, shifted by the view's corner
// (placed relative, and a containing block for what is fixed in it through `contain`).
// What the page reads off the engine (pointer positions, element boxes, the viewport's
// size) is in the view's coordinates; the helpers below turn it into the window's, which
// is what the page places things in and tells the shell.
//
// While the view moves the shell keeps the window's picture, until the page has drawn in
// the new place (two display frames after it shifted the stage), so nothing shows in the
// wrong place; the body goes on moving meanwhile. The view moves when what the page shows
// reaches within EDGE_PX of its edge (the window's edge aside), with ROOM_PX round it to
// move in. What moves fast (a drag) keeps further from the edge, by as far as it goes in
// LEAD_MS at the speed it went since the page last looked, and gets that much more room:
// it goes on moving between two looks and while the view is moved, and the engine draws
// nothing outside the view. Once what shows has kept still (within STILL_PX) for
// STILL_MS, the view closes in to REST_ROOM_PX round it: a resting pet, an open panel or
// a sleeping pet cost no more than they show, and the next move opens the room again.
//
// Publishes the global KestrowPageView = { create, wanted, inside, ROOM_PX, REST_ROOM_PX,
// GRID_PX, EDGE_PX, STILL_PX, STILL_MS, LEAD_MS }.
//   create({ win, stage, ask, drawn, moved, now, frame }) -> view
//     stage        the element everything shows in (the page's body)
//     ask(box)     asks the shell for the view {x, y, w, h} (null: the whole window);
//                  resolves to its answer {box: [x, y, w, h], window: [w, h]} or null
//     drawn()      tells the shell the page has drawn in the view it was given
//     moved()      (optional) after the stage was shifted: the page redraws everything
//     now(), frame(fn)  the clock and requestAnimationFrame (tests replace them)
//     held()       (optional) true while a press on the page waits for its release: the
//                  view stays where it is meanwhile (moved in between, it put the release
//                  elsewhere in the page, and the click was lost); the page says what it
//                  shows again after the release
//   The stage's style carries the window's size as --window-w and --window-h (for CSS that
//   would otherwise use the viewport's units).
//   view:
//     width(), height()  the window's size (the viewport's while the view is whole)
//     x(), y()           the view's corner in the window
//     point(x, y)        a position the engine gave -> {x, y} in the window
//     rect(el)           an element's box in the window {left, top, right, bottom, width, height}
//     need(box, mover)   what the page shows now {x0, y0, x1, y1} in the window, or null
//                        (everything): the view moves or grows when it is not inside,
//                        and closes in once it has kept still. mover (optional, box
//                        without it) is what moves in it: the body, whose speed gives the
//                        lead (a panel that opens or closes moves nothing)
//     adopt(answer)      the shell says where the view is (also unasked: "shell:page-view")
//   wanted(box, W, H, room = ROOM_PX) -> {x, y, w, h}: the view for what shows in box,
//                      room round it, out to the GRID_PX, kept inside the window
//   inside(box, view, W, H, edge = EDGE_PX) whether box is within the view, edge in from
//                      its edges (not from those on the window's edge)
(function (root) {
  'use strict';

  // Room round what shows: a walk or a drag goes this far before the view moves.
  const ROOM_PX = 192;
  // Room round what keeps still: a breath or a blink, not a step.
  const REST_ROOM_PX = 48;
  const GRID_PX = 64;
  const EDGE_PX = 24;
  const STILL_PX = 16;
  const STILL_MS = 3000;
  const LEAD_MS = 250;
  const SPEED_HALF_MS = 300;

  function wanted(box, W, H, room = ROOM_PX) {
    const x0 = Math.max(0, Math.floor((box.x0 - room) / GRID_PX) * GRID_PX);
    const y0 = Math.max(0, Math.floor((box.y0 - room) / GRID_PX) * GRID_PX);
    const x1 = Math.min(W, Math.ceil((box.x1 + room) / GRID_PX) * GRID_PX);
    const y1 = Math.min(H, Math.ceil((box.y1 + room) / GRID_PX) * GRID_PX);
    return { x: x0, y: y0, w: Math.max(1, x1 - x0), h: Math.max(1, y1 - y0) };
  }

  function inside(box, v, W, H, edge = EDGE_PX) {
    const left = v.x <= 0 ? -Infinity : v.x + edge;
    const top = v.y <= 0 ? -Infinity : v.y + edge;
    const right = v.x + v.w >= W ? Infinity : v.x + v.w - edge;
    const bottom = v.y + v.h >= H ? Infinity : v.y + v.h - edge;
    return box.x0 >= left && box.y0 >= top && box.x1 <= right && box.y1 <= bottom;
  }

  function create(opts) {
    const win = opts.win;
    const stage = opts.stage;
    const now = opts.now || (() => win.performance.now());
    const frame = opts.frame || ((fn) => win.requestAnimationFrame(fn));
    let whole = true;       // the view is the whole window (as the page started)
    let view = null;        // {x, y, w, h} while it is not
    let W = 0, H = 0;       // the window's size while it is not
    let asking = false;
    let refused = false;    // the shell cannot move the view: it stays whole
    let pending = null;     // the view asked for, until the answer
    let later = null;       // {box, mover}: the last need seen while asking
    let still = null;       // {box, since}: what shows, and since when it has kept there
    let seen = null;        // {box, t}: what showed when the page last looked
    let speed = 0;          // px/ms: how fast what shows went lately

    // While the view is whole the viewport is the window, except once it has taken the
    // size of a view asked for: the engine may hear of it before the page hears the answer.
    const shrunk = () => !!pending && win.innerWidth === pending.w && win.innerHeight === pending.h;
    const width = () => (whole && !shrunk() ? win.innerWidth || 0 : W);
    const height = () => (whole && !shrunk() ? win.innerHeight || 0 : H);
    const x = () => (whole ? 0 : view.x);
    const y = () => (whole ? 0 : view.y);
    const current = () => (whole ? { x: 0, y: 0, w: width(), h: height() } : view);

    function shiftStage() {
      const s = stage.style;
      const on = !whole;
      Object.assign(s, {
        position: on ? 'relative' : '',
        left: on ? -view.x + 'px' : '',
        top: on ? -view.y + 'px' : '',
        contain: on ? 'layout' : '',
        width: on ? W + 'px' : '',
        height: on ? H + 'px' : '',
      });
      for (const [name, v] of [['--window-w', W], ['--window-h', H]]) {
        if (on) s.setProperty(name, v + 'px');
        else s.removeProperty(name);
      }
    }

    function adopt(answer) {
      if (!answer || !Array.isArray(answer.box) || !Array.isArray(answer.window)) return;
      const [bx, by, bw, bh] = answer.box.map(Number);
      const [ww, wh] = answer.window.map(Number);
      const was = current();
      whole = bx === 0 && by === 0 && bw >= ww && bh >= wh;
      view = whole ? null : { x: bx, y: by, w: bw, h: bh };
      W = ww;
      H = wh;
      shiftStage();
      const v = current();
      if (v.x !== was.x || v.y !== was.y || v.w !== was.w || v.h !== was.h) {
        if (typeof opts.moved === 'function') opts.moved();
      }
    }

    function ask(box) {
      if (whole) {
        W = win.innerWidth || 0;
        H = win.innerHeight || 0;
      }
      asking = true;
      pending = box;
      later = null;
      Promise.resolve(opts.ask(box)).then((answer) => {
        pending = null;
        // No answer: the shell has no such window; the view stays whole.
        if (!answer) refused = true;
        adopt(answer);
        // The stage's shift is on screen after two display frames.
        frame(() => frame(() => {
          opts.drawn();
          asking = false;
          if (later) need(later.box, later.mover);
        }));
      }, () => {
        asking = false;
        pending = null;
        refused = true;
      });
    }

    function need(box, mover) {
      if (typeof opts.ask !== 'function' || refused) return;
      if (typeof opts.held === 'function' && opts.held()) return;
      if (asking) {
        later = { box, mover };
        return;
      }
      const Wn = width(), Hn = height();
      if (!(Wn > 0 && Hn > 0)) return;
      if (!box) {
        if (!whole) ask(null);
        return;
      }
      const v = current();
      const t = now();
      if (!still || !near(box, still.box)) still = { box, since: t };
      const lead = leadOf(mover || box, t);
      const smaller = (a) => a.w * a.h < v.w * v.h;
      // From the whole window at once (unless the room wanted fills it), else when what
      // shows nears the view's edge.
      const want = wanted(box, Wn, Hn, ROOM_PX + lead);
      if (whole ? smaller(want) : !inside(box, v, Wn, Hn, EDGE_PX + lead)) {
        ask(want);
        return;
      }
      if (t - still.since < STILL_MS) return;
      const rest = wanted(box, Wn, Hn, REST_ROOM_PX);
      if (smaller(rest) && inside(box, rest, Wn, Hn)) ask(rest);
    }

    // How much further from the view's edge what shows keeps: as far as the middle of what
    // moves goes in LEAD_MS at its speed, at most ROOM_PX; nothing for what goes less than
    // EDGE_PX in that time (a walk, a breath). The speed is the fastest seen lately, halving
    // every SPEED_HALF_MS: a drag goes in jumps, the page looks at uneven times.
    function leadOf(box, t) {
      const last = seen;
      seen = { box, t };
      if (!last || !(t > last.t)) return 0;
      // The middle's move: what shows spreading (a burst) is not going anywhere.
      const moved = Math.max(Math.abs(box.x0 + box.x1 - last.box.x0 - last.box.x1),
        Math.abs(box.y0 + box.y1 - last.box.y0 - last.box.y1)) / 2;
      const dt = t - last.t;
      speed = Math.max(moved / dt, speed * Math.pow(0.5, dt / SPEED_HALF_MS));
      const lead = Math.round(speed * LEAD_MS);
      return lead > EDGE_PX ? Math.min(ROOM_PX, lead) : 0;
    }

    const near = (a, b) => Math.max(Math.abs(a.x0 - b.x0), Math.abs(a.y0 - b.y0), Math.abs(a.x1 - b.x1),
      Math.abs(a.y1 - b.y1)) <= STILL_PX;

    return {
      width,
      height,
      x,
      y,
      point: (px, py) => ({ x: px + x(), y: py + y() }),
      rect(el) {
        const r = el.getBoundingClientRect();
        const dx = x(), dy = y();
        return {
          left: r.left + dx, top: r.top + dy, right: r.right + dx, bottom: r.bottom + dy,
          width: r.width, height: r.height,
        };
      },
      need,
      adopt,
    };
  }

  root.KestrowPageView = { create, wanted, inside, ROOM_PX, REST_ROOM_PX, GRID_PX, EDGE_PX, STILL_PX, STILL_MS, LEAD_MS };
})(typeof window !== 'undefined' ? window : globalThis);
