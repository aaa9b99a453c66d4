// The pure parts of the speech commands: rate step, language head, clipping, the blank test.

#include <algorithm>
#include <cmath>
#include <limits>

#include "src/speech/speech.h"
#include "text/utf8.h"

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

// A page's text has passed the transport's JSON reader, which refuses what is not UTF-8; other
// bytes read as U+FFFD, one per maximal ill-formed subsequence (an overlong space is no space).
std::string_view clip_scalars(std::string_view utf8, std::size_t max) {
  std::size_t at = 0;
  for (std::size_t count = 0; count < max && at < utf8.size(); ++count) {
    at += text::decode_utf8(utf8, at).length;
  }
  return utf8.substr(0, at);
}

bool is_blank(std::string_view utf8) {
  for (std::size_t at = 0; at < utf8.size();) {
    const text::DecodedCodePoint d = text::decode_utf8(utf8, at);
    if (!is_white_space(d.code_point)) return false;
    at += d.length;
  }
  return true;
}

}  // namespace speech
