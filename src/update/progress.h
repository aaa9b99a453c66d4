#pragma once
// The progress figure of the update commands and the payload of their progress event.

#include <cstdint>
#include <string>

namespace update {

// -1 for total 0; otherwise received/total*100 rounded half away from zero, at most 100.
std::int32_t progress_percent(std::uint64_t received, std::uint64_t total);

// {"received":N,"total":N,"percent":N}, compact, in that order.
std::string progress_payload(std::uint64_t received, std::uint64_t total);

}  // namespace update
