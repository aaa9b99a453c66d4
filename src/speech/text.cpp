// The pure parts of the speech commands: rate step, language head, clipping, the blank test.

#include <algorithm>
#include <cmath>
#include <limits>

#include "src/speech/speech.h"

namespace speech {

std::int32_t rate_step(float rate) {
  // Every step in float32, as the engine's callers have always computed it.
  if (rate < 0.1f) rate = 0.1f;
  if (rate > 2.0f) rate = 2.0f;
  const float scaled = (rate - 1.0f) * 100.0f;
  const float rounded = std::round(scaled);  // halves away from zero
  std::int32_t step = 0;
  if (std::isnan(rounded)) {
    step = 0;
  } else if (rounded >= 2147483648.0f) {
    step = std::numeric_limits<std::int32_t>::max();
  } else if (rounded < -2147483648.0f) {
    step = std::numeric_limits<std::int32_t>::min();
  } else {
    step = static_cast<std::int32_t>(rounded);
  }
  return std::clamp<std::int32_t>(step, -100, 100);
}

std::string lang_head(std::string_view lang) {
  return std::string(lang.substr(0, lang.find_first_of("-_")));
}

namespace {

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Decodes one scalar value at `at` and moves past it; an ill-formed sequence gives
// U+FFFD for its first byte.
char32_t next_scalar(std::string_view s, std::size_t& at) {
  const auto b0 = static_cast<unsigned char>(s[at]);
  std::size_t len = b0 < 0x80 ? 1 : (b0 & 0xE0) == 0xC0 ? 2 : (b0 & 0xF0) == 0xE0 ? 3 : (b0 & 0xF8) == 0xF0 ? 4 : 0;
  if (len == 0 || at + len > s.size()) {
    ++at;
    return 0xFFFD;
  }
  char32_t c = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[at + i]);
    if (!is_continuation(b)) {
      ++at;
      return 0xFFFD;
    }
    c = (c << 6) | (b & 0x3F);
  }
  at += len;
  return c;
}

// The Unicode White_Space property, all of it.
bool is_white_space(char32_t c) {
  switch (c) {
    case 0x0009: case 0x000A: case 0x000B: case 0x000C: case 0x000D:
    case 0x0020: case 0x0085: case 0x00A0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

}  // namespace

std::string_view clip_scalars(std::string_view utf8, std::size_t max) {
  // A scalar value starts at every byte that is not a continuation byte.
  std::size_t count = 0;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    if (is_continuation(static_cast<unsigned char>(utf8[i]))) continue;
    if (count == max) return utf8.substr(0, i);
    ++count;
  }
  return utf8;
}

bool is_blank(std::string_view utf8) {
  for (std::size_t at = 0; at < utf8.size();) {
    if (!is_white_space(next_scalar(utf8, at))) return false;
  }
  return true;
}

}  // namespace speech
