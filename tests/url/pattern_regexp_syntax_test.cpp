// The "v" flag's regular expression syntax, which regexp groups are checked by before
// std::regex, whose looser grammar takes "\H" for "H" and a lone "{" or "]" for itself.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "tests/url/url_test_support.h"
#include "url/pattern/regexp_syntax.h"

namespace {

using url::pattern_detail::check_regexp_syntax;
using url_test::ExactBuffer;

TEST(RegexpSyntax, AcceptsTheVFlagGrammar) {
  struct Case {
    std::string_view regexp;
    bool needs_unicode_sets_engine;
  };
  const Case cases[] = {
      {"a|b|", false},
      {"(?:ab)+?c*d??", false},
      {"a{2}b{2,}c{2,3}?", false},
      {"^a$\\bx\\B", false},
      {"(?=a)b(?!c)", false},
      {"(?<=a)b(?<!c)", false},
      {"(a)\\1", false},
      {"\\2(a)(b)", false},  // a back-reference may come before its group
      {"(?<year>\\d{4})\\k<year>", false},
      {"(?<$x_1>a)", false},
      {"(?<\\u0061b>a)\\k<ab>", false},  // the same name, written with an escape
      {"\\d\\D\\s\\S\\w\\W.", false},
      {"\\f\\n\\r\\t\\v\\cJ\\0\\x41\\u0041\\uD83D\\uDE00", false},
      {"\\^\\$\\\\\\.\\*\\+\\?\\(\\)\\[\\]\\{\\}\\|\\/", false},  // every identity escape
      {"[a-z0-9_]", false},
      {"[^\\/]+?", false},
      {"[^]", false},
      {"[]", false},
      {"[\\-\\&\\!\\#\\%\\,\\:\\;\\<\\=\\>\\@\\`\\~]", false},
      {"[\\b\\d\\n\\x41-\\x5A]", false},
      {"[&!#%,:;<=>@`~]", false},  // single punctuators are plain
      {"[\\]\\[\\(\\)\\{\\}\\/\\|]", false},
      {"caf\xC3\xA9[\xC3\xA0-\xC3\xBF]", false},
      {"[[a-z]]", true},
      {"[[a-z]--a]", true},
      {"[\\d&&[0-1]]", true},
      {"[\\q{abc|d|}]", true},
      {"\\p{L}\\P{Script=Greek}", true},
      {"[\\p{Lu}]", true},
      {"\\u{1F600}", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.regexp);
    const ExactBuffer buffer(c.regexp);
    const auto syntax = check_regexp_syntax(buffer.view());
    ASSERT_TRUE(syntax) << syntax.error();
    EXPECT_EQ(syntax->needs_unicode_sets_engine, c.needs_unicode_sets_engine);
  }
}

TEST(RegexpSyntax, ReportsTheLargestRepetitionCount) {
  struct Case {
    std::string_view regexp;
    std::uint64_t count;
  };
  const Case cases[] = {
      {"a*b+c?", 0},
      {"a{3}", 3},
      {"a{2,}", 2},
      {"a{1,7}(?:b{9})", 9},
      {"a{0,31111111111111111111}", UINT32_MAX},  // saturates
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.regexp);
    const auto syntax = check_regexp_syntax(c.regexp);
    ASSERT_TRUE(syntax) << syntax.error();
    EXPECT_EQ(syntax->largest_repetition_count, c.count);
  }
}

