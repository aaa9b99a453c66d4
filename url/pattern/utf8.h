// UTF-8 helpers for the pattern code. Pattern input is scalar-value text; positions are byte
// offsets of code point starts, so "code point substring by positions" is a byte substring.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace url::pattern_detail {

struct Decoded {
  char32_t code_point;
  std::size_t length;  // bytes
};

// Decodes the code point at `offset`; `text` must be valid UTF-8 (see url::to_scalar_values).
inline Decoded decode_at(std::string_view text, std::size_t offset) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[offset + i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1};
  if (lead < 0xE0) return {static_cast<char32_t>(((lead & 0x1F) << 6) | (byte(1) & 0x3F)), 2};
  if (lead < 0xF0) {
    return {static_cast<char32_t>(((lead & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F)), 3};
  }
  return {static_cast<char32_t>(((lead & 0x07) << 18) | ((byte(1) & 0x3F) << 12) |
                                ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F)),
          4};
}


}  // namespace url::pattern_detail
