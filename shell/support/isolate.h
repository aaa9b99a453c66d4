#pragma once
// A name from outside (a file name, a host) set inside a sentence keeps its own direction:
// wrapped in FIRST STRONG ISOLATE (U+2068) and POP DIRECTIONAL ISOLATE (U+2069), so that a
// Persian file name in an English sentence, or the reverse, is neither reordered nor reorders
// the words around it.

#include <string>
#include <string_view>

namespace shell {

inline std::string isolate(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 6);
  out += "\u2068";
  out += text;
  out += "\u2069";
  return out;
}

}  // namespace shell
