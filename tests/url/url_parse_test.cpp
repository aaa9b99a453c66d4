// The URL parser over whole inputs: href and components of good URLs, the failure names of bad
// ones, and relative resolution against a base.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/url/url_test_support.h"
#include "url/url.h"

namespace {

using url_test::ExactBuffer;

std::expected<url::Url, url::ParseError> parse_exact(std::string_view input, const url::Url* base = nullptr) {
  ExactBuffer buffer(input);
  return url::parse(buffer.view(), base);
}

struct HrefCase {
  const char* input;
  const char* base;  // nullptr: no base
  const char* href;
};

void PrintTo(const HrefCase& c, std::ostream* os) { *os << '"' << c.input << '"' << (c.base ? " against " : "") << (c.base ? c.base : ""); }

class HrefTest : public testing::TestWithParam<HrefCase> {};

TEST_P(HrefTest, SerialisesAndReparsesToTheSameHref) {
  const auto& c = GetParam();
  std::optional<url::Url> base;
  if (c.base) {
    auto parsed = url::parse(c.base);
    ASSERT_TRUE(parsed) << "base " << c.base << ": " << parsed.error().name();
    base = *parsed;
  }
  auto u = parse_exact(c.input, base ? &*base : nullptr);
  ASSERT_TRUE(u) << u.error().name();
  EXPECT_EQ(u->href(), c.href);
  // Serialising is idempotent: the href parses to a URL with the same href and record.
  auto again = parse_exact(u->href());
  ASSERT_TRUE(again) << again.error().name();
  EXPECT_EQ(again->href(), c.href);
  EXPECT_EQ(again->record(), u->record());
}

INSTANTIATE_TEST_SUITE_P(SchemesPortsAndCredentials, HrefTest, testing::Values(
    HrefCase{"https://app.talvo.io/app/water?standalone=1", nullptr, "https://app.talvo.io/app/water?standalone=1"},
    HrefCase{"HTTP://EXAMPLE.COM/A", nullptr, "http://example.com/A"},
    HrefCase{"http://example.com", nullptr, "http://example.com/"},
    HrefCase{"http://example.com:80/", nullptr, "http://example.com/"},
    HrefCase{"https://example.com:443/", nullptr, "https://example.com/"},
    HrefCase{"ws://example.com:80", nullptr, "ws://example.com/"},
    HrefCase{"wss://example.com:443", nullptr, "wss://example.com/"},
    HrefCase{"ftp://example.com:21/", nullptr, "ftp://example.com/"},
    HrefCase{"http://example.com:443/", nullptr, "http://example.com:443/"},
    HrefCase{"http://example.com:0080/", nullptr, "http://example.com/"},
    HrefCase{"http://example.com:/", nullptr, "http://example.com/"},
    HrefCase{"http://example.com:65535/", nullptr, "http://example.com:65535/"},
    HrefCase{"http://localhost:8080/app", nullptr, "http://localhost:8080/app"},
    HrefCase{"sc://example.com:80/", nullptr, "sc://example.com:80/"},
    HrefCase{"http://user:pass@example.com/", nullptr, "http://user:pass@example.com/"},
    HrefCase{"http://:pass@example.com/", nullptr, "http://:pass@example.com/"},
    HrefCase{"http://user:@example.com/", nullptr, "http://user@example.com/"},
    HrefCase{"http://@example.com/", nullptr, "http://example.com/"},
    HrefCase{"http://a@b@example.com/", nullptr, "http://a%40b@example.com/"},
    HrefCase{"http://a:b:c@example.com/", nullptr, "http://a:b%3Ac@example.com/"},
    HrefCase{"http://us er@example.com/", nullptr, "http://us%20er@example.com/"},
    HrefCase{"http:example.com/", nullptr, "http://example.com/"},
    HrefCase{"http:/example.com/", nullptr, "http://example.com/"},
    HrefCase{"http:\\\\example.com\\a\\b", nullptr, "http://example.com/a/b"},
    HrefCase{"http:///example.com/", nullptr, "http://example.com/"}));

INSTANTIATE_TEST_SUITE_P(StrippingAndEncoding, HrefTest, testing::Values(
    HrefCase{" \t\x01 http://example.com/\n a \r\x1f ", nullptr, "http://example.com/%20a"},
    HrefCase{"ht\ntp://ex\tample.com/p\ra", nullptr, "http://example.com/pa"},
    HrefCase{"http://example.com/a b", nullptr, "http://example.com/a%20b"},
    HrefCase{"http://example.com/a^b{}`\"<>", nullptr, "http://example.com/a%5Eb%7B%7D%60%22%3C%3E"},
    HrefCase{"http://example.com/?a b'c\"<>`", nullptr, "http://example.com/?a%20b%27c%22%3C%3E`"},
    HrefCase{"sc://example.com/?a b'c", nullptr, "sc://example.com/?a%20b'c"},
    HrefCase{"http://example.com/#a b`c<>\"#", nullptr, "http://example.com/#a%20b%60c%3C%3E%22#"},
    HrefCase{"http://example.com/\xC3\xBC?\xC3\xBC#\xC3\xBC", nullptr, "http://example.com/%C3%BC?%C3%BC#%C3%BC"},
    HrefCase{"http://example.com/%zz%2?%zz#%zz", nullptr, "http://example.com/%zz%2?%zz#%zz"},
    // Ill-formed UTF-8 reads as U+FFFD.
    HrefCase{"http://example.com/\xFF\xC3", nullptr, "http://example.com/%EF%BF%BD%EF%BF%BD"},
    HrefCase{"http://a/?", nullptr, "http://a/?"},
    HrefCase{"http://a/#", nullptr, "http://a/#"}));

INSTANTIATE_TEST_SUITE_P(DotSegments, HrefTest, testing::Values(
    HrefCase{"http://a/b/c/../d", nullptr, "http://a/b/d"},
    HrefCase{"http://a/b/./c", nullptr, "http://a/b/c"},
    HrefCase{"http://a/b/..", nullptr, "http://a/"},
    HrefCase{"http://a/b/.", nullptr, "http://a/b/"},
    HrefCase{"http://a/.%2E/b", nullptr, "http://a/b"},
    HrefCase{"http://a/%2e%2E/%2E/b", nullptr, "http://a/b"},
    HrefCase{"http://a/b/%2e./c", nullptr, "http://a/c"},
    HrefCase{"http://a/../../x", nullptr, "http://a/x"},
    HrefCase{"http://a/b/..%2f", nullptr, "http://a/b/..%2f"},
    HrefCase{"http://a\\b\\..\\c", nullptr, "http://a/c"},
    HrefCase{"http://a/b/c?x/../y", nullptr, "http://a/b/c?x/../y"},
    HrefCase{"sc://a/b/../c", nullptr, "sc://a/c"},
    HrefCase{"sc:/a/../b", nullptr, "sc:/b"},
    // Without a host, a path that starts with an empty segment is kept apart from an authority.
    HrefCase{"sc:/.//p", nullptr, "sc:/.//p"},
    HrefCase{"sc:/..//p", nullptr, "sc:/.//p"}));

INSTANTIATE_TEST_SUITE_P(RelativeToHierarchicalBase, HrefTest, testing::Values(
    HrefCase{"g", "http://a/b/c/d;p?q", "http://a/b/c/g"},
    HrefCase{"./g", "http://a/b/c/d;p?q", "http://a/b/c/g"},
    HrefCase{"g/", "http://a/b/c/d;p?q", "http://a/b/c/g/"},
    HrefCase{"/g", "http://a/b/c/d;p?q", "http://a/g"},
    HrefCase{"//g", "http://a/b/c/d;p?q", "http://g/"},
    HrefCase{"?y", "http://a/b/c/d;p?q", "http://a/b/c/d;p?y"},
    HrefCase{"g?y", "http://a/b/c/d;p?q", "http://a/b/c/g?y"},
    HrefCase{"#s", "http://a/b/c/d;p?q", "http://a/b/c/d;p?q#s"},
    HrefCase{"g#s", "http://a/b/c/d;p?q", "http://a/b/c/g#s"},
    HrefCase{";x", "http://a/b/c/d;p?q", "http://a/b/c/;x"},
    HrefCase{"", "http://a/b/c/d;p?q#f", "http://a/b/c/d;p?q"},
    HrefCase{".", "http://a/b/c/d;p?q", "http://a/b/c/"},
    HrefCase{"..", "http://a/b/c/d;p?q", "http://a/b/"},
    HrefCase{"../g", "http://a/b/c/d;p?q", "http://a/b/g"},
    HrefCase{"../../../g", "http://a/b/c/d;p?q", "http://a/g"},
    HrefCase{"\\g", "http://a/b/c/d;p?q", "http://a/g"},
    HrefCase{"  g  ", "http://a/b/c/d;p?q", "http://a/b/c/g"},
    HrefCase{"http:g", "http://a/b/c/d;p?q", "http://a/b/c/g"},
    HrefCase{"https:g", "http://a/b/c/d;p?q", "https://g/"},
    HrefCase{"/g", "http://u:p@a:81/b", "http://u:p@a:81/g"},
    HrefCase{"w", "sc://x/y/z", "sc://x/y/w"},
    HrefCase{"//h/p", "sc://x/y/z", "sc://h/p"},
    HrefCase{"\\w", "sc://x/y/z", "sc://x/y/\\w"},
    HrefCase{"#f", "mailto:x?y", "mailto:x?y#f"}));

INSTANTIATE_TEST_SUITE_P(FileUrlsAndDriveLetters, HrefTest, testing::Values(
    HrefCase{"file:///C:/a/b", nullptr, "file:///C:/a/b"},
    HrefCase{"file:///C|/a", nullptr, "file:///C:/a"},
    HrefCase{"file://C:/a", nullptr, "file:///C:/a"},
    HrefCase{"file:C:/a", nullptr, "file:///C:/a"},
    HrefCase{"file:///C:/../x", nullptr, "file:///C:/x"},
    HrefCase{"file:///a/C|/b", nullptr, "file:///a/C|/b"},
    HrefCase{"file://localhost/x", nullptr, "file:///x"},
    HrefCase{"file://LOCALHOST/x", nullptr, "file:///x"},
    HrefCase{"file://example.com/x", nullptr, "file://example.com/x"},
    HrefCase{"file://[::1]/x", nullptr, "file://[::1]/x"},
    HrefCase{"file:/a/b", nullptr, "file:///a/b"},
    HrefCase{"file:a", nullptr, "file:///a"},
    HrefCase{"file:", nullptr, "file:///"},
    HrefCase{"FILE:\\\\server\\share", nullptr, "file://server/share"},
    HrefCase{"/x", "file:///C:/a/b", "file:///C:/x"},
    HrefCase{"D|/x", "file:///C:/a/b", "file:///D:/x"},
    HrefCase{"D:/x", "file:///C:/a/b", "d:/x"},  // a scheme, not a drive letter
    HrefCase{"../../..", "file:///C:/a/b", "file:///C:/"},
    HrefCase{"?q", "file:///a/b", "file:///a/b?q"},
    HrefCase{"x", "file://host/a/b", "file://host/a/x"},
    HrefCase{"//other/x", "file://host/a/b", "file://other/x"}));

INSTANTIATE_TEST_SUITE_P(FileUrlsAgainstFileBases, HrefTest, testing::Values(
    HrefCase{"file:c:\\foo\\bar.html", "file:///tmp/mock/path", "file:///c:/foo/bar.html"},
    HrefCase{"  File:c|////foo\\bar.html", "file:///tmp/mock/path", "file:///c:////foo/bar.html"},
    HrefCase{"/C|\\foo\\bar", "file:///tmp/mock/path", "file:///C:/foo/bar"},
    HrefCase{"//C|/foo/bar", "file:///tmp/mock/path", "file:///C:/foo/bar"},
    HrefCase{"\\\\server\\file", "file:///tmp/mock/path", "file://server/file"},
    HrefCase{"file:test", "file:///tmp/mock/path", "file:///tmp/mock/test"},
    HrefCase{"file:", "file:///test?test#test", "file:///test?test"},
    HrefCase{"file:#x", "file:///test?test#test", "file:///test?test#x"},
    HrefCase{"file:\\\\localhost//", nullptr, "file:////"},
    HrefCase{"file://localhost//a//../..//", nullptr, "file://///"},
    HrefCase{"\\/localhost//pig", "file://lion/", "file:////pig"},
    HrefCase{"/..//localhost//pig", "file://lion/", "file://lion//localhost//pig"},
    HrefCase{"C|", "file://host/D:/dir1/dir2/file", "file://host/C:"},
    HrefCase{"C|#", "file://host/dir/file", "file://host/C:#"},
    HrefCase{"C|a", "file://host/dir/file", "file://host/dir/C|a"},
    HrefCase{"//d:/..", "file:///C:/a/b", "file:///d:/"},
    HrefCase{"..", "file:///1:/", "file:///"},
    HrefCase{"/C:/", "file://host/", "file://host/C:/"},
    HrefCase{"//C:/", "file://host/", "file:///C:/"},
    HrefCase{"file:/.//p", nullptr, "file:////p"}));

INSTANTIATE_TEST_SUITE_P(NonSpecialPaths, HrefTest, testing::Values(
    HrefCase{"foo://///////", nullptr, "foo://///////"},
    HrefCase{"foo:////://///", nullptr, "foo:////://///"},
    HrefCase{"non-spec:/a/..//", nullptr, "non-spec:/.//"},
    HrefCase{"", "non-spec:/..//p", "non-spec:/.//p"},
    HrefCase{"path", "non-spec:/..//p", "non-spec:/.//path"},
    HrefCase{"i", "sc:/pa/pa", "sc:/pa/i"},
    HrefCase{"/i", "sc:///pa/pa", "sc:///i"},
    HrefCase{"about:/../", nullptr, "about:/"},
    HrefCase{"sc:\\../", nullptr, "sc:\\../"},
    HrefCase{"sc://!\"$&'()*+,-.;=_`{}~/", nullptr, "sc://!\"$&'()*+,-.;=_`{}~/"}));

INSTANTIATE_TEST_SUITE_P(OpaquePathsAndHosts, HrefTest, testing::Values(
    HrefCase{"mailto:someone@example.com", nullptr, "mailto:someone@example.com"},
    HrefCase{"data:text/plain,a b", nullptr, "data:text/plain,a b"},
    HrefCase{"javascript:alert(1)", nullptr, "javascript:alert(1)"},
    HrefCase{"sc:a\x01" "b\xC3\xBC", nullptr, "sc:a%01b%C3%BC"},
    // A space before the query or fragment is encoded so the path never ends in one.
    HrefCase{"mailto:a b ?x", nullptr, "mailto:a b%20?x"},
    HrefCase{"mailto:a b #f", nullptr, "mailto:a b%20#f"},
    HrefCase{"mailto:ab  ", nullptr, "mailto:ab"},
    HrefCase{"sc:", nullptr, "sc:"},
    HrefCase{"sc://", nullptr, "sc://"},
    HrefCase{"sc://\xC3\xBC/", nullptr, "sc://%C3%BC/"},
    HrefCase{"sc://%41/", nullptr, "sc://%41/"},
    HrefCase{"sc://a:1/", nullptr, "sc://a:1/"},
    HrefCase{"sc://[::1]:8/", nullptr, "sc://[::1]:8/"}));

TEST(UrlComponents, GettersOfAFullUrl) {
  auto u = parse_exact("https://user:pa%20ss@App.Talvo.io:8443/a/b?c=d#e");
  ASSERT_TRUE(u) << u.error().name();
  EXPECT_EQ(u->href(), "https://user:pa%20ss@app.talvo.io:8443/a/b?c=d#e");
  EXPECT_EQ(u->protocol(), "https:");
  EXPECT_EQ(u->username(), "user");
  EXPECT_EQ(u->password(), "pa%20ss");
  EXPECT_EQ(u->host(), "app.talvo.io:8443");
  EXPECT_EQ(u->hostname(), "app.talvo.io");
  EXPECT_EQ(u->port(), "8443");
  EXPECT_EQ(u->pathname(), "/a/b");
  EXPECT_EQ(u->search(), "?c=d");
  EXPECT_EQ(u->hash(), "#e");
  EXPECT_EQ(u->origin(), "https://app.talvo.io:8443");
  EXPECT_TRUE(u->is_special());
  EXPECT_FALSE(u->has_opaque_path());
}

TEST(UrlComponents, EmptyQueryAndFragmentReadAsEmptyButSerialise) {
  auto u = parse_exact("http://a/?#");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->search(), "");
  EXPECT_EQ(u->hash(), "");
  EXPECT_EQ(u->record().query, std::optional<std::string>(""));
  EXPECT_EQ(u->record().fragment, std::optional<std::string>(""));
  auto v = parse_exact("http://a/");
  ASSERT_TRUE(v);
  EXPECT_FALSE(v->record().query.has_value());
  EXPECT_FALSE(v->record().fragment.has_value());
}

