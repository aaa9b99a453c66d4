// The native share of one page call: parsing the relay's text, the caller's context and the
// router (access check, handler, answer), without the web view around them.

#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <utility>

#include "shell/ipc/message.h"
#include "shell/ipc/router.h"
#include "tests/support/windowless_host.h"
#include "url/pattern.h"

namespace {

// A router for one command, "noop", granted by `grant` and answered with null at once.
struct NoopRouter {
  explicit NoopRouter(shell::acl::Grant grant)
      : router([](shell::Invocation& inv) {
                 inv.resolve_json("null");
                 return true;
               },
               shell::AppHandle(std::make_shared<talvo_test::WindowlessHost>(policy_of(std::move(grant))))) {}
  static shell::Context policy_of(shell::acl::Grant grant) {
    shell::Context context;
    context.policy.allowed["noop"].push_back(std::move(grant));
    return context;
  }
  shell::ipc::Router router;
};

void BM_ParseMessage(benchmark::State& state) {
  const std::string text = "https://app.talvo.test/app/water?standalone=1\n17\nj\n\"noop\"\n{}";
  for (auto _ : state) {
    auto m = shell::ipc::parse_call(text, "talvo");
    benchmark::DoNotOptimize(m);
  }
}
BENCHMARK(BM_ParseMessage);

// As the transport calls it: the same frame calling again skips parsing its URL.
void BM_ParseMessageCachedCaller(benchmark::State& state) {
  const std::string text = "https://app.talvo.test/app/water?standalone=1\n17\nj\n\"noop\"\n{}";
  shell::ipc::CallerCache cache;
  for (auto _ : state) {
    auto m = shell::ipc::parse_call(text, "talvo", &cache);
    benchmark::DoNotOptimize(m);
  }
}
BENCHMARK(BM_ParseMessageCachedCaller);

void BM_CallingContext(benchmark::State& state) {
  for (auto _ : state) {
    auto c = shell::ipc::calling_context("https://app.talvo.test/app/water?standalone=1", "talvo");
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_CallingContext);

void BM_RouteLocalNoop(benchmark::State& state) {
  NoopRouter noop(shell::acl::Grant{std::nullopt, {"main"}, {}});
  std::size_t answered = 0;
  for (auto _ : state) {
    noop.router.route(
        shell::ipc::Call{"noop", nlohmann::json::object(), {true, "talvo://localhost/"},
                         shell::Reply("noop", [&](shell::Answer a) { answered += a.json.size(); })},
        "main");
  }
  benchmark::DoNotOptimize(answered);
}
BENCHMARK(BM_RouteLocalNoop);

// The panel's case: a remote caller, judged against a remote grant, its context made once
// by the transport's cache (so the check is handed the URL parsed) or bare (the check parses).
void BM_RouteRemoteNoop(benchmark::State& state) {
  const bool handed_parsed = state.range(0) != 0;
  NoopRouter noop(
      shell::acl::Grant{*url::Pattern::parse("https://app.talvo.test/*"), {"main"}, {}});
  const std::string url = "https://app.talvo.test/app/water?standalone=1";
  shell::acl::CallingContext caller =
      handed_parsed ? shell::ipc::calling_context(url, "talvo")
                    : shell::acl::CallingContext{false, url};
  std::size_t answered = 0;
  for (auto _ : state) {
    noop.router.route(
        shell::ipc::Call{"noop", nlohmann::json::object(), caller,
                         shell::Reply("noop", [&](shell::Answer a) { answered += a.ok ? 1 : 0; })},
        "main");
  }
  if (answered != static_cast<std::size_t>(state.iterations())) state.SkipWithError("refused");
}
BENCHMARK(BM_RouteRemoteNoop)->Arg(0)->Arg(1);

void BM_Parse1MiBString(benchmark::State& state) {
  const std::string text =
      "talvo://localhost/\n1\nj\n\"noop\"\n{\"text\":\"" + std::string(1 << 20, 'a') + "\"}";
  for (auto _ : state) {
    auto m = shell::ipc::parse_call(text, "talvo");
    benchmark::DoNotOptimize(m);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (1 << 20));
}
BENCHMARK(BM_Parse1MiBString)->Unit(benchmark::kMillisecond);

void BM_Parse1MiBBytes(benchmark::State& state) {
  std::string b64;
  for (int i = 0; i < (1 << 20) / 3 + 1; ++i) b64 += "AAEC";
  const std::string text = "talvo://localhost/\n1\nb\n\"noop\"\n" + b64;
  for (auto _ : state) {
    auto m = shell::ipc::parse_call(text, "talvo");
    benchmark::DoNotOptimize(m);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (1 << 20));
}
BENCHMARK(BM_Parse1MiBBytes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
