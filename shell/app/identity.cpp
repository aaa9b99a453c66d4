#include "shell/app/identity.h"

#include <gdk/gdkwayland.h>
#include <gtk/gtk.h>

#include <cstddef>

namespace shell::identity {

GRef<GdkPixbuf> pixbuf(const Icon& icon) {
  constexpr std::size_t kBytes = std::size_t{Icon::kSize} * Icon::kSize * 4;
  if (icon.rgba.size() != kBytes) return {};
  return GRef<GdkPixbuf>::adopt(gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB,
                                                         TRUE, 8, Icon::kSize, Icon::kSize,
                                                         Icon::kSize * 4, nullptr, nullptr));
}

namespace {

// GTK would name both after the program (the command), and the app id after the application's
// id only where it holds one on the session bus.
void name_after(GtkWindow* window, const std::string& identifier) {
  std::string class_name = identifier;
  class_name[0] = g_ascii_toupper(class_name[0]);
  // Deprecated since GTK 3.22 as "don't use", but still the one way to name the X11 instance
  // apart from the program; remove with the move to GTK 4, which names it after the app id.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_window_set_wmclass(window, identifier.c_str(), class_name.c_str());
  G_GNUC_END_IGNORE_DEPRECATIONS
  // The Wayland toplevel exists once the window is mapped (the default handler runs first).
  g_signal_connect_data(
      window, "map",
      G_CALLBACK(+[](GtkWidget* widget, gpointer data) {
        GdkWindow* surface = gtk_widget_get_window(widget);
        if (surface && GDK_IS_WAYLAND_WINDOW(surface)) {
          gdk_wayland_window_set_application_id(surface, static_cast<const char*>(data));
        }
      }),
      g_strdup(identifier.c_str()), +[](gpointer data, GClosure*) { g_free(data); },
      GConnectFlags{});
}

}  // namespace

void dress(GtkWindow* window, const std::string& identifier, GdkPixbuf* icon) {
  if (!identifier.empty()) name_after(window, identifier);
  if (icon != nullptr) gtk_window_set_icon(window, icon);
}

}  // namespace shell::identity
