/*
 * Checks the version parser in both directions: accepted texts must split into the right fields
 * and print back unchanged, and refused texts must give an exact message. Each test walks a table,
 * so a new case is one more row.
 */
#include "shell/core/semver.h"

#include <gtest/gtest.h>

namespace {

// What a text must parse to. pre and build are written without their leading '-' and '+', and are
// empty when the text has no such part.
struct Valid {
  std::string_view text;
  std::uint64_t major, minor, patch;
  std::string_view pre, build;
};

TEST(SemVer, ParsesValidVersions) {
  const Valid cases[] = {
      {"1.0.0", 1, 0, 0, "", ""},
      {"0.0.0", 0, 0, 0, "", ""},
      {"10.20.30", 10, 20, 30, "", ""},
      {"1.2.3-rc.1", 1, 2, 3, "rc.1", ""},
      {"1.2.3-0.a-b.x-y-z", 1, 2, 3, "0.a-b.x-y-z", ""},
      {"1.2.3+build.5", 1, 2, 3, "", "build.5"},
      {"1.2.3-alpha+001", 1, 2, 3, "alpha", "001"},  // build identifiers may lead with zeros
      {"1.2.3---", 1, 2, 3, "--", ""},
      {"18446744073709551615.0.0", 18446744073709551615u, 0, 0, "", ""},
  };
  for (const auto& c : cases) {
    auto v = shell::parse_semver(c.text);
    // Stops at the first refused row, since the fields below cannot be read without a value. The
    // message is built only on failure, so error() is not called on a parsed version.
    ASSERT_TRUE(v.has_value()) << c.text << ": " << v.error();
    EXPECT_EQ(v->major, c.major) << c.text;
    EXPECT_EQ(v->minor, c.minor) << c.text;
    EXPECT_EQ(v->patch, c.patch) << c.text;
    EXPECT_EQ(v->pre, c.pre) << c.text;
    EXPECT_EQ(v->build, c.build) << c.text;
    // The separators are not stored in the fields, so printing must add '-' and '+' back just
    // where a part is present.
    EXPECT_EQ(shell::to_string(*v), c.text);
  }
}

TEST(SemVer, RefusesInvalidVersionsWithTheReason) {
  // Nothing is trimmed or skipped, so a leading blank or "v" makes major no number.
  // 18446744073709551616 is one above the largest 64-bit value. In "1.0.0+a+b" the second '+'
  // belongs to the build text and is refused there as a character.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "expected MAJOR.MINOR.PATCH"},
      {"1.0", "expected MAJOR.MINOR.PATCH"},
      {"1.0.0.0", "expected MAJOR.MINOR.PATCH"},
      {"01.0.0", "major has a leading zero"},
      {"1.00.0", "minor has a leading zero"},
      {"1..0", "minor is empty"},
      {"v1.0.0", "major is not a number"},
      {"1.0.x", "patch is not a number"},
      {" 1.0.0", "major is not a number"},
      {"18446744073709551616.0.0", "major is too large"},
      {"1.0.0-", "pre-release has an empty identifier"},
      {"1.0.0-a..b", "pre-release has an empty identifier"},
      {"1.0.0-01", "pre-release has a numeric identifier with a leading zero"},
      {"1.0.0-a_b", "pre-release has a character outside [0-9A-Za-z-]"},
      {"1.0.0+", "build metadata has an empty identifier"},
      {"1.0.0+a+b", "build metadata has a character outside [0-9A-Za-z-]"},
  };
  for (const auto& [text, reason] : cases) {
    auto v = shell::parse_semver(text);
    ASSERT_FALSE(v.has_value()) << text;
    EXPECT_EQ(v.error(), "invalid semantic version \"" + std::string(text) + "\": " +
                             std::string(reason));
  }
}

}  // namespace
