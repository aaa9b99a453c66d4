// Every page can send any text to the transport. parse_call, with its short ways for the
// usual argument texts, must give what a plain reading with the general JSON reader gives: the
// same record, or the same refusal, whether the caller cache holds the frame or not.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "shell/ipc/message.h"
#include "url/url.h"
#include "tests/support/fuzz_reference.h"

namespace {

using fuzz_reference::check;

using nlohmann::json;

constexpr std::string_view kLocalScheme = "talvo";

// The transport's limit on how deep argument texts nest, and its refusal of deeper ones;
// depth 0 is no limit.
struct NestingLimit {
  std::size_t depth;
  std::string_view refusal;
};
constexpr NestingLimit kNesting{.depth = 256,
                                 .refusal = "malformed command message: the arguments are nested deeper than 256 levels"};

std::string malformed(std::string_view why) {
  return why.empty() ? std::string("malformed command message") : "malformed command message: " + std::string(why);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a "\uXXXX" escape at `at`, or -1.
int unit_at(std::string_view text, std::size_t at) {
  if (text.size() < at + 6 || text[at] != '\\' || text[at + 1] != 'u') return -1;
  int unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    const int v = hex_value(text[i]);
    if (v < 0) return -1;
    unit = unit * 16 + v;
  }
  return unit;
}

// A JavaScript string may hold half a surrogate pair, which JSON.stringify writes as a lone
// escape; inside strings each such half reads as U+FFFD.
std::string lone_halves_replaced(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (!in_string || (c != '\\' && c != '"')) {
      in_string = in_string || c == '"';
      out += c;
      ++i;
      continue;
    }
    if (c == '"') {
      in_string = false;
      out += c;
      ++i;
      continue;
    }
    const int unit = unit_at(text, i);
    if (unit < 0) {  // a two-character escape, or a broken one the reader refuses
      out += text.substr(i, 2);
      i += 2;
      continue;
    }
    const bool high = unit >= 0xD800 && unit <= 0xDBFF, low = unit >= 0xDC00 && unit <= 0xDFFF;
    if (high) {
      const int next = unit_at(text, i + 6);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        out += text.substr(i, 12);
        i += 12;
        continue;
      }
    }
    out += high || low ? std::string_view("\\ufffd") : text.substr(i, 6);
    i += 6;
  }
  return out;
}

// The general reader, for JSON as the RFC has it: the reader itself would stop at a NUL byte
// and take what came before it for the whole text.
json general(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return json(json::value_t::discarded);
  return json::parse(lone_halves_replaced(text), nullptr, /*allow_exceptions=*/false);
}

// How deep arrays and objects nest, strings left out.
std::size_t nesting_of(std::string_view text) {
  std::size_t depth = 0, deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

// Groups of four, "=" or "==" only at the very end; the bits padding drops are not looked at.
std::optional<shell::Bytes> base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  const std::size_t pad = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
  shell::Bytes out;
  std::uint32_t bits = 0;
  int count = 0;
  for (const char c : text.substr(0, text.size() - pad)) {
    const int v = fuzz_reference::base64_value(static_cast<unsigned char>(c));
    if (v < 0) return std::nullopt;
    bits = (bits << 6 | static_cast<std::uint32_t>(v)) & 0xFFFF;
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<std::uint8_t>(bits >> count));
    }
  }
  return out;
}

struct Lines {
  std::string_view frame_url, id, kind, name, body;
};

// url, id, kind and name, each ended by a LF; the body is all the rest.
std::optional<Lines> split(std::string_view text) {
  std::string_view parts[4];
  for (std::string_view& part : parts) {
    const std::size_t nl = text.find('\n');
    if (nl == std::string_view::npos) return std::nullopt;
    part = text.substr(0, nl);
    text = text.substr(nl + 1);
  }
  return Lines{parts[0], parts[1], parts[2], parts[3], text};
}

