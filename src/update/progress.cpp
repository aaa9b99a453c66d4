/*
 * Turns two byte counts into a percentage and a JSON text carrying all three figures, integers
 * that need no escaping.
 */
#include "src/update/progress.h"

#include <algorithm>
#include <cmath>

namespace update {

std::int32_t progress_percent(std::uint64_t received, std::uint64_t total) {
  // Otherwise 0 of 0 would give NaN, whose cast is undefined.
  if (total == 0) return -1;
  // 1 of 8 gives 12.5, so 13; 300 of 200 is capped before the cast, keeping it in range.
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
