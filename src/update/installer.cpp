#include "src/update/installer.h"

#include <utility>

#include "text/ascii.h"

namespace update {
namespace {

bool is_kept(char c) { return text::is_ascii_alphanumeric(c) || c == '-' || c == '.' || c == '_'; }

constexpr bool rows_in_kind_order() {
  for (std::size_t i = 0; i < kInstallers.size(); ++i) {
    if (static_cast<std::size_t>(kInstallers[i].kind) != i) return false;
  }
  return true;
}
static_assert(rows_in_kind_order(), "installer(kind) reads the row at the kind's place");

}  // namespace

std::expected<InstallerKind, std::string> installer_kind(std::string_view name) {
  // The first ending that matches decides.
  for (const Installer& row : kInstallers) {
    if (text::ends_with_ignoring_ascii_case(name, row.suffix)) return row.kind;
  }
  return std::unexpected(std::string("unsupported installer kind"));
}

std::expected<StagedName, std::string> staged_name(std::string_view filename) {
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
  auto kind = installer_kind(name);
  if (!kind) return std::unexpected(std::move(kind.error()));
  return StagedName{std::move(name), *kind};
}

}  // namespace update
