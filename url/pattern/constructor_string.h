// The constructor-string parser: which components a pattern written as one URL-like string
// sets (https://urlpattern.spec.whatwg.org/#constructor-string-parsing).
#pragma once

#include <expected>
#include <string_view>

#include "url/pattern.h"

namespace url::pattern_detail {

// https://urlpattern.spec.whatwg.org/#parse-a-constructor-string; `input` must be valid UTF-8.
std::expected<PatternInit, PatternError> parse_constructor_string(std::string_view input);

}  // namespace url::pattern_detail
