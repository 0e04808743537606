// A first GTK host: the event loop and posting to it. Windows, pages, the tray and the
// shortcut come with the full host.
#include "platform/gtk/gtk_host.hpp"

#include <gtk/gtk.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace kestrow::platform {
namespace {

class GtkHost final : public Host {
 public:
  explicit GtkHost(const AppContext& app) : app_(app), main_id_(std::this_thread::get_id()) {}

  int run(const std::vector<WindowSpec>&, RunHooks hooks) override {
    if (hooks.on_ready) {
      if (auto error = hooks.on_ready()) {
        g_printerr("Failed to setup app: error encountered during setup hook: %s\n", error->c_str());
        std::abort();
      }
    }
    gtk_main();
    return exit_code_;
  }

  bool post_to_main(std::function<void()> fn) override {
    auto* boxed = new std::function<void()>(std::move(fn));
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT,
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
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    post_to_main([&] {
      fn();
      std::lock_guard lock(mu);
      done = true;
      cv.notify_all();
    });
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return done; });
  }

  bool on_main_thread() const override { return std::this_thread::get_id() == main_id_; }

  void exit(int code) override {
    post_to_main([this, code] {
      exit_code_ = code;
      gtk_main_quit();
    });
  }

  void restart() override {}
  bool has_window(std::string_view) override { return false; }
  std::optional<std::string> create_window(const WindowSpec&) override { return std::string("not available"); }
  bool show(std::string_view) override { return false; }
  bool hide(std::string_view) override { return false; }
  bool unminimize(std::string_view) override { return false; }
  bool focus(std::string_view) override { return false; }
  std::optional<bool> is_visible(std::string_view) override { return std::nullopt; }
  std::optional<WorkArea> monitor_work_area(std::string_view) override { return std::nullopt; }
  std::optional<PhysicalPoint> outer_position(std::string_view) override { return std::nullopt; }
  std::optional<PhysicalSize> outer_size(std::string_view) override { return std::nullopt; }
  std::optional<PhysicalPoint> inner_position(std::string_view) override { return std::nullopt; }
  std::optional<double> scale_factor(std::string_view) override { return std::nullopt; }
  bool set_position(std::string_view, PhysicalPoint) override { return false; }
  bool set_size(std::string_view, PhysicalSize) override { return false; }
  bool set_always_on_top(std::string_view, bool) override { return false; }
  bool set_ignore_cursor(std::string_view, bool) override { return false; }
  std::optional<PhysicalPoint> cursor_position() override { return std::nullopt; }
  void emit(EventTarget, std::string_view, const std::string&) override {}
  bool open_uri(const std::string&) override { return false; }
  bool launch_desktop_entry(const std::string&) override { return false; }
  std::optional<std::string> install_tray(const TraySpec&, std::function<void(const std::string&)>) override {
    return std::nullopt;
  }
  bool register_shortcut(const std::string&, std::function<void(bool)>) override { return false; }

 private:
  const AppContext& app_;
  std::thread::id main_id_;
  int exit_code_ = 0;
};

}  // namespace

std::unique_ptr<Host> make_gtk_host(const AppContext& app) {
  if (!gtk_init_check(nullptr, nullptr)) return nullptr;
  return std::make_unique<GtkHost>(app);
}

}  // namespace kestrow::platform
