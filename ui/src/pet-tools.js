/* The pet page's local tools section: makes the tools, macro and watch kits and binds the
 * names that the conversation and the file drop call (knownDirsOnce, availableTools,
 * runLocalTool, offerSaveAttachments, uploadLocalFile, findMacro, runMacro, watchEngine).
 * Classic script; the conversation's helpers (mood, speak, send, the push queue) are
 * called by name when used, so it loads before pet-talk.js. */
'use strict';

function toolsSay(text, opts) {
  if (bubble) bubble.say(text, opts);
}

// Notices, receipts and warnings wait their turn on the conversation's push queue.
function toolsQueuePush(text) {
  pushQ.push(text);
  drainPush();
}

var watchEngine = KestrowWatch.create({
  bridge: K,
  platform: navigator.platform,
  queuePush: toolsQueuePush,
  remote: function () { return remote; },
});

var localTools = KestrowTools.create({
  bridge: K,
  askConfirm: askConfirm,
  drawsNothing: drawsNothing,
  say: toolsSay,
  mood: function (state, ms) { mood(state, ms); },
  queuePush: toolsQueuePush,
  session: function () { return curSession; },
  watch: function () { return watchEngine; },
});

var macroList = KestrowMacros.create({
  bridge: K,
  speak: function (text) { speak(text); },
  mood: function (state, ms) { mood(state, ms); },
  send: function (text) { send(text); },
  mouth: function () { return mouth; },
});

var knownDirsOnce = localTools.knownDirsOnce;
var availableTools = localTools.availableTools;
var runLocalTool = localTools.runLocalTool;
var offerSaveAttachments = localTools.offerSaveAttachments;
var uploadLocalFile = localTools.uploadLocalFile;
var findMacro = macroList.findMacro;
var runMacro = macroList.runMacro;

// The page's one "store:changed" listener: macros and watches reload from it.
if (K.on) {
  K.on('store:changed', function (change) {
    macroList.onStoreChanged(change);
    watchEngine.onStoreChanged(change);
  });
}
macroList.load();
watchEngine.load();
