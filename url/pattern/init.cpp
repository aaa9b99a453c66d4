#include "url/pattern/init.h"

#include "url/pattern/parts.h"

namespace url::pattern_detail {
namespace {

// https://urlpattern.spec.whatwg.org/#process-a-base-url-string (type "pattern"): the base's
// text is fixed text, so pattern syntax in it is escaped.
std::string process_base_url_string(std::string_view input) { return escape_pattern_string(input); }

// https://urlpattern.spec.whatwg.org/#is-an-absolute-pathname (type "pattern")
bool is_absolute_pathname(std::string_view input) {
  if (input.empty()) return false;
  if (input[0] == '/') return true;
  if (input.size() < 2) return false;
  return (input[0] == '\\' || input[0] == '{') && input[1] == '/';
}

}  // namespace

std::expected<PatternInit, PatternError> process_pattern_init(const PatternInit& init) {
  // 1-9.
  PatternInit result;
  // 10-11. Inherit from the base URL every component less specific than the first one given.
  std::optional<Url> base;
  if (init.base_url) {
    auto parsed = parse(*init.base_url);
    if (!parsed) {
      return std::unexpected(PatternError{"invalid base URL '" + *init.base_url + "': " +
                                          std::string(parsed.error().name())});
    }
    base = std::move(*parsed);
    const Record& r = base->record();
    const bool has_protocol = init.protocol.has_value();
    const bool has_host = has_protocol || init.hostname.has_value();
    const bool has_port = has_host || init.port.has_value();
    const bool has_path = has_port || init.pathname.has_value();
    const bool has_search = has_path || init.search.has_value();
    const bool has_hash = has_search || init.hash.has_value();
    if (!has_protocol) result.protocol = process_base_url_string(r.scheme);
    // The username and password are never inherited by a pattern.
    if (!has_host) result.hostname = process_base_url_string(r.host.value_or(""));
    if (!has_port) result.port = r.port ? std::to_string(*r.port) : std::string();
    if (!has_path) result.pathname = process_base_url_string(base->pathname());
    if (!has_search) result.search = process_base_url_string(r.query.value_or(""));
    if (!has_hash) result.hash = process_base_url_string(r.fragment.value_or(""));
  }
  // 12. The protocol may end with its ':'.
  if (init.protocol) {
    std::string_view value = *init.protocol;
    if (value.ends_with(':')) value.remove_suffix(1);
    result.protocol = std::string(value);
  }
  // 13-16.
  if (init.username) result.username = init.username;
  if (init.password) result.password = init.password;
  if (init.hostname) result.hostname = init.hostname;
  if (init.port) result.port = init.port;
  // 17. A relative pathname is resolved against the base URL's directory.
  if (init.pathname) {
    result.pathname = init.pathname;
    if (base && !base->has_opaque_path() && !is_absolute_pathname(*result.pathname)) {
      const std::string base_path = process_base_url_string(base->pathname());
      const std::size_t slash = base_path.rfind('/');
      if (slash != std::string::npos) result.pathname = base_path.substr(0, slash + 1) + *result.pathname;
    }
  }
  // 18-19. The search may start with its '?', the hash with its '#'.
  if (init.search) {
    std::string_view value = *init.search;
    if (value.starts_with('?')) value.remove_prefix(1);
    result.search = std::string(value);
  }
  if (init.hash) {
    std::string_view value = *init.hash;
    if (value.starts_with('#')) value.remove_prefix(1);
    result.hash = std::string(value);
  }
  return result;
}

}  // namespace url::pattern_detail
