// Parses arbitrary bytes, alone and against a few bases, and checks that a parsed URL's href
// parses again to the same href and record. Also drives the state-override entry point, and
// checks that a URL as it is shown is well-formed UTF-8 without controls and still leads where
// the URL does.
#include <cstddef>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "text/utf8.h"
#include "url/readable.h"
#include "url/url.h"

namespace {

void check_idempotent(const url::Url& u) {
  const std::string href = u.href();
  auto again = url::parse(href);
  if (!again) {
    std::fprintf(stderr, "href does not reparse: %s (%.*s)\n", href.c_str(),
                 static_cast<int>(again.error().name().size()), again.error().name().data());
    std::abort();
  }
  if (again->href() != href || !(again->record() == u.record())) {
    std::fprintf(stderr, "href not idempotent: %s -> %s\n", href.c_str(), again->href().c_str());
    std::abort();
  }
  // The getters must not trip over any record the parser makes.
  (void)u.origin();
  (void)u.host();
  (void)u.pathname();
  (void)u.search();
  (void)u.hash();
}

// `s` with the hex digits of each escape in upper case: "%d9" and "%D9" are one byte.
std::string upper_escapes(std::string s) {
  for (std::size_t at = 0; at + 2 < s.size(); ++at) {
    if (s[at] != '%' || !std::isxdigit(static_cast<unsigned char>(s[at + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(s[at + 2])))
      continue;
    s[at + 1] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[at + 1])));
    s[at + 2] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[at + 2])));
    at += 2;
  }
  return s;
}

void check_readable(std::string_view input, const url::Url* parsed) {
  const std::string shown = url::readable(input);
  if (!text::is_valid_utf8(shown)) {
    std::fprintf(stderr, "shown URL is not UTF-8: %s\n", shown.c_str());
    std::abort();
  }
  for (std::size_t at = 0; at < shown.size();) {
    const text::DecodedCodePoint d = text::decode_utf8(shown, at);
    const char32_t c = d.code_point;
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || (c >= 0x200E && c <= 0x200F) ||
        (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069)) {
      std::fprintf(stderr, "shown URL holds U+%04X: %s\n", static_cast<unsigned>(c), shown.c_str());
      std::abort();
    }
    at += d.length;
  }
  if (parsed == nullptr) return;
  const std::string href = parsed->href();
  if (href != input) return;
  auto again = url::parse(shown);
  if (!again || upper_escapes(again->href()) != upper_escapes(href)) {
    std::fprintf(stderr, "shown URL leads elsewhere: %s -> %s -> %s\n", href.c_str(),
                 shown.c_str(), again ? again->href().c_str() : "(fails)");
    std::abort();
  }
}

const char* const kBases[] = {
    "https://user:pw@app.talvo.io:8443/a/b/c?q#f",
    "file:///C:/dir/file",
    "file://host/dir/",
    "sc://opaque.host/p/q",
    "sc:/p/q",
    "mailto:someone@example.com",
    "http://[::1]/",
};

const url::State kStates[] = {
    url::State::SchemeStart, url::State::Hostname, url::State::Host,     url::State::Port,
    url::State::PathStart,   url::State::OpaquePath, url::State::Query,  url::State::Fragment,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto parsed = url::parse(input);
  if (parsed) {
    check_idempotent(*parsed);
    check_readable(parsed->href(), &*parsed);
  }
  check_readable(input, parsed ? &*parsed : nullptr);
  if (size == 0) return 0;
  // The first byte picks a base and an override state for the rest.
  const std::string_view rest = input.substr(1);
  const auto selector = static_cast<unsigned char>(input[0]);
  auto base = url::parse(kBases[selector % std::size(kBases)]);
  if (!base) std::abort();
  if (auto u = url::parse(rest, &*base)) check_idempotent(*u);
  url::Url target = *base;
  const url::Url before = target;
  const auto state = kStates[(selector / std::size(kBases)) % std::size(kStates)];
  if (!url::parse_with_override(rest, target, state) && !(target == before)) {
    std::fprintf(stderr, "failed override changed the URL\n");
    std::abort();
  }
  (void)url::parse_host(rest, selector & 1);
  return 0;
}
