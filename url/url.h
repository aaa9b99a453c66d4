// URL records, the basic URL parser, the host parser and the serialisers of the WHATWG URL
// Standard (https://url.spec.whatwg.org/). Pure C++, no GTK; ICU does the IDNA mapping.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "text/ascii.h"

namespace url {

// The basic URL parser's states (https://url.spec.whatwg.org/#url-parsing); a state override
// starts the parser in one of them.
enum class State {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Hostname,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

// A failure of the parser, named after the validation error that caused it.
class ParseError {
 public:
  ParseError() = default;
  explicit constexpr ParseError(std::string_view name) : name_(name) {}
  // The standard's validation-error name, e.g. "host-missing", "port-out-of-range".
  std::string_view name() const { return name_; }
  bool operator==(const ParseError&) const = default;

 private:
  std::string_view name_ = "failure";  // always a string literal
};

// The URL record (https://url.spec.whatwg.org/#concept-url).
struct Record {
  std::string scheme, username, password;
  std::optional<std::string> host;  // serialised host; "" is the empty host
  std::optional<std::uint16_t> port;
  std::variant<std::vector<std::string>, std::string> path;  // list of segments, or opaque path
  std::optional<std::string> query, fragment;
  bool operator==(const Record&) const = default;
};

class Url {
 public:
  Url() = default;  // an empty record: scheme "", no host, empty path list
  explicit Url(Record record) : record_(std::move(record)) {}

  const Record& record() const { return record_; }
  Record& record() { return record_; }

  bool is_special() const;
  bool has_opaque_path() const;
  // https://url.spec.whatwg.org/#include-credentials
  bool includes_credentials() const;

  // The serialisers and the URL API getters (https://url.spec.whatwg.org/#api).
  std::string href() const;
  std::string origin() const;
  std::string protocol() const;
  std::string username() const;
  std::string password() const;
  std::string host() const;
  std::string hostname() const;
  std::string port() const;
  std::string pathname() const;
  std::string search() const;
  std::string hash() const;

  bool operator==(const Url&) const = default;

 private:
  Record record_;
};

// The URL parser: strips, parses and, for a relative input, resolves against `base`.
std::expected<Url, ParseError> parse(std::string_view input, const Url* base = nullptr);

// The basic URL parser with a state override, on an existing URL (what URL setters and the URL
// Pattern canonicalisation use). Only tabs and newlines are removed from `input`. On failure
// `url` is left unchanged. Where the standard's algorithm returns early without failing (e.g. a
// scheme change it refuses), this succeeds and leaves `url` unchanged.
//
// Where the standard fails with no validation error, the names are ours: "invalid-scheme" (the
// scheme states, on anything but a whole scheme and ":"), "host-invalid-code-point" (a ":" under
// the Hostname state), "host-missing" (emptying the host of a URL with credentials or a port),
// "port-invalid" (a Port-state input that does not start with a digit), "invalid-URL-unit" (a
// path state on a URL with an opaque path) and "missing-scheme-non-relative-URL" (a state that
// needs a base URL, as there is none here).
std::expected<void, ParseError> parse_with_override(std::string_view input, Url& url, State state);

bool is_special_scheme(std::string_view scheme);

// Where the scheme of `url` ends (its ':'), or npos when it has none: a letter, then letters,
// digits, '+', '-' and '.', then ':'. For telling an address's parts apart without parsing it.
inline std::size_t scheme_end(std::string_view url) {
  if (url.empty() || !text::is_ascii_alpha(static_cast<unsigned char>(url[0]))) return std::string_view::npos;
  std::size_t at = 1;
  while (at < url.size() && (text::is_ascii_alphanumeric(static_cast<unsigned char>(url[at])) ||
                             url[at] == '+' || url[at] == '-' || url[at] == '.'))
    ++at;
  return at < url.size() && url[at] == ':' ? at : std::string_view::npos;
}
std::optional<std::uint16_t> default_port(std::string_view scheme);

// The host parser (https://url.spec.whatwg.org/#host-parsing); is_opaque is "not special".
// Returns the serialised host.
std::expected<std::string, ParseError> parse_host(std::string_view input, bool is_opaque);

// The percent-encode sets (https://url.spec.whatwg.org/#percent-encoded-bytes).
enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo, Component };
// Appends `input` to `out`, percent-encoding every byte in `set` (and every non-ASCII byte).
void percent_encode_append(std::string& out, std::string_view input, EncodeSet set);
// Whether `c` is in the percent-encode set `set`.
bool in_encode_set(unsigned char c, EncodeSet set);
// Percent-decodes bytes (https://url.spec.whatwg.org/#percent-decode).
std::string percent_decode(std::string_view input);

// The address parsers and serialisers behind parse_host, exposed for tests.
namespace detail {
using Ipv6Address = std::array<std::uint16_t, 8>;
// https://url.spec.whatwg.org/#concept-ipv4-parser
std::expected<std::uint32_t, ParseError> ipv4_parse(std::string_view input);
// https://url.spec.whatwg.org/#ends-in-a-number-checker
bool ends_in_a_number(std::string_view input);
std::string ipv4_serialize(std::uint32_t address);
// https://url.spec.whatwg.org/#concept-ipv6-parser (input without the brackets)
std::expected<Ipv6Address, ParseError> ipv6_parse(std::string_view input);
// https://url.spec.whatwg.org/#concept-ipv6-serializer (without the brackets)
std::string ipv6_serialize(const Ipv6Address& address);
}  // namespace detail

}  // namespace url
