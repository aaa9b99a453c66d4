// The basic URL parser (https://url.spec.whatwg.org/#concept-basic-url-parser).
//
// The input is UTF-8. The standard walks code points; walking bytes gives the same result
// because every byte of a non-ASCII code point is treated alike (percent-encoded, or collected
// into a host that is decoded as a whole), and no delimiter is ever a non-ASCII byte.
#include <algorithm>

#include "url/url.h"

#include "text/ascii.h"
#include "text/utf8.h"

namespace url {
namespace {

constexpr int kEof = -1;

std::unexpected<ParseError> fail(std::string_view name) { return std::unexpected(ParseError(name)); }

// https://url.spec.whatwg.org/#windows-drive-letter
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && text::is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && text::is_ascii_alpha(s[0]) && s[1] == ':';
}
// https://url.spec.whatwg.org/#start-with-a-windows-drive-letter
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char third = s[2];
  return third == '/' || third == '\\' || third == '?' || third == '#';
}

// https://url.spec.whatwg.org/#single-dot-path-segment
bool is_single_dot_segment(std::string_view s) {
  return s == "." || text::equals_ignoring_ascii_case(s, "%2e");
}
// https://url.spec.whatwg.org/#double-dot-path-segment
bool is_double_dot_segment(std::string_view s) {
  using text::equals_ignoring_ascii_case;
  return s == ".." || equals_ignoring_ascii_case(s, ".%2e") || equals_ignoring_ascii_case(s, "%2e.") ||
         equals_ignoring_ascii_case(s, "%2e%2e");
}

// Appends one byte, percent-encoded when `set` holds it. Letters, digits and the few marks
// that no set holds skip the table lookup: they are most of any URL.
void append_encoded(std::string& out, int c, EncodeSet set) {
  if (text::is_ascii_alphanumeric(c) || c == '-' || c == '.' || c == '_' || c == '~') {
    out.push_back(static_cast<char>(c));
    return;
  }
  const char b = static_cast<char>(c);
  percent_encode_append(out, std::string_view(&b, 1), set);
}

bool is_c0_control_or_space(unsigned char c) { return c <= 0x20; }
bool is_tab_or_newline(char c) { return c == '\t' || c == '\n' || c == '\r'; }

class Parser {
 public:
  Parser(std::string_view input, const Url* base, Record& url, std::optional<State> state_override)
      : input_(input),
        base_(base ? &base->record() : nullptr),
        url_(url),
        override_(state_override),
        special_(is_special_scheme(url.scheme)) {}

  // Runs the state machine. Success covers both reaching the end and the standard's early
  // "return" under a state override.
  std::expected<void, ParseError> run();

 private:
  int c() const { return pointer_ < size() ? static_cast<unsigned char>(input_[pointer_]) : kEof; }
  std::ptrdiff_t size() const { return static_cast<std::ptrdiff_t>(input_.size()); }
  std::string_view remaining() const {
    return pointer_ + 1 < size() ? input_.substr(static_cast<std::size_t>(pointer_ + 1)) : std::string_view{};
  }
  std::string_view rest_from_pointer() const {
    return pointer_ < size() ? input_.substr(static_cast<std::size_t>(pointer_)) : std::string_view{};
  }
  // Whether the URL's scheme is special, kept up to date by set_scheme: it is asked per code
  // point in several states.
  bool special() const { return special_; }
  void set_scheme(std::string_view scheme) {
    url_.scheme = scheme;
    special_ = is_special_scheme(scheme);
  }
  bool has_override() const { return override_.has_value(); }
  std::vector<std::string>& path() { return std::get<std::vector<std::string>>(url_.path); }
  bool includes_credentials() const { return !url_.username.empty() || !url_.password.empty(); }

  // https://url.spec.whatwg.org/#shorten-a-urls-path
  void shorten_path() {
    auto& p = path();
    if (url_.scheme == "file" && p.size() == 1 && is_normalized_windows_drive_letter(p[0])) return;
    if (!p.empty()) p.pop_back();
  }

