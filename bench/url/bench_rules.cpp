// The navigation rules' verdict on the URLs a page can make, as the shell asks it for every
// navigation, frames included, on the GUI thread: the panel URL, and URLs of 100 MiB (a data:
// URL a frame loads, a panel URL with a huge query).
#include <benchmark/benchmark.h>

#include <string>

#include "shell/navigation/navigation.h"

namespace {

url::Pattern origin(const char* hostname) {
  url::PatternInit init;
  init.protocol = "https";
  init.hostname = hostname;
  init.port = "";
  init.pathname = "*";
  init.search = "*";
  init.hash = "*";
  return *url::Pattern::from_init(init);
}

const shell::navigation::Trust& trust() {
  static const shell::navigation::Trust t{{origin("app.talvo.io"), origin("*.talvo.io")}, {}};
  return t;
}

std::string sized(std::string start, std::size_t size) {
  start.resize(size, 'a');
  return start;
}

void BM_Judge(benchmark::State& state, const std::string& url) {
  for (auto _ : state) {
    auto verdict = shell::navigation::judge(trust(), url, "talvo");
    benchmark::DoNotOptimize(verdict);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * url.size()));
}
BENCHMARK_CAPTURE(BM_Judge, PanelUrl, std::string("https://app.talvo.io/app/water?standalone=1"))
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Judge, DataUrl100MiB, sized("data:text/html,", 100u << 20))
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Judge, PanelQuery100MiB, sized("https://app.talvo.io/app/water?q=", 100u << 20))
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Judge, DataUrl2MiB, sized("data:text/html,", 2u << 20))
    ->Unit(benchmark::kMillisecond);

}  // namespace
