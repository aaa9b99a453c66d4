// The host parser: domains through IDNA, IPv4 in all its numeric forms, IPv6 with compression,
// opaque hosts, and the failures of each.
#include <gtest/gtest.h>
#include <unicode/uidna.h>

#include <cstdint>
#include <optional>
#include <string>

#include "tests/url/url_test_support.h"
#include "text/ascii.h"
#include "url/url.h"

namespace {

using url_test::ExactBuffer;

struct HostCase {
  const char* input;
  bool opaque;
  const char* expected;  // the serialised host, or the failure name when `fails`
  bool fails;
};

void PrintTo(const HostCase& c, std::ostream* os) { *os << '"' << c.input << '"' << (c.opaque ? " opaque" : ""); }

class HostTest : public testing::TestWithParam<HostCase> {};

TEST_P(HostTest, ParsesToTheSerialisedHostOrFails) {
  const auto& c = GetParam();
  ExactBuffer buffer(c.input);
  auto host = url::parse_host(buffer.view(), c.opaque);
  if (c.fails) {
    ASSERT_FALSE(host) << "parsed as " << *host;
    EXPECT_EQ(host.error().name(), c.expected);
  } else {
    ASSERT_TRUE(host) << host.error().name();
    EXPECT_EQ(*host, c.expected);
    // A serialised host parses to itself.
    auto again = url::parse_host(*host, c.opaque);
    ASSERT_TRUE(again) << again.error().name();
    EXPECT_EQ(*again, *host);
  }
}

INSTANTIATE_TEST_SUITE_P(Ipv4NumericForms, HostTest, testing::Values(
    HostCase{"127.0.0.1", false, "127.0.0.1", false},
    HostCase{"0x7f.0.0.1", false, "127.0.0.1", false},
    HostCase{"0X7F.0.0.1", false, "127.0.0.1", false},
    HostCase{"0177.0.0.1", false, "127.0.0.1", false},
    HostCase{"2130706433", false, "127.0.0.1", false},
    HostCase{"0x7f000001", false, "127.0.0.1", false},
    HostCase{"127.1", false, "127.0.0.1", false},
    HostCase{"127.0.1", false, "127.0.0.1", false},
    HostCase{"1.0x100", false, "1.0.1.0", false},
    HostCase{"1.2.3.4.", false, "1.2.3.4", false},
    HostCase{"0x", false, "0.0.0.0", false},
    HostCase{"00", false, "0.0.0.0", false},
    HostCase{"0x.0x.0", false, "0.0.0.0", false},
    HostCase{"4294967295", false, "255.255.255.255", false},
    HostCase{"%31%32%37.0.0.1", false, "127.0.0.1", false},
    HostCase{"\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x97.0.0.1", false, "127.0.0.1", false},  // full-width digits
    HostCase{"1.a", false, "1.a", false},  // last label not numeric: a domain
    HostCase{"1.2.3.4.5", false, "IPv4-too-many-parts", true},
    HostCase{"1.2.3.4.5.", false, "IPv4-too-many-parts", true},
    HostCase{"x.1.2.3.4", false, "IPv4-too-many-parts", true},
    HostCase{"4294967296", false, "IPv4-out-of-range-part", true},
    HostCase{"256.0.0.1", false, "IPv4-out-of-range-part", true},
    HostCase{"1.2.65536", false, "IPv4-out-of-range-part", true},
    HostCase{"1.2.3.256", false, "IPv4-out-of-range-part", true},
    HostCase{"99999999999999999999999", false, "IPv4-out-of-range-part", true},
    HostCase{"09", false, "IPv4-non-numeric-part", true},
    HostCase{"0xg", false, "0xg", false},  // not a number in any radix: a domain
    HostCase{"a.1", false, "IPv4-non-numeric-part", true},
    HostCase{"foo.0x", false, "IPv4-non-numeric-part", true},
    HostCase{"1..2", false, "IPv4-non-numeric-part", true}));

INSTANTIATE_TEST_SUITE_P(Ipv6, HostTest, testing::Values(
    HostCase{"[::]", false, "[::]", false},
    HostCase{"[0:0:0:0:0:0:0:0]", false, "[::]", false},
    HostCase{"[::1]", false, "[::1]", false},
    HostCase{"[1::]", false, "[1::]", false},
    HostCase{"[1:0:0:2:0:0:0:3]", false, "[1:0:0:2::3]", false},
    HostCase{"[1:0:0:0:2:0:0:3]", false, "[1::2:0:0:3]", false},
    HostCase{"[1:0:0:2:0:0:3:4]", false, "[1::2:0:0:3:4]", false},  // first of two equal runs
    HostCase{"[1:2:3:4:5:6:7:0]", false, "[1:2:3:4:5:6:7:0]", false},  // a lone zero stays
    HostCase{"[0:1:2:3:4:5:6:7]", false, "[0:1:2:3:4:5:6:7]", false},
    HostCase{"[ABCD:EF01::1]", false, "[abcd:ef01::1]", false},
    HostCase{"[0001:0002::]", false, "[1:2::]", false},
    HostCase{"[::ffff:192.168.0.1]", false, "[::ffff:c0a8:1]", false},
    HostCase{"[1:2:3:4:5:6:1.2.3.4]", false, "[1:2:3:4:5:6:102:304]", false},
    HostCase{"[::1]", true, "[::1]", false},  // opaque hosts take IPv6 too
    HostCase{"[::1", false, "IPv6-unclosed", true},
    HostCase{"[", false, "IPv6-unclosed", true},
    HostCase{"[]", false, "IPv6-too-few-pieces", true},
    HostCase{"[:1]", false, "IPv6-invalid-compression", true},
    HostCase{"[1:2:3:4:5:6:7:8:9]", false, "IPv6-too-many-pieces", true},
    HostCase{"[1:2:3:4:5:6:7::9]", false, "IPv6-too-many-pieces", true},
    HostCase{"[1::2::3]", false, "IPv6-multiple-compression", true},
    HostCase{"[1:2]", false, "IPv6-too-few-pieces", true},
    HostCase{"[1:]", false, "IPv6-invalid-code-point", true},
    HostCase{"[1:g::]", false, "IPv6-invalid-code-point", true},
    HostCase{"[12345::]", false, "IPv6-invalid-code-point", true},
    HostCase{"[::1%eth0]", false, "IPv6-invalid-code-point", true},
    HostCase{"[::1.2.3]", false, "IPv4-in-IPv6-too-few-parts", true},
    HostCase{"[::1.2.3.4.5]", false, "IPv4-in-IPv6-invalid-code-point", true},
    HostCase{"[::1.2.3.256]", false, "IPv4-in-IPv6-out-of-range-part", true},
    HostCase{"[::1.2.3.04]", false, "IPv4-in-IPv6-invalid-code-point", true},
    HostCase{"[::.1.2.3]", false, "IPv4-in-IPv6-invalid-code-point", true},
    HostCase{"[::1.2.3.]", false, "IPv4-in-IPv6-invalid-code-point", true},
    HostCase{"[1:2:3:4:5:6:7:1.2.3.4]", false, "IPv4-in-IPv6-too-many-pieces", true}));

INSTANTIATE_TEST_SUITE_P(Idna, HostTest, testing::Values(
    HostCase{"example.com", false, "example.com", false},
    HostCase{"EXAMPLE.COM", false, "example.com", false},
    HostCase{"a..b", false, "a..b", false},
    HostCase{".", false, ".", false},
    HostCase{"a_b", false, "a_b", false},  // no STD3 rules
    HostCase{"B\xC3\xBC" "cher.de", false, "xn--bcher-kva.de", false},
    HostCase{"B\xC3\x9C" "CHER.DE", false, "xn--bcher-kva.de", false},
    HostCase{"xn--bcher-kva.de", false, "xn--bcher-kva.de", false},
    HostCase{"XN--BCHER-KVA.DE", false, "xn--bcher-kva.de", false},
    HostCase{"fa\xC3\x9F.de", false, "xn--fa-hia.de", false},  // non-transitional: sharp s kept
    HostCase{"%C3%BC.de", false, "xn--tda.de", false},
    HostCase{"\xEF\xBC\xA5\xEF\xBC\xB8.com", false, "ex.com", false},  // full-width letters
    HostCase{"example\xE3\x80\x82" "com", false, "example.com", false},  // ideographic full stop
    HostCase{"\xC3\xBC.", false, "xn--tda.", false},
    // An ASCII domain is only lower-cased: its "xn--" labels are kept, valid punycode or not.
    HostCase{"xn--a", false, "xn--a", false},
    HostCase{"XN--A.com", false, "xn--a.com", false},
    HostCase{"xn--", false, "xn--", false},
    HostCase{"xn--zn7c.com", false, "xn--zn7c.com", false},  // U+FFFD in punycode
    // A domain with a non-ASCII code point is checked label by label, its ASCII ones too.
    HostCase{"xn--a.\xC3\x9F", false, "domain-to-ASCII", true},
    HostCase{"xn--zn7c.\xC3\x9F", false, "domain-to-ASCII", true},
    HostCase{"xn--te\xC5\xA1la", false, "domain-to-ASCII", true},  // non-ASCII after "xn--"
    // Symbols that UTS 46 keeps valid.
    HostCase{"\xC2\xA1", false, "xn--7a", false},
    HostCase{"\xE2\x98\x83", false, "xn--n3h", false},
    HostCase{"%e2%98%83.example", false, "xn--n3h.example", false},
    HostCase{"\xE2\x89\xA0", false, "xn--1ch", false},
    // CheckHyphens is off: hyphens anywhere, "--" in third and fourth place.
    HostCase{"-x.\xC3\x9F", false, "-x.xn--zca", false},
    HostCase{"x-.\xC3\x9F", false, "x-.xn--zca", false},
    HostCase{"ab--c.\xC3\x9F", false, "ab--c.xn--zca", false},
    HostCase{"a\xE2\x80\xA0--", false, "xn--a---kp0a", false},
    HostCase{"-\xE2\x80\xA0", false, "xn----xhn", false},
    // VerifyDnsLength is off: empty labels, and labels and domains of any length.
    HostCase{"x..\xC3\x9F", false, "x..xn--zca", false},
    HostCase{"\xC3\xBC...", false, "xn--tda...", false},
    HostCase{"abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcde\xC3\xA4", false,
             "xn--abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcde-m1e", false},  // 65 bytes
    HostCase{"a123456789a123456789a123456789a123456789a123456789a123456789a123456789a123456789."
             "a123456789a123456789a123456789a123456789a123456789a123456789a123456789a123456789."
             "a123456789a123456789a123456789a123456789a123456789a123456789a123456789a123456789."
             "a123456789\xC3\xBC", false,
             "a123456789a123456789a123456789a123456789a123456789a123456789a123456789a123456789."
             "a123456789a123456789a123456789a123456789a123456789a123456789a123456789a123456789."
             "a123456789a123456789a123456789a123456789a123456789a123456789a123456789a123456789."
             "xn--a123456789-jeb", false},  // 258 bytes
    // CheckBidi and CheckJoiners are on.
    HostCase{"\xD9\x8A" "a", false, "domain-to-ASCII", true},  // right-to-left then left-to-right
    HostCase{"\xE2\x80\x8D.example", false, "domain-to-ASCII", true},
    HostCase{"xn--1ug.example", false, "xn--1ug.example", false},  // ASCII: not decoded
    // Forbidden ASCII counts after mapping and normalisation: "<" with U+0338 is U+226E.
    HostCase{"<\xCC\xB8", false, "xn--gdh", false},
    HostCase{"=\xC2\xAD\xCC\xB8", false, "xn--1ch", false},  // a soft hyphen is ignored
    HostCase{"a\xE2\x80\x8D" "b.\xC3\xBC", false, "domain-to-ASCII", true},  // joiner out of context
    HostCase{"%EF%BF%BD", false, "domain-to-ASCII", true},  // U+FFFD is disallowed
    HostCase{"%FF", false, "domain-to-ASCII", true},  // not UTF-8
    HostCase{"", false, "domain-to-ASCII", true},
    HostCase{"a<b", false, "domain-invalid-code-point", true},
    HostCase{"\xC3\xBC<b", false, "domain-invalid-code-point", true},
    HostCase{"\xC3\xBC b", false, "domain-invalid-code-point", true},
    HostCase{"%00", false, "domain-invalid-code-point", true},
    HostCase{"a%25b", false, "domain-invalid-code-point", true},
    HostCase{"\xEF\xBC\x85" "b.com", false, "domain-invalid-code-point", true},  // maps to "%"
    HostCase{"\xC2\xA0x", false, "domain-invalid-code-point", true}));  // maps to a space

INSTANTIATE_TEST_SUITE_P(OpaqueHosts, HostTest, testing::Values(
    HostCase{"example.COM", true, "example.COM", false},
    HostCase{"", true, "", false},
    HostCase{"\xC3\xBC", true, "%C3%BC", false},
    HostCase{"a%zz", true, "a%zz", false},
    HostCase{"1.2.3.4.5", true, "1.2.3.4.5", false},
    HostCase{"a\x01" "b", true, "a%01b", false},
    HostCase{"a b", true, "host-invalid-code-point", true},
    HostCase{"a#b", true, "host-invalid-code-point", true},
    HostCase{"a/b", true, "host-invalid-code-point", true},
    HostCase{"a:b", true, "host-invalid-code-point", true},
    HostCase{"a@b", true, "host-invalid-code-point", true},
    HostCase{"a^b", true, "host-invalid-code-point", true},
    HostCase{"a|b", true, "host-invalid-code-point", true},
    HostCase{"a]b", true, "host-invalid-code-point", true}));

TEST(EndsInANumber, DecidesBetweenDomainAndIpv4) {
  using url::detail::ends_in_a_number;
  EXPECT_TRUE(ends_in_a_number("1.2.3.4"));
  EXPECT_TRUE(ends_in_a_number("a.1"));
  EXPECT_TRUE(ends_in_a_number("a.1."));
  EXPECT_TRUE(ends_in_a_number("a.0x1f"));
  EXPECT_TRUE(ends_in_a_number("a.0x"));
  EXPECT_FALSE(ends_in_a_number("1.a"));
  EXPECT_FALSE(ends_in_a_number("a.0xg"));
  EXPECT_FALSE(ends_in_a_number("a.09a"));
  EXPECT_FALSE(ends_in_a_number("."));
  EXPECT_FALSE(ends_in_a_number(""));
  EXPECT_FALSE(ends_in_a_number("a.."));
}

}  // namespace

