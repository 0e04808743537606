// The speech bubble: one page element next to the pet that shows what it says, follows
// the body every frame without covering it, scrolls long text and fades on its own.
// Two looks: "classic" (rounded box with a pointed tail) and "blob" (a breathing soft
// drop with a trail of dots and a glow in the creature's colour).
//
// Everything shown is set as plain text, never as markup.
//
// Publishes the global KestrowBubble = { attach }. It follows the body on opts.frames (a
// frame clock), else on the page's clock (KestrowFrames.page(); frames.js is loaded first).
// A very long text is shown cut (KestrowTextCut; text-cut.js is loaded first too).
// opts.view ({width(), height()}, see page-view.js) is the window's size it keeps inside;
// the viewport's without it.
(function (root) {
  'use strict';

  const STYLE_ID = 'kestrow-bubble-style';
  const BLOB_FRAMES = [
    '30px 16px 32px 14px / 16px 30px 14px 28px',
    '16px 32px 14px 30px / 30px 14px 28px 16px',
    '32px 14px 28px 20px / 14px 28px 16px 32px',
  ];
  const THEMES = {
    dark: { bg: 'rgba(18,22,29,0.94)', fg: '#E6EDF5' },
    light: { bg: 'rgba(255,255,255,0.96)', fg: '#2B2F35' },
  };
  const DEFAULT_ACCENT = [140, 200, 230];
  const DOTS = [
    { size: 9, near: 4, blur: 6 },
    { size: 6, near: 15, blur: 5 },
    { size: 4, near: 24, blur: 4 },
  ];
  const FAIL_TEXT = '……出了点问题';
  const EDGE = 6;
  const FADE_OUT_MS = 220;

  const clamp = (v, a, b) => (v < a ? a : v > b ? b : v);
  const overlapArea = (a, b) => Math.max(0, Math.min(a.right, b.right) - Math.max(a.left, b.left))
    * Math.max(0, Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top));
  const isNum = (v) => typeof v === 'number' && Number.isFinite(v);
  const rgba = (c, a) => `rgba(${c[0]},${c[1]},${c[2]},${a})`;

  function ensureStyleSheet(doc) {
    if (doc.getElementById(STYLE_ID)) return;
    const s = doc.createElement('style');
    s.id = STYLE_ID;
    s.textContent = [
      '@keyframes kestrow-blob {',
      `  0%, 100% { border-radius: ${BLOB_FRAMES[0]}; }`,
      `  36% { border-radius: ${BLOB_FRAMES[1]}; }`,
      `  70% { border-radius: ${BLOB_FRAMES[2]}; }`,
      '}',
      '.kestrow-bubble-scroll.blob { scrollbar-width: none; }',
      '.kestrow-bubble-scroll.blob::-webkit-scrollbar { display: none; width: 0; height: 0; }',
    ].join('\n');
    (doc.head || doc.documentElement).appendChild(s);
  }

  function attach(pet, opts) {
    opts = opts || {};
    const frames = opts.frames || (root.KestrowFrames && root.KestrowFrames.page());
    if (!frames) throw new Error('KestrowBubble: frames.js must be loaded first');
    const doc = root.document;
    const view = opts.view || { width: () => root.innerWidth, height: () => root.innerHeight };
    const num = (v, d) => (isNum(v) ? v : d);
    const o = {
      container: opts.container || doc.body,
      maxWidth: num(opts.maxWidth, 260),
      gap: num(opts.gap, 14),
      hold: num(opts.hold, 4200),
      maxHeight: num(opts.maxHeight, 170),
      onClick: typeof opts.onClick === 'function' ? opts.onClick : null,
    };
    // Boxes the bubble keeps clear of (the host's open panels), asked at every placement.
    let avoid = typeof opts.avoid === 'function' ? opts.avoid : null;
    let theme = typeof opts.theme === 'string' ? opts.theme : 'auto';
    let look = opts.style === 'blob' ? 'blob' : 'classic';

    ensureStyleSheet(doc);

    // ---- elements ---------------------------------------------------------------------

    const el = doc.createElement('div');
    el.className = 'kestrow-bubble';
    el.style.cssText = 'position:fixed;left:0;top:0;z-index:61;pointer-events:none;opacity:0;'
      + `transition:opacity 0.18s ease;max-width:${o.maxWidth}px;display:none;`;

    const body = doc.createElement('div');
    body.style.cssText = 'position:relative;font-size:14px;line-height:1.55;'
      + 'font-family:"Kestrow Emoji","PingFang SC","Microsoft YaHei",system-ui,sans-serif;text-align:left;'
      + 'box-sizing:border-box;';

    const scroll = doc.createElement('div');
    scroll.className = 'kestrow-bubble-scroll';
    scroll.style.cssText = `max-height:${o.maxHeight}px;overflow-y:auto;overflow-x:hidden;`
      + 'white-space:pre-wrap;overflow-wrap:anywhere;word-break:break-word;';

    const text = doc.createElement('span');
    scroll.appendChild(text);

    const tail = doc.createElement('div');
    tail.style.cssText = 'position:absolute;pointer-events:none;';
    const dots = DOTS.map(() => {
      const d = doc.createElement('div');
      d.style.cssText = 'position:absolute;border-radius:50%;box-sizing:border-box;';
      tail.appendChild(d);
      return d;
    });

    body.appendChild(scroll);
    body.appendChild(tail);
    el.appendChild(body);
    o.container.appendChild(el);

    // ---- state ------------------------------------------------------------------------

    let visible = false;
    let fadeTimer = null;
    let outTimer = null;
    let current = null;
    // A reply that another line interrupted: {handle, buf, finished, hold}. It keeps
    // collecting its text and is shown whole once it has finished and that line's hold is over.
    let held = null;
    let lineKind = ''; // what is on screen: 'line' (said), 'wait', 'stream'
    let flipped = false;
    let clickable = false;
    let destroyed = false;
    let frameHandle = null;
    let scrollMax = o.maxHeight;
    let colours = { bg: THEMES.dark.bg, fg: THEMES.dark.fg, g: DEFAULT_ACCENT };

    function effectiveTheme() {
      let t = theme;
      if (t === 'auto') {
        const mq = typeof root.matchMedia === 'function' ? root.matchMedia('(prefers-color-scheme: dark)') : null;
        t = mq && !mq.matches ? 'light' : 'dark';
      }
      return t === 'light' ? 'light' : 'dark';
    }

    function accent() {
      const pals = root.NANO_PALETTES;
      const name = pet && pet.cfg ? pet.cfg.palette : undefined;
      const pal = pals && typeof name === 'string' && Object.prototype.hasOwnProperty.call(pals, name) ? pals[name] : null;
      const g = pal && pal.glow;
      return Array.isArray(g) && g.length >= 3 ? g : DEFAULT_ACCENT;
    }

    // ---- painting ---------------------------------------------------------------------

    function paint() {
      const th = THEMES[effectiveTheme()];
      const g = accent();
      colours = { bg: th.bg, fg: th.fg, g };
      const bs = body.style;
      bs.background = th.bg;
      bs.color = th.fg;
      scroll.classList.toggle('blob', look === 'blob');
      const ts = tail.style;
      if (look === 'blob') {
        bs.padding = '11px 16px';
        bs.border = `1px solid ${rgba(g, 0.34)}`;
        bs.borderRadius = BLOB_FRAMES[0];
        bs.animation = 'kestrow-blob 7s ease-in-out infinite';
        bs.boxShadow = `0 0 22px ${rgba(g, 0.22)}, 0 8px 26px rgba(0,0,0,.30)`;
        bs.transition = 'transform 0.24s cubic-bezier(.2,.8,.25,1.15)';
        if (!bs.transform || bs.transform === 'none') bs.transform = 'scale(1)';
        ts.width = '0';
        ts.height = '0';
        ts.background = 'none';
        ts.border = 'none';
        ts.borderRadius = '0';
        ts.transform = 'none';
        DOTS.forEach((dot, i) => {
          const d = dots[i].style;
          d.display = 'block';
          d.width = `${dot.size}px`;
          d.height = `${dot.size}px`;
          d.background = th.bg;
          d.border = `1px solid ${rgba(g, 0.34)}`;
          d.boxShadow = `0 0 ${dot.blur}px ${rgba(g, 0.25)}`;
        });
      } else {
        bs.padding = '9px 13px';
        bs.border = `1px solid ${rgba(g, 0.30)}`;
        bs.borderRadius = '13px';
        bs.animation = 'none';
        bs.boxShadow = '0 6px 22px rgba(0,0,0,.28)';
        bs.transition = 'none';
        bs.transform = 'none';
        bs.transformOrigin = '';
        ts.width = '11px';
        ts.height = '11px';
        ts.boxSizing = 'border-box';
        ts.background = th.bg;
        ts.border = 'none';
        ts.borderRight = `1px solid ${rgba(g, 0.30)}`;
        ts.borderBottom = `1px solid ${rgba(g, 0.30)}`;
        ts.borderRadius = '2px';
        for (const d of dots) d.style.display = 'none';
        scroll.style.maskImage = '';
        scroll.style.webkitMaskImage = '';
      }
    }

    // ---- placement --------------------------------------------------------------------

    function edges(b) {
      const r = pet.cfg && isNum(pet.cfg.radius) && pet.cfg.radius ? pet.cfg.radius : 46;
      const e = { head: b.cy - r, feet: b.cy + r, left: b.cx - r, right: b.cx + r };
      const a = typeof pet.anchors === 'function' ? pet.anchors() : null;
      if (a) {
        if (a.top && isNum(a.top.y)) e.head = Math.min(a.top.y, b.cy - 0.5 * r);
        if (a.bottom && isNum(a.bottom.y)) e.feet = Math.max(a.bottom.y, b.cy + 0.5 * r);
        if (a.left && isNum(a.left.x)) e.left = Math.min(a.left.x, b.cx - 0.5 * r);
        if (a.right && isNum(a.right.x)) e.right = Math.max(a.right.x, b.cx + 0.5 * r);
      }
      return e;
    }

    function setScrollMax(px) {
      if (px === scrollMax) return false;
      scrollMax = px;
      scroll.style.maxHeight = `${px}px`;
      return true;
    }

    function place() {
      if (destroyed || !pet || typeof pet.bounds !== 'function') return;
      const b = pet.bounds();
      if (!b || !isNum(b.cx) || !isNum(b.cy)) return;
      const W = view.width();
      const H = view.height();
      const gap = o.gap;
      const { head, feet, left, right } = edges(b);

      // The wrapper only carries a translate; the scroll area is measured by layout so
      // that the blob's spring scale does not count.
      let box = el.getBoundingClientRect();
      let w = box.width;
      let h = box.height;
      const chrome = h - scroll.offsetHeight;
      // Decide with the height the bubble has at its full scroll height, so that a
      // shrunken scroll area does not flip the choice on the next frame.
      const hFull = chrome + Math.min(scroll.scrollHeight, o.maxHeight);
      const roomAbove = head - gap - EDGE;
      const roomBelow = H - EDGE - (feet + gap);

      let where;
      let wantMax = o.maxHeight;
      if (hFull <= roomAbove) where = 'above';
      else if (hFull <= roomBelow) where = 'below';
      else if (roomAbove >= 140) {
        where = 'above';
        wantMax = Math.min(o.maxHeight, roomAbove - chrome);
      } else if (roomBelow >= 140) {
        where = 'below';
        wantMax = Math.min(o.maxHeight, roomBelow - chrome);
      } else where = 'beside';

      if (setScrollMax(Math.max(80, Math.round(wantMax)))) {
        box = el.getBoundingClientRect();
        w = box.width;
        h = box.height;
      }

      const spot = clearSpot({ b, W, H, w, h, gap, head, feet, left, right, where });
      const x = Math.round(spot.x);
      const y = Math.round(spot.y);
      flipped = spot.where === 'below';
      el.style.transform = `translate(${x}px, ${y}px)`;

      if (!spot.tail) {
        tail.style.display = 'none';
        updateFade();
        return;
      }
      tail.style.display = 'block';
      const tx = clamp(b.cx - x, 14, Math.max(14, w - 14));
      if (look === 'blob') placeBlobTail(b, x, tx);
      else placeClassicTail(tx);
    }

    // The spot of the rules above (above, below or beside the body).
    function spotFor(where, c) {
      const { b, W, H, w, h, gap, head, feet, left, right } = c;
      if (where === 'beside') {
        const roomR = W - EDGE - (right + gap);
        const roomL = left - gap - EDGE;
        const x = roomR >= w || roomR >= roomL ? right + gap : left - gap - w;
        return {
          where, tail: false,
          x: clamp(x, EDGE, Math.max(EDGE, W - w - EDGE)),
          y: clamp(head - 10, EDGE, Math.max(EDGE, H - h - EDGE)),
        };
      }
      const y = where === 'below' ? feet + gap : head - gap - h;
      return {
        where, tail: true,
        x: clamp(b.cx - w / 2, EDGE, Math.max(EDGE, W - w - EDGE)),
        y: clamp(y, EDGE, Math.max(EDGE, H - h - EDGE)),
      };
    }

    // Where the bubble goes when an open panel sits where the rules put it: the other side
    // of the body, slid sideways off the panel, beside the body, or past the panel; the
    // first of these that fits the window and covers neither the body nor a panel, else
    // the one that covers the least of the panels.
    function clearSpot(c) {
      const first = spotFor(c.where, c);
      const panels = obstacles();
      if (!panels.length) return first;
      const boxOf = (s) => ({ left: s.x, top: s.y, right: s.x + c.w, bottom: s.y + c.h });
      const covered = (s) => panels.reduce((sum, o) => sum + overlapArea(boxOf(s), o), 0);
      if (covered(first) === 0) return first;
      const body = { left: c.left, top: c.head, right: c.right, bottom: c.feet };
      const fits = (s) => s.x >= EDGE - 0.5 && s.x + c.w <= c.W - EDGE + 0.5
        && s.y >= EDGE - 0.5 && s.y + c.h <= c.H - EDGE + 0.5 && overlapArea(boxOf(s), body) === 0;
      const midX = clamp(c.b.cx - c.w / 2, EDGE, Math.max(EDGE, c.W - c.w - EDGE));
      // Right against the body, unclamped: a spot that leaves the window does not fit.
      const against = (where) => ({ where, tail: true, x: midX, y: where === 'below' ? c.feet + c.gap : c.head - c.gap - c.h });
      const slid = (s) => panels.flatMap((o) => [{ ...s, x: o.left - c.gap - c.w }, { ...s, x: o.right + c.gap }]);
      const near = against(c.where === 'below' ? 'below' : 'above');
      const far = against(near.where === 'below' ? 'above' : 'below');
      const side = spotFor('beside', c);
      const otherSide = { ...side, x: side.x >= c.right ? c.left - c.gap - c.w : c.right + c.gap };
      const past = panels.flatMap((o) => [
        { where: 'past', tail: false, x: midX, y: o.top - c.gap - c.h },
        { where: 'past', tail: false, x: midX, y: o.bottom + c.gap },
      ]);
      const tries = [far, ...slid(near), side, otherSide, ...slid(far), ...past];
      let best = first;
      let bestCover = covered(first);
      for (const s of tries) {
        if (!fits(s)) continue;
        const cover = covered(s);
        if (cover === 0) return s;
        if (cover < bestCover) {
          best = s;
          bestCover = cover;
        }
      }
      return best;
    }

    function obstacles() {
      if (!avoid) return [];
      let list;
      try {
        list = avoid();
      } catch {
        return [];
      }
      if (!Array.isArray(list)) return [];
      return list.filter((r) => r && isNum(r.left) && isNum(r.top) && isNum(r.right) && isNum(r.bottom)
        && r.right > r.left && r.bottom > r.top);
    }

    function placeBlobTail(b, x, tx) {
      const ts = tail.style;
      ts.left = `${tx}px`;
      ts.top = flipped ? '0' : '100%';
      ts.bottom = '';
      const lean = clamp((b.cx - x - tx) / 6, -4, 4);
      DOTS.forEach((dot, i) => {
        const d = dots[i].style;
        d.left = `${-dot.size / 2 + Math.round(lean * (i + 1))}px`;
        d.top = flipped ? `${-dot.near - dot.size}px` : `${dot.near}px`;
      });
      body.style.transformOrigin = flipped ? 'top center' : 'bottom center';
      updateFade();
    }

    function placeClassicTail(tx) {
      const ts = tail.style;
      ts.left = `${tx - 5.5}px`;
      if (flipped) {
        ts.top = '-5px';
        ts.bottom = '';
        ts.transform = 'rotate(225deg)';
      } else {
        ts.top = '';
        ts.bottom = '-5px';
        ts.transform = 'rotate(45deg)';
      }
    }

    // Blob look: fade the text out at an edge beyond which more of it is scrolled away.
    function updateFade() {
      if (look !== 'blob') return;
      const more = scroll.scrollHeight - scroll.clientHeight;
      let mask = '';
      if (more > 1) {
        const top = scroll.scrollTop > 1;
        const bottom = more - scroll.scrollTop > 1;
        if (top || bottom) {
          const a = top ? 'transparent 0, #000 16px' : '#000 0';
          const z = bottom ? '#000 calc(100% - 16px), transparent 100%' : '#000 100%';
          mask = `linear-gradient(to bottom, ${a}, ${z})`;
        }
      }
      scroll.style.maskImage = mask;
      scroll.style.webkitMaskImage = mask;
    }
    scroll.addEventListener('scroll', updateFade);

    // ---- showing and fading -----------------------------------------------------------

    function cancelFade() {
      if (fadeTimer !== null) root.clearTimeout(fadeTimer);
      fadeTimer = null;
    }

    function scheduleFade(ms) {
      cancelFade();
      if (isNum(ms) && ms > 0) fadeTimer = root.setTimeout(() => {
        fadeTimer = null;
        hush();
      }, ms);
    }

    // ---- a reply another line interrupted ----------------------------------------------

    // The line on screen gives way to something else: a live reply keeps collecting its
    // text out of sight instead of being dropped.
    function interrupt() {
      if (current && current.reply) held = { handle: current, finished: false, hold: null };
      current = null;
    }

    function lineUp() {
      return visible && el.style.opacity !== '0';
    }

    function showHeld() {
      const r = held;
      held = null;
      current = null;
      lineKind = 'line';
      setText(r.handle.text());
      show();
      scheduleFade(r.hold);
    }

    function show() {
      if (destroyed) return;
      const fresh = !visible;
      if (fresh) {
        visible = true;
        paint();
      }
      if (outTimer !== null) root.clearTimeout(outTimer);
      outTimer = null;
      el.style.display = '';
      place();
      if (look === 'blob') {
        if (fresh) {
          body.style.transform = 'scale(0.84)';
          void body.offsetWidth;
        }
        body.style.transform = 'scale(1)';
      }
      el.style.opacity = '1';
      el.style.pointerEvents = clickable ? 'auto' : 'none';
      cancelFade();
      follow();
    }

    // The line on screen is over (its hold ran out, or it was hushed): a finished reply that
    // waited for it comes up now.
    function hush() {
      if (destroyed) return;
      if (held && held.finished) {
        showHeld();
        return;
      }
      current = null;
      el.style.opacity = '0';
      el.style.pointerEvents = 'none';
      if (look === 'blob') body.style.transform = 'scale(0.9)';
      cancelFade();
      if (outTimer !== null) root.clearTimeout(outTimer);
      outTimer = root.setTimeout(() => {
        outTimer = null;
        if (el.style.opacity === '0') {
          visible = false;
          el.style.display = 'none';
        }
      }, FADE_OUT_MS);
    }

    // Only what is shown is laid out; a stream past the cut leaves the page untouched.
    function setText(s) {
      const shown = root.KestrowTextCut.forDisplay(s);
      if (shown !== text.textContent) text.textContent = shown;
    }

    function say(s, sayOpts) {
      if (destroyed) return;
      interrupt();
      lineKind = 'line';
      setText(s == null ? '' : String(s));
      show();
      const hold = sayOpts && isNum(sayOpts.hold) ? sayOpts.hold : o.hold;
      scheduleFade(hold);
    }

    // A stream opened with reply set is a reply: another line never swallows it (see
    // interrupt and showHeld). done(final, hold): hold overrides the stream's hold.
    function stream(streamOpts) {
      streamOpts = streamOpts || {};
      const absolute = !!streamOpts.absolute;
      const hold = isNum(streamOpts.hold) ? streamOpts.hold : o.hold;
      let buf = '';
      const isHeld = () => !!held && held.handle === handle;
      const handle = {
        reply: !!streamOpts.reply,
        push(s) {
          if ((current !== handle && !isHeld()) || s == null) return handle;
          s = String(s);
          buf = absolute || s.startsWith(buf) ? s : buf + s;
          if (current !== handle) return handle;
          setText(buf);
          place();
          return handle;
        },
        text: () => buf,
        done(final, holdMs) {
          if (current !== handle && !isHeld()) return handle;
          if (final != null) buf = String(final);
          const ms = isNum(holdMs) ? holdMs : hold;
          if (isHeld()) {
            if (buf === '') held = null;
            else {
              held.finished = true;
              held.hold = ms;
              if (!lineUp()) showHeld();
            }
            return handle;
          }
          if (final != null) {
            setText(buf);
            place();
          }
          if (buf === '') {
            hush();
            return bubble;
          }
          scheduleFade(ms);
          current = null;
          return handle;
        },
        fail(msg) {
          if (isHeld()) {
            held = null;
            return handle;
          }
          if (current !== handle) return handle;
          current = null;
          say(msg ? String(msg) : FAIL_TEXT, { hold: 3000 });
          return bubble;
        },
      };
      if (destroyed) return handle;
      if (handle.reply) {
        // An earlier reply still waiting comes up first; one that never finished is gone.
        if (held && held.finished) showHeld();
        else held = null;
        // A said line holds the bubble: this reply waits for it, out of sight.
        if (lineKind === 'line' && lineUp()) {
          held = { handle, finished: false, hold: null };
          return handle;
        }
      }
      interrupt();
      lineKind = 'stream';
      setText('');
      current = handle;
      show();
      return handle;
    }

    // ---- frame loop and resize --------------------------------------------------------

    // The bubble follows the body only while it shows, on the frame clock.
    function frame() {
      frameHandle = null;
      if (destroyed || !visible) return;
      frameHandle = frames.request(frame);
      place();
    }

    function follow() {
      if (frameHandle === null && !destroyed && visible) frameHandle = frames.request(frame);
    }

    function onResize() {
      if (visible) place();
    }
    root.addEventListener('resize', onResize);

    el.addEventListener('click', (e) => {
      if (o.onClick) o.onClick(e);
    });

    paint();

    const bubble = {
      el,
      say,
      stream,
      wait() {
        if (destroyed) return;
        // A finished reply still waiting to be seen comes first.
        if (held && held.finished) {
          showHeld();
          return;
        }
        interrupt();
        lineKind = 'wait';
        setText('…');
        show();
      },
      hush,
      hold(ms) {
        if (!visible || destroyed) return;
        scheduleFade(ms);
      },
      setTheme(t) {
        theme = typeof t === 'string' ? t : 'auto';
        if (visible) paint();
      },
      setPet(p) {
        pet = p || null;
        if (visible && pet) {
          paint();
          place();
        }
      },
      setStyle(s) {
        const next = s === 'blob' ? 'blob' : 'classic';
        if (next === look) return;
        look = next;
        paint();
        if (visible) {
          if (look === 'blob') body.style.transform = el.style.opacity === '0' ? 'scale(0.9)' : 'scale(1)';
          place();
        }
      },
      style: () => look,
      setClickable(b) {
        clickable = !!b;
        el.style.cursor = clickable ? 'pointer' : '';
        if (el.style.opacity !== '0') el.style.pointerEvents = clickable ? 'auto' : 'none';
      },
      visible: () => visible && el.style.opacity !== '0',
      rect: () => el.getBoundingClientRect(),
      destroy() {
        if (destroyed) return;
        destroyed = true;
        current = null;
        held = null;
        if (frameHandle !== null) frames.cancel(frameHandle);
        cancelFade();
        if (outTimer !== null) root.clearTimeout(outTimer);
        root.removeEventListener('resize', onResize);
        el.remove();
      },
    };
    return bubble;
  }

  root.KestrowBubble = { attach };
})(typeof window !== 'undefined' ? window : globalThis);
