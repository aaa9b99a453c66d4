// Host parsing (https://url.spec.whatwg.org/#host-parsing) and domain to ASCII through libidn2.
#include <idn2.h>

#include <cstdlib>
#include <memory>

#include "url/url.h"
#include "url/utf8.h"

namespace url {
namespace {

std::unexpected<ParseError> fail(std::string_view name) { return std::unexpected(ParseError(name)); }

// https://url.spec.whatwg.org/#forbidden-host-code-point
bool is_forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<':
    case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// https://url.spec.whatwg.org/#forbidden-domain-code-point
bool is_forbidden_domain_code_point(unsigned char c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

bool contains_forbidden_domain_code_point(std::string_view s) {
  for (char c : s) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) return true;
  }
  return false;
}

bool is_ascii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether some label (split on ".") starts with "xn--" in any case: such labels are punycode
// that must be checked, so they cannot take the ASCII fast path.
bool has_punycode_label(std::string_view s) {
  std::size_t start = 0;
  while (start <= s.size()) {
    const auto label = s.substr(start, 4);
    if (label.size() == 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' &&
        label[2] == '-' && label[3] == '-') {
      return true;
    }
    const auto dot = s.find('.', start);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return false;
}

// https://url.spec.whatwg.org/#concept-domain-to-ascii, with beStrict false.
//
// NOTE: libidn2 (2.3.x) performs UTS 46 processing followed by IDNA2008 label checks, so for a
// domain that goes through it (any non-ASCII label, or an "xn--" label) it departs from the
// standard's ToASCII parameters as follows:
//  - CheckHyphens is effectively true, and for every label of such a domain: a label that starts
//    or ends with "-", or has "--" in third and fourth place, fails (the standard accepts it);
//  - code points that UTS 46 keeps valid but IDNA2008 disallows (emoji and other symbols:
//    "\u2615.example" should become "xn--53h.example") fail, as IDNA2008 rules;
//  - VerifyDnsLength is effectively true: a label over 63 bytes or a domain over 255 bytes fails;
//  - its mapping tables are those of its own Unicode version, so code points assigned later fail;
//  - CheckBidi and CheckJoiners are applied as the standard asks; empty labels ("a..ü", a
//    trailing ".") pass as the standard asks;
//  - a space or other forbidden ASCII code point in a non-ASCII label fails inside libidn2; we
//    check for those first so that the failure carries the standard's name (for a domain that
//    the standard's ToASCII would also refuse for another reason, such as "xn--a<b", the name
//    is then domain-invalid-code-point rather than domain-to-ASCII).
// Pure-ASCII domains without an "xn--" label never reach libidn2: UTS 46 maps them to their
// lower case, which is what the fast path does.
std::expected<std::string, ParseError> domain_to_ascii(std::string_view domain) {
  std::string result;
  if (is_ascii(domain) && !has_punycode_label(domain)) {
    // Fast path: ToASCII of such a domain is its ASCII lower case.
    result.reserve(domain.size());
    for (char c : domain) result.push_back(ascii_lower(c));
  } else {
    if (!is_scalar_value_string(domain)) {
      // UTF-8 decoding would put U+FFFD here, which UTS 46 disallows.
      return fail("domain-to-ASCII");
    }
    for (char c : domain) {
      const auto b = static_cast<unsigned char>(c);
      if (b < 0x80 && is_forbidden_domain_code_point(b)) return fail("domain-invalid-code-point");
    }
    // 1. UTS 46 ToASCII, non-transitional, without the STD3 rules.
    const std::string input(domain);  // libidn2 wants a terminated string
    char* raw = nullptr;
    const int rc = idn2_to_ascii_8z(input.c_str(), &raw, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
    std::unique_ptr<char, decltype(&std::free)> owned(raw, &std::free);
    // 2. Its failure is ours.
    if (rc != IDN2_OK || raw == nullptr) return fail("domain-to-ASCII");
    result = raw;
  }
  // 3. An empty result, or one with a forbidden domain code point, is no domain.
  if (result.empty()) return fail("domain-to-ASCII");
  if (contains_forbidden_domain_code_point(result)) return fail("domain-invalid-code-point");
  return result;
}

// https://url.spec.whatwg.org/#concept-opaque-host-parser
std::expected<std::string, ParseError> opaque_host_parse(std::string_view input) {
  // 1. Forbidden host code points are fatal.
  for (char c : input) {
    if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) {
      return fail("host-invalid-code-point");
    }
  }
  // 2-3. Other odd code points and stray "%" are only validation errors.
  // 4. The host is the input with C0 controls and non-ASCII percent-encoded.
  std::string out;
  percent_encode_append(out, input, EncodeSet::C0Control);
  return out;
}

}  // namespace

std::expected<std::string, ParseError> parse_host(std::string_view input, bool is_opaque) {
  // 1. A bracketed host is an IPv6 address.
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return fail("IPv6-unclosed");
    auto address = detail::ipv6_parse(input.substr(1, input.size() - 2));
    if (!address) return std::unexpected(address.error());
    std::string out = "[";
    out += detail::ipv6_serialize(*address);
    out.push_back(']');
    return out;
  }
  // 2. Hosts of non-special URLs are opaque.
  if (is_opaque) return opaque_host_parse(input);
  // 3-4. Special hosts are domains: percent-decoded, then
  std::string decoded;
  std::string_view domain = input;
  if (input.find('%') != std::string_view::npos) {
    decoded = percent_decode(input);
    domain = decoded;
  }
  // 5-6. mapped to ASCII.
  auto ascii_domain = domain_to_ascii(domain);
  if (!ascii_domain) return ascii_domain;
  // 7. A domain whose last label is a number is an IPv4 address.
  if (detail::ends_in_a_number(*ascii_domain)) {
    auto address = detail::ipv4_parse(*ascii_domain);
    if (!address) return std::unexpected(address.error());
    return detail::ipv4_serialize(*address);
  }
  // 8. Otherwise the domain itself.
  return ascii_domain;
}

}  // namespace url
