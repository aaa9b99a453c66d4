#pragma once
// The file a download goes into: the name a server suggests made safe, numbered when it is taken
// ("report (1).pdf"), the file made exclusively so that nothing in place is ever opened or
// replaced, and removed again only while the name still holds that very file.

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "shell/support/fd.h"

namespace shell::downloads {

// The largest number tried; the longest name a download keeps leaves room in a file name
// (NAME_MAX, 255 bytes) for that number, " (99999)", and for the suffix of the temporary file
// the engine writes beside it until the transfer ends.
inline constexpr unsigned kMaxNumber = 99999;
inline constexpr std::string_view kEngineSuffix = ".wkdownload";
inline constexpr std::size_t kMaxNameBytes = 255 - 8 - kEngineSuffix.size();
inline constexpr std::string_view kFallbackName = "download";

// One path segment made from `suggested`: valid UTF-8 (ill-formed bytes become U+FFFD), no '/',
// no control characters, no leading dots or blanks (no hidden files), no trailing dots or blanks,
// at most kMaxNameBytes bytes with its extension kept; "download" when nothing is left.
std::string safe_file_name(std::string_view suggested);

// `suggested` (the engine's name for a download, in which every format character became '_')
// with the zero width non-joiners and joiners of `original` (the name the server gave) back
// where the engine put '_' for them: Persian writes them inside words ("می‌..."),
// and a name without them reads wrong. Any other difference leaves `suggested` as it is, so
// the bidirectional controls the engine took out stay out.
std::string with_joiners(std::string_view suggested, std::string_view original);

// The name itself for n == 0, otherwise the stem, " (n)" and the extension: "report (2).pdf",
// "notes (1)", "backup (1).tar.gz". `name` is a safe_file_name().
std::string numbered_name(std::string_view name, unsigned n);

// A file made for a download, by name and by identity. The file is held open, so that its
// inode number cannot be given to another file while we compare against it.
struct Reserved {
  std::string name;  // as made: `name` or a numbered name after it
  std::string path;  // the folder joined with the name
  dev_t device = 0;
  ino_t inode = 0;
  Fd held;
};

// Makes an empty file named `name` (a safe_file_name()), or the first numbered name after it
// that is free, in the folder `dir`. Whatever already has a name, a file, a directory or a
// link (dangling or not), is passed over untouched. Failure: "{description} (os error {code})",
// or "every numbered name is taken".
std::expected<Reserved, std::string> reserve(const std::string& dir, const std::string& name);

// Takes the file `file.path` names now as the one to follow, when it is a regular file (not a
// link): WebKit writes a download into a file it makes in place of ours. False, with `file`
// unchanged, when the name holds anything else.
bool follow(Reserved& file);

// Removes the file if its name still holds the file of that identity; anything put in its
// place stays. True when it removed it.
bool remove_if_ours(const Reserved& file);

}  // namespace shell::downloads
