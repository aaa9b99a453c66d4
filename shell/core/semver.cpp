/*
 * Parses semantic version text into its parts and writes them back. The parser cuts from the
 * right: build metadata at the first '+', then the pre-release at the first '-', and what remains
 * must be three dotted numbers. That order matters because build metadata may itself hold hyphens
 * and dots, and a pre-release may hold dots. Helpers return a bare reason, which the parser wraps
 * with the whole input text.
 */
#include "shell/core/semver.h"

#include <charconv>

#include "text/ascii.h"

namespace shell {
namespace {

bool is_ident_char(char c) { return text::is_ascii_alphanumeric(c) || c == '-'; }

std::expected<std::uint64_t, std::string> parse_number(std::string_view part,
                                                       std::string_view what) {
  if (part.empty()) return std::unexpected(std::string(what) + " is empty");
  // Checking every digit first means the conversion below can fail only by overflow, so "too
  // large" is then the true reason.
  for (char c : part) {
    if (!text::is_ascii_digit(c)) return std::unexpected(std::string(what) + " is not a number");
  }
  // A lone "0" passes; "01" does not.
  if (part.size() > 1 && part.front() == '0') {
    return std::unexpected(std::string(what) + " has a leading zero");
  }
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (ec != std::errc() || end != part.data() + part.size()) {
    return std::unexpected(std::string(what) + " is too large");
  }
  return value;
}

// Dot-separated identifiers; `numeric_rule` forbids leading zeros in all-digit identifiers.
std::expected<void, std::string> check_identifiers(std::string_view list, std::string_view what,
                                                   bool numeric_rule) {
  // Each round takes the text up to the next dot. After a trailing dot, as in "rc.", the next
  // identifier is empty and is refused, as is an empty list.
  std::size_t start = 0;
  while (true) {
    std::size_t dot = list.find('.', start);
    std::string_view ident = list.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (ident.empty()) return std::unexpected(std::string(what) + " has an empty identifier");
    bool all_digits = true;
    for (char c : ident) {
      if (!is_ident_char(c)) {
        return std::unexpected(std::string(what) + " has a character outside [0-9A-Za-z-]");
      }
      all_digits = all_digits && text::is_ascii_digit(c);
    }
    // In a pre-release "01" is refused, while "0" and "01a" pass. Build metadata skips this rule,
    // so "001" is fine there.
    if (numeric_rule && all_digits && ident.size() > 1 && ident.front() == '0') {
      return std::unexpected(std::string(what) + " has a numeric identifier with a leading zero");
    }
    if (dot == std::string_view::npos) return {};
    start = dot + 1;
  }
}

}  // namespace

std::expected<SemVer, std::string> parse_semver(std::string_view text) {
  auto fail = [&](std::string reason) {
    return std::unexpected("invalid semantic version \"" + std::string(text) + "\": " + reason);
  };
  SemVer version;
  std::string_view rest = text;

  // A second '+' lands inside the build part and is refused there as a character outside the set.
  if (std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
    std::string_view build = rest.substr(plus + 1);
    if (auto ok = check_identifiers(build, "build metadata", false); !ok) return fail(ok.error());
    version.build = std::string(build);
    // Cut before the search for '-', so "1.0.0+a-b" has build "a-b" and no pre-release.
    rest = rest.substr(0, plus);
  }
  // The pre-release part starts at the first '-'; later hyphens belong to its identifiers.
  if (std::size_t dash = rest.find('-'); dash != std::string_view::npos) {
    std::string_view pre = rest.substr(dash + 1);
    if (auto ok = check_identifiers(pre, "pre-release", true); !ok) return fail(ok.error());
    version.pre = std::string(pre);
    rest = rest.substr(0, dash);
  }

  std::size_t first = rest.find('.');
  std::size_t second = first == std::string_view::npos ? first : rest.find('.', first + 1);
  if (second == std::string_view::npos || rest.find('.', second + 1) != std::string_view::npos) {
    return fail("expected MAJOR.MINOR.PATCH");
  }
  auto major = parse_number(rest.substr(0, first), "major");
  if (!major) return fail(major.error());
  // In "1.20.3" the dots are at 1 and 4, so the length is 4 - 1 - 1 = 2 and the part is "20". For
  // "1..3" it is 0, which is reported as an empty minor.
  auto minor = parse_number(rest.substr(first + 1, second - first - 1), "minor");
  if (!minor) return fail(minor.error());
  auto patch = parse_number(rest.substr(second + 1), "patch");
  if (!patch) return fail(patch.error());
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

// Separators are added only for parts that are present, so a version that was parsed comes back as
// the same text. Fields filled in by hand are written without being checked.
std::string to_string(const SemVer& version) {
  std::string out = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                    std::to_string(version.patch);
  if (!version.pre.empty()) out += "-" + version.pre;
  if (!version.build.empty()) out += "+" + version.build;
  return out;
}

}  // namespace shell
