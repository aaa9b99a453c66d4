/*
 * Checks a pattern string in one left-to-right pass without building a tree, and reports either
 * the first error or a small summary of what the pattern needs from an engine. Control enters at
 * run() and descends through disjunction, alternative and term into groups, escapes and classes,
 * all of which move one shared cursor, pos_. A false return means error_ is filled in, and callers
 * pass it straight up. Back-references are only collected on the way and resolved against the
 * groups once the whole pattern is read. A Checker serves a single run, as its state is not reset.
 */
#include "url/pattern/regexp_syntax.h"

#include <algorithm>
#include <cstdint>
#include <set>
#include <vector>

#include "text/ascii.h"
#include "text/utf8.h"
#include "url/pattern/tokenizer.h"

namespace url::pattern_detail {
namespace {

// https://tc39.es/ecma262/#prod-SyntaxCharacter
constexpr std::string_view kSyntaxCharacters = "^$\\.*+?()[]{}|";
// https://tc39.es/ecma262/#prod-ClassSetSyntaxCharacter
constexpr std::string_view kClassSetSyntaxCharacters = "()[]{}/-\\|";
// https://tc39.es/ecma262/#prod-ClassSetReservedPunctuator
constexpr std::string_view kClassSetReservedPunctuators = "&-!#%,:;<=>@`~";
// The characters that make a https://tc39.es/ecma262/#prod-ClassSetReservedDoublePunctuator
// when doubled.
constexpr std::string_view kDoublePunctuatorCharacters = "&!#$%*+,.:;<=>?@^`~";

// Takes peek()'s int directly: the range test turns away both the -1 for the end and bytes of
// multi-byte sequences before the narrowing to char.
bool is_one_of(int c, std::string_view set) {
  return c >= 0 && c < 0x80 && set.find(static_cast<char>(c)) != std::string_view::npos;
}

// How deep groups and classes may nest.
constexpr std::size_t kMaxNesting = 256;

// A recursive-descent reader of https://tc39.es/ecma262/#prod-Pattern with the [UnicodeMode]
// and [UnicodeSetsMode] parameters; each production is one function, which returns false once
// error_ is set.
class Checker {
 public:
  explicit Checker(std::string_view pattern) : p_(pattern) {}

  std::expected<RegexpSyntax, std::string> run() {
    if (!disjunction()) return std::unexpected(error_);
    // At the top level disjunction() stops either at the end or at a ')' that no group() is
    // waiting for, so leftover input means a stray ')'.
    if (pos_ < p_.size()) return std::unexpected(at("unmatched ')'", pos_));
    // Early errors that need the whole pattern.
    for (const auto& [number, offset] : back_references_) {
      // Checked here because a reference may precede its group: "\1(a)" passes with one group,
      // while "(a)\2" fails since 2 > 1.
      if (number > group_count_) return std::unexpected(at("back-reference to a group that does not exist", offset));
    }
    for (const auto& [name, offset] : named_references_) {
      if (!group_names_.contains(name)) {
        return std::unexpected(at("back-reference to a group name that does not exist", offset));
      }
    }
    return syntax_;
  }

 private:
  // The byte `ahead` bytes on, or -1 past the end.
  int peek(std::size_t ahead = 0) const {
    // The cast to unsigned char keeps bytes from 0x80 up positive, so that 0xFF cannot be mistaken
    // for the -1 of the end.
    return pos_ + ahead < p_.size() ? static_cast<unsigned char>(p_[pos_ + ahead]) : -1;
  }
  // substr() throws if pos_ is beyond the size, so callers may step only over bytes they have
  // already peeked at; pos_ equal to the size is fine and gives an empty view.
  bool starts_with(std::string_view s) const { return p_.substr(pos_).starts_with(s); }
  std::string at(std::string_view what, std::size_t offset) const {
    return std::string(what) + " at offset " + std::to_string(offset);
  }
  bool fail(std::string_view what) { return fail_at(what, pos_); }
  bool fail_at(std::string_view what, std::size_t offset) {
    error_ = at(what, offset);
    return false;
  }
  // The code point at pos_ as text, for messages.
  std::string current() const {
    if (pos_ >= p_.size()) return "end";
    // Appended piece by piece: GCC 12 at -O3 warns (-Wrestrict) on "..." + std::string&&.
    std::string quoted = "'";
    // Takes the whole code point rather than one byte, so a message does not cut a multi-byte
    // character in half.
    quoted += p_.substr(pos_, text::decode_utf8(p_, pos_).length);
    quoted += '\'';
    return quoted;
  }
  char32_t take_code_point() {
    const text::DecodedCodePoint d = text::decode_utf8(p_, pos_);
    pos_ += d.length;
    return d.code_point;
  }

