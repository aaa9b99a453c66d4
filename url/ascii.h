#pragma once
// ASCII digits as the URL standards and the shell's wire formats read them.

namespace url {

// The value of the ASCII hex digit `c` (either case), or -1 when it is none.
constexpr int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace url
