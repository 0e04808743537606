#pragma once
// The script injected at document start into the top frame of every view of ours.

namespace kestrow::platform {

const char* page_interface_script();

// The private scheme every page of ours is served from.
inline constexpr const char* kSchemeName = "kestrow";
inline constexpr const char* kPageOrigin = "kestrow://localhost/";

}  // namespace kestrow::platform
