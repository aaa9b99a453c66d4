// Patterns that cannot be made: each gives an error naming what failed.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "url/pattern.h"

namespace {

using url::Pattern;
using url::PatternInit;

TEST(PatternError, BadConstructorStrings) {
  struct Case {
    std::string_view input, base, error;
  } const cases[] = {
      // Groups and names.
      {"https://h/:", "", "missing name after ':' at offset 1 (pathname component)"},
      {"https://h/:1st", "", "missing name after ':'"},
      {"https://h/(x", "", "unbalanced regexp group at offset 1 (pathname component)"},
      {"https://h/{x", "", "expected '}' at offset 3 (pathname component)"},
      {"https://h/x}", "", "expected end of pattern at offset 2 (pathname component)"},
      {"https://h/{a{b}}", "", "expected '}'"},
      {"https://h/()", "", "empty regexp group"},
      // In a constructor string the broken "(" leaves "?" to start the search.
      {"https://h/(?:x)", "", "unbalanced regexp group at offset 1 (pathname component)"},
      {"https://h/(a(b))", "", "capturing group inside a regexp group"},
      {"https://h/(é)", "", "non-ASCII code point in a regexp group"},
      {"https://h/:id/:id", "", "duplicate group name 'id' (pathname component)"},
      {"https://h/x\\", "", "trailing '\\'"},
      // Regexp groups by the "v" flag's rules, which std::regex's grammar would take.
      {"(\\H):", "", "invalid regexp group: '\\' before 'H' is no escape at offset 2 of '^(\\H)$' (protocol component)"},
      {"https://h/(a{)", "", "incomplete quantifier"},
      {"https://h/(a]b)", "", "lone ']'"},
      {"https://h/([{])", "", "'{' in a character class needs a '\\'"},
      {"https://h/(a)(\\3)", "", "back-reference to a group that does not exist"},
      // Syntax the engine cannot run as meant.
      {"https://h/([[a]])", "", "unsupported regexp group"},
      {"https://h/([\\q{ab}])", "", "unsupported regexp group"},
      // A count std::regex would overflow on (found by fuzzing), and one just above its limit.
      {"https://h/(a{31111111111111111111})", "", "unsupported regexp group: a repetition count above 100000"},
      {"https://h/(a{0,100001})", "", "unsupported regexp group: a repetition count above 100000"},
      // Regular expressions the engine refuses.
      {"https://h/([a-)", "", "invalid regexp group"},
      {"https://h/(a{2,1})", "", "invalid regexp group"},
      {"https://h/(x|*)", "", "invalid regexp group"},
      {"https://h/((?<n>x))", "", "invalid regexp group"},
      // Canonicalisation through the URL parser.
      {"https://exa mple.com", "", "invalid hostname 'exa mple.com'"},
      {"https://h:99999", "", "invalid port '99999'"},
      {"https://[\\:\\:g]", "", "invalid IPv6 hostname"},
      {"ht tp://h", "", "protocol"},
      // A relative pattern needs a base, and the base must parse.
      {"/app/*", "", "relative pattern '/app/*' needs a base URL"},
      {"/app/*", "no base", "invalid base URL 'no base'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    auto p = Pattern::parse(c.input, c.base);
    ASSERT_FALSE(p.has_value()) << "pathname " << p->pathname();
    EXPECT_NE(p.error().message.find(c.error), std::string::npos) << p.error().message;
  }
}

// A regexp group nested 50,000 deep overflowed the stack of the syntax check.
TEST(PatternError, DeepNestingIsAnErrorNotACrash) {
  for (const std::size_t depth : {250u, 50000u}) {
    std::string input = "https://h/(";
    for (std::size_t i = 0; i < depth; ++i) input += "(?:";
    input += "a" + std::string(depth + 1, ')');
    auto p = Pattern::parse(input, "");
    if (depth < 256) {
      EXPECT_TRUE(p.has_value()) << p.error().message;
      continue;
    }
    ASSERT_FALSE(p.has_value());
    EXPECT_NE(p.error().message.find("groups and classes nested deeper than 256"), std::string::npos)
        << p.error().message;
  }
}

TEST(PatternError, BadInitMembers) {
  struct Case {
    const char* note;
    PatternInit init;
    std::string_view error;
  };
  const Case cases[] = {
      {"protocol with a space", {.protocol = "a b"}, "(protocol component)"},
      {"forbidden host code point", {.hostname = "a<b"}, "(hostname component)"},
      {"port not a number", {.port = "x"}, "(port component)"},
      {"port out of range", {.port = "65536"}, "invalid port '65536'"},
      {"group in the username", {.username = "(a"}, "(username component)"},
      {"group starting with '?'", {.pathname = "/(?:x)"}, "regexp group starts with '?' at offset 1"},
      {"bad base URL", {.pathname = "/x", .base_url = "::"}, "invalid base URL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    auto p = Pattern::from_init(c.init);
    ASSERT_FALSE(p.has_value());
    EXPECT_NE(p.error().message.find(c.error), std::string::npos) << p.error().message;
  }
}

}  // namespace
