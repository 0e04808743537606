// The keyboard focus of the host's windows (see focus.hpp).
#include "platform/gtk/focus.hpp"

#include <gdk/gdkx.h>

// Xlib last: its macros (None, Bool, Status, ...) clash with everything above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

namespace kestrow::platform::gtkhost {

void FocusWatch::start() {
  GdkScreen* screen = gdk_screen_get_default();
  GdkWindow* root = screen ? gdk_screen_get_root_window(screen) : nullptr;
  if (root && GDK_IS_X11_WINDOW(root)) {
    gdk_window_set_events(root, static_cast<GdkEventMask>(gdk_window_get_events(root) | GDK_PROPERTY_CHANGE_MASK));
    gdk_window_add_filter(root, on_root_event, this);
    note_active_window();
  }
  gdk_window_add_filter(nullptr, on_focus_event, this);
}

// A key grab (a global shortcut pressed, Alt+Space included, or a window manager's own
// keys) moves the focus away from the focused window only while the keys are down; the
// pages must not take that for the user leaving: the grab's focus-out and the focus-in
// at its end are dropped. When the focus really moves during the grab, that move counts
// as a plain one.
GdkFilterReturn FocusWatch::on_focus_event(GdkXEvent* xevent, GdkEvent*, gpointer data) {
  auto* host = static_cast<FocusWatch*>(data);
  auto* ev = static_cast<XEvent*>(xevent);
  // GDK takes focus changes from the input extension when it has it, else from the core.
  bool in = false;
  ::Window window = 0;
  int* mode = nullptr;
  if (ev->type == FocusIn || ev->type == FocusOut) {
    in = ev->type == FocusIn;
    window = ev->xfocus.window;
    mode = &ev->xfocus.mode;
  } else if (ev->type == GenericEvent && ev->xcookie.data && ev->xcookie.extension == host->xi_opcode() &&
             (ev->xcookie.evtype == XI_FocusIn || ev->xcookie.evtype == XI_FocusOut)) {
    auto* fe = static_cast<XIFocusInEvent*>(ev->xcookie.data);
    in = ev->xcookie.evtype == XI_FocusIn;
    window = fe->event;
    mode = &fe->mode;
  } else {
    return GDK_FILTER_CONTINUE;
  }
  HostWindow* rec = host->toplevel_of(window);
  if (!rec) return GDK_FILTER_CONTINUE;
  if (!in && *mode == NotifyGrab) {
    rec->focus_grabbed = true;
    return GDK_FILTER_REMOVE;
  }
  if (in && *mode == NotifyUngrab && rec->focus_grabbed) {
    rec->focus_grabbed = false;
    return GDK_FILTER_REMOVE;
  }
  if (!in && *mode == NotifyWhileGrabbed && rec->focus_grabbed) {
    rec->focus_grabbed = false;
    *mode = NotifyNormal;
  }
  return GDK_FILTER_CONTINUE;
}

// The major opcode of the X input extension; -1 without it.
int FocusWatch::xi_opcode() {
  if (!xi_opcode_) {
    int opcode = -1, event = 0, error = 0;
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display) ||
        !XQueryExtension(GDK_DISPLAY_XDISPLAY(display), "XInputExtension", &opcode, &event, &error)) {
      opcode = -1;
    }
    xi_opcode_ = opcode;
  }
  return *xi_opcode_;
}

// Our window whose toplevel (or its focus window) has this X id.
HostWindow* FocusWatch::toplevel_of(unsigned long xid) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return nullptr;
  GdkWindow* gw = gdk_x11_window_lookup_for_display(display, xid);
  if (!gw) return nullptr;
  GdkWindow* top = gdk_window_get_toplevel(gw);
  for (auto& [label, rec] : windows_) {
    if (gtk_widget_get_window(rec->window) == top) return rec.get();
  }
  return nullptr;
}

GdkFilterReturn FocusWatch::on_root_event(GdkXEvent* xevent, GdkEvent*, gpointer data) {
  const auto* ev = static_cast<XEvent*>(xevent);
  if (ev->type == PropertyNotify) {
    auto* host = static_cast<FocusWatch*>(data);
    GdkDisplay* display = gdk_display_get_default();
    if (ev->xproperty.atom == gdk_x11_get_xatom_by_name_for_display(display, "_NET_ACTIVE_WINDOW")) {
      host->note_active_window();
    }
  }
  return GDK_FILTER_CONTINUE;
}

void FocusWatch::note_active_window() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return;
  Display* xd = GDK_DISPLAY_XDISPLAY(display);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  ::Window active = 0;
  gdk_x11_display_error_trap_push(display);
  if (XGetWindowProperty(xd, DefaultRootWindow(xd), gdk_x11_get_xatom_by_name_for_display(display, "_NET_ACTIVE_WINDOW"),
                         0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
      data && count == 1 && format == 32) {
    active = static_cast<::Window>(*reinterpret_cast<unsigned long*>(data));
  }
  if (data) XFree(data);
  gdk_x11_display_error_trap_pop_ignored(display);
  if (!active || lends_keyboard(active)) return;
  previous_active_ = active;
}

// A window of ours that does not take the keyboard as it is shown (the pet's): it takes it
// only for a moment, and gives it back to the one that had it before, ours or another
// program's.
bool FocusWatch::lends_keyboard(unsigned long xid) {
  for (auto& [label, rec] : windows_) {
    GdkWindow* gw = gtk_widget_get_window(rec->window);
    if (gw && GDK_IS_X11_WINDOW(gw) && GDK_WINDOW_XID(gw) == xid) return !rec->spec.focused;
  }
  return false;
}

namespace {

bool viewable(GdkDisplay* display, ::Window xid) {
  XWindowAttributes attrs{};
  gdk_x11_display_error_trap_push(display);
  const Status ok = XGetWindowAttributes(GDK_DISPLAY_XDISPLAY(display), xid, &attrs);
  const int error = gdk_x11_display_error_trap_pop(display);
  return ok && !error && attrs.map_state == IsViewable;
}

}  // namespace

bool FocusWatch::give_back(HostWindow* rec) {
  if (!gtk_window_is_active(GTK_WINDOW(rec->window))) return false;  // the user moved on
  GdkWindow* gw = gtk_widget_get_window(rec->window);
  if (!gw || !GDK_IS_X11_WINDOW(gw) || !previous_active_) return false;
  GdkDisplay* display = gdk_window_get_display(gw);
  Display* xd = GDK_DISPLAY_XDISPLAY(display);
  const ::Window target = previous_active_;
  if (target == GDK_WINDOW_XID(gw) || !viewable(display, target)) return false;
  // Asked as a pager would: window managers grant that without focus-stealing checks.
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = target;
  ev.xclient.message_type = gdk_x11_get_xatom_by_name_for_display(display, "_NET_ACTIVE_WINDOW");
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = 2;
  ev.xclient.data.l[1] = static_cast<long>(gdk_x11_get_server_time(gw));
  ev.xclient.data.l[2] = 0;
  XSendEvent(xd, DefaultRootWindow(xd), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
  XFlush(xd);
  return true;
}

}  // namespace kestrow::platform::gtkhost
