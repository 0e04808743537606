/* The pet page frame: shared page state, hot shapes for the click-through loop, the
 * input bar, the confirm box, the context menu, the theme, the pointer trace and the
 * developer sweep. Classic script; its top-level names are the page state that the other
 * sections of the page share. */
'use strict';

// ---- shared page state ----
var pet = null;            // the PetBody on screen
var cfg = window.NANO_CONFIG || null;
var bubble = null;
var life = null;
var barOpen = false;
var overPet = false;
var replyUp = false;
var histOpen = false;
var histOpenedAt = 0;
var pendingAttachments = null;
var armedFile = null;
var mouth = null;
var remote = null;
var curSession = null;
var LONG_REPLY = 140;

var K = window.kestrow || {};
var $ = function (id) { return document.getElementById(id); };
var barEl = $('bar');
var qEl = $('q');
var confirmEl = $('confirm');
var confirmMsgEl = $('confirm-msg');
var confirmOkEl = $('confirm-ok');
var confirmNoEl = $('confirm-no');
var confirmNoteEl = $('confirm-note');
var menuEl = $('menu');

// The part of the window the page is drawn in (see page-view.js): the page lays itself out
// in the window's coordinates, and turns what the engine reports into them.
var pageView = KestrowPageView.create({
  win: window,
  stage: document.body,
  ask: typeof K.setView === 'function' ? function (box) { return K.setView(box); } : null,
  drawn: function () { if (typeof K.viewDrawn === 'function') K.viewDrawn(); },
  moved: function () { fullRedraw.poke(); },
  // A press anywhere but on the body (which moves the view as it is dragged).
  held: function () { return pressing && !petPressed; },
});
if (K.on) K.on('shell:page-view', function (p) { pageView.adopt(p); });
// The window shows afresh when a compositor comes or goes (and once the page has loaded):
// everything is drawn again, and the shell keeps the window's picture until the page has
// drawn (two frames on). Without a compositor the body carries the class "cut".
if (K.on) K.on('shell:redraw', function (p) {
  document.body.classList.toggle('cut', !!p && p.composited === false);
  if (fullRedraw.settle) fullRedraw.settle();
  requestAnimationFrame(function () {
    requestAnimationFrame(function () { if (typeof K.viewDrawn === 'function') K.viewDrawn(); });
  });
});

var BAR_PLACEHOLDER = '说点什么，回车发送 · Esc 收起';
var ARMED_ASK = '帮我读一下这个文件的内容，简单说说重点。';

// Optional sections of the page that may not be loaded; each call is guarded.
function callIf(name) {
  var fn = window[name];
  if (typeof fn !== 'function') return undefined;
  return fn.apply(null, Array.prototype.slice.call(arguments, 1));
}

function shown(el) {
  return !!el && el.style.display !== 'none' && el.offsetWidth > 0;
}

// Where each panel that follows the pet was put (see placeNearPet).
var followPlaces = new WeakMap();

function showPanel(el, on) {
  el.style.display = on ? '' : 'none';
  if (!on) followPlaces.delete(el);
}

// Where each panel was put last. A panel left where it is is not written again: every
// write is a change of the page, which the whole window is redrawn for.
var panelPlaces = new WeakMap();

function movePanel(el, x, y) {
  var t = 'translate(' + Math.round(x) + 'px,' + Math.round(y) + 'px)';
  if (panelPlaces.get(el) === t && el.style.transform) return;
  panelPlaces.set(el, t);
  // A placed panel's moves reach the redraw through the hot shapes, with where it went.
  if (!el.hasAttribute('data-placed')) el.setAttribute('data-placed', '');
  el.style.transform = t;
}

// ---- hot shapes ----
function rectOf(el) {
  var r = pageView.rect(el);
  return { x: r.left, y: r.top, w: r.width, h: r.height, round: false };
}

function petEdge() {
  var b = pet.bounds();
  var R = (cfg && cfg.radius) || 46;
  var reach = cfg && cfg.blockSize ? R + 2 * cfg.blockSize : R + 0.3 * R;
  var a = typeof pet.anchors === 'function' ? pet.anchors() : null;
  if (a && a.top && a.bottom && a.bottom.y - a.top.y > 2.6 * reach) {
    return {
      cx: b.cx, cy: b.cy, reach: reach, tall: true,
      top: a.top.y, bottom: a.bottom.y,
      left: a.left ? a.left.x : b.cx - R,
      right: a.right ? a.right.x : b.cx + R,
    };
  }
  return {
    cx: b.cx, cy: b.cy, reach: reach, tall: false,
    top: b.cy - reach, bottom: b.cy + reach, left: b.cx - reach, right: b.cx + reach,
  };
}

function petShape() {
  var e = petEdge();
  if (e.tall) return { x: e.left - 8, y: e.top - 8, w: e.right - e.left + 16, h: e.bottom - e.top + 16, round: false };
  return { x: e.cx - e.reach, y: e.cy - e.reach, w: 2 * e.reach, h: 2 * e.reach, round: true };
}

// What the window shows of itself, in boxes: the body's own outline (its hit shape at the
// body's radius, or the tall body's anchor box), every open panel and the bubble while it
// shows. The part of the window the page is drawn in is kept round these; the window's cut
// follows the drawing itself (see cutShape), this outline only until the body is read.
//
// The hit shape of each body, from its radius R and its settings: half its width and how
// far it reaches above and below its centre. The nano body's (and any other's) is the
// circle of R plus one block.
var HIT_EXTENT = {
  drop: function (R) { return [1.12 * R, 1.12 * R, 1.12 * R]; },
  fur: function (R, c) { var r = R * (1 + 0.6 * (typeof c.length === 'number' ? c.length : 0.32)); return [r, r, r]; },
  flame: function (R) { return [1.15 * R, 1.15 * R / 0.7, 1.15 * R]; },
  craft: function (R) { return [1.25 * R, 0.8 * R, 0.8 * R]; },
};

