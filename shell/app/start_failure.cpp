// A start-up failure that the user sees: launched from the desktop menu, nobody reads standard
// error, so where a display can be opened the reason is shown in a small window as well.

#include <gio/gio.h>
#include <glib/gi18n.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "shell/app/app.h"
#include "shell/app/identity.h"
#include "shell/app/instance.h"

namespace shell {
namespace {

// The text in the user's language, with the English below it when that differs, so that a
// support person can read it too.
std::string both_languages(const char* english) {
  const char* local = _(english);
  if (std::strcmp(local, english) == 0) return english;
  return std::string(local) + "\n" + english;
}

// A plain window rather than a GtkDialog, which complains on standard error when it has no
// parent window, and there is none. Named and drawn as the program's own, so that a dock shows
// it as the program's rather than an unknown one.
void show_reason(std::string_view reason, const std::string& identifier, const Icon& icon) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  const GRef<GdkPixbuf> pixbuf = identity::pixbuf(icon);
  identity::dress(GTK_WINDOW(window), identifier, pixbuf.get());
  const char* name = g_get_application_name();
  gtk_window_set_title(GTK_WINDOW(window), name ? name : "");
  gtk_window_set_type_hint(GTK_WINDOW(window), GDK_WINDOW_TYPE_HINT_DIALOG);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  gtk_container_set_border_width(GTK_CONTAINER(window), 18);

  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  GtkWidget* headline = gtk_label_new(both_languages(N_("The program could not start.")).c_str());
  PangoAttrList* bold = pango_attr_list_new();
  pango_attr_list_insert(bold, pango_attr_weight_new(PANGO_WEIGHT_BOLD));
  gtk_label_set_attributes(GTK_LABEL(headline), bold);
  pango_attr_list_unref(bold);
  gtk_label_set_xalign(GTK_LABEL(headline), 0);
  gtk_box_pack_start(GTK_BOX(column), headline, FALSE, FALSE, 0);

  // The reason stays as standard error has it, for a support person to search.
  const std::string text(reason);
  GtkWidget* cause = gtk_label_new(text.c_str());
  gtk_label_set_line_wrap(GTK_LABEL(cause), TRUE);
  gtk_label_set_line_wrap_mode(GTK_LABEL(cause), PANGO_WRAP_WORD_CHAR);
  gtk_label_set_max_width_chars(GTK_LABEL(cause), 60);
  // Selectable for copying, but not focused at once, which would select it all.
  gtk_label_set_selectable(GTK_LABEL(cause), TRUE);
  gtk_widget_set_can_focus(cause, FALSE);
  gtk_label_set_xalign(GTK_LABEL(cause), 0);
  gtk_box_pack_start(GTK_BOX(column), cause, FALSE, FALSE, 0);

  GtkWidget* buttons = gtk_button_box_new(GTK_ORIENTATION_HORIZONTAL);
  gtk_button_box_set_layout(GTK_BUTTON_BOX(buttons), GTK_BUTTONBOX_END);
  GtkWidget* close = gtk_button_new_with_mnemonic(_("_Close"));
  gtk_container_add(GTK_CONTAINER(buttons), close);
  gtk_box_pack_end(GTK_BOX(column), buttons, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(window), column);

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_signal_connect_swapped(close, "clicked", G_CALLBACK(gtk_widget_destroy), window);
  g_signal_connect(window, "key-press-event",
                   G_CALLBACK(+[](GtkWidget* w, GdkEventKey* event, gpointer) -> gboolean {
                     if (event->keyval != GDK_KEY_Escape) return FALSE;
                     gtk_widget_destroy(w);
                     return TRUE;
                   }),
                   nullptr);
  g_signal_connect_swapped(window, "destroy", G_CALLBACK(g_main_loop_quit), loop);
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(close);
  gtk_window_present(GTK_WINDOW(window));
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
}

}  // namespace

void fail_start(std::string_view message, const std::string& identifier, const Icon& icon) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  // A launch while the window below is up starts afresh, instead of handing itself to an
  // instance that will never show a panel.
  (void)instance::release_name(g_application_get_default());
  if (gdk_display_get_default() != nullptr || gtk_init_check(nullptr, nullptr)) {
    show_reason(message, identifier, icon);
  }
  _exit(1);
}

}  // namespace shell
