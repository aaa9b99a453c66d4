#pragma once
// What tells the desktop that a window is the program's: docks and compositors find the desktop
// entry "<identifier>.desktop", and its icon, by the X11 WM_CLASS and the Wayland app id, and a
// window manager without the entry shows the window's own icon. The panel window and the
// start-up failure's window are dressed alike.

#include <string>

#include "shell/core/context.h"
#include "shell/support/gobject.h"

typedef struct _GtkWindow GtkWindow;
typedef struct _GdkPixbuf GdkPixbuf;

namespace shell::identity {

// The icon's pixels as a pixbuf that borrows them (they are static program data); empty when
// there are none, or when they are not Icon::kSize square RGBA.
GRef<GdkPixbuf> pixbuf(const Icon& icon);

// Names the window after `identifier` (nothing when it is empty) and gives it `icon` (nothing
// when it is null). Before the window is mapped.
void dress(GtkWindow* window, const std::string& identifier, GdkPixbuf* icon);

}  // namespace shell::identity
