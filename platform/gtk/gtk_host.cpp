// The shipped host: GTK 3 windows, each holding one WebKitGTK view that shows one of our
// pages from the private scheme, the page interface with its sender check, events by
// script evaluation, click-through by input shape, the cursor through a private X
// connection, the tray through AppIndicator and Alt+Space through keybinder.
//
// Every GTK, GDK and WebKit call happens on the main thread.
#include "platform/gtk/gtk_host.hpp"

#include <gdk/gdkx.h>
#include <gio/gdesktopappinfo.h>
#include <gtk/gtk.h>
#include <keybinder.h>
#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>
#include <webkit2/webkit2.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/gtk/page_interface.hpp"
#include "platform/gtk/renderer_settings.hpp"
#include "platform/os/self_exe.hpp"
#include "shell/json_files.hpp"
#include "shell/text.hpp"

// Xlib last: its macros (None, Bool, Status, ...) clash with everything above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/shape.h>

namespace kestrow::platform {
namespace {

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
  // A transparent window's view sits in a stage the window's size, at view_box (the whole
  // window at first); see set_page_view.
  GtkWidget* stage = nullptr;
  Area view_box;
  gint64 view_held_until = 0;                      // monotonic µs: the picture is kept until then
  bool frozen = false;                             // its drawing is held meanwhile
  guint unseen_draw = 0;                           // a draw of the view nobody sees, pending
  bool revealing = false;                          // this invalidation shows the window whole
};

[[noreturn]] void die(const std::string& message) {
  std::string line = message + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  std::abort();
}

bool text_type(const std::string& type) {
  return type.starts_with("text/") || type == "application/json" || type == "image/svg+xml";
}

bool own_page(const char* uri) { return uri && std::string_view(uri).starts_with(kPageOrigin); }

// Where any frame may go. The policy decision does not say which frame navigates, so the
// two empty documents a subframe needs pass here and the top frame is held to our own
// pages when a load commits (on_load_changed).
bool allowed_navigation(const char* uri) {
  if (!uri) return false;
  const std::string_view u(uri);
  return own_page(uri) || u == "about:blank" || u == "about:srcdoc";
}

std::string page_uri(const std::string& page) {
  std::string_view p(page);
  while (p.starts_with('/')) p.remove_prefix(1);
  return std::string(kPageOrigin) + std::string(p);
}

class GtkHost final : public Host {
 public:
  GtkHost(const AppContext& app, GtkHostOptions options)
      : app_(app), options_(std::move(options)), main_id_(std::this_thread::get_id()) {
    const char* name = gdk_display_get_name(gdk_display_get_default());
    display_name_ = name ? name : "";
    build_web_context();
  }

  // ---- event loop ----

  int run(const std::vector<WindowSpec>& initial_windows, RunHooks hooks) override {
    hooks_ = std::move(hooks);
    // The pages learn the commands' argument ceilings with their interface, before any
    // window exists.
    g_clear_pointer(&interface_script_, webkit_user_script_unref);
    interface_script_ = own_pages_script(page_interface_script(invoke_key_, ceilings_json(hooks_.args_ceilings)));
    keybinder_init();
    watch_screen();
    for (const WindowSpec& spec : initial_windows) {
      if (auto error = create_window(spec)) die("Failed to setup app: " + *error);
    }
    if (hooks_.on_ready) {
      if (auto error = hooks_.on_ready()) {
        die("Failed to setup app: error encountered during setup hook: " + *error);
      }
    }
    gtk_main();
    return exit_code_;
  }

  bool post_to_main(std::function<void()> fn) override {
    auto* boxed = new std::function<void()>(std::move(fn));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    return true;
  }

  void call_on_main(const std::function<void()>& fn) override {
    if (on_main_thread()) {
      fn();
      return;
    }
    auto mu = std::make_shared<std::mutex>();
    auto cv = std::make_shared<std::condition_variable>();
    auto done = std::make_shared<bool>(false);
    post_to_main([&fn, mu, cv, done] {
      fn();
      std::lock_guard lock(*mu);
      *done = true;
      cv->notify_all();
    });
    std::unique_lock lock(*mu);
    cv->wait(lock, [&] { return *done; });
  }

  bool on_main_thread() const override { return std::this_thread::get_id() == main_id_; }

  void exit(int code) override {
    post_to_main([this, code] {
      exit_code_ = code;
      gtk_main_quit();
    });
  }

  void restart() override {
    const std::string& exe = self_executable();
    std::vector<std::string> args = self_arguments();
    if (args.empty()) args.push_back(exe);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::fflush(nullptr);
    ::execv(exe.c_str(), argv.data());
    eprint("[restart] could not start the program again\n");
  }

  // ---- windows ----

  bool has_window(std::string_view label) override { return find(label) != nullptr; }

