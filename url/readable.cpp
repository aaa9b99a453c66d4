// A URL as a person reads it: what browsers show in the address bar, by ICU's character data.
#include "url/readable.h"

#include <unicode/uchar.h>
#include <unicode/uidna.h>
#include <unicode/uscript.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <vector>

#include "text/ascii.h"
#include "text/utf8.h"
#include "url/url.h"

namespace url {
namespace {

constexpr char32_t kZwnj = 0x200C;
constexpr char32_t kZwj = 0x200D;

bool is_joiner(char32_t c) { return c == kZwnj || c == kZwj; }

// Whether the non-ASCII character `c` may stand as itself in an address a person reads.
// `after_letter`: the character before it is a shown non-ASCII one, not ASCII or an escape.
bool shown_as_itself(char32_t c, bool after_letter) {
  if (c < 0x80) return false;
  // Persian and Indic words hold the joiners between their letters; anywhere else they hide.
  if (is_joiner(c)) return after_letter;
  // U+FFFD reads as a byte that was broken; the padlocks and the shield fake the lock of an
  // address bar.
  if (c == text::kReplacementCharacter || (c >= 0x1F50F && c <= 0x1F513) || c == 0x1F6E1)
    return false;
  // Shapes of the characters that divide an address ("/", ".", "?", "#"), and the blank of
  // braille, which reads as a space: shown, they would draw a path or host other than its own.
  static constexpr char32_t kDividerShapes[] = {0x2044, 0x2215, 0x29F8, 0xFF0F, 0xFF0E, 0xFF1F,
                                                0xFF03, 0x2024, 0x3002, 0xFF61, 0x2800};
  if (std::ranges::find(kDividerShapes, c) != std::end(kDividerShapes)) return false;
  // Invisible characters (the Hangul fillers, the grapheme joiner and variation selectors
  // among them) and every kind of space.
  if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_DEFAULT_IGNORABLE_CODE_POINT) ||
      u_isUWhiteSpace(static_cast<UChar32>(c)))
    return false;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_UNASSIGNED:
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:  // the bidirectional controls, U+061C, the soft hyphen, ...
    case U_PRIVATE_USE_CHAR:
    case U_SURROGATE:
    case U_SPACE_SEPARATOR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return false;
    case U_NON_SPACING_MARK:
    case U_COMBINING_SPACING_MARK:
    case U_ENCLOSING_MARK:
      // On a letter of its own script a mark is a vowel sign; on "/" or "a" it changes what the
      // reader takes for ASCII.
      return after_letter;
    default:
      return true;
  }
}

// `bytes` (non-ASCII, or C0 controls and DEL) as escapes: "%E2%80%8C".
void append_escaped(std::string& out, std::string_view bytes) {
  percent_encode_append(out, bytes, EncodeSet::C0Control);
}

// The byte the escape "%XY" at `at` stands for, or -1 when none starts there.
int escaped_byte(std::string_view s, std::size_t at) {
  if (at + 2 >= s.size() || s[at] != '%') return -1;
  const int high = text::hex_digit_value(static_cast<unsigned char>(s[at + 1]));
  const int low = text::hex_digit_value(static_cast<unsigned char>(s[at + 2]));
  return high < 0 || low < 0 ? -1 : high * 16 + low;
}

void append_letters(std::string& out, std::string_view s, bool decode);

// Appends `s` as it is read: with `decode`, runs of escaped non-ASCII bytes as the characters
// they spell, character by character, where shown_as_itself() lets them; raw characters that it
// does not let stand encoded; raw bytes that are not UTF-8 as U+FFFD.
void append_readable(std::string& out, std::string_view s, bool decode) {
  const std::size_t start = out.size();
  append_letters(out, s, decode);
  // A joiner stands only inside a word: one that ends this part, or comes before ASCII or an
  // escape, joins nothing, and a letter with one after it would read as the letter alone.
  for (std::size_t at = start; at + 2 < out.size(); ++at) {
    if (out[at] != '\xE2' || out[at + 1] != '\x80' || (out[at + 2] != '\x8C' && out[at + 2] != '\x8D'))
      continue;
    const std::size_t next = at + 3;
    if (next < out.size() && static_cast<unsigned char>(out[next]) >= 0x80) continue;
    std::string escaped;
    append_escaped(escaped, std::string_view(out).substr(at, 3));
    out.replace(at, 3, escaped);
    at += escaped.size() - 1;
  }
}

