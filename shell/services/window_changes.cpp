// The window changes. None is in the window service's default set and the program's policy
// grants none to any page, so pages only ever see them refused. Where a policy grants them,
// creating a window, resize dragging and window icons still answer "not supported": they mean
// nothing in a shell of one window holding one web view.

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "shell/services/window_command.h"

namespace shell::services::detail {
namespace {

using nlohmann::json;

// 1048576 pixels. Arguments are 64-bit, and this bound keeps them well within int, so the casts
// after dividing by the scale lose nothing.
constexpr std::int64_t kMaxPixels = 1 << 20;

// Acts like the close button: the window gets a delete event, and a handler for it can keep the
// window open.
WindowAnswer close(const WindowInvocation& inv) { return inv.change(gtk_window_close); }

// Tears the widget down at once without a delete event, so no handler gets the chance to refuse as
// it can with close.
WindowAnswer destroy(const WindowInvocation& inv) {
  return inv.change([](GtkWindow* w) { gtk_widget_destroy(GTK_WIDGET(w)); });
}

WindowAnswer show(const WindowInvocation& inv) {
  return inv.change([](GtkWindow* w) { gtk_widget_show(GTK_WIDGET(w)); });
}

// The window object lives on while hidden, and show brings the same one back.
WindowAnswer hide(const WindowInvocation& inv) {
  return inv.change([](GtkWindow* w) { gtk_widget_hide(GTK_WIDGET(w)); });
}

// Presenting does more than move the focus: it also shows a hidden window, restores a minimised
// one and raises it.
WindowAnswer set_focus(const WindowInvocation& inv) { return inv.change(gtk_window_present); }
// This and the maximise calls are requests to the window manager, so a state read straight
// afterwards may still give the old value.
WindowAnswer minimize(const WindowInvocation& inv) { return inv.change(gtk_window_iconify); }
WindowAnswer maximize(const WindowInvocation& inv) { return inv.change(gtk_window_maximize); }
WindowAnswer unmaximize(const WindowInvocation& inv) { return inv.change(gtk_window_unmaximize); }
// Has no test for a resizable window, unlike internal_toggle_maximize.
WindowAnswer toggle_maximize(const WindowInvocation& inv) { return inv.change(toggle_maximized); }

// Into the middle of the work area of the window's monitor (the primary one while the window
// is not shown yet), else of the first monitor.
WindowAnswer center(const WindowInvocation& inv) {
  return inv.change([](GtkWindow* w) {
    GdkDisplay* display = display_of(w);
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
    GdkMonitor* m = gdk ? gdk_display_get_monitor_at_window(display, gdk)
                        : gdk_display_get_primary_monitor(display);
    // GDK may know no primary monitor, so the first one in its list stands in.
    if (m == nullptr && gdk_display_get_n_monitors(display) > 0)
      m = gdk_display_get_monitor(display, 0);
    // With no monitor at all there is nothing to centre on, and the window stays where it is.
    if (m == nullptr) return;
    GdkRectangle area{};
    // The work area leaves out panels and docks, so the window is not centred underneath them.
    gdk_monitor_get_workarea(m, &area);
    int width = 0, height = 0;
    gtk_window_get_size(w, &width, &height);
    // In a work area of 1920 by 1040 starting at (0, 40), a window of 800 by 600 goes to x = 560
    // and y = 40 + 220 = 260. A window larger than the area gets a negative offset and sticks out
    // equally on both sides. All values are logical pixels, so no scale is applied.
    gtk_window_move(w, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
  });
}

// A change given by the one boolean argument `key`.
WindowAnswer set_flag(const WindowInvocation& inv, std::string_view key,
                      void (*set)(GtkWindow*, gboolean)) {
  // Read before the change starts, so a missing or mistyped argument leaves the window untouched.
  auto on = inv.args().boolean(key);
  if (!on) return failure_of(on);
  return inv.change([&](GtkWindow* w) { set(w, *on ? TRUE : FALSE); });
}

WindowAnswer set_fullscreen(const WindowInvocation& inv) {
  // GTK has two calls here instead of one setter. The lambda captures nothing, which lets it
  // convert to the plain function pointer set_flag takes.
  return set_flag(inv, "fullscreen", [](GtkWindow* w, gboolean on) {
    on ? gtk_window_fullscreen(w) : gtk_window_unfullscreen(w);
  });
}

// A request to the window manager; is_always_on_top shows whether it was taken up.
WindowAnswer set_always_on_top(const WindowInvocation& inv) {
  return set_flag(inv, "alwaysOnTop", gtk_window_set_keep_above);
}

WindowAnswer set_decorations(const WindowInvocation& inv) {
  return set_flag(inv, "decorations", gtk_window_set_decorated);
}

// Turning this off also makes is_maximizable false and stops internal_toggle_maximize from acting.
WindowAnswer set_resizable(const WindowInvocation& inv) {
  return set_flag(inv, "resizable", gtk_window_set_resizable);
}

WindowAnswer set_enabled(const WindowInvocation& inv) {
  // Insensitivity reaches the widgets inside, so the web view in the window stops taking input as
  // well.
  return set_flag(inv, "enabled",
                  [](GtkWindow* w, gboolean on) { gtk_widget_set_sensitive(GTK_WIDGET(w), on); });
}

WindowAnswer set_title(const WindowInvocation& inv) {
  auto text = inv.args().string("title");
  if (!text) return failure_of(text);
  // The temporary string lasts until the call returns, and GTK keeps its own copy of the title.
  return inv.change([&](GtkWindow* w) { gtk_window_set_title(w, std::string(*text).c_str()); });
}

WindowAnswer set_size(const WindowInvocation& inv) {
  auto width = inv.args().integer("width", 1, kMaxPixels);
  if (!width) return failure_of(width);
  auto height = inv.args().integer("height", 1, kMaxPixels);
  if (!height) return failure_of(height);
  // Arguments are physical pixels and GTK wants logical ones: at scale 2, a width of 801 becomes
  // 400. A width of 1 would become 0, which GTK does not accept, so the result is raised to 1.
  return inv.change([&](GtkWindow* w) {
    const int scale = scale_of(w);
    gtk_window_resize(w, std::max(1, static_cast<int>(*width / scale)),
                      std::max(1, static_cast<int>(*height / scale)));
  });
}

WindowAnswer set_position(const WindowInvocation& inv) {
  // Negative values are valid, since a window may lie partly beyond the left or top edge.
  auto x = inv.args().integer("x", -kMaxPixels, kMaxPixels);
  if (!x) return failure_of(x);
  auto y = inv.args().integer("y", -kMaxPixels, kMaxPixels);
  if (!y) return failure_of(y);
  return inv.change([&](GtkWindow* w) {
    const int scale = scale_of(w);
    // Integer division rounds towards zero: at scale 2, -101 becomes -50 and 101 becomes 50.
    gtk_window_move(w, static_cast<int>(*x / scale), static_cast<int>(*y / scale));
  });
}

// Selects both the geometry fields and the hint flag in set_size_limit; the two must agree,
// because GTK reads only the fields whose flag is set.
enum class Limit { Minimum, Maximum };

// Both sizes null clears the limit.
WindowAnswer set_size_limit(const WindowInvocation& inv, Limit limit) {
  auto width = inv.args().optional_integer("width", 1, kMaxPixels);
  if (!width) return failure_of(width);
  auto height = inv.args().optional_integer("height", 1, kMaxPixels);
  if (!height) return failure_of(height);
  // One size without the other is refused, and the error names the argument that is missing.
  if (width->has_value() != height->has_value()) {
    return std::unexpected(inv.args().failure(
        width->has_value() ? "height" : "width",
        "give both width and height, or neither to clear the limit"));
  }
  return inv.change([&](GtkWindow* w) {
    const int scale = scale_of(w);
    GdkGeometry geometry{};
    // The first star opens the checked result and the second the optional inside it. -1 marks a
    // size that was not given, which valid input, being at least 1, cannot produce.
    const int wide = width->has_value() ? static_cast<int>(**width / scale) : -1;
    const int high = height->has_value() ? static_cast<int>(**height / scale) : -1;
    if (limit == Limit::Minimum) {
      // For a minimum, GTK takes -1 to mean the size the window's content asks for, so the marker
      // can be passed on as it is.
      geometry.min_width = wide;
      geometry.min_height = high;
    } else {
      // For a maximum, -1 would tie the window to the size its content asks for, so a cleared
      // limit becomes 32767 instead.
      geometry.max_width = wide < 0 ? G_MAXSHORT : wide;
      geometry.max_height = high < 0 ? G_MAXSHORT : high;
    }
    gtk_window_set_geometry_hints(w, nullptr, &geometry,
                                  limit == Limit::Minimum ? GDK_HINT_MIN_SIZE : GDK_HINT_MAX_SIZE);
  });
}

WindowAnswer set_min_size(const WindowInvocation& inv) {
  return set_size_limit(inv, Limit::Minimum);
}

WindowAnswer set_max_size(const WindowInvocation& inv) {
  return set_size_limit(inv, Limit::Maximum);
}

// A drag needs a button that is down now; a call from a page script mostly comes without one.
WindowAnswer start_dragging(const WindowInvocation& inv) {
  auto window = inv.window();
  if (!window) return failure_of(window);
  GdkDevice* pointer = pointer_of(*window);
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(*window));
  if (pointer == nullptr || gdk == nullptr)
    return std::unexpected("cannot start dragging: the window has no pointer");
  GdkModifierType mask{};
  int x = 0, y = 0;
  // These are root coordinates, as the move drag below expects.
  gdk_device_get_position(pointer, nullptr, &x, &y);
  // Asked only for the button and modifier mask; the position relative to the window is not
  // needed.
  gdk_window_get_device_position(gdk, pointer, nullptr, nullptr, &mask);
  if ((mask & GDK_BUTTON1_MASK) == 0)
    return std::unexpected("cannot start dragging: the primary mouse button is not held down");
  // Button 1 matches the mask just tested. There is no input event at hand to take a time from,
  // hence GDK_CURRENT_TIME.
  gtk_window_begin_move_drag(*window, 1, x, y, GDK_CURRENT_TIME);
  return json(nullptr);
}

WindowAnswer set_theme(const WindowInvocation& inv) {
  auto value = inv.args().optional_string("theme");
  if (!value) return failure_of(value);
  // The optional is tested before it is opened, so null passes this check.
  if (*value && **value != "dark" && **value != "light") {
    return std::unexpected(inv.args().failure(
        "theme", "expected \"dark\", \"light\" or null, got \"" + **value + "\""));
  }
  // Null and "light" both end up as false: null drops the preference for dark and does not bring
  // back an earlier setting.
  const bool dark = *value && **value == "dark";
  return inv.change([dark](GtkWindow* w) {
    // GTK 3 themes are per display, so this is the application's theme as well.
    g_object_set(gtk_widget_get_settings(GTK_WIDGET(w)), "gtk-application-prefer-dark-theme",
                 static_cast<gboolean>(dark), nullptr);
  });
}

// The entries for `unsupported` are plain handlers and need no wrapper; the others return a
// WindowAnswer, which window_command adapts to a handler.
constexpr Command kCommands[] = {
    {"create", unsupported},
    {"close", window_command<close>},
    {"destroy", window_command<destroy>},
    {"start_dragging", window_command<start_dragging>},
    {"start_resize_dragging", unsupported},
    {"set_title", window_command<set_title>},
    {"set_size", window_command<set_size>},
    {"set_position", window_command<set_position>},
    {"minimize", window_command<minimize>},
    {"maximize", window_command<maximize>},
    {"unmaximize", window_command<unmaximize>},
    {"toggle_maximize", window_command<toggle_maximize>},
    {"hide", window_command<hide>},
    {"show", window_command<show>},
    {"set_fullscreen", window_command<set_fullscreen>},
    {"set_always_on_top", window_command<set_always_on_top>},
    {"set_decorations", window_command<set_decorations>},
    {"set_resizable", window_command<set_resizable>},
    {"set_focus", window_command<set_focus>},
    {"center", window_command<center>},
    {"set_icon", unsupported},
    {"set_min_size", window_command<set_min_size>},
    {"set_max_size", window_command<set_max_size>},
    {"set_theme", window_command<set_theme>},
    {"set_enabled", window_command<set_enabled>},
};

}  // namespace

// Goes into the service list as a second "window" entry, beside window_commands.
std::span<const Command> window_change_commands() { return kCommands; }

}  // namespace shell::services::detail
