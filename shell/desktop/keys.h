#pragma once
// The window's own keys, ahead of the page: reload, zoom, full screen, back and forward, print,
// close; and Ctrl+wheel zoom over the page.

#include <cstdint>
#include <span>

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace shell::keys {

enum class Action {
  None,  // not ours: the page gets the key
  Reload,
  ReloadBypassingCache,
  ZoomIn,
  ZoomOut,
  ZoomReset,
  ToggleFullScreen,
  Back,
  Forward,
  Print,
  Close,  // as the window's close button does
};

// What a key press does, from its key value and modifier state (GDK's), whatever other state
// bits (Num Lock, Caps Lock, mouse buttons) are set.
Action action_for(std::uint32_t keyval, std::uint32_t state);

// The same, for a physical key: `by_group` is what the key gives in each group (layout) of the
// keymap, in group order, at the level the state selects. A key whose own value is a letter of
// another script than Latin (Persian, Cyrillic, ...) counts as the first Latin layout's letter
// on that key, as browsers do, so that Ctrl+R stays on its key whatever layout is active; with
// no Latin layout in the keymap, as the US layout's letter at that `keycode` (XKB's, which X11
// and Wayland share). A keypad key that is no shortcut by its own value counts as the US
// keypad's key (Num Lock's value) at that keycode, whatever the layout gives.
Action action_for_key(std::uint32_t keyval, std::uint32_t state,
                      std::span<const std::uint32_t> by_group, std::uint32_t keycode);

// Handles the window's keys before the page sees them, and Ctrl+wheel over `view`.
void attach(GtkWindow* window, WebKitWebView* view);

}  // namespace shell::keys
