#pragma once
// The shipped desktop host: GTK 3, WebKitGTK 4.1 and X11.
#include <memory>
#include <string>

#include "config/app_context.hpp"
#include "platform/host.hpp"

namespace kestrow::platform {

struct GtkHostOptions {
  // A script added after the page interface in every view. The shipped program passes
  // none; only the whole-program test build uses it.
  std::string extra_page_script;
};

// Opens the display; none when it cannot be opened.
std::unique_ptr<Host> make_gtk_host(const AppContext& app, GtkHostOptions options = {});

}  // namespace kestrow::platform
