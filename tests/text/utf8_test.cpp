// UTF-8 as every layer reads it: URLs, the pages' text, paths that go back to pages.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "text/utf8.h"

namespace {

// Bytes that could still have begun a valid sequence collapse into one U+FFFD, while a byte that
// cannot follow its lead leaves the lead on its own. So E2 82 gives one replacement, but ED A0 80
// gives three: A0 may not follow ED, and then A0 and 80 are strays.
TEST(Utf8Repair, EachMaximalIllFormedSubsequenceBecomesOneReplacement) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
  };
  // The last row mixes the rules: F1 80 80, E1 80 and C2 are three cut-off sequences and give
  // three replacements before "b". The lone 80 gives one before "c", and 80 BF gives two before
  // "d".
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
    EXPECT_EQ(text::repair_utf8(c.in), c.out);
    // Repair swaps ill-formed bytes for the valid bytes EF BF BD, so its output equals its input
    // exactly when the input was valid. The table therefore needs no separate validity column.
    EXPECT_EQ(text::is_valid_utf8(c.in), c.in == c.out);
  }
}

// Walks each input the way a caller would, adding the returned length to the offset. An ill-formed
// step reports the replacement character and how many bytes it used up: F0 9F 98 before "a" is one
// step of length 3, while C0 A0 is two steps of length 1.
TEST(Utf8Decode, CodePointAndLengthOfEachStep) {
  struct Step {
    char32_t code_point;
    std::size_t length;
    bool well_formed;
  };
  struct Case {
    const char* name;
    std::string in;
    std::vector<Step> steps;
  };
  const char32_t r = text::kReplacementCharacter;
  const std::vector<Case> cases = {
      {"ASCII, NUL included", std::string("a\0\x7F", 3), {{'a', 1, true}, {0, 1, true}, {0x7F, 1, true}}},
      {"the first and last of each length",
       "\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
       {{0x80, 2, true}, {0x7FF, 2, true}, {0x800, 3, true}, {0xFFFF, 3, true},
        {0x10000, 4, true}, {0x10FFFF, 4, true}}},
      {"Persian and an emoji", "\xD8\xB3\xF0\x9F\x98\x80", {{0x633, 2, true}, {0x1F600, 4, true}}},
      {"around the surrogates", "\xED\x9F\xBF\xEE\x80\x80", {{0xD7FF, 3, true}, {0xE000, 3, true}}},
      // An overlong space, which a decoder that only counts bits would take for white space.
      {"overlong space", "\xC0\xA0", {{r, 1, false}, {r, 1, false}}},
      {"overlong 3-byte", "\xE0\x9F\xBF", {{r, 1, false}, {r, 1, false}, {r, 1, false}}},
      {"surrogate", "\xED\xA0\x80", {{r, 1, false}, {r, 1, false}, {r, 1, false}}},
      {"above U+10FFFF", "\xF4\x90\x80\x80", {{r, 1, false}, {r, 1, false}, {r, 1, false}, {r, 1, false}}},
      {"a truncated sequence is one step", "\xF0\x9F\x98" "a", {{r, 3, false}, {'a', 1, true}}},
      {"truncated by the end", "\xE2\x82", {{r, 2, false}}},
      {"broken by a new lead", "\xE2\xD8\xB3", {{r, 1, false}, {0x633, 2, true}}},
      {"lone continuation", "\xBF", {{r, 1, false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An exact-size copy, so that a read past the end shows under a sanitiser.
    std::unique_ptr<char[]> exact(new char[c.in.size()]);
    std::copy(c.in.begin(), c.in.end(), exact.get());
    const std::string_view in(exact.get(), c.in.size());
    std::size_t at = 0;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      // Stops the test before decode_utf8 is asked to read at the end of the input, which happens
      // if earlier steps reported lengths that were too long.
      ASSERT_LT(at, in.size()) << "step " << i;
      const text::DecodedCodePoint d = text::decode_utf8(in, at);
      EXPECT_EQ(d.code_point, c.steps[i].code_point) << "step " << i;
      EXPECT_EQ(d.length, c.steps[i].length) << "step " << i;
      EXPECT_EQ(d.well_formed, c.steps[i].well_formed) << "step " << i;
      at += d.length;
    }
    // The listed steps must use up the whole input; without this, bytes left after the last step
    // would go unnoticed.
    EXPECT_EQ(at, in.size());
  }
}

}  // namespace
