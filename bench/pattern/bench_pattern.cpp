// The access check tests every page call's URL against the remote patterns, so test() is on
// the path of every command. Measured both from a parsed URL (what the shell holds) and from a
// string (parse included), for the two policy patterns and one pattern with a regexp group;
// and making a pattern, with and without regexp groups.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string_view>
#include <vector>

#include "url/pattern.h"
#include "url/url.h"

namespace {

// Counts heap allocations, so that the parsed-URL runs can report how many a test() costs
// (the policy patterns should cost none).
std::atomic<std::size_t> g_allocations{0};

}  // namespace

// GCC sees the malloc/free pair under operator new/delete as mismatched once they are inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

constexpr std::string_view kUrls[] = {
    "https://app.talvo.test/app/water?standalone=1",
    "https://app.talvo.test/app/water/settings/units?standalone=1#metric",
    "https://reports.talvo.test/api/v2/plants/17/readings?from=2026-01-01&to=2026-12-31",
    "https://a.b.talvo.test/",
    "https://talvo.test/",
    "https://xtalvo.test/login",
    "http://app.talvo.test/app/water",
    "https://app.talvo.test:8443/app/water",
};

url::Pattern policy_pattern(std::string_view constructor_string) {
  auto parsed = url::Pattern::parse(constructor_string);
  if (!parsed) std::abort();
  const auto star_if = [](const std::string& v, bool b) { return b ? std::string("*") : v; };
  auto built = url::Pattern::from_init(
      {.protocol = parsed->protocol(), .username = parsed->username(), .password = parsed->password(),
       .hostname = parsed->hostname(), .port = parsed->port(),
       .pathname = star_if(parsed->pathname(), parsed->pathname().empty() || parsed->pathname() == "/"),
       .search = star_if(parsed->search(), parsed->search().empty()),
       .hash = star_if(parsed->hash(), parsed->hash().empty())});
  if (!built) std::abort();
  return *built;
}

std::vector<url::Url> parsed_urls() {
  std::vector<url::Url> urls;
  for (const std::string_view u : kUrls) {
    auto p = url::parse(u);
    if (!p) std::abort();
    urls.push_back(std::move(*p));
  }
  return urls;
}

void run_parsed(benchmark::State& state, const url::Pattern& pattern) {
  const std::vector<url::Url> urls = parsed_urls();
  std::size_t matched = 0;
  const std::size_t allocations_before = g_allocations.load();
  for (auto _ : state) {
    for (const url::Url& u : urls) matched += pattern.test(u);
  }
  const std::size_t allocations = g_allocations.load() - allocations_before;
  benchmark::DoNotOptimize(matched);
  const auto tests = static_cast<double>(state.iterations() * urls.size());
  state.SetItemsProcessed(static_cast<std::int64_t>(tests));
  state.counters["allocs_per_test"] = static_cast<double>(allocations) / tests;
}

void run_strings(benchmark::State& state, const url::Pattern& pattern) {
  std::size_t matched = 0;
  for (auto _ : state) {
    for (const std::string_view u : kUrls) matched += pattern.test(u);
  }
  benchmark::DoNotOptimize(matched);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * std::size(kUrls)));
}

void BM_ServerOrigin_ParsedUrl(benchmark::State& state) { run_parsed(state, policy_pattern("https://app.talvo.test")); }
void BM_Subdomains_ParsedUrl(benchmark::State& state) { run_parsed(state, policy_pattern("https://*.talvo.test")); }
void BM_ServerOrigin_String(benchmark::State& state) { run_strings(state, policy_pattern("https://app.talvo.test")); }
void BM_Subdomains_String(benchmark::State& state) { run_strings(state, policy_pattern("https://*.talvo.test")); }
// For comparison: a component that needs the regular expression engine.
void BM_RegexpGroup_ParsedUrl(benchmark::State& state) {
  auto p = url::Pattern::parse("https://:sub.talvo.test/app/:page([a-z]+)*");
  if (!p) std::abort();
  run_parsed(state, *p);
}
// Named groups and repeats without regexps stay on the direct matcher.
void BM_NamedGroups_ParsedUrl(benchmark::State& state) {
  auto p = url::Pattern::parse("https://{:sub.}*talvo.test/:area/*/:leaf?");
  if (!p) std::abort();
  run_parsed(state, *p);
}

// Making patterns: the policy's at start-up, and regexp groups, whose engine builds a table per
// bracket expression or class escape.
void run_parse(benchmark::State& state, std::string_view constructor_string) {
  const std::size_t allocations_before = g_allocations.load();
  for (auto _ : state) {
    auto p = url::Pattern::parse(constructor_string);
    if (!p) std::abort();
    benchmark::DoNotOptimize(p);
  }
  state.counters["allocs_per_parse"] =
      static_cast<double>(g_allocations.load() - allocations_before) / static_cast<double>(state.iterations());
}
void BM_Parse_Subdomains(benchmark::State& state) { run_parse(state, "https://*.talvo.test"); }
void BM_Parse_RegexpGroups(benchmark::State& state) {
  run_parse(state, "https://:sub.talvo.test/app/:page([a-z]+)/:id(\\d+)*");
}

BENCHMARK(BM_ServerOrigin_ParsedUrl);
BENCHMARK(BM_Subdomains_ParsedUrl);
BENCHMARK(BM_ServerOrigin_String);
BENCHMARK(BM_Subdomains_String);
BENCHMARK(BM_RegexpGroup_ParsedUrl);
BENCHMARK(BM_NamedGroups_ParsedUrl);
BENCHMARK(BM_Parse_Subdomains);
BENCHMARK(BM_Parse_RegexpGroups);

}  // namespace
