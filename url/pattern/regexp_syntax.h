// The syntax of the regular expressions a pattern compiles to: ECMAScript's with the "v" flag
// (https://tc39.es/ecma262/#sec-patterns, UnicodeMode and UnicodeSetsMode). std::regex reads
// the looser grammar of ECMAScript's web-compatibility annex, so a group such as "(\H)" or
// "(a{)" is checked here first.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace url::pattern_detail {

struct RegexpSyntax {
  // Whether the pattern uses what only the "v" flag's engine reads as meant: nested classes,
  // the class set operators "&&" and "--", "\q{...}", "\p{...}", "\P{...}" or "\u{...}".
  // std::regex refuses some of these and misreads others ("[[a]]" as "[[a]" and "]").
  bool needs_unicode_sets_engine = false;
  // The largest count in a "{n}", "{n,}" or "{n,m}" quantifier (saturating at 2^32 - 1), which
  // an engine that unrolls repetitions has to bound.
  std::uint64_t largest_repetition_count = 0;
};

// Whether `pattern` (UTF-8) is a valid regular expression with the "v" flag: its syntax and
// the early errors that need the whole pattern (back-references to groups that exist, ranges in
// order, quantifier bounds in order). Named back-references must name a group of the pattern.
// Groups, lookarounds and classes nest at most 256 deep.
// The failure says what is wrong and at which byte offset.
std::expected<RegexpSyntax, std::string> check_regexp_syntax(std::string_view pattern);

}  // namespace url::pattern_detail
