#pragma once
// Registers the local origin with a web context: every talvo://localhost/<path> request of its
// web views is answered from the asset table.

#include <webkit2/webkit2.h>

#include "shell/core/context.h"

namespace shell::local {

// `assets` must outlive the context. Call before any web view of `context` loads anything.
void register_scheme(WebKitWebContext* context, const AssetTable& assets);

}  // namespace shell::local
