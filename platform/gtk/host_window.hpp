#pragma once
// One window of the GTK host, as every part of the host sees it: the GTK window, the web
// view showing its page, and what the host keeps of its shapes, its view and its drags.
// Only the host's own files include this (it brings GTK and WebKit with it).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/host.hpp"

namespace kestrow::platform::gtkhost {

class GtkHost;

// One drag over a view, from its first motion to its drop or leave; a new drag (another
// drag context) starts from nothing, so no drop ever carries an earlier drag's paths.
struct DragState {
  const GdkDragContext* context = nullptr;
  bool entered = false;
  bool dropped = false;
  std::vector<std::string> paths;
  double x = 0;
  double y = 0;
};

// A cairo region its holder owns.
struct RegionFree {
  void operator()(cairo_region_t* region) const { cairo_region_destroy(region); }
};
using OwnedRegion = std::unique_ptr<cairo_region_t, RegionFree>;

struct HostWindow {
  GtkHost* host = nullptr;
  WindowSpec spec;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::optional<std::pair<int, int>> hidden_at;  // logical position when last hidden
  bool ignore_cursor = false;                     // the input shape is the input region
  std::vector<Area> input_region;                 // what takes the pointer while ignoring
  // What the page shows of the window; none until it first says. Without a compositing
  // manager the window is cut to it.
  std::optional<std::vector<Area>> visible_areas;
  cairo_region_t* applied_shape = nullptr;        // the shape in force; none when uncut
  bool cut = false;                                // cut to its visible areas: no compositor
  // While cut: the visible areas as a region, as the page said them last and as they were
  // when its last frame came (the frames drawn since were cut for those); the window's
  // last picture of its view (window_paint.cpp), its copy on the X server and the part of
  // it opaque enough to show, in the window.
  cairo_region_t* page_cut = nullptr;
  cairo_region_t* frame_cut = nullptr;
  cairo_surface_t* cut_picture = nullptr;
  cairo_surface_t* cut_tiles = nullptr;
  cairo_region_t* picture_opaque = nullptr;
  // The last cuts the page said while cut, the newest last (see cut_for_picture).
  std::vector<OwnedRegion> recent_cuts;
  // The view moved: the window still shows its picture of the old place, and keeps the cut
  // made for that picture until it has drawn the view in its new place.
  bool picture_held = false;
  guint frame_late = 0;                            // areas said with no frame after them yet
  // While cut, GDK knows the window's shape as the window's whole box, of this size, and
  // the X server has the cut itself (window_shape.cpp); GDK's own shape reaches the X server
  // as the window is next drawn, and the cut is sent again then (cut_again).
  std::optional<std::pair<int, int>> cut_whole;
  bool cut_again = false;
  WebKitSettings* own_settings = nullptr;         // a transparent window's view alone has these
  bool focus_grabbed = false;                      // a key grab took the focus for a moment
  // Where the page's next frames change (none: everywhere), built once per change: a
  // transparent window's frames are shown only there while a compositor keeps its picture.
  std::optional<std::vector<Area>> paint_areas;
  cairo_region_t* paint_region = nullptr;
  // Within a panel's shadow of what the page shows (none until it says).
  cairo_region_t* shown_near = nullptr;
  gint64 paint_whole_until = 0;                    // monotonic µs: frames shown whole until then
  int painted_width = 0, painted_height = 0;       // the size the last frame was shown at
  WebKitHardwareAccelerationPolicy drawing = WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS;  // its own policy
  bool page_started = false;                       // its page process has loaded the page
  DragState drag;
  guint drag_leave = 0;                            // a leave waiting to see whether a drop follows
  // A transparent window's view sits in a stage the window's size, at view_box (the whole
  // window at first); see page_view.hpp.
  GtkWidget* stage = nullptr;
  Area view_box;
  guint view_placing = 0;                          // the view's new place, to be given at once
  guint view_hold_timer = 0;                       // while pending, the window keeps its picture
  bool frozen = false;                             // its drawing is held meanwhile
  guint unseen_draw = 0;                           // a draw of the view nobody sees, pending
  bool revealing = false;                          // this invalidation shows the window whole
};

using Windows = std::map<std::string, std::unique_ptr<HostWindow>, std::less<>>;

// Removes a pending main-loop source, if any, and forgets it.
inline void drop_source(guint& id) {
  if (id) g_source_remove(std::exchange(id, 0));
}

// Every source the window has pending goes with it.
inline void drop_sources(HostWindow* rec) {
  for (guint* id : {&rec->drag_leave, &rec->view_placing, &rec->view_hold_timer, &rec->unseen_draw, &rec->frame_late}) {
    drop_source(*id);
  }
}

// The script that hands an event to a page's listeners.
std::string delivery_script(std::string_view name, const std::string& payload_json);

// Runs a script in a view's page, its result unused.
void evaluate(WebKitWebView* view, const std::string& script);

}  // namespace kestrow::platform::gtkhost
