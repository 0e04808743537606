#pragma once
// The keyboard focus of the host's windows: which window had it last before one that only
// lends it (the one it goes back to), and key grabs that take it only while keys are held
// down.
#include <optional>

#include "platform/gtk/host_window.hpp"

namespace kestrow::platform::gtkhost {

class FocusWatch {
 public:
  explicit FocusWatch(Windows& windows) : windows_(windows) {}

  // Listens to the root window's active-window notices and to every focus change.
  void start();

  // Remembers the active window unless it only lends the keyboard: the one the keyboard
  // goes back to.
  void note_active_window();

  // Gives the keyboard back to the window that had it before; false when that is not
  // possible (the user moved on, or that window is gone).
  bool give_back(HostWindow* rec);

 private:
  static GdkFilterReturn on_root_event(GdkXEvent* xevent, GdkEvent*, gpointer data);
  static GdkFilterReturn on_focus_event(GdkXEvent* xevent, GdkEvent*, gpointer data);
  int xi_opcode();
  HostWindow* toplevel_of(unsigned long xid);
  bool lends_keyboard(unsigned long xid);

  Windows& windows_;
  unsigned long previous_active_ = 0;  // the last active X window that does not lend the keyboard
  std::optional<int> xi_opcode_;
};

}  // namespace kestrow::platform::gtkhost
