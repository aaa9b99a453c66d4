// Part lists: what the pattern-string parser produces and what the regular expression, the
// normalised pattern string and the matcher are generated from
// (https://urlpattern.spec.whatwg.org/#parts).
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "url/pattern.h"

namespace url::pattern_detail {

enum class PartType { FixedText, Regexp, SegmentWildcard, FullWildcard };
enum class Modifier { None, Optional, ZeroOrMore, OneOrMore };

struct Part {
  PartType type = PartType::FixedText;
  std::string value;  // fixed text, or the regexp of a regexp part; empty for wildcards
  Modifier modifier = Modifier::None;
  std::string name, prefix, suffix;
};

using PartList = std::vector<Part>;

// https://urlpattern.spec.whatwg.org/#options-header; each code point is one ASCII char or none.
struct Options {
  std::string_view delimiter_code_point;
  std::string_view prefix_code_point;
};
inline constexpr Options kDefaultOptions{"", ""};
inline constexpr Options kHostnameOptions{".", ""};
inline constexpr Options kPathnameOptions{"/", "/"};

// Validates and encodes one piece of fixed text of a component
// (https://urlpattern.spec.whatwg.org/#encoding-callback).
using EncodingCallback = std::expected<std::string, PatternError> (*)(std::string_view);

// https://urlpattern.spec.whatwg.org/#parse-a-pattern-string
std::expected<PartList, PatternError> parse_pattern_string(std::string_view input, const Options& options,
                                                           EncodingCallback encoding_callback);

// https://urlpattern.spec.whatwg.org/#generate-a-regular-expression-and-name-list
std::pair<std::string, std::vector<std::string>> generate_regular_expression_and_name_list(
    const PartList& parts, const Options& options);

// https://urlpattern.spec.whatwg.org/#generate-a-pattern-string
std::string generate_pattern_string(const PartList& parts, const Options& options);

// https://urlpattern.spec.whatwg.org/#generate-a-segment-wildcard-regexp
std::string generate_segment_wildcard_regexp(const Options& options);

// https://urlpattern.spec.whatwg.org/#escape-a-regexp-string
std::string escape_regexp_string(std::string_view input);
// https://urlpattern.spec.whatwg.org/#escape-a-pattern-string
std::string escape_pattern_string(std::string_view input);

inline constexpr std::string_view kFullWildcardRegexpValue = ".*";

}  // namespace url::pattern_detail
