#pragma once
// Keeps a web view's main frame on the trusted origins of shell/navigation.h and hands every
// other destination to the desktop: links, redirects, new-window requests (target=_blank,
// window.open) and the context menu alike. Frames inside the page go where their page sends
// them; the access check is what guards them.

#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <string_view>

#include "shell/navigation/navigation.h"

namespace shell::navigation {

struct Guarded {
  Trust trust;
  std::string local_scheme;
  // Where the compiled content rules are kept (created 0700 when missing); a rule list the
  // program has compiled once is loaded from there on later starts.
  std::string rule_store;
  bool developer_tools = false;
};

// Call before `view` loads anything; the guard lives as long as the view.
void guard(WebKitWebView* view, Guarded options);

// Told of a URL the desktop could not open: no handler would start for it, or the one that
// started ended at once with a failure.
using HandOffFailed = std::function<void(const std::string& url)>;

// Gives `url` to the user's default handler for its scheme, or drops it (destination()).
void hand_off(std::string_view url, HandOffFailed failed = {});

// Whom the guard of `view` tells of the URLs it handed on that the desktop could not open.
void on_hand_off_failure(WebKitWebView* view, HandOffFailed failed);

// Takes out of `menu` what the window does not do: opening anything in a new window, and the
// inspector unless the developer tools are on.
void prune_context_menu(WebKitContextMenu* menu, bool developer_tools);

}  // namespace shell::navigation
