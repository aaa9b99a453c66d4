#pragma once
// UTF-8 as every layer reads it: one checked decoder, and the validity test and repair built on
// it. What is not UTF-8 reads as U+FFFD, one for each maximal ill-formed subsequence, as the
// Unicode Standard recommends and as the URL standards and WebKit decode.

#include <cstddef>
#include <string>
#include <string_view>

namespace text {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// One step of decoding: the code point read and the bytes it took. An ill-formed sequence
// reads as U+FFFD over its maximal ill-formed subsequence (at least one byte).
struct DecodedCodePoint {
  char32_t code_point;
  std::size_t length;
  bool well_formed;
};

namespace detail {
DecodedCodePoint decode_utf8_sequence(std::string_view s, std::size_t at);
}

// The code point that starts at byte `at` of `s` (at < s.size()). Never reads past the end.
inline DecodedCodePoint decode_utf8(std::string_view s, std::size_t at) {
  const auto lead = static_cast<unsigned char>(s[at]);
  if (lead < 0x80) return {lead, 1, true};
  return detail::decode_utf8_sequence(s, at);
}

// Whether `byte` continues a sequence (10xxxxxx) rather than starting one.
constexpr bool is_utf8_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Whether `s` is well-formed UTF-8: no overlongs, surrogates, values above U+10FFFF, stray
// continuation bytes or truncated sequences.
bool is_valid_utf8(std::string_view s);

// `s` with each maximal ill-formed subsequence replaced by one U+FFFD; well-formed text as it is.
std::string repair_utf8(std::string_view s);

}  // namespace text
