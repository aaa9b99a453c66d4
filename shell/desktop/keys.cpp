#include "shell/desktop/keys.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/support/gobject.h"
#include "shell/desktop/zoom.h"

namespace shell::keys {
namespace {

constexpr std::uint32_t kCtrl = GDK_CONTROL_MASK;
constexpr std::uint32_t kShift = GDK_SHIFT_MASK;
constexpr std::uint32_t kAlt = GDK_MOD1_MASK;
// The modifiers a shortcut is made of, as X11 and Wayland set them (Super is Mod4 on X11); Num
// Lock (Mod2), Caps Lock and AltGr (Mod5) are states, not part of it.
constexpr std::uint32_t kShortcutModifiers = kCtrl | kShift | kAlt | GDK_MOD3_MASK |
                                             GDK_MOD4_MASK | GDK_SUPER_MASK | GDK_HYPER_MASK |
                                             GDK_META_MASK;

// Ctrl with or without Shift: where "+" needs Shift on one layout and not on another.
Action zoom_action(std::uint32_t keyval) {
  switch (keyval) {
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_KP_Add:
      return Action::ZoomIn;
    case GDK_KEY_minus:
    case GDK_KEY_underscore:
    case GDK_KEY_KP_Subtract:
      return Action::ZoomOut;
    case GDK_KEY_0:
    case GDK_KEY_KP_0:
    case GDK_KEY_KP_Insert:  // KP_0 without Num Lock
      return Action::ZoomReset;
    default:
      return Action::None;
  }
}

void run(Action action, GtkWindow* window, WebKitWebView* view) {
  switch (action) {
    case Action::None:
      return;
    case Action::Reload:
      webkit_web_view_reload(view);
      return;
    case Action::ReloadBypassingCache:
      webkit_web_view_reload_bypass_cache(view);
      return;
    case Action::ZoomIn:
      webkit_web_view_set_zoom_level(view, zoom::step_in(webkit_web_view_get_zoom_level(view)));
      return;
    case Action::ZoomOut:
      webkit_web_view_set_zoom_level(view, zoom::step_out(webkit_web_view_get_zoom_level(view)));
      return;
    case Action::ZoomReset:
      webkit_web_view_set_zoom_level(view, 1.0);
      return;
    case Action::ToggleFullScreen: {
      GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
      const bool full = surface && (gdk_window_get_state(surface) & GDK_WINDOW_STATE_FULLSCREEN);
      if (full) {
        gtk_window_unfullscreen(window);
      } else {
        gtk_window_fullscreen(window);
      }
      return;
    }
    case Action::Back:
      webkit_web_view_go_back(view);
      return;
    case Action::Forward:
      webkit_web_view_go_forward(view);
      return;
    case Action::Print: {
      auto print = GRef<WebKitPrintOperation>::adopt(webkit_print_operation_new(view));
      // Runs the dialog in a loop of its own and returns when it closes.
      webkit_print_operation_run_dialog(print.get(), window);
      return;
    }
    case Action::Close:
      // The same request the close button makes, so closing asks what it asks.
      gtk_window_close(window);
      return;
  }
}

gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer view) {
  Action action = action_for(event->keyval, event->state);
  if (action == Action::None && event->group != 0) {
    // On a second layout (Persian, say) Ctrl+R gives a letter of that script: read the same
    // key on the first layout, as GTK's own shortcuts do.
    guint keyval = 0;
    if (gdk_keymap_translate_keyboard_state(
            gdk_keymap_get_for_display(gtk_widget_get_display(widget)), event->hardware_keycode,
            static_cast<GdkModifierType>(event->state), 0, &keyval, nullptr, nullptr, nullptr)) {
      action = action_for(keyval, event->state);
    }
  }
  if (action == Action::None) return FALSE;
  run(action, GTK_WINDOW(widget), WEBKIT_WEB_VIEW(view));
  return TRUE;
}

// Wheel notches and touchpad scrolls added up, so that a slow touchpad scroll zooms one step
// at a time rather than one per event.
struct WheelZoom {
  double pending = 0;
};

gboolean on_scroll(GtkWidget* widget, GdkEventScroll* event, gpointer data) {
  if ((event->state & kShortcutModifiers) != kCtrl) return FALSE;
  auto* wheel = static_cast<WheelZoom*>(data);
  double delta = 0;
  switch (event->direction) {
    case GDK_SCROLL_UP:
      delta = -1;
      break;
    case GDK_SCROLL_DOWN:
      delta = 1;
      break;
    case GDK_SCROLL_SMOOTH:
      delta = event->delta_y;
      break;
    default:
      return TRUE;  // sideways: no zoom, and no sideways scroll either while Ctrl is held
  }
  wheel->pending += delta;
  auto* view = WEBKIT_WEB_VIEW(widget);
  while (wheel->pending <= -1) {
    wheel->pending += 1;
    run(Action::ZoomIn, nullptr, view);
  }
  while (wheel->pending >= 1) {
    wheel->pending -= 1;
    run(Action::ZoomOut, nullptr, view);
  }
  return TRUE;
}

}  // namespace

Action action_for(std::uint32_t keyval, std::uint32_t state) {
  // Super, Hyper and Meta make it someone else's shortcut.
  const std::uint32_t mods = state & kShortcutModifiers;
  const std::uint32_t key = gdk_keyval_to_lower(keyval);
  if (mods == 0) {
    switch (key) {
      case GDK_KEY_F5:
        return Action::Reload;
      case GDK_KEY_F11:
        return Action::ToggleFullScreen;
      case GDK_KEY_Back:
        return Action::Back;
      case GDK_KEY_Forward:
        return Action::Forward;
      default:
        return Action::None;
    }
  }
  if (key == GDK_KEY_F5 && (mods == kShift || mods == kCtrl || mods == (kCtrl | kShift))) {
    return Action::ReloadBypassingCache;
  }
  if (mods == kAlt) {
    switch (key) {
      case GDK_KEY_Left:
      case GDK_KEY_KP_Left:
        return Action::Back;
      case GDK_KEY_Right:
      case GDK_KEY_KP_Right:
        return Action::Forward;
      default:
        return Action::None;
    }
  }
  if (mods == kCtrl || mods == (kCtrl | kShift)) {
    if (Action zoom = zoom_action(key); zoom != Action::None) return zoom;
  }
  if (mods == (kCtrl | kShift) && key == GDK_KEY_r) return Action::ReloadBypassingCache;
  if (mods != kCtrl) return Action::None;
  switch (key) {
    case GDK_KEY_r:
      return Action::Reload;
    case GDK_KEY_p:
      return Action::Print;
    case GDK_KEY_w:
    case GDK_KEY_q:
      return Action::Close;
    default:
      return Action::None;
  }
}

void attach(GtkWindow* window, WebKitWebView* view) {
  // Connected to the window, these run before its own handler hands the key to the page.
  g_signal_connect(window, "key-press-event", G_CALLBACK(on_key_press), view);
  gtk_widget_add_events(GTK_WIDGET(view), GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK);
  g_signal_connect_data(
      view, "scroll-event", G_CALLBACK(on_scroll), new WheelZoom,
      +[](gpointer data, GClosure*) { delete static_cast<WheelZoom*>(data); }, GConnectFlags{});
}

}  // namespace shell::keys
