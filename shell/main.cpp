// kestrow: the desktop companion's process entry.
#include "platform/gtk/gtk_host.hpp"
#include "platform/os/self_exe.hpp"
#include "shell/startup.hpp"

int main(int argc, char** argv) {
  // Records the arguments before anything else runs.
  kestrow::record_process_start(argc, argv);
  // The host factory builds the GTK host from the finished context; its result becomes the exit
  // status.
  return kestrow::run_kestrow([](const kestrow::AppContext& app) { return kestrow::platform::make_gtk_host(app); });
}
