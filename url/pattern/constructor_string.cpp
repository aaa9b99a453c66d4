/*
 * Splits a pattern written as one URL-like string into the source text of its components. The
 * tokens are walked with a state that says which component is being read, and when a delimiter
 * ends one, change_state slices its text out of the input, so braces and modifiers stay as
 * written. Some boundaries are known only after reading ahead; the walk then returns to
 * component_start_ and reads the same tokens again in another state. Both moves set
 * token_increment_ to 0, so the loop next looks at exactly the token they chose.
 */
#include "url/pattern/constructor_string.h"

#include <optional>
#include <string>
#include <vector>

#include "url/pattern/canonicalize.h"
#include "url/pattern/component.h"
#include "url/pattern/tokenizer.h"

namespace url::pattern_detail {
namespace {

// Init, Authority and Done have no field in the result, so leaving them stores nothing.
enum class State { Init, Protocol, Authority, Username, Password, Hostname, Port, Pathname, Search, Hash, Done };

// https://urlpattern.spec.whatwg.org/#constructor-string-parser
class ConstructorStringParser {
 public:
  // The tokens must end with an End token, because run() stores the last component there and
  // safe_token falls back on it. The input is held as a view and must outlive the parser.
  ConstructorStringParser(std::string_view input, std::vector<Token> tokens)
      : input_(input), tokens_(std::move(tokens)) {}

  std::expected<PatternInit, PatternError> run();

 private:
  std::optional<std::string>* field(State state) {
    switch (state) {
      case State::Protocol: return &result_.protocol;
      case State::Username: return &result_.username;
      case State::Password: return &result_.password;
      case State::Hostname: return &result_.hostname;
      case State::Port: return &result_.port;
      case State::Pathname: return &result_.pathname;
      case State::Search: return &result_.search;
      case State::Hash: return &result_.hash;
      default: return nullptr;
    }
  }

