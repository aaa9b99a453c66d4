// Window state read from GTK: what the window service's default set grants. Sizes and
// positions are physical pixels: GTK's logical pixels times the scale factor. The changes,
// which the program's policy grants to no page, are in window_changes.cpp.

#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include "shell/support/gobject.h"
#include "shell/services/window_command.h"
#include "shell/services/window_json.h"

namespace shell::services::detail {
namespace {

using nlohmann::json;

// Whether the window system reports `state` for the window; a window not shown yet has none.
bool in_state(GtkWindow* window, GdkWindowState state) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  // The state is a set of bits, so one is tested by mask; a window without a GdkWindow answers
  // false.
  return gdk && (gdk_window_get_state(gdk) & state) != 0;
}

// Asks the application instead of a single window, and answers with the labels that other commands
// accept as their target.
WindowAnswer get_all_windows(const WindowInvocation& inv) {
  return json(inv.app().window_labels());
}

// The same scale that the window positions and sizes below are reported with, so a caller can turn
// those back into logical pixels.
WindowAnswer scale_factor(const WindowInvocation& inv) {
  return inv.read([](GtkWindow* w) { return json(scale_of(w)); });
}

// GTK 3 has no getter for this, so it comes from the state the window system reports. A request
// made before the window has a GdkWindow therefore still reads as false.
WindowAnswer is_fullscreen(const WindowInvocation& inv) {
  return inv.read([](GtkWindow* w) { return json(in_state(w, GDK_WINDOW_STATE_FULLSCREEN)); });
}

WindowAnswer is_minimized(const WindowInvocation& inv) {
  return inv.read([](GtkWindow* w) { return json(in_state(w, GDK_WINDOW_STATE_ICONIFIED)); });
}

// gboolean is an int, so without the comparison the JSON answer would be a number instead of true
// or false. The other GTK getters here are compared for the same reason.
WindowAnswer is_maximized(const WindowInvocation& inv) {
  return inv.read([](GtkWindow* w) { return json(gtk_window_is_maximized(w) != FALSE); });
}

WindowAnswer is_focused(const WindowInvocation& inv) {
  return inv.read([](GtkWindow* w) { return json(gtk_window_is_active(w) != FALSE); });
}

// The flag GTK holds for the window, which a window manager is free not to honour.
WindowAnswer is_decorated(const WindowInvocation& inv) {
  return inv.read([](GtkWindow* w) { return json(gtk_window_get_decorated(w) != FALSE); });
}

WindowAnswer is_resizable(const WindowInvocation& inv) {
  return inv.read([](GtkWindow* w) { return json(gtk_window_get_resizable(w) != FALSE); });
}

// GTK lets the window manager maximise what the user may resize, and iconify normal windows.
WindowAnswer is_maximizable(const WindowInvocation& inv) {
  return inv.read([](GtkWindow* w) { return json(gtk_window_get_resizable(w) != FALSE); });
}

WindowAnswer is_minimizable(const WindowInvocation& inv) {
  return inv.read([](GtkWindow* w) {
    // A dialog or utility type hint makes this false, whatever the window manager would in fact
    // allow.
    return json(gtk_window_get_type_hint(w) == GDK_WINDOW_TYPE_HINT_NORMAL);
  });
}

// Tells whether GTK asks for a close button on the frame; a window without one can still be closed
// by the program.
WindowAnswer is_closable(const WindowInvocation& inv) {
  return inv.read([](GtkWindow* w) { return json(gtk_window_get_deletable(w) != FALSE); });
}

// The widget's own visible flag: a minimised window, or one covered by others, still answers true.
WindowAnswer is_visible(const WindowInvocation& inv) {
  return inv.read([](GtkWindow* w) {
    return json(gtk_widget_get_visible(GTK_WIDGET(w)) != FALSE);
  });
}

// Enabled means sensitive in GTK's terms, the same flag that set_enabled changes.
WindowAnswer is_enabled(const WindowInvocation& inv) {
  return inv.read([](GtkWindow* w) {
    return json(gtk_widget_get_sensitive(GTK_WIDGET(w)) != FALSE);
  });
}

// Reads what the window system reports, so a keep-above request that the window manager ignored
// shows as false.
WindowAnswer is_always_on_top(const WindowInvocation& inv) {
  return inv.read([](GtkWindow* w) { return json(in_state(w, GDK_WINDOW_STATE_ABOVE)); });
}

WindowAnswer title(const WindowInvocation& inv) {
  return inv.read([](GtkWindow* w) {
    const char* text = gtk_window_get_title(w);
    // GTK returns null for a title that was never set; a JSON string cannot be built from a null
    // pointer, so that case answers "".
    return json(text ? text : "");
  });
}

WindowAnswer inner_position(const WindowInvocation& inv) {
  return inv.read([](GtkWindow* w) {
    int x = 0, y = 0;
    // The GdkWindow origin is in root coordinates and excludes a frame drawn by the window
    // manager. Before there is a GdkWindow, GTK's own idea of the position is the only one to be
    // had.
    if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w)))
      gdk_window_get_origin(gdk, &x, &y);
    else
      gtk_window_get_position(w, &x, &y);
    return position_json(x, y, scale_of(w));
  });
}

