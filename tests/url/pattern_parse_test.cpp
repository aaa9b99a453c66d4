// Constructor strings, init members and pattern strings to normalised component patterns.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "url/pattern.h"
#include "url/pattern/canonicalize.h"
#include "url/pattern/parts.h"
#include "url/pattern/tokenizer.h"

namespace {

using url::Pattern;
using url::PatternInit;
using url::pattern_detail::TokenizePolicy;
using url::pattern_detail::TokenType;

// Inputs are copied into buffers of their exact size, so a read past the end shows under ASan.
struct Exact {
  explicit Exact(std::string_view s) : bytes(s.begin(), s.end()) {}
  std::string_view view() const { return {bytes.data(), bytes.size()}; }
  std::vector<char> bytes;
};

struct Components {
  std::string protocol, username, password, hostname, port, pathname, search, hash;
};

Components components_of(const Pattern& p) {
  return {p.protocol(), p.username(), p.password(), p.hostname(), p.port(), p.pathname(), p.search(), p.hash()};
}

void expect_components(const Pattern& p, const Components& want) {
  const Components got = components_of(p);
  EXPECT_EQ(got.protocol, want.protocol);
  EXPECT_EQ(got.username, want.username);
  EXPECT_EQ(got.password, want.password);
  EXPECT_EQ(got.hostname, want.hostname);
  EXPECT_EQ(got.port, want.port);
  EXPECT_EQ(got.pathname, want.pathname);
  EXPECT_EQ(got.search, want.search);
  EXPECT_EQ(got.hash, want.hash);
}

std::string describe(const std::vector<url::pattern_detail::Token>& tokens) {
  static constexpr const char* kNames[] = {"open", "close", "regexp", "name", "char",
                                           "escaped", "modifier", "asterisk", "end", "invalid"};
  std::string out;
  for (const auto& t : tokens) {
    out += kNames[static_cast<int>(t.type)];
    out += "[" + std::string(t.value) + "]@" + std::to_string(t.index) + " ";
  }
  return out;
}

TEST(PatternTokenizer, TokenTypesValuesAndOffsets) {
  struct Case {
    std::string_view input;
    TokenizePolicy policy;
    std::string_view tokens;
  } const cases[] = {
      {"/:id(\\d+)?", TokenizePolicy::Strict,
       "char[/]@0 name[id]@1 regexp[\\d+]@4 modifier[?]@9 end[]@10 "},
      {"{a}*+", TokenizePolicy::Strict, "open[{]@0 char[a]@1 close[}]@2 asterisk[*]@3 modifier[+]@4 end[]@5 "},
      {"\\:x", TokenizePolicy::Strict, "escaped[:]@0 char[x]@2 end[]@3 "},
      // A name is an identifier: '$' and '_' may start it, digits only continue it.
      {":$a_1b", TokenizePolicy::Strict, "name[$a_1b]@0 end[]@6 "},
      {":café-x", TokenizePolicy::Strict, "name[café]@0 char[-]@6 char[x]@7 end[]@8 "},
      // Nested groups are allowed when they are non-capturing or assertions.
      {"((?:a)|b)", TokenizePolicy::Strict, "regexp[(?:a)|b]@0 end[]@9 "},
      {"(a\\)b)", TokenizePolicy::Strict, "regexp[a\\)b]@0 end[]@6 "},
      // Lenient: what strict refuses becomes an invalid-char token of one code point.
      {"h:/", TokenizePolicy::Lenient, "char[h]@0 invalid[:]@1 char[/]@2 end[]@3 "},
      {"(x", TokenizePolicy::Lenient, "invalid[(]@0 char[x]@1 end[]@2 "},
      {"a\\", TokenizePolicy::Lenient, "char[a]@0 invalid[\\]@1 end[]@2 "},
      {"", TokenizePolicy::Strict, "end[]@0 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const Exact input(c.input);
    auto tokens = url::pattern_detail::tokenize(input.view(), c.policy);
    ASSERT_TRUE(tokens.has_value()) << tokens.error().message;
    EXPECT_EQ(describe(*tokens), c.tokens);
  }
}

TEST(PatternTokenizer, StrictPolicyRefusesWhatLenientKeeps) {
  struct Case {
    std::string_view input, error;
  } const cases[] = {
      {"a:", "missing name after ':' at offset 1"},
      {":1a", "missing name after ':' at offset 0"},
      {":€", "missing name after ':'"},
      {"a\\", "trailing '\\' at offset 1"},
      {"(a", "unbalanced regexp group at offset 0"},
      {"()", "empty regexp group"},
      {"(?=a)", "regexp group starts with '?'"},
      {"((a))", "capturing group inside a regexp group"},
      {"(é)", "non-ASCII code point in a regexp group"},
      {"(a\\", "unterminated escape in a regexp group"},
      {"(a(", "unbalanced regexp group"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const Exact input(c.input);
    auto strict = url::pattern_detail::tokenize(input.view(), TokenizePolicy::Strict);
    ASSERT_FALSE(strict.has_value());
    EXPECT_NE(strict.error().message.find(c.error), std::string::npos) << strict.error().message;
    auto lenient = url::pattern_detail::tokenize(input.view(), TokenizePolicy::Lenient);
    ASSERT_TRUE(lenient.has_value());
    bool has_invalid = false;
    for (const auto& t : *lenient) has_invalid = has_invalid || t.type == TokenType::InvalidChar;
    EXPECT_TRUE(has_invalid) << describe(*lenient);
  }
}

TEST(PatternConstructorString, ComponentsSetImpliedAndLeftWildcard) {
  struct Case {
    std::string_view input, base;
    Components want;
  } const cases[] = {
      {"https://example.com/:category/*", "", {"https", "*", "*", "example.com", "", "/:category/*", "*", "*"}},
      {"http{s}?://{:subdomain.}?shop.example/products/:id([0-9]+)#reviews", "",
       {"http{s}?", "*", "*", "{:subdomain.}?shop.example", "", "/products/:id([0-9]+)", "", "reviews"}},
      // A relative pattern takes the less specific components from the base URL.
      {"../admin/*", "https://discussion.example/forum/?page=2",
       {"https", "*", "*", "discussion.example", "", "/admin/*", "*", "*"}},
      {"?q=:v", "https://h.example/a/b#f", {"https", "*", "*", "h.example", "", "/a/b", "q=:v", "*"}},
      {"#top", "https://h.example:8080/a?x", {"https", "*", "*", "h.example", "8080", "/a", "x", "top"}},
      // An origin alone: the port is the default one, the rest matches anything.
      {"https://example.com", "", {"https", "*", "*", "example.com", "", "*", "*", "*"}},
      {"https://example.com/", "", {"https", "*", "*", "example.com", "", "/", "*", "*"}},
      // A search or hash right after the host implies the root path (special scheme).
      {"https://example.com?q", "", {"https", "*", "*", "example.com", "", "/", "q", "*"}},
      {"https://example.com#h", "", {"https", "*", "*", "example.com", "", "/", "", "h"}},
      {"https://example.com/foo?bar#baz", "", {"https", "*", "*", "example.com", "", "/foo", "bar", "baz"}},
      {"https://user\\:pass@example.com:8080/p", "",
       {"https", "user", "pass", "example.com", "8080", "/p", "*", "*"}},
      // Unescaped, ":pass" is a named group of the username.
      {"https://user:pass@example.com", "", {"https", "user:pass", "*", "example.com", "", "*", "*", "*"}},
      {"https://example.com:443/", "", {"https", "*", "*", "example.com", "", "/", "*", "*"}},
      {"http://example.com:443/", "", {"http", "*", "*", "example.com", "443", "/", "*", "*"}},
      {"https://*:*", "", {"https", "*", "*", "*", "*", "*", "*", "*"}},
      // ':' in a named group is no port prefix; '[...]' keeps IPv6 colons in the host.
      {"https://a.c:hmm.example.com:8080", "", {"https", "*", "*", "a.c:hmm.example.com", "8080", "*", "*", "*"}},
      {"https://[\\:\\:1]:8080/", "", {"https", "*", "*", "[\\:\\:1]", "8080", "/", "*", "*"}},
      {"https://[\\:\\:AB]/", "", {"https", "*", "*", "[\\:\\:ab]", "", "/", "*", "*"}},
      // A '?' after a group is a modifier, not the start of the search.
      {"https://example.com/:id?", "", {"https", "*", "*", "example.com", "", "/:id?", "*", "*"}},
      // Nothing inside "{...}" ends a component.
      {"https://{www.}?example.com", "", {"https", "*", "*", "{www.}?example.com", "", "*", "*", "*"}},
      {"https://h/{a\\?b}?", "", {"https", "*", "*", "h", "", "/{a%3Fb}?", "*", "*"}},
      // Non-special schemes: authority only with "//", otherwise an opaque path.
      {"foo://bar/baz", "", {"foo", "*", "*", "bar", "", "/baz", "*", "*"}},
      // Going from the protocol straight to the path implies an empty host, so the default port.
      {"data\\:text/plain,*", "", {"data", "*", "*", "", "", "text/plain,*", "*", "*"}},
      {"mailto\\:*@example.com", "", {"mailto", "*", "*", "", "", "*@example.com", "*", "*"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const Exact input(c.input);
    auto p = Pattern::parse(input.view(), c.base);
    ASSERT_TRUE(p.has_value()) << p.error().message;
    expect_components(*p, c.want);
  }
}

TEST(PatternInitMembers, CanonicalisedThroughTheUrlParser) {
  struct Case {
    const char* note;
    PatternInit init;
    Components want;
  };
  const Case cases[] = {
      {"missing members are wildcards", {}, {"*", "*", "*", "*", "*", "*", "*", "*"}},
      {"protocol lower-cased, ':' dropped", {.protocol = "HTTPS:"}, {"https", "*", "*", "*", "*", "*", "*", "*"}},
      {"userinfo encoded", {.username = "a b", .password = "p@ss"},
       {"*", "a%20b", "p%40ss", "*", "*", "*", "*", "*"}},
      {"domain lower-cased and to ASCII", {.protocol = "https", .hostname = "EXAMPLE.café.com"},
       {"https", "*", "*", "example.xn--caf-dma.com", "*", "*", "*", "*"}},
      {"IPv6 lower-cased", {.hostname = "[\\:\\:FFFF]"}, {"*", "*", "*", "[\\:\\:ffff]", "*", "*", "*", "*"}},
      {"default port of the protocol dropped", {.protocol = "https", .port = "443"},
       {"https", "*", "*", "*", "", "*", "*", "*"}},
      {"other scheme keeps 443", {.protocol = "wss", .port = "443"}, {"wss", "*", "*", "*", "", "*", "*", "*"}},
      {"http keeps 443", {.protocol = "http", .port = "443"}, {"http", "*", "*", "*", "443", "*", "*", "*"}},
      {"leading zeros of a port", {.port = "008080"}, {"*", "*", "*", "*", "8080", "*", "*", "*"}},
      {"path encoded, dot segments resolved", {.protocol = "https", .pathname = "/a b/./c/../d"},
       {"https", "*", "*", "*", "*", "/a%20b/d", "*", "*"}},
      {"path piece without slash keeps no slash", {.protocol = "https", .pathname = "x/:y"},
       {"https", "*", "*", "*", "*", "x/:y", "*", "*"}},
      {"path group pieces encoded", {.protocol = "https", .pathname = "/café/:id"},
       {"https", "*", "*", "*", "*", "/caf%C3%A9/:id", "*", "*"}},
      {"opaque path of a non-special protocol", {.protocol = "data", .pathname = "text/plain, x"},
       {"data", "*", "*", "*", "*", "text/plain, x", "*", "*"}},
      {"search: '?' dropped, special query set", {.search = "?q='a b'"},
       {"*", "*", "*", "*", "*", "*", "q=%27a%20b%27", "*"}},
      {"hash: '#' dropped, fragment set", {.hash = "#a b`"}, {"*", "*", "*", "*", "*", "*", "*", "a%20b%60"}},
      {"ill-formed UTF-8 is U+FFFD", {.search = "\xff"}, {"*", "*", "*", "*", "*", "*", "%EF%BF%BD", "*"}},
      {"base URL fills up to the first given member",
       {.pathname = "/x", .base_url = "https://u:p@h.example:81/a/b?q#f"},
       {"https", "*", "*", "h.example", "81", "/x", "*", "*"}},
      {"relative path against the base directory", {.pathname = "c/*", .base_url = "https://h.example/a/b"},
       {"https", "*", "*", "h.example", "", "/a/c/*", "*", "*"}},
      {"base text is escaped", {.base_url = "https://h.example/a:b(c)?x*"},
       {"https", "*", "*", "h.example", "", "/a\\:b\\(c\\)", "x\\*", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    auto p = Pattern::from_init(c.init);
    ASSERT_TRUE(p.has_value()) << p.error().message;
    expect_components(*p, c.want);
  }
}

TEST(PatternString, NormalisedFromThePartList) {
  struct Case {
    std::string_view input, normalised;
  } const cases[] = {
      {"/:id", "/:id"},
      {"/(\\d+)", "/(\\d+)"},
      {"/:id(\\d+)", "/:id(\\d+)"},
      // The automatic prefix makes braces unnecessary.
      {"{/:id}?", "/:id?"},
      // A regexp equal to a wildcard's is that wildcard.
      {"/:id([^\\/]+?)", "/:id"},
      {"/(.*)", "/*"},
      {"/([^\\/]+?)", "/([^\\/]+?)"},
      {"/:rest(.*)", "/:rest(.*)"},
      // Text that would run into a name needs braces, or an escape in a suffix.
      {"/:foo{bar}", "{/:foo}bar"},
      {"{/:foo\\bar}", "{/:foo\\bar}"},
      {"{/:foo-bar}", "{/:foo-bar}"},
      {"/:a{(\\d+)}", "{/:a}(\\d+)"},
      // Fixed text in braces merges unless it has a modifier.
      {"/a{b}c", "/abc"},
      {"/a{b}?c", "/a{b}?c"},
      {"{x}*", "{x}*"},
      // Pattern syntax in fixed text is escaped.
      {"/\\+\\*\\:\\(\\)", "/\\+\\*\\:\\(\\)"},
      {"/\\?\\{\\}", "/%3F%7B%7D"},
      // A group right after text ending in '/' keeps its braces so the '/' stays fixed.
      {"/{:id}", "/{:id}"},
      {"/:a/*/:b+", "/:a/*/:b+"},
      // A numbered group right after ":a" would read as its regexp or modifier.
      {"/:a{*}", "{/:a}(.*)"},
      // Fixed text the URL parser drops entirely stays an empty part, which the string cannot
      // show: the standard writes "/:a*", a repeated group, for ":a" followed by "*".
      {"/:a\t*", "/:a*"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const Exact input(c.input);
    auto p = Pattern::from_init({.protocol = "https", .pathname = std::string(input.view())});
    ASSERT_TRUE(p.has_value()) << p.error().message;
    EXPECT_EQ(p->pathname(), c.normalised);
    // The normalised string is a fixed point.
    auto again = Pattern::from_init({.protocol = "https", .pathname = p->pathname()});
    ASSERT_TRUE(again.has_value()) << again.error().message;
    EXPECT_EQ(again->pathname(), c.normalised);
  }
}

TEST(PatternRegularExpression, GeneratedAsTheStandardWritesIt) {
  using url::pattern_detail::kDefaultOptions;
  using url::pattern_detail::kHostnameOptions;
  using url::pattern_detail::kPathnameOptions;
  using url::pattern_detail::Options;
  struct Case {
    std::string_view input;
    const Options* options;
    std::string_view regexp;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"/:id", &kPathnameOptions, "^(?:\\/([^\\/]+?))$", {"id"}},
      {"/:id+", &kPathnameOptions, "^(?:\\/((?:[^\\/]+?)(?:\\/(?:[^\\/]+?))*))$", {"id"}},
      {"/:id*", &kPathnameOptions, "^(?:\\/((?:[^\\/]+?)(?:\\/(?:[^\\/]+?))*))?$", {"id"}},
      {"/*/:x?", &kPathnameOptions, "^(?:\\/(.*))(?:\\/([^\\/]+?))?$", {"0", "x"}},
      {"*.example.com", &kHostnameOptions, "^(.*)\\.example\\.com$", {"0"}},
      {":sub.x", &kHostnameOptions, "^([^\\.]+?)\\.x$", {"sub"}},
      {"{a}?b(\\d+)*", &kDefaultOptions, "^(?:a)?b((?:\\d+)*)$", {"0"}},
      {":v+", &kDefaultOptions, "^((?:[^]+?)+)$", {"v"}},
      {"", &kDefaultOptions, "^$", {}},
  };
  const auto identity = [](std::string_view s) -> std::expected<std::string, url::PatternError> {
    return std::string(s);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    auto parts = url::pattern_detail::parse_pattern_string(c.input, *c.options, identity);
    ASSERT_TRUE(parts.has_value()) << parts.error().message;
    auto [regexp, names] = url::pattern_detail::generate_regular_expression_and_name_list(*parts, *c.options);
    EXPECT_EQ(regexp, c.regexp);
    EXPECT_EQ(names, c.names);
  }
}

}  // namespace
