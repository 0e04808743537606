#pragma once
// Files dropped on a host window's view reach its page with their native paths, as the
// events "shell:drag-enter", "shell:drag-over", "shell:drag-leave" and "shell:drag-drop"
// ({paths, position}); the page's own drag events still run.
#include "platform/gtk/host_window.hpp"

namespace kestrow::platform::gtkhost {

void watch_drops(HostWindow* rec);

}  // namespace kestrow::platform::gtkhost
