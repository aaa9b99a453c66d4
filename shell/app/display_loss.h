#pragma once
// Xlib's own handler for a lost display connection, and GDK's after it, end the process with
// status 1 and say nothing (GDK's Wayland backend only that a read failed); a support person
// should find why the window went.

typedef struct _GdkDisplay GdkDisplay;

namespace shell::detail {

// A lost connection to the display is logged ("ending: lost the connection to the display :5
// (the X server went away)", or "… wayland-0 (the compositor went away)") before the process
// ends with status 1.
void say_when_the_display_goes(GdkDisplay* display);

// The Wayland half of it (display_loss_wayland.cpp): nothing for any other display.
void say_when_the_compositor_goes(GdkDisplay* display);

}  // namespace shell::detail
