// Processing a URLPatternInit of the "pattern" type: base URL inheritance and the prefix and
// suffix rules of each member (https://urlpattern.spec.whatwg.org/#canon-processing-for-init).
#pragma once

#include <expected>

#include "url/pattern.h"

namespace url::pattern_detail {

// https://urlpattern.spec.whatwg.org/#process-a-urlpatterninit, type "pattern", with every
// initial component null.
std::expected<PatternInit, PatternError> process_pattern_init(const PatternInit& init);

}  // namespace url::pattern_detail
