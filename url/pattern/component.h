// A compiled component: its normalised pattern string, the standard's regular expression, and
// what matches with it (https://urlpattern.spec.whatwg.org/#component).
#pragma once

#include <expected>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "url/pattern.h"
#include "url/pattern/parts.h"

namespace url::pattern_detail {

// The traits of the regexp groups' engine. std::regex_traits collates through the locale, and
// a bracket expression or class escape ("[^/]", "\d") builds its 256-entry table from them: a
// few heap allocations per byte, about 27 µs per bracket here and far more under a sanitizer.
// Patterns are read by the "C" locale's rules, where collation compares bytes and the primary
// key is the ASCII lower case; these give the same keys without the allocations.
struct RegexTraits : std::regex_traits<char> {
  template <typename It>
  std::string transform(It first, It last) const {
    return std::string(first, last);
  }
  template <typename It>
  std::string transform_primary(It first, It last) const {
    std::string key(first, last);
    for (char& c : key) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return key;
  }
};
using Regex = std::basic_regex<char, RegexTraits>;

// Matches a part list without regexp groups directly, with the same answer as the generated
// regular expression. Whether a match exists is all test() needs, so greediness does not matter.
class PartMatcher {
 public:
  // Empty when a part is a regexp group.
  static std::optional<PartMatcher> from_parts(const PartList& parts, const Options& options);

  bool matches(std::string_view input) const;
  // Whether this is "*": every string without line terminators matches.
  bool is_full_wildcard() const { return shape_ == Shape::Wildcard && head_.empty() && tail_.empty(); }

  // One part as prefix · body · suffix, repeated as its modifier says; a fixed-text part is a
  // literal body. (?:p(R)s)+ and the standard's p((?:R)(?:s p(?:R))*)s are the same language.
  struct Unit {
    enum class Body : unsigned char { Literal, Segment, Any };
    Body body = Body::Literal;
    Modifier modifier = Modifier::None;
    std::string prefix, literal, suffix;
  };

 private:
  // Exact: the whole input equals head_. Wildcard: head_, then anything without line
  // terminators, then tail_. General: the position-set sweep over units_.
  enum class Shape { Exact, Wildcard, General };

  bool matches_general(std::string_view input) const;

  Shape shape_ = Shape::General;
  std::string head_, tail_;
  std::vector<Unit> units_;
  int delimiter_ = -1;  // the segment delimiter byte, or -1 for none
};

struct Component {
  std::string pattern_string;
  std::string regular_expression;  // the standard's form, for reference and tests
  std::vector<std::string> group_names;
  bool has_regexp_groups = false;
  std::optional<PartMatcher> matcher;  // set unless has_regexp_groups
  std::optional<Regex> regex;          // set when has_regexp_groups

  bool matches(std::string_view input) const;
};

// https://urlpattern.spec.whatwg.org/#compile-a-component; `what` names the component in errors.
std::expected<Component, PatternError> compile_component(std::string_view input, EncodingCallback encoding_callback,
                                                         const Options& options, std::string_view what);

// https://urlpattern.spec.whatwg.org/#protocol-component-matches-a-special-scheme
bool protocol_component_matches_special_scheme(const Component& protocol);

}  // namespace url::pattern_detail
