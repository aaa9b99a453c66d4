// ASCII classes, lower-casing and case-blind comparison, as the URL parser, the update names,
// the local origin's content types and the shell's services use them.

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "text/ascii.h"

namespace {

// Every byte, as a char (negative above 0x7F here) and as a code point, against the C locale's
// classes; nothing above ASCII is in any class.
TEST(Ascii, ClassesOfEveryByteAreTheCLocales) {
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    const char c = static_cast<char>(b);
    const bool ascii = b < 0x80;
    EXPECT_EQ(text::is_ascii_digit(c), ascii && std::isdigit(b) != 0);
    EXPECT_EQ(text::is_ascii_alpha(c), ascii && std::isalpha(b) != 0);
    EXPECT_EQ(text::is_ascii_upper_alpha(c), ascii && std::isupper(b) != 0);
    EXPECT_EQ(text::is_ascii_lower_alpha(c), ascii && std::islower(b) != 0);
    EXPECT_EQ(text::is_ascii_alphanumeric(c), ascii && std::isalnum(b) != 0);
    EXPECT_EQ(text::is_ascii_hex_digit(c), ascii && std::isxdigit(b) != 0);
    EXPECT_EQ(text::is_ascii_alpha(static_cast<char32_t>(b)), ascii && std::isalpha(b) != 0);
    EXPECT_EQ(text::to_ascii_lowercase(c), ascii ? static_cast<char>(std::tolower(b)) : c);
    const auto digit = std::string_view("0123456789abcdef").find(static_cast<char>(std::tolower(b)));
    const int hex = ascii && std::isxdigit(b) ? static_cast<int>(digit) : -1;
    EXPECT_EQ(text::hex_digit_value(c), hex);
  }
  // Code points whose low byte or case mapping looks like a letter, and the end marker.
  for (const char32_t c : {U'\u0141', U'\u0130', U'\u212A', U'\uFF21', U'\U00010041', U'\U00010030',
                           static_cast<char32_t>(-1)}) {
    EXPECT_FALSE(text::is_ascii_alphanumeric(c)) << static_cast<unsigned long>(c);
    EXPECT_FALSE(text::is_ascii_hex_digit(c)) << static_cast<unsigned long>(c);
    EXPECT_EQ(text::hex_digit_value(c), -1) << static_cast<unsigned long>(c);
  }
  EXPECT_FALSE(text::is_ascii_digit(-1));
}

TEST(Ascii, LowerCasingTouchesOnlyAsciiLetters) {
  EXPECT_EQ(text::to_ascii_lowercase("GdkX11"), "gdkx11");
  EXPECT_EQ(text::to_ascii_lowercase("Setup2.EXE"), "setup2.exe");
  EXPECT_EQ(text::to_ascii_lowercase("@[`{AZ"), "@[`{az");
  EXPECT_EQ(text::to_ascii_lowercase("\xC3\x84\xC3\x96-\xC4\xB0"), "\xC3\x84\xC3\x96-\xC4\xB0");  // ÄÖ-İ
  EXPECT_EQ(text::to_ascii_lowercase(std::string("A\0B", 3)), std::string("a\0b", 3));
  EXPECT_EQ(text::to_ascii_lowercase(""), "");
}

TEST(Ascii, IsAsciiSeesEveryByte) {
  EXPECT_TRUE(text::is_ascii(""));
  EXPECT_TRUE(text::is_ascii(std::string("a\0\x7F", 3)));
  EXPECT_FALSE(text::is_ascii("\x80"));
  EXPECT_FALSE(text::is_ascii("exampl\xC3\xA9.com"));
}

TEST(Ascii, CaseBlindComparison) {
  struct Case {
    std::string a, b;
    bool equal;
    bool ends_with;  // whether a ends with b, ignoring case
  };
  const std::vector<Case> cases = {
      {"%2E", "%2e", true, true},
      {"%2e%2E", "%2E%2e", true, true},
      {"", "", true, true},
      {"abc", "abd", false, false},
      {"abc", "ab", false, false},
      {"@", "`", false, false},  // 0x40 and 0x60 differ by the case bit, but are no letters
      {"[", "{", false, false},
      {"\xC3\x84", "\xC3\xA4", false, false},  // Ä and ä: non-ASCII has no case here
      {"Setup2.EXE", ".exe", false, true},
      {"a.APPIMAGE", ".AppImage", false, true},
      {"exe", ".exe", false, false},  // shorter than the ending
      {"x.ex", ".exe", false, false},
      {"notes.exe.txt", ".exe", false, false},
      {".DEB", ".deb", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " | " + c.b);
    EXPECT_EQ(text::equals_ignoring_ascii_case(c.a, c.b), c.equal);
    EXPECT_EQ(text::equals_ignoring_ascii_case(c.b, c.a), c.equal);
    EXPECT_EQ(text::ends_with_ignoring_ascii_case(c.a, c.b), c.ends_with);
  }
  static_assert(text::equals_ignoring_ascii_case("HTTP", "http"));
}

}  // namespace
