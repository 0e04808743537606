#pragma once
// The process entry: single-instance lock, configuration, dispatcher, event loop.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "config/app_context.hpp"
#include "platform/host.hpp"
#include "shell/app_state.hpp"
#include "shell/dispatch.hpp"

namespace kestrow {

inline constexpr const char* kLockAddress = "127.0.0.1";
inline constexpr const char* kLockPort = "52789";

// Binds and listens on 127.0.0.1:52789 (close-on-exec, backlog 128, no reuse options).
// The descriptor, or -1 when the address is taken or anything else fails.
int claim_instance_lock();

// Writes the message and a newline to standard error and aborts at once.
[[noreturn]] void fatal(std::string_view message);

// The window definition the host builds from the configured pet window.
platform::WindowSpec window_spec_from(const WindowConfig& config);

// A page call as the dispatcher takes it, its answer turned back into text. An argument
// text longer than `args_ceiling` bytes (or one the host found too long) is not read, and
// nesting beyond the limit is noted: the dispatcher refuses both with their own texts. Any
// other text that does not parse (a syntax error, trailing bytes) counts as an empty
// object, so a command that needs an argument reports it missing. The keys the text gives
// twice in one object are noted for the commands that refuse them.
Invocation invocation_from(platform::PageCall call, std::size_t args_ceiling = kDefaultArgsCeiling);

// The setup step, run once on the main thread when the pet window exists.
std::optional<std::string> app_setup(platform::Host& host, AppState& state, const AppContext& app);

// Builds the desktop host and opens the display; none when the display cannot be opened.
using HostFactory = std::function<std::unique_ptr<platform::Host>(const AppContext&)>;

// Changes the configuration once it is built (the whole-program test build points the
// updater at its own server and key); the shipped program passes none.
using ContextAdjust = std::function<void(AppContext&)>;

// The whole start-up; returns the process's exit code. The display is opened by the
// factory, after the lock is held.
int run_kestrow(const HostFactory& make_host, const ContextAdjust& adjust = {});

}  // namespace kestrow