TEST(RegexpSyntax, RefusesWhatTheVFlagRefuses) {
  struct Case {
    std::string_view regexp, error;
  };
  const Case cases[] = {
      // Identity escapes are only for syntax characters and '/'.
      {"(\\H)", "'\\' before 'H' is no escape at offset 1"},
      {"\\m", "'\\' before 'm' is no escape"},
      {"\\-", "'\\' before '-' is no escape"},
      {"\\\xC3\xA9", "'\\' before '\xC3\xA9' is no escape"},
      {"\\", "'\\' at the end"},
      {"[\\1]", "'\\' before '1' is no escape"},
      // Quantifiers need an atom, and braces are no pattern characters.
      {"a{", "incomplete quantifier at offset 1"},
      {"a{1", "incomplete quantifier"},
      {"a{,1}", "incomplete quantifier"},
      {"{", "nothing to repeat at offset 0"},
      {"a|*", "nothing to repeat at offset 2"},
      {"a**", "nothing to repeat"},
      {"^*", "nothing to repeat"},
      {"\\b+", "nothing to repeat"},
      {"(?=a)*", "nothing to repeat"},
      {"(?<!a){2}", "nothing to repeat"},
      {"}", "lone '}'"},
      {"]", "lone ']'"},
      {"a{2,1}", "quantifier bounds out of order"},
      // Escapes with a form of their own.
      {"\\c", "'\\c' without a letter"},
      {"\\c1", "'\\c' without a letter"},
      {"\\01", "octal escape"},
      {"\\x4", "'\\x' without two hex digits"},
      {"\\u12", "'\\u' without four hex digits"},
      {"\\u{110000}", "above U+10FFFF"},
      {"\\u{}", "incomplete '\\u{...}'"},
      {"\\u{41", "incomplete '\\u{...}'"},
      {"\\pL", "'\\p' without '{'"},
      {"\\p{}", "invalid property escape"},
      {"\\p{L", "invalid property escape"},
      // Groups and references.
      {"(a", "unterminated group at offset 0"},
      {"a)", "unmatched ')' at offset 1"},
      {"(?R)", "unknown group kind"},
      {"(?i:a)", "unknown group kind"},
      {"(?<>a)", "empty group name"},
      {"(?<1a>a)", "invalid group name"},
      {"(?<a", "unterminated group name"},
      {"\\1", "back-reference to a group that does not exist at offset 0"},
      {"(a)\\2", "back-reference to a group that does not exist"},
      {"(?:a)\\1", "back-reference to a group that does not exist"},
      {"\\k<n>", "back-reference to a group name that does not exist"},
      {"(?<n>a)\\k<m>", "back-reference to a group name that does not exist"},
      {"\\k", "'\\k' without a group name"},
      // Classes by the "v" flag's rules.
      {"[a", "unterminated character class at offset 0"},
      {"[z-a]", "character class range out of order"},
      {"[(]", "'(' in a character class needs a '\\'"},
      {"[a-]", "']' in a character class needs a '\\'"},
      {"[-a]", "'-' in a character class needs a '\\'"},
      {"[a-b-c]", "'-' in a character class needs a '\\'"},
      {"[{]", "'{' in a character class needs a '\\'"},
      {"[/]", "'/' in a character class needs a '\\'"},
      {"[|]", "'|' in a character class needs a '\\'"},
      {"[!!]", "reserved double punctuator"},
      {"[a&&&b]", "'&&&' in a character class"},
      {"[a&&b--c]", "mixed set operations without brackets"},
      {"[a-z&&b]", "set operation inside a union without brackets"},
      {"[ab--c]", "set operation inside a union without brackets"},
      {"[\\q{a", "unterminated '\\q{...}'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.regexp);
    const ExactBuffer buffer(c.regexp);
    const auto syntax = check_regexp_syntax(buffer.view());
    ASSERT_FALSE(syntax);
    EXPECT_NE(syntax.error().find(c.error), std::string::npos) << syntax.error();
  }
}

// Each level of nesting is a level of the checker's recursion: 50,000 overflowed its stack.
TEST(RegexpSyntax, NestingIsBoundedAt256) {
  const auto nested = [](std::string_view open, std::string_view inner, std::string_view close,
                         std::size_t depth) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += open;
    text += inner;
    for (std::size_t i = 0; i < depth; ++i) text += close;
    return text;
  };
  const struct {
    std::string regexp;
    bool valid;
  } cases[] = {
      {nested("(", "a", ")", 256), true},
      {nested("(?:", "a", ")", 256), true},
      {nested("[", "a", "]", 256), true},
      {nested("(?=", "a", ")", 128) + nested("[", "a", "]", 128), true},
      {nested("(", "a", ")", 257), false},
      {nested("(?:", "[[a]]", ")", 255), false},
      {nested("[", "a", "]", 257), false},
      {nested("(?<!", "a", ")", 50000), false},
      {nested("(", "a", ")", 50000), false},
      {nested("[", "a", "]", 50000), false},
      {std::string(50000, '('), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.regexp.substr(0, 8) + " (" + std::to_string(c.regexp.size()) + " bytes)");
    const ExactBuffer buffer(c.regexp);
    const auto syntax = check_regexp_syntax(buffer.view());
    ASSERT_EQ(syntax.has_value(), c.valid) << (syntax ? "" : syntax.error());
    if (!c.valid) {
      EXPECT_NE(syntax.error().find("groups and classes nested deeper than 256 at offset "),
                std::string::npos)
          << syntax.error();
    }
  }
}

}  // namespace
