// The tray icon and its menu (see tray.hpp).
#include "platform/gtk/tray.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <filesystem>
#include <string_view>

// Xlib last: its macros (None, Bool, Status, ...) clash with everything above.
#include <X11/Xlib.h>

namespace kestrow::platform::gtkhost {
namespace {

// AppIndicator takes icons by file: the built-in image is written out once.
std::string write_tray_icon(const TraySpec& spec) {
  const int side = spec.icon_side;
  if (side <= 0 || spec.icon_rgba.size() != static_cast<size_t>(side * side * 4)) return {};
  GBytes* bytes = g_bytes_new(spec.icon_rgba.data(), spec.icon_rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, side, side, side * 4);
  g_bytes_unref(bytes);
  if (!pixbuf) return {};
  const std::string path = (std::filesystem::path(g_get_user_runtime_dir()) / "kestrow-tray-icon.png").string();
  const gboolean ok = gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr);
  g_object_unref(pixbuf);
  return ok ? path : std::string();
}

// Where only an XEmbed tray host runs (trayer, say), the tray icon is a GTK plug the host
// takes in and maps itself. GDK's count of holds on the plug's drawing does not always see
// the hold its first map notice releases, and GDK then prints a Gdk-CRITICAL about it on
// most starts, while the icon is drawn as it should be. That one message, from GDK's own
// bookkeeping and about nothing the program did, is dropped; every other message of GDK's
// goes out as before.
void on_gdk_log(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer data) {
  const std::string_view text(message ? message : "");
  if (text.find("gdk_window_thaw_toplevel_updates") != std::string_view::npos &&
      text.find("update_and_descendants_freeze_count > 0") != std::string_view::npos) {
    return;
  }
  g_log_default_handler(domain, level, message, data);
}

void on_tray_item(GtkMenuItem* item, gpointer data) {
  const auto* on_item = static_cast<const std::function<void(const std::string&)>*>(data);
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "kestrow-id"));
  if (id && *on_item) (*on_item)(id);
}

}  // namespace

std::optional<std::string> Tray::install(const TraySpec& spec, std::function<void(const std::string& id)> on_item) {
  on_item_ = std::move(on_item);
  g_log_set_handler("Gdk", static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_FLAG_FATAL), on_gdk_log, nullptr);
  g_bus_watch_name(
      G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, gpointer data) { static_cast<Tray*>(data)->watcher_seen_ = true; },
      [](GDBusConnection*, const gchar*, gpointer data) { static_cast<Tray*>(data)->watcher_seen_ = false; }, this,
      nullptr);
  GtkWidget* menu = gtk_menu_new();
  if (!menu) return std::string("the tray menu could not be built");
  for (const TrayEntry& entry : spec.menu) {
    GtkWidget* item = entry.separator ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label(entry.text.c_str());
    if (!item) return "the menu item " + entry.id + " could not be built";
    if (!entry.separator) {
      gtk_widget_set_sensitive(item, entry.enabled);
      g_object_set_data_full(G_OBJECT(item), "kestrow-id", g_strdup(entry.id.c_str()), g_free);
      g_signal_connect(item, "activate", G_CALLBACK(on_tray_item), &on_item_);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  gtk_widget_show_all(menu);

  const std::string icon = write_tray_icon(spec);
  AppIndicator* indicator = app_indicator_new(spec.id.c_str(), icon.empty() ? "application-x-executable" : icon.c_str(),
                                              APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!indicator) return std::string("the tray icon could not be built");
  app_indicator_set_title(indicator, spec.tooltip.c_str());
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  indicator_ = indicator;
  return std::nullopt;
}

bool Tray::available() const {
  if (watcher_seen_) return true;
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
  GdkScreen* screen = gdk_display_get_default_screen(display);
  const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(gdk_x11_screen_get_screen_number(screen));
  return XGetSelectionOwner(GDK_DISPLAY_XDISPLAY(display),
                            gdk_x11_get_xatom_by_name_for_display(display, selection.c_str())) != 0;
}

}  // namespace kestrow::platform::gtkhost
