/*
 * Checks shell::acl::glob_match against a table of patterns and labels, each row holding the
 * answer it wants. One parameterised test runs once per row, so a wrong row fails by itself and
 * the others still run. A separate test pairs a pattern full of stars with a long label, where the
 * cost of matching counts as well as the answer.
 */
#include <gtest/gtest.h>

#include <string>

#include "shell/acl/acl.h"

namespace {

struct GlobCase {
  const char* pattern;
  const char* label;
  bool matches;
};

class GlobTest : public testing::TestWithParam<GlobCase> {};

TEST_P(GlobTest, MatchesWholeLabel) {
  const auto& c = GetParam();
  // Exact-size copies, so a read past either end shows under AddressSanitizer.
  std::string pattern(c.pattern), label(c.label);
  // The quotes keep an empty pattern or label visible in a failure.
  EXPECT_EQ(shell::acl::glob_match(pattern, label), c.matches)
      << "pattern \"" << c.pattern << "\" label \"" << c.label << "\"";
}

// Some rows make the matcher go back: for "*ab" on "aab", a star that takes nothing matches the
// first 'a', then meets 'a' where 'b' is due, so it has to take one character and try again.
INSTANTIATE_TEST_SUITE_P(
    Cases, GlobTest,
    testing::Values(
        // Plain text matches itself only, whole.
        GlobCase{"main", "main", true}, GlobCase{"main", "main2", false},
        GlobCase{"main", "mai", false}, GlobCase{"main", "Main", false},
        GlobCase{"", "", true}, GlobCase{"", "a", false},
        // Stars.
        GlobCase{"*", "", true}, GlobCase{"*", "any label", true}, GlobCase{"m*n", "main", true},
        GlobCase{"m*n", "mains", false}, GlobCase{"*a", "bbba", true}, GlobCase{"**", "x", true},
        GlobCase{"a**b", "ab", true}, GlobCase{"a*b*c", "aXbYc", true},
        GlobCase{"a*b*c", "aXbY", false}, GlobCase{"*ab", "aab", true},
        GlobCase{"a*", "", false},
        // Question marks.
        GlobCase{"?ain", "main", true}, GlobCase{"?", "", false}, GlobCase{"??", "a", false},
        GlobCase{"*?", "a", true},
        // Bracket expressions.
        GlobCase{"[mn]ain", "nain", true}, GlobCase{"[mn]ain", "rain", false},
        GlobCase{"[!m]ain", "main", false}, GlobCase{"[!m]ain", "rain", true},
        GlobCase{"[^m]ain", "xain", true}, GlobCase{"w[0-9]", "w5", true},
        GlobCase{"w[0-9]", "wa", false}, GlobCase{"w[a-cx-z]", "wy", true},
        GlobCase{"[]]", "]", true}, GlobCase{"[!]]", "]", false}, GlobCase{"[!]]", "a", true},
        GlobCase{"[a-]", "-", true}, GlobCase{"[!a]", "", false},
        // A bracket that never closes is an ordinary '['.
        GlobCase{"[abc", "[abc", true}, GlobCase{"[abc", "a", false},
        GlobCase{"*[0-9]", "win-7", true}, GlobCase{"*[0-9]", "win-", false}));

TEST(GlobTest, ManyStarsOnAFailingLabelFinish) {
  // Backtracking over every star would take exponential time here.
  const std::string pattern = "a*a*a*a*a*a*a*a*a*a*a*a*b";
  // Without a 'b' the last literal can never match. The test sets no time limit, so a matcher that
  // tries every split hangs here and does not fail.
  const std::string label(20000, 'a');
  EXPECT_FALSE(shell::acl::glob_match(pattern, label));
  EXPECT_TRUE(shell::acl::glob_match(pattern, label + "b"));
}

}  // namespace
