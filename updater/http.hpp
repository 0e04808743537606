#pragma once
// The updater's HTTP client over libcurl: GET only, http and https only (redirects
// included), peer and host verification always on against the system's CA store.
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
  long low_speed_time_s = 60;  // abort when under 1 byte/s for this long
  std::string user_agent;
};

struct HttpResponseHead {
  long status = 0;
  std::optional<std::uint64_t> content_length;  // none when absent or unusable
};

// Called once with the final answer's status and length before any of its body; return
// false to stop the transfer there.
using HeadHandler = std::function<bool(const HttpResponseHead&)>;
// Called for each piece of the body, in order.
using ChunkHandler = std::function<void(std::string_view)>;

struct HttpOutcome {
  HttpResponseHead head;
  bool stopped = false;            // the head handler declined the body
  std::optional<std::string> error;  // a transfer error, as text
};

HttpOutcome http_get(const std::string& url, const std::vector<std::string>& headers, const HttpSettings& settings,
                     const HeadHandler& on_head, const ChunkHandler& on_chunk);

// "404 Not Found"; a status without a standard phrase reads "599 <unknown status code>".
std::string status_text(long status);

}  // namespace kestrow
