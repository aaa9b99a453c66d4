#pragma once
// Xlib's own handler for a lost display connection, and GDK's after it, end the process with
// status 1 and say nothing; a support person should find why the window went.

typedef struct _GdkDisplay GdkDisplay;

namespace shell::detail {

// On an X11 display, a lost connection is logged ("ending: lost the connection to the display
// :5 …") before the process ends with status 1. GDK's Wayland backend says so itself.
void say_when_the_display_goes(GdkDisplay* display);

}  // namespace shell::detail
