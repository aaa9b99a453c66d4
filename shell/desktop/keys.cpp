#include "shell/desktop/keys.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <iterator>
#include <string_view>
#include <vector>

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

// A key value that a shortcut may be read from: an ASCII character.
bool is_ascii(std::uint32_t keyval) {
  const gunichar c = gdk_keyval_to_unicode(keyval);
  return c > 0x20 && c < 0x7F;
}

// A character of a script other than Latin, whose key a Latin layout may name.
bool is_foreign_letter(std::uint32_t keyval) {
  const gunichar c = gdk_keyval_to_unicode(keyval);
  if (c < 0x80) return false;
  return g_unichar_get_script(c) != G_UNICODE_SCRIPT_LATIN;
}

// The US layout's unshifted character on the main block's keys, by XKB keycode (the same
// numbers in the evdev and the older xfree86 keycode sets); 0 elsewhere.
std::uint32_t us_key_at(std::uint32_t keycode) {
  struct Row {
    std::uint32_t first;
    std::string_view keys;
  };
  static constexpr Row kRows[] = {
      {10, "1234567890-="}, {24, "qwertyuiop[]"}, {38, "asdfghjkl;'"}, {52, "zxcvbnm,./"}};
  for (const Row& row : kRows) {
    if (keycode >= row.first && keycode < row.first + row.keys.size()) {
      return gdk_unicode_to_keyval(static_cast<unsigned char>(row.keys[keycode - row.first]));
    }
  }
  return 0;
}

// The US keypad's key at an XKB keycode, with Num Lock's values (where a layout puts a character
// of its own on the keypad, a Persian digit say, US has the digit); 0 elsewhere. Only the keys
// whose numbers the evdev and xfree86 keycode sets share: not Divide, Enter or Equal.
std::uint32_t us_keypad_key_at(std::uint32_t keycode) {
  static constexpr std::uint32_t kFirst = 79;  // KP_7, then row by row to KP_Decimal
  static constexpr std::uint32_t kKeys[] = {
      GDK_KEY_KP_7, GDK_KEY_KP_8, GDK_KEY_KP_9, GDK_KEY_KP_Subtract,
      GDK_KEY_KP_4, GDK_KEY_KP_5, GDK_KEY_KP_6, GDK_KEY_KP_Add,
      GDK_KEY_KP_1, GDK_KEY_KP_2, GDK_KEY_KP_3, GDK_KEY_KP_0, GDK_KEY_KP_Decimal};
  if (keycode == 63) return GDK_KEY_KP_Multiply;
  if (keycode >= kFirst && keycode < kFirst + std::size(kKeys)) return kKeys[keycode - kFirst];
  return 0;
}

// What the pressed key gives in each group of the keymap, at the level the state selects.
std::vector<std::uint32_t> key_by_group(GdkKeymap* keymap, guint keycode, GdkModifierType state) {
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  int groups = 0;
  if (gdk_keymap_get_entries_for_keycode(keymap, keycode, &keys, nullptr, &count)) {
    for (gint i = 0; i < count; ++i) groups = std::max(groups, keys[i].group + 1);
    g_free(keys);
  }
  std::vector<std::uint32_t> by_group(static_cast<std::size_t>(groups), 0);
  for (int group = 0; group < groups; ++group) {
    guint keyval = 0;
    if (gdk_keymap_translate_keyboard_state(keymap, keycode, state, group, &keyval, nullptr,
                                            nullptr, nullptr)) {
      by_group[static_cast<std::size_t>(group)] = keyval;
    }
  }
  return by_group;
}

// Tab between the page and the widgets around it (the download bars). The page moves the focus
// within itself; at its end the engine hands the focus out to the window and then gives the same
// key press back unhandled, which GTK would take for a second move. And a Tab from outside that
// lands on the view focuses the view alone, nothing inside the page: a stop that shows nothing.
struct TabFocus {
  bool pending = false;  // a Tab press was given to the page
  guint32 time = 0;
  guint16 keycode = 0;
  // The window gave this press to the page from outside. The page, having let go of its
  // element as it handed the focus out, starts from its beginning (its end, backwards); one
  // that hands this press out too has nothing to focus, and the view keeps the focus.
  bool entered = false;

  bool is(const GdkEventKey* event) const {
    return pending && time == event->time && keycode == event->hardware_keycode;
  }
  void given(const GdkEventKey* event, bool from_outside) {
    *this = {true, event->time, event->hardware_keycode, from_outside};
  }
};

constexpr const char* kTabKey = "talvo-tab-focus";
// Run in a script world of the shell's own, apart from the page's scripts.
constexpr const char* kFocusWorld = "talvo-focus";
constexpr const char* kLeaveFocus =
    "if (document.activeElement && document.activeElement !== document.body) "
    "document.activeElement.blur();";

