// The pattern-string tokenizer (https://urlpattern.spec.whatwg.org/#tokenizing).
#pragma once

#include <cstddef>
#include <expected>
#include <string_view>
#include <vector>

#include "url/pattern.h"

namespace url::pattern_detail {

enum class TokenType {
  Open,           // {
  Close,          // }
  Regexp,         // (...), value without the parentheses
  Name,           // :name, value without the colon
  Char,
  EscapedChar,    // \c, value is c
  OtherModifier,  // ? or +
  Asterisk,
  End,
  InvalidChar,    // only under the lenient policy
};

enum class TokenizePolicy { Strict, Lenient };

struct Token {
  TokenType type = TokenType::InvalidChar;
  std::size_t index = 0;    // byte offset of the token's first code point in the input
  std::string_view value;   // a view into the tokenized input
};

// https://urlpattern.spec.whatwg.org/#tokenize; `input` must be valid UTF-8 and outlive the
// tokens. Under the strict policy the first tokenizing error is returned.
std::expected<std::vector<Token>, PatternError> tokenize(std::string_view input, TokenizePolicy policy);

// https://urlpattern.spec.whatwg.org/#is-a-valid-name-code-point (ECMAScript IdentifierStart and
// IdentifierPart, without escapes).
bool is_valid_name_code_point(char32_t code_point, bool first);

}  // namespace url::pattern_detail
