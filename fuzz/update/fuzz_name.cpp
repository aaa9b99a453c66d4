// Whatever the page calls its installer, the staged name is a safe single file name of a kind
// we accept, and it is what is left of the last segment.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "src/update/installer.h"

namespace {

bool allowed(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// True when `needle` is a subsequence of `haystack`: the name only ever drops characters.
bool is_subsequence(std::string_view needle, std::string_view haystack) {
  std::size_t at = 0;
  for (char c : haystack) {
    if (at < needle.size() && needle[at] == c) ++at;
  }
  return at == needle.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string filename(reinterpret_cast<const char*>(data), size);
  auto staged = update::staged_name(filename);
  if (!staged) {
    if (staged.error() != "bad installer name" && staged.error() != "unsupported installer kind") std::abort();
    return 0;
  }
  const std::string& n = staged->name;
  if (n.empty() || n.size() > update::kMaxStagedNameLength) std::abort();
  if (n.front() == '.' || n.back() == '.') std::abort();
  for (char c : n) {
    if (!allowed(c)) std::abort();
  }
  // Its kind's ending ends it, and no row tried before that one matches (the kinds are the
  // installer table's, so a new kind needs nothing here).
  const std::string l = lower(n);
  if (!l.ends_with(update::installer(staged->kind).suffix)) std::abort();
  for (const update::Installer& row : update::kInstallers) {
    if (row.kind == staged->kind) break;
    if (l.ends_with(row.suffix)) std::abort();
  }
  const std::size_t cut = filename.find_last_of("/\\");
  const std::string_view last = cut == std::string::npos ? std::string_view(filename)
                                                         : std::string_view(filename).substr(cut + 1);
  if (!is_subsequence(n, last)) std::abort();
  return 0;
}
