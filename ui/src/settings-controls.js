/* The settings page's first script. Classic script, run once after the bridge. */

// ==== appearance, behaviour and tuning ====
/* The settings window's controls: which body the pet has, its palette, accessories,
 * theme, bubble style, idle behaviours and every body's tuning sliders. Every change is
 * sent at once with cfgSet; the page keeps one copy of the settings (`cur`) that the
 * controls are painted from. Classic script; publishes KestrowSettingsControls and, on
 * the settings page, starts itself. */
(function (root) {
  'use strict';

  // Slider blocks, one per body. [key, default, label, min, max, step]
  var SLIDER_BLOCKS = [
    { kind: 'nano', groups: [
      { title: '形态', rows: [
        ['blocks', 108, '片数', 30, 260, 5],
        ['blockSize', 7.2, '片大小', 3, 14, 0.5],
        ['thick', 0.22, '片厚度', 0.06, 1, 0.02],
        ['radius', 46, '体积', 24, 80, 2],
        ['shellRatio', 0.74, '规整度', 0, 1, 0.02],
      ] },
      { title: '质感', rows: [
        ['edge', 1, '边缘光', 0, 2.5, 0.05],
        ['glow', 1, '核心光', 0, 2, 0.05],
        ['align', 1, '鳞甲感', 0, 1, 0.05],
        ['rings', 0, '环', 0, 4, 1],
      ] },
      { title: '运动', rows: [
        ['loose', 20, '松散度', 4, 200, 2],
        ['trail', 110, '尾巴长', 20, 220, 5],
        ['burst', 2.2, '炸开', 0.2, 3.5, 0.1],
        ['tumble', 1, '翻滚', 0, 3, 0.1],
      ] },
    ] },
    { kind: 'drop', groups: [
      { title: '水滴', rows: [
        ['d_radius', 46, '体积', 24, 80, 2],
        ['d_stiff', 90, '软硬', 30, 220, 5],
        ['d_tension', 160, '表面张力', 20, 400, 10],
        ['d_stretch', 0.9, '拉伸', 0, 2, 0.05],
        ['d_wobble', 1, '晃动', 0, 2.5, 0.05],
        ['d_gloss', 1, '光泽', 0, 2, 0.05],
        ['d_glow', 0.6, '内光', 0, 2, 0.05],
        ['d_alpha', 0.92, '通透', 0.5, 1, 0.02],
        ['d_burst', 1, '溅开', 0.2, 2.5, 0.1],
      ] },
    ] },
    { kind: 'fur', groups: [
      { title: '毛球', rows: [
        ['f_radius', 46, '体积', 24, 80, 2],
        ['f_strands', 150, '毛量', 24, 260, 4],
        ['f_length', 0.32, '毛长', 0.1, 0.8, 0.02],
        ['f_width', 0.075, '毛粗', 0.04, 0.25, 0.01],
        ['f_sway', 1, '飘动', 0, 2.5, 0.05],
        ['f_lag', 1, '拖尾', 0, 2.5, 0.05],
        ['f_puff', 1, '炸毛', 0, 2.5, 0.05],
        ['f_sheen', 1, '光泽', 0, 2, 0.05],
        ['f_cowlick', 1, '呆毛', 0, 1, 1],
      ] },
    ] },
    { kind: 'flame', groups: [
      { title: '火苗', rows: [
        ['l_radius', 46, '体积', 24, 80, 2],
        ['l_width', 1, '胖瘦', 0.5, 1.6, 0.05],
        ['l_height', 1.25, '高度', 0.6, 2.2, 0.05],
        ['l_flicker', 1, '跳动', 0, 2.5, 0.05],
        ['l_lean', 1, '拖尾', 0, 2.5, 0.05],
        ['l_embers', 1, '火星', 0, 3, 0.1],
        ['l_glow', 0.8, '光晕', 0, 2, 0.05],
        ['l_burst', 1, '炸开', 0.2, 2.5, 0.1],
      ] },
    ] },
    { kind: 'craft', groups: [
      { title: '飞船 —— 模型与天空见 src/assets/README.md', rows: [
        ['c_radius', 46, '体积', 24, 90, 2],
        ['c_yaw', 0.6, '朝向', -3.14, 3.14, 0.05],
        ['c_pitch', 0.55, '俯视角', 0, 1.2, 0.05],
        ['c_metal', 0.35, '金属感', 0, 1, 0.05],
        ['c_rough', 0.55, '粗糙度', 0.05, 1, 0.05],
        ['c_env', 1, '天光', 0, 3, 0.1],
        ['c_thrust', 1, '尾焰', 0, 2.5, 0.1],
        ['c_beam', 0.8, '光束', 0, 2, 0.1],
        ['c_hover', 1, '悬浮', 0, 2.5, 0.1],
        ['c_spin', 0.3, '摆头', 0, 2, 0.1],
      ] },
    ] },
    { kind: 'vrm', tryout: true, groups: [
      { title: 'VRM 小人 —— 模型与授权见 src/assets/README.md', rows: [
        ['v_radius', 46, '体积', 24, 90, 2],
        ['v_height', 4.4, '身高', 2, 7, 0.1],
        ['v_look', 1, '眼神跟随', 0, 1.5, 0.05],
        ['v_lean', 1, '倾身', 0, 2.5, 0.1],
        ['v_hover', 0.6, '悬浮', 0, 2, 0.1],
      ] },
    ] },
  ];

  // Button rows: element id, settings key, [value, label] pairs.
  var BODIES = [['nano', '纳米团'], ['drop', '水滴'], ['fur', '毛球'], ['flame', '火苗'],
    ['craft', '飞船 (3D 模型)'], ['vrm', 'VRM 小人 (3D)']];
  var PALETTES = [['cyan', '青'], ['arc', '弧反应堆'], ['gold', '纳米金'], ['violet', '紫'], ['pixel', '像素色阶']];
  var WEAR = [['strawhat', '草帽'], ['glasses', '圆眼镜'], ['bow', '蝴蝶结'], ['halo', '光环'], ['antenna', '天线']];
  var THEMES = [['dark', '暗色'], ['light', '亮色'], ['auto', '跟随系统']];
  var BUBBLES = [['blob', '墨滴'], ['classic', '方框']];
  var BUTTON_ROWS = [
    { id: 'bodies', key: 'body', items: BODIES, fallback: 'nano' },
    { id: 'pals', key: 'palette', items: PALETTES },
    { id: 'themes', key: 'theme', items: THEMES, fallback: 'dark' },
    { id: 'bubbles', key: 'bubble', items: BUBBLES },
  ];

  var CHIPS = [['b_look', '东张西望'], ['b_yawn', '打哈欠 / 伸懒腰'], ['b_approach', '凑过来'],
    ['b_bored', '会无聊'], ['b_greet', '早晚打招呼']];
  var SLEEP = ['b_sleep', 20, '多久睡着', 0, 60, 5];
  var SLEEP_NOTE = '分钟；0 = 不睡。鼠标靠近或跟它说话会醒。';

  var VPLAY = [['wave', '打招呼'], ['happy', '高兴'], ['excited', '兴奋'], ['kiss', '飞吻'], ['dance', '跳舞'],
    ['no', '摇头'], ['thinking', '思考'], ['yawn', '打哈欠'], ['sleep', '睡着'], ['surprised', '惊讶'],
    ['bored', '无聊'], ['idle', '待机']];
  var VPLAY_TITLE = '动作试播 —— 点一下播一遍，播完回到待机';

  var KINDS = BODIES.map(function (b) { return b[0]; });

  function sliderRows(kind) {
    var out = [];
    SLIDER_BLOCKS.forEach(function (block) {
      if (kind && block.kind !== kind) return;
      block.groups.forEach(function (g) { out = out.concat(g.rows); });
    });
    return out;
  }

  // The 65 keys in the order "恢复默认" sends them.
  function buildDefaults() {
    var d = {};
    var put = function (row) { d[row[0]] = row[1]; };
    sliderRows('nano').forEach(put);
    d.palette = 'cyan';
    d.bubble = 'blob';
    d.theme = 'dark';
    d.body = 'nano';
    ['drop', 'fur', 'flame', 'craft', 'vrm'].forEach(function (k) { sliderRows(k).forEach(put); });
    d.b_look = true;
    d.b_yawn = true;
    d.b_approach = true;
    d.b_bored = true;
    d.b_greet = true;
    d.b_sleep = SLEEP[1];
    d.accessories = [];
    return Object.freeze(d);
  }
  var DEFAULTS = buildDefaults();

  function copyValue(v) { return Array.isArray(v) ? v.slice() : v; }

  function freshDefaults() {
    var c = {};
    Object.keys(DEFAULTS).forEach(function (k) { c[k] = copyValue(DEFAULTS[k]); });
    return c;
  }

  // The page's copy after loading: the defaults overlaid with every saved key.
  function overlay(saved) {
    var c = freshDefaults();
    if (saved && typeof saved === 'object' && !Array.isArray(saved)) {
      Object.keys(saved).forEach(function (k) { c[k] = saved[k]; });
    }
    return c;
  }

  // An integer as it is, any other number with two decimals, anything else as its text.
  function valueText(v) {
    if (typeof v !== 'number') return String(v);
    return Number.isInteger(v) ? String(v) : v.toFixed(2);
  }

  function bodyKind(v) { return KINDS.indexOf(v) >= 0 ? v : 'nano'; }

  function chipOn(v) { return v !== false; }

  function wearList(v) { return Array.isArray(v) ? v.slice() : []; }

  // Puts the item on at the end, or takes it off from wherever it is.
  function toggleWear(v, name) {
    var list = wearList(v);
    var at = list.indexOf(name);
    if (at >= 0) list.splice(at, 1);
    else list.push(name);
    return list;
  }

  function themeOf(stored, systemLight) {
    var t = stored == null ? 'dark' : stored;
    if (t === 'auto') return systemLight ? 'light' : 'dark';
    return t === 'light' ? 'light' : 'dark';
  }

  // ---- the page ----

  function start(win) {
    var doc = win.document;
    var K = win.kestrow || {};
    var media = typeof win.matchMedia === 'function' ? win.matchMedia('(prefers-color-scheme: light)') : null;
    var state = { cur: {} };
    var sliders = new Map();

    function el(tag, cls, text) {
      var e = doc.createElement(tag);
      if (cls) e.className = cls;
      if (text !== undefined) e.textContent = text;
      return e;
    }

    function send(key, value) { if (typeof K.cfgSet === 'function') K.cfgSet(key, value); }

    // The one write path of the controls.
    function set(key, value) {
      state.cur[key] = value;
      send(key, value);
    }

    function button(label, data) {
      var b = el('button', 'btn', label);
      b.type = 'button';
      Object.keys(data).forEach(function (k) { b.dataset[k] = data[k]; });
      return b;
    }

    function buildButtonRow(row) {
      var box = doc.getElementById(row.id);
      row.items.forEach(function (item) {
        var b = button(item[1], { value: item[0] });
        b.addEventListener('click', function () {
          set(row.key, item[0]);
          paintButtons();
          if (row.key === 'theme') paintTheme();
          if (row.key === 'body') paintBody();
        });
        box.appendChild(b);
      });
    }

    function buildWear() {
      var box = doc.getElementById('wear');
      WEAR.forEach(function (item) {
        var b = button(item[1], { value: item[0] });
        b.addEventListener('click', function () {
          set('accessories', toggleWear(state.cur.accessories, item[0]));
          paintWear();
        });
        box.appendChild(b);
      });
    }

    function buildSlider(box, row) {
      var line = el('div', 'srow');
      line.appendChild(el('label', 'slabel', row[2]));
      var input = el('input');
      input.type = 'range';
      input.id = row[0];
      input.min = String(row[3]);
      input.max = String(row[4]);
      input.step = String(row[5]);
      line.querySelector('label').htmlFor = row[0];
      var out = el('span', 'sval');
      input.addEventListener('input', function () {
        var v = Number(input.value);
        out.textContent = valueText(v);
        set(row[0], v);
      });
      line.appendChild(input);
      line.appendChild(out);
      box.appendChild(line);
      sliders.set(row[0], { input: input, out: out, def: row[1] });
    }

    function buildBlocks() {
      var box = doc.getElementById('tuning');
      SLIDER_BLOCKS.forEach(function (block) {
        var blk = el('div', 'blk only-' + block.kind);
        block.groups.forEach(function (g) {
          blk.appendChild(el('div', 'label', g.title));
          g.rows.forEach(function (row) { buildSlider(blk, row); });
        });
        if (block.tryout) {
          blk.appendChild(el('div', 'label', VPLAY_TITLE));
          var row = el('div', 'row');
          row.id = 'vplay';
          VPLAY.forEach(function (item) {
            var b = button(item[1], { clip: item[0] });
            b.addEventListener('click', function () { send('__play', item[0]); });
            row.appendChild(b);
          });
          blk.appendChild(row);
        }
        box.appendChild(blk);
      });
    }

    function buildLife() {
      var box = doc.getElementById('life');
      CHIPS.forEach(function (item) {
        var b = button(item[1], { key: item[0] });
        b.classList.add('chip');
        b.addEventListener('click', function () {
          set(item[0], !state.cur[item[0]]);
          paintChips();
        });
        box.appendChild(b);
      });
      var sleep = doc.getElementById('sleep');
      buildSlider(sleep, SLEEP);
      sleep.appendChild(el('div', 'note', SLEEP_NOTE));
    }

    function paintSliders() {
      sliders.forEach(function (s, key) {
        var v = state.cur[key];
        if (v == null) v = s.def;
        s.input.value = String(v);
        s.out.textContent = valueText(v);
      });
    }

    function paintButtons() {
      BUTTON_ROWS.forEach(function (row) {
        var stored = state.cur[row.key];
        if (stored == null && row.fallback) stored = row.fallback;
        doc.getElementById(row.id).querySelectorAll('button').forEach(function (b) {
          b.classList.toggle('on', b.dataset.value === stored);
        });
      });
    }

    function paintChips() {
      doc.getElementById('life').querySelectorAll('button').forEach(function (b) {
        b.classList.toggle('on', chipOn(state.cur[b.dataset.key]));
      });
    }

    function paintWear() {
      var list = wearList(state.cur.accessories);
      doc.getElementById('wear').querySelectorAll('button').forEach(function (b) {
        b.classList.toggle('on', list.indexOf(b.dataset.value) >= 0);
      });
    }

    function paintTheme() {
      doc.body.classList.toggle('light', themeOf(state.cur.theme, !!(media && media.matches)) === 'light');
    }

    function paintBody() {
      KINDS.forEach(function (k) { doc.body.classList.remove('b-' + k); });
      doc.body.classList.add('b-' + bodyKind(state.cur.body));
    }

    function paint() {
      paintSliders();
      paintButtons();
      paintChips();
      paintWear();
      paintTheme();
      paintBody();
    }

    function reset() {
      state.cur = freshDefaults();
      Object.keys(DEFAULTS).forEach(function (k) { send(k, copyValue(DEFAULTS[k])); });
      paint();
    }

    BUTTON_ROWS.forEach(buildButtonRow);
    buildWear();
    buildBlocks();
    buildLife();
    doc.getElementById('reset').addEventListener('click', reset);
    doc.getElementById('home').addEventListener('click', function () { send('__home', 1); });
    if (media) {
      if (typeof media.addEventListener === 'function') media.addEventListener('change', paintTheme);
      else if (typeof media.addListener === 'function') media.addListener(paintTheme);
    }
    if (typeof K.cfgAll === 'function') {
      Promise.resolve().then(function () { return K.cfgAll(); }).then(function (saved) {
        state.cur = overlay(saved);
        paint();
      }, function () { /* nothing stored can be shown; the controls still send */ });
    }
    return { state: state, set: set, paint: paint };
  }

  var api = {
    DEFAULTS: DEFAULTS,
    SLIDER_BLOCKS: SLIDER_BLOCKS,
    VPLAY: VPLAY,
    overlay: overlay,
    valueText: valueText,
    bodyKind: bodyKind,
    chipOn: chipOn,
    toggleWear: toggleWear,
    themeOf: themeOf,
    start: start,
  };
  root.KestrowSettingsControls = api;

  if (root.document && root.document.getElementById('bodies')) api.page = start(root);
})(typeof window !== 'undefined' ? window : globalThis);
// ==== end of appearance, behaviour and tuning ====