void append_letters(std::string& out, std::string_view s, bool decode) {
  bool after_letter = false;
  std::size_t at = 0;
  std::string bytes;
  while (at < s.size()) {
    if (decode) {
      bytes.clear();
      std::size_t end = at;
      for (int byte; (byte = escaped_byte(s, end)) >= 0x80; end += 3) bytes += static_cast<char>(byte);
      for (std::size_t i = 0; i < bytes.size();) {
        const text::DecodedCodePoint d = text::decode_utf8(bytes, i);
        if (d.well_formed && shown_as_itself(d.code_point, after_letter)) {
          out.append(bytes, i, d.length);
          after_letter = !is_joiner(d.code_point);
        } else {
          out.append(s.substr(at + 3 * i, 3 * d.length));  // the escapes as they were written
          after_letter = false;
        }
        i += d.length;
      }
      if (end != at) {
        at = end;
        continue;
      }
    }
    const auto byte = static_cast<unsigned char>(s[at]);
    if (byte >= 0x80) {
      const text::DecodedCodePoint d = text::decode_utf8(s, at);
      if (!d.well_formed) {
        out += "\uFFFD";
        after_letter = false;
      } else if (shown_as_itself(d.code_point, after_letter)) {
        out.append(s.substr(at, d.length));
        after_letter = !is_joiner(d.code_point);
      } else {
        append_escaped(out, s.substr(at, d.length));
        after_letter = false;
      }
      at += d.length;
      continue;
    }
    if (byte < 0x20 || byte == 0x7F) {
      append_escaped(out, s.substr(at, 1));
    } else {
      out += static_cast<char>(byte);
    }
    after_letter = false;
    ++at;
  }
}

bool has_ace_label(std::string_view host) {
  for (std::size_t start = 0; start <= host.size();) {
    const std::size_t dot = std::min(host.find('.', start), host.size());
    if (dot - start >= 4 && text::equals_ignoring_ascii_case(host.substr(start, 4), "xn--")) return true;
    start = dot + 1;
  }
  return false;
}

// ToUnicode for showing: beside the URL standard's checks, IDNA2008's rules for the digits and
// punctuation of a script (CONTEXTO: no Arabic-Indic digits among Persian ones) and the STD3
// letters of host names.
const UIDNA* display_idna() {
  struct Close {
    void operator()(UIDNA* idna) const { uidna_close(idna); }
  };
  static const std::unique_ptr<UIDNA, Close> idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* opened = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_CHECK_CONTEXTO |
                                        UIDNA_NONTRANSITIONAL_TO_UNICODE | UIDNA_USE_STD3_RULES,
                                    &status);
    return std::unique_ptr<UIDNA, Close>(U_FAILURE(status) ? nullptr : opened);
  }();
  return idna.get();
}

// Errors of lengths and hyphens, which say nothing of how a name looks (and which the URL
// parser does not check either).
constexpr uint32_t kShapeErrors = UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN |
                                  UIDNA_ERROR_HYPHEN_3_4 | UIDNA_ERROR_EMPTY_LABEL |
                                  UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;

std::optional<std::string> to_unicode(std::string_view host) {
  const UIDNA* idna = display_idna();
  if (idna == nullptr || host.size() > 4096) return std::nullopt;
  std::string out(host.size() * 4 + 16, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length =
      uidna_nameToUnicodeUTF8(idna, host.data(), static_cast<int32_t>(host.size()), out.data(),
                              static_cast<int32_t>(out.size()), &info, &status);
  if (U_FAILURE(status) || (info.errors & ~kShapeErrors) != 0 || length < 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(length));
  return out;
}

std::vector<UScriptCode> scripts_of(std::string_view label) {
  std::vector<UScriptCode> scripts;
  for (std::size_t at = 0; at < label.size();) {
    const text::DecodedCodePoint d = text::decode_utf8(label, at);
    at += d.length;
    UErrorCode status = U_ZERO_ERROR;
    const UScriptCode script = uscript_getScript(static_cast<UChar32>(d.code_point), &status);
    if (U_FAILURE(status) || script == USCRIPT_COMMON || script == USCRIPT_INHERITED) continue;
    if (std::ranges::find(scripts, script) == scripts.end()) scripts.push_back(script);
  }
  return scripts;
}

// One script, or the mixes with Han of Japanese, Chinese and Korean names (with Latin): what
// Unicode's "highly restrictive" level of UTS 39 allows in one identifier.
bool in_one_script(std::string_view label) {
  const std::vector<UScriptCode> scripts = scripts_of(label);
  if (scripts.size() <= 1) return true;
  const auto within = [&](std::initializer_list<UScriptCode> allowed) {
    return std::ranges::all_of(
        scripts, [&](UScriptCode s) { return std::ranges::find(allowed, s) != allowed.end(); });
  };
  return within({USCRIPT_LATIN, USCRIPT_HAN, USCRIPT_HIRAGANA, USCRIPT_KATAKANA}) ||
         within({USCRIPT_LATIN, USCRIPT_HAN, USCRIPT_BOPOMOFO}) ||
         within({USCRIPT_LATIN, USCRIPT_HAN, USCRIPT_HANGUL});
}

// Cyrillic, Greek and Armenian letters that look like Latin ones: a label of nothing else
// ("аррӏе", "οκ", "սօ") reads as a Latin name.
bool looks_latin(char32_t c) {
  static constexpr char32_t kAlike[] = {
      // Cyrillic
      0x0430, 0x0441, 0x0501, 0x0435, 0x04BB, 0x0456, 0x0458, 0x04CF, 0x043E, 0x0440, 0x051B,
      0x0455, 0x051D, 0x0445, 0x0443, 0x044A, 0x044C, 0x04BD, 0x043F, 0x0433, 0x0475, 0x0461,
      0x043A, 0x04AF,
      // Greek
      0x03B1, 0x03B3, 0x03B5, 0x03B7, 0x03B9, 0x03BA, 0x03BD, 0x03BF, 0x03C1, 0x03C4, 0x03C5,
      0x03C7, 0x03F2, 0x03F3,
      // Armenian
      0x0561, 0x0563, 0x0566, 0x0570, 0x0575, 0x0578, 0x057C, 0x057D, 0x0581, 0x0584, 0x0585};
  return std::ranges::find(kAlike, c) != std::end(kAlike);
}

bool looks_latin_label(std::string_view label) {
  bool any = false;
  for (std::size_t at = 0; at < label.size();) {
    const text::DecodedCodePoint d = text::decode_utf8(label, at);
    at += d.length;
    if (d.code_point == '-' || text::is_ascii_digit(d.code_point)) continue;
    if (!looks_latin(d.code_point)) return false;
    any = true;
  }
  return any;
}

std::vector<std::string_view> labels_of(std::string_view host) {
  std::vector<std::string_view> labels;
  for (std::size_t start = 0; start <= host.size();) {
    const std::size_t dot = std::min(host.find('.', start), host.size());
    labels.push_back(host.substr(start, dot - start));
    start = dot + 1;
  }
  return labels;
}

}  // namespace

