#pragma once
// Base64 with the standard alphabet (RFC 4648: A-Z, a-z, 0-9, '+', '/'), under the two sets of
// rules its readers keep. Both answer the bytes or "bad base64".

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace text {

inline constexpr std::string_view kBadBase64 = "bad base64";

// What the transport's byte bodies are: padded groups of four, '=' only as the last one or two
// characters of the last group, and nothing else (no white space).
std::expected<std::vector<std::uint8_t>, std::string> decode_base64_strict(std::string_view text);

// What installer pieces may be, in one pass: space, tab, LF and CR skipped anywhere; the first
// '=' ends the text, whatever follows; bits that make no whole byte at the end dropped; any
// other byte fails. The bytes' room, three per four characters plus three, is reserved up front.
std::expected<std::vector<std::uint8_t>, std::string> decode_base64_lenient(std::string_view text);

}  // namespace text