  // https://tc39.es/ecma262/#prod-Disjunction
  bool disjunction() {
    // Leaves pos_ at a ')' or at the end and judges neither; run() and group() each decide what
    // may follow. Stopping at '|' steps over it and reads another alternative.
    while (true) {
      if (!alternative()) return false;
      if (peek() != '|') return true;
      ++pos_;
    }
  }

  // https://tc39.es/ecma262/#prod-Alternative
  bool alternative() {
    // An empty alternative is valid, so "", "a|" and "(|b)" pass without calling term().
    while (pos_ < p_.size() && peek() != '|' && peek() != ')') {
      if (!term()) return false;
    }
    return true;
  }

  // https://tc39.es/ecma262/#prod-Term: an assertion, or an atom with an optional quantifier.
  bool term() {
    const int c = peek();
    if (c == '^' || c == '$') {
      ++pos_;
      return no_quantifier();
    }
    // Has to come before the general '\' branch, because atom_escape() knows no 'b' or 'B' and
    // would reject them.
    if (c == '\\' && (peek(1) == 'b' || peek(1) == 'B')) {
      pos_ += 2;
      return no_quantifier();
    }
    if (c == '(') {
      // group() only ever sets this to true, so it must start out false.
      bool assertion = false;
      if (!group(assertion)) return false;
      return assertion ? no_quantifier() : quantifier();
    }
    if (c == '\\') {
      ++pos_;
      if (!atom_escape()) return false;
      return quantifier();
    }
    if (c == '[') {
      if (!character_class()) return false;
      return quantifier();
    }
    // Also catches a second quantifier: in "a**" the first '*' is consumed by quantifier(), and
    // the next one arrives here as the start of a term.
    if (c == '*' || c == '+' || c == '?' || c == '{') return fail("nothing to repeat");
    // Without the web-compatibility annex these are no pattern characters.
    if (c == '}' || c == ']') return fail("lone " + current());
    take_code_point();  // '.' or a pattern character
    return quantifier();
  }

  // Lookarounds, "^", "$", "\b" and "\B" take no quantifier.
  bool no_quantifier() {
    const int c = peek();
    if (c == '*' || c == '+' || c == '?' || c == '{') return fail("nothing to repeat");
    return true;
  }

  // https://tc39.es/ecma262/#prod-Quantifier
  bool quantifier() {
    const int c = peek();
    if (c == '*' || c == '+' || c == '?') {
      ++pos_;
    } else if (c == '{') {
      if (!braced_quantifier()) return false;
    } else {
      return true;
    }
    // A '?' after a quantifier makes it lazy, so "a+?" and "a{2}?" are one term each.
    if (peek() == '?') ++pos_;
    return true;
  }

