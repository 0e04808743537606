// The setup step: the pet window's resting state, tray, shortcut, background threads.
#include "shell/startup.hpp"

namespace kestrow {

std::optional<std::string> app_setup(platform::Host& host, AppState& state, const AppContext& app) {
  if (host.has_window("pet")) {
    host.set_ignore_cursor("pet", true);
    state.hot_state.with([](HotState& hot) { hot.ignoring = true; });
  }
  return std::nullopt;
}

}  // namespace kestrow
