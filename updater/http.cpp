/*
 * Performs one HTTPS GET through a libcurl easy handle and streams the answer to the caller's two
 * handlers instead of buffering it. http_get sets the handle up, then curl_easy_perform drives
 * on_body. on_body gives the final response's status and length to the head handler once, before
 * the first body piece, and each piece after that to the chunk handler; a handler returning false
 * stops the transfer. A Transfer on http_get's stack is the state shared with the callback.
 * status_text turns a status code into its number and reason phrase for messages.
 */
#include "updater/http.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <map>
#include <memory>
#include <mutex>

namespace kestrow {
namespace {

// curl_global_init must run once per process before any handle is made; call_once keeps concurrent
// first calls from racing it.
void curl_ready() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// State shared between http_get and the write callback through CURLOPT_WRITEDATA; it points at
// handlers the caller owns, so it lives for one perform only.
struct Transfer {
  CURL* curl = nullptr;
  const HeadHandler* on_head = nullptr;
  const ChunkHandler* on_chunk = nullptr;
  bool head_seen = false;
  bool stopped = false;
  HttpResponseHead head;

  // The final answer's head; with redirects followed, curl hands over only its body.
  bool deliver_head() {
    // Set first, so a head is never delivered twice, even when the handler declines it.
    head_seen = true;
    // Read from the handle at this point, so it is the status of the last response after any
    // redirects.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &head.status);
    curl_off_t length = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    // curl reports -1 when no length is known, which leaves content_length empty.
    if (length >= 0) head.content_length = static_cast<std::uint64_t>(length);
    // An empty std::function counts as accepting every head.
    if (*on_head && !(*on_head)(head)) {
      stopped = true;
      return false;
    }
    return true;
  }
};

// libcurl's write callback. Returning anything but len makes curl abort with a write error;
// http_get tells that case apart through `stopped`.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * count;
  // The first body piece is when the head becomes known; a declined head ends the transfer before
  // that piece is delivered.
  if (!t->head_seen && !t->deliver_head()) return 0;
  if (t->stopped) return 0;
  if (*t->on_chunk && !(*t->on_chunk)(std::string_view(data, len))) {
    t->stopped = true;
    return 0;
  }
  return len;
}

// What went wrong, in words: a refused address is named (the one asked for, or where a
// redirect pointed), anything else in curl's own words.
std::string failure_detail(CURL* c, CURLcode rc, const char* errbuf) {
  // With protocols limited to https, an http address, or a redirect to one, fails as an
  // unsupported protocol; the effective URL shows which address it was.
  if (rc == CURLE_UNSUPPORTED_PROTOCOL) {
    char* where = nullptr;
    curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &where);
    return fmt::format("refused {}: updates are only fetched over https", where ? where : "the address");
  }
  // errbuf holds curl's more specific message when it wrote one; otherwise the generic text for
  // the code.
  return errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
}

// Lets unique_ptr release the handle and the header list on every return path.
struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

HttpOutcome http_get(const std::string& url, const std::vector<std::string>& headers, const HttpSettings& settings,
                     const HeadHandler& on_head, const ChunkHandler& on_chunk) {
  curl_ready();
  HttpOutcome outcome;
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) {
    outcome.error = "could not create an HTTP transfer";
    return outcome;
  }
  std::unique_ptr<curl_slist, SlistDeleter> list;
  // Each append returns the list's new head, which the unique_ptr takes back so the whole list is
  // freed on return.
  for (const auto& h : headers) list.reset(curl_slist_append(list.release(), h.c_str()));

  Transfer t;
  t.curl = curl.get();
  t.on_head = &on_head;
  t.on_chunk = &on_chunk;
  // Zeroed, so an empty first byte means curl wrote no message.
  char errbuf[CURL_ERROR_SIZE] = {0};

  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  // Keeps curl from using signals for its timeouts, as libcurl requires in multi-threaded
  // programs.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // Whoever sits on a plain hop would choose what the user is offered: never leave https.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  // Redirects are followed, at most 10, each one still limited to https by the option above.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!settings.ca_file.empty()) {
    curl_easy_setopt(c, CURLOPT_CAINFO, settings.ca_file.c_str());
    // Clearing CAPATH stops a default certificate directory from being searched beside ca_file.
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
  }
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, settings.connect_timeout_s);
  if (settings.deadline_ms > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(settings.deadline_ms));
  // With the defaults, a transfer slower than 1 byte per second for 60 seconds in a row is
  // aborted.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, settings.slow_bytes_per_s);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, settings.slow_seconds);
  if (!settings.user_agent.empty()) curl_easy_setopt(c, CURLOPT_USERAGENT, settings.user_agent.c_str());
  if (list) curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);

  // Runs the whole transfer on this thread; on_body is called from inside it.
  const CURLcode rc = curl_easy_perform(c);
  // A handler's stop reaches rc as a write error; checking it first reports it as stopped rather
  // than as an error.
  if (t.stopped) {
    outcome.head = t.head;
    outcome.stopped = true;
    return outcome;
  }
  if (rc != CURLE_OK) {
    outcome.error = fmt::format("error sending request for url ({}): {}", url, failure_detail(c, rc, errbuf));
    return outcome;
  }
  // An empty body never reached the write callback: its head is delivered here.
  if (!t.head_seen && !t.deliver_head()) {
    outcome.head = t.head;
    outcome.stopped = true;
    return outcome;
  }
  outcome.head = t.head;
  return outcome;
}

// The map is built once, on the first call.
std::string status_text(long status) {
  static const std::map<long, const char*> phrases = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {103, "Early Hints"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {425, "Too Early"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  auto it = phrases.find(status);
  return fmt::format("{} {}", status, it == phrases.end() ? "<unknown status code>" : it->second);
}

}  // namespace kestrow
