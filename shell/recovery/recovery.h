#pragma once
// A web view that mends itself. A main-frame load that fails on the network, with TLS or at the
// resolver, or whose document answers 502, 503 or 504, shows our page (heal.h) at the URL that
// failed, and is tried again with back-off, at once when the network comes back; TLS failures
// are never bypassed. A web process that ends, or stops answering for 15 s, is replaced and the
// page reloaded; after three ends within a minute our page stays instead. While a page loads
// for longer than a moment, a thin bar along the top shows how far it has come.

#include <webkit2/webkit2.h>

#include <string_view>

namespace shell::recovery {

// Call once, before the view loads anything; what it sets up goes with the view. Our page
// speaks the user's language first, then the window's `language` (heal.h: page_languages).
void attach(WebKitWebView* view, std::string_view language);

}  // namespace shell::recovery