// ==== account block and version row ====
// Who is signed in, sign-out, the full product's two addresses, and the choice of server
// behind five quick taps on the heading; plus the version row and the manual update
// check. Everything here is wired only when a service adapter with servers is loaded and
// the bridge can change the server: otherwise the block stays hidden and the version row
// keeps its first text.
(function () {
  'use strict';

  var TAP_GAP_MS = 900;
  var TAPS_TO_REVEAL = 5;

  function textOf(v) {
    return v == null ? '' : String(v);
  }

  function setupVersionRow(doc, K) {
    var verEl = doc.getElementById('verTxt');
    var btn = doc.getElementById('chkUpd');
    var note = doc.getElementById('updNote');

    if (typeof K.appVersion === 'function') {
      Promise.resolve()
        .then(function () { return K.appVersion(); })
        .then(function (v) {
          if (v && typeof v === 'object') verEl.textContent = 'Kestrow ' + textOf(v.version) + ' · build ' + textOf(v.build);
        }, function () { /* the row keeps its first text */ });
    }

    function showNote(text) {
      note.textContent = text;
      note.hidden = false;
    }

    btn.addEventListener('click', function () {
      if (typeof K.updateCheck !== 'function') return;
      btn.disabled = true;
      showNote('正在检查…');
      Promise.resolve()
        .then(function () { return K.updateCheck(); })
        .catch(function (e) { return { error: e && e.message !== undefined ? e.message : e }; })
        .then(function (r) {
          btn.disabled = false;
          if (r && r.error != null) showNote('检查失败：' + textOf(r.error));
          else if (r && r.version) showNote('有新版本 ' + textOf(r.version) + '，豆团旁边弹了确认，去那里点「更新」。');
          else showNote('已经是最新版。');
        });
    });
  }

  function setupAccountBlock(doc, K, adapter) {
    var servers = adapter && Array.isArray(adapter.servers) ? adapter.servers : [];
    if (!adapter || !servers.length || typeof K.setServer !== 'function') return;
    setupVersionRow(doc, K);

    var $ = function (id) { return doc.getElementById(id); };
    var block = $('account');
    var acctEl = $('acctTxt');
    var outBtn = $('acctOut');
    var linksRow = $('acctLinks');
    var linksNote = $('acctLinksNote');
    var warnEl = $('srvWarn');
    var srvRow = $('srvRow');
    var srvSel = $('srvSel');

    var accountText = '';
    var currentServer = textOf(servers[0].url);
    var taps = 0;
    var lastTap = 0;

    function paintAccount(session) {
      var signedIn = !!(session && typeof session === 'object' && session.token);
      if (signedIn) {
        var phone = session.user && typeof session.user === 'object' ? session.user.phone : '';
        acctEl.textContent = '已登录 ' + textOf(accountText || phone || '');
      } else {
        acctEl.textContent = '未登录';
      }
      outBtn.hidden = !signedIn;
      var canOpen = typeof adapter.links === 'function' && typeof K.openExternal === 'function';
      linksRow.hidden = !canOpen;
      linksNote.hidden = !canOpen;
    }

    function onSession(session) {
      if (session && typeof session === 'object' && session.account) accountText = textOf(session.account);
      paintAccount(session);
    }

    function paintWarning(url) {
      var i = servers.findIndex(function (s) { return s && s.url === url; });
      if (i <= 0) {
        warnEl.hidden = true;
        warnEl.textContent = '';
        return;
      }
      warnEl.textContent = '当前连的是「' + textOf(servers[i].label) + '」，不是正式服。';
      warnEl.hidden = false;
    }

    function selectServer(url) {
      for (var i = 0; i < srvSel.options.length; i += 1) {
        if (srvSel.options[i].value === url) { srvSel.selectedIndex = i; return; }
      }
    }

    function openLink(which) {
      var pair = adapter.links(currentServer || textOf(servers[0].url));
      if (pair && pair[which]) K.openExternal(pair[which]);
    }

    function tap() {
      var now = Date.now();
      taps = now - lastTap < TAP_GAP_MS ? taps + 1 : 1;
      lastTap = now;
      if (taps >= TAPS_TO_REVEAL) {
        srvRow.hidden = false;
        taps = 0;
      }
    }

    block.hidden = false;
    servers.forEach(function (s) {
      var opt = doc.createElement('option');
      opt.value = textOf(s && s.url);
      opt.textContent = textOf(s && s.label);
      srvSel.appendChild(opt);
    });
    paintAccount(null);

    outBtn.addEventListener('click', function () { if (typeof K.logout === 'function') K.logout(); });
    $('openWeb').addEventListener('click', function () { openLink('web'); });
    $('openSite').addEventListener('click', function () { openLink('site'); });
    $('heading').addEventListener('click', tap);
    srvSel.addEventListener('change', function () {
      currentServer = srvSel.value;
      K.setServer(currentServer);
      paintWarning(currentServer);
    });

    function ask(name) {
      if (typeof K[name] !== 'function') return Promise.resolve(null);
      return Promise.resolve().then(function () { return K[name](); }).catch(function () { return null; });
    }

    // A session event that arrives while the first reads are out is newer than they are.
    var heard = false;
    if (typeof K.on === 'function') {
      K.on('auth:session', function (session) {
        heard = true;
        onSession(session);
      });
    }
    ask('settings').then(function (saved) {
      var s = saved && typeof saved === 'object' ? saved : {};
      if (s.account != null && !heard) accountText = textOf(s.account);
      if (typeof s.serverUrl === 'string' && s.serverUrl) currentServer = s.serverUrl;
      selectServer(currentServer);
      paintWarning(currentServer);
      return ask('currentSession');
    }).then(function (session) {
      if (!heard) onSession(session);
    });
  }

  setupAccountBlock(document, window.kestrow || {}, window.KESTROW_BRAIN);
})();
// ==== end of account block and version row ====
