// File drops on a host window's view, with their native paths (see drops.hpp).
#include "platform/gtk/drops.hpp"

#include "shell/json_files.hpp"

namespace kestrow::platform::gtkhost {
namespace {

void emit_drag(HostWindow* rec, const char* name) {
  json paths = json::array();
  for (const std::string& p : rec->drag.paths) paths.push_back(p);
  const json payload{{"paths", paths}, {"position", {{"x", rec->drag.x}, {"y", rec->drag.y}}}};
  evaluate(rec->view, delivery_script(name, dump_json(payload)));
}

// The drag state of `rec` for this drag context, reset when another drag has begun.
DragState& drag_of(HostWindow* rec, const GdkDragContext* context) {
  if (rec->drag.context != context) {
    rec->drag = DragState{};
    rec->drag.context = context;
  }
  return rec->drag;
}

gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint x, gint y, guint, gpointer data) {
  auto* rec = static_cast<HostWindow*>(data);
  drag_of(rec, context);
  rec->drag.x = x + rec->view_box.x;
  rec->drag.y = y + rec->view_box.y;
  rec->drag.dropped = false;
  if (rec->drag.entered) emit_drag(rec, "shell:drag-over");
  return FALSE;
}

void on_drag_data_received(GtkWidget*, GdkDragContext* context, gint x, gint y, GtkSelectionData* selection, guint,
                           guint, gpointer data) {
  auto* rec = static_cast<HostWindow*>(data);
  drag_of(rec, context);
  gchar** uris = gtk_selection_data_get_uris(selection);
  if (!uris) return;
  std::vector<std::string> paths;
  for (gchar** u = uris; *u; ++u) {
    if (gchar* file = g_filename_from_uri(*u, nullptr, nullptr)) {
      paths.emplace_back(file);
      g_free(file);
    }
  }
  g_strfreev(uris);
  rec->drag.paths = std::move(paths);
  if (!rec->drag.entered) {
    rec->drag.entered = true;
    rec->drag.x = x + rec->view_box.x;
    rec->drag.y = y + rec->view_box.y;
    emit_drag(rec, "shell:drag-enter");
  }
}

void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer data) {
  auto* rec = static_cast<HostWindow*>(data);
  // GTK sends a leave before every drop; it only counts when no drop follows.
  drop_source(rec->drag_leave);
  rec->drag_leave = g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer d) -> gboolean {
        auto* r = static_cast<HostWindow*>(d);
        r->drag_leave = 0;
        if (r->drag.entered && !r->drag.dropped) {
          emit_drag(r, "shell:drag-leave");
          r->drag = DragState{};
        }
        return G_SOURCE_REMOVE;
      },
      rec, nullptr);
}

gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, gint x, gint y, guint, gpointer data) {
  auto* rec = static_cast<HostWindow*>(data);
  drag_of(rec, context);
  rec->drag.x = x + rec->view_box.x;
  rec->drag.y = y + rec->view_box.y;
  rec->drag.dropped = true;
  emit_drag(rec, "shell:drag-drop");
  // The drag is over: its paths go with it. `dropped` stays for the leave GTK sends
  // before every drop, which must not count as one.
  rec->drag.entered = false;
  rec->drag.paths.clear();
  return FALSE;
}

}  // namespace

void watch_drops(HostWindow* rec) {
  WebKitWebView* view = rec->view;
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), rec);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), rec);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), rec);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), rec);
}

}  // namespace kestrow::platform::gtkhost
