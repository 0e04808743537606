#pragma once
// How a host window's frames reach the screen: a transparent window cleared under each
// frame and shown only where its page says it changes while a compositor keeps its
// picture; an opaque one in its page's colour from the first frame and drawn whole again
// where it is uncovered.
#include <string>

#include "platform/gtk/host_window.hpp"

namespace kestrow::platform::gtkhost {

// Sets up a window (and its view) that shows its page over a clear background.
void prepare_transparent(HostWindow* rec);

// Sets up an opaque window, in `colour` (a CSS colour, none: GTK's own) until its page paints.
void prepare_opaque(HostWindow* rec, const std::optional<std::string>& colour);

// The view of a transparent window is cleared before the engine paints it.
void clear_view_under_page(HostWindow* rec);

// Frames are shown whole for a while (after a map, a resize or a compositor change).
void show_whole_for_a_while(HostWindow* rec);

}  // namespace kestrow::platform::gtkhost
