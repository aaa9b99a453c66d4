#pragma once
// Downloads started by a window's pages: saved into the user's download folder under a name that
// replaces nothing, our own partial file removed when one fails, and a bar above the page for
// each, with its name, "Open", "Show in folder" and a dismiss button.

#include <string>

// Only pointers to these cross this header.
typedef struct _GtkBox GtkBox;
typedef struct _WebKitWebView WebKitWebView;

namespace shell::downloads {

// Takes every download that `view` starts; their bars go at the top of `column`, the vertical
// box that holds the view.
void attach(WebKitWebView* view, GtkBox* column);

// The folder downloads go to: the user's XDG download directory, or the home directory where
// none is set (as xdg-user-dir answers).
std::string folder();

}  // namespace shell::downloads
