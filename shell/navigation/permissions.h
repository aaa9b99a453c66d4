#pragma once
// What a window's pages may ask of the desktop: the panel's own origins (and the shell's own
// scheme) may show desktop notifications, and a click on one raises the window; every other
// origin, and every other permission (location, camera, microphone and the rest), is refused at
// once, without asking the user.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "shell/navigation/navigation.h"

namespace shell::permissions {

// Call before `view` loads anything. `window` holds the view.
void attach(WebKitWebView* view, GtkWindow* window, const navigation::Trust& trust,
            const std::string& local_scheme);

}  // namespace shell::permissions
