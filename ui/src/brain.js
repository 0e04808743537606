/* KestrowBrain: joins a brain (anything with ask(text, callbacks) that may return a
 * cancel function) to a body and its speech bubble, and offers an offline echo brain.
 * Classic script; publishes one global. */
(function (root) {
  'use strict';

  // The mouth: asks one line at a time and shows the answer as it streams in.
  function wire(pet, bubble, brain, options) {
    var opts = options || {};
    var happyFor = opts.happyFor == null ? 1800 : opts.happyFor;
    var busy = false;
    var cancel = null;
    var happyTimer = null; // the pending return to idle after a happy or proactive moment
    var stream = null;
    var askId = 0; // callbacks of an ask that was stopped or replaced do nothing

    function settle(state) {
      if (happyTimer) { clearTimeout(happyTimer); happyTimer = null; }
      if (pet && pet.setState) pet.setState(state);
      if (state === 'happy' && happyFor > 0) {
        happyTimer = setTimeout(function () {
          happyTimer = null;
          if (pet && pet.setState) pet.setState('idle');
        }, happyFor);
      }
    }

    // A reply: another line that comes up meanwhile never swallows it.
    function openStream() {
      if (!stream) stream = bubble.stream({ reply: true });
      return stream;
    }

    var mouth = {
      get busy() { return busy; },
      ask: function (text) {
        if (busy || !text) return;
        busy = true;
        stream = null;
        settle('thinking');
        bubble.wait();
        var id = ++askId;
        var stale = function () { return id !== askId; };
        var callbacks = {
          onChunk: function (s) {
            if (stale() || !busy) return;
            openStream().push(s);
          },
          // hold: how long the finished reply stays up (the bubble's default when absent).
          onDone: function (full, attachments, hold) {
            if (stale() || !busy) return;
            busy = false;
            cancel = null;
            if (full) {
              openStream().done(full, hold);
            } else {
              bubble.hush();
            }
            stream = null;
            settle('happy');
          },
          onError: function (message) {
            if (stale() || !busy) return;
            busy = false;
            cancel = null;
            if (stream) {
              stream.fail(message);
            } else {
              bubble.say(message || '……出了点问题', { hold: 3000 });
            }
            stream = null;
            settle('idle');
          },
        };
        var result;
        try {
          result = brain.ask(text, callbacks);
        } catch (err) {
          // A brain that throws instead of calling back must not leave the mouth busy.
          callbacks.onError(err && err.message ? err.message : '');
          return;
        }
        cancel = typeof result === 'function' ? result : null;
      },
      stop: function () {
        askId += 1;
        if (cancel) { try { cancel(); } catch (e) { /* a cancel that throws changes nothing */ } }
        cancel = null;
        busy = false;
        stream = null;
        bubble.hush();
        settle('idle');
      },
      push: function (text) {
        if (!text) return;
        settle('proactive');
        bubble.say(text);
        happyTimer = setTimeout(function () {
          happyTimer = null;
          if (pet && pet.setState) pet.setState('idle');
        }, 2600);
      },
    };
    return mouth;
  }

  var ECHO_LINES = [
    '我在。这句话是本地假造的，还没接任何大脑。',
    '把 brain 换成真的，我说的话就变了。',
    '流式输出是一个字一个字推进来的，气泡跟着长。',
  ];

  // The offline brain: streams a canned reply a character at a time.
  function echoBrain(options) {
    var opts = options || {};
    var speed = opts.speed == null ? 28 : opts.speed;
    var lines = opts.lines && opts.lines.length ? opts.lines : ECHO_LINES;
    var next = 0;
    return {
      ask: function (text, callbacks) {
        var cb = callbacks || {};
        var reply = typeof opts.reply === 'function' ? opts.reply(text) : opts.reply;
        if (!reply) {
          reply = lines[next % lines.length];
          next += 1;
        }
        var chars = Array.from(String(reply));
        var shown = 0;
        var timer = setInterval(function () {
          shown += 1;
          if (cb.onChunk) cb.onChunk(chars.slice(0, shown).join(''));
          if (shown >= chars.length) {
            clearInterval(timer);
            if (cb.onDone) cb.onDone(chars.join(''));
          }
        }, speed);
        return function () { clearInterval(timer); };
      },
    };
  }

  root.KestrowBrain = { wire: wire, echoBrain: echoBrain };
})(typeof window !== 'undefined' ? window : globalThis);
