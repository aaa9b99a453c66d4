#pragma once
// The shell's local origin, talvo://localhost/<path>, served from the asset table. These are
// the parts without GTK: decoding a stored asset and choosing its content type.

#include <expected>
#include <string>
#include <string_view>

#include "shell/core/context.h"

namespace shell::local {

inline constexpr std::string_view kScheme = "talvo";
inline constexpr std::string_view kHost = "localhost";

// The URL of a local asset; `path` is taken from the root, with or without its leading '/'.
std::string url_for(std::string_view path);

// Decompresses one complete Brotli stream (RFC 7932). A corrupt, truncated or over-long stream,
// or bytes after its end, give a failure text.
std::expected<std::string, std::string> brotli_decode(std::string_view stream);

// The content type for a path, from its extension (case-insensitive); unknown extensions and
// paths without one get application/octet-stream.
std::string_view content_type(std::string_view path);

struct Asset {
  std::string body;
  std::string_view content_type;
};

// Answers a request for `path` on `host` (both as the request URL gives them). Another host, a
// path the table does not hold and an asset that does not decode fail with a text that names
// the request; the caller turns that into a not-found error for the engine.
std::expected<Asset, std::string> serve(const AssetTable& assets, std::string_view host,
                                        std::string_view path);

}  // namespace shell::local