  // https://urlpattern.spec.whatwg.org/#change-state
  void change_state(State new_state, std::size_t skip) {
    // 1. Store the component that just ended.
    if (std::optional<std::string>* f = field(state_)) *f = make_component_string();
    // 2. Components between the one that ended and the next get their implied values.
    if (state_ != State::Init && new_state != State::Done) {
      const bool before_host = state_ == State::Protocol || state_ == State::Authority ||
                               state_ == State::Username || state_ == State::Password;
      const bool before_path = before_host || state_ == State::Hostname || state_ == State::Port;
      if (before_host &&
          (new_state == State::Port || new_state == State::Pathname || new_state == State::Search ||
           new_state == State::Hash) &&
          !result_.hostname) {
        result_.hostname = "";
      }
      if (before_path && (new_state == State::Search || new_state == State::Hash) && !result_.pathname) {
        result_.pathname = protocol_matches_special_scheme_ ? "/" : "";
      }
      if ((before_path || state_ == State::Pathname) && new_state == State::Hash && !result_.search) {
        result_.search = "";
      }
    }
    // 3-6.
    state_ = new_state;
    // The skip passes the delimiter: 1 for ':' or '?', 3 for "://", and 0 before a '/' that
    // belongs to the pathname itself.
    token_index_ += skip;
    component_start_ = token_index_;
    token_increment_ = 0;
  }
  // https://urlpattern.spec.whatwg.org/#rewind
  void rewind() {
    // component_start_ is left alone, so the next change_state still slices from where this
    // component began.
    token_index_ = component_start_;
    token_increment_ = 0;
  }
  // https://urlpattern.spec.whatwg.org/#rewind-and-set-state
  void rewind_and_set_state(State state) {
    rewind();
    state_ = state;
  }
  // https://urlpattern.spec.whatwg.org/#get-a-safe-token
  const Token& safe_token(std::size_t index) const {
    // Looking ahead for the authority slashes can pass the end of the list; the last token stands
    // in there.
    return index < tokens_.size() ? tokens_[index] : tokens_.back();
  }
  // https://urlpattern.spec.whatwg.org/#is-a-non-special-pattern-char
  bool is_non_special_pattern_char(std::size_t index, std::string_view value) const {
    // Only literal characters delimit. In "data:foo" the text ":foo" tokenizes as a name, so no
    // protocol ends there; the escaped ':' of "data\:foo" does end one.
    const Token& token = safe_token(index);
    if (token.value != value) return false;
    return token.type == TokenType::Char || token.type == TokenType::EscapedChar ||
           token.type == TokenType::InvalidChar;
  }
  bool is_protocol_suffix() const { return is_non_special_pattern_char(token_index_, ":"); }
  // https://urlpattern.spec.whatwg.org/#next-is-authority-slashes
  bool next_is_authority_slashes() const {
    return is_non_special_pattern_char(token_index_ + 1, "/") && is_non_special_pattern_char(token_index_ + 2, "/");
  }
  bool is_identity_terminator() const { return is_non_special_pattern_char(token_index_, "@"); }
  bool is_password_prefix() const { return is_non_special_pattern_char(token_index_, ":"); }
  bool is_port_prefix() const { return is_non_special_pattern_char(token_index_, ":"); }
  bool is_pathname_start() const { return is_non_special_pattern_char(token_index_, "/"); }
  // https://urlpattern.spec.whatwg.org/#is-a-search-prefix
  bool is_search_prefix() const {
    if (is_non_special_pattern_char(token_index_, "?")) return true;
    if (tokens_[token_index_].value != "?") return false;
    // A '?' modifier token is a search prefix unless it modifies what precedes it.
    if (token_index_ == 0) return true;
    // In "/a?b" the '?' follows a plain character and starts the search; in "/:id?" it follows a
    // name and makes that group optional. An escaped '?' has already been accepted above, whatever
    // precedes it.
    const TokenType previous = safe_token(token_index_ - 1).type;
    return previous != TokenType::Name && previous != TokenType::Regexp && previous != TokenType::Close &&
           previous != TokenType::Asterisk;
  }
  bool is_hash_prefix() const { return is_non_special_pattern_char(token_index_, "#"); }
  bool is_group_open() const { return tokens_[token_index_].type == TokenType::Open; }
  bool is_group_close() const { return tokens_[token_index_].type == TokenType::Close; }
  bool is_ipv6_open() const { return is_non_special_pattern_char(token_index_, "["); }
  bool is_ipv6_close() const { return is_non_special_pattern_char(token_index_, "]"); }
  // https://urlpattern.spec.whatwg.org/#make-a-component-string
  std::string make_component_string() const {
    const std::size_t start = safe_token(component_start_).index;
    const std::size_t end = tokens_[token_index_].index;
    return std::string(input_.substr(start, end > start ? end - start : 0));
  }
  // https://urlpattern.spec.whatwg.org/#compute-protocol-matches-a-special-scheme-flag
  std::expected<void, PatternError> compute_protocol_matches_special_scheme_flag() {
    // Must run before change_state, while component_start_ still marks the protocol. The text is
    // compiled because it may itself be a pattern: "http{s}?" matches "http", so it counts as
    // special.
    const std::string protocol = make_component_string();
    auto component = compile_component(protocol, canonicalize_protocol, kDefaultOptions, "protocol");
    if (!component) return std::unexpected(component.error());
    if (protocol_component_matches_special_scheme(*component)) protocol_matches_special_scheme_ = true;
    return {};
  }

