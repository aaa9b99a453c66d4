// bench_image — runs each image case (encoded bytes to a resource, and for the accepted ones its
// RGBA read back as the page would get it) in a child process of its own, three times, and
// prints the best wall time of the calls and the most memory they added at their peak. The
// inputs are made before forking: black images, which compress as well as hostile ones do.
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "shell/services/services.h"
#include "tests/support/windowless_host.h"

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

shell::Bytes encoded(const char* format, int width, int height) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  gdk_pixbuf_fill(pixbuf, 0);
  gchar* buffer = nullptr;
  gsize size = 0;
  if (!gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, format, nullptr, nullptr)) std::abort();
  g_object_unref(pixbuf);
  shell::Bytes out(buffer, buffer + size);
  g_free(buffer);
  return out;
}

shell::Bytes text_bytes(const std::string& text) { return shell::Bytes(text.begin(), text.end()); }

struct Case {
  std::string name;
  shell::Bytes input;
};

// A line of /proc/self/status ("VmRSS", "VmHWM"), in KiB.
long status_kib(std::string_view name) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(name) && line.size() > name.size() && line[name.size()] == ':')
      return std::stol(line.substr(name.size() + 1));
  return 0;
}

struct Measured {
  double ms = 0;
  long peak_kib = 0;
};

// The child's part: one call of image.from_bytes, then image.rgba when it gave an image; the
// figures go to `out`. Exits 0 when the image was accepted, 1 when it was refused.
[[noreturn]] void run_case(const Case& c, int out) {
  // Start from what is resident now: freed heap memory handed back, the peak reset to here.
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
  const long before = status_kib("VmRSS");
  const auto start = Clock::now();
  shell::AppHandle app(std::make_shared<talvo_test::WindowlessHost>());
  std::string answer;
  bool ok = false;
  auto call = [&](std::string name, shell::Payload payload) {
    shell::Reply reply(name, [&](shell::Answer a) {
      ok = a.ok;
      answer = std::move(a.json);
    });
    shell::Invocation inv(std::move(name), std::move(payload), "main", app, std::move(reply));
    shell::services::dispatch(inv);
  };
  call("image.from_bytes", c.input);
  int status = 1;
  if (ok) {
    call("image.rgba", json{{"rid", json::parse(answer)}});
    status = ok && answer.size() > 2 ? 0 : 2;
  }
  const Measured m{std::chrono::duration<double, std::milli>(Clock::now() - start).count(),
                   status_kib("VmHWM") - before};
  _exit(write(out, &m, sizeof m) == sizeof m ? status : 3);
}

}  // namespace

int main() {
  const std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="30000" height="30000"/>)";
  const std::vector<Case> cases = {
      {"png 4000x4000", encoded("png", 4000, 4000)},
      {"jpeg 4000x4000", encoded("jpeg", 4000, 4000)},
      {"tiff 4000x4000", encoded("tiff", 4000, 4000)},
      {"svg 30000x30000", text_bytes(svg)},
      {"png 2048x2048", encoded("png", 2048, 2048)},
      {"png 512x512", encoded("png", 512, 512)},
  };
  std::printf("%-28s %10s %8s %12s %s\n", "from_bytes (+ rgba)", "input", "best ms", "peak +MiB", "outcome");
  for (const auto& c : cases) {
    double best_ms = 1e18;
    long peak_kib = 0;
    int status = 0;
    for (int run = 0; run < 3; ++run) {
      int pipe_fds[2];
      if (pipe(pipe_fds) != 0) return 1;
      const pid_t pid = fork();
      if (pid == 0) run_case(c, pipe_fds[1]);
      close(pipe_fds[1]);
      Measured m;
      const bool got = read(pipe_fds[0], &m, sizeof m) == sizeof m;
      close(pipe_fds[0]);
      if (waitpid(pid, &status, 0) != pid) return 1;
      if (!got) continue;
      best_ms = std::min(best_ms, m.ms);
      peak_kib = std::max(peak_kib, m.peak_kib);
    }
    const char* outcome = !WIFEXITED(status)               ? "killed"
                          : WEXITSTATUS(status) == 0       ? "accepted"
                          : WEXITSTATUS(status) == 1       ? "refused"
                                                           : "rgba failed";
    std::printf("%-28s %10zu %8.1f %12.1f %s\n", c.name.c_str(), c.input.size(), best_ms, peak_kib / 1024.0,
                outcome);
  }
  return 0;
}
