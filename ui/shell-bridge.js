// window.kestrow: the one object every page uses to reach the native side. Commands go
// through the shell's invoke, events come through its listen. Outside the shell (a plain
// browser) this script defines nothing and the page installs its own substitute.
(function () {
  'use strict';
  var shell = window.__KESTROW_SHELL__;
  if (!shell || !shell.core) return;
  var invoke = shell.core.invoke;
  var listen = shell.event && shell.event.listen;

  function S(x) { return String(x || ''); }

  // The transcript keeps the first 64 KiB of an entry; a text far longer is not moved to
  // the shell whole. More than 65536 UTF-16 units are always more than 64 KiB of UTF-8,
  // so the shell still cuts (and marks) it exactly where it would cut the whole text.
  var KEPT_UNITS = 65537;
  function keptPart(content) {
    if (typeof content !== 'string' || content.length <= KEPT_UNITS) return content;
    var end = KEPT_UNITS;
    var last = content.charCodeAt(end - 1);
    if (last >= 0xD800 && last <= 0xDBFF) end += 1;
    return content.slice(0, end);
  }

  // Fired: a failure only matters to the log; the caller gets undefined instead.
  function fire(cmd, args) {
    return invoke(cmd, args || {}).catch(function (e) {
      console.error('[kestrow] ' + cmd + ' failed', e);
      return undefined;
    });
  }

  // Raw: the caller sees the command's answer or its rejection.
  function raw(cmd, args) {
    return invoke(cmd, args || {});
  }

  function on(channel, fn) {
    var dead = false;
    var unlisten = null;
    if (listen) {
      var registering;
      try {
        registering = Promise.resolve(listen(channel, function (event) { fn(event.payload); }));
      } catch (e) {
        registering = Promise.reject(e);
      }
      registering.then(function (off) {
          if (dead) {
            off();
          } else {
            unlisten = off;
          }
        }, function () { /* a failed registration is not reported */ });
    }
    return function () {
      dead = true;
      if (unlisten) {
        var off = unlisten;
        unlisten = null;
        off();
      }
    };
  }

  window.kestrow = {
    setHot: function (rects, shape) {
      return fire('set_hot', shape === undefined ? { rects: rects } : { rects: rects, shape: shape });
    },
    // Where the pet page's next frames change (null: everywhere); see full-redraw.js.
    setPaint: function (areas) { return fire('set_paint', areas ? { areas: areas } : {}); },
    // The part of the pet window the page is drawn in (null: all of it); see page-view.js.
    setView: function (box) { return raw('set_view', box ? { box: box } : {}); },
    viewDrawn: function () { return fire('view_drawn'); },
    focus: function () { return fire('pet_focus'); },
    blur: function () { return fire('pet_blur'); },
    hidePet: function () { return fire('pet_hide'); },
    quit: function () { return fire('quit_app'); },
    openChat: function () { return fire('open_window', { label: 'chat' }); },
    openSettings: function () { return fire('open_window', { label: 'settings' }); },
    openExternal: function (url) { return fire('open_external', { url: url }); },
    said: function (role, content) { return fire('transcript_append', { role: role, content: keptPart(content) }); },
    ask: function (text) { return fire('relay_ask', { text: text }); },
    transcript: function () { return raw('transcript_get'); },
    transcriptReset: function () { return fire('transcript_reset'); },
    settings: function () { return raw('settings_get'); },
    publishSession: function (s) { return fire('publish_session', { session: s }); },
    currentSession: function () { return raw('current_session'); },
    logout: function () { return fire('auth_logout'); },
    setServer: function (url) { return fire('set_server', { url: S(url) }); },
    cfgSet: function (k, v) { return fire('cfg_set', { key: k, value: v }); },
    cfgAll: function () { return raw('cfg_all'); },
    appVersion: function () { return raw('app_version'); },
    updateCheck: function () {
      return raw('update_check').catch(function (e) { return { error: String(e) }; });
    },
    updateInstall: function () {
      return raw('update_install').then(function () { return { ok: true }; },
        function (e) { return { error: String(e) }; });
    },
    updateRestart: function () { return fire('update_restart'); },
    findFile: function (query) { return raw('local_find_file', { query: S(query) }); },
    copyFile: function (src, dst) { return raw('local_copy_file', { src: S(src), dst: S(dst) }); },
    openPath: function (path) { return raw('local_open_path', { path: S(path) }); },
    // userApproved: the user said yes to this very command; absent, the runner ends the
    // command's whole process group at its time limit. watchProbe: the watch engine's own
    // probe, run in a lane of its own that the service's commands cannot fill.
    runCommand: function (command, userApproved, watchProbe) {
      var args = { command: S(command) };
      if (userApproved === true) args.userApproved = true;
      if (watchProbe === true) args.watchProbe = true;
      return raw('local_run_command', args);
    },
    readBytes: function (path) { return raw('local_read_bytes', { path: S(path) }); },
    saveBytes: function (dir, name, base64) {
      return raw('local_save_bytes', { dir: S(dir), name: S(name), base64: S(base64) });
    },
    downloadsDir: function () { return raw('local_downloads_dir'); },
    knownDirs: function () { return raw('local_known_dirs'); },
    listApps: function () { return raw('local_list_apps'); },
    listProcs: function (filter, parent) {
      return raw('local_list_procs', { filter: S(filter), parent: parent ? Number(parent) : null });
    },
    signalFile: function () { return raw('local_signal_file'); },
    printJobs: function () { return raw('local_print_jobs'); },
    statPath: function (path) { return raw('local_stat_path', { path: S(path) }); },
    readText: function (path, offset) {
      return raw('local_read_text', { path: S(path), offset: Math.max(0, Math.floor(offset || 0)) });
    },
    storeGet: function (key) { return raw('store_get', { key: S(key) }); },
    storeSet: function (key, value) { return raw('store_set', { key: S(key), value: value }); },
    fps: function () {},
    trace: function (msg) { invoke('trace', { msg: String(msg) }); },
    on: on,
  };
})();
