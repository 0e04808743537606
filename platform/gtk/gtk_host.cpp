// The shipped host: GTK 3 windows, each holding one WebKitGTK view that shows one of our
// pages from the private scheme, the page interface with its sender check, events by
// script evaluation, the cursor through a private X connection and Alt+Space through
// keybinder. Beside it: the windows' shapes and the cut (window_shape), how their frames
// reach the screen (window_paint), the part of a window its page is drawn in (page_view),
// the keyboard focus (focus), file drops (drops) and the tray (tray).
//
// Every GTK, GDK and WebKit call happens on the main thread.
#include "platform/gtk/gtk_host.hpp"

#include <gdk/gdkx.h>
#include <gio/gdesktopappinfo.h>
#include <gtk/gtk.h>
#include <keybinder.h>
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

#include "platform/gtk/context_menu.hpp"
#include "platform/gtk/drops.hpp"
#include "platform/gtk/focus.hpp"
#include "platform/gtk/host_window.hpp"
#include "platform/gtk/page_interface.hpp"
#include "platform/gtk/page_view.hpp"
#include "platform/gtk/renderer_settings.hpp"
#include "platform/gtk/tray.hpp"
#include "platform/gtk/window_paint.hpp"
#include "platform/gtk/window_shape.hpp"
#include "platform/os/self_exe.hpp"
#include "shell/json_files.hpp"
#include "shell/text.hpp"

// Xlib last: its macros (None, Bool, Status, ...) clash with everything above.
#include <X11/Xlib.h>

namespace kestrow::platform::gtkhost {

std::string delivery_script(std::string_view name, const std::string& payload_json) {
  return "window.__KESTROW_SHELL_DELIVER__&&window.__KESTROW_SHELL_DELIVER__(" + json(std::string(name)).dump() + "," +
         payload_json + ");";
}

void evaluate(WebKitWebView* view, const std::string& script) {
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

namespace {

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

}  // namespace

class GtkHost final : public Host {
 public:
  GtkHost(const AppContext& app, GtkHostOptions options)
      : app_(app), options_(std::move(options)), main_id_(std::this_thread::get_id()) {
    const char* name = gdk_display_get_name(gdk_display_get_default());
    display_name_ = name ? name : "";
    build_web_context();
    // A caret stays steady, as a GTK field's does once some seconds have passed without a
    // key: the engine would blink it for ever, each blink drawing its whole window again.
    g_object_set(gtk_settings_get_default(), "gtk-cursor-blink", FALSE, nullptr);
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
      prepare_transparent(rec.get());
    } else {
      prepare_opaque(rec.get(), spec.background);
    }

    rec->view = new_view(rec.get());
    if (!rec->view) {
      gtk_widget_destroy(win);
      return std::string("the web view could not be created");
    }
    watch_drops(rec.get());
    GtkWidget* view = GTK_WIDGET(rec->view);
    if (spec.transparent) clear_view_under_page(rec.get());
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
    if (spec.visible && spec.focused) {
      present(raw);
    } else if (spec.visible) {
      gtk_widget_show(win);
    }
    return std::nullopt;
  }

  // Shows the window in front with the keyboard, stamped with the X server's time now: it
  // comes at the user's word (a row of the pet's menu or the tray's, Alt+Space), so window
  // managers that keep a window from taking the keyboard from the one in use let it, also
  // when the user's click reached another program (the tray's).
  void present(HostWindow* rec) {
    guint32 stamp = GDK_CURRENT_TIME;
    gtk_widget_realize(rec->window);
    if (GdkWindow* gw = gtk_widget_get_window(rec->window); gw && GDK_IS_X11_WINDOW(gw)) {
      stamp = gdk_x11_get_server_time(gw);
      focus_.note_active_window();
    }
    gtk_window_present_with_time(GTK_WINDOW(rec->window), stamp);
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
    present(rec);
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
      view_follows_size(rec);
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
    return gtkhost::set_page_view(rec, box);
  }

  bool page_view_drawn(std::string_view label) override {
    HostWindow* rec = find(label);
    if (!rec || !rec->stage) return false;
    gtkhost::page_view_drawn(rec);
    return true;
  }

  bool give_back_focus(std::string_view label) override {
    HostWindow* rec = find(label);
    return rec && focus_.give_back(rec);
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
    return tray_.install(spec, std::move(on_item));
  }

  bool tray_available() override { return tray_.available(); }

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
    const std::string data = (base / kWebStorageFolder).string();
    const std::string cache = (base / kWebCacheFolder).string();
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
    limit_context_menu(view);
    return view;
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
    focus_.start();
  }

  // A transparent window is cut or uncut at once, and its page draws everything again: a
  // window the compositor takes on shows nothing of what it drew before, and the engine's
  // way of drawing changes with it.
  static void on_composited_changed(GdkScreen*, gpointer data) {
    auto* host = static_cast<GtkHost*>(data);
    for (auto& [label, rec] : host->windows_) {
      show_whole_for_a_while(rec.get());
      apply_shape(rec.get());
      if (!rec->spec.transparent) continue;
      // What the window shows as the compositor comes or goes is its last picture; the
      // engine, changing its way of drawing, has nothing to show for a few frames.
      if (rec->stage) hold_picture(rec.get());
      evaluate(rec->view, delivery_script("shell:redraw", json{{"composited", composited()}}.dump()));
    }
    host->say_drawing_mode();
  }

  GdkPixbuf* icon_pixbuf() const {
    const IconRgba& rgba = app_.default_icon;
    GBytes* bytes = g_bytes_new(rgba.data(), rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, kIconSide, kIconSide, kIconSide * 4);
    g_bytes_unref(bytes);
    return pixbuf;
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
    // A transparent window's page learns how it is drawn once it has loaded, as it does
    // at every change of the compositor after.
    if (event == WEBKIT_LOAD_FINISHED && rec->spec.transparent) {
      evaluate(view, delivery_script("shell:redraw", json{{"composited", composited()}}.dump()));
    }
    if (event != WEBKIT_LOAD_COMMITTED) return;
    // A page loaded anew has said nothing yet about where it changes, and is laid out in
    // the whole window.
    rec->paint_areas.reset();
    rebuild_regions(rec);
    if (rec->stage) view_whole_window(rec);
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

  static gboolean on_delete(GtkWidget* win, GdkEvent*, gpointer data) {
    auto* rec = static_cast<HostWindow*>(data);
    if (!rec->spec.hide_on_close) return FALSE;
    rec->host->hide(rec->spec.label);
    return TRUE;
  }

  static gboolean on_map(GtkWidget*, GdkEvent*, gpointer data) {
    auto* rec = static_cast<HostWindow*>(data);
    show_whole_for_a_while(rec);
    reshape_on_map(rec);
    return FALSE;
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* rec = static_cast<HostWindow*>(data);
    GtkHost* host = rec->host;
    drop_sources(rec);
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(rec->view), rec);
    host->windows_.erase(rec->spec.label);  // rec is gone from here on
    if (host->windows_.empty()) gtk_main_quit();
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
  Tray tray_;
  FocusWatch focus_{windows_};
};

}  // namespace kestrow::platform::gtkhost

namespace kestrow::platform {

std::unique_ptr<Host> make_gtk_host(const AppContext& app, GtkHostOptions options) {
  if (!gtk_init_check(nullptr, nullptr)) return nullptr;
  return std::make_unique<gtkhost::GtkHost>(app, std::move(options));
}

}  // namespace kestrow::platform
