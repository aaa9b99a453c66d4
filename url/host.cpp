// Host parsing (https://url.spec.whatwg.org/#host-parsing) and domain to ASCII through ICU's
// UTS 46 processing.
#include <unicode/uidna.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>

#include "text/ascii.h"
#include "url/url.h"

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

// The options of the URL standard's ToASCII, as far as ICU takes them as options: CheckBidi
// and CheckJoiners on, non-transitional processing, and no UIDNA_USE_STD3_RULES
// (UseSTD3ASCIIRules false); ICU has no CONTEXTO checks in UTS 46 unless asked, nor are they
// asked for here.
constexpr uint32_t kUts46Options = UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII;

// The error bits of checks that ICU always makes but the standard switches off; any other bit
// fails the domain.
//  - UIDNA_ERROR_LEADING_HYPHEN, _TRAILING_HYPHEN, _HYPHEN_3_4: CheckHyphens is false, so
//    "-x", "x-" and "ab--c" are fine labels (ICU has no option for it);
//  - UIDNA_ERROR_EMPTY_LABEL, _LABEL_TOO_LONG, _DOMAIN_NAME_TOO_LONG: VerifyDnsLength is
//    false, so empty labels ("a..b", a trailing "."), labels over 63 bytes and domains over
//    253 bytes are fine.
constexpr uint32_t kIgnoredUts46Errors = UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN |
                                         UIDNA_ERROR_HYPHEN_3_4 | UIDNA_ERROR_EMPTY_LABEL |
                                         UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;

// ICU's UTS 46 processor, opened once: the instance is immutable and safe to share between
// threads. Null when ICU cannot open it (its data missing), which fails every non-ASCII domain.
const UIDNA* uts46() {
  struct Close {
    void operator()(UIDNA* idna) const { uidna_close(idna); }
  };
  static const std::unique_ptr<UIDNA, Close> idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* opened = uidna_openUTS46(kUts46Options, &status);
    if (U_FAILURE(status)) opened = nullptr;
    return std::unique_ptr<UIDNA, Close>(opened);
  }();
  return idna.get();
}

struct Uts46Result {
  std::string ascii;
  uint32_t errors = 0;  // UIDNA_ERROR_* bits
};

// ICU's UTS 46 ToASCII of `domain` with the URL standard's options; nothing when ICU could not
// run it at all.
std::optional<Uts46Result> uts46_process(std::string_view domain) {
  const UIDNA* idna = uts46();
  if (idna == nullptr || domain.size() > static_cast<std::size_t>(INT32_MAX)) return std::nullopt;
  const auto length = static_cast<int32_t>(domain.size());
  // Most domains fit their own size plus the "xn--" prefixes and punycode growth; a longer
  // answer comes back as U_BUFFER_OVERFLOW_ERROR with the length it needs, for a second call.
  std::string out(domain.size() + 32, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t written = uidna_nameToASCII_UTF8(idna, domain.data(), length, out.data(),
                                                   static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      out.resize(static_cast<std::size_t>(written));
      continue;
    }
    // A full buffer is not terminated, which ICU reports as a warning; that is fine here.
    if (U_FAILURE(status)) return std::nullopt;
    out.resize(static_cast<std::size_t>(written));
    return Uts46Result{std::move(out), info.errors};
  }
  return std::nullopt;
}

// A domain longer than this goes to ICU in pieces of whole labels. ICU rewrites each label in
// place in one buffer, moving the rest of the domain whenever a label changes length, so one
// call takes time quadratic in the number of labels (200,000 labels: 1.9 s).
constexpr std::size_t kPieceBytes = 256;

// ToASCII of a long domain, piece by piece, with the answer a single call gives. Only the Bidi
// rule looks beyond a label: once any label of the domain is right to left, every label must
// keep the rule. Each piece is processed twice to learn both halves of that: followed by a label
// "1", which starts with a digit and so breaks the rule in a Bidi domain only, an error says the
// piece has a right-to-left label; followed by "\u05D0", a right-to-left label that keeps the
// rule, an error says one of the piece's labels breaks it.
std::optional<std::string> uts46_to_ascii_in_pieces(std::string_view domain) {
  std::string out;
  out.reserve(domain.size() + domain.size() / 2);
  bool right_to_left = false;
  bool keeps_bidi_rule = true;
  std::size_t at = 0;
  while (true) {
    std::size_t end = std::min(domain.find('.', at), domain.size());
    while (end < domain.size()) {
      const std::size_t next = std::min(domain.find('.', end + 1), domain.size());
      if (next - at > kPieceBytes) break;
      end = next;
    }
    const std::string_view piece = domain.substr(at, end - at);

    std::string probe(piece);
    probe += ".1";
    auto digit = uts46_process(probe);
    if (!digit || (digit->errors & ~(kIgnoredUts46Errors | UIDNA_ERROR_BIDI)) != 0 ||
        !digit->ascii.ends_with(".1")) {
      return std::nullopt;
    }
    right_to_left = right_to_left || (digit->errors & UIDNA_ERROR_BIDI) != 0;
    probe.resize(piece.size());
    probe += ".\u05D0";
    auto hebrew = uts46_process(probe);
    if (!hebrew) return std::nullopt;
    keeps_bidi_rule = keeps_bidi_rule && (hebrew->errors & UIDNA_ERROR_BIDI) == 0;
    if (right_to_left && !keeps_bidi_rule) return std::nullopt;

    out.append(digit->ascii, 0, digit->ascii.size() - 2);
    if (end == domain.size()) return out;
    out += '.';
    at = end + 1;
  }
}

// UTS 46 ToASCII of a domain with the URL standard's options, or nothing on failure.
std::optional<std::string> uts46_to_ascii(std::string_view domain) {
  if (domain.size() > kPieceBytes) return uts46_to_ascii_in_pieces(domain);
  auto result = uts46_process(domain);
  if (!result || (result->errors & ~kIgnoredUts46Errors) != 0) return std::nullopt;
  return std::move(result->ascii);
}

// https://url.spec.whatwg.org/#concept-domain-to-ascii, with beStrict false.
std::expected<std::string, ParseError> domain_to_ascii(std::string_view domain) {
  std::string result;
  if (text::is_ascii(domain)) {
    // 1. Fast path: an ASCII domain is only lower-cased, and its "xn--" labels are kept
    // whether or not they are valid punycode ("xn--a" stays; "xn--a.\u00DF" goes to ICU and fails).
    result = text::to_ascii_lowercase(domain);
  } else {
    // 1. UTS 46 ToASCII (ill-formed UTF-8 reads as U+FFFD, which is disallowed).
    auto ascii = uts46_to_ascii(domain);
    // 2. Its failure is ours.
    if (!ascii) return fail("domain-to-ASCII");
    result = std::move(*ascii);
  }
  // 3. An empty result, or one with a forbidden domain code point, is no domain. ASCII code
  // points count only after mapping and normalisation: "<" followed by U+0338 is "\u226E".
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
