#pragma once
// The parts of the shell context that are the same in every flavour of the program: the
// configuration record, the package information, the default window icon and the asset table.

#include <expected>
#include <string>
#include <string_view>

#include "shell/core/context.h"

namespace config {

// The command the package installs (packaging/ names the binary so), by which the program
// names itself: in --version, --help and as the log's identifier. The product name in lower
// case.
inline constexpr std::string_view kCommandName = "talvo-water";

shell::Config configuration();

// The version text parsed as a semantic version; the maker comes from the flavour's settings.
std::expected<shell::PackageInfo, std::string> package_info();

// The gettext domain of the program's messages, named after the program's binary.
const char* text_domain();

// Where the program's message catalogues are: the flavour's locale folder, a relative one
// taken from the folder of the running program.
std::string locale_dir();

// The 32 x 32 packaging icon, decoded to RGBA when the program was built.
shell::Icon default_icon();

// "/index.html", Brotli-compressed when the program was built.
shell::AssetTable assets();

}  // namespace config
