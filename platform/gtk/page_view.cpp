// The part of a transparent window its page is drawn in (see page_view.hpp).
#include "platform/gtk/page_view.hpp"

#include "platform/gtk/window_shape.hpp"
#include "shell/json_files.hpp"

namespace kestrow::platform::gtkhost {
namespace {

// Shows the whole window as it is now: the view where it went, nothing where it was.
void reveal(HostWindow* rec) {
  apply_shape(rec);
  rec->revealing = true;
  gtk_widget_queue_draw(rec->window);
  rec->revealing = false;
}

// The picture kept while the view moved goes: the window is drawn again.
void release_picture(HostWindow* rec) {
  drop_source(rec->view_hold_timer);
  drop_source(rec->unseen_draw);
  if (rec->frozen) {
    rec->frozen = false;
    if (GdkWindow* gw = gtk_widget_get_window(rec->window)) gdk_window_thaw_updates(gw);
  }
  reveal(rec);
}

// The view takes its place as soon as the command has answered, before the next events
// are dispatched, not at the next layout: pointer events from then on carry its new
// corner, and the page hears of it (the answer) before them. Not within the command: a
// size given to the view there holds the page while it waits for the answer.
void place_view(HostWindow* rec, const Area& box) {
  rec->view_box = box;
  apply_shape(rec);
  GtkWidget* view = GTK_WIDGET(rec->view);
  gtk_fixed_move(GTK_FIXED(rec->stage), view, static_cast<int>(box.x), static_cast<int>(box.y));
  gtk_widget_set_size_request(view, static_cast<int>(box.w), static_cast<int>(box.h));
  drop_source(rec->view_placing);
  rec->view_placing = g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer data) -> gboolean {
        auto* r = static_cast<HostWindow*>(data);
        r->view_placing = 0;
        if (!gtk_widget_get_realized(r->stage)) return G_SOURCE_REMOVE;
        GtkAllocation stage{};
        gtk_widget_get_allocation(r->stage, &stage);
        const Area& b = r->view_box;
        GtkAllocation now{stage.x + static_cast<int>(b.x), stage.y + static_cast<int>(b.y), static_cast<int>(b.w),
                          static_cast<int>(b.h)};
        gtk_widget_size_allocate(GTK_WIDGET(r->view), &now);
        return G_SOURCE_REMOVE;
      },
      rec, nullptr);
}

}  // namespace

void hold_picture(HostWindow* rec) {
  // Nothing is drawn meanwhile, also what was to be drawn before the view moved: it would
  // be drawn with the view in its new place.
  rec->picture_held = true;
  GdkWindow* gw = gtk_widget_get_window(rec->window);
  if (gw && !rec->frozen) {
    gdk_window_freeze_updates(gw);
    rec->frozen = true;
  }
  drop_source(rec->view_hold_timer);
  rec->view_hold_timer = g_timeout_add(
      kViewHoldMs,
      [](gpointer data) -> gboolean {
        auto* r = static_cast<HostWindow*>(data);
        r->view_hold_timer = 0;
        release_picture(r);
        return G_SOURCE_REMOVE;
      },
      rec);
}

// While the window keeps its picture, the engine still waits for each frame it made to be
// drawn before it makes the next, so the page could not draw in the view's new place until
// the picture was let go. Its frames are drawn where nobody sees them meanwhile.
void while_held(HostWindow* rec) {
  if (!rec->frozen || rec->unseen_draw) return;
  rec->unseen_draw = g_idle_add_full(
      GDK_PRIORITY_REDRAW,
      [](gpointer data) -> gboolean {
        auto* r = static_cast<HostWindow*>(data);
        r->unseen_draw = 0;
        cairo_surface_t* nowhere = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
        cairo_t* cr = cairo_create(nowhere);
        gtk_widget_draw(GTK_WIDGET(r->view), cr);
        cairo_destroy(cr);
        cairo_surface_destroy(nowhere);
        return G_SOURCE_REMOVE;
      },
      rec, nullptr);
}

PageView set_page_view(HostWindow* rec, const std::optional<Area>& box) {
  const Area whole = whole_view(rec);
  const Area want = box ? fit_page_view(*box, whole.w, whole.h) : whole;
  if (want != rec->view_box) {
    hold_picture(rec);
    place_view(rec, want);
  }
  return PageView{rec->view_box, whole.w, whole.h};
}

void page_view_drawn(HostWindow* rec) {
  if (rec->view_hold_timer) release_picture(rec);
}

void view_whole_window(HostWindow* rec) {
  if (rec->view_hold_timer) release_picture(rec);
  place_view(rec, whole_view(rec));
}

void view_follows_size(HostWindow* rec) {
  const Area whole = whole_view(rec);
  if (rec->view_box == whole) return;
  place_view(rec, whole);
  const Area& b = rec->view_box;
  evaluate(rec->view, delivery_script("shell:page-view",
                                      json{{"box", {b.x, b.y, b.w, b.h}}, {"window", {whole.w, whole.h}}}.dump()));
}

}  // namespace kestrow::platform::gtkhost
