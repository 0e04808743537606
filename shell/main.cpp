// kestrow: the desktop companion's process entry.
#include "platform/gtk/gtk_host.hpp"
#include "shell/startup.hpp"

int main() { return kestrow::run_kestrow(kestrow::platform::make_gtk_host); }
