/* Holds the text given on the command line on the clipboard of the whole-program tests'
 * desktop, as an editor does after a copy, so that a test can paste text the keyboard map
 * has no keys for (Chinese) with Ctrl+V. Prints "ready" once it owns the clipboard and
 * serves it until it is ended. Usage: kestrow_clipboard TEXT */
#include <gtk/gtk.h>
#include <stdio.h>

int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  if (argc < 2) return 2;
  GtkClipboard *clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  gtk_clipboard_set_text(clipboard, argv[1], -1);
  /* Whether the selection is really ours is read back from the server. */
  GdkDisplay *display = gdk_display_get_default();
  gdk_display_sync(display);
  if (!gdk_selection_owner_get_for_display(display, GDK_SELECTION_CLIPBOARD)) return 1;
  printf("ready\n");
  fflush(stdout);
  gtk_main();
  return 0;
}
