#pragma once
// The update commands' progress figure and its event payload. (Pieces are decoded by
// text::decode_base64_lenient; paths go back to pages as text::repair_utf8 makes them valid UTF-8.)

#include <cstdint>
#include <string>

namespace update {

// -1 for total 0; otherwise received/total*100 rounded half away from zero, at most 100.
std::int32_t progress_percent(std::uint64_t received, std::uint64_t total);

// {"received":N,"total":N,"percent":N}, compact, in that order.
std::string progress_payload(std::uint64_t received, std::uint64_t total);

}  // namespace update
