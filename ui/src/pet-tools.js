/* The pet page's local tools section: makes the tools, macro and watch kits and binds the
 * names that the conversation and the file drop call (knownDirsOnce, availableTools,
 * runLocalTool, offerSaveAttachments, uploadLocalFile, findMacro, runMacro, watchEngine).
 * Classic script; the conversation's helpers are looked up when used, so the load order
 * of the page's sections does not matter. */
'use strict';

function toolsMood(state, ms) {
  if (typeof mood === 'function') mood(state, ms);
  else if (pet && pet.setState) pet.setState(state);
}

function toolsSay(text, opts) {
  if (bubble) bubble.say(text, opts);
}

function toolsSpeak(text) {
  if (typeof speak === 'function') speak(text);
  else toolsSay(text);
}

// Notices, receipts and warnings wait their turn on the push queue.
function toolsQueuePush(text) {
  if (typeof drainPush === 'function' && typeof pushQ !== 'undefined' && Array.isArray(pushQ)) {
    pushQ.push(text);
    drainPush();
  } else {
    toolsSay(text);
  }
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
  say: toolsSay,
  mood: toolsMood,
  queuePush: toolsQueuePush,
  session: function () { return curSession; },
  watch: function () { return watchEngine; },
});

var macroList = KestrowMacros.create({
  bridge: K,
  speak: toolsSpeak,
  mood: toolsMood,
  send: function (text) { sayToPet(text); },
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
