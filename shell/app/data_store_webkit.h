#pragma once
// The one web context of the application: every web view is made with it, so that all of them
// share one store of website data, and whatever else concerns all pages (schemes, permissions,
// downloads) is connected to it in one place.

#include <webkit2/webkit2.h>

#include <expected>
#include <string>
#include <string_view>

#include "shell/support/gobject.h"

namespace shell::data {

// With an identifier, what pages store is kept across launches in its private directories
// under the XDG data and cache homes (see data_store.h), cookies in SQLite; launches side by
// side share it. Without one there is nothing to name the directories by, and nothing
// outlives the process. Fails with make_directories' text.
std::expected<GRef<WebKitWebContext>, std::string> new_web_context(std::string_view identifier);

}  // namespace shell::data
