/*
 * Brings the text of one URL component at a time into the spelling the URL parser gives it, so
 * that pattern text and parsed URLs agree. Most functions take a private copy of one dummy https
 * URL, prepare the field, run the parser on the value from that component's state, and read the
 * field back. The protocol goes through a whole parse instead, username and password are only
 * percent-encoded, and IPv6 text is checked character by character. Parser failures come back as a
 * PatternError naming the component and the value.
 */
#include "url/pattern/canonicalize.h"

#include <charconv>

#include "text/ascii.h"
#include "url/url.h"

namespace url::pattern_detail {
namespace {

PatternError invalid(std::string_view component, std::string_view value, const ParseError& error) {
  return PatternError{"invalid " + std::string(component) + " '" + std::string(value) + "': " +
                      std::string(error.name())};
}

// https://urlpattern.spec.whatwg.org/#create-a-dummy-url
Url create_dummy_url() {
  // Parsed once, on first use, then returned by value, so callers can change their copy without
  // touching the shared one.
  static const Url dummy = [] {
    auto parsed = parse("https://dummy.invalid/");
    return parsed ? *parsed : Url{};
  }();
  return dummy;
}

}  // namespace

// https://urlpattern.spec.whatwg.org/#canonicalize-a-protocol
std::expected<std::string, PatternError> canonicalize_protocol(std::string_view value) {
  if (value.empty()) return std::string();
  // The value becomes the scheme of a complete URL, so the parser checks and lower-cases it:
  // "HTTP" gives "http".
  auto parsed = parse(std::string(value) + "://dummy.invalid/");
  if (!parsed) return std::unexpected(invalid("protocol", value, parsed.error()));
  return parsed->record().scheme;
}

// https://urlpattern.spec.whatwg.org/#canonicalize-a-username; setting the username is only
// percent-encoding with the userinfo set.
std::expected<std::string, PatternError> canonicalize_username(std::string_view value) {
  // There is no error path here; an empty value simply stays empty.
  std::string out;
  percent_encode_append(out, value, EncodeSet::Userinfo);
  return out;
}

// https://urlpattern.spec.whatwg.org/#canonicalize-a-password
std::expected<std::string, PatternError> canonicalize_password(std::string_view value) {
  std::string out;
  percent_encode_append(out, value, EncodeSet::Userinfo);
  return out;
}

// https://urlpattern.spec.whatwg.org/#canonicalize-a-hostname
std::expected<std::string, PatternError> canonicalize_hostname(std::string_view value) {
  if (value.empty()) return std::string();
  Url dummy = create_dummy_url();
  if (auto r = parse_with_override(value, dummy, State::Hostname); !r) {
    return std::unexpected(invalid("hostname", value, r.error()));
  }
  return dummy.record().host.value_or(std::string());
}

// https://urlpattern.spec.whatwg.org/#canonicalize-an-ipv6-hostname
std::expected<std::string, PatternError> canonicalize_ipv6_hostname(std::string_view value) {
  std::string result;
  // Only the alphabet is checked, not the address's structure: "[:FF" passes as "[:ff", while a
  // '.' fails and so rules out embedded IPv4 notation.
  for (const char c : value) {
    if (!text::is_ascii_hex_digit(c) && c != '[' && c != ']' && c != ':') {
      return std::unexpected(PatternError{"invalid IPv6 hostname '" + std::string(value) + "'"});
    }
    result += text::to_ascii_lowercase(c);
  }
  return result;
}

// https://urlpattern.spec.whatwg.org/#canonicalize-a-port
std::expected<std::string, PatternError> canonicalize_port(std::string_view value,
                                                           std::optional<std::string_view> protocol) {
  if (value.empty()) return std::string();
  Url dummy = create_dummy_url();
  // The scheme must be in place before parsing, because the parser drops a scheme's default port:
  // "443" under "https" leaves no port and gives "", but with no protocol it stays "443".
  dummy.record().scheme = protocol ? std::string(*protocol) : std::string();
  if (auto r = parse_with_override(value, dummy, State::Port); !r) {
    return std::unexpected(invalid("port", value, r.error()));
  }
  const auto port = dummy.record().port;
  if (!port) return std::string();
  return std::to_string(*port);
}

std::expected<std::string, PatternError> canonicalize_port_piece(std::string_view value) {
  return canonicalize_port(value, std::nullopt);
}

// https://urlpattern.spec.whatwg.org/#canonicalize-a-pathname
std::expected<std::string, PatternError> canonicalize_pathname(std::string_view value) {
  if (value.empty()) return std::string();
  // 2-4. A piece that does not start with '/' gets "/-" in front, so that the parser neither adds
  // a slash nor takes a leading dot for a dot segment; both come off again below.
  const bool leading_slash = value.front() == '/';
  std::string modified = leading_slash ? std::string() : std::string("/-");
  modified += value;
  Url dummy = create_dummy_url();
  // The dummy's own path holds one empty segment; left there, it would put an extra slash before
  // the parsed segments.
  dummy.record().path = std::vector<std::string>{};
  if (auto r = parse_with_override(modified, dummy, State::PathStart); !r) {
    return std::unexpected(invalid("pathname", value, r.error()));
  }
  std::string result = dummy.pathname();
  // Value "." is parsed as "/-." and comes back as ".". Dot segments can consume the prefix:
  // "x/.." leaves just "/", where substr(2) would throw, so the result is empty.
  if (!leading_slash) result = result.size() >= 2 ? result.substr(2) : std::string();
  return result;
}

// https://urlpattern.spec.whatwg.org/#canonicalize-an-opaque-pathname
std::expected<std::string, PatternError> canonicalize_opaque_pathname(std::string_view value) {
  if (value.empty()) return std::string();
  Url dummy = create_dummy_url();
  // A string instead of a segment list makes the path opaque, so "a/../b" keeps its dots.
  dummy.record().path = std::string();
  if (auto r = parse_with_override(value, dummy, State::OpaquePath); !r) {
    return std::unexpected(invalid("pathname", value, r.error()));
  }
  return dummy.pathname();
}

// https://urlpattern.spec.whatwg.org/#canonicalize-a-search
std::expected<std::string, PatternError> canonicalize_search(std::string_view value) {
  if (value.empty()) return std::string();
  Url dummy = create_dummy_url();
  // Starts the query present but empty, for the parser to fill. Under the https scheme an
  // apostrophe is encoded too: "a'b" gives "a%27b".
  dummy.record().query = std::string();
  if (auto r = parse_with_override(value, dummy, State::Query); !r) {
    return std::unexpected(invalid("search", value, r.error()));
  }
  return dummy.record().query.value_or(std::string());
}

// https://urlpattern.spec.whatwg.org/#canonicalize-a-hash
std::expected<std::string, PatternError> canonicalize_hash(std::string_view value) {
  if (value.empty()) return std::string();
  Url dummy = create_dummy_url();
  // As with the query, but under the fragment's own encode set: "a b" gives "a%20b", while an
  // apostrophe stays.
  dummy.record().fragment = std::string();
  if (auto r = parse_with_override(value, dummy, State::Fragment); !r) {
    return std::unexpected(invalid("hash", value, r.error()));
  }
  return dummy.record().fragment.value_or(std::string());
}

}  // namespace url::pattern_detail
