#pragma once
// POSIX path arithmetic on strings: no file system access. '/' is the only separator.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace shell::services::path {

bool is_absolute(std::string_view path);
// Collapses repeated separators, "." and "..": "/a//b/../c/" -> "/a/c/". "" -> ".".
// ".." above the root of an absolute path stays at the root; a relative path keeps leading "..".
std::string normalize(std::string_view path);
// Joins the non-empty pieces with '/' and normalises; nothing left -> ".".
std::string join(std::span<const std::string> pieces);
// Right to left until a piece is absolute, then against `cwd`; normalised, no trailing '/'.
std::string resolve(std::span<const std::string> pieces, std::string_view cwd);
// Everything before the last piece: "/a/b/" -> "/a", "a" -> ".", "/" -> "/".
std::string dirname(std::string_view path);
// The last piece, without trailing separators; `ext` is cut off when the piece ends with it
// and is longer than it.
std::string basename(std::string_view path, std::string_view ext = {});
// From the last '.' of the last piece: "a.tar.gz" -> ".gz"; "" when there is none, or when the
// only '.' starts the piece (".profile").
std::string extname(std::string_view path);

}  // namespace shell::services::path
