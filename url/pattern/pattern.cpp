// The URL pattern: creating one from a constructor string or from components, and testing URLs
// against it (https://urlpattern.spec.whatwg.org/#high-level-operations).
#include "url/pattern.h"

#include <array>
#include <charconv>

#include "text/utf8.h"
#include "url/pattern/canonicalize.h"
#include "url/pattern/component.h"
#include "url/pattern/constructor_string.h"
#include "url/pattern/init.h"

namespace url {
namespace pattern_detail {

// The compiled form of one pattern. create() fills the members in declaration order and hands them
// out as a pointer to const, so the accessors and the test() overloads read the same set without
// changing it.
struct PatternComponents {
  Component protocol, username, password, hostname, port, pathname, search, hash;
};

namespace {

// https://urlpattern.spec.whatwg.org/#hostname-pattern-is-an-ipv6-address
bool hostname_pattern_is_ipv6_address(std::string_view input) {
  // The length check makes input[1] readable below, so a lone "[" does not count as an address.
  // "[::1]" is caught by its first character, "{[::1]}" and "\[::1]" by their second, since a
  // group or an escape may open the pattern.
  if (input.size() < 2) return false;
  if (input[0] == '[') return true;
  return (input[0] == '{' || input[0] == '\\') && input[1] == '[';
}

// Scalar-value strings throughout, like the standard's USVString members.
PatternInit sanitised(const PatternInit& init) {
  PatternInit out;
  const auto copy = [](const std::optional<std::string>& from, std::optional<std::string>& to) {
    // An absent member stays absent. The difference from an empty string matters: create() turns
    // an absent component into "*" but keeps an empty one empty.
    if (from) to = text::repair_utf8(*from);
  };
  copy(init.protocol, out.protocol);
  copy(init.username, out.username);
  copy(init.password, out.password);
  copy(init.hostname, out.hostname);
  copy(init.port, out.port);
  copy(init.pathname, out.pathname);
  copy(init.search, out.search);
  copy(init.hash, out.hash);
  copy(init.base_url, out.base_url);
  return out;
}

// https://urlpattern.spec.whatwg.org/#url-pattern-create, from the init that steps 1-3 chose.
std::expected<std::shared_ptr<const PatternComponents>, PatternError> create(const PatternInit& init) {
  // 4.
  auto processed = process_pattern_init(init);
  if (!processed) return std::unexpected(processed.error());
  PatternInit& p = *processed;
  // 5. What is not given matches anything.
  for (std::optional<std::string>* c : {&p.protocol, &p.username, &p.password, &p.hostname, &p.port, &p.pathname,
                                        &p.search, &p.hash}) {
    // Runs after inheritance, so a component taken from the base URL is not widened. The
    // dereferences below rely on every component being set here.
    if (!*c) *c = "*";
  }
  // 6. A special scheme's default port, written out, is no port.
  if (is_special_scheme(*p.protocol)) {
    // The pattern text is compared literally: protocol "https" with port "443" gets the empty
    // port, which is also what a parsed https URL written with ":443" has. "http{s}?" is not a
    // scheme name, so its port stays as written. This must come before the port is compiled.
    if (const auto port = default_port(*p.protocol); port && *p.port == std::to_string(*port)) *p.port = "";
  }
  // 7-17.
  auto components = std::make_shared<PatternComponents>();
  // Compiles one component and moves it into place, or passes the error on. create() returns at
  // the first failure, so a half-filled set is dropped and the error is that of the first failing
  // component in the order below.
  const auto compile = [](Component& into, const std::string& input, EncodingCallback callback,
                          const Options& options, std::string_view what) -> std::expected<void, PatternError> {
    auto c = compile_component(input, callback, options, what);
    if (!c) return std::unexpected(c.error());
    into = std::move(*c);
    return {};
  };
  // The protocol has to be compiled before the pathname, because the choice of pathname rules asks
  // the compiled protocol, not its text.
  if (auto r = compile(components->protocol, *p.protocol, canonicalize_protocol, kDefaultOptions, "protocol"); !r) {
    return std::unexpected(r.error());
  }
  if (auto r = compile(components->username, *p.username, canonicalize_username, kDefaultOptions, "username"); !r) {
    return std::unexpected(r.error());
  }
  if (auto r = compile(components->password, *p.password, canonicalize_password, kDefaultOptions, "password"); !r) {
    return std::unexpected(r.error());
  }
  const EncodingCallback hostname_callback =
      hostname_pattern_is_ipv6_address(*p.hostname) ? canonicalize_ipv6_hostname : canonicalize_hostname;
  // The "." delimiter keeps a segment wildcard within one label: ":sub.example.com" matches
  // "a.example.com" but not "a.b.example.com".
  if (auto r = compile(components->hostname, *p.hostname, hostname_callback, kHostnameOptions, "hostname"); !r) {
    return std::unexpected(r.error());
  }
  if (auto r = compile(components->port, *p.port, canonicalize_port_piece, kDefaultOptions, "port"); !r) {
    return std::unexpected(r.error());
  }
  // A protocol that can be special gets the hierarchical pathname rules.
  const bool special = protocol_component_matches_special_scheme(components->protocol);
  // With kPathnameOptions "/" is both delimiter and prefix: in "/a/:id" the second slash joins the
  // group, and the group's wildcard stops at the next slash. kDefaultOptions has no delimiter, so
  // there the same ":id" can run across slashes.
  if (auto r = special ? compile(components->pathname, *p.pathname, canonicalize_pathname, kPathnameOptions,
                                 "pathname")
                       : compile(components->pathname, *p.pathname, canonicalize_opaque_pathname, kDefaultOptions,
                                 "pathname");
      !r) {
    return std::unexpected(r.error());
  }
  if (auto r = compile(components->search, *p.search, canonicalize_search, kDefaultOptions, "search"); !r) {
    return std::unexpected(r.error());
  }
  if (auto r = compile(components->hash, *p.hash, canonicalize_hash, kDefaultOptions, "hash"); !r) {
    return std::unexpected(r.error());
  }
  return components;
}

// The URL path serialisation of a hierarchical path, matched without building a string where
// the pattern does not need one.
bool pathname_matches(const Component& component, const std::vector<std::string>& segments) {
  // A full wildcard fails on line terminators alone, and the "/" between segments is not one, so
  // checking each segment by itself gives the same answer as the joined path. An empty list
  // matches, as "*" matches the empty string.
  if (component.matcher && component.matcher->is_full_wildcard()) {
    for (const std::string& segment : segments) {
      if (!component.matches(segment)) return false;
    }
    return true;
  }
  std::size_t length = 0;
  // One byte for each leading slash plus the segment: "a" and "bc" give 2 + 3 = 5 for "/a/bc". The
  // copy loop below has no bounds check and relies on this sum.
  for (const std::string& segment : segments) length += 1 + segment.size();
  std::array<char, 1024> inline_buffer;
  // Declared outside the branch that fills it, because the view passed to matches() may point into
  // it. It stays empty for paths of up to 1024 bytes.
  std::string heap_buffer;
  char* out = inline_buffer.data();
  if (length > inline_buffer.size()) {
    heap_buffer.resize(length);
    out = heap_buffer.data();
  }
  char* cursor = out;
  for (const std::string& segment : segments) {
    *cursor++ = '/';
    cursor = std::copy(segment.begin(), segment.end(), cursor);
  }
  return component.matches(std::string_view(out, length));
}

}  // namespace
}  // namespace pattern_detail

using pattern_detail::PatternComponents;

std::expected<Pattern, PatternError> Pattern::parse(std::string_view input, std::string_view base_url) {
  // 2.1. The constructor string says which components it sets.
  const std::string text = text::repair_utf8(input);
  auto init = pattern_detail::parse_constructor_string(text);
  if (!init) return std::unexpected(init.error());
  // 2.2-2.3. A relative pattern takes the rest from the base URL.
  if (base_url.empty() && !init->protocol) {
    // from_init() lets a missing protocol become "*"; a constructor string with neither a protocol
    // nor a base URL is an error instead.
    return std::unexpected(PatternError{"relative pattern '" + text + "' needs a base URL"});
  }
  // An empty argument means no base URL, so the member is left unset rather than set to an empty
  // string.
  if (!base_url.empty()) init->base_url = text::repair_utf8(base_url);
  auto components = pattern_detail::create(*init);
  if (!components) return std::unexpected(components.error());
  return Pattern(std::move(*components));
}

std::expected<Pattern, PatternError> Pattern::from_init(const PatternInit& init) {
  auto components = pattern_detail::create(pattern_detail::sanitised(init));
  if (!components) return std::unexpected(components.error());
  return Pattern(std::move(*components));
}

// The accessors return the string stored at compile time, after inheritance, defaults and port
// removal, so it can differ from what the caller wrote. The reference points into the component
// set and must not outlive it.
const std::string& Pattern::protocol() const { return components_->protocol.pattern_string; }
const std::string& Pattern::username() const { return components_->username.pattern_string; }
const std::string& Pattern::password() const { return components_->password.pattern_string; }
const std::string& Pattern::hostname() const { return components_->hostname.pattern_string; }
const std::string& Pattern::port() const { return components_->port.pattern_string; }
const std::string& Pattern::pathname() const { return components_->pathname.pattern_string; }
const std::string& Pattern::search() const { return components_->search.pattern_string; }
const std::string& Pattern::hash() const { return components_->hash.pattern_string; }

bool Pattern::has_regexp_groups() const {
  const PatternComponents& c = *components_;
  return c.protocol.has_regexp_groups || c.username.has_regexp_groups || c.password.has_regexp_groups ||
         c.hostname.has_regexp_groups || c.port.has_regexp_groups || c.pathname.has_regexp_groups ||
         c.search.has_regexp_groups || c.hash.has_regexp_groups;
}

// https://urlpattern.spec.whatwg.org/#url-pattern-match, for a URL string.
bool Pattern::test(std::string_view input, std::string_view base_url) const {
  std::optional<Url> base;
  // An empty base_url means none. One that does not parse makes the test fail, even when input is
  // absolute and would not have needed it.
  if (!base_url.empty()) {
    auto parsed = url::parse(base_url);
    if (!parsed) return false;
    base = std::move(*parsed);
  }
  auto parsed = url::parse(input, base ? &*base : nullptr);
  if (!parsed) return false;
  return test(*parsed);
}

// https://urlpattern.spec.whatwg.org/#url-pattern-match, for a URL: each component of the
// record against its compiled component, the most telling first.
bool Pattern::test(const Url& url) const {
  const PatternComponents& c = *components_;
  const Record& r = url.record();
  if (!c.protocol.matches(r.scheme)) return false;
  // A missing host is matched as the empty string, and so are a missing port, query and fragment
  // below. A URL ending in a bare "?" is therefore not told apart from one without a query.
  if (!c.hostname.matches(r.host ? std::string_view(*r.host) : std::string_view())) return false;
  std::array<char, 8> port_text{};
  std::size_t port_length = 0;
  // A port has at most five digits, so eight bytes are enough. Without a port the length stays 0
  // and the empty string is matched.
  if (r.port) port_length = static_cast<std::size_t>(std::to_chars(port_text.begin(), port_text.end(), *r.port).ptr - port_text.begin());
  if (!c.port.matches(std::string_view(port_text.data(), port_length))) return false;
  if (!c.username.matches(r.username) || !c.password.matches(r.password)) return false;
  // An opaque path is one string and is matched as it is; a hierarchical one is a list of segments
  // whose slashes must be put back first.
  if (const auto* opaque = std::get_if<std::string>(&r.path)) {
    if (!c.pathname.matches(*opaque)) return false;
  } else if (!pattern_detail::pathname_matches(c.pathname, std::get<std::vector<std::string>>(r.path))) {
    return false;
  }
  if (!c.search.matches(r.query ? std::string_view(*r.query) : std::string_view())) return false;
  return c.hash.matches(r.fragment ? std::string_view(*r.fragment) : std::string_view());
}

// https://urlpattern.spec.whatwg.org/#url-pattern-match, for a URLPatternInit.
bool Pattern::test(const PatternInit& components) const {
  // 3. The input's members, canonicalised; one that fails is no match.
  const auto input = pattern_detail::process_url_init(pattern_detail::sanitised(components));
  if (!input) return false;
  // 4-13. Every member is set.
  const PatternComponents& c = *components_;
  // The pathname is already a single string here, so pathname_matches() is not needed. The
  // dereferences rely on process_url_init() setting every member, if need be to the empty string.
  return c.protocol.matches(*input->protocol) && c.hostname.matches(*input->hostname) &&
         c.port.matches(*input->port) && c.username.matches(*input->username) &&
         c.password.matches(*input->password) && c.pathname.matches(*input->pathname) &&
         c.search.matches(*input->search) && c.hash.matches(*input->hash);
}

}  // namespace url