function bodyOutline() {
  var e = petEdge();
  if (e.tall) return { x: e.left, y: e.top, w: e.right - e.left, h: e.bottom - e.top, round: false };
  var c = cfg || {};
  var R = c.radius || 46;
  var r = R + (c.blockSize || 0);
  var ext = HIT_EXTENT[bodyKind] ? HIT_EXTENT[bodyKind](R, c) : [r, r, r];
  return { x: e.cx - ext[0], y: e.cy - ext[1], w: 2 * ext[0], h: ext[1] + ext[2], round: true };
}

function visibleShape() {
  var shape = [bodyOutline()];
  hotPanels().forEach(function (p) { if (p[0] && p[1]) shape.push(rectOf(p[1])); });
  if (bubble && bubble.visible()) shape.push(rectOf(bubble.el));
  return shape;
}

function hotPanels() {
  return [
    [barOpen, barEl],
    [shown(menuEl), menuEl],
    [shown(confirmEl), confirmEl],
    [shown($('auth')), $('auth')],
    [histOpen, $('hist')],
  ];
}

function publishHot() {
  if (typeof K.setHot !== 'function' || !pet) return;
  var rects = [petShape()];
  hotPanels().forEach(function (p) { if (p[0] && p[1]) rects.push(rectOf(p[1])); });
  if (replyUp) {
    if (bubble && bubble.visible()) rects.push(rectOf(bubble.el));
    else replyUp = false;
  }
  // A panel shown, moved or gone, and the bubble all the while it shows, redraw the
  // whole window (see full-redraw.js); panels that stay are kept by the window, or
  // redrawn where they are where it cannot keep them. The shell hears where the page
  // changes now (the body may have moved).
  fullRedraw.shapes(rects.slice(1));
  if (bubble && bubble.visible()) fullRedraw.poke();
  if (redrawSurface) redrawSurface.sync();
  var shape = visibleShape();
  pageView.need(shownBox(rects.slice(1).concat(shape)), bodyDrawnBox());
  sendHot(rects, shape);
}

// ---- the window's cut ----
// Where no compositing manager draws the window transparent, the shell cuts it to the shape
// sent with the hot shapes, and every pixel in it the page leaves clear shows black. So the
// shape follows what the page draws (see cut-outline.js): the body's silhouette as its
// canvases and what it wears hold it, and the outline of each open panel and of the bubble.
// It goes to the shell only when it changed.
var cutOutline = window.KestrowCutOutline && window.KestrowCutShape ? KestrowCutOutline.create({
  doc: document,
  win: window,
  shape: KestrowCutShape,
  origin: function () { return { x: pageView.x(), y: pageView.y() }; },
}) : null;
var cutPet = null;         // the body the silhouette is of
var cutAsked = 0;          // when a read was asked of the body's next frame (0: none pending)
var cutSent = null;        // the shape last sent
var cutLast = null;        // the body's centre at the last look {x, y, t, speed}
// A body that has not drawn for this long after a read was asked for is asked again.
var CUT_ASK_MS = 2000;
// Faster than this (px/s) the body is moving: its silhouette is read more often.
var CUT_MOVING = 20;
var CUT_SPEED_MS = 50;

// The body's centre, the box round what it and what it wears drew (null: not known), and
// whether it is being moved.
function bodyLook() {
  var b = pet.bounds();
  var t = performance.now();
  var box = bodyDrawnBox();
  // The speed is taken over CUT_SPEED_MS or more.
  var last = cutLast;
  if (!last || t - last.t >= CUT_SPEED_MS) {
    var speed = last ? Math.hypot(b.cx - last.x, b.cy - last.y) / ((t - last.t) / 1000) : 0;
    cutLast = last = { x: b.cx, y: b.cy, t: t, speed: speed };
  }
  var dragged = overPet && typeof pet.debug === 'function' && pet.debug().drag;
  return { cx: b.cx, cy: b.cy, box: box, moving: dragged || last.speed > CUT_MOVING, cut: cutWindow() };
}

// The canvases of what the body wears: over the whole window.
function wearLayers() {
  return Array.prototype.filter.call(document.querySelectorAll('canvas.kestrow-wear'), function (c) {
    return c.style.display !== 'none';
  }).map(function (c) { return { el: c, x: 0, y: 0, w: pageView.width(), h: pageView.height() }; });
}

// Asks the body for a read of its next frame when its silhouette is due.
function askCut(look) {
  if (!cutOutline || typeof pet.sample !== 'function') return;
  if (cutPet !== pet) {
    cutOutline.forget();
    cutPet = pet;
    cutAsked = 0;
  }
  var t = performance.now();
  if (cutAsked && t - cutAsked < CUT_ASK_MS) return;
  if (!cutOutline.due(look)) return;
  cutAsked = t;
  var asked = pet;
  asked.sample(function (layers) {
    cutAsked = 0;
    if (asked !== pet) return;
    // Sent at once: the cut then matches the frame just drawn.
    if (cutOutline.read(layers.concat(wearLayers()), bodyLook())) publishHot();
  });
}

// The shape the window is cut to: the body's silhouette (its outline until it is read),
// then what each open panel and the bubble draw; merged when there are more areas than the
// shell takes (it would cut the window to the box round them all).
function cutShape() {
  var b = pet.bounds();
  var body = cutOutline && cutPet === pet ? cutOutline.body(b.cx, b.cy) : null;
  var list = body && body.length ? body : [bodyOutline()];
  hotPanels().forEach(function (p) { if (p[0] && p[1]) list = list.concat(cutOutline.panel(p[1])); });
  if (bubble && bubble.visible()) list = list.concat(cutOutline.panel(bubble.el));
  return KestrowCutShape.fit(list);
}

// Whether the shell cuts the window (no compositing manager draws it transparent).
function cutWindow() { return document.body.classList.contains('cut'); }

