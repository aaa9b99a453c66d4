#pragma once
// Semantic versions (https://semver.org/, 2.0.0) as the package information holds them.

#include <expected>
#include <string>
#include <string_view>

#include "shell/core/context.h"

namespace shell {

// Parses "MAJOR.MINOR.PATCH[-PRE][+BUILD]". Numeric parts have no leading zeros; pre-release and
// build identifiers are non-empty runs of [0-9A-Za-z-], and numeric pre-release identifiers
// have no leading zeros either. Failure: "invalid semantic version \"{text}\": {reason}".
std::expected<SemVer, std::string> parse_semver(std::string_view text);

// The canonical text of a version ("1.0.0", "2.1.3-rc.1+build.5").
std::string to_string(const SemVer& version);

}  // namespace shell
