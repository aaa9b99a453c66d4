// bench_update [MiB] — stages an installer of MiB (default 256) in 1 MiB pieces through chunk and
// has `base64 -d` decode the same data into a file; then verifies the file and has `minisign -V`
// verify it. Each side runs three times; the best run counts. Files go to $TMPDIR (or /tmp).
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "src/update/staging.h"
#include "src/update/verify.h"
#include "tests/support/windowless_host.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class NoopHost : public talvo_test::WindowlessHost {
 public:
  void emit_all(std::string_view, std::string_view payload) override { last_size = payload.size(); }
  std::size_t last_size = 0;
};

std::string base64(const unsigned char* p, std::size_t n, std::size_t wrap) {
  static constexpr char k[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve(n / 3 * 4 + 4 + (wrap ? n / wrap * 2 : 0));
  std::size_t column = 0;
  auto put = [&](char c) {
    out.push_back(c);
    if (wrap && ++column == wrap) {
      out.push_back('\n');
      column = 0;
    }
  };
  std::size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    unsigned v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
    put(k[v >> 18]), put(k[(v >> 12) & 63]), put(k[(v >> 6) & 63]), put(k[v & 63]);
  }
  if (n - i == 1) {
    unsigned v = p[i] << 16;
    put(k[v >> 18]), put(k[(v >> 12) & 63]), put('='), put('=');
  } else if (n - i == 2) {
    unsigned v = (p[i] << 16) | (p[i + 1] << 8);
    put(k[v >> 18]), put(k[(v >> 12) & 63]), put(k[(v >> 6) & 63]), put('=');
  }
  if (wrap && column) out.push_back('\n');
  return out;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Wall time of a shell command, or a negative number when it failed.
double run_timed(const std::string& command) {
  auto start = Clock::now();
  int status = std::system(command.c_str());
  double t = seconds_since(start);
  return (status == 0) ? t : -1.0;
}

double best(std::vector<double> runs) {
  if (std::any_of(runs.begin(), runs.end(), [](double t) { return t < 0; })) return -1;
  return *std::min_element(runs.begin(), runs.end());
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
  const std::size_t piece = 1 << 20;
  const char* tmp = std::getenv("TMPDIR");
  const fs::path work = fs::path(tmp && *tmp ? tmp : "/tmp") / ("talvo-bench-" + std::to_string(::getpid()));
  fs::create_directories(work);

  // The installer: pseudo-random bytes, so nothing compresses or repeats.
  std::vector<unsigned char> data(mib * piece);
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  for (auto& b : data) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    b = static_cast<unsigned char>(x >> 32);
  }
  std::vector<std::string> pieces;
  for (std::size_t at = 0; at < data.size(); at += piece) pieces.push_back(base64(data.data() + at, piece, 0));
  {
    std::ofstream out(work / "installer.b64", std::ios::binary);
    const std::string all = base64(data.data(), data.size(), 76);  // as `base64` itself writes it
    out.write(all.data(), static_cast<std::streamsize>(all.size()));
  }
  const double megabytes = static_cast<double>(data.size()) / 1e6;

  // Chunk: decode, append, event to a host that does nothing.
  ::setenv("TMPDIR", work.c_str(), 1);
  auto host = std::make_shared<NoopHost>();
  shell::AppHandle app(host);
  std::vector<double> ours, theirs;
  std::string staged;
  // One slot for every run, as one program's: each begin replaces the file before it, and the
  // last stays until the slot ends, after its signature is checked below.
  update::StagingSlot slot;
  for (int run = 0; run < 3; ++run) {
    auto path = update::begin(slot, "Tool.AppImage", data.size(), std::nullopt);
    if (!path) return std::fprintf(stderr, "begin: %s\n", path.error().c_str()), 1;
    staged = *path;
    auto start = Clock::now();
    for (const auto& text : pieces) {
      auto received = update::chunk(app, slot, text);
      if (!received) return std::fprintf(stderr, "chunk: %s\n", received.error().c_str()), 1;
    }
    ours.push_back(seconds_since(start));
    theirs.push_back(run_timed("base64 -d < '" + (work / "installer.b64").string() + "' > '" +
                               (work / "reference.bin").string() + "'"));
  }
  if (fs::file_size(staged) != data.size() || fs::file_size(work / "reference.bin") != data.size()) {
    return std::fprintf(stderr, "sizes differ\n"), 1;
  }
  const double t_chunk = best(ours), t_b64 = best(theirs);
  std::printf("chunk   %zu MiB in 1 MiB pieces: %.3f s, %.0f MB/s\n", mib, t_chunk, megabytes / t_chunk);
  std::printf("base64 -d same data to a file:  %.3f s, %.0f MB/s\n", t_b64, megabytes / t_b64);
  std::printf("chunk / base64 -d throughput:   %.2fx\n", t_b64 / t_chunk);

  // Verification of the staged file against the test key, next to minisign -V.
  const fs::path keys = TALVO_BENCH_KEYS;
  const fs::path sig = work / "installer.minisig";
  if (std::system(("minisign -S -q -s '" + (keys / "test.key").string() + "' -m '" + staged + "' -x '" +
                   sig.string() + "' </dev/null").c_str()) != 0) {
    return std::fprintf(stderr, "minisign could not sign\n"), 1;
  }
  std::string sig_text;
  {
    std::ifstream in(sig, std::ios::binary);
    sig_text.assign(std::istreambuf_iterator<char>(in), {});
  }
  std::string pub;
  {
    std::ifstream in(keys / "test.pub");
    std::getline(in, pub);
    std::getline(in, pub);
  }
  ours.clear();
  theirs.clear();
  for (int run = 0; run < 3; ++run) {
    auto start = Clock::now();
    auto verified = update::verify_file(staged, sig_text, {pub, 0});
    ours.push_back(seconds_since(start));
    if (!verified) return std::fprintf(stderr, "verify: %s\n", verified.error().c_str()), 1;
    theirs.push_back(run_timed("minisign -V -q -P '" + pub + "' -m '" + staged + "' -x '" + sig.string() + "'"));
  }
  const double t_verify = best(ours), t_minisign = best(theirs);
  std::printf("verify  %zu MiB: %.3f s, %.0f MB/s\n", mib, t_verify, megabytes / t_verify);
  std::printf("minisign -V same file: %.3f s, %.0f MB/s\n", t_minisign, megabytes / t_minisign);
  std::printf("verify / minisign -V speed:     %.2fx\n", t_minisign / t_verify);

  fs::remove_all(work);
  return (t_b64 / t_chunk >= 2.0 && t_minisign / t_verify >= 1.0) ? 0 : 2;
}
