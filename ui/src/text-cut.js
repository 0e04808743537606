/* KestrowTextCut: how much of a text is put on screen. A page lays out every character it
 * is given, and one unbroken run of a million letters takes the engine many seconds, so
 * the bubble, the history drawer and the chat window show a very long text cut, with "…"
 * where it stops. The text itself (the transcript, the reply) is not touched. Classic
 * script; publishes one global. */
(function (root) {
  'use strict';

  // More than a bubble or a log row is ever read through, and cheap to lay out.
  var DISPLAY_CHARS = 6000;

  // `s` cut after `max` UTF-16 units (never inside a surrogate pair), "…" added; the text
  // itself when it is not longer.
  function cut(s, max) {
    var t = s == null ? '' : String(s);
    if (t.length <= max) return t;
    var end = max;
    var last = t.charCodeAt(end - 1);
    if (last >= 0xD800 && last <= 0xDBFF) end -= 1;
    return t.slice(0, end) + '…';
  }

  function forDisplay(s) { return cut(s, DISPLAY_CHARS); }

  root.KestrowTextCut = { cut: cut, forDisplay: forDisplay, DISPLAY_CHARS: DISPLAY_CHARS };
})(typeof window !== 'undefined' ? window : globalThis);
