#include "shell/desktop/closing.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <utility>

namespace shell::closing {
namespace {

constexpr char kCloserKey[] = "talvo-closer";

// The close requests of one window; owned by the window. Every handler is handed the window
// and looks this up, so none outlives it.
struct Closer {
  WebKitWebView* view = nullptr;  // a child of the window
  CloseCheck check;
  GtkWidget* question = nullptr;  // the open question dialog, if any
  // The page has been asked and has not answered yet: a web process that stops answering now
  // must not keep the window.
  bool asked_page = false;
};

Closer& closer_of(gpointer window) {
  return *static_cast<Closer*>(g_object_get_data(G_OBJECT(window), kCloserKey));
}

void close_now(GtkWindow* window) {
  if (!gtk_widget_in_destruction(GTK_WIDGET(window))) gtk_widget_destroy(GTK_WIDGET(window));
}

// Runs the page's beforeunload; the view's "close" signal follows when it lets the page go.
void ask_page(GtkWindow* window) {
  Closer& closer = closer_of(window);
  if (!webkit_web_view_get_is_web_process_responsive(closer.view)) {
    close_now(window);
    return;
  }
  closer.asked_page = true;
  webkit_web_view_try_close(closer.view);
}

void on_question_answered(GtkDialog* dialog, gint response, gpointer window) {
  closer_of(window).question = nullptr;
  gtk_widget_destroy(GTK_WIDGET(dialog));
  if (response == GTK_RESPONSE_ACCEPT) ask_page(GTK_WINDOW(window));
}

void put_question(GtkWindow* window, const CloseQuestion& q) {
  const auto flags = static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT);
  GtkWidget* dialog = gtk_message_dialog_new(window, flags, GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE,
                                             "%s", q.text.c_str());
  // The window's own title, on the dialog and as its accessible name: a message dialog names
  // itself after its kind ("Question"), which is all a screen reader would announce.
  if (const char* title = gtk_window_get_title(window)) {
    gtk_window_set_title(GTK_WINDOW(dialog), title);
    atk_object_set_name(gtk_widget_get_accessible(dialog), title);
  }
  gtk_dialog_add_button(GTK_DIALOG(dialog), q.cancel_label.c_str(), GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), q.close_label.c_str(), GTK_RESPONSE_ACCEPT);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  g_signal_connect_object(dialog, "response", G_CALLBACK(on_question_answered), window,
                          GConnectFlags{});
  closer_of(window).question = dialog;
  gtk_widget_show_all(dialog);
}

gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer) {
  auto* window = GTK_WINDOW(widget);
  Closer& closer = closer_of(window);
  if (closer.question) {
    gtk_window_present(GTK_WINDOW(closer.question));
    return TRUE;
  }
  std::optional<CloseQuestion> question;
  if (closer.check) question = closer.check();
  if (question) {
    put_question(window, *question);
  } else {
    ask_page(window);
  }
  return TRUE;  // the window goes when the page lets it, not now
}

void on_page_lets_go(WebKitWebView*, gpointer window) { close_now(GTK_WINDOW(window)); }

// Once the page shows its "leave this page?" dialog the user decides; until then a page that
// stops answering, or whose process ends, goes with the window.
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer window) {
  if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
    closer_of(window).asked_page = false;
  }
  return FALSE;
}

void on_responsive_changed(WebKitWebView* view, GParamSpec*, gpointer window) {
  if (closer_of(window).asked_page && !webkit_web_view_get_is_web_process_responsive(view)) {
    close_now(GTK_WINDOW(window));
  }
}

void on_process_ended(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer window) {
  if (closer_of(window).asked_page) close_now(GTK_WINDOW(window));
}

}  // namespace

void attach(GtkWindow* window, WebKitWebView* view, CloseCheck check) {
  g_object_set_data_full(G_OBJECT(window), kCloserKey, new Closer{view, std::move(check)},
                         +[](gpointer data) { delete static_cast<Closer*>(data); });
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), nullptr);
  const auto flags = GConnectFlags{};
  g_signal_connect_object(view, "close", G_CALLBACK(on_page_lets_go), window, flags);
  g_signal_connect_object(view, "script-dialog", G_CALLBACK(on_script_dialog), window, flags);
  g_signal_connect_object(view, "notify::is-web-process-responsive",
                          G_CALLBACK(on_responsive_changed), window, flags);
  g_signal_connect_object(view, "web-process-terminated", G_CALLBACK(on_process_ended), window,
                          flags);
}

}  // namespace shell::closing
