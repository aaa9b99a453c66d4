// Base64 under its two sets of rules: strict for the transport's byte bodies, lenient for
// installer pieces.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "text/base64.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

std::string as_string(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

struct Base64Case {
  std::string text;
  std::string bytes;  // expected output when ok
  bool ok;
};

TEST(Base64Lenient, Table) {
  const std::vector<Base64Case> cases = {
      {"", "", true},
      {"aGVsbG8=", "hello", true},
      {"aGVsbG8", "hello", true},                 // padding not required
      {"aGVsbA==", "hell", true},
      {"aGVsbA", "hell", true},
      {"aGVsb", "hel", true},                     // a lone last character adds no byte
      {"aGVsbAx", "hell\x0c", true},
      {"aGV\nsbG8\r\n=", "hello", true},          // line breaks anywhere
      {" a G\tV s b G 8 ", "hello", true},
      {"aGVs=!!!not base64", "hel", true},        // first '=' ends it, rest ignored
      {"=aGVsbG8", "", true},
      {"aGVs=bG8=", "hel", true},
      {"+/+/", std::string("\xfb\xff\xbf", 3), true},
      {"AAAA", std::string(3, '\0'), true},
      {"aGVs-bG8", "", false},                    // URL-safe alphabet is not ours
      {"aGVs_bG8", "", false},
      {"aGVsbG8\v", "", false},                   // only four white-space bytes are skipped
      {std::string("aGVs\0bG8", 8), "", false},
      {"aGVsbG8\xC3\xA9", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto result = text::decode_base64_lenient(c.text);
    ASSERT_EQ(result.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(as_string(*result), c.bytes);
    } else {
      EXPECT_EQ(result.error(), "bad base64");
    }
  }
}

TEST(Base64Lenient, ReservesThreeBytesPerFourCharactersPlusThree) {
  const std::string text(4000, 'A');
  auto out = text::decode_base64_lenient(text);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->size(), 3000u);
  EXPECT_GE(out->capacity(), 3003u);
}

TEST(Base64Strict, RoundTripsEveryByteAndRejectsStrays) {
  Bytes all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<std::uint8_t>(i));
  // Every byte value at every position of a group, from a known encoding.
  const std::string_view encoded =
      "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+P0BB"
      "QkNERUZHSElKS0xNTk9QUVJTVFVWV1hZWltcXV5fYGFiY2RlZmdoaWprbG1ub3BxcnN0dXZ3eHl6e3x9fn+AgYKD"
      "hIWGh4iJiouMjY6PkJGSk5SVlpeYmZqbnJ2en6ChoqOkpaanqKmqq6ytrq+wsbKztLW2t7i5uru8vb6/wMHCw8TF"
      "xsfIycrLzM3Oz9DR0tPU1dbX2Nna29zd3t/g4eLj5OXm5+jp6uvs7e7v8PHy8/T19vf4+fr7/P3+/w==";
  auto out = text::decode_base64_strict(encoded);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out, all);
  for (std::string_view bad : {"YQ", "YQ=", "Y===", "YQ==YQ==", "Y-8=", "YQ=a", "  YQ=="}) {
    const auto refused = text::decode_base64_strict(bad);
    ASSERT_FALSE(refused.has_value()) << bad;
    EXPECT_EQ(refused.error(), "bad base64") << bad;
  }
}

// The same texts under both rules, where the rules part.
TEST(Base64, StrictAndLenientRulesSideBySide) {
  struct Case {
    const char* name;
    std::string text;
    const char* strict;   // nullptr: refused
    const char* lenient;  // nullptr: refused
  } cases[] = {
      {"empty", "", "", ""},
      {"padded", "aGk=", "hi", "hi"},
      {"two padding characters", "aA==", "h", "h"},
      {"unpadded", "aGk", nullptr, "hi"},
      {"line break", "aGVs\nbG8=", nullptr, "hello"},
      {"padding inside", "aA==aA==", nullptr, "h"},
      {"text after the padding", "aGk=x", nullptr, "hi"},
      {"only padding", "====", nullptr, ""},
      {"a lone last character", "aGVsb", nullptr, "hel"},
      {"URL-safe alphabet", "-_-_", nullptr, nullptr},
      {"left-over bits not zero", "aGl=", "hi", "hi"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto strict = text::decode_base64_strict(c.text);
    const auto lenient = text::decode_base64_lenient(c.text);
    ASSERT_EQ(strict.has_value(), c.strict != nullptr);
    ASSERT_EQ(lenient.has_value(), c.lenient != nullptr);
    if (c.strict) {
      EXPECT_EQ(as_string(*strict), c.strict);
    }
    if (c.lenient) {
      EXPECT_EQ(as_string(*lenient), c.lenient);
    }
  }
}

}  // namespace
