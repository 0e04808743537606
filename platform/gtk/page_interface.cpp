// The page interface every one of our pages receives before its own scripts run:
// window.__KESTROW_SHELL__ with core.invoke and event.listen. Invoke goes through the
// per-view script message handler "kestrow" (which answers with the command's JSON text
// or rejects with its error text); events arrive through __KESTROW_SHELL_DELIVER__,
// which the host calls with the event name and the payload.
#include "platform/gtk/page_interface.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "shell/text.hpp"

namespace kestrow::platform {

// Fills 32 bytes from getrandom and writes each byte as two lowercase hex digits, high half first,
// so the key always has 64 characters; a byte 0x3f becomes "3f".
std::string make_invoke_key() {
  unsigned char bytes[32];
  std::size_t got = 0;
  // getrandom may return fewer bytes than asked for, so the loop keeps asking for the rest until
  // all 32 are filled.
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    // A call interrupted by a signal is retried.
    if (n < 0 && errno == EINTR) continue;
    // Any other failure, or a return of zero, ends the process rather than handing out a key with
    // unfilled bytes.
    if (n <= 0) {
      eprint("the system's random source cannot be read\n");
      std::abort();
    }
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  for (const unsigned char b : bytes) {
    key += kHex[b >> 4];
    key += kHex[b & 15];
  }
  return key;
}

// Builds the script by splicing the key and the ceilings text between raw string literals; the
// ceilings text stands as a JavaScript expression, so it must parse as one. The script does
// nothing if the shell object already exists or the handler is missing. Invoke rejects when the
// arguments cannot be turned into JSON. It takes the command's own byCommand entry, else the
// fallback, and a ceiling of zero means no limit. Listen always resolves to its unlisten function.
// Deliver copies the entries first, so a handler that unlistens does not upset the loop, and
// rethrows a handler's error from a timer.
std::string page_interface_script(const std::string& invoke_key, const std::string& ceilings_json) {
  // The key is hex digits only, so it stands in a string literal as it is.
  return R"JS((function () {
  'use strict';
  if (window.__KESTROW_SHELL__ || !window.webkit || !window.webkit.messageHandlers ||
      !window.webkit.messageHandlers.kestrow) return;
  var key = ')JS" + invoke_key + R"JS(';
  var ceilings = )JS" + ceilings_json + R"JS(;
  var channel = window.webkit.messageHandlers.kestrow;
  // Taken before any page script runs, so no later script can slip in between and read
  // what a call carries.
  var post = channel.postMessage;
  var apply = Reflect.apply;
  var listeners = new Map();
  var nextId = 1;

  function ceilingOf(name) {
    var own = ceilings.byCommand;
    return own && Object.prototype.hasOwnProperty.call(own, name) ? Number(own[name]) : Number(ceilings.fallback || 0);
  }

  function invoke(cmd, args) {
    var text;
    try {
      text = JSON.stringify(args === undefined ? {} : args);
    } catch (e) {
      return Promise.reject(String(e && e.message !== undefined ? e.message : e));
    }
    if (text === undefined) text = '{}';
    var name = String(cmd);
    var ceiling = ceilingOf(name);
    // A text over the ceiling is never sent; it could only be refused, after stalling
    // the shell while the engine moved it there.
    var message = ceiling > 0 && text.length > ceiling ? { cmd: name, args: '', over: true, key: key }
                                                       : { cmd: name, args: text, key: key };
    return apply(post, channel, [message]).then(
      function (answer) { return JSON.parse(answer); },
      function (error) {
        throw (error && typeof error.message === 'string') ? error.message : String(error);
      });
  }

  function listen(name, handler) {
    name = String(name);
    var id = nextId++;
    if (!listeners.has(name)) listeners.set(name, new Map());
    listeners.get(name).set(id, handler);
    var unlisten = function () {
      var set = listeners.get(name);
      if (set) {
        set.delete(id);
        if (set.size === 0) listeners.delete(name);
      }
    };
    return Promise.resolve(unlisten);
  }

  function deliver(name, payload) {
    var set = listeners.get(name);
    if (!set) return;
    Array.from(set.entries()).forEach(function (entry) {
      try {
        entry[1]({ event: name, id: entry[0], payload: payload });
      } catch (e) {
        setTimeout(function () { throw e; });
      }
    });
  }

  // Windows close through the application's commands only; the engine would otherwise
  // leave a page that calls close() half torn down.
  try {
    Object.defineProperty(window, 'close', { value: function () {}, configurable: false, writable: false });
  } catch (e) { /* keep the engine's own */ }

  Object.defineProperty(window, '__KESTROW_SHELL_DELIVER__', { value: deliver });
  Object.defineProperty(window, '__KESTROW_SHELL__', {
    value: Object.freeze({
      core: Object.freeze({ invoke: invoke }),
      event: Object.freeze({ listen: listen }),
    }),
  });
})();
)JS";
}

}  // namespace kestrow::platform
