/*
 * Works out POSIX paths purely as text, so a result does not depend on whether the path exists.
 * normalize and resolve share one segment walk that yields a bare body without a leading or
 * trailing slash, and then put back the root or trailing slash they want; join hands its text to
 * normalize. dirname, basename and extname instead share one scan for the last piece and leave "."
 * and ".." in the text unresolved.
 */
#include "shell/services/path_ops.h"

#include <vector>

namespace shell::services::path {
namespace {

// The segments of `path` after dropping empty ones, "." and resolvable "..".
std::string normalize_segments(std::string_view path, bool allow_above_root) {
  std::vector<std::string_view> kept;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view segment = path.substr(start, end - start);
    start = end + 1;
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      // A kept ".." is not cancelled by the next one: "../../a" keeps both, while "a/../b" drops
      // "a" and leaves "b".
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else if (allow_above_root) {
        kept.push_back(segment);
      }
      continue;
    }
    kept.push_back(segment);
  }
  std::string out;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i != 0) out.push_back('/');
    out.append(kept[i]);
  }
  return out;
}

// The last piece's bounds, ignoring trailing separators: [begin, end); end 0 when none.
std::pair<std::size_t, std::size_t> last_piece(std::string_view path) {
  std::size_t end = path.size();
  while (end > 0 && path[end - 1] == '/') --end;
  // Without this return, end - 1 below would wrap round to the largest size.
  if (end == 0) return {0, 0};
  std::size_t slash = path.rfind('/', end - 1);
  return {slash == std::string_view::npos ? 0 : slash + 1, end};
}

}  // namespace

bool is_absolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

std::string normalize(std::string_view path) {
  if (path.empty()) return ".";
  const bool absolute = is_absolute(path);
  const bool trailing = path.back() == '/';
  std::string body = normalize_segments(path, !absolute);
  // An empty body means the segments cancelled out: "/.." gives "/", "a/../" gives "./" and "a/.."
  // gives ".".
  if (body.empty()) return absolute ? "/" : (trailing ? "./" : ".");
  if (trailing) body.push_back('/');
  return absolute ? "/" + body : body;
}

std::string join(std::span<const std::string> pieces) {
  std::string joined;
  for (const auto& piece : pieces) {
    if (piece.empty()) continue;
    if (!joined.empty()) joined.push_back('/');
    joined.append(piece);
  }
  return joined.empty() ? "." : normalize(joined);
}

std::string resolve(std::span<const std::string> pieces, std::string_view cwd) {
  std::string resolved;
  bool absolute = false;
  // Later pieces win: "/a", "/b", "c" stops at "/b" and gives "/b/c" without looking at "/a" or
  // `cwd`.
  for (auto it = pieces.rbegin(); it != pieces.rend() && !absolute; ++it) {
    if (it->empty()) continue;
    resolved = resolved.empty() ? *it : *it + "/" + resolved;
    absolute = is_absolute(*it);
  }
  if (!absolute) {
    resolved = resolved.empty() ? std::string(cwd) : std::string(cwd) + "/" + resolved;
    absolute = is_absolute(cwd);
  }
  std::string body = normalize_segments(resolved, !absolute);
  if (absolute) return "/" + body;
  return body.empty() ? "." : body;
}

std::string dirname(std::string_view path) {
  if (path.empty()) return ".";
  auto [begin, end] = last_piece(path);
  if (end == 0) return "/";  // only separators
  if (begin == 0) return ".";
  // Drops the whole run of separators before the last piece, so "a//b" gives "a" and not "a/".
  std::size_t stop = begin;
  while (stop > 0 && path[stop - 1] == '/') --stop;
  if (stop == 0) return "/";
  return std::string(path.substr(0, stop));
}

std::string basename(std::string_view path, std::string_view ext) {
  auto [begin, end] = last_piece(path);
  std::string_view piece = path.substr(begin, end - begin);
  if (!ext.empty() && piece.size() > ext.size() && piece.ends_with(ext))
    piece.remove_suffix(ext.size());
  return std::string(piece);
}

std::string extname(std::string_view path) {
  auto [begin, end] = last_piece(path);
  std::string_view piece = path.substr(begin, end - begin);
  std::size_t dot = piece.rfind('.');
  // ".." needs its own test because its last dot is at index 1; "a." passes and gives ".".
  if (dot == std::string_view::npos || dot == 0 || piece == "..") return "";
  return std::string(piece.substr(dot));
}

}  // namespace shell::services::path
