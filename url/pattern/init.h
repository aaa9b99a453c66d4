// Processing a URLPatternInit: base URL inheritance and the prefix and suffix rules of each
// member (https://urlpattern.spec.whatwg.org/#canon-processing-for-init), for the components of
// a pattern ("pattern" type) and for a URL given by its components ("url" type).
#pragma once

#include <expected>

#include "url/pattern.h"

namespace url::pattern_detail {

// https://urlpattern.spec.whatwg.org/#process-a-urlpatterninit, type "pattern", with every
// initial component null.
std::expected<PatternInit, PatternError> process_pattern_init(const PatternInit& init);

// https://urlpattern.spec.whatwg.org/#process-a-urlpatterninit, type "url", with every initial
// component the empty string: every member of the result is set and canonical.
std::expected<PatternInit, PatternError> process_url_init(const PatternInit& init);

}  // namespace url::pattern_detail
