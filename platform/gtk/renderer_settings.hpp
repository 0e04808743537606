#pragma once
// The web engine's drawing settings for this desktop's OpenGL (see shell/renderer_choice.hpp).
#include <webkit2/webkit2.h>

namespace kestrow::platform {

// Decides once (the override, else the OpenGL renderer of the display), logs the choice
// under the debug switch and applies it to the settings every view shares.
void apply_renderer_settings(WebKitSettings* settings);

}  // namespace kestrow::platform
