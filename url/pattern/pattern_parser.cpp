// The pattern-string parser: tokens to a part list
// (https://urlpattern.spec.whatwg.org/#parsing).
#include <optional>

#include "url/pattern/parts.h"
#include "url/pattern/tokenizer.h"

namespace url::pattern_detail {
namespace {

// https://urlpattern.spec.whatwg.org/#pattern-parser
class PatternParser {
 public:
  PatternParser(EncodingCallback encoding_callback, std::string segment_wildcard_regexp)
      : encoding_callback_(encoding_callback), segment_wildcard_regexp_(std::move(segment_wildcard_regexp)) {}

  // Call this once per parser: the cursor, the pending text and the name counter are not reset,
  // and the part list is moved out at the end.
  std::expected<PartList, PatternError> run(std::string_view input, const Options& options);

 private:
  // https://urlpattern.spec.whatwg.org/#try-to-consume-a-token
  const Token* try_consume(TokenType type) {
    // There is no bounds check, so the token list has to end with an End token; run() consumes
    // that one last and then leaves its loop. The returned pointer stays valid because tokens_
    // does not change once run() has filled it.
    const Token& next = tokens_[index_];
    if (next.type != type) return nullptr;
    ++index_;
    return &next;
  }
  // https://urlpattern.spec.whatwg.org/#try-to-consume-a-modifier-token
  const Token* try_consume_modifier() {
    if (const Token* t = try_consume(TokenType::OtherModifier)) return t;
    return try_consume(TokenType::Asterisk);
  }
  // https://urlpattern.spec.whatwg.org/#try-to-consume-a-regexp-or-wildcard-token
  const Token* try_consume_regexp_or_wildcard(const Token* name_token) {
    const Token* t = try_consume(TokenType::Regexp);
    // After a name, an asterisk is left for try_consume_modifier(), so ":id*" is a repeated group.
    // Without a name the first asterisk is the wildcard, and in "**" the second one is its
    // modifier.
    if (name_token == nullptr && t == nullptr) t = try_consume(TokenType::Asterisk);
    return t;
  }
  // https://urlpattern.spec.whatwg.org/#consume-a-required-token
  std::expected<void, PatternError> consume_required(TokenType type, const char* what) {
    if (try_consume(type) != nullptr) return {};
    return std::unexpected(PatternError{std::string("expected ") + what + " at offset " +
                                        std::to_string(tokens_[index_].index)});
  }
  // https://urlpattern.spec.whatwg.org/#consume-text
  std::string consume_text() {
    std::string result;
    while (true) {
      const Token* t = try_consume(TokenType::Char);
      if (t == nullptr) t = try_consume(TokenType::EscapedChar);
      if (t == nullptr) break;
      result += t->value;
    }
    return result;
  }
  // https://urlpattern.spec.whatwg.org/#maybe-add-a-part-from-the-pending-fixed-value
  std::expected<void, PatternError> maybe_add_part_from_pending_fixed_value() {
    // Must run before a later part is pushed, or text and groups would change places. With nothing
    // pending it does nothing, so run() and add_part() may both call it for the same group.
    if (pending_fixed_value_.empty()) return {};
    auto encoded = encoding_callback_(pending_fixed_value_);
    if (!encoded) return std::unexpected(encoded.error());
    pending_fixed_value_.clear();
    parts_.push_back(Part{PartType::FixedText, std::move(*encoded), Modifier::None, {}, {}, {}});
    return {};
  }
  std::expected<void, PatternError> add_part(std::string prefix, const Token* name_token,
                                             const Token* regexp_or_wildcard_token, std::string suffix,
                                             const Token* modifier_token);
  // https://urlpattern.spec.whatwg.org/#is-a-duplicate-name
  bool is_duplicate_name(std::string_view name) const {
    // Fixed-text parts have an empty name and do not clash, because add_part() gets here with a
    // name from a Name token or from the counter.
    for (const Part& p : parts_) {
      if (p.name == name) return true;
    }
    return false;
  }

