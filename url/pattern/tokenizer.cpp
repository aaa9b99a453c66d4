#include "url/pattern/tokenizer.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>

#include "text/ascii.h"
#include "text/utf8.h"

namespace url::pattern_detail {
namespace {

struct CodePointRange {
  char32_t first, last;
};
#include "url/pattern/identifier_table.inc"

template <std::size_t N>
bool in_ranges(const CodePointRange (&ranges)[N], char32_t c) {
  const auto* it = std::upper_bound(std::begin(ranges), std::end(ranges), c,
                                    [](char32_t v, const CodePointRange& r) { return v < r.first; });
  return it != std::begin(ranges) && c <= std::prev(it)->last;
}

// https://urlpattern.spec.whatwg.org/#tokenizer
class Tokenizer {
 public:
  Tokenizer(std::string_view input, TokenizePolicy policy) : input_(input), policy_(policy) {}

  std::expected<std::vector<Token>, PatternError> run();

 private:
  // https://urlpattern.spec.whatwg.org/#get-the-next-code-point
  // NOTE: indices are byte offsets of code point starts in UTF-8, which the input is once
  // text::repair_utf8 has made it valid, so a code point substring by indices is a byte substring.
  void get_next_code_point() {
    const text::DecodedCodePoint d = text::decode_utf8(input_, next_index_);
    code_point_ = d.code_point;
    next_index_ += d.length;
  }
  // https://urlpattern.spec.whatwg.org/#seek-and-get-the-next-code-point
  void seek_and_get_next_code_point(std::size_t index) {
    next_index_ = index;
    get_next_code_point();
  }
  // https://urlpattern.spec.whatwg.org/#add-a-token
  void add_token(TokenType type, std::size_t next_position, std::size_t value_position,
                 std::size_t value_length) {
    tokens_.push_back(Token{type, index_, input_.substr(value_position, value_length)});
    index_ = next_position;
  }
  // https://urlpattern.spec.whatwg.org/#add-a-token-with-default-length
  void add_token_with_default_length(TokenType type, std::size_t next_position,
                                     std::size_t value_position) {
    add_token(type, next_position, value_position, next_position - value_position);
  }
  // https://urlpattern.spec.whatwg.org/#add-a-token-with-default-position-and-length
  void add_token_with_default_position_and_length(TokenType type) {
    add_token_with_default_length(type, next_index_, index_);
  }
  // https://urlpattern.spec.whatwg.org/#process-a-tokenizing-error
  // Returns false when the policy is strict: the caller then stops with error_.
  bool process_tokenizing_error(std::size_t next_position, std::size_t value_position,
                                const char* what) {
    if (policy_ == TokenizePolicy::Strict) {
      error_ = PatternError{std::string(what) + " at offset " + std::to_string(index_)};
      return false;
    }
    add_token_with_default_length(TokenType::InvalidChar, next_position, value_position);
    return true;
  }

  bool tokenize_name();
  bool tokenize_regexp();