TEST(UrlComponents, OpaquePathAndHostlessUrls) {
  auto m = parse_exact("mailto:x@y?z");
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->has_opaque_path());
  EXPECT_EQ(m->pathname(), "x@y");
  EXPECT_EQ(m->search(), "?z");
  EXPECT_EQ(m->host(), "");
  EXPECT_FALSE(m->record().host.has_value());
  auto f = parse_exact("file:///C:/x");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->record().host, std::optional<std::string>(""));
  EXPECT_EQ(f->pathname(), "/C:/x");
  auto s = parse_exact("sc:/.//p");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->pathname(), "//p");
}

struct OriginCase {
  const char* input;
  const char* origin;
};

class OriginTest : public testing::TestWithParam<OriginCase> {};

TEST_P(OriginTest, SerialisedOrigin) {
  auto u = parse_exact(GetParam().input);
  ASSERT_TRUE(u) << u.error().name();
  EXPECT_EQ(u->origin(), GetParam().origin);
}

INSTANTIATE_TEST_SUITE_P(Schemes, OriginTest, testing::Values(
    OriginCase{"https://app.talvo.io:443/x", "https://app.talvo.io"},
    OriginCase{"http://a.com:8080/", "http://a.com:8080"},
    OriginCase{"http://u:p@[::1]:8/", "http://[::1]:8"},
    OriginCase{"ws://a/", "ws://a"},
    OriginCase{"wss://a:1/", "wss://a:1"},
    OriginCase{"ftp://a/", "ftp://a"},
    OriginCase{"file:///x", "null"},
    OriginCase{"sc://a/", "null"},
    OriginCase{"data:x", "null"},
    OriginCase{"blob:https://a.com/uuid", "https://a.com"},
    OriginCase{"blob:http://a.com:81/x", "http://a.com:81"},
    OriginCase{"blob:ftp://a.com/x", "null"},
    OriginCase{"blob:sc://a/", "null"},
    OriginCase{"blob:bad", "null"}));

