/* Counts what a window draws for a while, as the X server's damage reports it: how many
 * reports came and how many pixels they covered (a pixel drawn twice counts twice).
 * Usage: kestrow_damage_count WINDOW-ID MILLISECONDS   prints "reports pixels" */
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/time.h>

static long now_ms(void) {
  struct timeval tv;
  gettimeofday(&tv, NULL);
  return tv.tv_sec * 1000L + tv.tv_usec / 1000;
}

int main(int argc, char **argv) {
  if (argc < 3) return 2;
  Window window = (Window)strtoul(argv[1], NULL, 0);
  long ms = strtol(argv[2], NULL, 10);
  Display *d = XOpenDisplay(NULL);
  if (!d) return 1;
  int event_base = 0, error_base = 0;
  if (!XDamageQueryExtension(d, &event_base, &error_base)) return 1;
  /* Every drawing is reported as it happens, each with the box it touched. The server
   * reports the whole window once as the report is set up: what comes in the first
   * SETTLE_MS is not counted. */
  Damage damage = XDamageCreate(d, window, XDamageReportRawRectangles);
  XSync(d, False);
  const long SETTLE_MS = 100;
  const long counting = now_ms() + SETTLE_MS;
  long reports = 0, pixels = 0;
  const long end = counting + ms;
  for (;;) {
    while (XPending(d)) {
      XEvent ev;
      XNextEvent(d, &ev);
      if (ev.type != event_base + XDamageNotify) continue;
      const XDamageNotifyEvent *de = (const XDamageNotifyEvent *)&ev;
      if (now_ms() < counting) continue;
      reports += 1;
      pixels += (long)de->area.width * de->area.height;
    }
    const long left = end - now_ms();
    if (left <= 0) break;
    struct pollfd p = {ConnectionNumber(d), POLLIN, 0};
    poll(&p, 1, (int)left);
  }
  XDamageDestroy(d, damage);
  printf("%ld %ld\n", reports, pixels);
  return 0;
}