// The shell cuts the window to what the page said before the frame it draws (see
// window_shape.cpp): while the body moves, what the page says goes with every frame, so
// that the cut keeps up with the body.
var cutFrame = 0;

function sendHot(rects, shape) {
  if (!cutOutline) {
    K.setHot(rects, shape);
    return;
  }
  var look = bodyLook();
  askCut(look);
  if (look.moving && cutWindow() && !cutFrame) {
    cutFrame = requestAnimationFrame(function () { cutFrame = 0; publishHot(); });
  }
  var cut = cutShape();
  if (KestrowCutShape.same(cut, cutSent)) {
    K.setHot(rects);
    return;
  }
  cutSent = cut;
  K.setHot(rects, cut);
}

// The box round everything the page shows: the body's drawing and what it wears, and the
// panels and the bubble with their shadows (null while the body's drawing is not known).
function shownBox(shapes) {
  var body = bodyDrawnBox();
  if (!body) return null;
  var pad = KestrowFullRedraw.SHADOW_PX;
  return boxAround([body].concat(shapes.map(function (r) {
    return { x0: r.x - pad, y0: r.y - pad, x1: r.x + r.w + pad, y1: r.y + r.h + pad };
  })));
}

// The box round a list of boxes {x0, y0, x1, y1}.
function boxAround(boxes) {
  return boxes.reduce(function (a, b) {
    return { x0: Math.min(a.x0, b.x0), y0: Math.min(a.y0, b.y0), x1: Math.max(a.x1, b.x1), y1: Math.max(a.y1, b.y1) };
  });
}

// The box round what the body and what it wears drew; null while that is not known.
function bodyDrawnBox() {
  var boxes = bodyDrawnBoxes();
  if (!boxes.length || boxes.some(function (b) { return b.all; })) return null;
  return boxAround(boxes);
}

// After anything but the pet changes, the window is redrawn there (see full-redraw.js).
// Where the shell can show only what changes, the window keeps the panels that stay.
var redrawSurface = window.KestrowFullRedraw && window.KestrowFrames
  ? KestrowFullRedraw.surface({
    doc: document,
    win: window,
    area: function () { return { x: pageView.x(), y: pageView.y(), w: window.innerWidth, h: window.innerHeight }; },
    frames: KestrowFrames.page(),
    paint: typeof K.setPaint === 'function' ? function (areas) { K.setPaint(areas); } : null,
    body: bodyDrawnBoxes,
    focus: focusedFieldBox,
    whole: scrollerOverBody,
  }) : null;
var fullRedraw = redrawSurface ? KestrowFullRedraw.watch({
  doc: document,
  win: window,
  MutationObserver: window.MutationObserver,
  redraw: function (ms, box) { redrawSurface.redraw(ms, box); },
  keep: function (box) { redrawSurface.keep(box); },
  hovers: inPanel,
}) : { poke: function () {}, shapes: function () {}, stop: function () {} };

// The engine draws what scrolls in a panel (the confirm box's message, the drawer's list,
// once they hold more than they show) on a layer of its own, which it does not draw again
// where only the body's area is cleared: such a layer over the body's area showed a hole
// there. While one meets it, the window is drawn whole.
function scrollerOverBody() {
  var body = bodyDrawnBox();
  if (!body) return false;
  var pad = KestrowFullRedraw.BODY_PAD;
  return [[shown(confirmEl), confirmMsgEl], [histOpen, $('hist-list')]].some(function (p) {
    var el = p[1];
    if (!p[0] || !el || el.scrollHeight <= el.clientHeight) return false;
    var r = pageView.rect(el);
    return r.left < body.x1 + pad && r.right > body.x0 - pad && r.top < body.y1 + pad && r.bottom > body.y0 - pad;
  });
}

// Where the body and what it wears drew last (the whole window while that is not known).
function bodyDrawnBoxes() {
  var boxes = [];
  var add = function (b) {
    if (b && b.all) boxes.push({ x0: 0, y0: 0, x1: pageView.width(), y1: pageView.height(), all: true });
    else if (b) boxes.push(b);
  };
  if (pet) add(typeof pet.drawn === 'function' ? pet.drawn() : { all: true });
  var wearShown = Array.prototype.some.call(document.querySelectorAll('canvas.kestrow-wear'), function (c) {
    return c.getBoundingClientRect().width > 0;
  });
  if (wearShown && accessories && typeof accessories.drawn === 'function') {
    var d = accessories.drawn();
    add(d.back);
    add(d.front);
  }
  return boxes;
}

// The width of a text in a CSS font: where a field's caret stands after it.
var caretMeasure = null;
function measureText(text, font) {
  if (!caretMeasure) caretMeasure = document.createElement('canvas').getContext('2d');
  if (!caretMeasure) return NaN;
  caretMeasure.font = font;
  return caretMeasure.measureText(text).width;
}

// Where the caret of the text field that has the keyboard blinks (see caretBox).
function focusedFieldBox() {
  var el = document.activeElement;
  if (!el || !/^(INPUT|TEXTAREA)$/.test(el.tagName)) return null;
  var b = KestrowFullRedraw.caretBox(el, { win: window, measure: measureText });
  var dx = pageView.x(), dy = pageView.y();
  return b && { x0: b.x0 + dx, y0: b.y0 + dy, x1: b.x1 + dx, y1: b.y1 + dy };
}

function inPanel(target) {
  return hotPanels().some(function (p) { return p[1] && target && p[1].contains && p[1].contains(target); });
}

// The pet takes no walks of its own while a panel is open: the panel would move away
// under the pointer. It still turns and blinks.
function holdWalks() {
  if (life && life.stay) life.stay(hotPanels().some(function (p) { return p[0]; }));
}

