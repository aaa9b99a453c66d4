// The encoding callbacks: each canonicalises a piece of fixed text of one component through the
// URL parser (https://urlpattern.spec.whatwg.org/#canon-encoding-callbacks).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "url/pattern.h"

namespace url::pattern_detail {

std::expected<std::string, PatternError> canonicalize_protocol(std::string_view value);
std::expected<std::string, PatternError> canonicalize_username(std::string_view value);
std::expected<std::string, PatternError> canonicalize_password(std::string_view value);
std::expected<std::string, PatternError> canonicalize_hostname(std::string_view value);
std::expected<std::string, PatternError> canonicalize_ipv6_hostname(std::string_view value);
// With a protocol, the scheme's default port canonicalises to "".
std::expected<std::string, PatternError> canonicalize_port(std::string_view value,
                                                           std::optional<std::string_view> protocol);
// The encoding-callback form: no protocol.
std::expected<std::string, PatternError> canonicalize_port_piece(std::string_view value);
std::expected<std::string, PatternError> canonicalize_pathname(std::string_view value);
std::expected<std::string, PatternError> canonicalize_opaque_pathname(std::string_view value);
std::expected<std::string, PatternError> canonicalize_search(std::string_view value);
std::expected<std::string, PatternError> canonicalize_hash(std::string_view value);

}  // namespace url::pattern_detail
