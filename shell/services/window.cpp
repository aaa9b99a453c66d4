// Window state read from GTK, and the few window changes the shell offers. Sizes and positions
// are physical pixels: GTK's logical pixels times the scale factor.

#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <algorithm>
#include <cctype>
#include <cmath>

#include "shell/gobject.h"
#include "shell/services/internal.h"
#include "shell/services/window_json.h"

namespace shell::services::detail {
namespace {

using nlohmann::json;

int scale_of(GtkWindow* window) { return gtk_widget_get_scale_factor(GTK_WIDGET(window)); }

GdkWindowState state_of(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  return gdk ? gdk_window_get_state(gdk) : static_cast<GdkWindowState>(0);
}

GdkDisplay* display_of(GtkWindow* window) { return gtk_widget_get_display(GTK_WIDGET(window)); }

// Runs `read` on the addressed window and answers what it gives.
template <class Read>
void with_window(Invocation& inv, const Caller& caller, Environment& env, Read read) {
  auto window = target_window(inv, caller, env);
  if (failed(inv, window)) return;
  inv.resolve(read(*window));
}

#define WINDOW_READ(fn, expr)                                              \
  void fn(Invocation& inv, const Caller& caller, Environment& env) {       \
    with_window(inv, caller, env, [](GtkWindow* w) { return json(expr); }); \
  }

WINDOW_READ(scale_factor, scale_of(w))
WINDOW_READ(is_fullscreen, (state_of(w) & GDK_WINDOW_STATE_FULLSCREEN) != 0)
WINDOW_READ(is_minimized, (state_of(w) & GDK_WINDOW_STATE_ICONIFIED) != 0)
WINDOW_READ(is_maximized, gtk_window_is_maximized(w) != FALSE)
WINDOW_READ(is_focused, gtk_window_is_active(w) != FALSE)
WINDOW_READ(is_decorated, gtk_window_get_decorated(w) != FALSE)
WINDOW_READ(is_resizable, gtk_window_get_resizable(w) != FALSE)
// GTK lets the window manager maximise what the user may resize, and iconify normal windows.
WINDOW_READ(is_maximizable, gtk_window_get_resizable(w) != FALSE)
WINDOW_READ(is_minimizable, gtk_window_get_type_hint(w) == GDK_WINDOW_TYPE_HINT_NORMAL)
WINDOW_READ(is_closable, gtk_window_get_deletable(w) != FALSE)
WINDOW_READ(is_visible, gtk_widget_get_visible(GTK_WIDGET(w)) != FALSE)
WINDOW_READ(is_enabled, gtk_widget_get_sensitive(GTK_WIDGET(w)) != FALSE)
WINDOW_READ(is_always_on_top, (state_of(w) & GDK_WINDOW_STATE_ABOVE) != 0)
#undef WINDOW_READ

void title(Invocation& inv, const Caller& caller, Environment& env) {
  with_window(inv, caller, env, [](GtkWindow* w) {
    const char* text = gtk_window_get_title(w);
    return json(text ? text : "");
  });
}

void inner_position(Invocation& inv, const Caller& caller, Environment& env) {
  with_window(inv, caller, env, [](GtkWindow* w) {
    int x = 0, y = 0;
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
    gtk_window_get_size(w, &frame.width, &frame.height);
  }
  return frame;
}

void outer_position(Invocation& inv, const Caller& caller, Environment& env) {
  with_window(inv, caller, env, [](GtkWindow* w) {
    const GdkRectangle frame = outer_frame(w);
    return position_json(frame.x, frame.y, scale_of(w));
  });
}

void inner_size(Invocation& inv, const Caller& caller, Environment& env) {
  with_window(inv, caller, env, [](GtkWindow* w) {
    int width = 0, height = 0;
    gtk_window_get_size(w, &width, &height);
    return size_json(width, height, scale_of(w));
  });
}

void outer_size(Invocation& inv, const Caller& caller, Environment& env) {
  with_window(inv, caller, env, [](GtkWindow* w) {
    const GdkRectangle frame = outer_frame(w);
    return size_json(frame.width, frame.height, scale_of(w));
  });
}

json monitor(GdkMonitor* monitor) {
  if (monitor == nullptr) return json(nullptr);
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);
  const char* model = gdk_monitor_get_model(monitor);
  return monitor_json(model ? std::optional<std::string>(model) : std::nullopt, area.x, area.y,
                      area.width, area.height, gdk_monitor_get_scale_factor(monitor));
}

void current_monitor(Invocation& inv, const Caller& caller, Environment& env) {
  with_window(inv, caller, env, [](GtkWindow* w) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
    return gdk ? monitor(gdk_display_get_monitor_at_window(display_of(w), gdk)) : json(nullptr);
  });
}

void primary_monitor(Invocation& inv, const Caller& caller, Environment& env) {
  with_window(inv, caller, env,
              [](GtkWindow* w) { return monitor(gdk_display_get_primary_monitor(display_of(w))); });
}

void available_monitors(Invocation& inv, const Caller& caller, Environment& env) {
  with_window(inv, caller, env, [](GtkWindow* w) {
    GdkDisplay* display = display_of(w);
    json all = json::array();
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i)
      all.push_back(monitor(gdk_display_get_monitor(display, i)));
    return all;
  });
}