// The window with its decorations, as the window system has it; before it has a window
// there, the position and size GTK holds for it.
GdkRectangle outer_frame(GtkWindow* w) {
  GdkRectangle frame{};
  if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w))) {
    gdk_window_get_frame_extents(gdk, &frame);
  } else {
    gtk_window_get_position(w, &frame.x, &frame.y);
    // GTK's size leaves out a frame added by the window manager, so outer_size equals inner_size
    // until the window has a GdkWindow.
    gtk_window_get_size(w, &frame.width, &frame.height);
  }
  return frame;
}

WindowAnswer outer_position(const WindowInvocation& inv) {
  return inv.read([](GtkWindow* w) {
    const GdkRectangle frame = outer_frame(w);
    return position_json(frame.x, frame.y, scale_of(w));
  });
}

WindowAnswer inner_size(const WindowInvocation& inv) {
  return inv.read([](GtkWindow* w) {
    int width = 0, height = 0;
    // Works with or without a GdkWindow, so this needs no fallback as inner_position does.
    gtk_window_get_size(w, &width, &height);
    return size_json(width, height, scale_of(w));
  });
}

WindowAnswer outer_size(const WindowInvocation& inv) {
  return inv.read([](GtkWindow* w) {
    const GdkRectangle frame = outer_frame(w);
    return size_json(frame.width, frame.height, scale_of(w));
  });
}

// Accepts null and answers JSON null, so callers can pass the result of a GDK lookup straight in.
// The geometry goes out with the monitor's own scale factor, not that of the window asking.
json monitor(GdkMonitor* monitor) {
  if (monitor == nullptr) return json(nullptr);
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);
  // The model may be unknown, in which case GDK returns null and the answer carries no name.
  const char* model = gdk_monitor_get_model(monitor);
  return monitor_json(model ? std::optional<std::string>(model) : std::nullopt, area.x, area.y,
                      area.width, area.height, gdk_monitor_get_scale_factor(monitor));
}

WindowAnswer current_monitor(const WindowInvocation& inv) {
  return inv.read([](GtkWindow* w) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
    // A window without a GdkWindow is on no monitor yet, so the answer is null and not the primary
    // monitor.
    return gdk ? monitor(gdk_display_get_monitor_at_window(display_of(w), gdk)) : json(nullptr);
  });
}

WindowAnswer primary_monitor(const WindowInvocation& inv) {
  return inv.read([](GtkWindow* w) {
    // GDK returns null when no primary monitor is configured, and monitor() turns that into JSON
    // null.
    return monitor(gdk_display_get_primary_monitor(display_of(w)));
  });
}

WindowAnswer available_monitors(const WindowInvocation& inv) {
  return inv.read([](GtkWindow* w) {
    GdkDisplay* display = display_of(w);
    // Starts as an array so that a display without monitors answers [] and not null.
    json all = json::array();
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i)
      all.push_back(monitor(gdk_display_get_monitor(display, i)));
    return all;
  });
}

WindowAnswer monitor_from_point(const WindowInvocation& inv) {
  // Both coordinates are checked before the window is used, so a bad argument is what gets
  // reported first.
  auto x = inv.args().number("x");
  if (!x) return failure_of(x);
  auto y = inv.args().number("y");
  if (!y) return failure_of(y);
  return inv.read([&](GtkWindow* w) {
    // Compared in physical pixels, monitor by monitor, since each has its own scale.
    GdkDisplay* display = display_of(w);
    // The first monitor that contains the point wins, which decides the answer when monitors
    // overlap or mirror each other.
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
      GdkMonitor* m = gdk_display_get_monitor(display, i);
      GdkRectangle area{};
      gdk_monitor_get_geometry(m, &area);
      if (physical_contains(area.x, area.y, area.width, area.height,
                            gdk_monitor_get_scale_factor(m), *x, *y))
        return monitor(m);
    }
    // The point lies on no monitor; that is an answer, not a failure.
    return json(nullptr);
  });
}

