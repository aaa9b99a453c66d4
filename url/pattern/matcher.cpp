// Matching a component without a regular expression engine, for part lists with fixed text and
// wildcards only. The answer is the one the standard's generated regular expression gives.
#include <array>

#include "text/utf8.h"
#include "url/pattern/component.h"

namespace url::pattern_detail {
namespace {

bool is_repeating(Modifier m) { return m == Modifier::ZeroOrMore || m == Modifier::OneOrMore; }
bool may_be_absent(Modifier m) { return m == Modifier::Optional || m == Modifier::ZeroOrMore; }

// Whether byte `i` belongs to a line terminator, which "." (the full wildcard) does not match:
// LF, CR, U+2028 and U+2029.
bool is_blocked(std::string_view s, std::size_t i) {
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = at(i);
  if (c == '\n' || c == '\r') return true;
  const auto is_ls_ps = [&](std::size_t lead) {
    return lead + 2 < s.size() && at(lead) == 0xE2 && at(lead + 1) == 0x80 &&
           (at(lead + 2) == 0xA8 || at(lead + 2) == 0xA9);
  };
  if (c == 0xE2) return is_ls_ps(i);
  if (c == 0x80) return i >= 1 && is_ls_ps(i - 1);
  if (c == 0xA8 || c == 0xA9) return i >= 2 && is_ls_ps(i - 2);
  return false;
}

bool has_line_terminator(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if ((c == '\n' || c == '\r' || c == 0xE2) && is_blocked(s, i)) return true;
  }
  return false;
}

// A code point boundary: wildcards end there, since the expression works on code points.
bool is_boundary(std::string_view s, std::size_t p) {
  return p == s.size() || !text::is_utf8_continuation(static_cast<unsigned char>(s[p]));
}

bool literal_at(std::string_view s, std::size_t p, std::string_view literal) {
  return s.size() - p >= literal.size() && s.compare(p, literal.size(), literal) == 0;
}

}  // namespace

std::optional<PartMatcher> PartMatcher::from_parts(const PartList& parts, const Options& options) {
  PartMatcher m;
  m.delimiter_ = options.delimiter_code_point.empty()
                     ? -1
                     : static_cast<unsigned char>(options.delimiter_code_point.front());
  for (const Part& part : parts) {
    Unit unit;
    unit.modifier = part.modifier;
    switch (part.type) {
      case PartType::Regexp:
        return std::nullopt;
      case PartType::FixedText:
        unit.body = Unit::Body::Literal;
        unit.literal = part.value;
        break;
      case PartType::SegmentWildcard:
        unit.body = Unit::Body::Segment;
        break;
      case PartType::FullWildcard:
        unit.body = Unit::Body::Any;
        break;
    }
    if (part.type != PartType::FixedText) {
      unit.prefix = part.prefix;
      unit.suffix = part.suffix;
    }
    m.units_.push_back(std::move(unit));
  }
  // The shapes that need no sweep: fixed text only, or fixed text around one bare "*" (which,
  // whatever its modifier, matches any run without line terminators).
  int wildcard_at = -1;
  bool simple = true;
  for (std::size_t i = 0; i < m.units_.size() && simple; ++i) {
    const Unit& u = m.units_[i];
    if (u.body == Unit::Body::Literal && u.modifier == Modifier::None) continue;
    if (u.body == Unit::Body::Any && u.prefix.empty() && u.suffix.empty() && wildcard_at < 0) {
      wildcard_at = static_cast<int>(i);
      continue;
    }
    simple = false;
  }
  if (simple) {
    m.shape_ = wildcard_at < 0 ? Shape::Exact : Shape::Wildcard;
    for (std::size_t i = 0; i < m.units_.size(); ++i) {
      if (static_cast<int>(i) == wildcard_at) continue;
      (wildcard_at < 0 || static_cast<int>(i) < wildcard_at ? m.head_ : m.tail_) += m.units_[i].literal;
    }
  }
  return m;
}

bool PartMatcher::matches(std::string_view input) const {
  switch (shape_) {
    case Shape::Exact:
      return input == head_;
    case Shape::Wildcard:
      return input.size() >= head_.size() + tail_.size() && input.starts_with(head_) && input.ends_with(tail_) &&
             !has_line_terminator(input.substr(head_.size(), input.size() - head_.size() - tail_.size()));
    case Shape::General:
      break;
  }
  return matches_general(input);
}

// The set of positions reachable before each unit, carried through the units left to right.
// Every unit only moves forward or stays put, so one sweep per unit also settles repetition:
// an end found at p feeds back as a start at p before the sweep moves on.
bool PartMatcher::matches_general(std::string_view in) const {
  const std::size_t width = in.size() + 1;
  constexpr std::size_t kInlineWidth = 1024;
  std::array<unsigned char, 4 * kInlineWidth> inline_rows;
  std::vector<unsigned char> heap_rows;
  unsigned char* rows = inline_rows.data();
  if (width > kInlineWidth) {
    heap_rows.resize(4 * width);
    rows = heap_rows.data();
  }
  unsigned char* starts = rows;                 // positions before the unit
  unsigned char* ends = rows + width;           // positions after it
  unsigned char* body_starts = rows + 2 * width;  // after the prefix
  unsigned char* body_ends = rows + 3 * width;    // before the suffix
  std::fill(starts, starts + width, 0);
  starts[0] = 1;

  for (const Unit& u : units_) {
    std::fill(ends, ends + width, 0);
    std::fill(body_starts, body_starts + width, 0);
    std::fill(body_ends, body_ends + width, 0);
    const bool repeat = is_repeating(u.modifier);
    bool open = false;  // a segment or "*" body started earlier is still running at p
    for (std::size_t p = 0; p < width; ++p) {
      // A running segment or "*" body may end here.
      if (u.body != Unit::Body::Literal && p > 0) {
        const bool stops = u.body == Unit::Body::Segment
                               ? static_cast<int>(static_cast<unsigned char>(in[p - 1])) == delimiter_
                               : is_blocked(in, p - 1);
        open = (open || body_starts[p - 1]) && !stops;
        if (open && is_boundary(in, p)) body_ends[p] = 1;
      }
      // Suffix, prefix and body steps at p; empty ones feed each other, so repeat until settled.
      bool suffix_done = false, prefix_done = false, body_done = false;
      for (int pass = 0; pass < 3; ++pass) {
        if (body_ends[p] && !suffix_done) {
          suffix_done = true;
          if (literal_at(in, p, u.suffix)) ends[p + u.suffix.size()] = 1;
        }
        if ((starts[p] || (repeat && ends[p])) && !prefix_done) {
          prefix_done = true;
          if (literal_at(in, p, u.prefix)) body_starts[p + u.prefix.size()] = 1;
        }
        if (body_starts[p] && !body_done) {
          body_done = true;
          if (u.body == Unit::Body::Literal) {
            if (literal_at(in, p, u.literal)) body_ends[p + u.literal.size()] = 1;
          } else if (u.body == Unit::Body::Any) {
            body_ends[p] = 1;  // "*" may match nothing
          }
        }
      }
    }
    if (may_be_absent(u.modifier)) {
      for (std::size_t p = 0; p < width; ++p) ends[p] |= starts[p];
    }
    std::swap(starts, ends);
  }
  return starts[width - 1] != 0;
}

}  // namespace url::pattern_detail
