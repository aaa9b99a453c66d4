#include "src/update/names.h"

#include <array>
#include <utility>

namespace update {
namespace {

bool ends_with_ascii_ci(std::string_view text, std::string_view lower_suffix) {
  if (text.size() < lower_suffix.size()) return false;
  std::string_view tail = text.substr(text.size() - lower_suffix.size());
  for (std::size_t i = 0; i < tail.size(); ++i) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower_suffix[i]) return false;
  }
  return true;
}

bool is_kept(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

}  // namespace

std::expected<InstallerKind, std::string> installer_kind(std::string_view name) {
  // Tried in this order; the first ending that matches decides.
  static constexpr std::array<std::pair<std::string_view, InstallerKind>, 4> kSuffixes{{
      {".exe", InstallerKind::WindowsProgram},
      {".msi", InstallerKind::WindowsPackage},
      {".appimage", InstallerKind::AppImage},
      {".deb", InstallerKind::DebianPackage},
  }};
  for (const auto& [suffix, kind] : kSuffixes) {
    if (ends_with_ascii_ci(name, suffix)) return kind;
  }
  return std::unexpected(std::string("unsupported installer kind"));
}

std::expected<std::string, std::string> staged_name(std::string_view filename) {
  // 1. Only the last segment; both separators count, even mixed.
  if (auto cut = filename.find_last_of("/\\"); cut != std::string_view::npos) {
    filename.remove_prefix(cut + 1);
  }
  // 2. Keep the safe ASCII characters only; everything else vanishes without a trace.
  std::string name;
  name.reserve(filename.size());
  for (char c : filename) {
    if (is_kept(c)) name.push_back(c);
  }
  // 3. No leading or trailing dots (no hidden files, no "..").
  std::size_t first = name.find_first_not_of('.');
  if (first == std::string::npos) {
    name.clear();
  } else {
    std::size_t last = name.find_last_not_of('.');
    name = name.substr(first, last - first + 1);
  }
  // 4. Length bounds.
  if (name.empty() || name.size() > kMaxStagedNameLength) {
    return std::unexpected(std::string("bad installer name"));
  }
  // 5. The kind, ignoring letter case; 6. the name itself keeps its case.
  if (auto kind = installer_kind(name); !kind) return std::unexpected(std::move(kind.error()));
  return name;
}

}  // namespace update
