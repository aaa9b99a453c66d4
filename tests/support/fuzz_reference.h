#pragma once
// What the fuzz targets' plain reference readings share. Written apart from text/ on purpose:
// a reference that called the code under test could only agree with it.

#include <cstdio>
#include <cstdlib>

namespace fuzz_reference {

// The value of a base64 alphabet character, or -1 for any other byte.
constexpr int base64_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Stops the run, naming what the code under test and the reference disagreed on.
inline void check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "disagreement: %s\n", what);
  std::abort();
}

}  // namespace fuzz_reference
