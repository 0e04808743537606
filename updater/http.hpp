#pragma once
// The updater's HTTP client over libcurl: GET only, https only (every redirect included),
// peer and host verification always on against the system's CA store.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrow {

struct HttpSettings {
  // A PEM file of CAs to trust instead of the system store. Only tests set it, to reach a
  // local server with a certificate of their own; verification stays on.
  std::string ca_file;
  long connect_timeout_s = 30;
  // The whole transfer, redirects included, in milliseconds; 0: no limit.
  std::int64_t deadline_ms = 0;
  // Abort when slower than `slow_bytes_per_s` for `slow_seconds` in a row.
  long slow_bytes_per_s = 1;
  long slow_seconds = 60;
  std::string user_agent;
};

struct HttpResponseHead {
  long status = 0;
  std::optional<std::uint64_t> content_length;  // none when absent or unusable
};

// Called once with the final answer's status and length before any of its body; return
// false to stop the transfer there.
using HeadHandler = std::function<bool(const HttpResponseHead&)>;
// Called for each piece of the body, in order; return false to stop the transfer there.
using ChunkHandler = std::function<bool(std::string_view)>;

struct HttpOutcome {
  HttpResponseHead head;
  bool stopped = false;            // a handler declined the rest of the answer
  std::optional<std::string> error;  // a transfer error, as text
};

HttpOutcome http_get(const std::string& url, const std::vector<std::string>& headers, const HttpSettings& settings,
                     const HeadHandler& on_head, const ChunkHandler& on_chunk);

// "404 Not Found"; a status without a standard phrase reads "599 <unknown status code>".
std::string status_text(long status);

}  // namespace kestrow
