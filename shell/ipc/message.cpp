#include "shell/ipc/message.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>

#include "text/ascii.h"
#include "text/base64.h"
#include "url/url.h"

namespace shell::ipc {
namespace {

constexpr std::string_view kMalformed = "malformed command message";

std::string malformed(std::string_view why) {
  std::string text(kMalformed);
  if (!why.empty()) {
    text += ": ";
    text += why;
  }
  return text;
}

// Splits off the text up to the next newline; false when there is none.
bool take_line(std::string_view& rest, std::string_view& line) {
  const auto nl = rest.find('\n');
  if (nl == std::string_view::npos) return false;
  line = rest.substr(0, nl);
  rest.remove_prefix(nl + 1);
  return true;
}

// The code unit of a "\uXXXX" escape at `at`, or -1.
int escaped_unit(std::string_view json, std::size_t at) {
  if (at + 6 > json.size() || json[at] != '\\' || json[at + 1] != 'u') return -1;
  int unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    const int v = text::hex_digit_value(json[i]);
    if (v < 0) return -1;
    unit = unit << 4 | v;
  }
  return unit;
}

// JavaScript strings may hold half a surrogate pair, which JSON.stringify writes as a lone
// "\uD8xx" escape and which has no UTF-8 form, so the JSON reader refuses it. Such a half
// becomes U+FFFD, as it would anywhere text leaves a JavaScript engine. Nullopt: nothing to
// replace (the usual case, with no copy).
std::optional<std::string> without_lone_surrogates(std::string_view json) {
  std::optional<std::string> fixed;
  for (std::size_t i = json.find('\\'); i != std::string_view::npos && i < json.size();
       i = json.find('\\', i)) {
    const int unit = escaped_unit(json, i);
    if (unit < 0xD800 || unit > 0xDFFF) {
      i += 2;  // any other escape, "\\" included, is two characters or a \u escape we skip
      continue;
    }
    if (unit <= 0xDBFF) {
      const int next = escaped_unit(json, i + 6);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        i += 12;
        continue;
      }
    }
    if (!fixed) fixed.emplace(json);
    fixed->replace(i, 6, "\\ufffd");
    i += 6;
  }
  return fixed;
}

// The text of a JSON string that needs no unescaping (what JSON.stringify writes for almost
// every command name), or nullopt for the JSON reader to decide.
std::optional<std::string_view> plain_json_string(std::string_view json) {
  if (json.size() < 2 || json.front() != '"' || json.back() != '"') return std::nullopt;
  const std::string_view inner = json.substr(1, json.size() - 2);
  for (const char c : inner) {
    const auto u = static_cast<unsigned char>(c);
    // Escapes, quotes, control characters and anything beyond ASCII (which the reader
    // validates as UTF-8) go the long way.
    if (c == '\\' || c == '"' || u < 0x20 || u >= 0x80) return std::nullopt;
  }
  return inner;
}

