/*
 * Turns the given members and an optional base URL into one set of components, either as pattern
 * text or as canonical URL parts. Both entry points run process_init, which first fills in what
 * the base supplies and then lets the given members overwrite it. The protocol is settled before
 * the port and the pathname, because canonicalising those two depends on it. The first failing
 * step ends the work and its error is returned.
 */
#include "url/pattern/init.h"

#include "url/pattern/canonicalize.h"
#include "url/pattern/parts.h"

namespace url::pattern_detail {
namespace {

enum class InitType { Pattern, Url };

// https://urlpattern.spec.whatwg.org/#process-a-base-url-string: a pattern takes the base's
// text as fixed text, so its pattern syntax is escaped.
std::string process_base_url_string(std::string_view input, InitType type) {
  // For a pattern, the base path "/a+b" becomes "/a\+b", so the '+' stands for itself and is not
  // read as a modifier.
  if (type != InitType::Pattern) return std::string(input);
  return escape_pattern_string(input);
}

// https://urlpattern.spec.whatwg.org/#is-an-absolute-pathname
bool is_absolute_pathname(std::string_view input, InitType type) {
  if (input.empty()) return false;
  if (input[0] == '/') return true;
  if (type == InitType::Url) return false;
  if (input.size() < 2) return false;
  // In a pattern the first '/' may be escaped or grouped, so "\/a" and "{/a}" are absolute too.
  return (input[0] == '\\' || input[0] == '{') && input[1] == '/';
}

using Canonical = std::expected<std::string, PatternError>;

// https://urlpattern.spec.whatwg.org/#process-protocol-for-init and the other "process ... for
// init" steps: a pattern keeps the member as written, a URL canonicalises it.
Canonical process_protocol(std::string_view value, InitType type) {
  // At most one ':' is dropped, in both modes, so "https:" and "https" give the same result.
  if (value.ends_with(':')) value.remove_suffix(1);
  if (type == InitType::Pattern) return std::string(value);
  return canonicalize_protocol(value);
}

Canonical process_pathname(std::string_view value, std::string_view protocol, InitType type) {
  if (type == InitType::Pattern) return std::string(value);
  // An empty protocol is handled like a special scheme; only a non-empty, non-special one such as
  // "data" gets the opaque form.
  if (protocol.empty() || is_special_scheme(protocol)) return canonicalize_pathname(value);
  return canonicalize_opaque_pathname(value);
}

Canonical process_search(std::string_view value, InitType type) {
  if (value.starts_with('?')) value.remove_prefix(1);
  if (type == InitType::Pattern) return std::string(value);
  return canonicalize_search(value);
}

Canonical process_hash(std::string_view value, InitType type) {
  if (value.starts_with('#')) value.remove_prefix(1);
  if (type == InitType::Pattern) return std::string(value);
  return canonicalize_hash(value);
}

// Sets `member` from a canonicalised value, or reports its error.
bool assign(std::optional<std::string>& member, Canonical value, std::optional<PatternError>& error) {
  // On failure the member keeps its earlier value and the error is set, so callers may read *error
  // whenever this returns false.
  if (!value) {
    error = std::move(value.error());
    return false;
  }
  member = std::move(*value);
  return true;
}

std::expected<PatternInit, PatternError> process_init(const PatternInit& init, InitType type) {
  // 1-9. A URL's components start out empty, a pattern's absent.
  PatternInit result;
  // A URL result therefore has all eight strings set, while an absent one in a pattern result was
  // neither given nor inherited.
  if (type == InitType::Url) {
    for (std::optional<std::string>* c : {&result.protocol, &result.username, &result.password, &result.hostname,
                                          &result.port, &result.pathname, &result.search, &result.hash}) {
      *c = std::string();
    }
  }
  // 10. Inherit from the base URL every component less specific than the first one given.
  std::optional<Url> base;
  if (init.base_url) {
    auto parsed = parse(*init.base_url);
    // A base URL that does not parse is an error even if nothing would be inherited from it.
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
    if (!has_protocol) result.protocol = process_base_url_string(r.scheme, type);
    // A pattern never takes the username and password; a URL does, unless it gives its own
    // host or credentials.
    if (type != InitType::Pattern && !has_port && !init.username) {
      result.username = process_base_url_string(r.username, type);
      // A given password still lets the username be inherited, whereas a given username blocks
      // both.
      if (!init.password) result.password = process_base_url_string(r.password, type);
    }
    if (!has_host) result.hostname = process_base_url_string(r.host.value_or(""), type);
    if (!has_port) result.port = r.port ? std::to_string(*r.port) : std::string();
    if (!has_path) result.pathname = process_base_url_string(base->pathname(), type);
    if (!has_search) result.search = process_base_url_string(r.query.value_or(""), type);
    if (!has_hash) result.hash = process_base_url_string(r.fragment.value_or(""), type);
  }
  std::optional<PatternError> error;
  // 11. The protocol may end with its ':'.
  if (init.protocol && !assign(result.protocol, process_protocol(*init.protocol, type), error)) {
    return std::unexpected(*error);
  }
  // Read after inheritance, so for a URL an "https" taken from the base turns a given port "443"
  // into "".
  const std::string protocol = result.protocol.value_or("");
  // 12-15.
  if (type == InitType::Pattern) {
    // The tests keep an absent member from wiping out an inherited value.
    if (init.username) result.username = init.username;
    if (init.password) result.password = init.password;
    if (init.hostname) result.hostname = init.hostname;
    if (init.port) result.port = init.port;
  } else if ((init.username && !assign(result.username, canonicalize_username(*init.username), error)) ||
             (init.password && !assign(result.password, canonicalize_password(*init.password), error)) ||
             (init.hostname && !assign(result.hostname, canonicalize_hostname(*init.hostname), error)) ||
             (init.port && !assign(result.port, canonicalize_port(*init.port, protocol), error))) {
    // The chain above stops at the first failure, so this is the error of that member.
    return std::unexpected(*error);
  }
  // 16. A relative pathname is resolved against the base URL's directory.
  if (init.pathname) {
    std::string pathname = *init.pathname;
    if (base && !base->has_opaque_path() && !is_absolute_pathname(pathname, type)) {
      // The base path is escaped but the given pathname is not, since it is pattern text itself:
      // "/a+b/c" and ":id" give "/a\+b/:id".
      const std::string base_path = process_base_url_string(base->pathname(), type);
      const std::size_t slash = base_path.rfind('/');
      // In "/a/b" the last '/' is at offset 2, so the first 3 characters are kept and "c" becomes
      // "/a/c". This only joins text; a pattern keeps any ".." as written.
      if (slash != std::string::npos) pathname = base_path.substr(0, slash + 1) + pathname;
    }
    if (!assign(result.pathname, process_pathname(pathname, protocol, type), error)) return std::unexpected(*error);
  }
  // 17-18. The search may start with its '?', the hash with its '#'.
  if (init.search && !assign(result.search, process_search(*init.search, type), error)) {
    return std::unexpected(*error);
  }
  if (init.hash && !assign(result.hash, process_hash(*init.hash, type), error)) return std::unexpected(*error);
  return result;
}

}  // namespace

// Given members are not checked as patterns here, so the only failure is a base URL that does not
// parse.
std::expected<PatternInit, PatternError> process_pattern_init(const PatternInit& init) {
  return process_init(init, InitType::Pattern);
}

// Besides a bad base URL, a given member that cannot be canonicalised makes this fail.
std::expected<PatternInit, PatternError> process_url_init(const PatternInit& init) {
  return process_init(init, InitType::Url);
}

}  // namespace url::pattern_detail