struct FailureCase {
  const char* input;
  const char* base;
  const char* error;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << '"' << c.input << '"'; }

class FailureTest : public testing::TestWithParam<FailureCase> {};

TEST_P(FailureTest, FailsWithTheValidationErrorName) {
  const auto& c = GetParam();
  std::optional<url::Url> base;
  if (c.base) {
    auto parsed = url::parse(c.base);
    ASSERT_TRUE(parsed);
    base = *parsed;
  }
  auto u = parse_exact(c.input, base ? &*base : nullptr);
  ASSERT_FALSE(u) << "parsed as " << u->href();
  EXPECT_EQ(u.error().name(), c.error);
}

INSTANTIATE_TEST_SUITE_P(Structure, FailureTest, testing::Values(
    FailureCase{"https://", nullptr, "host-missing"},
    FailureCase{"http://user@/x", nullptr, "host-missing"},
    FailureCase{"http://user:pw@", nullptr, "host-missing"},
    FailureCase{"http://:80/", nullptr, "host-missing"},
    FailureCase{"httpfoo", nullptr, "missing-scheme-non-relative-URL"},
    FailureCase{"", nullptr, "missing-scheme-non-relative-URL"},
    FailureCase{"//a/b", nullptr, "missing-scheme-non-relative-URL"},
    FailureCase{"1http://a/", nullptr, "missing-scheme-non-relative-URL"},
    FailureCase{"y", "mailto:x", "missing-scheme-non-relative-URL"},
    FailureCase{"http://a:65536/", nullptr, "port-out-of-range"},
    FailureCase{"http://a:99999999999999999999/", nullptr, "port-out-of-range"},
    FailureCase{"http://a:8x/", nullptr, "port-invalid"},
    FailureCase{"http://a:-1/", nullptr, "port-invalid"},
    FailureCase{"sc://a:b/", nullptr, "port-invalid"}));

