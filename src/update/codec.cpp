#include "src/update/codec.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

namespace update {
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

}  // namespace

std::expected<void, std::string> decode_base64(std::string_view text, std::vector<std::uint8_t>& out) {
  const std::size_t start = out.size();
  // Room for 3 bytes per 4 characters plus 3; the fast path below stores 4 bytes to keep 3, so
  // that slack is what it writes into.
  out.resize(start + text.size() / 4 * 3 + 3);
  std::uint8_t* o = out.data() + start;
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
      out.resize(start);
      return std::unexpected(std::string("bad base64"));
    }
  }
  out.resize(static_cast<std::size_t>(o - out.data()));
  return {};
}

std::int32_t progress_percent(std::uint64_t received, std::uint64_t total) {
  if (total == 0) return -1;
  double percent = static_cast<double>(received) / static_cast<double>(total) * 100.0;
  // std::round rounds halves away from zero.
  return static_cast<std::int32_t>(std::min(std::round(percent), 100.0));
}

std::string progress_payload(std::uint64_t received, std::uint64_t total) {
  std::string out = "{\"received\":";
  out += std::to_string(received);
  out += ",\"total\":";
  out += std::to_string(total);
  out += ",\"percent\":";
  out += std::to_string(progress_percent(received, total));
  out += '}';
  return out;
}

}  // namespace update