  std::optional<std::string> create_window(const WindowSpec& spec) override {
    if (find(spec.label)) return "a window labelled " + spec.label + " already exists";
    auto rec = std::make_unique<HostWindow>();
    rec->host = this;
    rec->spec = spec;
    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (!win) return std::string("the window could not be created");
    rec->window = win;
    GtkWindow* w = GTK_WINDOW(win);
    gtk_window_set_title(w, spec.title.c_str());
    gtk_window_set_default_size(w, static_cast<int>(spec.width), static_cast<int>(spec.height));
    gtk_window_set_decorated(w, spec.decorations);
    gtk_window_set_keep_above(w, spec.always_on_top);
    gtk_window_set_skip_taskbar_hint(w, spec.skip_taskbar);
    gtk_window_set_skip_pager_hint(w, spec.skip_taskbar);
    gtk_window_set_focus_on_map(w, spec.focused);
    if (GdkPixbuf* icon = icon_pixbuf()) {
      gtk_window_set_icon(w, icon);
      g_object_unref(icon);
    }
    if (spec.min_size) {
      GdkGeometry hints{};
      hints.min_width = static_cast<int>(spec.min_size->first);
      hints.min_height = static_cast<int>(spec.min_size->second);
      gtk_window_set_geometry_hints(w, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    if (spec.transparent) {
      make_transparent(win);
      g_signal_connect(win, "realize", G_CALLBACK(on_realize_transparent), rec.get());
    } else {
      if (spec.background) paint_background(win, *spec.background);
      g_signal_connect(win, "realize", G_CALLBACK(on_realize_opaque), rec.get());
    }

    rec->view = new_view(rec.get());
    if (!rec->view) {
      gtk_widget_destroy(win);
      return std::string("the web view could not be created");
    }
    GtkWidget* view = GTK_WIDGET(rec->view);
    if (spec.transparent) g_signal_connect(view, "draw", G_CALLBACK(on_draw_clear), nullptr);
    if (!spec.resizable) {
      gtk_window_set_resizable(w, FALSE);
      gtk_widget_set_size_request(view, static_cast<int>(spec.width), static_cast<int>(spec.height));
    }
    if (spec.transparent && !spec.resizable) {
      // The page may be drawn in a part of the window only (set_page_view).
      rec->stage = gtk_fixed_new();
      rec->view_box = Area{0, 0, std::floor(spec.width), std::floor(spec.height), false};
      gtk_widget_set_size_request(rec->stage, static_cast<int>(spec.width), static_cast<int>(spec.height));
      gtk_fixed_put(GTK_FIXED(rec->stage), view, 0, 0);
      gtk_container_add(GTK_CONTAINER(win), rec->stage);
      gtk_widget_show(rec->stage);
    } else {
      gtk_container_add(GTK_CONTAINER(win), view);
    }
    gtk_widget_show(view);
    g_signal_connect(win, "delete-event", G_CALLBACK(on_delete), rec.get());
    g_signal_connect(win, "destroy", G_CALLBACK(on_destroy), rec.get());
    g_signal_connect(win, "map-event", G_CALLBACK(on_map), rec.get());

    HostWindow* raw = rec.get();
    windows_.emplace(spec.label, std::move(rec));
    apply_shape(raw);
    webkit_web_view_load_uri(raw->view, page_uri(spec.page).c_str());
    if (spec.visible) gtk_widget_show(win);
    return std::nullopt;
  }

  bool show(std::string_view label) override {
    HostWindow* rec = find(label);
    if (!rec) return false;
    if (!gtk_widget_get_visible(rec->window) && rec->hidden_at) {
      gtk_window_move(GTK_WINDOW(rec->window), rec->hidden_at->first, rec->hidden_at->second);
    }
    gtk_widget_show(rec->window);
    return true;
  }

  bool hide(std::string_view label) override {
    HostWindow* rec = find(label);
    if (!rec) return false;
    if (gtk_widget_get_visible(rec->window)) {
      int x = 0, y = 0;
      gtk_window_get_position(GTK_WINDOW(rec->window), &x, &y);
      rec->hidden_at = std::make_pair(x, y);
    }
    gtk_widget_hide(rec->window);
    return true;
  }

  bool unminimize(std::string_view label) override {
    HostWindow* rec = find(label);
    if (!rec) return false;
    gtk_window_deiconify(GTK_WINDOW(rec->window));
    return true;
  }

  bool focus(std::string_view label) override {
    HostWindow* rec = find(label);
    if (!rec) return false;
    // Presenting would also map a hidden window, without the place show() gives it back:
    // focus never changes whether a window is shown.
    if (!gtk_widget_get_visible(rec->window)) return true;
    guint32 stamp = GDK_CURRENT_TIME;
    if (GdkWindow* gw = gtk_widget_get_window(rec->window); gw && GDK_IS_X11_WINDOW(gw)) {
      stamp = gdk_x11_get_server_time(gw);
      note_active_window();
    }
    gtk_window_present_with_time(GTK_WINDOW(rec->window), stamp);
    return true;
  }

  std::optional<bool> is_visible(std::string_view label) override {
    HostWindow* rec = find(label);
    if (!rec) return std::nullopt;
    return gtk_widget_get_visible(rec->window) != FALSE;
  }

  std::optional<WorkArea> monitor_work_area(std::string_view label) override {
    GdkWindow* gw = gdk_window_of(label);
    if (!gw) return std::nullopt;
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(gw), gw);
    if (!monitor) return std::nullopt;
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    const int scale = gdk_monitor_get_scale_factor(monitor);
    if (area.width <= 0 || area.height <= 0) return std::nullopt;
    return WorkArea{area.x * scale, area.y * scale, static_cast<std::uint32_t>(area.width * scale),
                    static_cast<std::uint32_t>(area.height * scale)};
  }

  std::optional<PhysicalPoint> outer_position(std::string_view label) override {
    GdkWindow* gw = gdk_window_of(label);
    if (!gw) return std::nullopt;
    GdkRectangle r{};
    gdk_window_get_frame_extents(gw, &r);
    const int scale = gdk_window_get_scale_factor(gw);
    return PhysicalPoint{r.x * scale, r.y * scale};
  }

  std::optional<PhysicalSize> outer_size(std::string_view label) override {
    GdkWindow* gw = gdk_window_of(label);
    if (!gw) return std::nullopt;
    GdkRectangle r{};
    gdk_window_get_frame_extents(gw, &r);
    const int scale = gdk_window_get_scale_factor(gw);
    return PhysicalSize{static_cast<std::uint32_t>(std::max(0, r.width * scale)),
                        static_cast<std::uint32_t>(std::max(0, r.height * scale))};
  }

  std::optional<PhysicalPoint> inner_position(std::string_view label) override {
    GdkWindow* gw = gdk_window_of(label);
    if (!gw) return std::nullopt;
    int x = 0, y = 0;
    gdk_window_get_origin(gw, &x, &y);
    const int scale = gdk_window_get_scale_factor(gw);
    return PhysicalPoint{x * scale, y * scale};
  }

  std::optional<double> scale_factor(std::string_view label) override {
    HostWindow* rec = find(label);
    if (!rec) return std::nullopt;
    return static_cast<double>(gtk_widget_get_scale_factor(rec->window));
  }

  bool set_position(std::string_view label, PhysicalPoint p) override {
    HostWindow* rec = find(label);
    if (!rec) return false;
    const int scale = std::max(1, gtk_widget_get_scale_factor(rec->window));
    gtk_window_move(GTK_WINDOW(rec->window), p.x / scale, p.y / scale);
    return true;
  }

  bool set_size(std::string_view label, PhysicalSize s) override {
    HostWindow* rec = find(label);
    if (!rec) return false;
    const int scale = std::max(1, gtk_widget_get_scale_factor(rec->window));
    const int w = std::max(1, static_cast<int>(s.width) / scale);
    const int h = std::max(1, static_cast<int>(s.height) / scale);
    if (rec->stage) {
      gtk_widget_set_size_request(rec->stage, w, h);
      const Area whole{0, 0, static_cast<double>(w), static_cast<double>(h), false};
      if (rec->view_box != whole) {
        place_view(rec, whole);
        tell_page_view(rec);
      }
    } else if (!rec->spec.resizable) {
      gtk_widget_set_size_request(GTK_WIDGET(rec->view), w, h);
    }
    gtk_window_resize(GTK_WINDOW(rec->window), w, h);
    // What was cut to the old size is cut to the new one.
    rebuild_regions(rec);
    apply_shape(rec);
    if (rec->ignore_cursor) apply_input_shape(rec);
    return true;
  }

  bool set_always_on_top(std::string_view label, bool on) override {
    HostWindow* rec = find(label);
    if (!rec) return false;
    gtk_window_set_keep_above(GTK_WINDOW(rec->window), on);
    return true;
  }

  bool set_ignore_cursor(std::string_view label, bool ignore) override {
    HostWindow* rec = find(label);
    if (!rec) return false;
    rec->ignore_cursor = ignore;
    apply_input_shape(rec);
    return true;
  }

  bool set_visible_areas(std::string_view label, const std::vector<Area>& areas) override {
    HostWindow* rec = find(label);
    if (!rec) return false;
    if (rec->visible_areas == areas) return true;
    rec->visible_areas = areas;
    rebuild_regions(rec);
    apply_shape(rec);
    return true;
  }

  bool set_paint_areas(std::string_view label, const std::optional<std::vector<Area>>& areas) override {
    HostWindow* rec = find(label);
    if (!rec) return false;
    if (rec->paint_areas == areas) return true;
    rec->paint_areas = areas;
    rebuild_regions(rec);
    return true;
  }

  std::optional<PageView> set_page_view(std::string_view label, const std::optional<Area>& box) override {
    HostWindow* rec = find(label);
    if (!rec || !rec->stage) return std::nullopt;
    const Area whole = whole_view(rec);
    const Area want = box ? fit_page_view(*box, whole.w, whole.h) : whole;
    if (want != rec->view_box) {
      hold_picture(rec);
      place_view(rec, want);
    }
    return PageView{rec->view_box, whole.w, whole.h};
  }

  bool page_view_drawn(std::string_view label) override {
    HostWindow* rec = find(label);
    if (!rec || !rec->stage) return false;
    if (rec->view_held_until) {
      release_picture(rec);
    }
    return true;
  }

  bool give_back_focus(std::string_view label) override {
    HostWindow* rec = find(label);
    if (!rec || !gtk_window_is_active(GTK_WINDOW(rec->window))) return false;  // the user moved on
    GdkWindow* gw = gtk_widget_get_window(rec->window);
    if (!gw || !GDK_IS_X11_WINDOW(gw) || !previous_active_) return false;
    GdkDisplay* display = gdk_window_get_display(gw);
    Display* xd = GDK_DISPLAY_XDISPLAY(display);
    const ::Window target = previous_active_;
    if (target == GDK_WINDOW_XID(gw) || !viewable(display, target)) return false;
    // Asked as a pager would: window managers grant that without focus-stealing checks.
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = target;
    ev.xclient.message_type = gdk_x11_get_xatom_by_name_for_display(display, "_NET_ACTIVE_WINDOW");
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = 2;
    ev.xclient.data.l[1] = static_cast<long>(gdk_x11_get_server_time(gw));
    ev.xclient.data.l[2] = 0;
    XSendEvent(xd, DefaultRootWindow(xd), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    XFlush(xd);
    return true;
  }

  bool set_input_region(std::string_view label, const std::vector<Area>& rects) override {
    HostWindow* rec = find(label);
    if (!rec) return false;
    if (rects == rec->input_region) return true;
    rec->input_region = rects;
    if (rec->ignore_cursor) apply_input_shape(rec);
    return true;
  }

  // ---- pointer ----

  std::optional<PhysicalPoint> cursor_position() override {
    // GDK is not thread-safe: every thread asks through a connection of its own.
    thread_local Display* display = XOpenDisplay(display_name_.empty() ? nullptr : display_name_.c_str());
    if (!display) return std::nullopt;
    ::Window root = 0, child = 0;
    int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(display, DefaultRootWindow(display), &root, &child, &root_x, &root_y, &win_x, &win_y,
                       &mask)) {
      return std::nullopt;
    }
    return PhysicalPoint{root_x, root_y};
  }

  // ---- pages ----

  void emit(EventTarget, std::string_view name, const std::string& payload_json) override {
    // Every listener of ours is registered without a target, so an event addressed to
    // the pet window reaches every page that listens to its name.
    std::string script = delivery_script(name, payload_json);
    if (on_main_thread()) {
      deliver_everywhere(script);
      return;
    }
    post_to_main([this, script = std::move(script)] { deliver_everywhere(script); });
  }

  // ---- desktop services ----

  std::optional<std::string> open_uri(const std::string& uri) override {
    GError* error = nullptr;
    const gboolean ok = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error);
    std::optional<std::string> failure = launch_failure(ok, error);
    if (failure) eprint("[open] " + uri + ": " + *failure + "\n");
    return failure;
  }