INSTANTIATE_TEST_SUITE_P(Hosts, FailureTest, testing::Values(
    FailureCase{"sc://a b/", nullptr, "host-invalid-code-point"},
    FailureCase{"sc://a^b/", nullptr, "host-invalid-code-point"},
    FailureCase{"sc://a|b/", nullptr, "host-invalid-code-point"},
    FailureCase{"sc://a<b/", nullptr, "host-invalid-code-point"},
    FailureCase{"sc://a\\b/", nullptr, "host-invalid-code-point"},
    FailureCase{"http://a b/", nullptr, "domain-invalid-code-point"},
    FailureCase{"http://a%20b/", nullptr, "domain-invalid-code-point"},
    FailureCase{"http://%zz/", nullptr, "domain-invalid-code-point"},
    FailureCase{"http://a\x7f" "b/", nullptr, "domain-invalid-code-point"},
    FailureCase{"http://a^b/", nullptr, "domain-invalid-code-point"},
    FailureCase{"file://a b/", nullptr, "domain-invalid-code-point"},
    FailureCase{"http://[::1/", nullptr, "IPv6-unclosed"},
    FailureCase{"http://[::1]x/", nullptr, "IPv6-unclosed"},
    FailureCase{"http://1.2.3.4.5/", nullptr, "IPv4-too-many-parts"},
    FailureCase{"http://256.0.0.1/", nullptr, "IPv4-out-of-range-part"},
    FailureCase{"http://a.1/", nullptr, "IPv4-non-numeric-part"},
    FailureCase{"http://xn--a.\xC3\x9F/", nullptr, "domain-to-ASCII"},
    FailureCase{"file://xn--a.\xC3\x9F/", nullptr, "domain-to-ASCII"},
    FailureCase{"https://\xD9\x8A" "a/", nullptr, "domain-to-ASCII"}));

}  // namespace
