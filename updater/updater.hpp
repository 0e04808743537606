#pragma once
// Checking the update server for a newer release and installing the one found.
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "config/app_context.hpp"
#include "platform/host.hpp"
#include "shell/app_state.hpp"
#include "shell/json_files.hpp"
#include "updater/http.hpp"

namespace kestrow {

inline constexpr const char* kNoPendingUpdate = "没有待安装的更新，先检查一次";

struct UpdaterOptions {
  HttpSettings http;  // an empty user agent gets "kestrow-updater/<version>"
  // The file an install replaces; empty means the executable recorded at start-up.
  std::string executable;
  // Runs after the package is verified and before it takes the program's place (tests
  // hold an install in flight with it).
  std::function<void()> before_replace;
};

// The answer of a check: UpdateInfo {"current", "notes", "version"} when a newer release
// was found (remembered in pending_update and announced with "update:available"),
// {"version": null} when not, or the error text.
std::variant<json, std::string> check_update(platform::Host& host, AppState& state, const AppContext& app,
                                             const UpdaterOptions& options = {});

// A scheduled check: failures go to standard error as "[update] check failed: {}".
void update_check_task(platform::Host& host, AppState& state, const AppContext& app,
                       const UpdaterOptions& options = {});

// Downloads the remembered release beside the executable with progress reports, verifies
// it, puts it in place of the executable, announces "update:ready" and restarts. None when
// the restart came back without replacing the process, else the error text; after an
// error nothing was announced and the program carries on.
std::optional<std::string> install_update(platform::Host& host, AppState& state, const AppContext& app,
                                          const UpdaterOptions& options = {});

// Restarts once no install is in flight; never blocks the calling thread for one.
void restart_after_installs(platform::Host& host);

}  // namespace kestrow
