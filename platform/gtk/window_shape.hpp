#pragma once
// Shapes of a host window: the input shape that lets clicks through, and the bounding shape
// of a transparent window: cut to what its page shows where nothing composites the screen,
// held to the part its page is drawn in where a compositor does.
#include <cairo.h>

#include <cstddef>
#include <utility>
#include <vector>

#include "platform/gtk/host_window.hpp"

namespace kestrow::platform::gtkhost {

// How far past what the page shows its panels' shadows reach.
inline constexpr double kShadowReach = 48;

// Whether a compositing manager draws the screen.
bool composited();

// The whole of a window with a stage (see page_view.hpp), in its logical pixels.
Area whole_view(const HostWindow* rec);

// The union of the areas within the window, each `grow` pixels larger every way.
cairo_region_t* region_of(const HostWindow* rec, const std::vector<Area>& areas, double grow = 0);

// The regions a frame is shown through, built when what they come from changes.
void rebuild_regions(HostWindow* rec);

// The page's engine has given a frame: the areas the page said before it are what the
// frames drawn from now on show (the page says them before it draws with them).
void page_frame_came(HostWindow* rec);

// How long areas the page said wait for a frame of the page before they are taken anyway.
inline constexpr guint kFrameLateMs = 100;
// How many of the page's last cuts a picture may be shown through (see apply_shape).
inline constexpr std::size_t kRecentCuts = 4;

// Ignoring the cursor, the window lets every click through to the window underneath
// except over its input region.
void apply_input_shape(HostWindow* rec);

// The bounding shape a transparent window should have now, given if it changed; and the
// engine's way of drawing that goes with it.
void apply_shape(HostWindow* rec);

// While cut, the window is being drawn from a new picture of its view, the copy of which
// on the X server is ready (`opaque`: the part of it opaque enough to show, taken): the
// window's background is that copy, and the cut follows, before the picture reaches the
// screen.
void set_picture(HostWindow* rec, cairo_region_t* opaque);

// The engine's way of drawing for the window's state (apply_shape calls it).
void apply_drawing(HostWindow* rec);

// Both shapes set again as the window is mapped.
void reshape_on_map(HostWindow* rec);

// The window's X background made clear (see window_shape.cpp).
void clear_background(HostWindow* rec);

}  // namespace kestrow::platform::gtkhost
