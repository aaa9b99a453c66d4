#pragma once
// What the update tests share: a host that records what commands asked of it, a private
// TMPDIR per test, and small file helpers.

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/windowless_host.h"

namespace update::testing_support {

class RecordingHost : public talvo_test::WindowlessHost {
 public:
  using Clock = std::chrono::steady_clock;

  void emit_all(std::string_view event, std::string_view json_payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(event), std::string(json_payload));
    if (throw_on_emit) throw std::runtime_error("no listeners to be had");
  }
  bool request_exit(int code) override {
    std::lock_guard lock(mutex_);
    exits_.push_back({code, Clock::now()});
    changed_.notify_all();
    return deliver_exit;
  }
  void cleanup_before_exit() override {
    std::lock_guard lock(mutex_);
    ++cleanups_;
  }

  std::vector<std::pair<std::string, std::string>> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  struct Exit {
    int code;
    Clock::time_point at;
  };
  std::vector<Exit> exits() {
    std::lock_guard lock(mutex_);
    return exits_;
  }
  // The first exit request, waiting up to `limit` for it.
  std::optional<Exit> wait_for_exit(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return !exits_.empty(); });
    if (exits_.empty()) return std::nullopt;
    return exits_.front();
  }

  int cleanups() {
    std::lock_guard lock(mutex_);
    return cleanups_;
  }

  bool throw_on_emit = false;
  bool deliver_exit = true;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, std::string>> events_;
  std::vector<Exit> exits_;
  int cleanups_ = 0;
};

// The failure text, or "(succeeded)" so that a success shows in the comparison.
template <class T>
std::string failure_of(const std::expected<T, std::string>& result) {
  return result ? std::string("(succeeded)") : result.error();
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out.push_back(kAlphabet[(v >> s) & 63]);
  }
  if (bytes.size() - i == 1) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += {kAlphabet[(v >> 18) & 63], kAlphabet[(v >> 12) & 63], '=', '='};
  } else if (bytes.size() - i == 2) {
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += {kAlphabet[(v >> 18) & 63], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], '='};
  }
  return out;
}

// Each test gets its own TMPDIR (and its own umask 022), removed afterwards.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/talvo-update-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    const char* old = std::getenv("TMPDIR");
    if (old) old_tmpdir_ = old;
    old_umask_ = ::umask(022);
    ::setenv("TMPDIR", root_.c_str(), 1);
  }
  void TearDown() override {
    if (old_tmpdir_) {
      ::setenv("TMPDIR", old_tmpdir_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    ::umask(old_umask_);
    std::error_code ignored;
    std::filesystem::permissions(root_, std::filesystem::perms::all, ignored);
    std::filesystem::remove_all(root_, ignored);
  }

  std::filesystem::path staging_dir() const { return root_ / "talvo-update"; }

  // A death test's child, a fresh run of this test with a folder of its own, ends without
  // TearDown: its statement removes that folder first, when it needs none.
  void remove_folder_in_death_test() const {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  // Runs `body` as an ordinary user and answers what it answers. Root passes the permission
  // checks that stop everyone else, so under root the body runs in a child process that gives
  // this test's TMPDIR to an unprivileged uid and drops to it for good; otherwise it runs here.
  // Answered as text, since the child's own test results would not reach this process.
  std::string as_ordinary_user(const std::function<std::string()>& body) {
    if (::geteuid() != 0) return body();
    constexpr uid_t kUser = 65534;
    int out[2];
    if (::pipe(out) != 0) return "(no pipe)";
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(out[0]);
      std::string result = "(could not become an ordinary user)";
      if (::chown(root_.c_str(), kUser, kUser) == 0 && ::setgroups(0, nullptr) == 0 &&
          ::setresgid(kUser, kUser, kUser) == 0 && ::setresuid(kUser, kUser, kUser) == 0) {
        result = body();
      }
      (void)!::write(out[1], result.data(), result.size());
      ::_exit(0);
    }
    ::close(out[1]);
    std::string result;
    char buffer[4096];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) != 0;) {
      if (n < 0) {
        if (errno == EINTR) continue;
        break;
      }
      result.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (child < 0 || !WIFEXITED(status)) return "(the ordinary user's run did not finish)";
    return result;
  }

  std::filesystem::path root_;
  std::optional<std::string> old_tmpdir_;
  mode_t old_umask_ = 022;
  std::shared_ptr<RecordingHost> host_ = std::make_shared<RecordingHost>();
  shell::AppHandle app_{host_};
};

}  // namespace update::testing_support