// The boxes of the open panels; the bubble keeps clear of them.
function panelBoxes() {
  return hotPanels().filter(function (p) { return p[0] && shown(p[1]); })
    .map(function (p) { return pageView.rect(p[1]); });
}

function syncHit() {
  holdWalks();
  publishHot();
  noteKeyboard();
}

// While the pet is dragged its outline is published with every frame it moves, so the
// window's cut follows it.
var dragPublish = 0;
window.addEventListener('pointermove', function (ev) {
  if (!ev.buttons || !pet || dragPublish) return;
  dragPublish = requestAnimationFrame(function () { dragPublish = 0; publishHot(); });
}, true);

// ---- the keyboard ----
// The bar, menu, confirm box, sign-in card and history drawer ask for the keyboard when
// they open. Once none of them is open any more the page gives it up, so the program the
// user came from gets it back. The check waits a turn, and for a press on the page to end:
// a menu row that opens the bar, or a press on the pet that closes the menu and opens the
// bar, hands the keyboard on without giving it up in between.
var keyboardHeld = false;
var keyboardCheck = null;
// The last give-up: how many panels had opened by then, and when. A panel that opens right
// after it (Alt+Space pressed just after Escape) may ask for the keyboard before the window
// manager has handed it to the other program; the loss that follows is our own doing.
var gaveBack = null;
var GIVE_BACK_MS = 3000;
var pressing = false;
// A press on the body is remembered until its release has been handled (a click there
// opens the bar), so that the start-up card does not pop up in the middle of it.
var petPressed = false;

window.addEventListener('pointerdown', function () {
  pressing = true;
  if (overPet) petPressed = true;
}, true);
['pointerup', 'pointercancel'].forEach(function (type) {
  window.addEventListener(type, function () {
    pressing = false;
    noteKeyboard();
    if (!petPressed) {
      publishHot();  // what shows may have changed while the view stood still
      return;
    }
    setTimeout(function () {
      petPressed = false;
      callIf('startCardMayOpen');
    }, 0);
  }, true);
});

function holdsKeyboard() {
  return barOpen || shown(menuEl) || !!confirmResolve || shown($('auth')) || histOpen;
}

function noteKeyboard() {
  if (holdsKeyboard()) {
    keyboardHeld = true;
    return;
  }
  if (!keyboardHeld || keyboardCheck) return;
  keyboardCheck = setTimeout(function () {
    keyboardCheck = null;
    if (!keyboardHeld || holdsKeyboard() || pressing) return;
    keyboardHeld = false;
    giveBack();
  }, 0);
}

// Which panels hold the pointer; a change republishes at once.
var lastInside = '';
function insideOf(el, x, y) {
  if (!el || el.style.display === 'none' || !el.offsetWidth) return false;
  var r = el.getBoundingClientRect();
  return x >= r.left && x <= r.right && y >= r.top && y <= r.bottom;
}
window.addEventListener('mousemove', function (ev) {
  var els = [barEl, menuEl, confirmEl, $('auth'), histOpen ? $('hist') : null, replyUp && bubble ? bubble.el : null];
  var now = els.map(function (el) { return insideOf(el, ev.clientX, ev.clientY) ? '1' : '0'; }).join('');
  if (now !== lastInside) { lastInside = now; syncHit(); }
}, true);

// ---- placing panels next to the pet ----
// A panel that follows the pet stays where it is while the spot it would take is within
// FOLLOW_SLOP px of it: the idle bob alone (up to 11 px from top to bottom) would move it
// every few frames, and each move has the window redrawn round the panel. Walks and drags
// move it; it keeps at least 6 px from the body, and it is placed afresh at each opening.
var PANEL_GAP = 18;
var FOLLOW_SLOP = 12;

function placeNearPet(el) {
  if (!pet) return;
  var w = el.offsetWidth;
  var h = el.offsetHeight;
  var edge = petEdge();
  var x = Math.max(6, Math.min(pageView.width() - w - 6, pet.bounds().cx - w / 2));
  var y = edge.bottom + PANEL_GAP;
  if (y + h > pageView.height() - 6) y = edge.top - PANEL_GAP - h;
  var last = followPlaces.get(el);
  if (last && Math.abs(last.x - x) <= FOLLOW_SLOP && Math.abs(last.y - y) <= FOLLOW_SLOP) return;
  followPlaces.set(el, { x: x, y: y });
  movePanel(el, x, y);
}

// ---- input bar ----
function openBar() {
  if (life && life.touch) life.touch();
  if (histOpen) callIf('closeHist');
  showPanel(barEl, true);
  barOpen = true;
  placeNearPet(barEl);
  syncHit();
  panelsOpened += 1;
  if (K.focus) K.focus();
  setTimeout(function () { qEl.focus(); qEl.select(); }, 0);
}

function closeBar() {
  showPanel(barEl, false);
  barOpen = false;
  syncHit();
  callIf('startCardMayOpen');
}

// The armed hint is one sentence around the file's name. The name is what the user needs:
// it shows whole whenever "对《name》" fits in the field, the sentence's tail shortened
// first, ending in "…" (the bubble says the whole instruction anyway), down to "》" alone.
// Only a name that does not fit by itself is cut, in the middle, its extension kept.
var ARMED_HEAD = '对《';
var ARMED_TAIL = '》说点什么，回车发送（留空=读内容）';
var measureCtx = null;

function placeholderFits(text) {
  if (!measureCtx) measureCtx = document.createElement('canvas').getContext('2d');
  if (!measureCtx) return true;
  var cs = getComputedStyle(qEl, '::placeholder');
  measureCtx.font = cs.fontSize + ' ' + cs.fontFamily;
  var room = qEl.clientWidth - parseFloat(getComputedStyle(qEl).paddingLeft) - parseFloat(getComputedStyle(qEl).paddingRight);
  return !(room > 0) || measureCtx.measureText(text).width <= room - 2;
}

