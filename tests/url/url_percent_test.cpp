// The percent-encode sets and percent-decoding.
#include <gtest/gtest.h>

#include "url/url.h"

namespace {

using url::EncodeSet;

// Checks percent-encoding set by set, and percent-decoding, against fixed strings. The encoder
// appends to its caller's string, so this wrapper gives it an empty one for each call, while the
// append test calls it directly to show that earlier text survives.
std::string encode(std::string_view s, EncodeSet set) {
  std::string out;
  url::percent_encode_append(out, s, set);
  return out;
}

TEST(PercentEncode, EachSetEncodesItsPrintableAscii) {
  // In the rows below only Component encodes '%' itself: "%41" becomes "%2541" there and stays
  // "%41" under the other sets.
  const std::string punct = " !\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~";
  struct Case {
    EncodeSet set;
    const char* expected;
  } cases[] = {
      {EncodeSet::C0Control, " !\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~"},
      {EncodeSet::Fragment, "%20!%22#$%&'()*+,-./:;%3C=%3E?@[\\]^_%60{|}~"},
      {EncodeSet::Query, "%20!%22%23$%&'()*+,-./:;%3C=%3E?@[\\]^_`{|}~"},
      {EncodeSet::SpecialQuery, "%20!%22%23$%&%27()*+,-./:;%3C=%3E?@[\\]^_`{|}~"},
      {EncodeSet::Path, "%20!%22%23$%&'()*+,-./:;%3C=%3E%3F@[\\]%5E_%60%7B|%7D~"},
      {EncodeSet::Userinfo, "%20!%22%23$%&'()*+,-.%2F%3A%3B%3C%3D%3E%3F%40%5B%5C%5D%5E_%60%7B%7C%7D~"},
      {EncodeSet::Component, "%20!%22%23%24%25%26'()*%2B%2C-.%2F%3A%3B%3C%3D%3E%3F%40%5B%5C%5D%5E_%60%7B%7C%7D~"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode(punct, c.set), c.expected) << static_cast<int>(c.set);
    // Letters and digits are never encoded; controls, DEL and non-ASCII always are.
    EXPECT_EQ(encode("aZ09", c.set), "aZ09");
    // The length is passed because the text starts with a zero byte, where a plain literal would
    // end.
    EXPECT_EQ(encode(std::string("\x00\x1f\x7f\xC3\xA9", 5), c.set), "%00%1F%7F%C3%A9");
  }
}

TEST(PercentEncode, AppendsToWhatIsThere) {
  std::string out = "x=";
  url::percent_encode_append(out, "a b", EncodeSet::Component);
  EXPECT_EQ(out, "x=a%20b");
}

TEST(PercentDecode, DecodesOnlyCompleteEscapes) {
  // The '%' that "%25" yields is not read again as the start of an escape, and "%s" and "%1G" stay
  // because 's' and 'G' are not hex digits.
  EXPECT_EQ(url::percent_decode("%25%s%1G"), "%%s%1G");
  EXPECT_EQ(url::percent_decode("%41%4a%4A"), "AJJ");
  EXPECT_EQ(url::percent_decode("%"), "%");
  EXPECT_EQ(url::percent_decode("a%4"), "a%4");
  EXPECT_EQ(url::percent_decode("%C3%BC%00"), std::string("\xC3\xBC\x00", 3));
}

}  // namespace
