// The web views: listing, geometry, the developer tools toggle, and the few changes the shell
// offers.

#include "shell/services/internal.h"
#include "shell/services/window_json.h"

namespace shell::services::detail {
namespace {

using nlohmann::json;

void get_all_webviews(Invocation& inv) {
  // One web view per window, under the window's label.
  json all = json::array();
  const Host& app = *inv.app();
  for (const auto& label : app.window_labels())
    if (app.webview(label) != nullptr) all.push_back(json{{"label", label}, {"windowLabel", label}});
  inv.resolve(all);
}

void webview_position(Invocation& inv) {
  auto view = target_webview(inv);
  if (failed(inv, view)) return;
  GtkWidget* widget = GTK_WIDGET(*view);
  GtkWidget* top = gtk_widget_get_toplevel(widget);
  int x = 0, y = 0;
  if (top != widget && gtk_widget_is_toplevel(top))
    gtk_widget_translate_coordinates(widget, top, 0, 0, &x, &y);
  inv.resolve(position_json(x, y, gtk_widget_get_scale_factor(widget)));
}

void webview_size(Invocation& inv) {
  auto view = target_webview(inv);
  if (failed(inv, view)) return;
  GtkWidget* widget = GTK_WIDGET(*view);
  inv.resolve(size_json(gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget),
                        gtk_widget_get_scale_factor(widget)));
}

void internal_toggle_devtools(Invocation& inv) {
  auto view = target_webview(inv);
  if (failed(inv, view)) return;
  // The developer tools are there only when the window's settings switch them on.
  WebKitSettings* settings = webkit_web_view_get_settings(*view);
  if (!webkit_settings_get_enable_developer_extras(settings)) {
    inv.reject("the developer tools are not enabled in this window");
    return;
  }
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(*view);
  if (webkit_web_inspector_get_web_view(inspector) != nullptr)
    webkit_web_inspector_close(inspector);
  else
    webkit_web_inspector_show(inspector);
  inv.resolve(json(nullptr));
}

void set_webview_focus(Invocation& inv) {
  auto view = target_webview(inv);
  if (failed(inv, view)) return;
  gtk_widget_grab_focus(GTK_WIDGET(*view));
  inv.resolve(json(nullptr));
}

void set_webview_zoom(Invocation& inv) {
  Args args(inv);
  auto value = args.number("value");
  if (failed(inv, value)) return;
  if (!(*value > 0.0 && *value <= 10.0)) {
    inv.reject(args.failure("value", "expected a zoom factor above 0 and at most 10"));
    return;
  }
  auto view = target_webview(inv);
  if (failed(inv, view)) return;
  webkit_web_view_set_zoom_level(*view, *value);
  inv.resolve(json(nullptr));
}

constexpr Command kCommands[] = {
    {"get_all_webviews", get_all_webviews},
    {"webview_position", webview_position},
    {"webview_size", webview_size},
    {"internal_toggle_devtools", internal_toggle_devtools},
    // Not in the default set. Each window holds exactly one web view filling it, so creating,
    // closing, moving, resizing or reparenting a web view on its own has no meaning here.
    {"create_webview", unsupported},
    {"create_webview_window", unsupported},
    {"webview_close", unsupported},
    {"set_webview_size", unsupported},
    {"set_webview_position", unsupported},
    {"set_webview_focus", set_webview_focus},
    {"set_webview_zoom", set_webview_zoom},
    {"clear_all_browsing_data", unsupported},
    {"reparent", unsupported},
};

}  // namespace

std::span<const Command> webview_commands() { return kCommands; }

}  // namespace shell::services::detail