std::expected<shell::ipc::Call, std::string> reference(std::string_view text) {
  const auto lines = split(text);
  if (!lines) return std::unexpected(malformed(""));
  const json name = general(lines->name);
  if (!name.is_string()) return std::unexpected(malformed("the command name is not a string"));
  shell::ipc::Call message;
  message.name = name.get<std::string>();
  if (lines->kind == "j") {
    // A text with a raw NUL is no JSON however deep it nests.
    if (kNesting.depth != 0 && lines->body.find('\0') == std::string_view::npos &&
        nesting_of(lines->body) > kNesting.depth) {
      return std::unexpected(std::string(kNesting.refusal));
    }
    json args = general(lines->body);
    if (args.is_discarded()) return std::unexpected(malformed("the arguments are not JSON"));
    message.payload = std::move(args);
  } else if (lines->kind == "b") {
    auto bytes = base64(lines->body);
    if (!bytes) return std::unexpected(malformed("the byte body is not base64"));
    message.payload = std::move(*bytes);
  } else {
    return std::unexpected(malformed("unknown body kind"));
  }
  // The first line is the URL, then (after a tab) the relay's id for its document.
  std::string_view frame_url = lines->frame_url;
  if (auto tab = frame_url.find('\t'); tab != std::string_view::npos) {
    message.document = std::string(frame_url.substr(tab + 1));
    frame_url = frame_url.substr(0, tab);
  }
  // A remote caller whose URL parses carries the parse, which the access check then uses.
  auto frame = url::parse(frame_url);
  message.caller.local = frame && frame->record().scheme == kLocalScheme;
  message.caller.url = std::string(frame_url);
  if (frame && !message.caller.local) message.caller.parsed_url = std::make_shared<const url::Url>(std::move(*frame));
  return message;
}

std::string describe(const std::expected<shell::ipc::Call, std::string>& result) {
  if (!result) return "refusal '" + result.error() + "'";
  std::string text = "name '" + result->name + "', ";
  if (const auto* value = std::get_if<json>(&result->payload)) {
    text += "JSON " + value->dump(-1, ' ', false, json::error_handler_t::replace);
  } else {
    text += std::to_string(std::get<shell::Bytes>(result->payload).size()) + " bytes";
  }
  return text + (result->caller.local ? ", local caller" : ", remote caller ") + result->caller.url +
         ", document '" + result->document + "'";
}

bool same(const std::expected<shell::ipc::Call, std::string>& got,
          const std::expected<shell::ipc::Call, std::string>& want) {
  if (got.has_value() != want.has_value()) return false;
  if (!got) return got.error() == want.error();
  if (got->name != want->name || got->document != want->document ||
      got->payload.index() != want->payload.index())
    return false;
  if (const auto* value = std::get_if<json>(&got->payload)) {
    const json& expected = std::get<json>(want->payload);
    // == takes 1 and 1.0 for equal; the texts tell them apart.
    if (*value != expected || value->type() != expected.type() || value->dump() != expected.dump()) return false;
  } else if (std::get<shell::Bytes>(got->payload) != std::get<shell::Bytes>(want->payload)) {
    return false;
  }
  const auto& a = got->caller;
  const auto& b = want->caller;
  if (a.local != b.local || a.url != b.url || (a.parsed_url == nullptr) != (b.parsed_url == nullptr)) return false;
  return a.parsed_url == nullptr || a.parsed_url->href() == b.parsed_url->href();
}

void check_same(const std::expected<shell::ipc::Call, std::string>& got,
                const std::expected<shell::ipc::Call, std::string>& want, const char* what) {
  if (same(got, want)) return;
  std::fprintf(stderr, "%s:\n  got  %s\n  want %s\n", what, describe(got).c_str(), describe(want).c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);  // exact-size copy for ASan
  const auto want = reference(text);
  // Through a cache that holds another frame's context, as the transport's does, then this one's.
  static const shell::ipc::CallerCache kOtherFrame = [] {
    shell::ipc::CallerCache cache;
    cache.url = "https://app.talvo.test/app/water";
    cache.context = shell::ipc::calling_context(cache.url, kLocalScheme);
    cache.valid = true;
    return cache;
  }();
  shell::ipc::CallerCache cache = kOtherFrame;
  check_same(shell::ipc::parse_call(text, kLocalScheme, &cache), want, "parse_call, cache missed");
  check_same(shell::ipc::parse_call(text, kLocalScheme, &cache), want, "parse_call, cache hit");

  const auto lines = split(text);
  const std::size_t first = text.find('\n');
  const std::size_t second = first == std::string::npos ? first : text.find('\n', first + 1);
  const std::string_view id = second == std::string::npos
                                  ? std::string_view()
                                  : std::string_view(text).substr(first + 1, second - first - 1);
  check(shell::ipc::call_id(text) == id, "call_id");
  check(!lines || lines->id == id, "the id line of a call");
  return 0;
}
