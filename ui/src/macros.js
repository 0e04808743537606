/* KestrowMacros: trigger-word macros. A line typed to the pet that equals a macro's trigger
 * opens the macro's programs and web addresses, says what it opened and may put the
 * briefing question to the assistant. Classic script; publishes one global. Everything it
 * touches is handed in, so node runs it without a page. */
(function (root) {
  'use strict';

  var BRIEFING = '今天有哪些提醒和待办？帮我简单过一遍。';
  var BRIEFING_DELAY = 1600;

  function text(v) { return v == null ? '' : String(v); }

  function isRecord(v) { return !!v && typeof v === 'object' && !Array.isArray(v); }

  function ignore() {}

  // Fire and forget: neither the answer nor a refusal of an open request is looked at.
  function fire(fn, arg) {
    try {
      var r = fn(arg);
      if (r && typeof r.then === 'function') r.then(ignore, ignore);
    } catch (e) { /* nothing to report */ }
  }

  // Schemes are case-insensitive, but the shell opens only lower-case http:// and https://.
  function webAddress(u) {
    var m = /^(https?):\/\//i.exec(u);
    return m ? m[1].toLowerCase() + u.slice(m[1].length) : 'https://' + u;
  }

  function keptApps(m) {
    return (Array.isArray(m.apps) ? m.apps : []).filter(function (a) {
      return isRecord(a) && text(a.path) !== '';
    });
  }

  function keptUrls(m) {
    return (Array.isArray(m.urls) ? m.urls : []).map(function (u) { return text(u).trim(); })
      .filter(Boolean);
  }

  function summary(trigger, apps, urls) {
    var parts = [];
    if (apps > 0) parts.push(apps + ' 个应用');
    if (urls > 0) parts.push(urls + ' 个网页');
    if (!parts.length) return '「' + trigger + '」这个口令还没配内容，右键我 → 设置 里加。';
    return '「' + trigger + '」！正在打开 ' + parts.join('、') + '。';
  }

  /* deps: bridge (window.kestrow: storeGet, openPath, openExternal), speak (text),
   * mood (state, ms), send (text), mouth (): the wired brain or null, setTimeout. */
  function create(deps) {
    var d = deps || {};
    var K = d.bridge || {};
    var speak = d.speak || ignore;
    var mood = d.mood || ignore;
    var send = d.send || ignore;
    var mouth = d.mouth || function () { return null; };
    var later = d.setTimeout || root.setTimeout;
    var macros = [];
    var changed = false; // a "store:changed" copy is newer than the start-up read

    function load() {
      if (typeof K.storeGet !== 'function') return Promise.resolve();
      return Promise.resolve().then(function () { return K.storeGet('macros'); }).then(function (v) {
        if (!changed) macros = Array.isArray(v) ? v : [];
      }, ignore);
    }

    function onStoreChanged(payload) {
      if (!isRecord(payload) || payload.key !== 'macros') return;
      changed = true;
      macros = Array.isArray(payload.value) ? payload.value : [];
    }

    function findMacro(line) {
      var t = text(line).trim();
      if (!t) return null;
      for (var i = 0; i < macros.length; i += 1) {
        var m = macros[i];
        if (!isRecord(m) || m.trigger == null) continue;
        var trigger = text(m.trigger).trim();
        if (trigger && trigger === t) return m;
      }
      return null;
    }

    function briefLater() {
      later(function () {
        var brain = mouth();
        if (brain && !brain.busy) send(BRIEFING);
      }, BRIEFING_DELAY);
    }

    function runMacro(m) {
      if (!isRecord(m)) return;
      var apps = keptApps(m);
      var urls = keptUrls(m);
      if (typeof K.openPath === 'function') {
        apps.forEach(function (a) { fire(K.openPath, text(a.path)); });
      }
      if (typeof K.openExternal === 'function') {
        urls.forEach(function (u) { fire(K.openExternal, webAddress(u)); });
      }
      mood('happy', 2600);
      speak(summary(text(m.trigger), apps.length, urls.length));
      if (m.briefing === true) briefLater();
    }

    return {
      load: load,
      onStoreChanged: onStoreChanged,
      findMacro: findMacro,
      runMacro: runMacro,
      list: function () { return macros; },
    };
  }

  root.KestrowMacros = { create: create, BRIEFING: BRIEFING };
})(typeof window !== 'undefined' ? window : globalThis);
