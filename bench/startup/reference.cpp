// The yardstick for start-up cost: the least a GTK + WebKitGTK program does to show a page in a
// maximised window. No shell, no scripts, no custom scheme, WebKit's default settings; it ends
// when the window closes. It asks for the page before showing the window (--load-first, the
// default) or after (--show-first).
//
//     talvo-startup-reference [--load-first | --show-first] URL

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>

namespace {

struct Args {
  const char* url = nullptr;
  bool show_first = false;
};

void on_activate(GtkApplication* app, gpointer data) {
  const auto* args = static_cast<const Args*>(data);
  GtkWidget* window = gtk_application_window_new(app);
  gtk_window_set_title(GTK_WINDOW(window), "reference");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_window_maximize(GTK_WINDOW(window));
  if (args->show_first) {
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), args->url);
  } else {
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), args->url);
    gtk_widget_show_all(window);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Args args;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--show-first") == 0) {
      args.show_first = true;
    } else if (std::strcmp(argv[i], "--load-first") == 0) {
      args.show_first = false;
    } else if (!args.url && argv[i][0] != '-') {
      args.url = argv[i];
    } else {
      args.url = nullptr;
      break;
    }
  }
  if (!args.url) {
    std::fprintf(stderr, "usage: %s [--load-first | --show-first] URL\n", argv[0]);
    return 2;
  }
  GtkApplication* app = gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE);
  g_signal_connect(app, "activate", G_CALLBACK(on_activate), &args);
  // GApplication must not see the URL as a file to open.
  char* app_argv[] = {argv[0], nullptr};
  const int status = g_application_run(G_APPLICATION(app), 1, app_argv);
  g_object_unref(app);
  return status;
}
