// IPv6 addresses in hosts (https://url.spec.whatwg.org/#concept-ipv6-parser).
#include "text/ascii.h"
#include "url/url.h"

namespace url::detail {
namespace {

std::unexpected<ParseError> fail(std::string_view name) { return std::unexpected(ParseError(name)); }

}  // namespace

std::expected<Ipv6Address, ParseError> ipv6_parse(std::string_view input) {
  // 1-4. Eight zero pieces; the compressed run's position is not known yet.
  Ipv6Address address{};
  std::size_t piece_index = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  const std::size_t n = input.size();
  auto at = [&](std::size_t i) { return i < n ? input[i] : '\0'; };
  // 5. A leading ":" must be the start of "::".
  if (at(p) == ':' && p < n) {
    if (at(p + 1) != ':' || p + 1 >= n) return fail("IPv6-invalid-compression");
    p += 2;
    ++piece_index;
    compress = piece_index;
  }
  // 6. One piece (or the compression, or a trailing IPv4 address) per round.
  while (p < n) {
    // 6.1. Nine pieces do not fit.
    if (piece_index == 8) return fail("IPv6-too-many-pieces");
    // 6.2. "::" once only.
    if (input[p] == ':') {
      if (compress) return fail("IPv6-multiple-compression");
      ++p;
      ++piece_index;
      compress = piece_index;
      continue;
    }
    // 6.3-6.4. Up to four hex digits make a piece.
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && p < n && text::hex_digit_value(input[p]) >= 0) {
      value = value * 0x10 + static_cast<unsigned>(text::hex_digit_value(input[p]));
      ++p;
      ++length;
    }
    // 6.5. A "." turns what we read into the start of an embedded IPv4 address.
    if (p < n && input[p] == '.') {
      if (length == 0) return fail("IPv4-in-IPv6-invalid-code-point");
      p -= length;
      if (piece_index > 6) return fail("IPv4-in-IPv6-too-many-pieces");
      int numbers_seen = 0;
      while (p < n) {
        std::optional<unsigned> ipv4_piece;
        // Numbers after the first are each preceded by a dot; four at most.
        if (numbers_seen > 0) {
          if (input[p] == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return fail("IPv4-in-IPv6-invalid-code-point");
          }
        }
        if (p >= n || !text::is_ascii_digit(input[p])) return fail("IPv4-in-IPv6-invalid-code-point");
        while (p < n && text::is_ascii_digit(input[p])) {
          const auto number = static_cast<unsigned>(input[p] - '0');
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            return fail("IPv4-in-IPv6-invalid-code-point");  // no leading zeros
          } else {
            *ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return fail("IPv4-in-IPv6-out-of-range-part");
          ++p;
        }
        address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return fail("IPv4-in-IPv6-too-few-parts");
      break;
    }
    // 6.6. A ":" separates pieces and must be followed by something;
    if (p < n && input[p] == ':') {
      ++p;
      if (p >= n) return fail("IPv6-invalid-code-point");
    } else if (p < n) {
      // 6.7. anything else is out of place.
      return fail("IPv6-invalid-code-point");
    }
    // 6.8. Store the piece.
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  // 7. Move the pieces after "::" to the end, zeros filling the gap.
  if (compress) {
    std::size_t swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    // 8. Without "::" all eight pieces must be there.
    return fail("IPv6-too-few-pieces");
  }
  return address;
}

std::string ipv6_serialize(const Ipv6Address& address) {
  // 2. The first longest run of two or more zero pieces is compressed.
  std::optional<std::size_t> compress;
  std::size_t best = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  // 4. Pieces in lower-case hex without leading zeros; "::" in place of the run.
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  bool ignore0 = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    char buf[4];
    int len = 0;
    std::uint16_t v = address[i];
    do {
      buf[len++] = kHex[v & 0xF];
      v = static_cast<std::uint16_t>(v >> 4);
    } while (v != 0);
    while (len > 0) out.push_back(buf[--len]);
    if (i != 7) out.push_back(':');
  }
  return out;
}

}  // namespace url::detail
