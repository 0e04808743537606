/* The body registry of the pet page: mounting and swapping bodies, applying settings
 * live, restoring the saved settings at start, and the cursor feed. Classic script; it
 * shares the page state of pet-host.js. */
'use strict';

function globalOf(name) {
  return Object.prototype.hasOwnProperty.call(window, name) ? window[name] : undefined;
}

// Body name -> {Core, cfg}; the 3D bodies need the 3D libraries (THREE) first.
var BODIES = new Map([
  ['nano', function () { return { Core: globalOf('NanoPet'), cfg: globalOf('NANO_CONFIG') }; }],
  ['drop', function () { return { Core: globalOf('DropPet'), cfg: globalOf('DROP_CONFIG') }; }],
  ['fur', function () { return { Core: globalOf('FurPet'), cfg: globalOf('FUR_CONFIG') }; }],
  ['flame', function () { return { Core: globalOf('FlamePet'), cfg: globalOf('FLAME_CONFIG') }; }],
  ['craft', function () { return { Core: window.THREE ? globalOf('CraftPet') : undefined, cfg: globalOf('CRAFT_CONFIG') }; }],
  ['vrm', function () { return { Core: window.THREE ? globalOf('VrmPet') : undefined, cfg: globalOf('VRM_CONFIG') }; }],
]);
var IS_3D = new Set(['craft', 'vrm']);
var CONFIG_NAMES = ['NANO_CONFIG', 'DROP_CONFIG', 'FUR_CONFIG', 'FLAME_CONFIG', 'CRAFT_CONFIG', 'VRM_CONFIG'];

var bodyKind = '';
var lifeCfg = {};
var wearItems = [];
var accessories = null;

CONFIG_NAMES.forEach(function (name) {
  var c = globalOf(name);
  if (c) c.fill = true;
});

var LIFE_KEYS = new Map([
  ['b_look', 'look'], ['b_yawn', 'yawn'], ['b_approach', 'approach'],
  ['b_bored', 'bored'], ['b_sleep', 'sleepAfter'], ['b_greet', 'greet'],
]);

// Tuning keys, per body: settings key -> dotted path in that body's configuration, and
// the keys that rebuild the body when it is on screen.
var CFG_PATH = new Map([
  ['blocks', 'blocks'], ['blockSize', 'blockSize'], ['radius', 'radius'], ['shellRatio', 'shellRatio'],
  ['thick', 'plate.thickness'], ['edge', 'plate.edge'], ['align', 'plate.align'], ['rings', 'rings.count'],
  ['glow', 'glow'], ['tumble', 'tumble'], ['loose', 'stiffEdge'], ['trail', 'trailBudget'], ['burst', 'burst.spread'],
]);
var NEEDS_REBUILD = new Set(['blocks', 'blockSize', 'radius', 'shellRatio', 'trail', 'burst']);
var DROP_PATH = new Map([
  ['d_radius', 'radius'], ['d_stiff', 'stiff'], ['d_tension', 'tension'], ['d_stretch', 'stretch'],
  ['d_wobble', 'wobble'], ['d_gloss', 'gloss'], ['d_glow', 'glow'], ['d_alpha', 'alpha'], ['d_burst', 'burst.spread'],
]);
var FUR_PATH = new Map([
  ['f_radius', 'radius'], ['f_strands', 'strands'], ['f_length', 'length'], ['f_width', 'width'],
  ['f_sway', 'sway'], ['f_lag', 'lag'], ['f_puff', 'puff'], ['f_sheen', 'sheen'], ['f_cowlick', 'cowlick'],
]);
var FLAME_PATH = new Map([
  ['l_radius', 'radius'], ['l_width', 'width'], ['l_height', 'height'], ['l_flicker', 'flicker'],
  ['l_lean', 'lean'], ['l_embers', 'embers'], ['l_glow', 'glow'], ['l_burst', 'burst.spread'],
]);
var CRAFT_PATH = new Map([
  ['c_radius', 'radius'], ['c_yaw', 'yaw'], ['c_pitch', 'pitch'], ['c_metal', 'metal'], ['c_rough', 'rough'],
  ['c_env', 'envIntensity'], ['c_thrust', 'thrust'], ['c_beam', 'beam'], ['c_hover', 'hover'], ['c_spin', 'spin'],
]);
var VRM_PATH = new Map([
  ['v_radius', 'radius'], ['v_height', 'height'], ['v_arms', 'armsDown'], ['v_sway', 'sway'],
  ['v_look', 'lookAt'], ['v_lean', 'lean'], ['v_hover', 'hover'],
]);
// Searched in this order: nano, drop, fur, flame, craft, vrm.
var TUNING = [
  { config: 'NANO_CONFIG', paths: CFG_PATH, rebuild: NEEDS_REBUILD },
  { config: 'DROP_CONFIG', paths: DROP_PATH, rebuild: new Set(['d_radius']) },
  { config: 'FUR_CONFIG', paths: FUR_PATH, rebuild: new Set(['f_radius', 'f_strands']) },
  { config: 'FLAME_CONFIG', paths: FLAME_PATH, rebuild: new Set(['l_radius']) },
  { config: 'CRAFT_CONFIG', paths: CRAFT_PATH, rebuild: new Set(['c_radius', 'c_metal', 'c_rough', 'c_env']) },
  { config: 'VRM_CONFIG', paths: VRM_PATH, rebuild: new Set(['v_radius', 'v_height']) },
];