// A name that does not fit whole, cut in the middle to the longest that `fits`; its
// extension (up to 8 characters with the dot) is kept. A shorter cut is never wider (each
// longer one only adds a character), so the longest is found by halving: a name of any
// length takes a few measurements.
function shortName(name, fits) {
  var chars = Array.from(name);
  var dot = name.lastIndexOf('.');
  var ext = dot > 0 && name.length - dot <= 8 ? Array.from(name.slice(dot)) : [];
  var stem = chars.slice(0, chars.length - ext.length);
  var cut = function (keep) {
    var head = Math.ceil(keep / 2);
    return stem.slice(0, head).join('') + '…' + stem.slice(stem.length - (keep - head)).join('') + ext.join('');
  };
  var lo = 1;                 // the longest cut known to fit (or the shortest there is)
  var hi = stem.length;       // the shortest cut known not to
  while (hi - lo > 1) {
    var mid = Math.floor((lo + hi) / 2);
    if (fits(cut(mid))) lo = mid; else hi = mid;
  }
  return cut(lo);
}

// The sentence round the whole name: its tail shortened, "…" at its end, until it fits,
// and "》" alone last. Null when even that is too long.
function armedSentence(name) {
  var tail = Array.from(ARMED_TAIL);
  var bare = ARMED_HEAD + name + tail[0];
  if (!placeholderFits(bare)) return null;
  var whole = ARMED_HEAD + name + ARMED_TAIL;
  if (placeholderFits(whole)) return whole;
  for (var keep = tail.length - 1; keep >= 1; keep--) {
    // Never cut right after an opening bracket or a comma.
    if (/[（，]/.test(tail[keep - 1])) continue;
    var text = ARMED_HEAD + name + tail.slice(0, keep).join('') + '…';
    if (placeholderFits(text)) return text;
  }
  return bare;
}

function armedHint(name) {
  var sentence = armedSentence(name);
  if (sentence) return sentence;
  var close = ARMED_TAIL.charAt(0);
  return ARMED_HEAD + shortName(name, function (n) { return placeholderFits(ARMED_HEAD + n + close); }) + close;
}

function armFile(att) {
  pendingAttachments = [att];
  armedFile = String((att && att.name) || '');
  openBar();
  qEl.value = '';
  qEl.classList.add('armed');
  qEl.placeholder = armedHint(armedFile);
}

function disarm() {
  pendingAttachments = null;
  armedFile = null;
  qEl.classList.remove('armed');
  qEl.placeholder = BAR_PLACEHOLDER;
}

qEl.addEventListener('keydown', function (ev) {
  if (ev.key === 'Enter' && !ev.isComposing) {
    ev.preventDefault();
    var t = qEl.value.trim();
    if (!t && !armedFile) return;
    if (!t) t = ARMED_ASK;
    qEl.value = '';
    armedFile = null;
    qEl.classList.remove('armed');
    qEl.placeholder = BAR_PLACEHOLDER;
    closeBar();
    send(t);
  } else if (ev.key === 'Escape') {
    ev.preventDefault();
    disarm();
    closeBar();
  }
});

setInterval(function () { if (barOpen) placeNearPet(barEl); }, 60);

// ---- confirm box ----
var confirmResolve = null;

// The message is laid out in parts: the first CONFIRM_EAGER characters at once, the rest
// in parts of CONFIRM_PART that the engine lays out only once they are scrolled into view.
// Laid out whole, a request of 100,000 characters holds the page for seconds.
var CONFIRM_EAGER = 2000;
var CONFIRM_PART = 4000;
// The longest mark a shown line holds ("<U+3000×100000>", a mixed run's counts).
var CONFIRM_MARK_MAX = 64;

// Where a part of at most `size` characters from `start` ends: after a line break or a
// space among its last 100 characters when there is one (so that the cut looks like a
// wrap), and never inside a surrogate pair or a mark such as "<U+202E>" or "<TAB>".
function confirmPartEnd(text, start, size) {
  var end = start + size;
  if (end >= text.length) return text.length;
  var from = Math.max(start + 1, end - 100);
  var tail = text.slice(from, end);
  var soft = Math.max(tail.lastIndexOf('\n'), tail.lastIndexOf(' '));
  if (soft >= 0) return from + soft + 1;
  var mark = tail.lastIndexOf('<');
  if (mark >= 0 && mark > tail.length - CONFIRM_MARK_MAX && tail.indexOf('>', mark) < 0) end = from + mark;
  var c = text.charCodeAt(end - 1);
  if (c >= 0xd800 && c <= 0xdbff) end -= 1;
  return end > start ? end : start + size;
}

function confirmParts(text) {
  var parts = [];
  for (var start = 0, size = CONFIRM_EAGER; start < text.length; size = CONFIRM_PART) {
    var end = confirmPartEnd(text, start, size);
    parts.push(text.slice(start, end));
    start = end;
  }
  return parts;
}

// Whether the box's fonts draw nothing for a character: no font on the machine has it (the
// engine then leaves blank space), or the one that has it draws it empty. Looked at once
// per character, on a canvas in the box's own font: a glyph that draws has ink, so its
// bounds have a height and a width. While a font of the page is still loading, a character
// without ink is looked at again next time.
var inkKnown = Object.create(null);
var inkCtx = null;

function drawsNothing(ch) {
  if (ch in inkKnown) return inkKnown[ch];
  if (!inkCtx) {
    inkCtx = document.createElement('canvas').getContext('2d');
    if (!inkCtx) return false;
    var cs = getComputedStyle(confirmMsgEl);
    inkCtx.font = cs.fontSize + ' ' + cs.fontFamily;
  }
  var m = inkCtx.measureText(ch);
  var none = !(m.actualBoundingBoxAscent + m.actualBoundingBoxDescent > 0 &&
    m.actualBoundingBoxLeft + m.actualBoundingBoxRight > 0);
  if (!none || !document.fonts || document.fonts.status !== 'loading') inkKnown[ch] = none;
  return none;
}