void monitor_from_point(Invocation& inv, const Caller& caller, Environment& env) {
  Args args(inv);
  auto x = args.number("x");
  if (failed(inv, x)) return;
  auto y = args.number("y");
  if (failed(inv, y)) return;
  auto window = target_window(inv, caller, env);
  if (failed(inv, window)) return;
  // Compared in physical pixels, monitor by monitor, since each has its own scale.
  GdkDisplay* display = display_of(*window);
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
    GdkMonitor* m = gdk_display_get_monitor(display, i);
    GdkRectangle area{};
    gdk_monitor_get_geometry(m, &area);
    if (physical_contains(area.x, area.y, area.width, area.height, gdk_monitor_get_scale_factor(m),
                          *x, *y)) {
      inv.resolve(monitor(m));
      return;
    }
  }
  inv.resolve(json(nullptr));
}

void cursor_position(Invocation& inv, const Caller& caller, Environment& env) {
  auto window = target_window(inv, caller, env);
  if (failed(inv, window)) return;
  GdkDisplay* display = display_of(*window);
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr) {
    inv.reject("no pointer device on this display");
    return;
  }
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  GdkMonitor* m = gdk_display_get_monitor_at_point(display, x, y);
  inv.resolve(position_json(x, y, m ? gdk_monitor_get_scale_factor(m) : scale_of(*window)));
}

void theme(Invocation& inv, const Caller& caller, Environment& env) {
  with_window(inv, caller, env, [](GtkWindow* w) {
    GtkSettings* settings = gtk_widget_get_settings(GTK_WIDGET(w));
    gboolean prefer_dark = FALSE;
    gchar* name = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
                 &name, nullptr);
    GCharPtr owned(name);
    std::string theme_name = owned ? owned.get() : "";
    return json(theme_from_settings(prefer_dark != FALSE, theme_name));
  });
}

void native_handle(Invocation& inv, const Caller& caller, Environment& env) {
  with_window(inv, caller, env, [](GtkWindow* w) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
#ifdef GDK_WINDOWING_X11
    if (gdk && GDK_IS_X11_WINDOW(gdk)) return json(static_cast<std::uint64_t>(GDK_WINDOW_XID(gdk)));
#endif
    (void)gdk;
    return json(nullptr);
  });
}

void backend(Invocation& inv, const Caller& caller, Environment& env) {
  with_window(inv, caller, env, [](GtkWindow* w) {
    return json(backend_from_type_name(G_OBJECT_TYPE_NAME(display_of(w))));
  });
}

void get_all_windows(Invocation& inv, const Caller&, Environment& env) {
  inv.resolve(json(env.window_labels()));
}

void toggle(GtkWindow* w) {
  if (gtk_window_is_maximized(w))
    gtk_window_unmaximize(w);
  else
    gtk_window_maximize(w);
}

void internal_toggle_maximize(Invocation& inv, const Caller& caller, Environment& env) {
  auto window = target_window(inv, caller, env);
  if (failed(inv, window)) return;
  // Like the title bar's button: a window the user may not resize is not maximised either.
  if (gtk_window_get_resizable(*window)) toggle(*window);
  inv.resolve(json(nullptr));
}

// ---- changes, which the program's policy grants to no page ----

template <void (*Act)(GtkWindow*)>
void act(Invocation& inv, const Caller& caller, Environment& env) {
  auto window = target_window(inv, caller, env);
  if (failed(inv, window)) return;
  Act(*window);
  inv.resolve(json(nullptr));
}

void close_window(GtkWindow* w) { gtk_window_close(w); }
void destroy_window(GtkWindow* w) { gtk_widget_destroy(GTK_WIDGET(w)); }
void show_window(GtkWindow* w) { gtk_widget_show(GTK_WIDGET(w)); }
void hide_window(GtkWindow* w) { gtk_widget_hide(GTK_WIDGET(w)); }
void focus_window(GtkWindow* w) { gtk_window_present(w); }

