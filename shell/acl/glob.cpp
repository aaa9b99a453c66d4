#include <cstddef>
#include <optional>
#include <string_view>

#include "shell/acl/acl.h"

namespace shell::acl {
namespace {

// Matches one character against the bracket expression that starts at pattern[open] ('[').
// Answers the index just past the closing ']' and whether `c` is in the set, or nullopt when the
// bracket never closes (the '[' is then an ordinary character).
struct BracketResult {
  std::size_t end;
  bool matched;
};

std::optional<BracketResult> match_bracket(std::string_view pattern, std::size_t open, char c) {
  std::size_t i = open + 1;
  bool negated = false;
  if (i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^')) {
    negated = true;
    ++i;
  }
  bool in_set = false;
  bool first = true;
  const auto uc = static_cast<unsigned char>(c);
  while (i < pattern.size()) {
    // A ']' right after the opening (and its negation) is a member, not the end.
    if (pattern[i] == ']' && !first) return BracketResult{i + 1, in_set != negated};
    first = false;
    const auto low = static_cast<unsigned char>(pattern[i]);
    if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
      const auto high = static_cast<unsigned char>(pattern[i + 2]);
      if (low <= uc && uc <= high) in_set = true;
      i += 3;
    } else {
      if (low == uc) in_set = true;
      ++i;
    }
  }
  return std::nullopt;
}

}  // namespace

// One pass with a single resume point: when a later piece fails, only the most recent '*' is
// widened by one character. That never revisits earlier stars, so the work stays bounded by
// pattern length times label length whatever the input.
bool glob_match(std::string_view pattern, std::string_view label) {
  std::size_t p = 0, s = 0;
  std::optional<std::size_t> star_p;  // pattern index just after the last '*'
  std::size_t star_s = 0;             // label index that star currently reaches to

  while (s < label.size()) {
    bool advanced = false;
    if (p < pattern.size()) {
      const char pc = pattern[p];
      if (pc == '*') {
        // Runs of stars are one star.
        while (p < pattern.size() && pattern[p] == '*') ++p;
        star_p = p;
        star_s = s;
        continue;
      }
      if (pc == '?') {
        ++p;
        ++s;
        advanced = true;
      } else if (pc == '[') {
        if (auto bracket = match_bracket(pattern, p, label[s])) {
          if (bracket->matched) {
            p = bracket->end;
            ++s;
            advanced = true;
          }
        } else if (label[s] == '[') {
          ++p;
          ++s;
          advanced = true;
        }
      } else if (pc == label[s]) {
        ++p;
        ++s;
        advanced = true;
      }
    }
    if (advanced) continue;
    if (!star_p) return false;
    p = *star_p;
    s = ++star_s;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace shell::acl