// A line the user approves comes between U+202D and U+202C and is laid out strictly left to
// right (class "ltr"); it may run on over several parts. `at` carries from part to part
// whether such a line is open, and the span that holds the end of the last one closed.
function fillConfirmPart(el, part, at) {
  var pieces = part.split(/([\u202c\u202d])/);
  pieces.forEach(function (piece) {
    if (piece === '\u202d') { at.open = true; return; }
    if (piece === '\u202c') { at.open = false; if (at.piece) at.end = at.piece; return; }
    if (!piece) return;
    if (!at.open) { el.appendChild(document.createTextNode(piece)); return; }
    var span = document.createElement('span');
    span.className = 'ltr';
    span.textContent = piece;
    el.appendChild(span);
    at.piece = span;
  });
}

// Lays the message out; returns a mark put right after the end of the last approved line
// (null: none). The part that holds it is laid out at once, so that where it is never
// rests on the estimated heights of parts not laid out yet.
function showConfirmText(text) {
  confirmMsgEl.textContent = '';
  var at = { open: false, piece: null, end: null };
  confirmParts(text).forEach(function (part, i) {
    var el = document.createElement('div');
    if (i > 0) el.className = 'later';
    at.piece = null;
    fillConfirmPart(el, part, at);
    confirmMsgEl.appendChild(el);
  });
  if (!at.end) return null;
  var mark = document.createElement('span');
  mark.className = 'line-end';
  at.end.parentNode.insertBefore(mark, at.end.nextSibling);
  at.end.parentNode.classList.remove('later');
  return mark;
}

// Nothing is approved unseen: while the last line to approve (and so every one before it)
// runs on past the message's view, below it or to its right, the box says how long the
// lines are and where they go on, and the OK button does nothing until that line's end has
// been in view, and the message's right edge too when it is wider than the view. Scrolling
// to them or past them counts. "取消" always works. A line runs on to the right only where
// the engine cannot break it (one cluster of letters wider than the box); the message then
// scrolls sideways.
var confirmLineEnd = null;   // the mark after the last approved line
var confirmLines = [];       // [{name, chars}] the approved lines, as the asker describes them
var confirmHeld = false;     // OK does nothing yet
var confirmScrolled = false; // the user has scrolled the message since it showed
var confirmEndSeen = false;  // the mark has been in the view (or above it, or left of it)
var confirmRightSeen = 0;    // how far right the view has reached, in the message's scroll width
var confirmLater = [];       // the parts laid out late, watched for a line run on sideways

// Whether the end of the last approved line is in the message's view, or above it or to
// its left (scrolled past).
function lineEndInView() {
  if (!confirmLineEnd) return true;
  var end = confirmLineEnd.getBoundingClientRect();
  var msg = confirmMsgEl.getBoundingClientRect();
  var right = msg.left + confirmMsgEl.clientLeft + confirmMsgEl.clientWidth;
  return end.bottom <= msg.bottom + 1 && end.right <= right + 1;
}

// Notes what the view shows now.
function noteConfirmView() {
  if (lineEndInView()) confirmEndSeen = true;
  confirmRightSeen = Math.max(confirmRightSeen, confirmMsgEl.scrollLeft + confirmMsgEl.clientWidth);
}

// Looks at the view from the start: as the box shows, and as its size changes before the
// user has scrolled.
function lookConfirmAfresh() {
  confirmEndSeen = false;
  confirmRightSeen = 0;
  noteConfirmView();
}

function sidewaysUnseen() { return confirmRightSeen < confirmMsgEl.scrollWidth - 1; }

function confirmAllSeen() { return confirmEndSeen && !sidewaysUnseen(); }

// The same, told after each frame's layout: the mark counts as in the view anywhere above
// its bottom edge. Parts laid out late (a jump to the end with the scroll bar) only get
// their true height in the frame after the scroll, when the scroll event has been handled.
var CONFIRM_ABOVE = '1000000px 0px 0px 0px';
var confirmEndObserver = window.IntersectionObserver ? new IntersectionObserver(function (entries) {
  entries.forEach(function (e) {
    if (!e.isIntersecting || e.target !== confirmLineEnd) return;
    confirmEndSeen = true;
    if (confirmHeld && confirmAllSeen()) holdConfirm(false);
  });
}, { root: confirmMsgEl, rootMargin: CONFIRM_ABOVE }) : null;

function confirmLinesText() {
  if (!confirmLines.length) return '要确认的这一行';
  return confirmLines.map(function (l) { return l.name + '共 ' + l.chars + ' 个字符'; }).join('，');
}

// Where the lines go on past the view, and which way to scroll.
function confirmUnseenText() {
  var right = sidewaysUnseen();
  if (!confirmEndSeen && right) return '下面和右边还有。往下、往右滚到结尾';
  return right ? '右边还有。往右滚到头' : '下面还有。往下滚到结尾';
}

function setConfirmNote(text) {
  if (confirmNoteEl.textContent !== text) confirmNoteEl.textContent = text;
}

// Holds or frees the OK button; a held one puts the note up, a freed one keeps it and says so.
function holdConfirm(held) {
  confirmHeld = held;
  confirmOkEl.classList.toggle('held', held);
  if (held) confirmOkEl.setAttribute('aria-disabled', 'true');
  else confirmOkEl.removeAttribute('aria-disabled');
  if (held) {
    setConfirmNote(confirmLinesText() + '，框里放不下，' + confirmUnseenText() + '，「' + confirmOkEl.textContent + '」才能点。');
    confirmNoteEl.style.display = '';
  } else if (confirmNoteEl.style.display !== 'none') {
    setConfirmNote(confirmLinesText() + '，已经看到结尾。');
  }
}

confirmMsgEl.addEventListener('scroll', function () {
  if (!confirmResolve) return;
  confirmScrolled = true;
  noteConfirmView();
  if (confirmHeld) holdConfirm(!confirmAllSeen());
});

