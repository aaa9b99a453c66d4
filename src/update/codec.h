#pragma once
// Small text codecs of the update commands: the lenient base64 of the pages' pieces, the
// progress figure, and making file-system paths safe to hand back as JSON strings.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace update {

// One pass: the standard alphabet; space, tab, LF and CR skipped anywhere; the first '=' ends
// the text; dangling bits at the end dropped. Any other byte fails with "bad base64".
// The bytes are appended to `out`, which is reserved up front.
std::expected<void, std::string> decode_base64(std::string_view text, std::vector<std::uint8_t>& out);

// -1 for total 0; otherwise received/total*100 rounded half away from zero, at most 100.
std::int32_t progress_percent(std::uint64_t received, std::uint64_t total);

// {"received":N,"total":N,"percent":N}, compact, in that order.
std::string progress_payload(std::uint64_t received, std::uint64_t total);

// `bytes` as valid UTF-8: each maximal ill-formed subsequence becomes one U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

}  // namespace update
