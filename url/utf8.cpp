#include "url/utf8.h"

#include <cstddef>

namespace url {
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

// How many bytes from `i` (a non-ASCII byte) belong to one sequence: its whole length when it is
// well-formed, else the maximal ill-formed subsequence (at least 1). `whole` tells which.
std::size_t sequence_at(std::string_view s, std::size_t i, bool& whole) {
  const Lead lead = lead_of(static_cast<unsigned char>(s[i]));
  std::size_t taken = 1;
  while (taken < lead.length && i + taken < s.size()) {
    const auto c = static_cast<unsigned char>(s[i + taken]);
    if (taken == 1 ? (c < lead.lo || c > lead.hi) : (c < 0x80 || c > 0xBF)) break;
    ++taken;
  }
  whole = lead.length != 0 && taken == lead.length;
  return taken;
}

}  // namespace

bool is_scalar_value_string(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    bool whole = false;
    i += sequence_at(s, i, whole);
    if (!whole) return false;
  }
  return true;
}

std::string to_scalar_values(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      out.push_back(s[i]);
      ++i;
      continue;
    }
    bool whole = false;
    const std::size_t taken = sequence_at(s, i, whole);
    if (whole) {
      out.append(s.substr(i, taken));
    } else {
      out += "\xEF\xBF\xBD";
    }
    i += taken;
  }
  return out;
}

}  // namespace url