namespace {

// ICU's ToASCII of the whole domain in one call, with the URL standard's options: what a long
// domain, which the parser hands to ICU in pieces, must come to. Failure is an empty answer.
std::optional<std::string> whole_domain_to_ascii(const std::string& domain) {
  UErrorCode status = U_ZERO_ERROR;
  UIDNA* idna = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII,
                                &status);
  if (U_FAILURE(status)) return std::nullopt;
  std::string out(domain.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  const int32_t written = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                                 out.data(), static_cast<int32_t>(out.size()), &info, &status);
  uidna_close(idna);
  constexpr uint32_t kIgnored = UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4 |
                                UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;
  if (U_FAILURE(status) || (info.errors & ~kIgnored) != 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(written));
  return out;
}

// Long domains of many labels, where one label of one kind sits among many of another: the
// Bidi rule joins labels that the pieces keep apart (a label that starts with a digit breaks it
// only once some other label, perhaps far away, is right to left).
TEST(LongDomain, ComesToWhatOneCallOfIcuGives) {
  const std::string kinds[] = {
      "\xC3\xBC",                  // ü, left to right
      "a",                         // ASCII
      "AB",                        // ASCII, mapped to lower case
      "\xD8\xA7\xD8\xA8",          // Arabic, right to left
      "\xD7\x90",                  // Hebrew
      "xn--4db",                   // Hebrew, already in punycode
      "1a",                        // a digit first: breaks the Bidi rule in a Bidi domain
      "a-",                        // ends with a hyphen: breaks it too
      "\xD8\xA7" "1",               // Arabic then a European digit: keeps it
      "\xD8\xA7" "a",              // right to left with a left-to-right letter: breaks it
      "\xE3\x80\x82" "b",          // U+3002, a separator after mapping, then a label
      "\xE2\x92\x88" "c",          // U+2488, mapped to "1."
      "\xD8\xA8\xE2\x80\x8C\xD8\xA8",  // a ZWNJ between joining letters: allowed
      "a\xE2\x80\x8D",             // a ZWJ after no virama: refused
      "xn--a",                     // punycode that does not decode: refused
      "",                          // an empty label
  };
  const std::string fillers[] = {"\xC3\xBC", "a", "\xD7\x90"};
  int long_domains = 0;
  for (const std::string& filler : fillers) {
    for (const std::string& first : kinds) {
      for (const std::string& last : kinds) {
        for (const std::size_t count : {1u, 150u, 400u}) {
          std::string domain = first;
          for (std::size_t i = 0; i < count; ++i) domain += "." + filler;
          domain += "." + last + ".z";
          // An ASCII domain never reaches ICU.
          if (text::is_ascii(domain)) continue;
          if (domain.size() > 256) ++long_domains;
          const auto expected = whole_domain_to_ascii(domain);
          const ExactBuffer buffer(domain);
          const auto host = url::parse_host(buffer.view(), false);
          SCOPED_TRACE(first + " … " + filler + " ×" + std::to_string(count) + " … " + last);
          ASSERT_EQ(host.has_value(), expected.has_value()) << (host ? "" : host.error().name());
          if (host) {
            EXPECT_EQ(*host, *expected);
          }
        }
      }
    }
  }
  EXPECT_GT(long_domains, 0);
}

}  // namespace
