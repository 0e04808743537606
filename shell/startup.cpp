#include "shell/startup.hpp"

#include <netdb.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/os/exit_signals.hpp"
#include "platform/os/group_guard.hpp"
#include "platform/os/instance_channel.hpp"
#include "platform/os/self_exe.hpp"
#include "shell/dispatch.hpp"
#include "shell/text.hpp"
#include "shell/threads.hpp"
#include "shell/tray.hpp"
#include "tools/run_command.hpp"
#include "updater/install.hpp"

namespace kestrow {

int claim_instance_lock() {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (::getaddrinfo(kLockAddress, kLockPort, &hints, &found) != 0) return -1;
  int fd = -1;
  for (addrinfo* ai = found; ai; ai = ai->ai_next) {
    fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) continue;
    if (::bind(fd, ai->ai_addr, ai->ai_addrlen) == 0 && ::listen(fd, 128) == 0) break;
    ::close(fd);
    fd = -1;
  }
  ::freeaddrinfo(found);
  return fd;
}

void fatal(std::string_view message) {
  std::string line(message);
  line += '\n';
  eprint(line);
  std::abort();
}

platform::WindowSpec window_spec_from(const WindowConfig& config) {
  platform::WindowSpec spec;
  spec.label = config.label;
  spec.page = config.page;
  spec.title = config.title;
  spec.width = config.width;
  spec.height = config.height;
  spec.visible = config.visible;
  spec.focused = config.focused;
  spec.transparent = config.transparent;
  spec.decorations = config.decorations;
  spec.resizable = config.resizable;
  spec.always_on_top = config.always_on_top;
  spec.skip_taskbar = config.skip_taskbar;
  // The pet page clears its whole canvas whenever a panel, the bubble or the page changes.
  spec.partial_redraw = config.label == "pet";
  return spec;
}

namespace {

struct ContextJob {
  AppContext context;
};

void* context_thread_body(void* arg) {
  static_cast<ContextJob*>(arg)->context = build_app_context(EmbeddedAssets::built_in());
  return nullptr;
}

// Builds the configuration on a joined thread with an 8 MiB stack.
AppContext build_context_on_big_stack() {
  ContextJob job;
  pthread_attr_t attr;
  pthread_t thread;
  if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, 8u * 1024u * 1024u) != 0 ||
      pthread_create(&thread, &attr, context_thread_body, &job) != 0) {
    fatal("unable to create thread with 8MiB stack");
  }
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
  return std::move(job.context);
}

}  // namespace

Invocation invocation_from(platform::PageCall call, std::size_t args_ceiling) {
  Invocation inv;
  inv.command = std::move(call.command);
  if (call.args_over_ceiling || (call.args_json && call.args_json->size() > args_ceiling)) {
    inv.args_problem = ArgsProblem::OverCeiling;
    inv.payload = json::object();
  } else if (call.args_json) {
    bool too_deep = false;
    auto parsed = parse_json_strict(replace_lone_surrogate_escapes(*call.args_json), inv.repeated_keys, &too_deep);
    inv.payload = parsed ? std::move(*parsed) : json::object();
    if (too_deep) inv.args_problem = ArgsProblem::TooDeep;
  }
  inv.respond = [reply = std::move(call.reply)](Reply r) {
    if (r.kind == Reply::Kind::Value) {
      reply(true, dump_json(r.value));
    } else {
      reply(false, r.error);
    }
  };
  return inv;
}

int run_kestrow(const HostFactory& make_host, const ContextAdjust& adjust) {
  // A closed standard error must never kill the program.
  ::signal(SIGPIPE, SIG_IGN);

  const int lock_fd = claim_instance_lock();
  if (lock_fd < 0) {
    // The running instance shows its pet, so a pet hidden with no tray and no shortcut
    // is never lost; the lock itself is never read.
    request_show(instance_channel_name());
    eprint("kestrow is already running\n");
    return 0;
  }
  // The conversation and the settings are the user's alone: another user's data folder is
  // never used, and the user's own is made private.
  if (const auto refusal = claim_data_folder()) {
    eprint(*refusal);
    return 1;
  }
  // What an install cut short by a kill left beside the program goes.
  remove_install_leftovers(self_executable());
  // Commands that ran without asking do not outlive the program, however it ends: the
  // watcher process ends them after a lost display or a kill (a watcher that ends first is
  // replaced), and SIGTERM, SIGINT and SIGHUP end them here first, as the quit does. The
  // watcher is started while the program still has a single thread.
  os::start_group_guard();
  os::end_on_signals([] { end_unapproved_commands(); });

  // The listener is held, never accepted on, until the process ends.
  const int channel_fd = open_instance_channel(instance_channel_name());

  // Lives until the process ends; background threads keep references to it.
  auto* state = new AppState();
  auto* app = new AppContext(build_context_on_big_stack());
  if (adjust) adjust(*app);

  std::unique_ptr<platform::Host> host = make_host(*app);
  // The host opens the display; without one there is nothing to show the pet on. That is
  // the user's setting, not a crash: said, then an ordinary failure status.
  if (!host) {
    eprint("failed to run kestrow: cannot open the display (is DISPLAY set?)\n");
    std::fflush(nullptr);
    ::_exit(1);
  }

  if (channel_fd >= 0) {
    platform::Host* h = host.get();
    spawn_detached([h, channel_fd] {
      for (;;) {
        serve_one_instance_request(channel_fd, ::geteuid(), [h] { h->post_to_main([h] { show_pet_on_request(*h); }); });
      }
    });
  } else {
    eprint("[instance] the show channel could not be opened: starting kestrow again will not show the pet\n");
  }

  auto* dispatcher = new Dispatcher(build_command_table(), CommandContext{*host, *state, *app});

  std::vector<platform::WindowSpec> windows;
  for (const WindowConfig& w : app->windows) {
    if (w.create_at_start) windows.push_back(window_spec_from(w));
  }
  platform::RunHooks hooks;
  hooks.args_ceilings.fallback = kDefaultArgsCeiling;
  for (const std::string& name : dispatcher->table().names()) {
    hooks.args_ceilings.by_command.emplace(name, dispatcher->table().args_ceiling(name));
  }
  hooks.on_call = [dispatcher](platform::PageCall call) {
    const std::size_t ceiling = dispatcher->table().args_ceiling(call.command);
    dispatcher->dispatch_or_reject(invocation_from(std::move(call), ceiling));
  };
  hooks.on_ready = [&host, state, app]() { return app_setup(*host, *state, *app); };
  const int code = host->run(windows, std::move(hooks));
  // Commands that ran without asking do not outlive the program.
  end_unapproved_commands();
  std::fflush(nullptr);
  ::_exit(code);
}

}  // namespace kestrow
