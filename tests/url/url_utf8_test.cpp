// Text as the URL standards read it, and as every result the shell hands back to a page.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "url/utf8.h"

namespace {

TEST(ScalarValues, EachMaximalIllFormedSubsequenceBecomesOneReplacement) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"/tmp/talvo-update/a.deb", "/tmp/talvo-update/a.deb"},
      {"", ""},
      {"\xD8\xA2\xE2\x82\xAC\xF0\x9F\x98\x80", "\xD8\xA2\xE2\x82\xAC\xF0\x9F\x98\x80"},  // valid 2, 3, 4
      {"a\x80" "b", "a" + r + "b"},                           // lone continuation
      {"\xC3", r},                                            // truncated at the end
      {"\xE2\x82", r},                                        // truncated 3-byte: one U+FFFD
      {"\xF0\x9F\x98", r},
      {"\xE2\x82" "a", r + "a"},
      {"\xC0\xAF", r + r},                                    // overlong lead bytes are never valid
      {"\xE0\x80\xAF", r + r + r},                            // overlong 3-byte
      {"\xF0\x80\x80\x80", r + r + r + r},                    // overlong 4-byte
      {"\xED\xA0\x80", r + r + r},                            // surrogate
      {"\xED\x9F\xBF", "\xED\x9F\xBF"},                       // last before the surrogates
      {"\xF4\x90\x80\x80", r + r + r + r},                    // above U+10FFFF
      {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},               // U+10FFFF itself
      {"\xF5\x80", r + r},
      {"\xFF\xFE", r + r},
      {"\xF0\x9F\x98" "\xF0\x9F\x98\x80", r + "\xF0\x9F\x98\x80"},
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", "a" + r + r + r + "b" + r + "c" + r + r + "d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    EXPECT_EQ(url::to_scalar_values(c.in), c.out);
    EXPECT_EQ(url::is_scalar_value_string(c.in), c.in == c.out);
  }
}

}  // namespace
