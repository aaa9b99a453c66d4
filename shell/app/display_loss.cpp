// Apart from the rest of the shell: Xlib's header defines macros (None, Status, …) that clash
// with ordinary names.

#include "shell/app/display_loss.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <unistd.h>

#include <string>

#include "shell/support/log.h"

namespace shell::detail {

void say_when_the_display_goes(GdkDisplay* display) {
  if (display == nullptr) return;
  if (!GDK_IS_X11_DISPLAY(display)) {
    say_when_the_compositor_goes(display);
    return;
  }
  XSetIOErrorHandler(+[](Display* x) -> int {
    const char* name = x ? DisplayString(x) : nullptr;
    shell::log::failure(std::string("ending: lost the connection to the display ") +
                        (name ? name : "") + " (the X server went away)");
    _exit(1);
  });
}

}  // namespace shell::detail