  // "{n}", "{n,}" or "{n,m}" with n <= m; any other "{" is an error.
  bool braced_quantifier() {
    const std::size_t start = pos_;
    ++pos_;
    // Reads at least one digit and leaves `value` untouched if there is none. Clamping after each
    // digit keeps value * 10 + 9 far inside 64 bits however long the number is: "5000000000"
    // becomes 4294967295.
    const auto number = [&](std::uint64_t& value) {
      if (!text::is_ascii_digit(peek())) return false;
      value = 0;
      while (text::is_ascii_digit(peek())) {
        value = std::min<std::uint64_t>(value * 10 + static_cast<std::uint64_t>(peek() - '0'), UINT32_MAX);
        ++pos_;
      }
      return true;
    };
    std::uint64_t min = 0, max = 0;
    // A missing lower bound is an error, so "{,5}" ends here.
    if (!number(min)) return fail_at("incomplete quantifier", start);
    max = min;
    if (peek() == ',') {
      ++pos_;
      // UINT64_MAX marks "no upper bound". Real counts are clamped to 2^32 - 1, so the two cannot
      // be confused, and min > max is then false.
      if (!number(max)) max = UINT64_MAX;
    }
    if (peek() != '}') return fail_at("incomplete quantifier", start);
    ++pos_;
    if (min > max) return fail_at("quantifier bounds out of order", start);
    // An open upper bound contributes its minimum instead of the marker: "{3,}" counts as 3,
    // "{2,7}" as 7.
    syntax_.largest_repetition_count =
        std::max({syntax_.largest_repetition_count, min, max == UINT64_MAX ? min : max});
    return true;
  }

  // https://tc39.es/ecma262/#prod-AtomEscape, after the '\'.
  bool atom_escape() {
    // '0' is left out of the digit branch below because "\0" is the NUL character, which
    // character_escape() handles.
    const int c = peek();
    if (c < 0) return fail("'\\' at the end");
    if (c >= '1' && c <= '9') {
      // https://tc39.es/ecma262/#prod-DecimalEscape
      const std::size_t start = pos_ - 1;
      std::uint64_t number = 0;
      // Takes all the digits, so "\10" refers to group 10 and is not "\1" followed by '0'. The
      // clamp keeps a long number from wrapping round to a small one that would pass as an
      // existing group.
      while (text::is_ascii_digit(peek())) {
        number = std::min<std::uint64_t>(number * 10 + static_cast<std::uint64_t>(peek() - '0'), UINT32_MAX);
        ++pos_;
      }
      back_references_.emplace_back(number, start);
      return true;
    }
    if (c == 'k') {
      const std::size_t start = pos_ - 1;
      ++pos_;
      std::string name;
      if (peek() != '<') return fail("'\\k' without a group name");
      if (!group_name(name)) return false;
      named_references_.emplace_back(std::move(name), start);
      return true;
    }
    if (is_one_of(c, "dDsSwW")) {
      ++pos_;
      return true;
    }
    if (c == 'p' || c == 'P') {
      ++pos_;
      return property_expression();
    }
    // Outside a class only the validity of the escape matters; the value is needed for ordering
    // class ranges and for group names.
    char32_t value = 0;
    return character_escape(value);
  }

  // https://tc39.es/ecma262/#prod-CharacterEscape with [UnicodeMode], at the letter after '\'.
  bool character_escape(char32_t& value) {
    // Shared by atoms and class characters. On success pos_ is just past the escape; most failures
    // report pos_ - 1, which is the '\'.
    const int c = peek();
    switch (c) {
      case 'f': value = '\f'; ++pos_; return true;
      case 'n': value = '\n'; ++pos_; return true;
      case 'r': value = '\r'; ++pos_; return true;
      case 't': value = '\t'; ++pos_; return true;
      case 'v': value = '\v'; ++pos_; return true;
      case 'c':
        if (!text::is_ascii_alpha(peek(1))) return fail_at("'\\c' without a letter", pos_ - 1);
        // The low five bits of a letter are its control code, whatever its case: 'J' is 74 and 'j'
        // is 106, and both give 10, a line feed.
        value = static_cast<char32_t>(peek(1) % 32);
        pos_ += 2;
        return true;
      case '0':
        // "\0" followed by a digit is refused, so "\01" fails whereas "\0a" is NUL and then 'a'.
        if (text::is_ascii_digit(peek(1))) return fail_at("octal escape", pos_ - 1);
        value = 0;
        ++pos_;
        return true;
      case 'x': {
        const int high = text::hex_digit_value(static_cast<char>(peek(1)));
        const int low = text::hex_digit_value(static_cast<char>(peek(2)));
        // The peek() tests are needed besides the digit tests, since the -1 for the end loses its
        // meaning once cast to char above.
        if (peek(1) < 0 || peek(2) < 0 || high < 0 || low < 0) return fail_at("'\\x' without two hex digits", pos_ - 1);
        value = static_cast<char32_t>(high * 16 + low);
        pos_ += 3;
        return true;
      }
      case 'u':
        return unicode_escape(value);
      default:
        // https://tc39.es/ecma262/#prod-IdentityEscape: only syntax characters and '/'.
        // (Errors name the offset of the '\'.)
        if (is_one_of(c, kSyntaxCharacters) || c == '/') {
          value = static_cast<char32_t>(c);
          ++pos_;
          return true;
        }
        return fail_at("'\\' before " + current() + " is no escape", pos_ - 1);
    }
  }

