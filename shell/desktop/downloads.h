#pragma once
// Downloads started by a window's pages: saved into the user's download folder under a name that
// replaces nothing, our own partial file removed when one fails or is cancelled, and a bar above
// the page for each: with its name and "Cancel" while it runs, "Open", "Show in folder" and a
// dismiss button once it is saved. Downloads that no user gesture started are taken only from
// the panel's own pages.

#include <functional>
#include <string>
#include <string_view>

// Only pointers to these cross this header.
typedef struct _GtkBox GtkBox;
typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace shell::downloads {

struct Options {
  // Whether `url` is one of the panel's own pages, whose documents may start downloads without
  // a user gesture.
  std::function<bool(std::string_view url)> own_page;
};

// Takes every download that `view` starts; their bars go at the top of `column`, the vertical
// box that holds the view, in `window`.
void attach(WebKitWebView* view, GtkBox* column, GtkWindow* window, Options options);

// How many downloads of `view` are still running, those already cancelled left out.
int running(WebKitWebView* view);

// Cancels every download of `view` that still runs, as its bar's Cancel does (the log says so,
// and what it wrote is removed); `then` runs from the loop once they all have ended, those
// cancelled before included. False, and `then` never runs, when there was none to wait for.
bool cancel_running(WebKitWebView* view, std::function<void()> then);

// A bar of the same kind above the page of `view`, which says that the desktop could not open
// the link `url`.
void tell_not_opened(WebKitWebView* view, std::string_view url);

// The folder downloads go to: the user's XDG download directory, or the home directory where
// none is set (as xdg-user-dir answers).
std::string folder();

}  // namespace shell::downloads
