// IPv4 addresses in hosts (https://url.spec.whatwg.org/#concept-ipv4-parser).
#include <vector>

#include "text/ascii.h"
#include "url/url.h"

namespace url::detail {
namespace {

struct Ipv4Number {
  std::uint64_t value;  // saturated: anything above 2^32 only needs to be "too big"
  bool non_decimal;     // the IPv4-non-decimal-part validation error (not fatal)
};

constexpr std::uint64_t kSaturated = std::uint64_t{1} << 40;

// https://url.spec.whatwg.org/#ipv4-number-parser
std::optional<Ipv4Number> ipv4_number_parse(std::string_view input) {
  // 1. The empty string is no number.
  if (input.empty()) return std::nullopt;
  // 2-4. A "0x"/"0X" prefix selects hexadecimal, a leading "0" octal; both are non-decimal.
  bool non_decimal = false;
  unsigned radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    non_decimal = true;
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    non_decimal = true;
    input.remove_prefix(1);
    radix = 8;
  }
  // 5. Nothing left after the prefix is zero.
  if (input.empty()) return Ipv4Number{0, true};
  // 6-7. Every remaining character must be a digit of the radix.
  std::uint64_t value = 0;
  for (char c : input) {
    const int digit = text::hex_digit_value(c);
    if (digit < 0 || static_cast<unsigned>(digit) >= radix) return std::nullopt;
    value = value * radix + static_cast<unsigned>(digit);
    if (value > kSaturated) value = kSaturated;
  }
  // 8. The value, and whether it was written in another radix than ten.
  return Ipv4Number{value, non_decimal};
}

std::vector<std::string_view> split_on_dots(std::string_view input) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto dot = input.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(input.substr(start));
      return parts;
    }
    parts.push_back(input.substr(start, dot - start));
    start = dot + 1;
  }
}

}  // namespace

bool ends_in_a_number(std::string_view input) {
  // 1-2. Split on "." and drop a trailing empty part, unless it is the only part; only the
  // last remaining part matters, so find it without splitting the rest.
  if (input.ends_with('.')) {
    if (input.size() == 1) return false;
    input.remove_suffix(1);
  }
  const auto dot = input.rfind('.');
  // 3. The last part.
  const auto last = dot == std::string_view::npos ? input : input.substr(dot + 1);
  // 4. It is all decimal digits,
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  // 5. or parses as an IPv4 number in some other radix.
  return ipv4_number_parse(last).has_value();
}

std::expected<std::uint32_t, ParseError> ipv4_parse(std::string_view input) {
  // 1. Split on ".".
  auto parts = split_on_dots(input);
  // 2. A trailing empty part (IPv4-empty-part, not fatal) is dropped when there are others.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  // 3. More than four parts is no IPv4 address.
  if (parts.size() > 4) return std::unexpected(ParseError("IPv4-too-many-parts"));
  // 4-5. Every part must be an IPv4 number.
  std::vector<std::uint64_t> numbers;
  numbers.reserve(parts.size());
  for (auto part : parts) {
    const auto number = ipv4_number_parse(part);
    if (!number) return std::unexpected(ParseError("IPv4-non-numeric-part"));
    numbers.push_back(number->value);
  }
  // 6-7. Every part but the last must fit in a byte.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::unexpected(ParseError("IPv4-out-of-range-part"));
  }
  // 8. The last part fills the bytes the others left over.
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::unexpected(ParseError("IPv4-out-of-range-part"));
  // 9-11. Assemble the address: the leading parts are the high bytes.
  std::uint64_t ipv4 = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(ipv4);
}

// https://url.spec.whatwg.org/#concept-ipv4-serializer
std::string ipv4_serialize(std::uint32_t address) {
  std::string out;
  for (int i = 3; i >= 0; --i) {
    out += std::to_string((address >> (8 * i)) & 0xFF);
    if (i != 0) out.push_back('.');
  }
  return out;
}

}  // namespace url::detail
