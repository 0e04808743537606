/* A drag source for the whole-program tests: a small always-on-top window whose button
 * drags the file named on the command line as text/uri-list, or, with a fourth argument
 * "text", drags that argument's text as plain text only (no uri list). */
#include <gtk/gtk.h>

static gchar *file_uri;
static const gchar *plain_text;

static void on_drag_data_get(GtkWidget *widget, GdkDragContext *context, GtkSelectionData *data, guint info,
                             guint time, gpointer user_data) {
  if (plain_text) {
    gtk_selection_data_set_text(data, plain_text, -1);
    return;
  }
  gchar *uris[] = {file_uri, NULL};
  gtk_selection_data_set_uris(data, uris);
}

int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  if (argc < 4) return 2;
  file_uri = g_filename_to_uri(argv[1], NULL, NULL);
  if (argc > 4 && g_strcmp0(argv[4], "text") == 0) plain_text = argv[1];
  GtkWidget *win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), "kestrow-drag-source");
  gtk_window_set_keep_above(GTK_WINDOW(win), TRUE);
  gtk_window_set_default_size(GTK_WINDOW(win), 160, 80);
  gtk_window_move(GTK_WINDOW(win), atoi(argv[2]), atoi(argv[3]));
  GtkWidget *button = gtk_button_new_with_label("drag me");
  gtk_container_add(GTK_CONTAINER(win), button);
  gtk_drag_source_set(button, GDK_BUTTON1_MASK, NULL, 0, GDK_ACTION_COPY);
  if (plain_text) {
    gtk_drag_source_add_text_targets(button);
  } else {
    gtk_drag_source_add_uri_targets(button);
  }
  g_signal_connect(button, "drag-data-get", G_CALLBACK(on_drag_data_get), NULL);
  g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(win);
  gtk_main();
  return 0;
}