WindowAnswer cursor_position(const WindowInvocation& inv) {
  // Takes the window directly instead of going through read(), because a missing pointer device
  // has to come back as an error and not as a JSON value.
  auto window = inv.window();
  if (!window) return failure_of(window);
  GdkDevice* pointer = pointer_of(*window);
  if (pointer == nullptr) return std::unexpected("no pointer device on this display");
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  GdkMonitor* m = gdk_display_get_monitor_at_point(display_of(*window), x, y);
  // The scale is that of the monitor under the pointer, which may differ from that of the window;
  // the window's scale is used only when GDK finds no monitor.
  return position_json(x, y, m ? gdk_monitor_get_scale_factor(m) : scale_of(*window));
}

WindowAnswer theme(const WindowInvocation& inv) {
  return inv.read([](GtkWindow* w) {
    GtkSettings* settings = gtk_widget_get_settings(GTK_WIDGET(w));
    // Has to be a gboolean: g_object_get writes through an untyped pointer, and a C++ bool would
    // be too small for the int it stores.
    gboolean prefer_dark = FALSE;
    gchar* name = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
                 &name, nullptr);
    // g_object_get hands out a copy of the string that the caller must free, which `owned` does on
    // return.
    GCharPtr owned(name);
    std::string theme_name = owned ? owned.get() : "";
    return json(theme_from_settings(prefer_dark != FALSE, theme_name));
  });
}

WindowAnswer native_handle(const WindowInvocation& inv) {
  return inv.read([](GtkWindow* w) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
#ifdef GDK_WINDOWING_X11
    // The macro only says that GDK was built with X11 support; the display in use may still be
    // Wayland, so the type is tested at run time before the XID is read. Other cases answer null.
    if (gdk && GDK_IS_X11_WINDOW(gdk)) return json(static_cast<std::uint64_t>(GDK_WINDOW_XID(gdk)));
#endif
    (void)gdk;
    return json(nullptr);
  });
}

// Derived from the GObject type name of the display, such as GdkX11Display, so it works before the
// window is shown.
WindowAnswer backend(const WindowInvocation& inv) {
  return inv.read([](GtkWindow* w) {
    return json(backend_from_type_name(G_OBJECT_TYPE_NAME(display_of(w))));
  });
}

// The one change the default set grants. Like the title bar's button, it leaves a window the
// user may not resize as it is.
WindowAnswer internal_toggle_maximize(const WindowInvocation& inv) {
  // The callback returns nothing, so a caller is not told when the window was left alone because
  // it is not resizable.
  return inv.change([](GtkWindow* w) {
    if (gtk_window_get_resizable(w)) toggle_maximized(w);
  });
}

// Names carry no prefix, since the command table adds "window.". They share that prefix with the
// list of changes, so a name must appear in only one of the two lists.
constexpr Command kCommands[] = {
    {"get_all_windows", window_command<get_all_windows>},
    {"scale_factor", window_command<scale_factor>},
    {"inner_position", window_command<inner_position>},
    {"outer_position", window_command<outer_position>},
    {"inner_size", window_command<inner_size>},
    {"outer_size", window_command<outer_size>},
    {"is_fullscreen", window_command<is_fullscreen>},
    {"is_minimized", window_command<is_minimized>},
    {"is_maximized", window_command<is_maximized>},
    {"is_focused", window_command<is_focused>},
    {"is_decorated", window_command<is_decorated>},
    {"is_resizable", window_command<is_resizable>},
    {"is_maximizable", window_command<is_maximizable>},
    {"is_minimizable", window_command<is_minimizable>},
    {"is_closable", window_command<is_closable>},
    {"is_visible", window_command<is_visible>},
    {"is_enabled", window_command<is_enabled>},
    {"is_always_on_top", window_command<is_always_on_top>},
    {"title", window_command<title>},
    {"current_monitor", window_command<current_monitor>},
    {"primary_monitor", window_command<primary_monitor>},
    {"monitor_from_point", window_command<monitor_from_point>},
    {"available_monitors", window_command<available_monitors>},
    {"cursor_position", window_command<cursor_position>},
    {"theme", window_command<theme>},
    {"native_handle", window_command<native_handle>},
    {"backend", window_command<backend>},
    {"internal_toggle_maximize", window_command<internal_toggle_maximize>},
};

}  // namespace

std::span<const Command> window_commands() { return kCommands; }

}  // namespace shell::services::detail
