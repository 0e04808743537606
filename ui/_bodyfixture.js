// Shared script of the developer pages of the 2D bodies (_droptest.html, _furtest.html,
// _flametest.html): one body alone on the page, the accessories kit on it, controls for
// the body's settings keys, the palette and the five presets, and a hand-driven clock for
// screenshots and page tests.
//
// Query: manual=1   frames advance only through anim.step (fixed time step, default 1/60 s)
//        seed=N     fixed random numbers (the body's default to 1)
//        palette=, state=, fill=0 (boxed mode), place=fx,fy (lands there at once),
//        warm=S     run S seconds of simulation before the first frame
//        wear=a,b   presets worn from the start
//        set=key:value,...   settings keys applied at start (as the pet page applies them)
//        noinfo=1   hide the text line; ui=0 hide the controls
//
// window.anim: body, config, log {bursts, clicks, hovers}, wear (the accessories), life
// (the idle behaviours, when the page has them), mount(overrides), step(n, dt), frames(n, dt)
// (PNG data URLs), set(key, value), palette(name), wearPresets(names).
window.BodyFixture = {
  start(spec) {
    'use strict';
    const q = new URLSearchParams(location.search);
    const info = document.getElementById('info');
    const panel = document.getElementById('controls');
    if (q.get('noinfo') === '1') info.style.display = 'none';
    if (q.get('ui') === '0') panel.style.display = 'none';
    // _fixture.js (loaded first) seeds Math.random and installs the hand-driven frames.
    const random = KestrowBodyShell.seeded(q.has('seed') ? Number(q.get('seed')) : 1);
    const manual = window.__manualFrames || null;

    const BASE = JSON.parse(JSON.stringify(window[spec.config]));
    const merge = (into, from) => {
      for (const [k, v] of Object.entries(from || {})) {
        if (v && typeof v === 'object' && !Array.isArray(v) && into[k] && typeof into[k] === 'object') merge(into[k], v);
        else into[k] = v;
      }
      return into;
    };
    const setPath = (obj, path, value) => {
      const parts = path.split('.');
      let at = obj;
      for (let i = 0; i < parts.length - 1; i++) at = at[parts[i]];
      at[parts[parts.length - 1]] = value;
    };

    const anim = {
      body: null,
      config: null,
      wear: null,
      life: null,
      worn: [],
      log: { bursts: [], clicks: 0, hovers: [] },
      // (Re)mounts the body with the given changes to the default tuning.
      mount(overrides) {
        if (anim.body) anim.body.destroy();
        const cfg = merge(JSON.parse(JSON.stringify(BASE)), { fill: q.get('fill') !== '0' });
        merge(cfg, overrides);
        window[spec.config] = cfg;
        anim.config = cfg;
        anim.log = { bursts: [], clicks: 0, hovers: [] };
        anim.body = window[spec.core].mount({
          config: cfg,
          palettes: window.NANO_PALETTES,
          onHover: (on) => anim.log.hovers.push(on),
          onClick: () => { anim.log.clicks += 1; },
          onBurst: (why, power) => anim.log.bursts.push([why, power]),
          random,
          // Fixed steps draw every frame they are asked for: no pacing.
          frames: manual ? KestrowFrames.create({ paced: false }) : undefined,
        });
        if (anim.wear) anim.wear.setPet(anim.body);
        else anim.wear = KestrowAccessories.attach(anim.body, { palettes: window.NANO_PALETTES });
        if (spec.life && window.KestrowBehaviors) {
          if (anim.life) anim.life.setPet(anim.body);
          else anim.life = KestrowBehaviors.attach(anim.body, { random });
        }
        return anim.body.debug();
      },
      // Advances n frames of dt seconds (manual mode only).
      step(n = 1, dt = 1 / 60) {
        if (!manual) throw new Error('open the page with manual=1');
        for (let i = 0; i < n; i++) manual.step(dt);
        return anim.body.debug();
      },
      frames(n = 1, dt = 1 / 60) {
        const out = [];
        for (let i = 0; i < n; i++) {
          anim.step(1, dt);
          out.push(anim.body.el.toDataURL('image/png'));
        }
        return out;
      },
      // A settings key of this body, applied as the pet page applies it.
      set(key, value) {
        const k = spec.keys.find((row) => row[0] === key);
        if (!k) throw new Error('no such key: ' + key);
        setPath(anim.config, k[1], value);
        if (k[5]) anim.body.rebuild();
        showControls();
      },
      palette(name) {
        anim.config.palette = name;
        anim.body.setPalette(name);
        showControls();
      },
      wearPresets(names) {
        anim.worn = names.slice();
        anim.wear.setItems(names.map((n) => KestrowAccessories.PRESETS[n]).filter(Boolean));
        showControls();
      },
    };
    window.anim = anim;

    // ----- controls -----

    const rows = new Map();
    function control(label, input) {
      const row = document.createElement('label');
      const name = document.createElement('span');
      name.textContent = label;
      row.append(name, input);
      panel.append(row);
      return input;
    }
    for (const [key, path, min, max, step, rebuild, label] of spec.keys) {
      const input = document.createElement('input');
      Object.assign(input, { type: 'range', min, max, step });
      const out = document.createElement('output');
      input.addEventListener('input', () => {
        anim.set(key, Number(input.value));
        out.textContent = input.value;
      });
      control(label + ' ' + key + (rebuild ? ' *' : ''), input).after(out);
      rows.set(key, { input, out, path });
    }
    const palettes = document.createElement('div');
    for (const name of Object.keys(window.NANO_PALETTES)) {
      const b = document.createElement('button');
      b.textContent = name;
      b.dataset.palette = name;
      b.addEventListener('click', () => anim.palette(name));
      palettes.append(b);
    }
    panel.append(palettes);
    const presets = document.createElement('div');
    for (const [name, item] of Object.entries(KestrowAccessories.PRESETS)) {
      const b = document.createElement('button');
      b.textContent = item.name;
      b.dataset.preset = name;
      b.addEventListener('click', () => {
        const on = anim.worn.includes(name);
        anim.wearPresets(on ? anim.worn.filter((n) => n !== name) : [...anim.worn, name]);
      });
      presets.append(b);
    }
    panel.append(presets);

    function showControls() {
      for (const { input, out, path } of rows.values()) {
        const v = path.split('.').reduce((o, k) => (o == null ? o : o[k]), anim.config);
        input.value = String(v);
        out.textContent = String(v);
      }
      for (const b of palettes.children) b.classList.toggle('on', b.dataset.palette === anim.config.palette);
      for (const b of presets.children) b.classList.toggle('on', anim.worn.includes(b.dataset.preset));
    }

    // ----- start -----

    if (typeof KestrowEyes === 'undefined') {
      info.textContent = 'eyes.js is not loaded: the face component is missing';
      return;
    }
    const over = {};
    if (q.has('palette')) over.palette = q.get('palette');
    anim.mount(over);
    for (const pair of (q.get('set') || '').split(',').filter(Boolean)) {
      const at = pair.indexOf(':');
      anim.set(pair.slice(0, at), Number(pair.slice(at + 1)));
    }
    if (q.has('place')) {
      const [fx, fy] = q.get('place').split(',').map(Number);
      anim.body.place(fx, fy, true);
    }
    if (q.has('wear')) anim.wearPresets(q.get('wear').split(',').filter(Boolean));
    if (q.has('state')) anim.body.setState(q.get('state'));
    if (q.has('warm')) anim.body.fastForward(Number(q.get('warm')));
    showControls();

    setInterval(() => {
      if (!anim.body || info.style.display === 'none') return;
      const d = anim.body.debug();
      info.textContent = spec.name + '  state=' + anim.body.state() + '  parts=' + d.plates + '  agit=' + d.agit
        + '  centre=' + d.body.x + ',' + d.body.y;
    }, 250);
  },
};
