#pragma once
// Turning a page-given installer name into a safe file name, and the installer kinds we accept.

#include <expected>
#include <string>
#include <string_view>

namespace update {

enum class InstallerKind { WindowsProgram, WindowsPackage, AppImage, DebianPackage };

// The last path segment of `filename` ('/' and '\' both separate), reduced to ASCII letters,
// digits, '-', '.', '_' with the dots at both ends removed. Fails with "bad installer name"
// (empty or longer than 128) or "unsupported installer kind". The name keeps its letter case.
std::expected<std::string, std::string> staged_name(std::string_view filename);

// The kind by the ending of the ASCII-lower-cased name, or unexpected when none matches.
std::expected<InstallerKind, std::string> installer_kind(std::string_view name);

inline constexpr std::size_t kMaxStagedNameLength = 128;

}  // namespace update
