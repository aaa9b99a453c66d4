#pragma once
// Names for downloaded files: what a server suggests, made safe to create in the user's folder,
// and the numbered names tried when that one is taken ("report (1).pdf").

#include <cstddef>
#include <string>
#include <string_view>

namespace shell::downloads {

// Room left in a file name for the largest number we try, " (99999)".
inline constexpr std::size_t kMaxNameBytes = 255 - 8;
inline constexpr std::string_view kFallbackName = "download";

// One path segment made from `suggested`: valid UTF-8 (ill-formed bytes become U+FFFD), no '/',
// no control characters, no leading dots or blanks (no hidden files), no trailing dots or blanks,
// at most kMaxNameBytes bytes with its extension kept; "download" when nothing is left.
std::string safe_file_name(std::string_view suggested);

// The name itself for n == 0, otherwise the stem, " (n)" and the extension: "report (2).pdf",
// "notes (1)", "backup (1).tar.gz". `name` is a safe_file_name().
std::string numbered_name(std::string_view name, unsigned n);

}  // namespace shell::downloads