void center_window(GtkWindow* w) {
  GdkDisplay* display = display_of(w);
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
  GdkMonitor* m = gdk ? gdk_display_get_monitor_at_window(display, gdk)
                      : gdk_display_get_primary_monitor(display);
  if (m == nullptr && gdk_display_get_n_monitors(display) > 0) m = gdk_display_get_monitor(display, 0);
  if (m == nullptr) return;
  GdkRectangle area{};
  gdk_monitor_get_workarea(m, &area);
  int width = 0, height = 0;
  gtk_window_get_size(w, &width, &height);
  gtk_window_move(w, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
}

template <void (*Set)(GtkWindow*, gboolean)>
void set_flag(Invocation& inv, const Caller& caller, Environment& env, std::string_view key) {
  auto value = Args(inv).boolean(key);
  if (failed(inv, value)) return;
  auto window = target_window(inv, caller, env);
  if (failed(inv, window)) return;
  Set(*window, *value ? TRUE : FALSE);
  inv.resolve(json(nullptr));
}

void fullscreen_to(GtkWindow* w, gboolean on) { on ? gtk_window_fullscreen(w) : gtk_window_unfullscreen(w); }
void enabled_to(GtkWindow* w, gboolean on) { gtk_widget_set_sensitive(GTK_WIDGET(w), on); }

void set_fullscreen(Invocation& i, const Caller& c, Environment& e) { set_flag<fullscreen_to>(i, c, e, "fullscreen"); }
void set_always_on_top(Invocation& i, const Caller& c, Environment& e) { set_flag<gtk_window_set_keep_above>(i, c, e, "alwaysOnTop"); }
void set_decorations(Invocation& i, const Caller& c, Environment& e) { set_flag<gtk_window_set_decorated>(i, c, e, "decorations"); }
void set_resizable(Invocation& i, const Caller& c, Environment& e) { set_flag<gtk_window_set_resizable>(i, c, e, "resizable"); }
void set_enabled(Invocation& i, const Caller& c, Environment& e) { set_flag<enabled_to>(i, c, e, "enabled"); }

void set_title(Invocation& inv, const Caller& caller, Environment& env) {
  auto text = Args(inv).string("title");
  if (failed(inv, text)) return;
  auto window = target_window(inv, caller, env);
  if (failed(inv, window)) return;
  gtk_window_set_title(*window, text->c_str());
  inv.resolve(json(nullptr));
}

constexpr std::int64_t kMaxPixels = 1 << 20;

void set_size(Invocation& inv, const Caller& caller, Environment& env) {
  Args args(inv);
  auto width = args.integer("width", 1, kMaxPixels);
  if (failed(inv, width)) return;
  auto height = args.integer("height", 1, kMaxPixels);
  if (failed(inv, height)) return;
  auto window = target_window(inv, caller, env);
  if (failed(inv, window)) return;
  const int scale = scale_of(*window);
  gtk_window_resize(*window, std::max(1, static_cast<int>(*width / scale)),
                    std::max(1, static_cast<int>(*height / scale)));
  inv.resolve(json(nullptr));
}

void set_position(Invocation& inv, const Caller& caller, Environment& env) {
  Args args(inv);
  auto x = args.integer("x", -kMaxPixels, kMaxPixels);
  if (failed(inv, x)) return;
  auto y = args.integer("y", -kMaxPixels, kMaxPixels);
  if (failed(inv, y)) return;
  auto window = target_window(inv, caller, env);
  if (failed(inv, window)) return;
  const int scale = scale_of(*window);
  gtk_window_move(*window, static_cast<int>(*x / scale), static_cast<int>(*y / scale));
  inv.resolve(json(nullptr));
}

// Both sizes null clears the limit.
void set_size_limit(Invocation& inv, const Caller& caller, Environment& env, bool minimum) {
  Args args(inv);
  auto width = args.optional_integer("width", 1, kMaxPixels);
  if (failed(inv, width)) return;
  auto height = args.optional_integer("height", 1, kMaxPixels);
  if (failed(inv, height)) return;
  if (width->has_value() != height->has_value()) {
    inv.reject(args.failure(width->has_value() ? "height" : "width",
                            "give both width and height, or neither to clear the limit"));
    return;
  }
  auto window = target_window(inv, caller, env);
  if (failed(inv, window)) return;
  const int scale = scale_of(*window);
  GdkGeometry geometry{};
  int w = width->has_value() ? static_cast<int>(**width / scale) : -1;
  int h = height->has_value() ? static_cast<int>(**height / scale) : -1;
  if (minimum) {
    geometry.min_width = w;
    geometry.min_height = h;
  } else {
    geometry.max_width = w < 0 ? G_MAXSHORT : w;
    geometry.max_height = h < 0 ? G_MAXSHORT : h;
  }
  gtk_window_set_geometry_hints(*window, nullptr, &geometry,
                                minimum ? GDK_HINT_MIN_SIZE : GDK_HINT_MAX_SIZE);
  inv.resolve(json(nullptr));
}

void set_min_size(Invocation& i, const Caller& c, Environment& e) { set_size_limit(i, c, e, true); }
void set_max_size(Invocation& i, const Caller& c, Environment& e) { set_size_limit(i, c, e, false); }

// A drag needs a button that is down now; a call from a page script mostly comes without one.
void start_dragging(Invocation& inv, const Caller& caller, Environment& env) {
  auto window = target_window(inv, caller, env);
  if (failed(inv, window)) return;
  GdkSeat* seat = gdk_display_get_default_seat(display_of(*window));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(*window));
  if (pointer == nullptr || gdk == nullptr) {
    inv.reject("cannot start dragging: the window has no pointer");
    return;
  }
  GdkModifierType mask{};
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gdk_window_get_device_position(gdk, pointer, nullptr, nullptr, &mask);
  if ((mask & GDK_BUTTON1_MASK) == 0) {
    inv.reject("cannot start dragging: the primary mouse button is not held down");
    return;
  }
  gtk_window_begin_move_drag(*window, 1, x, y, GDK_CURRENT_TIME);
  inv.resolve(json(nullptr));
}

