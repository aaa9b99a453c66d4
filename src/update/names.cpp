#include "src/update/names.h"

#include <array>
#include <utility>

#include "text/ascii.h"

namespace update {
namespace {

bool is_kept(char c) { return text::is_ascii_alphanumeric(c) || c == '-' || c == '.' || c == '_'; }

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
    if (text::ends_with_ignoring_ascii_case(name, suffix)) return kind;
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
