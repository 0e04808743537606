#pragma once
// The tray icon and its menu, through AppIndicator: a StatusNotifier host where one runs,
// else an XEmbed tray the indicator falls back to.
#include <functional>
#include <optional>
#include <string>

#include "platform/host.hpp"

typedef struct _AppIndicator AppIndicator;

namespace kestrow::platform::gtkhost {

class Tray {
 public:
  // Builds the menu and the icon; a text saying what could not be built.
  std::optional<std::string> install(const TraySpec& spec, std::function<void(const std::string& id)> on_item);

  // Whether a tray host runs to show the icon.
  bool available() const;

 private:
  std::function<void(const std::string&)> on_item_;
  AppIndicator* indicator_ = nullptr;
  bool watcher_seen_ = false;
};

}  // namespace kestrow::platform::gtkhost
