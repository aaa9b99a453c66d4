// Stand-in for `which` and `spd-say`. Its wrapper runs it as `fake <wrapper path> <args...>`.
// Each run appends one JSON line to $TALVO_FAKE_LOG: the tool, its pid, its arguments and where
// its standard streams lead.
//   which:   exits 0 iff asked for "spd-say" and an executable spd-say sits next to its wrapper
//            ($TALVO_FAKE_WHICH_STATUS, when set, is the exit status instead); first sleeps
//            $TALVO_FAKE_WHICH_SLEEP_MS milliseconds, when set.
//   spd-say: exits with $TALVO_FAKE_SPD_STATUS (default 0); a cancel run ("-C") first sleeps
//            $TALVO_FAKE_SPD_CANCEL_SLEEP_MS milliseconds, when set.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

namespace fs = std::filesystem;

namespace {

std::string stream_target(int fd) {
  std::error_code ec;
  auto target = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
  return ec ? std::string("closed") : target.string();
}

int status_from_env(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value ? std::atoi(value) : fallback;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 120;
  const fs::path wrapper = argv[1];
  const std::string tool = wrapper.filename().string();
  nlohmann::json record{{"tool", tool},
                        {"pid", getpid()},
                        {"args", nlohmann::json::array()},
                        {"in", stream_target(0)},
                        {"out", stream_target(1)},
                        {"err", stream_target(2)}};
  for (int i = 2; i < argc; ++i) record["args"].push_back(std::string(argv[i]));
  if (const char* log = std::getenv("TALVO_FAKE_LOG")) {
    const std::string line = record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
      (void)!write(fd, line.data(), line.size());
      close(fd);
    }
  }
  const bool cancel = tool == "spd-say" && argc == 3 && std::string(argv[2]) == "-C";
  if (const char* sleep_ms = std::getenv(tool == "which" ? "TALVO_FAKE_WHICH_SLEEP_MS"
                                         : cancel        ? "TALVO_FAKE_SPD_CANCEL_SLEEP_MS"
                                                         : "TALVO_FAKE_NO_SLEEP")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(sleep_ms)));
  }
  if (tool == "which") {
    if (std::getenv("TALVO_FAKE_WHICH_STATUS")) return status_from_env("TALVO_FAKE_WHICH_STATUS", 1);
    if (argc != 3 || std::string(argv[2]) != "spd-say") return 1;
    return access((wrapper.parent_path() / "spd-say").c_str(), X_OK) == 0 ? 0 : 1;
  }
  return status_from_env("TALVO_FAKE_SPD_STATUS", 0);
}