// A part laid out late clips what runs on past its sides, out of reach of the scroll: one
// that turns out wider than the view is laid out like the others from then on.
function openWideLaterPart(part) {
  if (part.classList.contains('later') && part.scrollWidth > part.clientWidth + 1) part.classList.remove('later');
}

function askConfirm(text, opts) {
  if (confirmResolve) return Promise.resolve(false);
  var o = opts || {};
  return new Promise(function (resolve) {
    confirmResolve = resolve;
    confirmEl.classList.toggle('danger', o.danger === true);
    confirmOkEl.textContent = o.okLabel || '好，做吧';
    confirmLineEnd = showConfirmText(text == null ? '' : String(text));
    confirmLines = Array.isArray(o.lines) ? o.lines : [];
    confirmNoteEl.style.display = 'none';
    confirmNoteEl.textContent = '';
    showPanel(confirmEl, true);
    confirmMsgEl.scrollTop = 0;  // a box shown before may have been scrolled
    confirmMsgEl.scrollLeft = 0;
    confirmScrolled = false;
    lookConfirmAfresh();
    holdConfirm(!confirmAllSeen());
    if (confirmEndObserver && confirmLineEnd) confirmEndObserver.observe(confirmLineEnd);
    if (confirmResized) {
      confirmLater = Array.prototype.slice.call(confirmMsgEl.querySelectorAll('.later'));
      confirmLater.forEach(function (part) { confirmResized.observe(part); });
    }
    placeConfirm();
    syncHit();
    if (K.focus) K.focus();
  });
}

// Never past the window's edges: a box wider or taller than the room round the pet keeps
// 6 px from them instead.
function keepConfirmInside() {
  var r = pageView.rect(confirmEl);
  var x = Math.max(6, Math.min(pageView.width() - r.width - 6, r.left));
  var y = Math.max(6, Math.min(pageView.height() - r.height - 6, r.top));
  if (x !== r.left || y !== r.top) movePanel(confirmEl, x, y);
}

function placeConfirm() {
  placeNearPet(confirmEl);
  keepConfirmInside();
}

// The box is placed again whenever its size changes: a font that arrives late, or parts
// laid out late, give it its final size only after it showed. A resize is seen after
// layout and before the frame is painted, so no frame shows the box out of the window.
// Until the user scrolls, what the view shows is looked at afresh; after that, only a line
// found running on sideways holds OK again.
var confirmResized = window.ResizeObserver ? new ResizeObserver(function (entries) {
  if (!confirmResolve || !shown(confirmEl)) return;
  entries.forEach(function (e) { openWideLaterPart(e.target); });
  placeConfirm();
  if (confirmScrolled) noteConfirmView(); else lookConfirmAfresh();
  holdConfirm(!confirmAllSeen());
}) : null;
if (confirmResized) {
  confirmResized.observe(confirmEl);
  confirmResized.observe(confirmMsgEl);
}

function answerConfirm(yes) {
  var resolve = confirmResolve;
  if (!resolve) return;
  confirmResolve = null;
  confirmLineEnd = null;
  if (confirmEndObserver) confirmEndObserver.disconnect();
  confirmLater.forEach(function (part) { confirmResized.unobserve(part); });
  confirmLater = [];
  holdConfirm(false);
  showPanel(confirmEl, false);
  syncHit();
  resolve(yes);
}

// A click on a held OK button only points at the note.
var NUDGE_MS = 700;
confirmOkEl.addEventListener('click', function () {
  if (!confirmHeld) { answerConfirm(true); return; }
  confirmNoteEl.classList.add('nudge');
  setTimeout(function () { confirmNoteEl.classList.remove('nudge'); }, NUDGE_MS);
});
confirmNoEl.addEventListener('click', function () { answerConfirm(false); });

// ---- context menu ----
function openMenu(x, y) {
  showPanel(menuEl, true);
  var w = menuEl.offsetWidth;
  var h = menuEl.offsetHeight;
  movePanel(menuEl, Math.min(x, pageView.width() - w - 6), Math.min(y, pageView.height() - h - 6));
  syncHit();
  panelsOpened += 1;
  if (K.focus) K.focus();
}

function closeMenu() {
  showPanel(menuEl, false);
  syncHit();
}

function menuRow(action) { return menuEl.querySelector('[data-act="' + action + '"]'); }

function syncMenu() {
  var signedIn = !!(curSession && curSession.token);
  menuRow('login').style.display = signedIn ? 'none' : '';
  menuRow('logout').style.display = signedIn ? '' : 'none';
  var adapter = window.KESTROW_BRAIN;
  menuRow('full').style.display = adapter && adapter.links ? '' : 'none';
}

var MENU_ACTIONS = {
  say: function () { openBar(); },
  login: function () { callIf('openAuth'); },
  chat: function () { callIf('openHist'); },
  full: function () { callIf('openFull'); },
  settings: function () { if (K.openSettings) K.openSettings(); },
  hide: function () { hidePet(); },
  logout: function () {
    if (K.logout) K.logout();
    else callIf('onSession', null);
  },
  quit: function () { if (K.quit) K.quit(); },
};

// With no tray icon and no Alt+Space the shell holds the first hide back: the pet says
// how to get it back, and hides once the line has been read.
var HIDE_HINT = '这里没有托盘图标，Alt+Space 也被别的程序占着。我藏起来以后，再启动一次豆团就能叫我回来。';

function hidePet() {
  if (!K.hidePet) return;
  Promise.resolve(K.hidePet()).then(function (r) {
    if (!r || r.held !== 'unreachable') return;
    var hold = typeof replyHold === 'function' ? replyHold(HIDE_HINT) : 8000;
    if (bubble) bubble.say(HIDE_HINT, { hold: hold });
    syncHit();
    setTimeout(function () { K.hidePet(); }, hold);
  });
}

