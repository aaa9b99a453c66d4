#include "shell/download_name.h"

#include <cctype>

#include "url/utf8.h"

namespace shell::downloads {
namespace {

// Where the extension begins: the last dot that is not the first character, taking a ".tar"
// before it along ("backup.tar.gz"); npos when there is none.
std::size_t extension_start(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string_view::npos;
  constexpr std::string_view kTar = ".tar";
  if (dot > kTar.size()) {
    std::string_view before = name.substr(dot - kTar.size(), kTar.size());
    bool tar = true;
    for (std::size_t i = 0; i < kTar.size(); ++i) {
      if (std::tolower(static_cast<unsigned char>(before[i])) != kTar[i]) tar = false;
    }
    if (tar) return dot - kTar.size();
  }
  return dot;
}

// The longest prefix of `s` of at most `bytes` bytes that ends on a character boundary.
std::string_view utf8_prefix(std::string_view s, std::size_t bytes) {
  if (s.size() <= bytes) return s;
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end);
}

bool trimmed_at_ends(char c) { return c == '.' || c == ' '; }

}  // namespace

std::string safe_file_name(std::string_view suggested) {
  std::string name = url::to_scalar_values(suggested);
  for (char& c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '/' || byte < 0x20 || byte == 0x7F) c = '_';
  }
  std::size_t first = 0;
  while (first < name.size() && trimmed_at_ends(name[first])) ++first;
  std::size_t last = name.size();
  while (last > first && trimmed_at_ends(name[last - 1])) --last;
  name = name.substr(first, last - first);
  if (name.empty()) return std::string(kFallbackName);
  if (name.size() <= kMaxNameBytes) return name;

  // Too long: shorten the stem and keep a short extension, so the file still opens with the
  // program its kind calls for.
  constexpr std::size_t kMaxKeptExtension = 32;
  std::size_t ext = extension_start(name);
  if (ext == std::string::npos || name.size() - ext > kMaxKeptExtension) ext = name.size();
  const std::string_view extension = std::string_view(name).substr(ext);
  std::string shortened(utf8_prefix(std::string_view(name).substr(0, ext),
                                    kMaxNameBytes - extension.size()));
  while (!shortened.empty() && trimmed_at_ends(shortened.back())) shortened.pop_back();
  if (shortened.empty()) shortened = kFallbackName;
  return shortened + std::string(extension);
}

std::string numbered_name(std::string_view name, unsigned n) {
  if (n == 0) return std::string(name);
  std::size_t ext = extension_start(name);
  if (ext == std::string_view::npos) ext = name.size();
  return std::string(name.substr(0, ext)) + " (" + std::to_string(n) + ")" +
         std::string(name.substr(ext));
}

}  // namespace shell::downloads
