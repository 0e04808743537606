#pragma once
// The script injected at document start into the top frame of every view of ours.
#include <string>

namespace kestrow::platform {

// The script, holding `invoke_key` in its closure: every call it posts carries the key,
// and the host answers only calls that do. Nothing else in the page can read the key,
// so a frame that posts to the message handler itself is refused. `ceilings_json` is
// {"fallback": bytes, "byCommand": {name: bytes}}: an argument text longer than its
// command's ceiling is not posted at all (moving it into the shell would stall the shell
// for as long), only the call marked as over it, which the shell refuses.
std::string page_interface_script(const std::string& invoke_key, const std::string& ceilings_json);

// A fresh invoke key from the system's random source: 256 bits as 64 hex digits.
std::string make_invoke_key();

// The private scheme every page of ours is served from.
inline constexpr const char* kSchemeName = "kestrow";
inline constexpr const char* kPageOrigin = "kestrow://localhost/";

}  // namespace kestrow::platform