// A row that opens a window of the program hands the keyboard on to it: the page does not
// give it back to the window the user came from, which a window manager would then keep in
// front of the new one.
var HANDS_KEYBOARD_ON = { settings: true };

menuEl.addEventListener('click', function (ev) {
  var row = ev.target.closest('[data-act]');
  if (!row) return;
  var act = row.getAttribute('data-act');
  if (!Object.prototype.hasOwnProperty.call(MENU_ACTIONS, act)) return;
  if (HANDS_KEYBOARD_ON[act]) keyboardHeld = false;
  closeMenu();
  MENU_ACTIONS[act]();
});

window.addEventListener('contextmenu', function (ev) {
  ev.preventDefault();
  var at = pageView.point(ev.clientX, ev.clientY);
  if (overPet) openMenu(at.x, at.y);
  else closeMenu();
});

// A press outside an open bar (and not on the body) closes it; outside the menu, the menu,
// and the press goes on as usual (a press on the body still opens the bar). Pointer
// presses, because the body takes its presses before any mouse event is made of them.
window.addEventListener('pointerdown', function (ev) {
  if (barOpen && !barEl.contains(ev.target) && !overPet) closeBar();
  if (shown(menuEl) && !menuEl.contains(ev.target)) closeMenu();
}, true);

window.addEventListener('keydown', function (ev) {
  if (ev.key === 'Escape' && shown(menuEl)) closeMenu();
}, true);

// Another program took the keyboard: the menu goes, and the bar too (its text stays).
// Not when the pet takes it back at once: a panel that opens right after another closed
// asks for the keyboard again while the program the user came from is getting it back,
// and a busy desktop may take most of a second to hand the keyboard back.
// A panel opened after the keyboard went (a click on the pet right after one into another
// program) has asked for it again and is not closed for the earlier loss.
var LOST_FOCUS_MS = 1000;
var panelsOpened = 0;
window.addEventListener('blur', function () {
  pressing = false;
  if (lostToOwnGiveBack()) {
    // Asked again: the panel opened after the give-up, so it keeps the keyboard.
    if (K.focus) K.focus();
    return;
  }
  var openedBefore = panelsOpened;
  setTimeout(function () {
    if (document.hasFocus() || panelsOpened !== openedBefore) return;
    if (shown(menuEl)) closeMenu();
    if (barOpen) closeBar();
  }, LOST_FOCUS_MS);
});

function giveBack() {
  var asked = { opened: panelsOpened, at: Date.now() };
  gaveBack = asked;
  var answer = K.blur ? K.blur() : null;
  // When no other program takes the keyboard, no loss of ours follows.
  if (answer && typeof answer.then === 'function') {
    answer.then(function (r) { if (r && r.given === false && gaveBack === asked) gaveBack = null; }, function () {});
  }
}

// Only the first loss after a give-up can be its doing.
function lostToOwnGiveBack() {
  var own = !!gaveBack && panelsOpened !== gaveBack.opened && holdsKeyboard() &&
    Date.now() - gaveBack.at < GIVE_BACK_MS;
  gaveBack = null;
  return own;
}

// ---- theme ----
var themePref = 'dark';
var schemeQuery = window.matchMedia ? window.matchMedia('(prefers-color-scheme: light)') : null;

function effectiveTheme() {
  if (themePref === 'auto') return schemeQuery && schemeQuery.matches ? 'light' : 'dark';
  return themePref;
}

function applyTheme(v) {
  themePref = v === 'light' || v === 'auto' ? v : 'dark';
  var eff = effectiveTheme();
  document.body.classList.toggle('light', eff === 'light');
  if (bubble && bubble.setTheme) bubble.setTheme(eff);
}

if (schemeQuery && schemeQuery.addEventListener) {
  schemeQuery.addEventListener('change', function () { if (themePref === 'auto') applyTheme('auto'); });
}

// ---- Alt+Space ----
if (K.on) K.on('pet:prompt', function () { openBar(); });

// ---- pointer trace ----
if (typeof K.trace === 'function') {
  ['pointerdown', 'pointerup', 'pointercancel', 'lostpointercapture'].forEach(function (type) {
    window.addEventListener(type, function (ev) {
      K.trace(ev.type + ' buttons=' + ev.buttons + ' at=' + Math.round(ev.clientX) + ',' + Math.round(ev.clientY));
    }, true);
  });
  var lastMoveTrace = 0;
  window.addEventListener('pointermove', function (ev) {
    var now = Date.now();
    if (!pet || now - lastMoveTrace < 250) return;
    lastMoveTrace = now;
    var d = pet.debug ? pet.debug() : {};
    var xy = function (p) { return p ? Math.round(p.x) + ',' + Math.round(p.y) : '-'; };
    K.trace('move btn=' + ev.buttons + ' cur=' + Math.round(ev.clientX) + ',' + Math.round(ev.clientY) +
      ' goal=' + xy(d.goal) + ' body=' + xy(d.body) + ' builds=' + d.builds + ' drag=' + d.drag + ' agit=' + d.agit);
  }, true);
}

// ---- developer sweep (?debug=1) ----
if (/[?&]debug=1(&|$)/.test(location.search) && typeof K.fps === 'function') {
  var frames = 0;
  (function countFrame() { frames += 1; requestAnimationFrame(countFrame); })();
  setInterval(function () { K.fps(frames); frames = 0; }, 1000);
  var leg = 0;
  setInterval(function () {
    if (!pet) return;
    var w = Math.min(620, 0.45 * pageView.width());
    var i = leg % 4;
    pet.walk(i % 2 === 0 ? w : -w, i < 2 ? 150 : -150);
    leg += 1;
  }, 2200);
}

// ---- start ----
disarm();
applyTheme('dark');
setInterval(function () {
  holdWalks();
  publishHot();
}, 100);
