#pragma once
// A name from outside (a file name, a host) inside one of our sentences keeps its own
// direction: wrapped in FIRST STRONG ISOLATE (U+2068) ... POP DIRECTIONAL ISOLATE (U+2069), a
// Persian file name in an English sentence, or a Latin host in a Persian one, is drawn in its
// own order and leaves the order of the words around it alone.

#include <string>
#include <string_view>

namespace shell {

// `name` between U+2068 and U+2069. The bidirectional controls that nest (embeddings,
// overrides, isolates: U+202A..U+202E, U+2066..U+2069) are left out of it: a stray U+2069
// would end the isolate early and let the rest of the name reorder the sentence, and an
// override would show a name other than the one it is ("report\u202Efdp.exe"). Other bytes,
// invalid UTF-8 included, pass unchanged.
inline std::string isolate(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 6);
  out += "\u2068";
  for (std::size_t i = 0; i < name.size(); ++i) {
    // U+202A..U+202E are E2 80 AA..AE; U+2066..U+2069 are E2 81 A6..A9.
    if (i + 2 < name.size() && name[i] == '\xE2') {
      const auto second = static_cast<unsigned char>(name[i + 1]);
      const auto third = static_cast<unsigned char>(name[i + 2]);
      if ((second == 0x80 && third >= 0xAA && third <= 0xAE) ||
          (second == 0x81 && third >= 0xA6 && third <= 0xA9)) {
        i += 2;
        continue;
      }
    }
    out += name[i];
  }
  out += "\u2069";
  return out;
}

// `sentence` with the mark of the user's reading direction first (U+200F right to left,
// U+200E left to right) when it begins with an isolated name: labels take a paragraph's
// direction from its first letter even inside an isolate, so a Persian sentence that begins
// with a Latin file name would read left to right.
inline std::string in_reading_direction(std::string sentence, bool right_to_left) {
  if (sentence.starts_with("\u2068")) sentence.insert(0, right_to_left ? "\u200F" : "\u200E");
  return sentence;
}

}  // namespace shell