  // Four hex digits after `offset`, or -1.
  long hex4(std::size_t offset) const {
    long value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      const int c = offset + i < p_.size() ? static_cast<unsigned char>(p_[offset + i]) : -1;
      const int digit = c < 0 ? -1 : text::hex_digit_value(static_cast<char>(c));
      if (digit < 0) return -1;
      value = value * 16 + digit;
    }
    return value;
  }

  // https://tc39.es/ecma262/#prod-RegExpUnicodeEscapeSequence, at the 'u'.
  bool unicode_escape(char32_t& value) {
    if (peek(1) == '{') {
      syntax_.needs_unicode_sets_engine = true;
      const std::size_t start = pos_ - 1;
      pos_ += 2;
      std::uint64_t v = 0;
      bool any = false;
      while (text::is_ascii_hex_digit(peek())) {
        const auto digit = static_cast<std::uint64_t>(text::hex_digit_value(peek()));
        v = std::min<std::uint64_t>(v * 16 + digit, 0x110000);
        any = true;
        ++pos_;
      }
      if (!any || peek() != '}') return fail_at("incomplete '\\u{...}'", start);
      if (v > 0x10FFFF) return fail_at("'\\u{...}' above U+10FFFF", start);
      ++pos_;
      value = static_cast<char32_t>(v);
      return true;
    }
    const long lead = hex4(pos_ + 1);
    if (lead < 0) return fail_at("'\\u' without four hex digits", pos_ - 1);
    // Steps over the 'u' and its four digits.
    pos_ += 5;
    value = static_cast<char32_t>(lead);
    // A surrogate pair written as two escapes is one code point.
    if (lead >= 0xD800 && lead <= 0xDBFF && starts_with("\\u")) {
      const long trail = hex4(pos_ + 2);
      if (trail >= 0xDC00 && trail <= 0xDFFF) {
        value = static_cast<char32_t>(0x10000 + ((lead - 0xD800) << 10) + (trail - 0xDC00));
        pos_ += 6;
      }
    }
    return true;
  }

  // https://tc39.es/ecma262/#prod-UnicodePropertyValueExpression, after "\p" or "\P": its form
  // only. NOTE: the names are not checked against Unicode's, as std::regex refuses every
  // property escape after this check anyway.
  bool property_expression() {
    syntax_.needs_unicode_sets_engine = true;
    // Both callers have already stepped over the '\' and the letter, so the escape began two bytes
    // back.
    const std::size_t start = pos_ - 2;
    if (peek() != '{') return fail_at("'\\p' without '{'", start);
    ++pos_;
    const auto word = [&] {
      const std::size_t from = pos_;
      while (text::is_ascii_alpha(peek()) || text::is_ascii_digit(peek()) || peek() == '_') ++pos_;
      return pos_ > from;
    };
    if (!word()) return fail_at("invalid property escape", start);
    if (peek() == '=') {
      ++pos_;
      if (!word()) return fail_at("invalid property escape", start);
    }
    if (peek() != '}') return fail_at("invalid property escape", start);
    ++pos_;
    return true;
  }

  // https://tc39.es/ecma262/#prod-GroupName, at the '<'; the name may use \u escapes.
  bool group_name(std::string& name) {
    const std::size_t start = pos_;
    ++pos_;
    bool first = true;
    while (peek() != '>') {
      if (peek() < 0) return fail_at("unterminated group name", start);
      char32_t c = 0;
      if (peek() == '\\') {
        ++pos_;
        if (peek() != 'u' || !unicode_escape(c)) return fail_at("invalid group name", start);
      } else {
        c = take_code_point();
      }
      if (!is_valid_name_code_point(c, first)) return fail_at("invalid group name", start);
      // Names compare by code point, however they were written.
      name += std::to_string(static_cast<std::uint32_t>(c)) + ",";
      first = false;
    }
    if (first) return fail_at("empty group name", start);
    ++pos_;
    return true;
  }