function trace(text) { if (typeof K.trace === 'function') K.trace(text); }

function bodyHooks(config) {
  return {
    config: config,
    palettes: window.NANO_PALETTES,
    view: pageView,
    onHover: function (on) { overPet = on; syncHit(); },
    onClick: function () {
      if (life && life.touch) life.touch();
      if (Date.now() - histOpenedAt < 600) return;
      openBar();
    },
    onBurst: function (why, power) { trace('BURST ' + why + ' power=' + power); },
  };
}

// The brain the conversation hands to the mouth; plain when the conversation is absent.
function wrapped(inner) { return typeof window.wrapBrain === 'function' ? window.wrapBrain(inner) : inner; }

function wireMouth() {
  if (!window.KestrowBrain || !bubble) return;
  if (remote && window.remoteReady) {
    mouth = KestrowBrain.wire(pet, bubble, wrapped(remote));
  } else if (!window.KESTROW_BRAIN) {
    mouth = KestrowBrain.wire(pet, bubble, wrapped(KestrowBrain.echoBrain()));
  }
}

function mountBody(kind) {
  var entry = BODIES.has(kind) ? BODIES.get(kind)() : null;
  if (!entry || !entry.Core || !entry.cfg) {
    kind = 'nano';
    entry = BODIES.get('nano')();
  }
  if (pet && bodyKind === kind) return;
  var old = pet;
  var oldBounds = old ? old.bounds() : null;
  cfg = entry.cfg;
  var hooks = bodyHooks(cfg);
  var next;
  try {
    next = entry.Core.mount(hooks);
  } catch (err) {
    trace('body ' + kind + ' failed: ' + (err && err.message !== undefined ? err.message : String(err)));
    if (kind === 'nano') throw err;
    kind = 'nano';
    cfg = BODIES.get('nano')().cfg;
    hooks.config = cfg;
    next = window.NanoPet.mount(hooks);
  }
  pet = next;
  bodyKind = kind;
  if (old) {
    old.destroy();
    pet.place(oldBounds.cx / pageView.width(), oldBounds.cy / pageView.height(), true);
    overPet = false;
    syncHit();
  }
  if (!bubble) {
    if (window.KestrowBubble) {
      bubble = KestrowBubble.attach(pet, {
        maxWidth: 300,
        maxHeight: Math.max(200, Math.round(0.5 * pageView.height())),
        view: pageView,
        style: 'blob',
        onClick: function () {},
        avoid: panelBoxes,
      });
      applyTheme(themePref);
    }
  } else {
    bubble.setPet(pet);
  }
  wireMouth();
  wireDoubleClick(pet);
  if (!life) {
    if (window.KestrowBehaviors) life = KestrowBehaviors.attach(pet, { config: lifeCfg });
  } else {
    life.setPet(pet);
  }
  if (!accessories) {
    if (window.KestrowAccessories) {
      accessories = KestrowAccessories.attach(pet, { palettes: window.NANO_PALETTES, view: pageView });
      accessories.setItems(wearItems);
    }
  } else {
    accessories.setPet(pet);
  }
  syncWorn();
}

function wireDoubleClick(p) {
  var last = 0;
  p.el.addEventListener('pointerdown', function (ev) {
    if (ev.button !== 0) return;
    var now = Date.now();
    if (now - last < 380) {
      if (histOpen) callIf('closeHist');
      else callIf('openHist');
    }
    last = now;
  });
}

function resolveWear(list) {
  if (!Array.isArray(list)) return [];
  var presets = (window.KestrowAccessories && KestrowAccessories.PRESETS) || {};
  var out = [];
  list.forEach(function (item) {
    var resolved = item;
    if (typeof item === 'string') {
      resolved = Object.prototype.hasOwnProperty.call(presets, item) ? presets[item] : null;
    }
    if (resolved != null && resolved !== '') out.push(resolved);
  });
  return out;
}

