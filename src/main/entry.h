#pragma once
// What the process does before any of the program's own work.

namespace program {

// Reopens each of descriptors 0, 1 and 2 that is not open on /dev/null, read-write. False when
// one cannot be reopened onto its own number.
bool reopen_standard_descriptors();

}  // namespace program
