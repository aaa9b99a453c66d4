#pragma once
// The installer kinds the shell accepts, a row each, and turning a page-given name into a safe
// staged file name of one of them. Everything that differs between kinds is in the row: a new
// kind is an enumerator and a row here, and nothing else.

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace update {

enum class InstallerKind { WindowsProgram, WindowsPackage, AppImage, DebianPackage };

struct Installer {
  InstallerKind kind;
  // The ending of the ASCII-lower-cased staged name; the rows are tried in order.
  std::string_view suffix;
  // How install starts it: the program that opens the staged file (looked up on PATH, the
  // staging path its one argument), or empty when the staged file is itself the program, run
  // with `arguments`.
  std::string_view opener;
  std::span<const std::string_view> arguments;
  // The mode install gives the file before verifying it, without write bits, so that what is
  // verified cannot change through a new opening; nullopt keeps the file's own mode less its
  // write bits.
  std::optional<mode_t> sealed_mode;

  // Started as the staged file itself, so it has to be staged where programs may run.
  constexpr bool runs_itself() const { return opener.empty(); }
};

inline constexpr std::string_view kWindowsInstallerArguments[] = {"/S", "/UPDATE", "/R"};

// In the order of InstallerKind, which is also the order the endings are tried in.
inline constexpr std::array<Installer, 4> kInstallers{{
    {InstallerKind::WindowsProgram, ".exe", "", kWindowsInstallerArguments, std::nullopt},
    {InstallerKind::WindowsPackage, ".msi", "", kWindowsInstallerArguments, std::nullopt},
    // Runnable once sealed: read and execute for everyone, whatever the umask made it.
    {InstallerKind::AppImage, ".appimage", "", {}, 0555},
    {InstallerKind::DebianPackage, ".deb", "xdg-open", {}, std::nullopt},
}};

// The row of `kind`.
constexpr const Installer& installer(InstallerKind kind) { return kInstallers[static_cast<std::size_t>(kind)]; }

// The kind by the ending of the ASCII-lower-cased name, or "unsupported installer kind".
std::expected<InstallerKind, std::string> installer_kind(std::string_view name);

inline constexpr std::size_t kMaxStagedNameLength = 128;

struct StagedName {
  std::string name;  // keeps its letter case
  InstallerKind kind;
};

// The last path segment of `filename` ('/' and '\' both separate), reduced to ASCII letters,
// digits, '-', '.', '_' with the dots at both ends removed, and its kind. Fails with "bad
// installer name" (empty or longer than 128) or "unsupported installer kind".
std::expected<StagedName, std::string> staged_name(std::string_view filename);

}  // namespace update