  std::string_view input_;
  const Record* base_;
  Record& url_;
  std::optional<State> override_;
  bool special_;
  std::ptrdiff_t pointer_ = 0;
  std::string buffer_;
  bool at_sign_seen_ = false, inside_brackets_ = false, password_token_seen_ = false;
};

// https://url.spec.whatwg.org/#concept-basic-url-parser, from step 4: the input has been cleaned
// (steps 1-3, prepare_input) and `url_` is the record to fill.
//
// NOTE: Validation errors that do not end the parse are not reported: nothing here asks for
// them. Their steps keep a comment of their own ("a validation error only") so that the
// numbering has no gaps.
std::expected<void, ParseError> Parser::run() {
  // 4. Start in the override state, or else the scheme start state.
  State state = override_.value_or(State::SchemeStart);
  // 5. NOTE: The only encoding is UTF-8, so there is no output encoding to get.
  // 6. The buffer starts empty (and rarely outgrows the input, so this is usually its only
  // allocation); 7. the three flags start false; 8. the pointer starts at 0 (members).
  buffer_.reserve(input_.size());
  // 9. One round per code point, and one for the end of the input (c == kEof); after a round at
  // the end, stop.
  // NOTE: One round per byte, in fact (see the top of this file).
  for (;; ++pointer_) {
    const int ch = c();
    switch (state) {
      // https://url.spec.whatwg.org/#scheme-start-state
      case State::SchemeStart:
        if (text::is_ascii_alpha(ch)) {
          // 1. A letter starts the scheme, lower-cased.
          buffer_.push_back(text::to_ascii_lowercase(ch));
          state = State::Scheme;
        } else if (!has_override()) {
          // 2. Otherwise there is no scheme: reread this code point.
          state = State::NoScheme;
          --pointer_;
        } else {
          // 3. An override needs a scheme.
          // NOTE: The failure's name is ours; the standard gives this one none.
          return fail("invalid-scheme");
        }
        break;

      // https://url.spec.whatwg.org/#scheme-state
      case State::Scheme:
        if (text::is_ascii_alphanumeric(ch) || ch == '+' || ch == '-' || ch == '.') {
          // 1. Scheme code points accumulate, lower-cased.
          buffer_.push_back(text::to_ascii_lowercase(ch));
        } else if (ch == ':') {
          // 2. The scheme ends.
          if (has_override()) {
            // 2.1. An override cannot move a URL between special and non-special (2.1.1-2.1.2),
            // give a file URL credentials or a port (2.1.3), or take a file URL with an empty
            // host elsewhere (2.1.4). Each returns without failing.
            const bool buffer_special = is_special_scheme(buffer_);
            if (special() != buffer_special) return {};
            if ((includes_credentials() || url_.port) && buffer_ == "file") return {};
            if (url_.scheme == "file" && url_.host && url_.host->empty()) return {};
          }
          // 2.2. Set the scheme.
          set_scheme(buffer_);
          // 2.3. Under an override, drop a port that is now the default one (2.3.1), and
          // return (2.3.2).
          if (has_override()) {
            if (url_.port && url_.port == default_port(url_.scheme)) url_.port.reset();
            return {};
          }
          // 2.4. Empty the buffer.
          buffer_.clear();
          if (url_.scheme == "file") {
            // 2.5. File URLs have their own states; a missing "//" is a validation error only.
            state = State::File;
          } else if (special() && base_ && base_->scheme == url_.scheme) {
            // 2.6. The base's special scheme: a relative reference or an authority.
            state = State::SpecialRelativeOrAuthority;
          } else if (special()) {
            // 2.7. Other special schemes want an authority.
            state = State::SpecialAuthoritySlashes;
          } else if (remaining().starts_with('/')) {
            // 2.8. A non-special URL with a "/" next has a path or an authority.
            state = State::PathOrAuthority;
            ++pointer_;
          } else {
            // 2.9. Anything else is an opaque path.
            url_.path = std::string();
            state = State::OpaquePath;
          }
        } else if (!has_override()) {
          // 3. Not a scheme after all: empty the buffer and start over without one (the loop
          // steps the pointer to the first code point).
          buffer_.clear();
          state = State::NoScheme;
          pointer_ = -1;
        } else {
          // 4. An override must be a whole scheme.
          // NOTE: The failure's name is ours; the standard gives this one none.
          return fail("invalid-scheme");
        }
        break;

      // https://url.spec.whatwg.org/#no-scheme-state
      case State::NoScheme:
        // 1. Without a scheme there must be a base that can take a relative reference.
        if (!base_ || (std::holds_alternative<std::string>(base_->path) && ch != '#')) {
          return fail("missing-scheme-non-relative-URL");
        }
        if (std::holds_alternative<std::string>(base_->path) && ch == '#') {
          // 2. A fragment alone may follow a base with an opaque path.
          set_scheme(base_->scheme);
          url_.path = base_->path;
          url_.query = base_->query;
          url_.fragment = std::string();
          state = State::Fragment;
        } else if (base_->scheme != "file") {
          // 3. Relative to a base that is not a file URL.
          state = State::Relative;
          --pointer_;
        } else {
          // 4. Relative to a file URL.
          state = State::File;
          --pointer_;
        }
        break;

      // https://url.spec.whatwg.org/#special-relative-or-authority-state
      case State::SpecialRelativeOrAuthority:
        if (ch == '/' && remaining().starts_with('/')) {
          // 1. "//" means an authority follows.
          state = State::SpecialAuthorityIgnoreSlashes;
          ++pointer_;
        } else {
          // 2. Otherwise it is relative (a validation error).
          state = State::Relative;
          --pointer_;
        }
        break;

      // https://url.spec.whatwg.org/#path-or-authority-state
      case State::PathOrAuthority:
        if (ch == '/') {
          // 1. A second "/" starts an authority.
          state = State::Authority;
        } else {
          // 2. Otherwise this is the path.
          state = State::Path;
          --pointer_;
        }
        break;

      // https://url.spec.whatwg.org/#relative-state
      case State::Relative:
        // NOTE: The standard reaches this state only with a base; a state override on a URL
        // has none, so it fails here.
        if (!base_) return fail("missing-scheme-non-relative-URL");
        // 1. The base is not a file URL: the no scheme state sends those to the file state.
        // 2. The scheme comes from the base.
        set_scheme(base_->scheme);
        if (ch == '/') {
          // 3. A path-absolute or network-path reference.
          state = State::RelativeSlash;
        } else if (special() && ch == '\\') {
          // 4. "\" is "/" in special URLs (a validation error).
          state = State::RelativeSlash;
        } else {
          // 5. Otherwise:
          // 5.1. Take the authority, path and query of the base.
          url_.username = base_->username;
          url_.password = base_->password;
          url_.host = base_->host;
          url_.port = base_->port;
          url_.path = base_->path;
          url_.query = base_->query;
          if (ch == '?') {
            // 5.2. A query of its own.
            url_.query = std::string();
            state = State::Query;
          } else if (ch == '#') {
            // 5.3. A fragment of its own.
            url_.fragment = std::string();
            state = State::Fragment;
          } else if (ch != kEof) {
            // 5.4. A path-relative reference: no query (5.4.1), the base's last segment goes
            // (5.4.2), and the path state rereads this code point (5.4.3).
            url_.query.reset();
            shorten_path();
            state = State::Path;
            --pointer_;
          }
        }
        break;

      // https://url.spec.whatwg.org/#relative-slash-state
      case State::RelativeSlash:
        // NOTE: As in the relative state, a state override has no base and fails here.
        if (!base_) return fail("missing-scheme-non-relative-URL");
        if (special() && (ch == '/' || ch == '\\')) {
          // 1. A second "/" (or "\", a validation error (1.1)) in a special URL: an authority
          // with any further slashes skipped (1.2).
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (ch == '/') {
          // 2. A second "/" in a non-special URL: an authority.
          state = State::Authority;
        } else {
          // 3. A path-absolute reference keeps the base's authority.
          url_.username = base_->username;
          url_.password = base_->password;
          url_.host = base_->host;
          url_.port = base_->port;
          state = State::Path;
          --pointer_;
        }
        break;

      // https://url.spec.whatwg.org/#special-authority-slashes-state
      case State::SpecialAuthoritySlashes:
        if (ch == '/' && remaining().starts_with('/')) {
          // 1. "//", as expected.
          state = State::SpecialAuthorityIgnoreSlashes;
          ++pointer_;
        } else {
          // 2. Go on without it (a validation error).
          state = State::SpecialAuthorityIgnoreSlashes;
          --pointer_;
        }
        break;

      // https://url.spec.whatwg.org/#special-authority-ignore-slashes-state
      case State::SpecialAuthorityIgnoreSlashes:
        if (ch != '/' && ch != '\\') {
          // 1. The first code point that is not a slash starts the authority.
          state = State::Authority;
          --pointer_;
        }
        // 2. A further slash is skipped: a validation error only.
        break;

      // https://url.spec.whatwg.org/#authority-state
      case State::Authority:
        if (ch == '@') {
          // 1. What came before "@" is userinfo. 1.1. (A validation error only.)
          // 1.2. A second "@" belongs to the userinfo.
          if (at_sign_seen_) buffer_.insert(0, "%40");
          // 1.3. Remember the "@".
          at_sign_seen_ = true;
          // 1.4. The first ":" splits the username from the password (1.4.1); everything else
          // is encoded (1.4.2) and appended to the one or the other (1.4.3-1.4.4).
          for (char b : buffer_) {
            if (b == ':' && !password_token_seen_) {
              password_token_seen_ = true;
              continue;
            }
            percent_encode_append(password_token_seen_ ? url_.password : url_.username,
                                  std::string_view(&b, 1), EncodeSet::Userinfo);
          }
          // 1.5. Empty the buffer.
          buffer_.clear();
        } else if (ch == kEof || ch == '/' || ch == '?' || ch == '#' || (special() && ch == '\\')) {
          // 2. The end of the authority.
          // 2.1. Credentials with no host after them fail.
          if (at_sign_seen_ && buffer_.empty()) return fail("host-missing");
          // 2.2. Otherwise the host state rereads the buffer from its start.
          pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
          buffer_.clear();
          state = State::Host;
        } else {
          // 3. Collect.
          buffer_.push_back(static_cast<char>(ch));
        }
        break;

      // https://url.spec.whatwg.org/#host-state
      // https://url.spec.whatwg.org/#hostname-state
      case State::Host:
      case State::Hostname:
        if (has_override() && url_.scheme == "file") {
          // 1. File URLs have their own host state.
          --pointer_;
          state = State::FileHost;
        } else if (ch == ':' && !inside_brackets_) {
          // 2. A port follows the host.
          // 2.1. There must be a host before it.
          if (buffer_.empty()) return fail("host-missing");
          // 2.2. The hostname override takes no port.
          // NOTE: The failure's name is ours; the standard gives this one none.
          if (override_ == State::Hostname) return fail("host-invalid-code-point");
          // 2.3-2.4. Parse the host, or fail with the host parser.
          auto host = parse_host(buffer_, !special());
          if (!host) return std::unexpected(host.error());
          // 2.5. Set the host, empty the buffer, and read the port.
          url_.host = std::move(*host);
          buffer_.clear();
          state = State::Port;
        } else if (ch == kEof || ch == '/' || ch == '?' || ch == '#' || (special() && ch == '\\')) {
          // 3. The end of the host; the path start state rereads this code point.
          --pointer_;
          // 3.1. Special URLs need a host.
          if (special() && buffer_.empty()) return fail("host-missing");
          // 3.2. An override cannot empty the host of a URL with credentials or a port.
          // NOTE: The failure's name is ours; the standard gives this one none.
          if (has_override() && buffer_.empty() && (includes_credentials() || url_.port)) {
            return fail("host-missing");
          }
          // 3.3-3.4. Parse the host, or fail with the host parser.
          auto host = parse_host(buffer_, !special());
          if (!host) return std::unexpected(host.error());
          // 3.5. Set the host, empty the buffer, and go on to the path.
          url_.host = std::move(*host);
          buffer_.clear();
          state = State::PathStart;
          // 3.6. An override stops after the host.
          if (has_override()) return {};
        } else {
          // 4. Collect (4.3), tracking brackets so that an IPv6 ":" does not start the port
          // (4.1-4.2).
          if (ch == '[') inside_brackets_ = true;
          if (ch == ']') inside_brackets_ = false;
          buffer_.push_back(static_cast<char>(ch));
        }
        break;

      // https://url.spec.whatwg.org/#port-state
      case State::Port:
        if (text::is_ascii_digit(ch)) {
          // 1. Digits accumulate.
          buffer_.push_back(static_cast<char>(ch));
        } else if (ch == kEof || ch == '/' || ch == '?' || ch == '#' || (special() && ch == '\\') ||
                   has_override()) {
          // 2. The end of the port.
          if (!buffer_.empty()) {
            // 2.1.1-2.1.2. Read it in decimal; leading zeros are fine, more than 16 bits is
            // not. Reading stops as soon as it is too big, so no number of digits overflows.
            std::uint32_t port = 0;
            for (char d : buffer_) {
              port = port * 10 + static_cast<std::uint32_t>(d - '0');
              if (port > 65535) return fail("port-out-of-range");
            }
            // 2.1.3. The scheme's default port is no port.
            if (default_port(url_.scheme) == port) {
              url_.port.reset();
            } else {
              url_.port = static_cast<std::uint16_t>(port);
            }
            // 2.1.4. Empty the buffer.
            buffer_.clear();
            // 2.1.5. An override stops after the port.
            if (has_override()) return {};
          }
          // 2.2. An override must start with a digit.
          // NOTE: The failure's name is ours; the standard gives this one none.
          if (has_override()) return fail("port-invalid");
          // 2.3. The path start state rereads this code point.
          state = State::PathStart;
          --pointer_;
        } else {
          // 3. Anything else in a port fails.
          return fail("port-invalid");
        }
        break;

      // https://url.spec.whatwg.org/#file-state
      case State::File:
        // 1-2. A file URL, with an empty host so far.
        set_scheme("file");
        url_.host = std::string();
        if (ch == '/' || ch == '\\') {
          // 3. "/" (or "\", a validation error (3.1)) next (3.2).
          state = State::FileSlash;
        } else if (base_ && base_->scheme == "file") {
          // 4. Relative to a file URL.
          // 4.1. Take its host, path and query.
          url_.host = base_->host;
          url_.path = base_->path;
          url_.query = base_->query;
          if (ch == '?') {
            // 4.2. A query of its own.
            url_.query = std::string();
            state = State::Query;
          } else if (ch == '#') {
            // 4.3. A fragment of its own.
            url_.fragment = std::string();
            state = State::Fragment;
          } else if (ch != kEof) {
            // 4.4. A path-relative reference: no query (4.4.1); the base's last segment goes
            // (4.4.2), or the whole path when a drive letter starts the rest (4.4.3, with a
            // validation error); the path state rereads this code point (4.4.4).
            url_.query.reset();
            if (!starts_with_windows_drive_letter(rest_from_pointer())) {
              shorten_path();
            } else {
              path().clear();
            }
            state = State::Path;
            --pointer_;
          }
        } else {
          // 5. No file URL to be relative to: this is the path.
          state = State::Path;
          --pointer_;
        }
        break;

      // https://url.spec.whatwg.org/#file-slash-state
      case State::FileSlash:
        if (ch == '/' || ch == '\\') {
          // 1. A second slash (a validation error if "\" (1.1)): a host follows (1.2).
          state = State::FileHost;
        } else {
          // 2. A path-absolute reference.
          if (base_ && base_->scheme == "file") {
            // 2.1. Relative to a file URL: keep its host (2.1.1), and its drive letter unless
            // the rest starts with one of its own (2.1.2).
            url_.host = base_->host;
            const auto* base_path = std::get_if<std::vector<std::string>>(&base_->path);
            if (!starts_with_windows_drive_letter(rest_from_pointer()) && base_path &&
                !base_path->empty() && is_normalized_windows_drive_letter((*base_path)[0])) {
              path().push_back((*base_path)[0]);
            }
          }
          // 2.2. The path state rereads this code point.
          state = State::Path;
          --pointer_;
        }
        break;

      // https://url.spec.whatwg.org/#file-host-state
      case State::FileHost:
        if (ch == kEof || ch == '/' || ch == '\\' || ch == '?' || ch == '#') {
          // 1. The end of the host; the next state rereads this code point.
          --pointer_;
          if (!has_override() && is_windows_drive_letter(buffer_)) {
            // 1.1. "file://C:/" is a drive letter, not a host (a validation error); the buffer
            // stays for the path state to take as its first segment.
            state = State::Path;
          } else if (buffer_.empty()) {
            // 1.2. No host: the empty host (1.2.1), then return under an override (1.2.2) or
            // go on to the path (1.2.3).
            url_.host = std::string();
            if (has_override()) return {};
            state = State::PathStart;
          } else {
            // 1.3. A host.
            // 1.3.1-1.3.2. Parse it, or fail with the host parser.
            auto host = parse_host(buffer_, !special());
            if (!host) return std::unexpected(host.error());
            // 1.3.3. "localhost" is the empty host.
            if (*host == "localhost") host->clear();
            // 1.3.4. Set the host.
            url_.host = std::move(*host);
            // 1.3.5. An override stops after the host.
            if (has_override()) return {};
            // 1.3.6. Empty the buffer and go on to the path.
            buffer_.clear();
            state = State::PathStart;
          }
        } else {
          // 2. Collect.
          buffer_.push_back(static_cast<char>(ch));
        }
        break;

      // https://url.spec.whatwg.org/#path-start-state
      case State::PathStart:
        if (special()) {
          // 1. Special URLs always have a path; "\" counts as "/" (a validation error (1.1)).
          // 1.2-1.3. The path state rereads anything but a slash.
          state = State::Path;
          if (ch != '/' && ch != '\\') --pointer_;
        } else if (!has_override() && ch == '?') {
          // 2. An empty path and a query.
          url_.query = std::string();
          state = State::Query;
        } else if (!has_override() && ch == '#') {
          // 3. An empty path and a fragment.
          url_.fragment = std::string();
          state = State::Fragment;
        } else if (ch != kEof) {
          // 4. The path itself (4.1); the path state rereads anything but "/" (4.2).
          state = State::Path;
          if (ch != '/') --pointer_;
        } else if (has_override() && !url_.host) {
          // 5. An override with an empty input on a URL without a host gives one empty
          // segment.
          path().push_back(std::string());
        }
        break;

      // https://url.spec.whatwg.org/#path-state
      case State::Path:
        if (ch == kEof || ch == '/' || (special() && ch == '\\') ||
            (!has_override() && (ch == '?' || ch == '#'))) {
          // 1. The end of a segment. 1.1. ("\" in a special URL: a validation error only.)
          const bool slash = ch == '/' || (special() && ch == '\\');
          if (is_double_dot_segment(buffer_)) {
            // 1.2. ".." removes the last segment (1.2.1); at the end of the path it leaves an
            // empty one (1.2.2).
            shorten_path();
            if (!slash) path().push_back(std::string());
          } else if (is_single_dot_segment(buffer_) && !slash) {
            // 1.3. "." at the end of the path leaves an empty segment.
            path().push_back(std::string());
          } else if (!is_single_dot_segment(buffer_)) {
            // 1.4. Any other segment is appended (1.4.2); a drive letter as the first segment
            // of a file URL is normalised to "X:" (1.4.1).
            if (url_.scheme == "file" && path().empty() && is_windows_drive_letter(buffer_)) {
              buffer_[1] = ':';
            }
            path().push_back(std::move(buffer_));
          }
          // 1.5. Empty the buffer.
          buffer_.clear();
          if (ch == '?') {
            // 1.6. The query starts.
            url_.query = std::string();
            state = State::Query;
          } else if (ch == '#') {
            // 1.7. The fragment starts.
            url_.fragment = std::string();
            state = State::Fragment;
          }
        } else {
          // 2. Collect, percent-encoding what the path set holds (2.3); 2.1-2.2. (Validation
          // errors only.)
          append_encoded(buffer_, ch, EncodeSet::Path);
        }
        break;

      // https://url.spec.whatwg.org/#cannot-be-a-base-url-path-state (the opaque path state)
      case State::OpaquePath: {
        auto& opaque = std::get<std::string>(url_.path);
        if (ch == '?') {
          // 1. The query starts.
          url_.query = std::string();
          state = State::Query;
        } else if (ch == '#') {
          // 2. The fragment starts.
          url_.fragment = std::string();
          state = State::Fragment;
        } else if (ch == ' ') {
          // 3. A space right before the query or fragment is encoded (3.1), so that the path
          // never ends in a bare space (which serialising and reparsing would strip); any other
          // stays a space (3.2).
          const auto rest = remaining();
          if (rest.starts_with('?') || rest.starts_with('#')) {
            opaque += "%20";
          } else {
            opaque.push_back(' ');
          }
        } else if (ch != kEof) {
          // 4. Anything else is kept, C0 controls and non-ASCII percent-encoded (4.3); 4.1-4.2.
          // (Validation errors only.)
          append_encoded(opaque, ch, EncodeSet::C0Control);
        }
        break;
      }

      // https://url.spec.whatwg.org/#query-state
      case State::Query:
        // 1. NOTE: The only encoding is UTF-8, so there is none to reset.
        if ((!has_override() && ch == '#') || ch == kEof) {
          // 2. The query ends: percent-encode it as a whole (2.1-2.2), empty the buffer (2.3),
          // and start the fragment on "#" (2.4).
          // NOTE: A state override may start here on a URL without a query; the standard's
          // callers set it to the empty string first, and this does it for them.
          if (!url_.query) url_.query = std::string();
          percent_encode_append(*url_.query, buffer_, special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
          buffer_.clear();
          if (ch == '#') {
            url_.fragment = std::string();
            state = State::Fragment;
          }
        } else if (ch != kEof) {
          // 3. Collect (3.3); 3.1-3.2. (Validation errors only.)
          buffer_.push_back(static_cast<char>(ch));
        }
        break;

      // https://url.spec.whatwg.org/#fragment-state
      case State::Fragment:
        // 1. Everything up to the end is the fragment, percent-encoded (1.3); 1.1-1.2.
        // (Validation errors only.)
        if (ch != kEof) {
          // NOTE: As in the query state, an override may start here on a URL without one.
          if (!url_.fragment) url_.fragment = std::string();
          append_encoded(*url_.fragment, ch, EncodeSet::Fragment);
        }
        break;
    }
    // After a round that ends at the end of the input, stop; a state that stepped back (to
    // reread the last code point, or to start over) goes on.
    if (pointer_ >= size()) break;
  }
  // 10. Return the URL (and its early returns under an override are successes too).
  return {};
}

// Strips leading and trailing C0 controls and spaces (only when no URL is given), removes tabs
// and newlines anywhere, and repairs ill-formed UTF-8. Returns a view of `input` when nothing
// changes, of `storage` otherwise.
std::string_view prepare_input(std::string_view input, bool strip, std::string& storage) {
  if (strip) {
    while (!input.empty() && is_c0_control_or_space(static_cast<unsigned char>(input.front()))) {
      input.remove_prefix(1);
    }
    while (!input.empty() && is_c0_control_or_space(static_cast<unsigned char>(input.back()))) {
      input.remove_suffix(1);
    }
  }
  std::string_view out = input;
  if (std::any_of(input.begin(), input.end(), is_tab_or_newline)) {
    storage.reserve(input.size());
    for (char ch : input) {
      if (!is_tab_or_newline(ch)) storage.push_back(ch);
    }
    out = storage;
  }
  if (!text::is_ascii(out)) {
    std::string fixed = text::repair_utf8(out);
    if (fixed != out) {
      storage = std::move(fixed);
      out = storage;
    }
  }
  return out;
}

}  // namespace

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// https://url.spec.whatwg.org/#concept-url-parser
std::expected<Url, ParseError> parse(std::string_view input, const Url* base) {
  // 1. Run the basic URL parser: on a new record (its step 1.1), with the input stripped of
  // leading and trailing C0 controls and spaces (1.2-1.3) and of tabs and newlines (2-3).
  // NOTE: The input is UTF-8 rather than a scalar value string: an ill-formed sequence becomes
  // U+FFFD before the states see it.
  std::string storage;
  const std::string_view prepared = prepare_input(input, true, storage);
  Record record;
  Parser parser(prepared, base, record, std::nullopt);
  // 2. Its failure is the result.
  if (auto result = parser.run(); !result) return std::unexpected(result.error());
  // 3-5. NOTE: There is no blob URL store, so a blob URL gets no blob URL entry.
  return Url(std::move(record));
}

// The basic URL parser given a URL and a state override
// (https://url.spec.whatwg.org/#concept-basic-url-parser).
std::expected<void, ParseError> parse_with_override(std::string_view input, Url& url, State state) {
  // 1. With a URL given, the input is not stripped; 2-3. tabs and newlines are removed (and
  // ill-formed UTF-8 repaired, as in parse).
  // NOTE: The work is done on a copy, so that a failure leaves `url` as it was, where the
  // standard may have changed some of it before failing (a host set before its port fails).
  std::string storage;
  const std::string_view prepared = prepare_input(input, false, storage);
  Record record = url.record();
  if (state == State::OpaquePath) {
    // NOTE: The standard's caller hands over a URL whose path is the empty string; here the
    // parser makes it so.
    if (!std::holds_alternative<std::string>(record.path)) record.path = std::string();
  } else if (std::holds_alternative<std::string>(record.path)) {
    // NOTE: The states that can reach the path work on a list of segments, which an opaque path
    // is not. The standard's setters return before they call the parser on such a URL; here
    // the parser refuses, with a failure name of ours.
    switch (state) {
      case State::SchemeStart: case State::Scheme: case State::SpecialAuthoritySlashes:
      case State::SpecialAuthorityIgnoreSlashes: case State::Authority: case State::Host:
      case State::Hostname: case State::Port: case State::Query: case State::Fragment:
        break;
      default:
        return fail("invalid-URL-unit");
    }
  }
  // NOTE: Starting in the scheme state would accept a scheme that does not begin with a letter
  // (or an empty one); the scheme start state, which the standard's callers use, checks the
  // first code point and then is the same.
  if (state == State::Scheme) state = State::SchemeStart;
  Parser parser(prepared, nullptr, record, state);
  if (auto result = parser.run(); !result) return result;
  url.record() = std::move(record);
  return {};
}

}  // namespace url
