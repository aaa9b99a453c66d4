#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "src/speech/speech.h"

namespace {

TEST(RateStep, Table) {
  struct Case {
    float rate;
    std::int32_t step;
  } cases[] = {
      {1.0f, 0},     {0.5f, -50},   {0.75f, -25},  {0.875f, -13}, {1.125f, 13},
      {1.5f, 50},    {2.0f, 100},   {2.5f, 100},   {7.0f, 100},   {0.1f, -90},
      {0.05f, -90},  {0.0f, -90},   {-1.0f, -90},  {-0.0f, -90},  {1.005f, 0},
      {0.995f, 0},   {1.994f, 99},  {0.105f, -90}, {1.01f, 1},
      {std::numeric_limits<float>::infinity(), 100},
      {-std::numeric_limits<float>::infinity(), -90},
      {std::numeric_limits<float>::max(), 100},
      {std::numeric_limits<float>::denorm_min(), -90},
  };
  for (const auto& c : cases) EXPECT_EQ(speech::rate_step(c.rate), c.step) << "rate " << c.rate;
}

TEST(RateStep, Float32ArithmeticWithHalvesAwayFromZero) {
  // 0.115f - 1 is -88.5 exactly in float32 (double gives -88.4999998, banker's rounding -88);
  // 1.125 gives 12.5, which rounds to 13, not to the even 12.
  EXPECT_EQ(speech::rate_step(0.115f), -89);
  EXPECT_EQ(speech::rate_step(1.125f), 13);
  EXPECT_EQ(speech::rate_step(0.875f), -13);
  EXPECT_EQ(speech::rate_step(1.375f), 38);
}

TEST(RateStep, NanIsNormalRate) {
  // JSON cannot carry NaN, so no page can send one; should one arrive, speak at normal speed.
  EXPECT_EQ(speech::rate_step(std::nanf("")), 0);
}

TEST(LangHead, Table) {
  struct Case {
    const char* lang;
    const char* head;
  } cases[] = {
      {"fa-IR", "fa"}, {"en_US", "en"},       {"zh", "zh"},   {"", ""},
      {"-x", ""},      {"_x", ""},            {"EN-gb", "EN"}, {"sr_Latn-RS", "sr"},
      {"de-DE_x", "de"}, {"a b-c", "a b"},    {"фа-IR", "фа"},
  };
  for (const auto& c : cases) EXPECT_EQ(speech::lang_head(c.lang), c.head) << c.lang;
}

std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(ClipScalars, CountsScalarValuesNotBytes) {
  const std::string four = "\U0001F600";  // four bytes in UTF-8, two UTF-16 units
  const std::string farsi = "س";          // two bytes
  struct Case {
    std::string text;
    std::string clipped;
  } cases[] = {
      {"", ""},
      {"hello", "hello"},
      {repeat("a", 400), repeat("a", 400)},
      {repeat("a", 401), repeat("a", 400)},
      {repeat(four, 400), repeat(four, 400)},
      {repeat(four, 401), repeat(four, 400)},
      {repeat(farsi, 399) + four + "x", repeat(farsi, 399) + four},
      {repeat("a", 399) + four + four, repeat("a", 399) + four},
      {repeat(" ", 400) + "word", repeat(" ", 400)},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    // An exact-size copy, so that a read past the end shows under a sanitiser.
    std::unique_ptr<char[]> exact(new char[c.text.size() + 1]);
    std::copy(c.text.begin(), c.text.end(), exact.get());
    EXPECT_EQ(speech::clip_scalars(std::string_view(exact.get(), c.text.size())), c.clipped)
        << "length " << c.text.size();
  }
  EXPECT_EQ(speech::clip_scalars("abc\U0001F600d", 4), "abc\U0001F600");
  EXPECT_EQ(speech::clip_scalars("abc", 0), "");
}

TEST(IsBlank, UnicodeWhiteSpaceOnly) {
  // Every White_Space code point, one by one and all together.
  const char* white[] = {"\t",       "\n",       "\v",       "\f",       "\r",       " ",
                         "\u0085",   "\u00A0",   "\u1680",   "\u2000",   "\u2001",   "\u2002",
                         "\u2003",   "\u2004",   "\u2005",   "\u2006",   "\u2007",   "\u2008",
                         "\u2009",   "\u200A",   "\u2028",   "\u2029",   "\u202F",   "\u205F",
                         "\u3000"};
  std::string all;
  for (const char* w : white) {
    EXPECT_TRUE(speech::is_blank(w)) << "U+" << std::hex << static_cast<int>(static_cast<unsigned char>(w[0]));
    all += w;
  }
  EXPECT_TRUE(speech::is_blank(all));
  EXPECT_TRUE(speech::is_blank(""));

  // Look-alikes that are not White_Space, and real text around white space.
  const char* not_blank[] = {
      "\u200B",  // zero width space
      "\u200C",  // zero width non-joiner, common in Persian text
      "\u180E",  // Mongolian vowel separator (no longer White_Space)
      "\uFEFF",  // byte order mark
      "\u001C",  // information separator, white space to some libraries only
      "\u00AD",
      " x ",
      "\n\u0633\n",
      "\u3000.",
  };
  for (const char* s : not_blank) EXPECT_FALSE(speech::is_blank(s)) << s;
  EXPECT_FALSE(speech::is_blank(std::string(" \0 ", 3)));
  // Ill-formed UTF-8 is not white space either, an overlong space or tab included.
  EXPECT_FALSE(speech::is_blank("\xC2"));
  EXPECT_FALSE(speech::is_blank("\xE3\x80"));
  EXPECT_FALSE(speech::is_blank(" \x80 "));
  EXPECT_FALSE(speech::is_blank("\xC0\xA0"));
  EXPECT_FALSE(speech::is_blank("\xE0\x80\x89"));
}

}  // namespace
