// How a host window's frames reach the screen (see window_paint.hpp).
#include "platform/gtk/window_paint.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/gtk/page_view.hpp"
#include "platform/gtk/window_shape.hpp"

// Xlib last: its macros (None, Bool, Status, ...) clash with everything above.
#include <X11/Xlib.h>

namespace kestrow::platform::gtkhost {
namespace {

// The web engine asks for its whole view to be drawn again on every frame, and for a
// transparent page its frame holds only what changed since the buffer was last used:
// everything else in it is cleared. Shown whole, a panel that does not change would vanish
// unless the page drew it again on every frame, which costs the renderer a pass over the
// panel each time. So where a compositor keeps the window's picture, a frame is shown only
// where the page said it changes, and the window keeps the rest. The whole window is shown
// for a while after it is mapped, resized or the compositor changes, and whenever the page
// has not said, or is cut to its shapes (drawn without acceleration then).
constexpr gint64 kShowWholeMicros = 1500 * 1000;

// The first column of the box whose pixel in the row is clear of everything the page says
// it shows, shadows included (`shown`, none when it has not said): a frame holds nothing
// there, as the screen does. The window's left edge when the page has not said, or no
// column of the box is clear.
int quiet_column(const cairo_rectangle_int_t& box, int row, const cairo_region_t* shown) {
  if (!shown) return 0;
  const cairo_rectangle_int_t span{box.x, row, box.width, 1};
  cairo_region_t* clear = cairo_region_create_rectangle(&span);
  cairo_region_subtract(clear, shown);
  int x = 0;
  if (!cairo_region_is_empty(clear)) {
    cairo_rectangle_int_t e;
    cairo_region_get_extents(clear, &e);
    x = e.x;
  }
  cairo_region_destroy(clear);
  return x;
}

// The engine paints a frame it read back from software OpenGL upside down, filling the box
// round what is drawn as if it were upside down too: only what lies in both that box and
// its mirror image is painted. So the box is made its own mirror image, by a pixel in each
// of the mirrored rows it lacks. That pixel shows what the frame holds there, so it goes
// where the page shows nothing (see quiet_column). It stays within the box's own columns:
// GTK draws through a buffer the size of the box round what is painted, and a box as wide
// as the window cost the X server a window-sized buffer on every frame.
void mirror_extents(cairo_region_t* region, const cairo_rectangle_int_t& view, const cairo_region_t* shown) {
  if (cairo_region_is_empty(region)) return;
  cairo_rectangle_int_t e;
  cairo_region_get_extents(region, &e);
  // Rows of the view: it is the view that the engine turns upside down.
  const int e0 = e.y - view.y, e1 = e.y + e.height - view.y, height = view.height;
  const int top = view.y + std::max(0, std::min(e0, height - e1));
  const int bottom = view.y + std::min(height, std::max(e1, height - e0));
  const cairo_rectangle_int_t first{quiet_column(e, top, shown), top, 1, 1};
  const cairo_rectangle_int_t last{quiet_column(e, bottom - 1, shown), bottom - 1, 1, 1};
  if (top < e.y) cairo_region_union_rectangle(region, &first);
  if (bottom > e.y + e.height) cairo_region_union_rectangle(region, &last);
}

void on_invalidate(GdkWindow* gw, cairo_region_t* region) {
  auto* rec = static_cast<HostWindow*>(g_object_get_data(G_OBJECT(gw), "kestrow-window"));
  if (!rec) return;
  const int width = gdk_window_get_width(gw), height = gdk_window_get_height(gw);
  if (width != rec->painted_width || height != rec->painted_height) {
    rec->painted_width = width;
    rec->painted_height = height;
    show_whole_for_a_while(rec);
  }
  // A frame of the page asks for the whole view; the X server's exposures ask for parts.
  if (rec->cut && rec->stage) {
    const Area& v = rec->view_box;
    const cairo_rectangle_int_t view{static_cast<int>(v.x), static_cast<int>(v.y), static_cast<int>(v.w),
                                     static_cast<int>(v.h)};
    if (cairo_region_contains_rectangle(region, &view) == CAIRO_REGION_OVERLAP_IN) page_frame_came(rec);
  }
  if (rec->revealing) return;
  while_held(rec);
  if (!rec->paint_region || rec->cut || g_get_monotonic_time() < rec->paint_whole_until) return;
  if (!composited()) return;
  cairo_region_t* changed = cairo_region_copy(rec->paint_region);
  const Area view = rec->stage ? rec->view_box : Area{0, 0, static_cast<double>(width), static_cast<double>(height)};
  const cairo_rectangle_int_t in_view{static_cast<int>(view.x), static_cast<int>(view.y), static_cast<int>(view.w),
                                      static_cast<int>(view.h)};
  cairo_region_intersect_rectangle(changed, &in_view);
  mirror_extents(changed, in_view, rec->shown_near);
  cairo_region_intersect(region, changed);
  cairo_region_destroy(changed);
}

void on_realize_transparent(GtkWidget* widget, gpointer data) {
  GdkWindow* gw = gtk_widget_get_window(widget);
  if (!gw) return;
  g_object_set_data(G_OBJECT(gw), "kestrow-window", data);
  gdk_window_set_invalidate_handler(gw, on_invalidate);
  clear_background(static_cast<HostWindow*>(data));
}

// Where a window is uncovered the X server asks for it again. The engine paints what it
// holds there only when the whole window is asked for (a part of it while the page goes on
// drawing came back as the page's background alone, until the pointer passed over it): an
// uncovered part asks for the whole window, once per frame at most.
GdkFilterReturn on_expose_redraw(GdkXEvent* xevent, GdkEvent*, gpointer data) {
  if (static_cast<XEvent*>(xevent)->type == Expose) gtk_widget_queue_draw(static_cast<HostWindow*>(data)->window);
  return GDK_FILTER_CONTINUE;
}

void on_realize_opaque(GtkWidget* widget, gpointer data) {
  if (GdkWindow* gw = gtk_widget_get_window(widget)) gdk_window_add_filter(gw, on_expose_redraw, data);
}

// Clears what is about to be drawn, for a transparent window and for its view: the
// window's own clearing stops at the view, and the engine paints its page over what the
// view showed before, so without a compositor a pixel the page leaves clear kept what was
// drawn there last (a closed menu's text inside the pet's outline).
gboolean on_draw_clear(GtkWidget*, cairo_t* cr, gpointer) {
  cairo_save(cr);
  cairo_set_source_rgba(cr, 0, 0, 0, 0);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_restore(cr);
  return FALSE;
}

// Pixels fainter than this are not shown while the window is cut: over black they show as
// a dark rim rather than as what they are. The page leaves them out of its cut by the same
// measure.
constexpr unsigned kOpaqueEnough = 96;

// Whether every device pixel of the logical pixel (x, y) is opaque enough.
bool opaque_at(const unsigned char* data, int stride, int x, int y, int scale) {
  for (int dy = 0; dy < scale; ++dy) {
    const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<std::ptrdiff_t>(y * scale + dy) * stride);
    for (int dx = 0; dx < scale; ++dx) {
      if ((row[x * scale + dx] >> 24) < kOpaqueEnough) return false;
    }
  }
  return true;
}

// The logical pixels of a picture drawn at `scale` that are opaque enough to show, as a
// region placed at (x0, y0): runs of each row, a run that goes on unchanged from the row
// above taken into its box.
cairo_region_t* opaque_part(cairo_surface_t* picture, int scale, int x0, int y0) {
  cairo_surface_flush(picture);
  const unsigned char* data = cairo_image_surface_get_data(picture);
  const int stride = cairo_image_surface_get_stride(picture);
  const int w = cairo_image_surface_get_width(picture) / scale;
  const int h = cairo_image_surface_get_height(picture) / scale;
  std::vector<cairo_rectangle_int_t> boxes;
  std::size_t above = 0, above_end = 0;  // the boxes that reach the row above
  for (int y = 0; y < h; ++y) {
    const std::size_t row_start = boxes.size();
    std::size_t next_above = above;
    bool same = true;  // this row's runs so far are those of the row above
    for (int x = 0; x < w;) {
      while (x < w && !opaque_at(data, stride, x, y, scale)) ++x;
      if (x >= w) break;
      const int a = x;
      while (x < w && opaque_at(data, stride, x, y, scale)) ++x;
      const cairo_rectangle_int_t run{x0 + a, y0 + y, x - a, 1};
      same = same && next_above < above_end && boxes[next_above].x == run.x && boxes[next_above].width == run.width;
      ++next_above;
      boxes.push_back(run);
    }
    if (same && next_above == above_end && boxes.size() > row_start) {
      // The row repeats the one above: those boxes grow a row instead.
      boxes.resize(row_start);
      for (std::size_t i = above; i < above_end; ++i) boxes[i].height += 1;
    } else {
      above = row_start;
      above_end = boxes.size();
    }
  }
  return cairo_region_create_rectangles(boxes.data(), static_cast<int>(boxes.size()));
}

// Without a compositor the X server shows the window's pixels as they are, the clear ones
// black, so the window is cut (window_shape.cpp). The page says what it shows a moment
// before the frame it drew with that reaches the window; and what the cut newly lets show
// the X server fills at once with the window's background, before the window has drawn
// there. So while cut the window draws a picture of its view, keeps a copy of it on the X
// server as its background (where the X server shows it at once as the cut grows), and is
// cut, within what the page says, to what of that picture is opaque, before the picture
// reaches the screen: a pixel shows what the page drew there, never a clear pixel as black.
gboolean on_draw_transparent(GtkWidget* widget, cairo_t* cr, gpointer data) {
  on_draw_clear(widget, cr, nullptr);
  auto* rec = static_cast<HostWindow*>(data);
  GdkWindow* gw = gtk_widget_get_window(widget);
  if (!rec->cut || !rec->stage || !gw) return FALSE;
  GtkWidget* view = GTK_WIDGET(rec->view);
  GtkAllocation at{};
  gtk_widget_get_allocation(view, &at);
  at.width = std::max(1, at.width);
  at.height = std::max(1, at.height);
  const int scale = std::max(1, gtk_widget_get_scale_factor(widget));
  cairo_surface_t*& picture = rec->cut_picture;
  if (!picture || cairo_image_surface_get_width(picture) != at.width * scale ||
      cairo_image_surface_get_height(picture) != at.height * scale) {
    if (picture) cairo_surface_destroy(picture);
    picture = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, at.width * scale, at.height * scale);
    cairo_surface_set_device_scale(picture, scale, scale);
    g_clear_pointer(&rec->cut_tiles, cairo_surface_destroy);
  }
  cairo_t* pcr = cairo_create(picture);
  cairo_set_operator(pcr, CAIRO_OPERATOR_CLEAR);
  cairo_paint(pcr);
  cairo_set_operator(pcr, CAIRO_OPERATOR_OVER);
  gtk_widget_draw(view, pcr);
  cairo_destroy(pcr);
  // The copy on the X server, its size the view's: the X server tiles a background from
  // the window's corner, so the picture goes in turned round by the view's corner.
  if (!rec->cut_tiles) {
    rec->cut_tiles = gdk_window_create_similar_surface(gw, CAIRO_CONTENT_COLOR_ALPHA, at.width, at.height);
  }
  cairo_t* tcr = cairo_create(rec->cut_tiles);
  cairo_set_source_surface(tcr, picture, at.x % at.width, at.y % at.height);
  cairo_pattern_set_extend(cairo_get_source(tcr), CAIRO_EXTEND_REPEAT);
  cairo_set_operator(tcr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(tcr);
  cairo_destroy(tcr);
  cairo_surface_flush(rec->cut_tiles);
  set_picture(rec, opaque_part(picture, scale, at.x, at.y));
  // Drawn from the copy: the picture goes to the X server once.
  cairo_save(cr);
  cairo_rectangle(cr, at.x, at.y, at.width, at.height);
  cairo_clip(cr);
  cairo_set_source_surface(cr, rec->cut_tiles, 0, 0);
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_REPEAT);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_restore(cr);
  return TRUE;
}

