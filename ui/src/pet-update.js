/* Update prompts of the pet page: a new release is offered in the confirm box, the
 * download is reported in speech bubbles, and the pet asks for the restart. The page keeps
 * no update state: every announcement is a fresh question. Classic script; it shares the
 * page state of pet-host.js (K, bubble, askConfirm). */
'use strict';

var UPDATE_NOTES_MAX = 160;
var UPDATE_RESTART_DELAY_MS = 1500;

function updateQuestion(m) {
  var notes = (m.notes == null ? '' : String(m.notes)).trim();
  var current = m.current == null ? '' : String(m.current);
  var text = '有新版本 ' + m.version + '（现在是 ' + current + '）';
  if (notes) text += '：\n' + notes.slice(0, UPDATE_NOTES_MAX);
  return text + '\n现在更新吗？装好会自动重启。';
}

function updateSay(text, hold) {
  if (bubble) bubble.say(text, { hold: hold });
}

function onUpdateAvailable(m) {
  if (!m || typeof m !== 'object' || !m.version) return;
  askConfirm(updateQuestion(m), { okLabel: '更新' }).then(function (yes) {
    if (!yes) {
      updateSay('好，下次再说。', 2000);
      return undefined;
    }
    updateSay('开始下载更新…', 8000);
    if (typeof K.updateInstall !== 'function') return undefined;
    return Promise.resolve(K.updateInstall()).then(function (r) {
      if (r && r.error != null) updateSay('更新没成功：' + r.error, 7000);
    });
  });
}

function onUpdateProgress(m) {
  if (!m || typeof m !== 'object') return;
  updateSay('下载中 ' + m.pct + '%', 4000);
}

function onUpdateReady() {
  updateSay('装好了，重启一下。', 3000);
  setTimeout(function () {
    if (typeof K.updateRestart === 'function') K.updateRestart();
  }, UPDATE_RESTART_DELAY_MS);
}

if (typeof K.on === 'function') {
  K.on('update:available', onUpdateAvailable);
  K.on('update:progress', onUpdateProgress);
  K.on('update:ready', onUpdateReady);
}
