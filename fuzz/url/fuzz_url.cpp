// Parses arbitrary bytes, alone and against a few bases, and checks that a parsed URL's href
// parses again to the same href and record. Also drives the state-override entry point.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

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
  if (auto u = url::parse(input)) check_idempotent(*u);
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
