// Which URLs a pattern matches: the standard's examples, modifiers and wildcards, the direct
// matcher against the regular expression it stands in for, and the access policy's patterns.
#include <gtest/gtest.h>

#include <locale>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "url/pattern.h"
#include "url/pattern/canonicalize.h"
#include "url/pattern/component.h"
#include "url/url.h"

namespace {

using url::Pattern;
using url::PatternInit;

struct Exact {
  explicit Exact(std::string_view s) : bytes(s.begin(), s.end()) {}
  std::string_view view() const { return {bytes.data(), bytes.size()}; }
  std::vector<char> bytes;
};

struct Expectation {
  std::string_view url;
  bool matches;
};

void expect_matches(const Pattern& pattern, std::initializer_list<Expectation> table) {
  for (const Expectation& e : table) {
    SCOPED_TRACE(e.url);
    const Exact input(e.url);
    EXPECT_EQ(pattern.test(input.view()), e.matches);
    // The same answer for a parsed URL.
    auto parsed = url::parse(e.url);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(pattern.test(*parsed), e.matches);
  }
}

Pattern must_parse(std::string_view input, std::string_view base = {}) {
  auto p = Pattern::parse(input, base);
  EXPECT_TRUE(p.has_value()) << input << ": " << p.error().message;
  return p ? *p : *Pattern::parse("*:");
}

Pattern must_build(const PatternInit& init) {
  auto p = Pattern::from_init(init);
  EXPECT_TRUE(p.has_value()) << p.error().message;
  return p ? *p : *Pattern::parse("*:");
}

TEST(PatternMatch, ExamplesOfTheStandard) {
  expect_matches(must_parse("https://example.com/:category/*"),
                 {{"https://example.com/products/", true},
                  {"https://example.com/blog/our-greatest-product-ever", true},
                  {"https://example.com/", false},
                  {"http://example.com/products/", false},
                  {"https://example.com:8443/blog/our-greatest-product-ever", false}});
  expect_matches(must_parse("http{s}?://{:subdomain.}?shop.example/products/:id([0-9]+)#reviews"),
                 {{"https://shop.example/products/74205#reviews", true},
                  {"https://kathryn@voyager.shop.example/products/74656#reviews", true},
                  {"http://insecure.shop.example/products/1701#reviews", true},
                  {"https://shop.example/products/2000", false},
                  {"http://shop.example:8080/products/0#reviews", false},
                  {"https://nx.shop.example/products/01?speed=5#reviews", false},
                  {"https://shop.example/products/chair#reviews", false}});
  expect_matches(must_parse("../admin/*", "https://discussion.example/forum/?page=2"),
                 {{"https://discussion.example/admin/", true},
                  {"https://edd:librarian@discussion.example/admin/update?id=1", true},
                  {"https://discussion.example/forum/admin/", false},
                  {"http://discussion.example:8080/admin/update?id=1", false}});
}

TEST(PatternMatch, PathnameGroupsAndModifiers) {
  struct Case {
    std::string_view pathname;
    std::initializer_list<Expectation> table;
  };
  const Case cases[] = {
      {"/blog/:title", {{"https://h/blog/hello-world", true}, {"https://h/blog/2012/02", false},
                        {"https://h/blog/", false}}},
      {"/blog/:year(\\d+)/:month(\\d+)", {{"https://h/blog/2012/02", true}, {"https://h/blog/2012/x", false}}},
      // The automatic '/' prefix is optional with the group.
      {"/products/:id?", {{"https://h/products", true}, {"https://h/products/2", true},
                          {"https://h/products/", false}}},
      {"/products/{:id}?", {{"https://h/products/", true}, {"https://h/products/2", true},
                            {"https://h/products", false}}},
      {"/foo/:bar?/baz", {{"https://h/foo/baz", true}, {"https://h/foo/x/baz", true},
                          {"https://h/foo//baz", false}}},
      {"/:id+", {{"https://h/a/b/c", true}, {"https://h/a", true}, {"https://h/", false},
                 {"https://h/a//b", false}}},
      // Zero items leave nothing, not even the '/': the root path does not match.
      {"/:id*", {{"https://h/a/b", true}, {"https://h/", false}}},
      {"/products/*", {{"https://h/products/", true}, {"https://h/products/a/b?q#f", true},
                       {"https://h/products", false}}},
      {"/*/x/*", {{"https://h/a/b/x/c/d", true}, {"https://h//x/", true}, {"https://h/x/c", false}}},
      {"/a{b}?c", {{"https://h/ac", true}, {"https://h/abc", true}, {"https://h/abbc", false}}},
      {"/{ab}+", {{"https://h/abab", true}, {"https://h/aba", false}}},
      {"/{x/:y}*", {{"https://h/", true}, {"https://h/x/1x/2", true}, {"https://h/x/1/x/2", false}}},
      {"/(\\d+)-:slug", {{"https://h/12-ab", true}, {"https://h/12-", false}, {"https://h/a-b", false}}},
      // Fixed text is compared canonicalised: an encoded space matches a written one.
      {"/a b", {{"https://h/a%20b", true}, {"https://h/a b", true}, {"https://h/a+b", false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pathname);
    expect_matches(must_build({.protocol = "https", .hostname = "h", .pathname = std::string(c.pathname)}),
                   c.table);
  }
}

TEST(PatternMatch, HostnamesPortsAndOtherComponents) {
  expect_matches(must_parse("https://:sub.example.com"),
                 {{"https://a.example.com/", true}, {"https://a.b.example.com/", false},
                  {"https://example.com/", false}});
  // Host patterns compare against the canonical host: case, IDNA and IPv6 forms.
  expect_matches(must_parse("https://*.café.test"),
                 {{"https://A.CAFÉ.test/", true}, {"https://a.xn--caf-dma.test/", true}, {"https://cafe.test/", false}});
  expect_matches(must_parse("https://[\\:\\:1]/*"),
                 {{"https://[::1]/x", true}, {"https://[0:0::1]/", true}, {"https://[::2]/", false}});
  expect_matches(must_parse("http://h:8080"),
                 {{"http://h:8080/", true}, {"http://h/", false}, {"http://h:8081/", false}});
  expect_matches(must_parse("http://h:*"), {{"http://h:8080/", true}, {"http://h/", true}});
  // The default port written out is no port, on both sides.
  expect_matches(must_parse("https://h:443"), {{"https://h/", true}, {"https://h:443/", true}});
  expect_matches(must_parse("https://h/?a=:v&b=*"),
                 {{"https://h/?a=1&b=2", true}, {"https://h/?a=&b=2", false}, {"https://h/?b=2", false}});
  expect_matches(must_parse("https://h/#sec-:n"), {{"https://h/#sec-1", true}, {"https://h/", false}});
  expect_matches(must_build({.username = ":user", .password = "secret"}),
                 {{"https://me:secret@h/", true}, {"https://me@h/", false}, {"https://:secret@h/", false}});
  expect_matches(must_parse("data\\:text/*"),
                 {{"data:text/plain,hi", true}, {"data:image/png,x", false}});
  expect_matches(must_parse("{http}?{s}?://h"), {{"http://h/", true}, {"https://h/", true}, {"ftp://h/", false}});
}

// Long paths leave the matcher's and the path serialiser's inline buffers for the heap.
TEST(PatternMatch, LongPathsBeyondTheInlineBuffers) {
  std::string path;
  for (int i = 0; i < 1500; ++i) path += "/seg";
  const std::string url = "https://h" + path;
  expect_matches(must_build({.protocol = "https", .hostname = "h", .pathname = "/:s+"}),
                 {{url, true}, {url + "/", false}});
  expect_matches(must_build({.protocol = "https", .hostname = "h", .pathname = "/seg/*/seg"}),
                 {{url, true}, {url + "x", false}});
  expect_matches(must_build({.protocol = "https", .hostname = "h", .pathname = "{/seg}+"}),
                 {{url, true}, {url + "/se", false}});
}

TEST(PatternMatch, StringInputsResolveAgainstTheBase) {
  const Pattern p = must_parse("https://example.com/app/*");
  EXPECT_TRUE(p.test("/app/x", "https://example.com/other"));
  EXPECT_TRUE(p.test("x", "https://example.com/app/"));
  EXPECT_FALSE(p.test("/elsewhere", "https://example.com/"));
  // Unparsable inputs or bases match nothing.
  EXPECT_FALSE(p.test("/app/x"));
  EXPECT_FALSE(p.test("/app/x", "not a base"));
  EXPECT_FALSE(p.test("https://exa mple.com/app/"));
}

TEST(PatternMatch, ComponentInputsAreCanonicalisedAndTakeTheRestFromTheBase) {
  struct Case {
    const char* note;
    PatternInit input;
    bool matches;
  };
  const Pattern p =
      must_build({.protocol = "https", .hostname = "example.com", .port = "", .pathname = "/:dir/*", .search = "q=:v"});
  const Case cases[] = {
      {"all given", {.protocol = "https", .hostname = "example.com", .pathname = "/a/b", .search = "q=1"}, true},
      {"host in upper case", {.protocol = "https", .hostname = "EXAMPLE.com", .pathname = "/a/b", .search = "q=1"}, true},
      {"':' and '?' stripped", {.protocol = "https:", .hostname = "example.com", .pathname = "/a/b", .search = "?q=1"},
       true},
      {"default port", {.protocol = "https", .hostname = "example.com", .port = "443", .pathname = "/a/b", .search = "q=1"},
       true},
      {"other port", {.protocol = "https", .hostname = "example.com", .port = "8443", .pathname = "/a/b", .search = "q=1"},
       false},
      {"dot segments", {.protocol = "https", .hostname = "example.com", .pathname = "/x/../a/b", .search = "q=1"}, true},
      {"left out is empty", {.protocol = "https", .hostname = "example.com", .pathname = "/a/b"}, false},
      {"no protocol", {.hostname = "example.com", .pathname = "/a/b", .search = "q=1"}, false},
      {"inherited protocol and host", {.pathname = "/a/b", .search = "q=1", .base_url = "https://example.com/x"}, true},
      {"relative pathname", {.pathname = "b/c", .search = "q=1", .base_url = "https://example.com/a/x"}, true},
      {"inherited search", {.pathname = "/a/b", .base_url = "https://example.com/?q=2"}, false},  // a path resets it
      {"inherited up to the search", {.search = "q=1", .base_url = "https://example.com/a/b"}, true},
      {"host does not canonicalise", {.protocol = "https", .hostname = "exa mple.com", .pathname = "/a/b", .search = "q=1"},
       false},
      {"base does not parse", {.pathname = "/a/b", .search = "q=1", .base_url = "not a URL"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(p.test(c.input), c.matches);
  }
  // A URL's components take the base's credentials unless they give a host or credentials of
  // their own.
  const Pattern user = must_build({.protocol = "https", .username = "u", .hostname = "example.com"});
  EXPECT_TRUE(user.test(PatternInit{.pathname = "/", .base_url = "https://u@example.com/"}));
  EXPECT_TRUE(user.test(PatternInit{.username = "u", .base_url = "https://example.com/"}));
  EXPECT_FALSE(user.test(PatternInit{.hostname = "example.com", .base_url = "https://u@example.com/"}));
  EXPECT_FALSE(user.test(PatternInit{.username = "v", .base_url = "https://u@example.com/"}));
}

// The direct matcher must agree with the standard's regular expression, which std::regex can
// run for these part lists, over every input of a small alphabet up to a length.
TEST(PatternMatch, DirectMatcherAgreesWithTheGeneratedExpression) {
  using namespace url::pattern_detail;
  struct Case {
    std::string_view pattern;
    const Options* options;
  } const cases[] = {
      {"*", &kPathnameOptions},        {"/:a", &kPathnameOptions},        {"/:a?", &kPathnameOptions},
      {"/:a+", &kPathnameOptions},     {"/:a*", &kPathnameOptions},       {"/*/b/*", &kPathnameOptions},
      {"{/a}*/:b", &kPathnameOptions}, {"{a:b}+", &kPathnameOptions},     {"/*?", &kPathnameOptions},
      {"{/*}+b", &kPathnameOptions},   {"*.b", &kHostnameOptions},        {":a.:b", &kHostnameOptions},
      {"{:a.}*b", &kHostnameOptions},  {"{a}?{b}*{a}+", &kDefaultOptions}, {":x:y", &kHostnameOptions},
      {"a*b*", &kDefaultOptions},      {"{*a}+", &kDefaultOptions},
  };
  const auto identity = [](std::string_view s) -> std::expected<std::string, url::PatternError> {
    return std::string(s);
  };
  std::vector<std::string> inputs{""};
  for (std::size_t begin = 0, length = 0; length < 6; ++length) {
    const std::size_t end = inputs.size();
    for (std::size_t i = begin; i < end; ++i) {
      for (const char c : std::string_view("ab/.")) inputs.push_back(inputs[i] + c);
    }
    begin = end;
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    auto component = compile_component(c.pattern, identity, *c.options, "test");
    ASSERT_TRUE(component.has_value()) << component.error().message;
    ASSERT_TRUE(component->matcher.has_value());
    const std::regex reference(component->regular_expression, std::regex::ECMAScript);
    for (const std::string& input : inputs) {
      ASSERT_EQ(component->matches(input), std::regex_match(input, reference)) << "input '" << input << "'";
    }
  }
}

// Regexp groups run with traits of their own that collate without the locale's allocations;
// they must give every key the "C" locale gives, which bracket expressions compare.
TEST(PatternMatch, RegexpTraitsCollateAsTheCLocale) {
  std::regex_traits<char> classic;
  classic.imbue(std::locale::classic());
  const url::pattern_detail::RegexTraits traits;
  std::vector<std::string> texts{"", "AbC", std::string("a\0Z", 3), "\xC3\xA9", "[]-^"};
  for (int c = 0; c < 256; ++c) texts.emplace_back(1, static_cast<char>(c));
  for (const std::string& t : texts) {
    SCOPED_TRACE(::testing::PrintToString(t));
    EXPECT_EQ(traits.transform(t.begin(), t.end()), classic.transform(t.begin(), t.end()));
    EXPECT_EQ(traits.transform_primary(t.begin(), t.end()), classic.transform_primary(t.begin(), t.end()));
  }
}

TEST(PatternMatch, FullWildcardStopsAtLineTerminators) {
  using namespace url::pattern_detail;
  const auto identity = [](std::string_view s) -> std::expected<std::string, url::PatternError> {
    return std::string(s);
  };
  auto star = compile_component("a*", identity, kDefaultOptions, "test");
  ASSERT_TRUE(star.has_value());
  EXPECT_TRUE(star->matches("a\xE2\x80\xA7"));
  for (const std::string_view terminator : {"\n", "\r", "\xE2\x80\xA8", "\xE2\x80\xA9"}) {
    EXPECT_FALSE(star->matches("ax" + std::string(terminator) + "y"));
  }
  // A segment wildcard without a delimiter is "[^]": it takes them.
  auto segment = compile_component(":n", identity, kDefaultOptions, "test");
  ASSERT_TRUE(segment.has_value());
  EXPECT_TRUE(segment->matches("x\ny"));
}

// The access policy builds its remote patterns this way: parsed from a constructor string, then
// rebuilt from the components with an empty or "/" path and an empty search or hash made "*".
Pattern policy_pattern(std::string_view constructor_string) {
  const Pattern parsed = must_parse(constructor_string);
  const auto wildcard_if = [](const std::string& value, bool empty_or_root) {
    return empty_or_root ? std::string("*") : value;
  };
  PatternInit init{.protocol = parsed.protocol(),
                   .username = parsed.username(),
                   .password = parsed.password(),
                   .hostname = parsed.hostname(),
                   .port = parsed.port(),
                   .pathname = wildcard_if(parsed.pathname(), parsed.pathname().empty() || parsed.pathname() == "/"),
                   .search = wildcard_if(parsed.search(), parsed.search().empty()),
                   .hash = wildcard_if(parsed.hash(), parsed.hash().empty())};
  return must_build(init);
}

TEST(PatternMatch, AccessPolicyPatterns) {
  const Pattern server = policy_pattern("https://app.talvo.test");
  const Pattern subdomains = policy_pattern("https://*.talvo.test");
  EXPECT_EQ(server.protocol(), "https");
  EXPECT_EQ(server.hostname(), "app.talvo.test");
  EXPECT_EQ(server.port(), "");
  EXPECT_EQ(server.pathname(), "*");
  EXPECT_EQ(subdomains.hostname(), "*.talvo.test");
  EXPECT_FALSE(server.has_regexp_groups() || subdomains.has_regexp_groups());
  struct Case {
    std::string_view url;
    bool server, subdomains;
  } const cases[] = {
      {"https://app.talvo.test/app/water?standalone=1", true, true},
      {"https://app.talvo.test", true, true},
      {"https://APP.talvo.test/#x", true, true},
      {"https://x.talvo.test/app/water", false, true},
      {"https://a.b.talvo.test/", false, true},
      {"https://talvo.test/", false, false},
      {"https://xtalvo.test/", false, false},
      {"https://app.talvo.test.evil/", false, false},
      {"http://app.talvo.test/", false, false},
      {"https://app.talvo.test:8443/", false, false},
      {"wss://app.talvo.test/", false, false},
      {"https://user@app.talvo.test/", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const Exact input(c.url);
    EXPECT_EQ(server.test(input.view()), c.server);
    EXPECT_EQ(subdomains.test(input.view()), c.subdomains);
    auto parsed = url::parse(c.url);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(server.test(*parsed), c.server);
    EXPECT_EQ(subdomains.test(*parsed), c.subdomains);
  }
}

}  // namespace