gboolean on_draw_background(GtkWidget*, cairo_t* cr, gpointer data) {
  const auto* rgba = static_cast<const GdkRGBA*>(data);
  cairo_save(cr);
  cairo_set_source_rgba(cr, rgba->red, rgba->green, rgba->blue, rgba->alpha);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_restore(cr);
  return FALSE;
}

}  // namespace

void show_whole_for_a_while(HostWindow* rec) { rec->paint_whole_until = g_get_monotonic_time() + kShowWholeMicros; }

void prepare_transparent(HostWindow* rec) {
  GtkWidget* win = rec->window;
  GdkScreen* screen = gtk_widget_get_screen(win);
  if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(win, visual);
  gtk_widget_set_app_paintable(win, TRUE);
  g_signal_connect(win, "draw", G_CALLBACK(on_draw_transparent), rec);
  g_signal_connect(win, "realize", G_CALLBACK(on_realize_transparent), rec);
}

// The window shows the page's colour from the first frame, before the page has painted.
void prepare_opaque(HostWindow* rec, const std::optional<std::string>& colour) {
  GtkWidget* win = rec->window;
  if (colour) {
    auto* rgba = g_new0(GdkRGBA, 1);
    if (gdk_rgba_parse(rgba, colour->c_str())) {
      gtk_widget_set_app_paintable(win, TRUE);
      g_signal_connect_data(win, "draw", G_CALLBACK(on_draw_background), rgba,
                            [](gpointer data, GClosure*) { g_free(data); }, GConnectFlags(0));
    } else {
      g_free(rgba);
    }
  }
  g_signal_connect(win, "realize", G_CALLBACK(on_realize_opaque), rec);
}

void clear_view_under_page(HostWindow* rec) {
  g_signal_connect(GTK_WIDGET(rec->view), "draw", G_CALLBACK(on_draw_clear), nullptr);
}

}  // namespace kestrow::platform::gtkhost