  std::string_view input_;
  TokenizePolicy policy_;
  std::vector<Token> tokens_;
  std::size_t index_ = 0;
  std::size_t next_index_ = 0;
  char32_t code_point_ = 0;
  std::optional<PatternError> error_;
};

// The ':' branch of the tokenize loop.
bool Tokenizer::tokenize_name() {
  // 1-2. The name starts after the colon.
  std::size_t name_position = next_index_;
  const std::size_t name_start = name_position;
  // 3. Take code points while they are valid in a name.
  while (name_position < input_.size()) {
    seek_and_get_next_code_point(name_position);
    const bool first = name_position == name_start;
    if (!is_valid_name_code_point(code_point_, first)) break;
    name_position = next_index_;
  }
  // 4. An empty name is an error.
  if (name_position <= name_start) {
    return process_tokenizing_error(name_start, index_, "missing name after ':'");
  }
  // 5.
  add_token_with_default_length(TokenType::Name, name_position, name_start);
  return true;
}

// The '(' branch of the tokenize loop.
bool Tokenizer::tokenize_regexp() {
  // 1-4.
  int depth = 1;
  std::size_t regexp_position = next_index_;
  const std::size_t regexp_start = regexp_position;
  const char* error = nullptr;
  // 5. Scan to the matching ')'.
  while (regexp_position < input_.size()) {
    seek_and_get_next_code_point(regexp_position);
    // 5.2. Only ASCII is allowed in a regexp group.
    if (code_point_ > 0x7F) {
      error = "non-ASCII code point in a regexp group";
      break;
    }
    // 5.3. A group may not start with '?' (no lookaround or non-capturing group at the start).
    if (regexp_position == regexp_start && code_point_ == '?') {
      error = "regexp group starts with '?'";
      break;
    }
    // 5.4. A backslash escapes the next code point, which must exist and be ASCII.
    if (code_point_ == '\\') {
      if (regexp_position == input_.size() - 1) {
        error = "unterminated escape in a regexp group";
        break;
      }
      get_next_code_point();
      if (code_point_ > 0x7F) {
        error = "non-ASCII code point in a regexp group";
        break;
      }
      regexp_position = next_index_;
      continue;
    }
    // 5.5. A ')' closes a level.
    if (code_point_ == ')') {
      --depth;
      if (depth == 0) {
        regexp_position = next_index_;
        break;
      }
    } else if (code_point_ == '(') {
      // 5.6. A nested '(' must start a non-capturing group or assertion: "(?".
      ++depth;
      if (regexp_position == input_.size() - 1) {
        error = "unbalanced regexp group";
        break;
      }
      const std::size_t temporary_position = next_index_;
      get_next_code_point();
      if (code_point_ != '?') {
        error = "capturing group inside a regexp group";
        break;
      }
      next_index_ = temporary_position;
    }
    // 5.7.
    regexp_position = next_index_;
  }
  // 6.
  if (error != nullptr) return process_tokenizing_error(regexp_start, index_, error);
  // 7.
  if (depth != 0) return process_tokenizing_error(regexp_start, index_, "unbalanced regexp group");
  // 8-9. The group may not be empty.
  const std::size_t regexp_length = regexp_position - regexp_start - 1;
  if (regexp_length == 0) return process_tokenizing_error(regexp_start, index_, "empty regexp group");
  // 10.
  add_token(TokenType::Regexp, regexp_position, regexp_start, regexp_length);
  return true;
}

// https://urlpattern.spec.whatwg.org/#tokenize
std::expected<std::vector<Token>, PatternError> Tokenizer::run() {
  // Every token but the end takes at least one byte: one allocation instead of a regrowth
  // every few characters.
  tokens_.reserve(input_.size() + 1);
  // 4. Walk the input one code point (or one token) at a time.
  while (index_ < input_.size()) {
    seek_and_get_next_code_point(index_);
    bool ok = true;
    switch (code_point_) {
      case '*':
        add_token_with_default_position_and_length(TokenType::Asterisk);
        break;
      case '+':
      case '?':
        add_token_with_default_position_and_length(TokenType::OtherModifier);
        break;
      case '\\':
        if (index_ == input_.size() - 1) {
          ok = process_tokenizing_error(next_index_, index_, "trailing '\\'");
          break;
        }
        {
          const std::size_t escaped_index = next_index_;
          get_next_code_point();
          add_token_with_default_length(TokenType::EscapedChar, next_index_, escaped_index);
        }
        break;
      case '{':
        add_token_with_default_position_and_length(TokenType::Open);
        break;
      case '}':
        add_token_with_default_position_and_length(TokenType::Close);
        break;
      case ':':
        ok = tokenize_name();
        break;
      case '(':
        ok = tokenize_regexp();
        break;
      default:
        add_token_with_default_position_and_length(TokenType::Char);
        break;
    }
    if (!ok) return std::unexpected(*error_);
  }
  // 5.
  add_token_with_default_length(TokenType::End, index_, index_);
  return std::move(tokens_);
}

}  // namespace

bool is_valid_name_code_point(char32_t c, bool first) {
  if (c < 0x80) {
    if (text::is_ascii_alpha(c) || c == '$' || c == '_') return true;
    return !first && text::is_ascii_digit(c);
  }
  if (first) return in_ranges(kIdStartRanges, c);
  // IdentifierPart adds ZWNJ and ZWJ to ID_Continue.
  return c == 0x200C || c == 0x200D || in_ranges(kIdContinueRanges, c);
}

std::expected<std::vector<Token>, PatternError> tokenize(std::string_view input, TokenizePolicy policy) {
  return Tokenizer(input, policy).run();
}

}  // namespace url::pattern_detail
