#include "text/utf8.h"

namespace text {
namespace {

// The length of the well-formed sequence that `lead` starts and the allowed range of its second
// byte, after the Unicode Standard's table of well-formed sequences; length 0 for a byte that
// starts none.
struct Lead {
  std::size_t length = 0;
  unsigned char lo = 0x80, hi = 0xBF;
};

Lead lead_of(unsigned char c) {
  Lead lead;
  if (c >= 0xC2 && c <= 0xDF) {
    lead.length = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    lead.length = 3;
    if (c == 0xE0) lead.lo = 0xA0;  // no overlongs
    if (c == 0xED) lead.hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    lead.length = 4;
    if (c == 0xF0) lead.lo = 0x90;  // no overlongs
    if (c == 0xF4) lead.hi = 0x8F;  // nothing above U+10FFFF
  }
  return lead;
}

}  // namespace

namespace detail {

DecodedCodePoint decode_utf8_sequence(std::string_view s, std::size_t at) {
  const auto lead_byte = static_cast<unsigned char>(s[at]);
  const Lead lead = lead_of(lead_byte);
  // The bytes that belong to one sequence: its whole length when it is well-formed, else the
  // maximal ill-formed subsequence.
  std::size_t taken = 1;
  while (taken < lead.length && at + taken < s.size()) {
    const auto c = static_cast<unsigned char>(s[at + taken]);
    if (taken == 1 ? (c < lead.lo || c > lead.hi) : !is_utf8_continuation(c)) break;
    ++taken;
  }
  if (lead.length == 0 || taken != lead.length) return {kReplacementCharacter, taken, false};
  // The lead keeps 5, 4 or 3 bits for lengths 2, 3 and 4; each continuation adds 6.
  char32_t value = lead_byte & (0x7Fu >> taken);
  for (std::size_t i = 1; i < taken; ++i) {
    value = value << 6 | (static_cast<unsigned char>(s[at + i]) & 0x3Fu);
  }
  return {value, taken, true};
}

}  // namespace detail

bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const DecodedCodePoint d = decode_utf8(s, i);
    if (!d.well_formed) return false;
    i += d.length;
  }
  return true;
}

std::string repair_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      out.push_back(s[i++]);
      continue;
    }
    const DecodedCodePoint d = decode_utf8(s, i);
    if (d.well_formed) {
      out.append(s.substr(i, d.length));
    } else {
      out += "\xEF\xBF\xBD";
    }
    i += d.length;
  }
  return out;
}

}  // namespace text