std::string readable_host(std::string_view host) {
  const std::string as_is(host);
  if (!text::is_ascii(host) || !has_ace_label(host)) return as_is;
  const std::optional<std::string> unicode = to_unicode(host);
  if (!unicode || !text::is_valid_utf8(*unicode)) return as_is;
  std::vector<std::string_view> labels = labels_of(*unicode);
  while (labels.size() > 1 && labels.back().empty()) labels.pop_back();  // a trailing dot
  const std::vector<UScriptCode> top = scripts_of(labels.back());
  for (const std::string_view label : labels) {
    for (std::size_t at = 0; at < label.size();) {
      const text::DecodedCodePoint d = text::decode_utf8(label, at);
      at += d.length;
      if (d.code_point >= 0x80 && !shown_as_itself(d.code_point, true)) return as_is;
    }
    if (!in_one_script(label)) return as_is;
    // Look-alikes read as themselves under a top-level domain of their own script only.
    const std::vector<UScriptCode> own = scripts_of(label);
    const bool under_its_script = top.size() == 1 && own.size() == 1 && top.front() == own.front();
    if (!under_its_script && looks_latin_label(label)) return as_is;
  }
  // The letters must name this host and no other.
  const auto back = parse_host(*unicode, false);
  if (!back || !text::equals_ignoring_ascii_case(*back, host)) return as_is;
  return *unicode;
}

std::string readable(std::string_view url) {
  std::string out;
  out.reserve(url.size());
  const std::size_t colon = scheme_end(url);
  if (colon == std::string_view::npos) {
    append_readable(out, url, false);
    return out;
  }
  std::size_t rest = colon + 1;
  out.append(url.substr(0, rest));
  if (url.substr(rest).starts_with("//")) {
    const std::size_t end = std::min(url.find_first_of("/?#", rest + 2), url.size());
    const std::string_view authority = url.substr(rest + 2, end - rest - 2);
    const std::size_t at = authority.rfind('@');
    const std::size_t host_start = at == std::string_view::npos ? 0 : at + 1;
    const std::string_view host_and_port = authority.substr(host_start);
    // The port's ':' is the last one, after an IPv6 address's ']'.
    const std::size_t bracket = host_and_port.rfind(']');
    const std::size_t port_colon =
        host_and_port.find(':', bracket == std::string_view::npos ? 0 : bracket);
    const std::string_view host = host_and_port.substr(0, port_colon);
    out += "//";
    append_readable(out, authority.substr(0, host_start), false);
    // Only a special scheme's host is a domain: another scheme's is opaque, its "xn--" letters.
    if (text::is_ascii(host) && is_special_scheme(text::to_ascii_lowercase(url.substr(0, colon)))) {
      append_readable(out, readable_host(host), false);
    } else {
      append_readable(out, host, false);
    }
    if (port_colon != std::string_view::npos) append_readable(out, host_and_port.substr(port_colon), false);
    rest = end;
  }
  append_readable(out, url.substr(rest), true);
  return out;
}

}  // namespace url