bool is_tab(const GdkEventKey* event) {
  if ((event->state & kShortcutModifiers & ~kShift) != 0) return false;
  return event->keyval == GDK_KEY_Tab || event->keyval == GDK_KEY_ISO_Left_Tab ||
         event->keyval == GDK_KEY_KP_Tab;
}

// The focus has come to the view from outside: the same press takes it on to the page's first
// element (its last, backwards), as it goes from one element to the next. The page keeps the
// element it had focused when the focus left it, so that one lets go first, as in a browser.
// The press goes to the page once the element has let go: sent at once, it could reach the
// page before the script and move the focus on from that element, which the script then blurs.
void press_after_letting_go(GObject* view, GAsyncResult* result, gpointer press) {
  GdkEvent* event = static_cast<GdkEvent*>(press);
  GRef<JSCValue> done = GRef<JSCValue>::adopt(
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr));
  if (!gtk_widget_in_destruction(GTK_WIDGET(view))) gtk_widget_event(GTK_WIDGET(view), event);
  gdk_event_free(event);
  g_object_unref(view);
}

void enter_page(GtkWidget* view, GdkEventKey* event, TabFocus& tab) {
  tab.given(event, true);
  g_object_ref(view);  // until the press is given
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), kLeaveFocus, -1, kFocusWorld,
                                      nullptr, nullptr, press_after_letting_go,
                                      gdk_event_copy(reinterpret_cast<GdkEvent*>(event)));
}

// Answers whether the window is done with this Tab press.
bool move_focus(GtkWindow* window, GtkWidget* view, GdkEventKey* event) {
  auto* tab = static_cast<TabFocus*>(g_object_get_data(G_OBJECT(view), kTabKey));
  if (tab == nullptr) return false;
  if (tab->is(event)) {
    // The press the page has already used to move the focus out. The view still takes it, as
    // it expects to, so that it gives the page the next one, but the window moves no further.
    tab->pending = false;
    gtk_widget_event(view, reinterpret_cast<GdkEvent*>(event));
    // With nothing else to take the focus, it came round to the page itself.
    if (gtk_window_get_focus(window) == view && !tab->entered) enter_page(view, event, *tab);
    return true;
  }
  if (gtk_window_get_focus(window) == view) {
    tab->given(event, false);
    return false;  // the page's own: it moves among its elements, or hands the focus out
  }
  const bool back = event->keyval == GDK_KEY_ISO_Left_Tab || (event->state & kShift);
  g_signal_emit_by_name(window, "move-focus", back ? GTK_DIR_TAB_BACKWARD : GTK_DIR_TAB_FORWARD);
  if (gtk_window_get_focus(window) == view) enter_page(view, event, *tab);
  return true;
}

gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer view) {
  if (is_tab(event)) return move_focus(GTK_WINDOW(widget), GTK_WIDGET(view), event);
  Action action = action_for(event->keyval, event->state);
  if (action == Action::None &&
      (is_foreign_letter(event->keyval) || us_keypad_key_at(event->hardware_keycode) != 0)) {
    GdkKeymap* keymap = gdk_keymap_get_for_display(gtk_widget_get_display(widget));
    const auto by_group = key_by_group(keymap, event->hardware_keycode,
                                       static_cast<GdkModifierType>(event->state));
    action = action_for_key(event->keyval, event->state, by_group, event->hardware_keycode);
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

Action action_for_key(std::uint32_t keyval, std::uint32_t state,
                      std::span<const std::uint32_t> by_group, std::uint32_t keycode) {
  if (Action own = action_for(keyval, state); own != Action::None) return own;
  // The keypad is the US one whatever the layout gives on it: the Persian keypad's minus sign
  // (U+2212) and digits are no Latin characters, and nothing else may name the key.
  if (const std::uint32_t keypad = us_keypad_key_at(keycode); keypad != 0) {
    return action_for(keypad, state);
  }
  if (!is_foreign_letter(keyval)) return Action::None;
  // The first layout that puts an ASCII character on the key speaks for it, and only it.
  for (std::uint32_t other : by_group) {
    if (is_ascii(other)) return action_for(other, state);
  }
  const std::uint32_t us = us_key_at(keycode);
  return us != 0 ? action_for(us, state) : Action::None;
}

void attach(GtkWindow* window, WebKitWebView* view) {
  // Connected to the window, these run before its own handler hands the key to the page.
  g_object_set_data_full(G_OBJECT(view), kTabKey, new TabFocus,
                         +[](gpointer data) { delete static_cast<TabFocus*>(data); });
  g_signal_connect(window, "key-press-event", G_CALLBACK(on_key_press), view);
  gtk_widget_add_events(GTK_WIDGET(view), GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK);
  g_signal_connect_data(
      view, "scroll-event", G_CALLBACK(on_scroll), new WheelZoom,
      +[](gpointer data, GClosure*) { delete static_cast<WheelZoom*>(data); }, GConnectFlags{});
}

}  // namespace shell::keys