function setPath(obj, path, value) {
  var parts = path.split('.');
  var at = obj;
  for (var i = 0; i < parts.length - 1; i++) {
    if (!at[parts[i]] || typeof at[parts[i]] !== 'object') return;
    at = at[parts[i]];
  }
  at[parts[parts.length - 1]] = value;
}

function applyTuning(key, value) {
  for (var i = 0; i < TUNING.length; i++) {
    var table = TUNING[i];
    if (!table.paths.has(key)) continue;
    var config = globalOf(table.config);
    if (!config) return;
    setPath(config, table.paths.get(key), value);
    if (table.rebuild.has(key) && pet && config === cfg) pet.rebuild();
    return;
  }
}

// The body keeps what it wears on screen too (its edge clamp counts the accessories).
function syncWorn() {
  if (pet && typeof pet.wear === 'function' && accessories && typeof accessories.reach === 'function') {
    pet.wear(accessories.reach());
  }
}

function applyCfg(key, value) {
  applyOneCfg(key, value);
  syncWorn();
}

function applyOneCfg(key, value) {
  if (key === '__home') { if (pet) pet.place(0.92, 0.9); return; }
  if (key === '__play') {
    if (!pet) return;
    if (typeof pet.tryout === 'function') pet.tryout(String(value));
    else if (typeof pet.play === 'function') pet.play(String(value), true);
    return;
  }
  if (key === 'palette') {
    CONFIG_NAMES.forEach(function (name) { var c = globalOf(name); if (c) c.palette = value; });
    if (pet) pet.setPalette(value);
    return;
  }
  if (key === 'bubble') { if (bubble) bubble.setStyle(value); return; }
  if (key === 'theme') { applyTheme(value); return; }
  if (key === 'body') { mountBody(value); return; }
  if (key === 'accessories') {
    wearItems = resolveWear(value);
    if (accessories) accessories.setItems(wearItems);
    return;
  }
  if (LIFE_KEYS.has(key)) {
    var sw = {};
    sw[LIFE_KEYS.get(key)] = key === 'b_sleep' ? Number(value) : !!value;
    Object.assign(lifeCfg, sw);
    if (life && life.configure) life.configure(sw);
    return;
  }
  applyTuning(key, value);
}

function applySaved(saved) {
  var s = saved && typeof saved === 'object' && !Array.isArray(saved) ? saved : {};
  var asked = new URLSearchParams(location.search).get('body');
  if (asked && /^\w+$/.test(asked)) s.body = asked;
  if (IS_3D.has(s.body) && !window.__threeReady && !threeFailed) {
    waitForThree(function () { applySaved(s); });
    return;
  }
  mountBody(s.body);
  Object.keys(s).forEach(function (key) {
    if (key === 'body' || key.indexOf('__') === 0) return;
    applyCfg(key, s[key]);
  });
}

// Waits for the 3D libraries. When their module fails to load (the error event of the
// module script fires for any module of its graph), the saved settings are applied
// without them, so the pet falls back to nano instead of staying without a body.
var threeFailed = false;
var threeWaiter = null;
var threeBoot = document.querySelector('script[type="module"][src$="three-boot.js"]');
if (threeBoot) {
  threeBoot.addEventListener('error', function () {
    threeFailed = true;
    trace('3d libraries failed to load');
    var then = threeWaiter;
    threeWaiter = null;
    if (then) then();
  });
}
window.addEventListener('three-ready', function () {
  var then = threeWaiter;
  threeWaiter = null;
  if (then) then();
});

function waitForThree(then) {
  threeWaiter = then;
}

// ---- cursor feed ----
var cursorSeen = false;
if (K.on) {
  K.on('cfg:apply', function (p) { if (p && typeof p.key === 'string') applyCfg(p.key, p.value); });
  K.on('cursor', function (p) {
    if (!cursorSeen) { cursorSeen = true; trace('cursor-feed alive'); }
    if (!Array.isArray(p) || p.length !== 2) return;
    if (pet && typeof pet.setCursor === 'function') pet.setCursor(p[0], p[1]);
    if (life && life.setCursor) life.setCursor(p[0], p[1]);
    if (replyUp && bubble && bubble.visible()) {
      var r = pageView.rect(bubble.el);
      if (p[0] >= r.left && p[0] <= r.right && p[1] >= r.top && p[1] <= r.bottom) bubble.hold(5000);
    }
  });
}

// ---- start ----
if (typeof K.cfgAll === 'function') {
  Promise.resolve(K.cfgAll()).then(applySaved, function () { applySaved(); });
} else {
  applySaved();
}
