// How a host window's frames reach the screen (see window_paint.hpp).
#include "platform/gtk/window_paint.hpp"

#include <algorithm>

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
  g_signal_connect(win, "draw", G_CALLBACK(on_draw_clear), nullptr);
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
