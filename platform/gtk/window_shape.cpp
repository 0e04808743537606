// Shapes of a host window (see window_shape.hpp).
#include "platform/gtk/window_shape.hpp"

#include <cairo-xlib.h>
#include <gdk/gdkx.h>
#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "shell/text.hpp"

// Xlib last: its macros (None, Bool, Status, ...) clash with everything above.
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

namespace kestrow::platform::gtkhost {
namespace {

enum class Shape { Bounding, Input };

// A region's boxes in the X server's pixels.
std::vector<XRectangle> x_rects(const cairo_region_t* region, int scale) {
  std::vector<XRectangle> rects;
  for (int i = 0, n = cairo_region_num_rectangles(region); i < n; ++i) {
    cairo_rectangle_int_t r;
    cairo_region_get_rectangle(region, i, &r);
    rects.push_back(XRectangle{static_cast<short>(r.x * scale), static_cast<short>(r.y * scale),
                               static_cast<unsigned short>(r.width * scale),
                               static_cast<unsigned short>(r.height * scale)});
  }
  return rects;
}

// The window manager's outermost frame round the window (the child of the root it lies
// in), and where the window sits in it; none when the window is not framed or X does not
// answer. A manager may put windows of its own between the two (icewm's container), which
// it never shapes: only the outermost frame follows the window's shape.
struct Frame {
  ::Window id = 0;
  int x = 0, y = 0;
};

std::optional<Frame> frame_of(Display* xd, ::Window xid) {
  ::Window outer = 0;
  for (::Window at = xid;;) {
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    const bool known = XQueryTree(xd, at, &root, &parent, &children, &count) != 0;
    if (children) XFree(children);
    if (!known || !parent) return std::nullopt;
    if (parent == root) {
      outer = at == xid ? 0 : at;
      break;
    }
    at = parent;
  }
  ::Window child = 0;
  int x = 0, y = 0;
  if (!outer || !XTranslateCoordinates(xd, xid, outer, 0, 0, &x, &y, &child)) return std::nullopt;
  return Frame{outer, x, y};
}

// A window manager that frames the window copies its shape to the frame once it hears of
// a change; until then, a part the window gives up shows the frame's own background
// (black with openbox) on the screen. So the frame gives up that part first, and the
// manager sets the frame's shape again itself a moment later, to the same. That is the
// outermost frame: it is what a manager that follows a window's shape shapes. A window
// between the frame and ours (icewm's container) is left as it is: nobody would give it
// back what it gave up, and it would hide our window for good where it ever gave
// something up.
void frame_gives_up_first(HostWindow* rec, const cairo_region_t* from, const cairo_region_t* to) {
  GdkWindow* gw = gtk_widget_get_window(rec->window);
  if (!to || !gw || !GDK_IS_X11_WINDOW(gw)) return;
  cairo_region_t* given = nullptr;
  if (from) {
    given = cairo_region_copy(from);
  } else {
    const cairo_rectangle_int_t whole{0, 0, gdk_window_get_width(gw), gdk_window_get_height(gw)};
    given = cairo_region_create_rectangle(&whole);
  }
  cairo_region_subtract(given, to);
  Display* xd = GDK_WINDOW_XDISPLAY(gw);
  if (!cairo_region_is_empty(given)) {
    if (const auto frame = frame_of(xd, GDK_WINDOW_XID(gw))) {
      auto rects = x_rects(given, gdk_window_get_scale_factor(gw));
      XShapeCombineRectangles(xd, frame->id, ShapeBounding, frame->x, frame->y, rects.data(),
                              static_cast<int>(rects.size()), ShapeSubtract, Unsorted);
    }
  }
  cairo_region_destroy(given);
}

// A window manager that follows a window's input shape gives it to its frame too; icewm
// follows the bounding shape alone, and its container, unshaped, took every click the
// window let through within the frame's shape (with a compositor, the part the page is
// drawn in, far round the pet), so the window underneath never got it. So the outermost
// frame of an undecorated window takes the window's input shape where the window lies in
// it (none given: all of the window).
void frame_takes_input_shape(HostWindow* rec) {
  GdkWindow* gw = gtk_widget_get_window(rec->window);
  if (rec->spec.decorations || !gw || !GDK_IS_X11_WINDOW(gw)) return;
  Display* xd = GDK_WINDOW_XDISPLAY(gw);
  const ::Window xid = GDK_WINDOW_XID(gw);
  if (const auto frame = frame_of(xd, xid)) {
    XShapeCombineShape(xd, frame->id, ShapeInput, frame->x, frame->y, xid, ShapeInput, ShapeSet);
  }
}

// The window's bounding shape as the X server has it, set at once (none: the whole window),
// and the frame's with it: until the window manager has copied it, the frame would hide
// what the window newly shows, and the window would show it only once it has drawn there
// again (the desktop meanwhile).
void set_x_shape(HostWindow* rec, const cairo_region_t* region) {
  GdkWindow* gw = gtk_widget_get_window(rec->window);
  Display* xd = GDK_WINDOW_XDISPLAY(gw);
  const ::Window xid = GDK_WINDOW_XID(gw);
  if (region) {
    auto rects = x_rects(region, gdk_window_get_scale_factor(gw));
    XShapeCombineRectangles(xd, xid, ShapeBounding, 0, 0, rects.data(), static_cast<int>(rects.size()), ShapeSet,
                            YXBanded);
  } else {
    XShapeCombineMask(xd, xid, ShapeBounding, 0, 0, None, ShapeSet);
  }
  if (const auto frame = frame_of(xd, xid)) {
    XShapeCombineShape(xd, frame->id, ShapeBounding, frame->x, frame->y, xid, ShapeBounding, ShapeSet);
  }
}

// A shape goes to the X server inside an error trap, and is waited for: one the server
// refuses leaves the window as it was and is said once, where GDK's own handler would end
// the program. A bounding shape comes with the one it replaces (`from`, none: the whole
// window). GDK sends a window's shape only as it next draws the window; while the window
// is cut, its shape goes to the X server at once instead, at the moment the window
// manager's frame gives up its part (a frame larger than the window shows its black), and
// before what is drawn next reaches the screen.
void shape_window(HostWindow* rec, Shape which, cairo_region_t* region, const cairo_region_t* from = nullptr) {
  GdkDisplay* display = gtk_widget_get_display(rec->window);
  const bool x11 = GDK_IS_X11_DISPLAY(display);
  if (x11) gdk_x11_display_error_trap_push(display);
  if (which == Shape::Input) {
    gtk_widget_input_shape_combine_region(rec->window, region);
    if (x11) frame_takes_input_shape(rec);
  } else {
    if (x11) frame_gives_up_first(rec, from, region);
    if (x11 && rec->cut) {
      // Before the window exists on the X server, it gets its cut as it is mapped.
      if (gtk_widget_get_realized(rec->window)) set_x_shape(rec, region);
    } else {
      gtk_widget_shape_combine_region(rec->window, region);
      rec->cut_whole.reset();
    }
    if (x11) clear_background(rec);
  }
  if (!x11) return;
  const int error = gdk_x11_display_error_trap_pop(display);
  static bool said = false;
  if (error && !said) {
    said = true;
    eprint(fmt::format("[win] the X server refused a shape of the {} window (X error {}); it keeps the one it had\n",
                       rec->spec.label, error));
  }
}

// The window's size in its logical pixels, as last set or asked for: what an area is
// clipped to before anything is built from it.
std::pair<int, int> window_extent(const HostWindow* rec) {
  if (rec->stage) {
    const Area whole = whole_view(rec);
    return {static_cast<int>(whole.w), static_cast<int>(whole.h)};
  }
  int w = 0, h = 0;
  gtk_window_get_size(GTK_WINDOW(rec->window), &w, &h);
  return {std::max(1, w), std::max(1, h)};
}

// While cut, GDK knows the window's shape as its whole box: GDK draws only within the
// shape it knows, and the window must draw its page where the cut is to show it. GDK sends
// that box to the X server as it next draws the window: the window is drawn whole then,
// and the cut sent again as it is (set_picture).
void gdk_shape_whole(HostWindow* rec) {
  const auto extent = window_extent(rec);
  if (rec->cut_whole == extent) return;
  const cairo_rectangle_int_t whole{0, 0, extent.first, extent.second};
  cairo_region_t* region = cairo_region_create_rectangle(&whole);
  gtk_widget_shape_combine_region(rec->window, region);
  cairo_region_destroy(region);
  rec->cut_whole = extent;
  rec->cut_again = true;
  gtk_widget_queue_draw(rec->window);
}

// The share of a region's pixels that another one covers (none of an empty region).
double covered_share(const cairo_region_t* region, const cairo_region_t* cover) {
  const auto pixels = [](const cairo_region_t* r) {
    double sum = 0;
    for (int i = 0, n = cairo_region_num_rectangles(r); i < n; ++i) {
      cairo_rectangle_int_t box;
      cairo_region_get_rectangle(r, i, &box);
      sum += static_cast<double>(box.width) * box.height;
    }
    return sum;
  };
  const double all = pixels(region);
  if (all <= 0) return 0;
  cairo_region_t* both = cairo_region_copy(region);
  cairo_region_intersect(both, cover);
  const double share = pixels(both) / all;
  cairo_region_destroy(both);
  return share;
}

// The cut the window's picture is shown through: the one the page said before the frame
// came, unless its picture fills one of the last cuts said far better. Under load a frame
// can reach the window after the page has said the cut of a later one, and a fast-dragged
// pet laid under the cut of where it is a step on hardly showed, or not at all.
const cairo_region_t* cut_for_picture(const HostWindow* rec) {
  const cairo_region_t* best = rec->frame_cut;
  if (!best) return nullptr;
  double best_share = covered_share(best, rec->picture_opaque);
  // Beyond half filled, no cut could be filled twice as well.
  if (best_share > 0.5) return best;
  for (auto it = rec->recent_cuts.rbegin(); it != rec->recent_cuts.rend(); ++it) {
    const double share = covered_share(it->get(), rec->picture_opaque);
    if (share >= 2 * best_share && share >= best_share + 0.25) {
      best = it->get();
      best_share = share;
    }
  }
  return best;
}

}  // namespace

bool composited() {
  GdkScreen* screen = gdk_screen_get_default();
  return screen && gdk_screen_is_composited(screen);
}

Area whole_view(const HostWindow* rec) {
  GtkRequisition r{};
  gtk_widget_get_size_request(rec->stage, &r.width, &r.height);
  return Area{0, 0, static_cast<double>(std::max(1, r.width)), static_cast<double>(std::max(1, r.height)), false};
}

// The X server fills what a window newly shows (its shape grown) with the window's
// background before the program has drawn there. Where a compositor draws the window, GDK's
// none showed what its pixels last held: where the window manager's frame lay under a part
// the window had given up, the frame's black. A background pixel of 0 is clear in the
// window's visual there. Without a compositor a clear pixel shows black: there the
// background is the copy of the window's last picture (window_paint.cpp), so that what the
// cut newly lets show is the page's drawing at once (none, the screen as it was, until
// there is a copy). GDK takes the background away around its own shape changes and moves,
// so it is set again after each shape and when the window is mapped.
void clear_background(HostWindow* rec) {
  GdkWindow* gw = gtk_widget_get_window(rec->window);
  if (!rec->spec.transparent || !gw || !GDK_IS_X11_WINDOW(gw)) return;
  if (rec->cut) {
    // A copy of another depth cannot be the window's background.
    cairo_surface_t* tiles = rec->cut_tiles;
    const bool fits = tiles && cairo_surface_get_type(tiles) == CAIRO_SURFACE_TYPE_XLIB &&
                      cairo_xlib_surface_get_depth(tiles) == gdk_visual_get_depth(gdk_window_get_visual(gw));
    XSetWindowBackgroundPixmap(GDK_WINDOW_XDISPLAY(gw), GDK_WINDOW_XID(gw),
                               fits ? cairo_xlib_surface_get_drawable(tiles) : None);
  } else {
    XSetWindowBackground(GDK_WINDOW_XDISPLAY(gw), GDK_WINDOW_XID(gw), 0);
  }
}

cairo_region_t* region_of(const HostWindow* rec, const std::vector<Area>& areas, double grow) {
  const auto [width, height] = window_extent(rec);
  cairo_region_t* region = cairo_region_create();
  for (const Area& a : areas) {
    const Area grown = grow > 0 ? Area{a.x - grow, a.y - grow, a.w + 2 * grow, a.h + 2 * grow, false} : a;
    for (const PixelBox& b : area_pixels(grown, width, height)) {
      const cairo_rectangle_int_t r{b.x0, b.y0, b.x1 - b.x0, b.y1 - b.y0};
      cairo_region_union_rectangle(region, &r);
    }
  }
  return region;
}

void rebuild_regions(HostWindow* rec) {
  g_clear_pointer(&rec->paint_region, cairo_region_destroy);
  g_clear_pointer(&rec->shown_near, cairo_region_destroy);
  g_clear_pointer(&rec->page_cut, cairo_region_destroy);
  // A pixel wider each way for the rounding of the page's coordinates.
  if (rec->paint_areas) rec->paint_region = region_of(rec, *rec->paint_areas, 1);
  if (rec->visible_areas) {
    rec->shown_near = region_of(rec, *rec->visible_areas, kShadowReach);
    rec->page_cut = region_of(rec, *rec->visible_areas);
    if (rec->cut) {
      rec->recent_cuts.emplace_back(cairo_region_copy(rec->page_cut));
      if (rec->recent_cuts.size() > kRecentCuts) rec->recent_cuts.erase(rec->recent_cuts.begin());
    }
  }
  // The frame drawn with them comes a moment later; should none come (nothing changed to
  // the eye), they are taken all the same.
  if (rec->cut && !rec->frame_late) {
    rec->frame_late = g_timeout_add(
        kFrameLateMs,
        [](gpointer data) -> gboolean {
          auto* r = static_cast<HostWindow*>(data);
          r->frame_late = 0;
          page_frame_came(r);
          apply_shape(r);
          return G_SOURCE_REMOVE;
        },
        rec);
  }
}

void page_frame_came(HostWindow* rec) {
  drop_source(rec->frame_late);
  g_clear_pointer(&rec->frame_cut, cairo_region_destroy);
  if (rec->page_cut) rec->frame_cut = cairo_region_copy(rec->page_cut);
}

void apply_input_shape(HostWindow* rec) {
  if (rec->ignore_cursor) {
    cairo_region_t* region = region_of(rec, rec->input_region);
    shape_window(rec, Shape::Input, region);
    cairo_region_destroy(region);
  } else {
    shape_window(rec, Shape::Input, nullptr);
  }
}

// Cuts a transparent window to its visible areas while nothing composites the screen (an
// empty cut until the page says what it shows), the ones said before the frame the window
// now shows (page_frame_came), and within them to what of its last picture is opaque
// enough to show (window_paint.cpp). Where a compositor draws it, the window is held to
// the part its page is drawn in (page_view.hpp), where it shows the same: when the
// compositor goes, the X server shows the window as it is, its clear pixels black, a
// moment before the program hears of it, and only that part of it is black then, not the
// whole screen. While the window keeps its last picture (the view moved), it keeps that
// picture's part too, until it shows the new one.
void apply_shape(HostWindow* rec) {
  if (!rec->spec.transparent) return;
  const bool cut = !composited();
  const bool was_cut = std::exchange(rec->cut, cut);
  // What the window drew before it was cut is not what it shows cut: until it has drawn
  // cut, it shows nothing.
  if (cut != was_cut) {
    rec->recent_cuts.clear();
    g_clear_pointer(&rec->picture_opaque, cairo_region_destroy);
    g_clear_pointer(&rec->cut_picture, cairo_surface_destroy);
    g_clear_pointer(&rec->cut_tiles, cairo_surface_destroy);
  }
  cairo_region_t* wanted = nullptr;
  if (cut) {
    gdk_shape_whole(rec);
    // A cut made now would lay the page's new place over the held picture of its old one,
    // which it may not meet at all (a dragged pet gone while the view moved).
    if (was_cut && rec->picture_held) {
      apply_drawing(rec);
      return;
    }
    const cairo_region_t* said = rec->picture_opaque ? cut_for_picture(rec) : nullptr;
    wanted = said ? cairo_region_copy(said) : cairo_region_create();
    if (rec->picture_opaque) cairo_region_intersect(wanted, rec->picture_opaque);
  } else if (rec->stage && rec->view_box != whole_view(rec)) {
    wanted = region_of(rec, {rec->view_box});
    if (!was_cut && rec->view_hold_timer && rec->applied_shape) cairo_region_union(wanted, rec->applied_shape);
  }
  const bool same = (!wanted && !rec->applied_shape) ||
                    (wanted && rec->applied_shape && cairo_region_equal(wanted, rec->applied_shape));
  if (same) {
    if (wanted) cairo_region_destroy(wanted);
  } else {
    shape_window(rec, Shape::Bounding, wanted, rec->applied_shape);
    if (rec->applied_shape) cairo_region_destroy(rec->applied_shape);
    rec->applied_shape = wanted;
  }
  apply_drawing(rec);
}

void set_picture(HostWindow* rec, cairo_region_t* opaque) {
  if (rec->picture_opaque) cairo_region_destroy(rec->picture_opaque);
  rec->picture_opaque = opaque;
  rec->picture_held = false;
  clear_background(rec);
  const bool again = std::exchange(rec->cut_again, false);
  apply_shape(rec);
  if (!again || !rec->cut || !rec->applied_shape) return;
  cairo_region_t* cut = cairo_region_copy(rec->applied_shape);
  shape_window(rec, Shape::Bounding, cut, cut);
  cairo_region_destroy(cut);
}

// The engine's accelerated drawing shows nothing in a cut window: it draws without it
// while cut, and with it where a compositor makes the window transparent. A page that
// started drawing accelerated stops drawing for good when it comes back to it after a
// while without; one that started without comes and goes well. So the page starts
// without, and takes its own way of drawing once it has loaded.
void apply_drawing(HostWindow* rec) {
  if (!rec->own_settings) return;
  const WebKitHardwareAccelerationPolicy want =
      rec->cut || !rec->page_started ? WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER : rec->drawing;
  if (webkit_settings_get_hardware_acceleration_policy(rec->own_settings) != want) {
    webkit_settings_set_hardware_acceleration_policy(rec->own_settings, want);
  }
}

// A window manager learns of a shape only from the change notices it gets after it has
// taken the window on, and takes it on anew at every map: the shape is set again then,
// or its frame would keep catching the clicks the window lets through.
void reshape_on_map(HostWindow* rec) {
  if (rec->ignore_cursor) {
    shape_window(rec, Shape::Input, nullptr);
    apply_input_shape(rec);
  }
  if (rec->applied_shape && rec->cut) {
    // Sent again as it is (without a frame that gives up anything, or a moment unshaped,
    // which would show the frame's black).
    cairo_region_t* cut = cairo_region_copy(rec->applied_shape);
    shape_window(rec, Shape::Bounding, cut, cut);
    cairo_region_destroy(cut);
  } else if (rec->applied_shape) {
    cairo_region_t* cut = cairo_region_copy(rec->applied_shape);
    shape_window(rec, Shape::Bounding, nullptr, cut);
    shape_window(rec, Shape::Bounding, cut, nullptr);
    cairo_region_destroy(cut);
  } else {
    clear_background(rec);
  }
}

}  // namespace kestrow::platform::gtkhost
