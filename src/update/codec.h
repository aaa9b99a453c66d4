#pragma once
// Small text codecs of the update commands: the lenient base64 of the pages' pieces, the
// progress figure. (Paths go back to pages as text::repair_utf8 makes them valid UTF-8.)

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

}  // namespace update
