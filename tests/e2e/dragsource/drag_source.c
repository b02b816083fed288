/* A drag source for the drop tests: a small window titled "varlo-drag-source"
 * that offers the file URI given as its argument as text/uri-list to whatever
 * the pointer drops it on. Prints "ready" once it is on the screen and a line
 * "end <n>" after each drag, n being 1 when the drop was taken. */
#include <gtk/gtk.h>
#include <stdio.h>

static const char* uri;

static void on_get(GtkWidget* w, GdkDragContext* c, GtkSelectionData* data, guint info, guint time,
                   gpointer user) {
  (void)w, (void)c, (void)info, (void)time, (void)user;
  const char* uris[] = {uri, NULL};
  gtk_selection_data_set_uris(data, (gchar**)uris);
}

static gboolean on_failed(GtkWidget* w, GdkDragContext* c, GtkDragResult result, gpointer user) {
  (void)w, (void)c, (void)user;
  printf("failed %d\n", (int)result);
  fflush(stdout);
  return TRUE; /* no animation back to the source */
}

static void on_end(GtkWidget* w, GdkDragContext* c, gpointer user) {
  (void)w, (void)c, (void)user;
  printf("end\n");
  fflush(stdout);
}

static gboolean on_mapped(GtkWidget* w, GdkEvent* e, gpointer user) {
  (void)w, (void)e, (void)user;
  printf("ready\n");
  fflush(stdout);
  return FALSE;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s FILE-URI\n", argv[0]);
    return 2;
  }
  uri = argv[1];
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "varlo-drag-source");
  gtk_window_set_default_size(GTK_WINDOW(window), 160, 160);
  gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(box), gtk_label_new("drag me"));
  gtk_container_add(GTK_CONTAINER(window), box);
  GtkTargetEntry targets[] = {{(gchar*)"text/uri-list", 0, 0}};
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, targets, 1, GDK_ACTION_COPY);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(on_get), NULL);
  g_signal_connect(box, "drag-failed", G_CALLBACK(on_failed), NULL);
  g_signal_connect(box, "drag-end", G_CALLBACK(on_end), NULL);
  g_signal_connect(window, "map-event", G_CALLBACK(on_mapped), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