// Eight bytes of `at` as one word, the first byte lowest.
std::uint64_t load_word(const char* at) {
  std::uint64_t word;
  std::memcpy(&word, at, sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = std::byteswap(word);
  return word;
}

// The high bit of each byte of `word` that is a quote, a backslash, a control character or not
// ASCII. Every flag above a byte's own may be false (a borrow carries), but the lowest one is
// always true: it is the first such byte.
std::uint64_t special_bytes(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101, kHigh = 0x8080808080808080;
  auto zero_bytes = [](std::uint64_t w) { return (w - kOnes) & ~w & kHigh; };
  const std::uint64_t control = (word - kOnes * 0x20) & ~word & kHigh;
  return (word & kHigh) | control | zero_bytes(word ^ (kOnes * '"')) |
         zero_bytes(word ^ (kOnes * '\\'));
}

// End of the plain ASCII string text that starts at `from` (the index of its closing quote),
// or npos when the string holds an escape, a control character or a non-ASCII byte. Arguments
// are mostly one long string (an installer piece), so the scan goes eight bytes at a time.
std::size_t plain_string_end(std::string_view json, std::size_t from) {
  std::size_t i = from;
  for (; i + 8 <= json.size(); i += 8) {
    if (const std::uint64_t found = special_bytes(load_word(json.data() + i))) {
      i += static_cast<std::size_t>(std::countr_zero(found)) / 8;
      return json[i] == '"' ? i : std::string_view::npos;
    }
  }
  for (; i < json.size(); ++i) {
    const auto u = static_cast<unsigned char>(json[i]);
    if (json[i] == '"') return i;
    if (json[i] == '\\' || u < 0x20 || u >= 0x80) return std::string_view::npos;
  }
  return std::string_view::npos;
}

// A flat object of plain values, as JSON.stringify writes the usual arguments (an installer
// piece is one large base64 string): string members are copied straight out, without the
// general reader's character-by-character work, which costs tens of milliseconds per MiB.
// Anything else (white space, nesting, escapes, non-ASCII text) gives nullopt, and the
// general reader decides.
std::optional<nlohmann::json> parse_flat_object(std::string_view json) {
  if (json.size() < 2 || json.front() != '{' || json.back() != '}') return std::nullopt;
  nlohmann::json object = nlohmann::json::object();
  std::size_t i = 1;
  if (json[i] == '}') return i + 1 == json.size() ? std::optional(std::move(object)) : std::nullopt;
  while (true) {
    if (json[i] != '"') return std::nullopt;
    const std::size_t key_end = plain_string_end(json, i + 1);
    if (key_end == std::string_view::npos || key_end + 1 >= json.size() || json[key_end + 1] != ':')
      return std::nullopt;
    const std::string_view key = json.substr(i + 1, key_end - i - 1);
    i = key_end + 2;
    if (i >= json.size()) return std::nullopt;
    nlohmann::json value;
    if (json[i] == '"') {
      const std::size_t end = plain_string_end(json, i + 1);
      if (end == std::string_view::npos) return std::nullopt;
      value = std::string(json.substr(i + 1, end - i - 1));
      i = end + 1;
    } else if (json[i] == '[' || json[i] == '{') {
      return std::nullopt;  // not flat: the general path bounds its depth first
    } else {
      // Numbers and literals are short: the general reader takes the token alone.
      const std::size_t end = json.find_first_of(",}", i);
      if (end == std::string_view::npos) return std::nullopt;
      value = nlohmann::json::parse(json.substr(i, end - i), nullptr, /*allow_exceptions=*/false);
      if (value.is_discarded() || value.is_structured() || value.is_string()) return std::nullopt;
      i = end;
    }
    object[std::string(key)] = std::move(value);  // a repeated key keeps its last value
    if (i >= json.size()) return std::nullopt;
    if (json[i] == '}') return i + 1 == json.size() ? std::optional(std::move(object)) : std::nullopt;
    if (json[i] != ',' || ++i >= json.size()) return std::nullopt;
  }
}

// Whether arrays and objects open more than kMaxJsonDepth levels inside one another, counted
// outside strings in one pass without reading values. On text that is JSON up to some point this
// is the reader's own nesting up to there, so the reader never goes deeper than the limit.
bool nested_too_deep(std::string_view json) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (in_string) {
      if (c == '\\') {
        ++i;  // the escaped character, a quote perhaps, ends nothing
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

// The value of a JSON text (discarded when it is none), or nullopt when it nests deeper than
// kMaxJsonDepth.
std::optional<nlohmann::json> parse_json(std::string_view json) {
  // The reader takes a NUL for the end of its input, so it would read what comes before one as
  // the whole text (and so would the flat reader, which hands it single tokens). JSON has no
  // raw NUL: such a text is none.
  if (json.find('\0') != std::string_view::npos) return nlohmann::json(nlohmann::json::value_t::discarded);
  if (json == "{}") return nlohmann::json::object();  // the usual arguments of a plain call
  if (auto plain = plain_json_string(json)) return nlohmann::json(*plain);
  if (auto flat = parse_flat_object(json)) return flat;
  if (nested_too_deep(json)) return std::nullopt;
  if (auto fixed = without_lone_surrogates(json)) {
    return nlohmann::json::parse(*fixed, nullptr, /*allow_exceptions=*/false);
  }
  return nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
}

}  // namespace

acl::CallingContext calling_context(std::string_view frame_url, std::string_view local_scheme) {
  // The engine reports a serialised URL, so it parses; anything else stays remote and meets
  // no grant.
  auto parsed = url::parse(frame_url);
  if (parsed && parsed->record().scheme == local_scheme) {
    return acl::CallingContext{.local = true, .url = std::string(frame_url)};
  }
  // Kept parsed for the access check, which would otherwise parse it again for every call.
  return acl::CallingContext{
      .local = false,
      .url = std::string(frame_url),
      .parsed_url = parsed ? std::make_shared<const url::Url>(std::move(*parsed)) : nullptr};
}

const acl::CallingContext& calling_context(std::string_view frame_url,
                                           std::string_view local_scheme, CallerCache& cache) {
  if (!cache.valid || cache.url != frame_url) {
    cache.context = calling_context(frame_url, local_scheme);
    cache.url = frame_url;
    cache.valid = true;
  }
  return cache.context;
}

namespace {

// Reads `text` into `call`; the failure text when it is no call.
std::optional<std::string> read_call(std::string_view text, std::string_view local_scheme,
                                     CallerCache* cache, Call& call) {
  std::string_view rest = text, frame_url, id, kind, name_json;
  if (!take_line(rest, frame_url) || !take_line(rest, id) || !take_line(rest, kind) ||
      !take_line(rest, name_json)) {
    return malformed("");
  }

  const auto name = parse_json(name_json);
  if (!name || !name->is_string()) return malformed("the command name is not a string");

  call.name = name->get<std::string>();
  if (kind == "j") {
    auto args = parse_json(rest);
    if (!args) {
      return malformed("the arguments are nested deeper than " + std::to_string(kMaxJsonDepth) +
                       " levels");
    }
    if (args->is_discarded()) return malformed("the arguments are not JSON");
    call.payload = std::move(*args);
  } else if (kind == "b") {
    auto bytes = text::decode_base64_strict(rest);
    if (!bytes) return malformed("the byte body is not base64");
    call.payload = std::move(*bytes);
  } else {
    return malformed("unknown body kind");
  }
  if (const std::size_t tab = frame_url.find('\t'); tab != std::string_view::npos) {
    call.document = std::string(frame_url.substr(tab + 1));
    frame_url = frame_url.substr(0, tab);
  }
  call.caller = cache ? calling_context(frame_url, local_scheme, *cache)
                      : calling_context(frame_url, local_scheme);
  return std::nullopt;
}

}  // namespace

std::expected<Call, std::string> parse_call(std::string_view text, std::string_view local_scheme,
                                            CallerCache* cache) {
  // Built where it is returned: a call is moved once, into the router, not on the way there.
  std::expected<Call, std::string> parsed(std::in_place);
  if (auto failure = read_call(text, local_scheme, cache, *parsed))
    parsed = std::unexpected(std::move(*failure));
  return parsed;
}

std::optional<EventRequest> parse_event_request(std::string_view text) {
  EventRequest request;
  if (!take_line(text, request.frame_url)) return std::nullopt;
  request.token = text;
  return request;
}

std::string_view call_id(std::string_view text) {
  std::string_view frame_url, id;
  if (!take_line(text, frame_url) || !take_line(text, id)) return {};
  return id;
}

std::string encode_answer(std::string_view id, const Answer& answer) {
  std::string text;
  text.reserve(id.size() + answer.json.size() + 3);
  text += id;
  text += answer.ok ? "\n1\n" : "\n0\n";
  text += answer.json;
  return text;
}

}  // namespace shell::ipc
