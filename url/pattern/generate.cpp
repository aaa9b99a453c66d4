// From a part list back to text: the regular expression and the normalised pattern string
// (https://urlpattern.spec.whatwg.org/#converting-part-lists-to-regular-expressions).
#include "text/ascii.h"
#include "text/utf8.h"
#include "url/pattern/parts.h"
#include "url/pattern/tokenizer.h"

namespace url::pattern_detail {
namespace {

// https://urlpattern.spec.whatwg.org/#convert-a-modifier-to-a-string
std::string_view modifier_string(Modifier modifier) {
  switch (modifier) {
    case Modifier::ZeroOrMore:
      return "*";
    case Modifier::Optional:
      return "?";
    case Modifier::OneOrMore:
      return "+";
    case Modifier::None:
      break;
  }
  return "";
}

// Appends each piece in turn; building "x" + string temporaries instead trips a false GCC 12
// -Wrestrict report at -O3.
template <typename... Pieces>
void append(std::string& out, const Pieces&... pieces) {
  (out.append(std::string_view(pieces)), ...);
}

bool starts_with_name_code_point(std::string_view text) {
  return !text.empty() && is_valid_name_code_point(text::decode_utf8(text, 0).code_point, false);
}

}  // namespace

std::string generate_segment_wildcard_regexp(const Options& options) {
  std::string result = "[^";
  result += escape_regexp_string(options.delimiter_code_point);
  result += "]+?";
  return result;
}

std::string escape_regexp_string(std::string_view input) {
  std::string result;
  for (const char c : input) {
    switch (c) {
      case '.': case '+': case '*': case '?': case '^': case '$': case '{': case '}':
      case '(': case ')': case '[': case ']': case '|': case '/': case '\\':
        result += '\\';
        break;
      default:
        break;
    }
    result += c;
  }
  return result;
}

std::string escape_pattern_string(std::string_view input) {
  std::string result;
  for (const char c : input) {
    switch (c) {
      case '+': case '*': case '?': case ':': case '{': case '}': case '(': case ')': case '\\':
        result += '\\';
        break;
      default:
        break;
    }
    result += c;
  }
  return result;
}

// https://urlpattern.spec.whatwg.org/#generate-a-regular-expression-and-name-list
std::pair<std::string, std::vector<std::string>> generate_regular_expression_and_name_list(
    const PartList& parts, const Options& options) {
  std::string result = "^";
  std::vector<std::string> names;
  for (const Part& part : parts) {
    const std::string_view modifier = modifier_string(part.modifier);
    // 3.1. Fixed text: escaped, in a non-capturing group when modified.
    if (part.type == PartType::FixedText) {
      if (part.modifier == Modifier::None) {
        result += escape_regexp_string(part.value);
      } else {
        append(result, "(?:", escape_regexp_string(part.value), ")");
        result += modifier;
      }
      continue;
    }
    // 3.2-3.3.
    names.push_back(part.name);
    // 3.4-3.5.
    std::string regexp_value = part.value;
    if (part.type == PartType::SegmentWildcard) {
      regexp_value = generate_segment_wildcard_regexp(options);
    } else if (part.type == PartType::FullWildcard) {
      regexp_value = kFullWildcardRegexpValue;
    }
    const bool repeating = part.modifier == Modifier::ZeroOrMore || part.modifier == Modifier::OneOrMore;
    // 3.6. No prefix or suffix: (value)mod, or ((?:value)mod) when repeating.
    if (part.prefix.empty() && part.suffix.empty()) {
      if (!repeating) {
        append(result, "(", regexp_value, ")");
        result += modifier;
      } else {
        append(result, "((?:", regexp_value, ")");
        result += modifier;
        result += ")";
      }
      continue;
    }
    // 3.7. Not repeating: (?:prefix(value)suffix)mod.
    if (!repeating) {
      append(result, "(?:", escape_regexp_string(part.prefix), "(", regexp_value, ")",
             escape_regexp_string(part.suffix), ")");
      result += modifier;
      continue;
    }
    // 3.8-3.9. Repeating with prefix or suffix: the prefix and suffix only sit between items.
    append(result, "(?:", escape_regexp_string(part.prefix), "((?:", regexp_value, ")(?:",
           escape_regexp_string(part.suffix), escape_regexp_string(part.prefix), "(?:", regexp_value, "))*)",
           escape_regexp_string(part.suffix), ")");
    if (part.modifier == Modifier::ZeroOrMore) result += "?";
  }
  result += "$";
  return {std::move(result), std::move(names)};
}

// https://urlpattern.spec.whatwg.org/#generate-a-pattern-string
std::string generate_pattern_string(const PartList& parts, const Options& options) {
  std::string result;
  for (std::size_t index = 0; index < parts.size(); ++index) {
    const Part& part = parts[index];
    const Part* previous = index > 0 ? &parts[index - 1] : nullptr;
    const Part* next = index + 1 < parts.size() ? &parts[index + 1] : nullptr;
    const std::string_view modifier = modifier_string(part.modifier);
    // 3.4. Fixed text, in braces when modified.
    if (part.type == PartType::FixedText) {
      if (part.modifier == Modifier::None) {
        result += escape_pattern_string(part.value);
      } else {
        append(result, "{", escape_pattern_string(part.value), "}");
        result += modifier;
      }
      continue;
    }
    // 3.5. Numbered groups have no written name.
    const bool custom_name = !part.name.empty() && !text::is_ascii_digit(part.name[0]);
    // 3.6. Braces are needed around a suffix, or a prefix that is not the automatic one.
    bool needs_grouping = !part.suffix.empty() ||
                          (!part.prefix.empty() && part.prefix != options.prefix_code_point);
    // 3.7. ":name" followed by text that would extend the name, or by a numbered group.
    if (!needs_grouping && custom_name && part.type == PartType::SegmentWildcard &&
        part.modifier == Modifier::None && next != nullptr && next->prefix.empty() && next->suffix.empty()) {
      if (next->type == PartType::FixedText) {
        needs_grouping = starts_with_name_code_point(next->value);
      } else {
        needs_grouping = !next->name.empty() && text::is_ascii_digit(next->name[0]);
      }
    }
    // 3.8. A group right after fixed text ending in the prefix code point would take it as prefix.
    if (!needs_grouping && part.prefix.empty() && previous != nullptr &&
        previous->type == PartType::FixedText && !previous->value.empty() &&
        !options.prefix_code_point.empty() && previous->value.back() == options.prefix_code_point[0]) {
      needs_grouping = true;
    }
    // 3.10-3.12.
    if (needs_grouping) result += "{";
    result += escape_pattern_string(part.prefix);
    if (custom_name) append(result, ":", part.name);
    // 3.13. The group's own text.
    if (part.type == PartType::Regexp) {
      append(result, "(", part.value, ")");
    } else if (part.type == PartType::SegmentWildcard && !custom_name) {
      append(result, "(", generate_segment_wildcard_regexp(options), ")");
    } else if (part.type == PartType::FullWildcard) {
      if (!custom_name && (previous == nullptr || previous->type == PartType::FixedText ||
                           previous->modifier != Modifier::None || needs_grouping || !part.prefix.empty())) {
        result += "*";
      } else {
        append(result, "(", kFullWildcardRegexpValue, ")");
      }
    }
    // 3.14. A suffix that would extend the name is escaped.
    if (part.type == PartType::SegmentWildcard && custom_name && starts_with_name_code_point(part.suffix)) {
      result += "\\";
    }
    // 3.15-3.17.
    result += escape_pattern_string(part.suffix);
    if (needs_grouping) result += "}";
    result += modifier;
  }
  return result;
}

}  // namespace url::pattern_detail
