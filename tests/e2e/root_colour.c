/* Paints the root window of the whole-program tests' desktop one flat colour, the way a
 * desktop sets its wallpaper: a pixmap kept after this program ends (RetainPermanent) and
 * named in _XROOTPMAP_ID and _XSETROOT_ID, where the compositor looks for it.
 * Usage: kestrow_root_colour RRGGBB */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  unsigned long rgb = strtoul(argv[1], NULL, 16);
  Display *d = XOpenDisplay(NULL);
  if (!d) return 1;
  int screen = DefaultScreen(d);
  Window root = RootWindow(d, screen);
  unsigned w = (unsigned)DisplayWidth(d, screen), h = (unsigned)DisplayHeight(d, screen);
  XSetCloseDownMode(d, RetainPermanent);
  Pixmap pm = XCreatePixmap(d, root, w, h, (unsigned)DefaultDepth(d, screen));
  XColor c = {0};
  c.red = (unsigned short)(((rgb >> 16) & 0xff) * 257);
  c.green = (unsigned short)(((rgb >> 8) & 0xff) * 257);
  c.blue = (unsigned short)((rgb & 0xff) * 257);
  c.flags = DoRed | DoGreen | DoBlue;
  XAllocColor(d, DefaultColormap(d, screen), &c);
  GC gc = XCreateGC(d, pm, 0, NULL);
  XSetForeground(d, gc, c.pixel);
  XFillRectangle(d, pm, gc, 0, 0, w, h);
  XFreeGC(d, gc);
  const char *names[] = {"_XROOTPMAP_ID", "_XSETROOT_ID"};
  for (int i = 0; i < 2; i++) {
    Atom a = XInternAtom(d, names[i], False);
    XChangeProperty(d, root, a, XA_PIXMAP, 32, PropModeReplace, (unsigned char *)&pm, 1);
  }
  XSetWindowBackgroundPixmap(d, root, pm);
  XClearWindow(d, root);
  XCloseDisplay(d);
  return 0;
}