  std::optional<std::string> launch_desktop_entry(const std::string& path) override {
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(path.c_str());
    if (!info) return std::string("not a valid desktop entry");
    GError* error = nullptr;
    const gboolean ok = g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error);
    g_object_unref(info);
    return launch_failure(ok, error);
  }

  // The error text of a failed launch (freeing the error); none when it started.
  static std::optional<std::string> launch_failure(gboolean ok, GError* error) {
    std::optional<std::string> failure;
    if (!ok) failure = error && error->message ? std::string(error->message) : std::string("the launch failed");
    if (error) g_error_free(error);
    return failure;
  }

  std::optional<std::string> install_tray(const TraySpec& spec,
                                          std::function<void(const std::string& id)> on_item) override {
    tray_handler_ = std::move(on_item);
    g_log_set_handler("Gdk", static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_FLAG_FATAL), on_gdk_log, nullptr);
    g_bus_watch_name(
        G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, gpointer data) { static_cast<GtkHost*>(data)->tray_watcher_seen_ = true; },
        [](GDBusConnection*, const gchar*, gpointer data) { static_cast<GtkHost*>(data)->tray_watcher_seen_ = false; },
        this, nullptr);
    GtkWidget* menu = gtk_menu_new();
    if (!menu) return std::string("the tray menu could not be built");
    for (const TrayEntry& entry : spec.menu) {
      GtkWidget* item = entry.separator ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label(entry.text.c_str());
      if (!item) return "the menu item " + entry.id + " could not be built";
      if (!entry.separator) {
        gtk_widget_set_sensitive(item, entry.enabled);
        g_object_set_data_full(G_OBJECT(item), "kestrow-id", g_strdup(entry.id.c_str()), g_free);
        g_signal_connect(item, "activate", G_CALLBACK(on_tray_item), this);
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

  // A StatusNotifier host (through its watcher on the session bus) or an XEmbed tray,
  // which the indicator falls back to.
  bool tray_available() override {
    if (tray_watcher_seen_) return true;
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
    GdkScreen* screen = gdk_display_get_default_screen(display);
    const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(gdk_x11_screen_get_screen_number(screen));
    return XGetSelectionOwner(GDK_DISPLAY_XDISPLAY(display),
                              gdk_x11_get_xatom_by_name_for_display(display, selection.c_str())) != 0;
  }

  bool register_shortcut(const std::string& accelerator, std::function<void(bool pressed)> handler) override {
    // Holding the keys makes X repeat the press about 30 times a second and keybinder
    // reports no release: presses that follow each other within 250 ms are one hold.
    auto last_press = std::make_shared<gint64>(0);
    auto* boxed = new std::function<void(bool)>([handler = std::move(handler), last_press](bool pressed) {
      const gint64 now = g_get_monotonic_time();
      const bool repeat = now - *last_press < 250000;
      *last_press = now;
      if (!repeat) handler(pressed);
    });
    // A shortcut another program holds is not worth a warning: the caller decides.
    const guint quiet = g_log_set_handler(nullptr, G_LOG_LEVEL_WARNING, [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
    const gboolean ok = keybinder_bind(
        accelerator.c_str(),
        [](const char*, void* data) { (*static_cast<std::function<void(bool)>*>(data))(true); }, boxed);
    g_log_remove_handler(nullptr, quiet);
    if (!ok) delete boxed;
    return ok != FALSE;
  }

 private:
  // ---- set-up ----

  void build_web_context() {
    const std::filesystem::path base = data_dir();
    const std::string data = (base / "webview").string();
    const std::string cache = (base / "webview-cache").string();
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    context_ = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(context_, kSchemeName, on_scheme_request, this, nullptr);

    // Only our own pages get the page interface.
    interface_script_ = own_pages_script(page_interface_script(invoke_key_, "{}"));
    if (!options_.extra_page_script.empty()) {
      extra_script_ = webkit_user_script_new(options_.extra_page_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    }
    settings_ = new_settings();
    partial_settings_ = settings_;
    if (software_gl_rendering()) {
      paint_pages_on_cpu();
      apply_software_drawing(settings_);
      WebKitSettings* partial = new_settings();
      apply_software_drawing(partial);
      if (enable_partial_redraw(partial)) partial_settings_ = partial;
      else g_object_unref(partial);
    }
  }

  static WebKitSettings* new_settings() {
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    if (env_switch_set("KESTROW_DEBUG")) {
      webkit_settings_set_enable_developer_extras(settings, TRUE);
      webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
    }
    return settings;
  }

  // A transparent window's view may have to change how it draws (apply_shape), so it gets
  // settings of its own, made as the shared ones are.
  WebKitSettings* settings_for_transparent(const WindowSpec& spec) {
    WebKitSettings* settings = new_settings();
    if (software_gl_rendering()) {
      apply_software_drawing(settings);
      if (spec.partial_redraw && partial_settings_ != settings_) enable_partial_redraw(settings);
    }
    return settings;
  }

  // One user-content manager per view, so every message names its sender.
  WebKitWebView* new_view(HostWindow* rec) {
    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    webkit_user_content_manager_add_script(ucm, interface_script_);
    if (extra_script_) webkit_user_content_manager_add_script(ucm, extra_script_);
    g_signal_connect(ucm, "script-message-with-reply-received::kestrow", G_CALLBACK(on_script_message), rec);
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "kestrow", nullptr);
    WebKitSettings* settings = rec->spec.partial_redraw ? partial_settings_ : settings_;
    if (rec->spec.transparent) {
      settings = rec->own_settings = settings_for_transparent(rec->spec);
      rec->drawing = webkit_settings_get_hardware_acceleration_policy(settings);
      webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    GtkWidget* widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                                ucm, "settings", settings, nullptr));
    g_object_unref(ucm);
    if (!widget) return nullptr;
    WebKitWebView* view = WEBKIT_WEB_VIEW(widget);
    GdkRGBA background{0, 0, 0, 0};
    if (!rec->spec.transparent) {
      background = GdkRGBA{1, 1, 1, 1};
      if (rec->spec.background) gdk_rgba_parse(&background, rec->spec.background->c_str());
    }
    webkit_web_view_set_background_color(view, &background);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), rec);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), rec);
    g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), rec);
    g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), rec);
    g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), rec);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), rec);
    return view;
  }

  // Ignoring the cursor, the window lets every click through to the window underneath
  // except over its input region.
  static void apply_input_shape(HostWindow* rec) {
    if (rec->ignore_cursor) {
      cairo_region_t* region = region_of(rec, rec->input_region);
      shape_window(rec, Shape::Input, region);
      cairo_region_destroy(region);
    } else {
      shape_window(rec, Shape::Input, nullptr);
    }
  }

  enum class Shape { Bounding, Input };

  // A shape goes to the X server inside an error trap, and is waited for: one the server
  // refuses leaves the window as it was and is said once, where GDK's own handler would end
  // the program. Waiting also sends it at once, before the next frame is drawn. A bounding
  // shape comes with the one it replaces (`from`, none: the whole window).
  static void shape_window(HostWindow* rec, Shape which, cairo_region_t* region,
                           const cairo_region_t* from = nullptr) {
    GdkDisplay* display = gtk_widget_get_display(rec->window);
    const bool x11 = GDK_IS_X11_DISPLAY(display);
    if (x11) gdk_x11_display_error_trap_push(display);
    if (which == Shape::Input) {
      gtk_widget_input_shape_combine_region(rec->window, region);
    } else {
      if (x11) frame_gives_up_first(rec, from, region);
      gtk_widget_shape_combine_region(rec->window, region);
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

  // The X server fills what a window newly shows (its shape grown) with the window's
  // background before the program has drawn there. GDK gives a transparent window none, so
  // such a part showed what its pixels last held: where the window manager's frame lay
  // under a part the window had given up, the frame's black. A background pixel of 0 is
  // clear in the window's visual. GDK takes it away around its own shape changes and
  // moves, so it is set again after each shape and when the window is mapped.
  static void clear_background(HostWindow* rec) {
    GdkWindow* gw = gtk_widget_get_window(rec->window);
    if (!rec->spec.transparent || !gw || !GDK_IS_X11_WINDOW(gw)) return;
    XSetWindowBackground(GDK_WINDOW_XDISPLAY(gw), GDK_WINDOW_XID(gw), 0);
  }

  // A window manager that frames the window copies its shape to the frame once it hears
  // of a change; until then, a part the window gives up shows the frame's own background
  // (black with openbox) on the screen. So the frame gives up that part first. The
  // manager sets the frame's shape again itself a moment later, to the same.
  static void frame_gives_up_first(HostWindow* rec, const cairo_region_t* from, const cairo_region_t* to) {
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
    const ::Window xid = GDK_WINDOW_XID(gw);
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!cairo_region_is_empty(given) && XQueryTree(xd, xid, &root, &parent, &children, &count) && parent &&
        parent != root) {
      ::Window ignored = 0;
      int x = 0, y = 0;
      unsigned int w = 0, h = 0, border = 0, depth = 0;
      if (XGetGeometry(xd, xid, &ignored, &x, &y, &w, &h, &border, &depth)) {
        const int scale = gdk_window_get_scale_factor(gw);
        std::vector<XRectangle> rects;
        for (int i = 0, n = cairo_region_num_rectangles(given); i < n; ++i) {
          cairo_rectangle_int_t r;
          cairo_region_get_rectangle(given, i, &r);
          rects.push_back(XRectangle{static_cast<short>(r.x * scale), static_cast<short>(r.y * scale),
                                     static_cast<unsigned short>(r.width * scale),
                                     static_cast<unsigned short>(r.height * scale)});
        }
        XShapeCombineRectangles(xd, parent, ShapeBounding, x + static_cast<int>(border), y + static_cast<int>(border),
                                rects.data(), static_cast<int>(rects.size()), ShapeSubtract, Unsorted);
      }
    }
    if (children) XFree(children);
    cairo_region_destroy(given);
  }

  // The window's size in its logical pixels, as last set or asked for: what an area is
  // clipped to before anything is built from it.
  static std::pair<int, int> window_extent(const HostWindow* rec) {
    if (rec->stage) {
      const Area whole = whole_view(rec);
      return {static_cast<int>(whole.w), static_cast<int>(whole.h)};
    }
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(rec->window), &w, &h);
    return {std::max(1, w), std::max(1, h)};
  }

  // The union of the areas within the window, each `grow` pixels larger every way.
  static cairo_region_t* region_of(const HostWindow* rec, const std::vector<Area>& areas, double grow = 0) {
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

  // The regions a frame is shown through, built when what they come from changes.
  static void rebuild_regions(HostWindow* rec) {
    g_clear_pointer(&rec->paint_region, cairo_region_destroy);
    g_clear_pointer(&rec->shown_near, cairo_region_destroy);
    // A pixel wider each way for the rounding of the page's coordinates.
    if (rec->paint_areas) rec->paint_region = region_of(rec, *rec->paint_areas, 1);
    if (rec->visible_areas) rec->shown_near = region_of(rec, *rec->visible_areas, kShadowReach);
  }

  // ---- the view: the part of the window the page is drawn in ----

  // The engine clears and, on software OpenGL, reads back its whole view on every frame,
  // so a view the size of the screen costs what the screen's size does. The pet's page
  // asks for a view round what it shows and moves its picture by the view's corner; while
  // the view moves, the window keeps its picture, until the page has drawn in the new
  // place (or kViewHoldMs have passed), so that nothing shows in the wrong place.
  static constexpr int kViewHoldMs = 400;

  static Area whole_view(const HostWindow* rec) {
    GtkRequisition r{};
    gtk_widget_get_size_request(rec->stage, &r.width, &r.height);
    return Area{0, 0, static_cast<double>(std::max(1, r.width)), static_cast<double>(std::max(1, r.height)), false};
  }

  // The view takes its place as soon as the command has answered, before the next events
  // are dispatched, not at the next layout: pointer events from then on carry its new
  // corner, and the page hears of it (the answer) before them. Not within the command:
  // a size given to the view there holds the page while it waits for the answer.
  void place_view(HostWindow* rec, const Area& box) {
    rec->view_box = box;
    apply_shape(rec);
    GtkWidget* view = GTK_WIDGET(rec->view);
    gtk_fixed_move(GTK_FIXED(rec->stage), view, static_cast<int>(box.x), static_cast<int>(box.y));
    gtk_widget_set_size_request(view, static_cast<int>(box.w), static_cast<int>(box.h));
    struct Pending {
      GtkHost* host;
      std::string label;
    };
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer d) -> gboolean {
          auto* pending = static_cast<Pending*>(d);
          HostWindow* r = pending->host->find(pending->label);
          if (!r || !gtk_widget_get_realized(r->stage)) return G_SOURCE_REMOVE;
          GtkAllocation stage{};
          gtk_widget_get_allocation(r->stage, &stage);
          const Area& b = r->view_box;
          GtkAllocation now{stage.x + static_cast<int>(b.x), stage.y + static_cast<int>(b.y), static_cast<int>(b.w),
                            static_cast<int>(b.h)};
          gtk_widget_size_allocate(GTK_WIDGET(r->view), &now);
          return G_SOURCE_REMOVE;
        },
        new Pending{this, rec->spec.label}, [](gpointer d) { delete static_cast<Pending*>(d); });
  }

  // The view changed without the page asking (the window's size): it is told where it is.
  static void tell_page_view(HostWindow* rec) {
    const Area whole = whole_view(rec);
    const Area& b = rec->view_box;
    evaluate(rec->view, delivery_script("shell:page-view",
                                        json{{"box", {b.x, b.y, b.w, b.h}}, {"window", {whole.w, whole.h}}}.dump()));
  }

  void hold_picture(HostWindow* rec) {
    rec->view_held_until = g_get_monotonic_time() + kViewHoldMs * 1000;
    // Nothing is drawn meanwhile, also what was to be drawn before the view moved: it would
    // be drawn with the view in its new place.
    GdkWindow* gw = gtk_widget_get_window(rec->window);
    if (gw && !rec->frozen) {
      gdk_window_freeze_updates(gw);
      rec->frozen = true;
    }
    struct Pending {
      GtkHost* host;
      std::string label;
    };
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, kViewHoldMs + 10,
        [](gpointer d) -> gboolean {
          auto* pending = static_cast<Pending*>(d);
          HostWindow* r = pending->host->find(pending->label);
          if (r && r->view_held_until && g_get_monotonic_time() >= r->view_held_until) {
            release_picture(r);
          }
          return G_SOURCE_REMOVE;
        },
        new Pending{this, rec->spec.label}, [](gpointer d) { delete static_cast<Pending*>(d); });
  }

  // While the window keeps its picture, the engine still waits for each frame it made to
  // be drawn before it makes the next, so the page could not draw in the view's new place
  // until the picture was let go. Its frames are drawn where nobody sees them meanwhile.
  static void draw_unseen(HostWindow* rec) {
    if (rec->unseen_draw) return;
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

  // The picture kept while the view moved goes: the window is drawn again.
  static void release_picture(HostWindow* rec) {
    rec->view_held_until = 0;
    if (rec->unseen_draw) g_source_remove(std::exchange(rec->unseen_draw, 0));
    if (rec->frozen) {
      rec->frozen = false;
      if (GdkWindow* gw = gtk_widget_get_window(rec->window)) gdk_window_thaw_updates(gw);
    }
    reveal(rec);
  }

  // Shows the whole window as it is now: the view where it went, nothing where it was.
  static void reveal(HostWindow* rec) {
    apply_shape(rec);
    rec->revealing = true;
    gtk_widget_queue_draw(rec->window);
    rec->revealing = false;
  }

  // ---- showing only what changed ----

  // The web engine asks for its whole view to be drawn again on every frame, and for a
  // transparent page its frame holds only what changed since the buffer was last used:
  // everything else in it is cleared. Shown whole, a panel that does not change would
  // vanish unless the page drew it again on every frame, which costs the renderer a pass
  // over the panel each time. So where a compositor keeps the window's picture, a frame
  // is shown only where the page said it changes, and the window keeps the rest. The
  // whole window is shown for a while after it is mapped, resized or the compositor
  // changes, and whenever the page has not said, or is cut to its shapes (drawn without
  // acceleration then).
  static constexpr gint64 kShowWholeMicros = 1500 * 1000;

  static void show_whole_for_a_while(HostWindow* rec) {
    rec->paint_whole_until = g_get_monotonic_time() + kShowWholeMicros;
  }

  // Where a window is uncovered the X server asks for it again. The engine paints what it
  // holds there only when the whole window is asked for (a part of it while the page goes
  // on drawing came back as the page's background alone, until the pointer passed over
  // it): an uncovered part asks for the whole window, once per frame at most.
  static void on_realize_opaque(GtkWidget* widget, gpointer data) {
    if (GdkWindow* gw = gtk_widget_get_window(widget)) gdk_window_add_filter(gw, on_expose_redraw, data);
  }

  static GdkFilterReturn on_expose_redraw(GdkXEvent* xevent, GdkEvent*, gpointer data) {
    if (static_cast<XEvent*>(xevent)->type == Expose) gtk_widget_queue_draw(static_cast<HostWindow*>(data)->window);
    return GDK_FILTER_CONTINUE;
  }

  static void on_realize_transparent(GtkWidget* widget, gpointer data) {
    GdkWindow* gw = gtk_widget_get_window(widget);
    if (!gw) return;
    g_object_set_data(G_OBJECT(gw), "kestrow-window", data);
    gdk_window_set_invalidate_handler(gw, on_invalidate);
    clear_background(static_cast<HostWindow*>(data));
  }

  // The engine paints a frame it read back from software OpenGL upside down, filling the
  // box round what is drawn as if it were upside down too: only what lies in both that box
  // and its mirror image is painted. So the box is made its own mirror image, by a pixel in
  // each of the mirrored rows it lacks. That pixel shows what the frame holds there, so it
  // goes where the page shows nothing (see quiet_column). It stays within the box's own
  // columns: GTK draws through a buffer the size of the box round what is painted, and a
  // box as wide as the window cost the X server a window-sized buffer on every frame.
  static void mirror_extents(cairo_region_t* region, const cairo_rectangle_int_t& view, const cairo_region_t* shown) {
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

  // How far past what the page shows its panels' shadows reach.
  static constexpr double kShadowReach = 48;

  // The first column of the box whose pixel in the row is clear of everything the page
  // says it shows, shadows included (`shown`, none when it has not said): a frame holds
  // nothing there, as the screen does. The window's left edge when the page has not said,
  // or no column of the box is clear.
  static int quiet_column(const cairo_rectangle_int_t& box, int row, const cairo_region_t* shown) {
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

  static void on_invalidate(GdkWindow* gw, cairo_region_t* region) {
    auto* rec = static_cast<HostWindow*>(g_object_get_data(G_OBJECT(gw), "kestrow-window"));
    if (!rec) return;
    const int width = gdk_window_get_width(gw), height = gdk_window_get_height(gw);
    if (width != rec->painted_width || height != rec->painted_height) {
      rec->painted_width = width;
      rec->painted_height = height;
      show_whole_for_a_while(rec);
    }
    if (rec->revealing) return;
    if (rec->frozen) draw_unseen(rec);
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

  // ---- the cut without a compositing manager ----

  static bool composited() {
    GdkScreen* screen = gdk_screen_get_default();
    return screen && gdk_screen_is_composited(screen);
  }

  // Cuts a transparent window to its visible areas while nothing composites the screen
  // (an empty cut until the page says what it shows). Where a compositor draws it, the
  // window is held to the part its page is drawn in (set_page_view), where it shows the
  // same: when the compositor goes, the X server shows the window as it is, its clear
  // pixels black, a moment before the program hears of it, and only that part of it is
  // black then, not the whole screen. While the window keeps its last picture (the view
  // moved), it keeps that picture's part too, until it shows the new one.
  static void apply_shape(HostWindow* rec) {
    if (!rec->spec.transparent) return;
    const bool cut = !composited();
    cairo_region_t* wanted = nullptr;
    if (cut) {
      wanted = rec->visible_areas ? region_of(rec, *rec->visible_areas) : cairo_region_create();
    } else if (rec->stage && rec->view_box != whole_view(rec)) {
      wanted = region_of(rec, {rec->view_box});
      if (!rec->cut && rec->view_held_until && rec->applied_shape) cairo_region_union(wanted, rec->applied_shape);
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
    rec->cut = cut;
    apply_drawing(rec);
  }

  // The engine's accelerated drawing shows nothing in a cut window: it draws without it
  // while cut, and with it where a compositor makes the window transparent. A page that
  // started drawing accelerated stops drawing for good when it comes back to it after a
  // while without; one that started without comes and goes well. So the page starts
  // without, and takes its own way of drawing once it has loaded.
  static void apply_drawing(HostWindow* rec) {
    if (!rec->own_settings) return;
    const WebKitHardwareAccelerationPolicy want =
        rec->cut || !rec->page_started ? WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER : rec->drawing;
    if (webkit_settings_get_hardware_acceleration_policy(rec->own_settings) != want) {
      webkit_settings_set_hardware_acceleration_policy(rec->own_settings, want);
    }
  }

  void say_drawing_mode() {
    eprint(composited() ? "[win] a compositing manager draws the pet window transparent\n"
                        : "[win] no compositing manager: the pet window is cut to the pet, its panels and its bubble\n");
  }

  // ---- the screen: compositing and the active window ----

  void watch_screen() {
    GdkScreen* screen = gdk_screen_get_default();
    if (!screen) return;
    say_drawing_mode();
    g_signal_connect(screen, "composited-changed", G_CALLBACK(on_composited_changed), this);
    GdkWindow* root = gdk_screen_get_root_window(screen);
    if (root && GDK_IS_X11_WINDOW(root)) {
      gdk_window_set_events(root, static_cast<GdkEventMask>(gdk_window_get_events(root) | GDK_PROPERTY_CHANGE_MASK));
      gdk_window_add_filter(root, on_root_event, this);
      note_active_window();
    }
    gdk_window_add_filter(nullptr, on_focus_event, this);
  }

  // A key grab (a global shortcut pressed, Alt+Space included, or a window manager's own
  // keys) moves the focus away from the focused window only while the keys are down; the
  // pages must not take that for the user leaving: the grab's focus-out and the focus-in
  // at its end are dropped. When the focus really moves during the grab, that move counts
  // as a plain one.
  static GdkFilterReturn on_focus_event(GdkXEvent* xevent, GdkEvent*, gpointer data) {
    auto* host = static_cast<GtkHost*>(data);
    auto* ev = static_cast<XEvent*>(xevent);
    // GDK takes focus changes from the input extension when it has it, else from the core.
    bool in = false;
    ::Window window = 0;
    int* mode = nullptr;
    if (ev->type == FocusIn || ev->type == FocusOut) {
      in = ev->type == FocusIn;
      window = ev->xfocus.window;
      mode = &ev->xfocus.mode;
    } else if (ev->type == GenericEvent && ev->xcookie.data && ev->xcookie.extension == host->xi_opcode() &&
               (ev->xcookie.evtype == XI_FocusIn || ev->xcookie.evtype == XI_FocusOut)) {
      auto* fe = static_cast<XIFocusInEvent*>(ev->xcookie.data);
      in = ev->xcookie.evtype == XI_FocusIn;
      window = fe->event;
      mode = &fe->mode;
    } else {
      return GDK_FILTER_CONTINUE;
    }
    HostWindow* rec = host->toplevel_of(window);
    if (!rec) return GDK_FILTER_CONTINUE;
    if (!in && *mode == NotifyGrab) {
      rec->focus_grabbed = true;
      return GDK_FILTER_REMOVE;
    }
    if (in && *mode == NotifyUngrab && rec->focus_grabbed) {
      rec->focus_grabbed = false;
      return GDK_FILTER_REMOVE;
    }
    if (!in && *mode == NotifyWhileGrabbed && rec->focus_grabbed) {
      rec->focus_grabbed = false;
      *mode = NotifyNormal;
    }
    return GDK_FILTER_CONTINUE;
  }

  // The major opcode of the X input extension; -1 without it.
  int xi_opcode() {
    if (!xi_opcode_) {
      int opcode = -1, event = 0, error = 0;
      GdkDisplay* display = gdk_display_get_default();
      if (!display || !GDK_IS_X11_DISPLAY(display) ||
          !XQueryExtension(GDK_DISPLAY_XDISPLAY(display), "XInputExtension", &opcode, &event, &error)) {
        opcode = -1;
      }
      xi_opcode_ = opcode;
    }
    return *xi_opcode_;
  }

  // Our window whose toplevel (or its focus window) has this X id.
  HostWindow* toplevel_of(::Window xid) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return nullptr;
    GdkWindow* gw = gdk_x11_window_lookup_for_display(display, xid);
    if (!gw) return nullptr;
    GdkWindow* top = gdk_window_get_toplevel(gw);
    for (auto& [label, rec] : windows_) {
      if (gtk_widget_get_window(rec->window) == top) return rec.get();
    }
    return nullptr;
  }

  // A transparent window is cut or uncut at once, and its page draws everything again: a
  // window the compositor takes on shows nothing of what it drew before, and the engine's
  // way of drawing changes with it.
  static void on_composited_changed(GdkScreen*, gpointer data) {
    auto* host = static_cast<GtkHost*>(data);
    for (auto& [label, rec] : host->windows_) {
      show_whole_for_a_while(rec.get());
      host->apply_shape(rec.get());
      if (!rec->spec.transparent) continue;
      // What the window shows as the compositor comes or goes is its last picture; the
      // engine, changing its way of drawing, has nothing to show for a few frames.
      if (rec->stage) host->hold_picture(rec.get());
      evaluate(rec->view, delivery_script("shell:redraw", json{{"composited", composited()}}.dump()));
    }
    host->say_drawing_mode();
  }

  static GdkFilterReturn on_root_event(GdkXEvent* xevent, GdkEvent*, gpointer data) {
    const auto* ev = static_cast<XEvent*>(xevent);
    if (ev->type == PropertyNotify) {
      auto* host = static_cast<GtkHost*>(data);
      GdkDisplay* display = gdk_display_get_default();
      if (ev->xproperty.atom == gdk_x11_get_xatom_by_name_for_display(display, "_NET_ACTIVE_WINDOW")) {
        host->note_active_window();
      }
    }
    return GDK_FILTER_CONTINUE;
  }

  // Remembers the active window when it is none of ours: the one the keyboard goes back to.
  void note_active_window() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return;
    Display* xd = GDK_DISPLAY_XDISPLAY(display);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    ::Window active = 0;
    gdk_x11_display_error_trap_push(display);
    if (XGetWindowProperty(xd, DefaultRootWindow(xd), gdk_x11_get_xatom_by_name_for_display(display, "_NET_ACTIVE_WINDOW"),
                           0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
        data && count == 1 && format == 32) {
      active = static_cast<::Window>(*reinterpret_cast<unsigned long*>(data));
    }
    if (data) XFree(data);
    gdk_x11_display_error_trap_pop_ignored(display);
    if (!active || owns_x_window(active)) return;
    previous_active_ = active;
  }

  bool owns_x_window(::Window xid) {
    for (auto& [label, rec] : windows_) {
      GdkWindow* gw = gtk_widget_get_window(rec->window);
      if (gw && GDK_IS_X11_WINDOW(gw) && GDK_WINDOW_XID(gw) == xid) return true;
    }
    return false;
  }

  static bool viewable(GdkDisplay* display, ::Window xid) {
    XWindowAttributes attrs{};
    gdk_x11_display_error_trap_push(display);
    const Status ok = XGetWindowAttributes(GDK_DISPLAY_XDISPLAY(display), xid, &attrs);
    const int error = gdk_x11_display_error_trap_pop(display);
    return ok && !error && attrs.map_state == IsViewable;
  }

  // The window shows the page's colour from the first frame, before the page has painted.
  static void paint_background(GtkWidget* win, const std::string& colour) {
    auto* rgba = g_new0(GdkRGBA, 1);
    if (!gdk_rgba_parse(rgba, colour.c_str())) {
      g_free(rgba);
      return;
    }
    gtk_widget_set_app_paintable(win, TRUE);
    g_signal_connect_data(win, "draw", G_CALLBACK(on_draw_background), rgba,
                          [](gpointer data, GClosure*) { g_free(data); }, GConnectFlags(0));
  }

  static gboolean on_draw_background(GtkWidget*, cairo_t* cr, gpointer data) {
    const auto* rgba = static_cast<const GdkRGBA*>(data);
    cairo_save(cr);
    cairo_set_source_rgba(cr, rgba->red, rgba->green, rgba->blue, rgba->alpha);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_restore(cr);
    return FALSE;
  }

  static void make_transparent(GtkWidget* win) {
    GdkScreen* screen = gtk_widget_get_screen(win);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(win, visual);
    gtk_widget_set_app_paintable(win, TRUE);
    g_signal_connect(win, "draw", G_CALLBACK(on_draw_clear), nullptr);
  }

  GdkPixbuf* icon_pixbuf() const {
    const IconRgba& rgba = app_.default_icon;
    GBytes* bytes = g_bytes_new(rgba.data(), rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, kIconSide, kIconSide, kIconSide * 4);
    g_bytes_unref(bytes);
    return pixbuf;
  }

  // AppIndicator takes icons by file: the built-in image is written out once.
  std::string write_tray_icon(const TraySpec& spec) const {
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

  // ---- lookup ----

  HostWindow* find(std::string_view label) {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
  }

  GdkWindow* gdk_window_of(std::string_view label) {
    HostWindow* rec = find(label);
    return rec ? gtk_widget_get_window(rec->window) : nullptr;
  }

  // ---- pages ----

  // A script injected at document start into the top frame of our own pages only.
  static WebKitUserScript* own_pages_script(const std::string& source) {
    static const char* const kOwnPages[] = {"kestrow://localhost/*", nullptr};
    return webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kOwnPages, nullptr);
  }

  // {"fallback": bytes, "byCommand": {name: bytes}} for the page interface.
  static std::string ceilings_json(const ArgsCeilings& c) {
    json by_command = json::object();
    for (const auto& [name, bytes] : c.by_command) by_command[name] = bytes;
    return json{{"fallback", c.fallback}, {"byCommand", by_command}}.dump();
  }

  static std::string delivery_script(std::string_view name, const std::string& payload_json) {
    return "window.__KESTROW_SHELL_DELIVER__&&window.__KESTROW_SHELL_DELIVER__(" + json(std::string(name)).dump() + "," +
           payload_json + ");";
  }

  static void evaluate(WebKitWebView* view, const std::string& script) {
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }

  void deliver_everywhere(const std::string& script) {
    for (auto& [label, rec] : windows_) evaluate(rec->view, script);
  }

  // A string member of a posted message, with every byte (a NUL included); none when the
  // member is missing or not a string.
  static std::optional<std::string> string_member(JSCValue* message, const char* name) {
    JSCValue* member = jsc_value_object_get_property(message, name);
    std::optional<std::string> text;
    if (jsc_value_is_string(member)) {
      GBytes* bytes = jsc_value_to_string_as_bytes(member);
      gsize size = 0;
      const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
      text = std::string(data ? data : "", data ? size : 0);
      g_bytes_unref(bytes);
    }
    g_object_unref(member);
    return text;
  }

  // The length in UTF-16 code units of a string member, read without copying the text;
  // none when the member is not a string. A text's UTF-8 form is never shorter.
  static std::optional<double> string_member_units(JSCValue* message, const char* name) {
    JSCValue* member = jsc_value_object_get_property(message, name);
    std::optional<double> units;
    if (jsc_value_is_string(member)) {
      JSCValue* length = jsc_value_object_get_property(member, "length");
      units = jsc_value_to_double(length);
      g_object_unref(length);
    }
    g_object_unref(member);
    return units;
  }

  // Whether a member is the boolean true.
  static bool boolean_member(JSCValue* message, const char* name) {
    JSCValue* member = jsc_value_object_get_property(message, name);
    const bool yes = jsc_value_is_boolean(member) && jsc_value_to_boolean(member);
    g_object_unref(member);
    return yes;
  }

  // Whether a call carries this process's invoke key (compared in constant time).
  bool carries_invoke_key(JSCValue* message) const {
    const auto key = string_member(message, "key");
    if (!key || key->size() != invoke_key_.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < key->size(); ++i) diff |= static_cast<unsigned char>((*key)[i] ^ invoke_key_[i]);
    return diff == 0;
  }

  // The reply channel takes C strings: a NUL inside an error text (a path or a command
  // name as the page sent it) would cut the text short.
  static std::string without_nul(std::string text) {
    for (std::size_t at = text.find('\0'); at != std::string::npos; at = text.find('\0', at)) {
      text.replace(at, 1, "\xEF\xBF\xBD");
    }
    return text;
  }

  void handle_message(HostWindow* rec, JSCValue* message, WebKitScriptMessageReply* reply) {
    constexpr const char* kRefused = "this page may not call the shell";
    // Any frame of the view may post to the handler; only the page interface of our own
    // top-level page knows the key.
    if (!jsc_value_is_object(message) || !carries_invoke_key(message)) {
      eprint("[ipc] " + rec->spec.label + ": refused a call without the page's invoke key\n");
      webkit_script_message_reply_return_error_message(reply, kRefused);
      return;
    }
    const char* uri = webkit_web_view_get_uri(rec->view);
    if (!uri || !std::string_view(uri).starts_with(kPageOrigin)) {
      webkit_script_message_reply_return_error_message(reply, kRefused);
      return;
    }
    auto cmd = string_member(message, "cmd");
    const auto units = string_member_units(message, "args");
    if (!cmd || !units) {
      webkit_script_message_reply_return_error_message(reply, "malformed call");
      return;
    }
    PageCall call;
    call.command = std::move(*cmd);
    // An argument text over the command's ceiling is refused without being copied out of
    // the script value, let alone read.
    const std::size_t ceiling = hooks_.args_ceilings.of(call.command);
    if (boolean_member(message, "over") || (ceiling > 0 && *units > static_cast<double>(ceiling))) {
      call.args_over_ceiling = true;
    } else {
      call.args_json = string_member(message, "args");
    }
    if (!hooks_.on_call) {
      webkit_script_message_reply_return_error_message(reply, "the shell is not ready");
      return;
    }
    JSCContext* context = jsc_value_get_context(message);
    g_object_ref(context);
    webkit_script_message_reply_ref(reply);
    call.reply = [reply, context, answered = false](bool ok, const std::string& text) mutable {
      if (answered) return;
      answered = true;
      if (ok) {
        JSCValue* value = jsc_value_new_string(context, text.c_str());
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
      } else {
        webkit_script_message_reply_return_error_message(reply, without_nul(text).c_str());
      }
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    };
    hooks_.on_call(std::move(call));
  }

  // ---- signal handlers ----

  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                    gpointer data) {
    auto* rec = static_cast<HostWindow*>(data);
    rec->host->handle_message(rec, message, reply);
    return TRUE;
  }

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* host = static_cast<GtkHost*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    AssetAnswer answer;
    if (!uri || !std::string_view(uri).starts_with(kPageOrigin)) {
      const std::string message = "unknown host";
      answer = AssetAnswer{404, "text/plain", Bytes(message.begin(), message.end())};
    } else {
      const char* raw = webkit_uri_scheme_request_get_path(request);
      gchar* path = g_uri_unescape_string(raw ? raw : "/", nullptr);
      answer = answer_asset_request(host->app_.assets, path ? path : (raw ? raw : "/"));
      g_free(path);
    }
    std::string type = answer.content_type;
    if (text_type(type)) type += "; charset=utf-8";
    GBytes* bytes = g_bytes_new(answer.body.data(), answer.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(answer.body.size()));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status),
                                          soup_status_get_phrase(static_cast<guint>(answer.status)));
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-cache");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (allowed_navigation(uri)) {
      webkit_policy_decision_use(decision);
    } else {
      if (env_switch_set("KESTROW_DEBUG")) eprint(std::string("[nav] refused ") + (uri ? uri : "") + "\n");
      webkit_policy_decision_ignore(decision);
    }
    return TRUE;
  }

  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  // The top frame shows our own pages only. The empty documents pass the policy for the
  // sake of subframes, and the engine commits one in the top frame (a frame assigning
  // top.location) before the view hears of the load: the window's page is loaded again.
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* rec = static_cast<HostWindow*>(data);
    if (event == WEBKIT_LOAD_FINISHED && !rec->page_started) {
      rec->page_started = true;
      apply_drawing(rec);
    }
    if (event != WEBKIT_LOAD_COMMITTED) return;
    // A page loaded anew has said nothing yet about where it changes, and is laid out in
    // the whole window.
    rec->paint_areas.reset();
    rebuild_regions(rec);
    if (rec->stage) {
      if (rec->view_held_until) release_picture(rec);
      rec->host->place_view(rec, whole_view(rec));
    }
    const char* uri = webkit_web_view_get_uri(view);
    if (own_page(uri)) return;
    eprint("[nav] " + rec->spec.label + ": refused " + (uri ? uri : "") + " for the top frame; loading " +
           rec->spec.page + " again\n");
    webkit_web_view_load_uri(view, page_uri(rec->spec.page).c_str());
  }

  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer data) {
    auto* rec = static_cast<HostWindow*>(data);
    eprint("[win] " + rec->spec.label + " page process ended; reloading\n");
    // A new page process starts as the first did.
    rec->page_started = false;
    apply_drawing(rec);
    webkit_web_view_load_uri(view, page_uri(rec->spec.page).c_str());
  }

  // Clears what is about to be drawn, for a transparent window and for its view: the
  // window's own clearing stops at the view, and the engine paints its page over what the
  // view showed before, so without a compositor a pixel the page leaves clear kept what
  // was drawn there last (a closed menu's text inside the pet's outline).
  static gboolean on_draw_clear(GtkWidget*, cairo_t* cr, gpointer) {
    cairo_save(cr);
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_restore(cr);
    return FALSE;
  }

  static gboolean on_delete(GtkWidget* win, GdkEvent*, gpointer data) {
    auto* rec = static_cast<HostWindow*>(data);
    if (!rec->spec.hide_on_close) return FALSE;
    rec->host->hide(rec->spec.label);
    return TRUE;
  }

  // A window manager learns of a shape only from the change notices it gets after it has
  // taken the window on, and takes it on anew at every map: the shape is set again then,
  // or its frame would keep catching the clicks the window lets through.
  static gboolean on_map(GtkWidget*, GdkEvent*, gpointer data) {
    auto* rec = static_cast<HostWindow*>(data);
    show_whole_for_a_while(rec);
    if (rec->ignore_cursor) {
      shape_window(rec, Shape::Input, nullptr);
      apply_input_shape(rec);
    }
    if (rec->applied_shape) {
      cairo_region_t* cut = cairo_region_copy(rec->applied_shape);
      shape_window(rec, Shape::Bounding, nullptr, cut);
      shape_window(rec, Shape::Bounding, cut, nullptr);
      cairo_region_destroy(cut);
    } else {
      clear_background(rec);
    }
    return FALSE;
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* rec = static_cast<HostWindow*>(data);
    GtkHost* host = rec->host;
    if (rec->unseen_draw) g_source_remove(rec->unseen_draw);
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(rec->view), rec);
    host->windows_.erase(rec->spec.label);  // rec is gone from here on
    if (host->windows_.empty()) gtk_main_quit();
  }

  // Where only an XEmbed tray host runs (trayer, say), the tray icon is a GTK plug the host
  // takes in and maps itself. GDK's count of holds on the plug's drawing does not always
  // see the hold its first map notice releases, and GDK then prints a Gdk-CRITICAL about
  // it on most starts, while the icon is drawn as it should be. That one message, from
  // GDK's own bookkeeping and about nothing the program did, is dropped; every other
  // message of GDK's goes out as before.
  static void on_gdk_log(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer data) {
    const std::string_view text(message ? message : "");
    if (text.find("gdk_window_thaw_toplevel_updates") != std::string_view::npos &&
        text.find("update_and_descendants_freeze_count > 0") != std::string_view::npos) {
      return;
    }
    g_log_default_handler(domain, level, message, data);
  }

  static void on_tray_item(GtkMenuItem* item, gpointer data) {
    auto* host = static_cast<GtkHost*>(data);
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "kestrow-id"));
    if (id && host->tray_handler_) host->tray_handler_(id);
  }

  // ---- file drops: the page's own drag events still run (every handler returns FALSE) ----

  void emit_drag(HostWindow* rec, const char* name) {
    json paths = json::array();
    for (const std::string& p : rec->drag.paths) paths.push_back(p);
    const json payload{{"paths", paths}, {"position", {{"x", rec->drag.x}, {"y", rec->drag.y}}}};
    evaluate(rec->view, delivery_script(name, dump_json(payload)));
  }

  // The drag state of `rec` for this drag context, reset when another drag has begun.
  static DragState& drag_of(HostWindow* rec, const GdkDragContext* context) {
    if (rec->drag.context != context) {
      rec->drag = DragState{};
      rec->drag.context = context;
    }
    return rec->drag;
  }

  static gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint x, gint y, guint, gpointer data) {
    auto* rec = static_cast<HostWindow*>(data);
    drag_of(rec, context);
    rec->drag.x = x + rec->view_box.x;
    rec->drag.y = y + rec->view_box.y;
    rec->drag.dropped = false;
    if (rec->drag.entered) rec->host->emit_drag(rec, "shell:drag-over");
    return FALSE;
  }

  static void on_drag_data_received(GtkWidget*, GdkDragContext* context, gint x, gint y, GtkSelectionData* selection,
                                    guint, guint, gpointer data) {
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
      rec->host->emit_drag(rec, "shell:drag-enter");
    }
  }

  static void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer data) {
    auto* rec = static_cast<HostWindow*>(data);
    // GTK sends a leave before every drop; it only counts when no drop follows. The
    // window is looked up again by label: it may be gone by then.
    struct Pending {
      GtkHost* host;
      std::string label;
    };
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer d) -> gboolean {
          auto* pending = static_cast<Pending*>(d);
          if (HostWindow* r = pending->host->find(pending->label); r && r->drag.entered && !r->drag.dropped) {
            r->host->emit_drag(r, "shell:drag-leave");
            r->drag = DragState{};
          }
          return G_SOURCE_REMOVE;
        },
        new Pending{rec->host, rec->spec.label}, [](gpointer d) { delete static_cast<Pending*>(d); });
  }

  static gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, gint x, gint y, guint, gpointer data) {
    auto* rec = static_cast<HostWindow*>(data);
    drag_of(rec, context);
    rec->drag.x = x + rec->view_box.x;
    rec->drag.y = y + rec->view_box.y;
    rec->drag.dropped = true;
    rec->host->emit_drag(rec, "shell:drag-drop");
    // The drag is over: its paths go with it. `dropped` stays for the leave GTK sends
    // before every drop, which must not count as one.
    rec->drag.entered = false;
    rec->drag.paths.clear();
    return FALSE;
  }

  const AppContext& app_;
  GtkHostOptions options_;
  std::thread::id main_id_;
  std::string display_name_;
  RunHooks hooks_;
  int exit_code_ = 0;
  WebKitWebContext* context_ = nullptr;
  WebKitSettings* settings_ = nullptr;
  WebKitSettings* partial_settings_ = nullptr;  // settings_, or its damage-tracked twin
  // Made once per process; only the page interface of our own pages holds it.
  const std::string invoke_key_ = make_invoke_key();
  WebKitUserScript* interface_script_ = nullptr;
  WebKitUserScript* extra_script_ = nullptr;
  std::map<std::string, std::unique_ptr<HostWindow>, std::less<>> windows_;
  std::function<void(const std::string&)> tray_handler_;
  AppIndicator* indicator_ = nullptr;
  bool tray_watcher_seen_ = false;
  unsigned long previous_active_ = 0;  // the last active X window that is none of ours
  std::optional<int> xi_opcode_;
};

}  // namespace

std::unique_ptr<Host> make_gtk_host(const AppContext& app, GtkHostOptions options) {
  if (!gtk_init_check(nullptr, nullptr)) return nullptr;
  return std::make_unique<GtkHost>(app, std::move(options));
}

}  // namespace kestrow::platform
