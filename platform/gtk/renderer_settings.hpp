#pragma once
// The web engine's drawing settings for this desktop's OpenGL (see shell/renderer_choice.hpp).
#include <webkit2/webkit2.h>

namespace kestrow::platform {

// True when the web engine's OpenGL is drawn in software. Decided on the first call (the
// override, else the OpenGL renderer of the display), which logs the choice under the
// debug switch.
bool software_gl_rendering();

// The settings for software OpenGL: the 2D canvas drawn by the CPU.
void apply_software_drawing(WebKitSettings* settings);

// For software OpenGL: the page processes started from now on paint their pages' content
// on the CPU rather than through OpenGL. Unless the user's environment already says.
void paint_pages_on_cpu();

// Composites only the damaged part of the window (the engine's damage tracking). Only for
// a page that makes the whole window redraw itself when more than its animation changes:
// on its own the engine misses layers shown or hidden over the page. False when this
// engine has no such feature.
bool enable_partial_redraw(WebKitSettings* settings);

}  // namespace kestrow::platform
