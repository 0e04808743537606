#pragma once
// The part of a transparent window its page is drawn in.
//
// The engine clears and, on software OpenGL, reads back its whole view on every frame, so
// a view the size of the screen costs what the screen's size does. The pet's page asks for
// a view round what it shows and moves its picture by the view's corner; while the view
// moves, the window keeps its picture, until the page has drawn in the new place (or
// kViewHoldMs have passed), so that nothing shows in the wrong place.
#include <optional>

#include "platform/gtk/host_window.hpp"

namespace kestrow::platform::gtkhost {

inline constexpr int kViewHoldMs = 400;

// Moves the view to `box` (the whole window when none), keeping the picture until the page
// has drawn there; the view as it is now.
PageView set_page_view(HostWindow* rec, const std::optional<Area>& box);

// The page has drawn in the view it was given: the kept picture goes.
void page_view_drawn(HostWindow* rec);

// The view takes the whole window again (a page loaded anew), or the window's new size.
void view_whole_window(HostWindow* rec);

// The window's size changed without the page asking: the view follows and the page is told.
void view_follows_size(HostWindow* rec);

// Keeps the window's picture as it is for a while (the compositor came or went).
void hold_picture(HostWindow* rec);

// What the window's invalidation handler does while the picture is kept.
void while_held(HostWindow* rec);

}  // namespace kestrow::platform::gtkhost