  EncodingCallback encoding_callback_;
  std::string segment_wildcard_regexp_;
  std::vector<Token> tokens_;
  PartList parts_;
  // Text not yet encoded. It can grow over several tokens and "{text}" groups, and is then encoded
  // in one call.
  std::string pending_fixed_value_;
  std::size_t index_ = 0;
  unsigned next_numeric_name_ = 0;
};

// https://urlpattern.spec.whatwg.org/#add-a-part
std::expected<void, PatternError> PatternParser::add_part(std::string prefix, const Token* name_token,
                                                          const Token* regexp_or_wildcard_token,
                                                          std::string suffix, const Token* modifier_token) {
  // 1-2. The modifier.
  Modifier modifier = Modifier::None;
  if (modifier_token != nullptr) {
    if (modifier_token->value == "?") {
      modifier = Modifier::Optional;
    } else if (modifier_token->value == "*") {
      modifier = Modifier::ZeroOrMore;
    } else if (modifier_token->value == "+") {
      modifier = Modifier::OneOrMore;
    }
  }
  // 3. A "{text}" group without a modifier is just more fixed text.
  if (name_token == nullptr && regexp_or_wildcard_token == nullptr && modifier == Modifier::None) {
    // The suffix is empty here, since run() has already read all the text of such a group as its
    // prefix, so nothing is lost by ignoring it. "{foo}bar" leaves "foobar" pending, which becomes
    // one part.
    pending_fixed_value_ += prefix;
    return {};
  }
  // 4.
  if (auto r = maybe_add_part_from_pending_fixed_value(); !r) return r;
  // 5. A "{text}?" group is fixed text with a modifier.
  if (name_token == nullptr && regexp_or_wildcard_token == nullptr) {
    // "{}?" adds no part, yet the pending text has been flushed by now: "a{}?b" gives two fixed
    // parts, "a" and "b".
    if (prefix.empty()) return {};
    auto encoded = encoding_callback_(prefix);
    if (!encoded) return std::unexpected(encoded.error());
    parts_.push_back(Part{PartType::FixedText, std::move(*encoded), modifier, {}, {}, {}});
    return {};
  }
  // 6-8. The regexp value of the group.
  std::string regexp_value;
  if (regexp_or_wildcard_token == nullptr) {
    regexp_value = segment_wildcard_regexp_;
  } else if (regexp_or_wildcard_token->type == TokenType::Asterisk) {
    regexp_value = kFullWildcardRegexpValue;
  } else {
    regexp_value = regexp_or_wildcard_token->value;
  }
  // 9-10. A regexp equal to a wildcard's is that wildcard.
  PartType type = PartType::Regexp;
  // The wildcard types matter to PartMatcher::from_parts(), which gives up on a Regexp part.
  // ":id(.*)" becomes a full wildcard named "id", and ":id" alone a segment wildcard. The value is
  // cleared because wildcard parts carry none.
  if (regexp_value == segment_wildcard_regexp_) {
    type = PartType::SegmentWildcard;
    regexp_value.clear();
  } else if (regexp_value == kFullWildcardRegexpValue) {
    type = PartType::FullWildcard;
    regexp_value.clear();
  }
  // 11-12. The name: explicit, or the next number.
  std::string name;
  if (name_token != nullptr) {
    name = name_token->value;
  } else if (regexp_or_wildcard_token != nullptr) {
    // Counts from 0 and skips named groups: "(a)/:x/(b)" names its groups "0", "x" and "1".
    name = std::to_string(next_numeric_name_);
    ++next_numeric_name_;
  }
  // 13.
  if (is_duplicate_name(name)) return std::unexpected(PatternError{"duplicate group name '" + name + "'"});
  // 14-15.
  auto encoded_prefix = encoding_callback_(prefix);
  if (!encoded_prefix) return std::unexpected(encoded_prefix.error());
  // The callback also runs on an empty prefix or suffix, so it has to accept the empty string;
  // otherwise a bare "*" could not be parsed.
  auto encoded_suffix = encoding_callback_(suffix);
  if (!encoded_suffix) return std::unexpected(encoded_suffix.error());
  // 16-17.
  parts_.push_back(Part{type, std::move(regexp_value), modifier, std::move(name), std::move(*encoded_prefix),
                        std::move(*encoded_suffix)});
  return {};
}

// https://urlpattern.spec.whatwg.org/#parse-a-pattern-string
std::expected<PartList, PatternError> PatternParser::run(std::string_view input, const Options& options) {
  // 2.
  auto tokens = tokenize(input, TokenizePolicy::Strict);
  if (!tokens) return std::unexpected(tokens.error());
  tokens_ = std::move(*tokens);
  // 3.
  while (index_ < tokens_.size()) {
    // 3.1-3.3. Look for <prefix char><name><regexp or wildcard>.
    const Token* char_token = try_consume(TokenType::Char);
    const Token* name_token = try_consume(TokenType::Name);
    const Token* regexp_or_wildcard_token = try_consume_regexp_or_wildcard(name_token);
    // 3.4. A matching group: add its part now.
    if (name_token != nullptr || regexp_or_wildcard_token != nullptr) {
      std::string prefix;
      if (char_token != nullptr) prefix = char_token->value;
      if (!prefix.empty() && prefix != options.prefix_code_point) {
        // A character that is not the component's prefix goes back to the fixed text. In the
        // pathname "/a/:id" the second "/" stays with the group and "/a" is flushed before it; in
        // "/a:id" the "a" joins the pending "/" instead. Where the prefix option is empty, this
        // happens to every such character.
        pending_fixed_value_ += prefix;
        prefix.clear();
      }
      if (auto r = maybe_add_part_from_pending_fixed_value(); !r) return std::unexpected(r.error());
      const Token* modifier_token = try_consume_modifier();
      if (auto r = add_part(std::move(prefix), name_token, regexp_or_wildcard_token, {}, modifier_token); !r) {
        return std::unexpected(r.error());
      }
      continue;
    }
    // 3.5-3.7. Fixed text is buffered.
    const Token* fixed_token = char_token;
    // char_token was consumed above while looking for a group, so it must be used here or the
    // character would be lost. An escaped character is not tried as a prefix: "\/:id" keeps its
    // slash as fixed text.
    if (fixed_token == nullptr) fixed_token = try_consume(TokenType::EscapedChar);
    if (fixed_token != nullptr) {
      pending_fixed_value_ += fixed_token->value;
      continue;
    }
    // 3.8-3.9. Look for {<prefix><name><regexp or wildcard><suffix>}<modifier>.
    const Token* open_token = try_consume(TokenType::Open);
    if (open_token != nullptr) {
      // Inside braces, text before the name or regexp is the prefix and text after it the suffix,
      // whatever the prefix option says: "{a:id-b}?" is one optional group with prefix "a" and
      // suffix "-b".
      std::string prefix = consume_text();
      name_token = try_consume(TokenType::Name);
      regexp_or_wildcard_token = try_consume_regexp_or_wildcard(name_token);
      std::string suffix = consume_text();
      if (auto r = consume_required(TokenType::Close, "'}'"); !r) return std::unexpected(r.error());
      const Token* modifier_token = try_consume_modifier();
      if (auto r = add_part(std::move(prefix), name_token, regexp_or_wildcard_token, std::move(suffix),
                            modifier_token);
          !r) {
        return std::unexpected(r.error());
      }
      continue;
    }
    // 3.10-3.11. Nothing else may follow: only the end.
    if (auto r = maybe_add_part_from_pending_fixed_value(); !r) return std::unexpected(r.error());
    // Consuming End moves index_ past the last token and so ends the loop. A leftover token of
    // another type, such as a stray "}" or a leading "+", is an error.
    if (auto r = consume_required(TokenType::End, "end of pattern"); !r) return std::unexpected(r.error());
  }
  return std::move(parts_);
}

}  // namespace

std::expected<PartList, PatternError> parse_pattern_string(std::string_view input, const Options& options,
                                                           EncodingCallback encoding_callback) {
  // The segment regexp must come from the same options as the run, because add_part() recognises a
  // segment wildcard by comparing text with it.
  return PatternParser(encoding_callback, generate_segment_wildcard_regexp(options)).run(input, options);
}

}  // namespace url::pattern_detail
