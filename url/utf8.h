#pragma once
// UTF-8 as the URL standards read text: a string of Unicode scalar values.

#include <string>
#include <string_view>

namespace url {

// Whether `s` is well-formed UTF-8 (no overlongs, surrogates or values above U+10FFFF).
bool is_scalar_value_string(std::string_view s);

// `s` with each maximal ill-formed subsequence replaced by one U+FFFD, as decoding UTF-8 into
// scalar values does.
std::string to_scalar_values(std::string_view s);

}  // namespace url