void set_theme(Invocation& inv, const Caller& caller, Environment& env) {
  auto value = Args(inv).optional_string("theme");
  if (failed(inv, value)) return;
  if (*value && **value != "dark" && **value != "light") {
    inv.reject(Args(inv).failure("theme", "expected \"dark\", \"light\" or null, got \"" + **value + "\""));
    return;
  }
  auto window = target_window(inv, caller, env);
  if (failed(inv, window)) return;
  // GTK 3 themes are per display, so this is the application's theme as well.
  g_object_set(gtk_widget_get_settings(GTK_WIDGET(*window)), "gtk-application-prefer-dark-theme",
               static_cast<gboolean>(*value && **value == "dark"), nullptr);
  inv.resolve(json(nullptr));
}

constexpr Command kCommands[] = {
    {"get_all_windows", get_all_windows},
    {"scale_factor", scale_factor},
    {"inner_position", inner_position},
    {"outer_position", outer_position},
    {"inner_size", inner_size},
    {"outer_size", outer_size},
    {"is_fullscreen", is_fullscreen},
    {"is_minimized", is_minimized},
    {"is_maximized", is_maximized},
    {"is_focused", is_focused},
    {"is_decorated", is_decorated},
    {"is_resizable", is_resizable},
    {"is_maximizable", is_maximizable},
    {"is_minimizable", is_minimizable},
    {"is_closable", is_closable},
    {"is_visible", is_visible},
    {"is_enabled", is_enabled},
    {"is_always_on_top", is_always_on_top},
    {"title", title},
    {"current_monitor", current_monitor},
    {"primary_monitor", primary_monitor},
    {"monitor_from_point", monitor_from_point},
    {"available_monitors", available_monitors},
    {"cursor_position", cursor_position},
    {"theme", theme},
    {"native_handle", native_handle},
    {"backend", backend},
    {"internal_toggle_maximize", internal_toggle_maximize},
    // Not in the default set.
    {"create", unsupported},
    {"close", act<close_window>},
    {"destroy", act<destroy_window>},
    {"start_dragging", start_dragging},
    {"start_resize_dragging", unsupported},
    {"set_title", set_title},
    {"set_size", set_size},
    {"set_position", set_position},
    {"minimize", act<gtk_window_iconify>},
    {"maximize", act<gtk_window_maximize>},
    {"unmaximize", act<gtk_window_unmaximize>},
    {"toggle_maximize", act<toggle>},
    {"hide", act<hide_window>},
    {"show", act<show_window>},
    {"set_fullscreen", set_fullscreen},
    {"set_always_on_top", set_always_on_top},
    {"set_decorations", set_decorations},
    {"set_resizable", set_resizable},
    {"set_focus", act<focus_window>},
    {"center", act<center_window>},
    {"set_icon", unsupported},
    {"set_min_size", set_min_size},
    {"set_max_size", set_max_size},
    {"set_theme", set_theme},
    {"set_enabled", set_enabled},
};

}  // namespace

std::span<const Command> window_commands() { return kCommands; }

}  // namespace shell::services::detail
