#pragma once
// The window's own keys, ahead of the page: reload, zoom, full screen, back and forward, print,
// close; and Ctrl+wheel zoom over the page.

#include <cstdint>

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

// Handles the window's keys before the page sees them, and Ctrl+wheel over `view`.
void attach(GtkWindow* window, WebKitWebView* view);

}  // namespace shell::keys
