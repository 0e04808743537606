#pragma once
// The shipped desktop host: GTK 3, WebKitGTK 4.1 and X11.
#include <memory>

#include "config/app_context.hpp"
#include "platform/host.hpp"

namespace kestrow::platform {

// Opens the display; none when it cannot be opened.
std::unique_ptr<Host> make_gtk_host(const AppContext& app);

}  // namespace kestrow::platform