  // Groups, lookarounds and classes each take a level of this reader's recursion, so their
  // nesting is bounded as the transport bounds JSON's; at the '(' or '['.
  bool enter() {
    // Level 256 is accepted and level 257 fails. group() and character_class() lower the depth
    // again only on success, which is enough because a failure ends the whole run.
    if (++depth_ > kMaxNesting) {
      return fail("groups and classes nested deeper than " + std::to_string(kMaxNesting));
    }
    return true;
  }

  // Groups and lookarounds, at the '('. `assertion` says whether it was a lookaround.
  bool group(bool& assertion) {
    if (!enter()) return false;
    const std::size_t start = pos_;
    ++pos_;
    if (peek() == '?') {
      const int kind = peek(1);
      if (kind == ':') {
        pos_ += 2;
      } else if (kind == '=' || kind == '!') {
        pos_ += 2;
        assertion = true;
      } else if (kind == '<' && (peek(2) == '=' || peek(2) == '!')) {
        pos_ += 3;
        assertion = true;
      } else if (kind == '<') {
        // Leaves pos_ at the '<', where group_name() expects it.
        ++pos_;
        std::string name;
        if (!group_name(name)) return false;
        group_names_.insert(std::move(name));
        // Named groups count as well, so "(?<x>a)\1" is a valid reference; "(?:" and lookarounds
        // do not count.
        ++group_count_;
      } else {
        return fail_at("unknown group kind", start);
      }
    } else {
      ++group_count_;
    }
    if (!disjunction()) return false;
    // disjunction() stops only at ')' or the end, so anything else here means the input ran out.
    if (peek() != ')') return fail_at("unterminated group", start);
    ++pos_;
    --depth_;
    return true;
  }

  // https://tc39.es/ecma262/#prod-CharacterClass, at the '['.
  bool character_class() {
    if (!enter()) return false;
    const std::size_t start = pos_;
    ++pos_;
    if (peek() == '^') ++pos_;
    if (!class_set_expression()) return false;
    if (peek() != ']') return fail_at("unterminated character class", start);
    ++pos_;
    --depth_;
    return true;
  }

  // https://tc39.es/ecma262/#prod-ClassSetExpression: a union of operands and ranges, or one
  // kind of set operation ("&&" or "--") between operands; mixing needs nested brackets.
  bool class_set_expression() {
    // Accepts the empty classes "[]" and "[^]".
    if (peek() == ']') return true;
    bool character = false;
    char32_t value = 0;
    // The first operand is read before the kind of class is known; what follows it decides between
    // a set operation and a union.
    if (!class_set_operand(character, value)) return false;
    for (const std::string_view op : {"&&", "--"}) {
      if (!starts_with(op)) continue;
      syntax_.needs_unicode_sets_engine = true;
      while (starts_with(op)) {
        pos_ += 2;
        if (op == "&&" && peek() == '&') return fail("'&&&' in a character class");
        if (!class_set_operand(character, value)) return false;
      }
      // Either the other operator or a plain operand ends up here: "[a&&b--c]" and "[a&&bc]" both
      // fail, while "[[a&&b]--c]" passes because the inner brackets form one operand.
      if (peek() != ']') return fail("mixed set operations without brackets");
      return true;
    }
    // A union.
    while (true) {
      // Only a single character can start a range, so after "\d" or a nested class a '-' falls
      // through to class_set_operand(), which rejects it.
      if (character && peek() == '-' && peek(1) != '-') {
        const std::size_t start = pos_ - 1;
        ++pos_;
        char32_t last = 0;
        // Reads a character and not an operand, so "[a-\d]" fails: "\d" is no character escape.
        if (!class_set_character(last)) return false;
        if (last < value) return fail_at("character class range out of order", start);
        character = false;  // "a-b-c" has a '-' that needs a '\'
      }
      if (peek() < 0 || peek() == ']') return true;
      // Reached once the union has more than its first operand, as in "[ab&&c]" or "[a-z&&b]";
      // "[[a-z]&&b]" is the accepted form.
      if (starts_with("&&") || starts_with("--")) return fail("set operation inside a union without brackets");
      if (!class_set_operand(character, value)) return false;
    }
  }

