#include "shell/desktop/script_dialogs.h"

#include <glib/gi18n.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/support/gobject.h"
#include "shell/support/isolate.h"

namespace shell::script_dialogs {
namespace {

constexpr char kPendingKey[] = "talvo-script-dialog";

// The engine's dialog, held until ours is answered or goes with its window.
// Let go of unanswered (the window went first), the engine takes it as cancelled.
struct Pending {
  GOwned<WebKitScriptDialog, webkit_script_dialog_unref> script;
  WebKitScriptDialog* dialog;
  GtkWidget* entry = nullptr;  // a prompt's text
  explicit Pending(WebKitScriptDialog* d) : script(webkit_script_dialog_ref(d)), dialog(d) {}
};

void on_response(GtkDialog* widget, gint response, gpointer) {
  auto* pending = static_cast<Pending*>(g_object_get_data(G_OBJECT(widget), kPendingKey));
  const bool accepted = response == GTK_RESPONSE_OK;
  switch (webkit_script_dialog_get_dialog_type(pending->dialog)) {
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      webkit_script_dialog_confirm_set_confirmed(pending->dialog, accepted);
      break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      // Cancelled, the prompt answers null: the engine's reading of no text set.
      if (accepted) {
        webkit_script_dialog_prompt_set_text(pending->dialog,
                                             gtk_entry_get_text(GTK_ENTRY(pending->entry)));
      }
      break;
    case WEBKIT_SCRIPT_DIALOG_ALERT:
      break;
  }
  webkit_script_dialog_close(pending->dialog);
  gtk_widget_destroy(GTK_WIDGET(widget));
}

// The window's own title, on the dialog and as its accessible name: a message dialog names
// itself after its kind ("Question"), which is all a screen reader would announce.
void take_title(GtkWindow* window, GtkWidget* dialog) {
  if (const char* title = gtk_window_get_title(window)) {
    gtk_window_set_title(GTK_WINDOW(dialog), title);
    atk_object_set_name(gtk_widget_get_accessible(dialog), title);
  }
}

GtkWidget* new_dialog(GtkWindow* window, WebKitScriptDialog* script, const std::string& source) {
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(script);
  if (type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) return new_leave_question(window);
  const auto flags = static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT);
  const char* message = webkit_script_dialog_get_message(script);
  GtkWidget* dialog = gtk_message_dialog_new(
      window, flags, type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION,
      GTK_BUTTONS_NONE, "%s", message ? message : "");
  take_title(window, dialog);
  if (!source.empty()) {
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", source.c_str());
  }
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT) {
    gtk_dialog_add_button(GTK_DIALOG(dialog), _("_Cancel"), GTK_RESPONSE_CANCEL);
  }
  gtk_dialog_add_button(GTK_DIALOG(dialog), _("_OK"), GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  return dialog;
}

gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* script, gpointer window) {
  const char* uri = webkit_web_view_get_uri(view);
  GtkWidget* dialog = new_dialog(GTK_WINDOW(window), script, source_line(uri ? uri : ""));
  auto* pending = new Pending(script);
  if (webkit_script_dialog_get_dialog_type(script) == WEBKIT_SCRIPT_DIALOG_PROMPT) {
    pending->entry = gtk_entry_new();
    const char* text = webkit_script_dialog_prompt_get_default_text(script);
    gtk_entry_set_text(GTK_ENTRY(pending->entry), text ? text : "");
    gtk_entry_set_activates_default(GTK_ENTRY(pending->entry), TRUE);
    GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
    gtk_box_pack_end(GTK_BOX(area), pending->entry, FALSE, FALSE, 0);
  }
  g_object_set_data_full(G_OBJECT(dialog), kPendingKey, pending,
                         +[](gpointer data) { delete static_cast<Pending*>(data); });
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), nullptr);
  // A page whose process is gone can take no answer: its question goes with it.
  g_signal_connect_object(view, "web-process-terminated", G_CALLBACK(gtk_widget_destroy), dialog,
                          G_CONNECT_SWAPPED);
  gtk_widget_show_all(dialog);
  if (pending->entry) gtk_widget_grab_focus(pending->entry);
  return TRUE;  // ours, not the engine's
}

}  // namespace

GtkWidget* new_leave_question(GtkWindow* window) {
  const auto flags = static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT);
  // The page's own words for leaving are not shown: a page could make them say anything.
  GtkWidget* dialog = gtk_message_dialog_new(window, flags, GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE,
                                             "%s", _("Leave this page?"));
  take_title(window, dialog);
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                           _("Changes you made may not be saved."));
  gtk_dialog_add_button(GTK_DIALOG(dialog), _("_Stay"), GTK_RESPONSE_CANCEL);
  // TRANSLATORS: leaving the page; its mnemonic must differ from that of "_Stay".
  gtk_dialog_add_button(GTK_DIALOG(dialog), _("_Leave"), GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  return dialog;
}

std::string source_line(std::string_view uri) {
  GOwned<GUri, g_uri_unref> parsed;
  if (!uri.empty()) parsed.reset(g_uri_parse(std::string(uri).c_str(), G_URI_FLAGS_NONE, nullptr));
  const char* host = parsed ? g_uri_get_host(parsed.get()) : nullptr;
  if (!host || !*host) return {};
  std::string line = _("From the page at %s");
  const std::size_t at = line.find("%s");
  if (at != std::string::npos) line.replace(at, 2, isolate(host));
  return line;
}

void attach(GtkWindow* window, WebKitWebView* view) {
  g_signal_connect_object(view, "script-dialog", G_CALLBACK(on_script_dialog), window,
                          GConnectFlags{});
}

}  // namespace shell::script_dialogs
