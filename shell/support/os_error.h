#pragma once

#include <cstring>
#include <string>

namespace shell {

// The operating system's text for an error number, as the pages receive it:
// "{description} (os error {code})".
inline std::string os_error_text(int errnum) {
  char buffer[256];
  // GNU strerror_r may return a static string instead of filling the buffer.
  const char* description = strerror_r(errnum, buffer, sizeof buffer);
  return std::string(description) + " (os error " + std::to_string(errnum) + ")";
}

}  // namespace shell
