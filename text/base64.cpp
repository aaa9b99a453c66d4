#include "text/base64.h"

#include <array>
#include <bit>
#include <cstring>

namespace text {
namespace {

// 0..63 for the alphabet, kSkip for the four white-space bytes, kEnd for '=', kBad otherwise.
constexpr std::uint8_t kSkip = 0x40;
constexpr std::uint8_t kEnd = 0x41;
constexpr std::uint8_t kBad = 0xFF;

constexpr std::array<std::uint8_t, 256> make_table() {
  std::array<std::uint8_t, 256> table{};
  for (auto& entry : table) entry = kBad;
  for (int i = 0; i < 26; ++i) {
    table['A' + i] = static_cast<std::uint8_t>(i);
    table['a' + i] = static_cast<std::uint8_t>(26 + i);
  }
  for (int i = 0; i < 10; ++i) table['0' + i] = static_cast<std::uint8_t>(52 + i);
  table['+'] = 62;
  table['/'] = 63;
  table[' '] = table['\t'] = table['\n'] = table['\r'] = kSkip;
  table['='] = kEnd;
  return table;
}
constexpr std::array<std::uint8_t, 256> kTable = make_table();

// The alphabet values already in place for each position of a group of four; anything else
// sets bit 24, so one test after the OR finds it.
constexpr std::array<std::array<std::uint32_t, 256>, 4> make_shifted() {
  std::array<std::array<std::uint32_t, 256>, 4> shifted{};
  for (int position = 0; position < 4; ++position) {
    for (int c = 0; c < 256; ++c) {
      shifted[position][c] = kTable[c] < 64 ? std::uint32_t{kTable[c]} << (18 - 6 * position) : 1u << 24;
    }
  }
  return shifted;
}
constexpr auto kShifted = make_shifted();

std::unexpected<std::string> bad_base64() { return std::unexpected(std::string(kBadBase64)); }

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> decode_base64_strict(std::string_view text) {
  if (text.size() % 4 != 0) return bad_base64();
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int pad = 0;
    if (last && text[i + 3] == '=') pad = text[i + 2] == '=' ? 2 : 1;
    std::uint32_t group = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      std::uint8_t v = 0;
      if (j < 4 - static_cast<std::size_t>(pad)) {
        v = kTable[static_cast<unsigned char>(text[i + j])];
        if (v >= 64) return bad_base64();
      }
      group = group << 6 | v;
    }
    out.push_back(static_cast<std::uint8_t>(group >> 16));
    if (pad < 2) out.push_back(static_cast<std::uint8_t>(group >> 8));
    if (pad < 1) out.push_back(static_cast<std::uint8_t>(group));
  }
  return out;
}

std::expected<std::vector<std::uint8_t>, std::string> decode_base64_lenient(std::string_view text) {
  std::vector<std::uint8_t> out;
  // Room for 3 bytes per 4 characters plus 3; the fast path below stores 4 bytes to keep 3, so
  // that slack is what it writes into.
  out.resize(text.size() / 4 * 3 + 3);
  std::uint8_t* o = out.data();
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = p + text.size();
  std::uint32_t bits = 0;
  int pending = 0;
  while (p != end) {
    // Whole groups of four alphabet characters go three bytes at a time.
    if (pending == 0) {
      while (end - p >= 4) {
        const std::uint32_t v = kShifted[0][p[0]] | kShifted[1][p[1]] | kShifted[2][p[2]] | kShifted[3][p[3]];
        if (v >= (1u << 24)) break;
        std::uint32_t bytes = v << 8;  // the three bytes first in memory order
        if constexpr (std::endian::native == std::endian::little) bytes = __builtin_bswap32(bytes);
        std::memcpy(o, &bytes, 4);
        o += 3;
        p += 4;
      }
      if (p == end) break;
    }
    const std::uint8_t v = kTable[*p++];
    if (v < 64) {
      bits = (bits << 6) | v;
      pending += 6;
      if (pending >= 8) {
        pending -= 8;
        *o++ = static_cast<std::uint8_t>(bits >> pending);
        bits &= (1u << pending) - 1;
      }
    } else if (v == kSkip) {
      continue;
    } else if (v == kEnd) {
      break;
    } else {
      return bad_base64();
    }
  }
  out.resize(static_cast<std::size_t>(o - out.data()));
  return out;
}

}  // namespace text
