#include "url/pattern/component.h"

#include <array>
#include <cstdint>
#include <string>

#include "url/pattern/regexp_syntax.h"

namespace url::pattern_detail {
namespace {

PatternError in_component(PatternError error, std::string_view what) {
  error.message += " (" + std::string(what) + " component)";
  return error;
}

// The regular expression handed to std::regex. It is the standard's, except that "[^]" (a
// segment wildcard without a delimiter), which std::regex cannot read, is spelled "[\s\S]".
std::string std_regex_source(const PartList& parts, const Options& options) {
  if (!options.delimiter_code_point.empty()) {
    return generate_regular_expression_and_name_list(parts, options).first;
  }
  PartList spelled = parts;
  for (Part& part : spelled) {
    if (part.type == PartType::SegmentWildcard) {
      part.type = PartType::Regexp;
      part.value = "[\\s\\S]+?";
    }
  }
  return generate_regular_expression_and_name_list(spelled, options).first;
}

constexpr std::uint64_t kMaxRepetitionCount = 100000;

}  // namespace

// https://urlpattern.spec.whatwg.org/#compile-a-component
std::expected<Component, PatternError> compile_component(std::string_view input, EncodingCallback encoding_callback,
                                                         const Options& options, std::string_view what) {
  // 1.
  auto parts = parse_pattern_string(input, options, encoding_callback);
  if (!parts) return std::unexpected(in_component(parts.error(), what));
  Component component;
  // 2.
  auto [regular_expression, names] = generate_regular_expression_and_name_list(*parts, options);
  component.regular_expression = std::move(regular_expression);
  component.group_names = std::move(names);
  // 8-9.
  for (const Part& part : *parts) {
    if (part.type == PartType::Regexp) component.has_regexp_groups = true;
  }
  // 3-6. Only a component with regexp groups needs a regular expression engine; compiling it
  // now reports a bad group when the pattern is made, not when it is first used. The syntax is
  // checked first by the "v" flag's rules, which are stricter than std::regex's grammar.
  // NOTE: std::regex's ECMAScript grammar stands in for the "v" flag's engine: lookbehind, named
  // groups, \p{...}, \u{...}, \q{...}, nested classes and class set operations are refused, and
  // back-references are refused because the engine runs in its non-backtracking mode, whose
  // stack use does not grow with the input.
  if (component.has_regexp_groups) {
    const auto syntax = check_regexp_syntax(component.regular_expression);
    if (!syntax) {
      return std::unexpected(in_component(
          PatternError{"invalid regexp group: " + syntax.error() + " of '" + component.regular_expression + "'"},
          what));
    }
    // std::regex unrolls "{n,m}" into at most 100000 states, and a count past its integer
    // type is undefined behaviour in its reader.
    if (syntax->largest_repetition_count > kMaxRepetitionCount) {
      return std::unexpected(in_component(
          PatternError{"unsupported regexp group: a repetition count above " + std::to_string(kMaxRepetitionCount) +
                       " in '" + component.regular_expression + "'"},
          what));
    }
    if (syntax->needs_unicode_sets_engine) {
      return std::unexpected(in_component(
          PatternError{"unsupported regexp group: nested classes, class set operations, \\p{...}, \\q{...} and "
                       "\\u{...} are not supported in '" + component.regular_expression + "'"},
          what));
    }
    try {
      component.regex.emplace(std_regex_source(*parts, options),
                              Regex::ECMAScript | Regex::nosubs | std::regex_constants::__polynomial);
    } catch (const std::regex_error& e) {
      return std::unexpected(in_component(PatternError{std::string("invalid regexp group: ") + e.what()}, what));
    }
  } else {
    component.matcher = PartMatcher::from_parts(*parts, options);
  }
  // 7.
  component.pattern_string = generate_pattern_string(*parts, options);
  return component;
}

bool Component::matches(std::string_view input) const {
  if (matcher) return matcher->matches(input);
  if (!regex) return false;
  try {
    return std::regex_match(input.begin(), input.end(), *regex);
  } catch (...) {
    // The engine gives up on some inputs (complexity or resource limits); that is no match.
    return false;
  }
}

bool protocol_component_matches_special_scheme(const Component& protocol) {
  static constexpr std::array<std::string_view, 6> kSpecialSchemes{"ftp", "file", "http", "https", "ws", "wss"};
  for (const std::string_view scheme : kSpecialSchemes) {
    if (protocol.matches(scheme)) return true;
  }
  return false;
}

}  // namespace url::pattern_detail
