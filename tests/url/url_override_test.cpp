// The parser started in a given state on an existing URL, as the URL setters and the URL
// Pattern canonicalisation use it.
#include <gtest/gtest.h>

#include "tests/url/url_test_support.h"
#include "url/url.h"

namespace {

using url::State;
using url_test::ExactBuffer;

url::Url must_parse(std::string_view s) {
  auto u = url::parse(s);
  EXPECT_TRUE(u) << s;
  return u ? *u : url::Url();
}

struct OverrideCase {
  const char* url;  // nullptr: an empty record
  State state;
  const char* input;
  const char* href;   // the result, or the failure name when `fails`
  bool fails;
};

void PrintTo(const OverrideCase& c, std::ostream* os) {
  *os << (c.url ? c.url : "(empty)") << " <- \"" << c.input << '"';
}

class OverrideTest : public testing::TestWithParam<OverrideCase> {};

TEST_P(OverrideTest, ChangesTheUrlOrLeavesItAlone) {
  const auto& c = GetParam();
  url::Url u = c.url ? must_parse(c.url) : url::Url();
  const url::Url before = u;
  ExactBuffer buffer(c.input);
  auto result = url::parse_with_override(buffer.view(), u, c.state);
  if (c.fails) {
    ASSERT_FALSE(result) << "gave " << u.href();
    EXPECT_EQ(result.error().name(), c.href);
    EXPECT_EQ(u, before);  // a failure changes nothing
  } else {
    ASSERT_TRUE(result) << result.error().name();
    EXPECT_EQ(u.href(), c.href);
  }
}

INSTANTIATE_TEST_SUITE_P(Scheme, OverrideTest, testing::Values(
    OverrideCase{"http://a/", State::SchemeStart, "https:", "https://a/", false},
    OverrideCase{"http://a/", State::SchemeStart, "HTTPS:", "https://a/", false},
    OverrideCase{"http://a:443/", State::SchemeStart, "https:", "https://a/", false},
    OverrideCase{"http://a:8080/", State::SchemeStart, "ws:", "ws://a:8080/", false},
    // Changes the standard refuses without failing: special <-> non-special, credentials or a
    // port into file, and a file URL with an empty host out of it.
    OverrideCase{"http://a/", State::SchemeStart, "sc:", "http://a/", false},
    OverrideCase{"sc://a/", State::SchemeStart, "http:", "sc://a/", false},
    OverrideCase{"http://u@a/", State::SchemeStart, "file:", "http://u@a/", false},
    OverrideCase{"http://a:81/", State::SchemeStart, "file:", "http://a:81/", false},
    OverrideCase{"file:///x", State::SchemeStart, "http:", "file:///x", false},
    OverrideCase{"sc://a/", State::SchemeStart, "other+x.y-z:", "other+x.y-z://a/", false},
    OverrideCase{"http://a/", State::SchemeStart, "1http:", "invalid-scheme", true},
    OverrideCase{"http://a/", State::SchemeStart, "ht tp:", "invalid-scheme", true},
    OverrideCase{"http://a/", State::SchemeStart, "https", "invalid-scheme", true},
    OverrideCase{"http://a/", State::SchemeStart, "", "invalid-scheme", true},
    OverrideCase{"sc://a/", State::Scheme, "other:", "other://a/", false},
    OverrideCase{"sc://a/", State::Scheme, ":", "invalid-scheme", true},
    OverrideCase{"sc://a/", State::Scheme, "1x:", "invalid-scheme", true}));

INSTANTIATE_TEST_SUITE_P(HostAndHostname, OverrideTest, testing::Values(
    OverrideCase{"http://a/p", State::Hostname, "b.com", "http://b.com/p", false},
    OverrideCase{"http://a/p", State::Hostname, "B\xC3\xBC" "cher.de", "http://xn--bcher-kva.de/p", false},
    OverrideCase{"http://a/p", State::Hostname, "b/c", "http://b/p", false},
    OverrideCase{"http://a/p", State::Hostname, "[::1]", "http://[::1]/p", false},
    OverrideCase{"http://a/p", State::Hostname, "0x7f.1", "http://127.0.0.1/p", false},
    OverrideCase{"sc://a/p", State::Hostname, "", "sc:///p", false},
    OverrideCase{"file://a/p", State::Hostname, "localhost", "file:///p", false},
    OverrideCase{"http://a/p", State::Hostname, "b.com:8", "host-invalid-code-point", true},
    OverrideCase{"http://a/p", State::Hostname, "", "host-missing", true},
    OverrideCase{"sc://u@a/p", State::Hostname, "", "host-missing", true},
    OverrideCase{"sc://a:1/p", State::Hostname, "", "host-missing", true},
    OverrideCase{"http://a/p", State::Hostname, "a b", "domain-invalid-code-point", true},
    OverrideCase{"http://a/p", State::Host, "b:8080", "http://b:8080/p", false},
    OverrideCase{"http://a/p", State::Host, "b:80", "http://b/p", false},
    OverrideCase{"http://a/p", State::Host, "b:99999", "port-out-of-range", true}));

INSTANTIATE_TEST_SUITE_P(Port, OverrideTest, testing::Values(
    OverrideCase{"http://a/", State::Port, "8080", "http://a:8080/", false},
    OverrideCase{"http://a:8080/", State::Port, "80", "http://a/", false},
    OverrideCase{"http://a/", State::Port, "8080abc", "http://a:8080/", false},
    OverrideCase{"http://a/", State::Port, "0", "http://a:0/", false},
    OverrideCase{"http://a/", State::Port, "abc", "port-invalid", true},
    OverrideCase{"http://a/", State::Port, "", "port-invalid", true},
    OverrideCase{"http://a/", State::Port, "65536", "port-out-of-range", true}));

INSTANTIATE_TEST_SUITE_P(QueryAndFragment, OverrideTest, testing::Values(
    OverrideCase{"http://a/?", State::Query, "a b'#c", "http://a/?a%20b%27%23c", false},
    OverrideCase{"sc://a/?", State::Query, "a b'#c", "sc://a/?a%20b'%23c", false},
    OverrideCase{"http://a/", State::Query, "x", "http://a/?x", false},
    OverrideCase{"http://a/#", State::Fragment, "a b`#c", "http://a/#a%20b%60#c", false},
    OverrideCase{"http://a/", State::Fragment, "\xC3\xBC", "http://a/#%C3%BC", false}));

TEST(OverridePath, PathStartOnAFreshRecord) {
  // URL Pattern canonicalises a pathname on an empty, non-special record.
  struct Case {
    const char* input;
    const char* pathname;
  } cases[] = {
      {"/a/b/../c", "/a/c"},
      {"/a b?c#d", "/a%20b%3Fc%23d"},
      {"/%2e/x/./y", "/x/y"},
      {"/\xC3\xBC\\", "/%C3%BC\\"},
      {"", "/"},  // a host-less URL gets one empty segment
  };
  for (const auto& c : cases) {
    url::Url u;
    ExactBuffer buffer(c.input);
    auto result = url::parse_with_override(buffer.view(), u, State::PathStart);
    ASSERT_TRUE(result) << c.input;
    EXPECT_EQ(u.pathname(), c.pathname) << c.input;
  }
}

TEST(OverridePath, PathStartOnASpecialUrlTreatsBackslashAsSlash) {
  url::Url u = must_parse("http://a/old");
  std::get<std::vector<std::string>>(u.record().path).clear();
  ASSERT_TRUE(url::parse_with_override("\\x\\y", u, State::PathStart));
  EXPECT_EQ(u.href(), "http://a/x/y");
}

TEST(OverridePath, OpaquePathEncodesOnlyControlsAndNonAscii) {
  url::Url u;
  ASSERT_TRUE(url::parse_with_override("a b/\x01\xC3\xBC", u, State::OpaquePath));
  EXPECT_TRUE(u.has_opaque_path());
  EXPECT_EQ(u.pathname(), "a b/%01%C3%BC");
}

TEST(OverridePath, SegmentsCannotBeAddedToAnOpaquePath) {
  url::Url u = must_parse("mailto:x");
  const url::Url before = u;
  auto result = url::parse_with_override("/y", u, State::PathStart);
  EXPECT_FALSE(result);
  EXPECT_EQ(u, before);
}

TEST(OverrideInput, TabsAndNewlinesGoButSpacesStay) {
  url::Url u = must_parse("http://a/?");
  ASSERT_TRUE(url::parse_with_override(" x\t\ny ", u, State::Query));
  EXPECT_EQ(u.search(), "?%20xy%20");
}

TEST(OverrideInput, RelativeStatesWithoutABaseFail) {
  url::Url u = must_parse("http://a/");
  const url::Url before = u;
  EXPECT_FALSE(url::parse_with_override("x", u, State::Relative));
  EXPECT_FALSE(url::parse_with_override("x", u, State::NoScheme));
  EXPECT_EQ(u, before);
}

}  // namespace
