// Throughput of the URL parser over URLs of the kinds the shell sees: the panel URL, calling
// pages' URLs with paths and queries, local-origin URLs, and a few odder ones.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "url/url.h"

namespace {

const std::vector<std::string>& mix() {
  static const std::vector<std::string> urls = {
      "https://app.talvo.io/app/water?standalone=1",
      "https://app.talvo.io/app/water/reports/2026/12?view=week&unit=m3#chart",
      "https://cdn.talvo.io/static/js/main.3f9a1c.js",
      "https://eu.app.talvo.io:8443/api/v2/sites/17/readings?from=2026-12-01&to=2026-12-31",
      "http://localhost:5173/src/App.tsx?t=1735620000",
      "talvo://localhost/index.html",
      "https://user:secret@example.com/path/../other/./file.html?q=a+b&r=%20#top",
      "http://192.168.1.20:8080/",
      "http://[2001:db8::8a2e:370:7334]/status",
      "https://m\xC3\xBCnchen.example/stra\xC3\x9F" "e?x=\xC3\xBC",
      "file:///C:/Users/talvo/Downloads/installer.msi",
      "data:text/html,<p>hi</p>",
      "blob:https://app.talvo.io/6e2b1f3a-1c2d-4e5f-8a9b-0c1d2e3f4a5b",
      "mailto:support@talvo.io?subject=Water%20panel",
  };
  return urls;
}

void BM_ParseMix(benchmark::State& state) {
  const auto& urls = mix();
  std::size_t bytes = 0;
  for (const auto& u : urls) bytes += u.size();
  for (auto _ : state) {
    for (const auto& u : urls) {
      auto parsed = url::parse(u);
      benchmark::DoNotOptimize(parsed);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * urls.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_ParseMix);

void BM_ParsePanelUrl(benchmark::State& state) {
  const std::string u = "https://app.talvo.io/app/water?standalone=1";
  for (auto _ : state) {
    auto parsed = url::parse(u);
    benchmark::DoNotOptimize(parsed);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_ParsePanelUrl);

// Hosts that take the IDNA path (non-ASCII labels) next to ones of the ASCII fast path.
void BM_ParseHosts(benchmark::State& state, const std::vector<std::string>& urls) {
  for (auto _ : state) {
    for (const auto& u : urls) {
      auto parsed = url::parse(u);
      benchmark::DoNotOptimize(parsed);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * urls.size()));
}
BENCHMARK_CAPTURE(BM_ParseHosts, Idna, std::vector<std::string>{
    "https://m\xC3\xBCnchen.example/", "https://b\xC3\xBC" "cher.de/", "https://\xE2\x98\x83.example/",
    "https://\xD8\xA7\xD9\x84\xD8\xB9\xD8\xB1\xD8\xA8\xD9\x8A\xD8\xA9.example/",
    "https://\xE4\xBE\x8B\xE3\x81\x88.\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88/"});
BENCHMARK_CAPTURE(BM_ParseHosts, Ascii, std::vector<std::string>{
    "https://muenchen.example/", "https://xn--bcher-kva.de/", "https://EU.App.Talvo.IO/", "https://a-b.c--d.example/",
    "https://cdn.talvo.io/"});

// A host of many non-ASCII labels, which ICU alone rewrites in time quadratic in their number.
void BM_ParseManyIdnaLabels(benchmark::State& state) {
  const auto labels = static_cast<std::size_t>(state.range(0));
  std::string u = "https://";
  for (std::size_t i = 0; i < labels; ++i) u += i == 0 ? "\xC3\xBC" : ".\xC3\xBC";
  u += "/";
  for (auto _ : state) {
    auto parsed = url::parse(u);
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * u.size()));
  state.SetLabel(std::to_string(labels) + " labels");
}
BENCHMARK(BM_ParseManyIdnaLabels)->Arg(1000)->Arg(10000)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond);

void BM_ParseRelative(benchmark::State& state) {
  const auto base = url::parse("https://app.talvo.io/app/water/reports/index.html?x=1");
  const std::vector<std::string> refs = {"../static/app.js", "?view=day", "#top", "/api/v2/sites", "//cdn.talvo.io/x.css"};
  for (auto _ : state) {
    for (const auto& r : refs) {
      auto parsed = url::parse(r, &*base);
      benchmark::DoNotOptimize(parsed);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * refs.size()));
}
BENCHMARK(BM_ParseRelative);

void BM_Href(benchmark::State& state) {
  const auto u = url::parse("https://eu.app.talvo.io:8443/api/v2/sites/17/readings?from=2026-12-01#x");
  for (auto _ : state) {
    auto href = u->href();
    benchmark::DoNotOptimize(href);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_Href);

}  // namespace