  std::string_view input_;
  std::vector<Token> tokens_;
  PatternInit result_;
  std::size_t component_start_ = 0;
  std::size_t token_index_ = 0;
  std::size_t token_increment_ = 1;
  int group_depth_ = 0;
  int hostname_ipv6_bracket_depth_ = 0;
  // Decides whether an authority may follow without "//" and whether an implied pathname is "/" or
  // "".
  bool protocol_matches_special_scheme_ = false;
  State state_ = State::Init;
};

// https://urlpattern.spec.whatwg.org/#parse-a-constructor-string
std::expected<PatternInit, PatternError> ConstructorStringParser::run() {
  // 2.
  while (token_index_ < tokens_.size()) {
    // 2.1.
    token_increment_ = 1;
    // 2.2. At the end.
    if (tokens_[token_index_].type == TokenType::End) {
      if (state_ == State::Init) {
        // No protocol terminator was found: a relative pattern, starting with the hash, the
        // search or the pathname.
        rewind();
        if (is_hash_prefix()) {
          change_state(State::Hash, 1);
        } else if (is_search_prefix()) {
          change_state(State::Search, 1);
        } else {
          // Whatever does not start with '#' or '?' is a pathname, and a skip of 0 keeps its first
          // character.
          change_state(State::Pathname, 0);
        }
        // The increment is 0 by now, so the chosen component is read from its start, and End is
        // met again in a state that can store it.
        token_index_ += token_increment_;
        continue;
      }
      if (state_ == State::Authority) {
        // No '@' was found: there is no username or password.
        rewind_and_set_state(State::Hostname);
        token_index_ += token_increment_;
        continue;
      }
      change_state(State::Done, 0);
      break;
    }
    // 2.3. Code points inside "{...}" never end a component.
    if (is_group_open()) {
      ++group_depth_;
      token_index_ += token_increment_;
      continue;
    }
    // 2.4.
    if (group_depth_ > 0) {
      // A '}' goes on to the switch even when it closes an inner group; it matches no delimiter
      // there.
      if (is_group_close()) {
        --group_depth_;
      } else {
        token_index_ += token_increment_;
        continue;
      }
    }
    // 2.5.
    switch (state_) {
      case State::Init:
        // The ':' shows that there is a protocol; its tokens are read again so that the same ':'
        // can end it.
        if (is_protocol_suffix()) rewind_and_set_state(State::Protocol);
        break;
      case State::Protocol:
        if (is_protocol_suffix()) {
          if (auto r = compute_protocol_matches_special_scheme_flag(); !r) return std::unexpected(r.error());
          State next_state = State::Pathname;
          std::size_t skip = 1;
          // A special scheme has an authority even without slashes, so "https\:example.com" still
          // yields a hostname, while "data\:foo" goes straight to the pathname.
          if (next_is_authority_slashes()) {
            next_state = State::Authority;
            skip = 3;
          } else if (protocol_matches_special_scheme_) {
            next_state = State::Authority;
          }
          change_state(next_state, skip);
        }
        break;
      case State::Authority:
        if (is_identity_terminator()) {
          rewind_and_set_state(State::Username);
        } else if (is_pathname_start() || is_search_prefix() || is_hash_prefix()) {
          rewind_and_set_state(State::Hostname);
        }
        break;
      case State::Username:
        if (is_password_prefix()) {
          change_state(State::Password, 1);
        } else if (is_identity_terminator()) {
          change_state(State::Hostname, 1);
        }
        break;
      case State::Password:
        if (is_identity_terminator()) change_state(State::Hostname, 1);
        break;
      case State::Hostname:
        if (is_ipv6_open()) {
          ++hostname_ipv6_bracket_depth_;
        } else if (is_ipv6_close()) {
          --hostname_ipv6_bracket_depth_;
        } else if (is_port_prefix() && hostname_ipv6_bracket_depth_ == 0) {
          change_state(State::Port, 1);
        } else if (is_pathname_start()) {
          change_state(State::Pathname, 0);
        } else if (is_search_prefix()) {
          change_state(State::Search, 1);
        } else if (is_hash_prefix()) {
          change_state(State::Hash, 1);
        }
        break;
      case State::Port:
        if (is_pathname_start()) {
          change_state(State::Pathname, 0);
        } else if (is_search_prefix()) {
          change_state(State::Search, 1);
        } else if (is_hash_prefix()) {
          change_state(State::Hash, 1);
        }
        break;
      case State::Pathname:
        if (is_search_prefix()) {
          change_state(State::Search, 1);
        } else if (is_hash_prefix()) {
          change_state(State::Hash, 1);
        }
        break;
      case State::Search:
        // A further '?' is part of the search text; only '#' ends it.
        if (is_hash_prefix()) change_state(State::Hash, 1);
        break;
      case State::Hash:
      // The hash runs to the end of the input, so a second '#' is part of it.
      case State::Done:
        break;
    }
    // 2.6.
    token_index_ += token_increment_;
  }
  // 3. A hostname without a port means the default port.
  if (result_.hostname && !result_.port) result_.port = "";
  return result_;
}

}  // namespace

std::expected<PatternInit, PatternError> parse_constructor_string(std::string_view input) {
  auto tokens = tokenize(input, TokenizePolicy::Lenient);
  if (!tokens) return std::unexpected(tokens.error());
  return ConstructorStringParser(input, std::move(*tokens)).run();
}

}  // namespace url::pattern_detail
