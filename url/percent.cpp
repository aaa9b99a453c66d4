// Percent-encoding and decoding (https://url.spec.whatwg.org/#percent-encoded-bytes).
#include <array>

#include "text/ascii.h"
#include "url/url.h"

namespace url {
namespace {

// One bit per percent-encode set, per ASCII byte; each set includes the ones before it, except
// that fragment and query branch off the C0 control set separately.
enum : std::uint8_t {
  kC0 = 1 << 0,
  kFragment = 1 << 1,
  kQuery = 1 << 2,
  kSpecialQuery = 1 << 3,
  kPath = 1 << 4,
  kUserinfo = 1 << 5,
  kComponent = 1 << 6,
};

constexpr std::array<std::uint8_t, 128> make_table() {
  std::array<std::uint8_t, 128> t{};
  auto add = [&t](std::string_view chars, std::uint8_t bits) {
    for (char c : chars) t[static_cast<unsigned char>(c)] |= bits;
  };
  constexpr std::uint8_t all = kC0 | kFragment | kQuery | kSpecialQuery | kPath | kUserinfo | kComponent;
  // C0 control set: C0 controls (and everything above U+007E, handled outside the table).
  for (int c = 0; c < 0x20; ++c) t[c] = all;
  t[0x7F] = all;
  // The fragment set: C0 and space, ", <, >, `.
  add(" \"<>`", kFragment);
  // The query set: C0 and space, ", #, <, >; the special-query set adds '.
  constexpr std::uint8_t from_query = kQuery | kSpecialQuery | kPath | kUserinfo | kComponent;
  add(" \"#<>", from_query);
  add("'", kSpecialQuery);
  // The path set: query and ?, ^, `, {, }.
  constexpr std::uint8_t from_path = kPath | kUserinfo | kComponent;
  add("?^`{}", from_path);
  // The userinfo set: path and /, :, ;, =, @, [ to ^, |.
  add("/:;=@[\\]^|", kUserinfo | kComponent);
  // The component set: userinfo and $ to &, +, ,.
  add("$%&+,", kComponent);
  return t;
}

constexpr auto kTable = make_table();

constexpr std::uint8_t bit_of(EncodeSet set) {
  switch (set) {
    case EncodeSet::C0Control: return kC0;
    case EncodeSet::Fragment: return kFragment;
    case EncodeSet::Query: return kQuery;
    case EncodeSet::SpecialQuery: return kSpecialQuery;
    case EncodeSet::Path: return kPath;
    case EncodeSet::Userinfo: return kUserinfo;
    case EncodeSet::Component: return kComponent;
  }
  return kC0;
}

}  // namespace

bool in_encode_set(unsigned char c, EncodeSet set) {
  if (c > 0x7E) return true;  // every set holds the non-ASCII bytes (and DEL)
  return (kTable[c] & bit_of(set)) != 0;
}

// UTF-8 percent-encode: the input is already UTF-8, so each byte of a code point in the set is
// encoded on its own, which is what encoding the code point's UTF-8 bytes gives.
void percent_encode_append(std::string& out, std::string_view input, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const std::uint8_t bit = bit_of(set);
  for (char ch : input) {
    const auto c = static_cast<unsigned char>(ch);
    if (c > 0x7E || (kTable[c] & bit) != 0) {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    } else {
      out.push_back(ch);
    }
  }
}

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    // 1. A "%" followed by two hex digits becomes the byte they spell; 2. anything else is kept.
    if (input[i] == '%' && i + 2 < input.size() && text::is_ascii_hex_digit(input[i + 1]) &&
        text::is_ascii_hex_digit(input[i + 2])) {
      const int high = text::hex_digit_value(input[i + 1]), low = text::hex_digit_value(input[i + 2]);
      out.push_back(static_cast<char>(high * 16 + low));
      i += 2;
    } else {
      out.push_back(input[i]);
    }
  }
  return out;
}

}  // namespace url