  // https://tc39.es/ecma262/#prod-ClassSetOperand; `character` says whether it was a single
  // character (which may start a range), and `value` is then that character.
  bool class_set_operand(bool& character, char32_t& value) {
    character = false;
    const int c = peek();
    if (c < 0) return fail("unterminated character class");
    if (c == '[') {
      syntax_.needs_unicode_sets_engine = true;
      return character_class();
    }
    if (c == '\\') {
      const int e = peek(1);
      if (is_one_of(e, "dDsSwW")) {
        pos_ += 2;
        return true;
      }
      if (e == 'p' || e == 'P') {
        pos_ += 2;
        return property_expression();
      }
      // A "\q" without '{' goes on to class_set_character(), which refuses it as an unknown
      // escape.
      if (e == 'q' && peek(2) == '{') return class_string_disjunction();
    }
    character = true;
    return class_set_character(value);
  }

  // https://tc39.es/ecma262/#prod-ClassStringDisjunction, at the '\'.
  bool class_string_disjunction() {
    syntax_.needs_unicode_sets_engine = true;
    const std::size_t start = pos_;
    pos_ += 3;
    while (peek() != '}') {
      if (peek() < 0) return fail_at("unterminated '\\q{...}'", start);
      // '|' separates the strings and has to be taken here, as class_set_character() would reject
      // it unescaped. Empty strings are allowed, so "\q{}" and "\q{a|}" pass.
      if (peek() == '|') {
        ++pos_;
        continue;
      }
      char32_t value = 0;
      if (!class_set_character(value)) return false;
    }
    ++pos_;
    return true;
  }

  // https://tc39.es/ecma262/#prod-ClassSetCharacter
  bool class_set_character(char32_t& value) {
    const int c = peek();
    if (c < 0) return fail("unterminated character class");
    if (c == '\\') {
      const int e = peek(1);
      if (e < 0) return fail("'\\' at the end");
      // These escapes exist only inside a class, so they are tried before character_escape(),
      // which would refuse "\&" or "\-".
      if (is_one_of(e, kClassSetReservedPunctuators)) {
        value = static_cast<char32_t>(e);
        pos_ += 2;
        return true;
      }
      // Inside a class "\b" is a backspace, not the word boundary that term() reads.
      if (e == 'b') {
        value = '\b';
        pos_ += 2;
        return true;
      }
      ++pos_;
      return character_escape(value);
    }
    if (is_one_of(c, kClassSetSyntaxCharacters)) return fail(current() + " in a character class needs a '\\'");
    // One such character is fine and only a doubled one is reserved: "[a!]" passes, "[!!]" fails.
    if (is_one_of(c, kDoublePunctuatorCharacters) && peek(1) == c) {
      return fail("reserved double punctuator in a character class");
    }
    value = take_code_point();
    return true;
  }

  // A view, so the caller's pattern must outlive the Checker.
  std::string_view p_;
  // Byte offset of the next unread character; it is also what the messages report.
  std::size_t pos_ = 0;
  std::size_t depth_ = 0;
  std::string error_;
  // Filled in while reading and handed out only if the whole pattern is valid.
  RegexpSyntax syntax_;
  std::uint64_t group_count_ = 0;
  std::set<std::string> group_names_;
  // Group number and offset of the '\', kept so that a failure found after the pass can still
  // point at the reference.
  std::vector<std::pair<std::uint64_t, std::size_t>> back_references_;
  std::vector<std::pair<std::string, std::size_t>> named_references_;
};

}  // namespace

std::expected<RegexpSyntax, std::string> check_regexp_syntax(std::string_view pattern) {
  return Checker(pattern).run();
}

}  // namespace url::pattern_detail
