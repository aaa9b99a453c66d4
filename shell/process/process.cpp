#include "shell/process/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <thread>
#include <utility>

#include <glib.h>

#include "shell/support/fd.h"
#include "shell/support/os_error.h"

extern char** environ;

namespace shell::process {
namespace {

// posix_spawn's attribute and file-action objects, released on every path.
template <class T, int (*Init)(T*), int (*Destroy)(T*)>
class SpawnObject {
 public:
  SpawnObject() { ok_ = Init(&object_) == 0; }
  ~SpawnObject() {
    if (ok_) Destroy(&object_);
  }
  SpawnObject(const SpawnObject&) = delete;
  SpawnObject& operator=(const SpawnObject&) = delete;
  bool ok() const { return ok_; }
  T* get() { return &object_; }

 private:
  T object_{};
  bool ok_ = false;
};
using SpawnAttr = SpawnObject<posix_spawnattr_t, posix_spawnattr_init, posix_spawnattr_destroy>;
using FileActions = SpawnObject<posix_spawn_file_actions_t, posix_spawn_file_actions_init,
                                posix_spawn_file_actions_destroy>;

// Starts the child; gives its pid, or the error number of the failed start.
std::expected<pid_t, int> spawn(const Spec& spec) {
  SpawnAttr attr;
  if (!attr.ok()) return std::unexpected(ENOMEM);
  // The shell ignores SIGPIPE, and an ignored disposition survives exec: give the child the
  // default back, and an empty signal mask whatever the spawning thread had blocked.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigset_t empty_mask;
  sigemptyset(&empty_mask);
  if (int rc = posix_spawnattr_setsigdefault(attr.get(), &defaults); rc != 0) {
    return std::unexpected(rc);
  }
  if (int rc = posix_spawnattr_setsigmask(attr.get(), &empty_mask); rc != 0) {
    return std::unexpected(rc);
  }
  if (int rc = posix_spawnattr_setflags(attr.get(), POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
      rc != 0) {
    return std::unexpected(rc);
  }

  FileActions actions;
  if (!actions.ok()) return std::unexpected(ENOMEM);
  const struct {
    int fd;
    Stream stream;
    int flags;
  } streams[] = {
      {STDIN_FILENO, spec.in, O_RDONLY},
      {STDOUT_FILENO, spec.out, O_WRONLY},
      {STDERR_FILENO, spec.err, O_WRONLY},
  };
  for (const auto& s : streams) {
    if (s.stream != Stream::Null) continue;
    if (int rc = posix_spawn_file_actions_addopen(actions.get(), s.fd, "/dev/null", s.flags, 0);
        rc != 0) {
      return std::unexpected(rc);
    }
  }

  std::vector<char*> argv;
  argv.reserve(spec.args.size() + 2);
  argv.push_back(const_cast<char*>(spec.program.c_str()));
  for (const auto& arg : spec.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  // A name with a '/' is a path (a staged installer); only a bare name goes through PATH.
  const bool is_path = spec.program.find('/') != std::string::npos;
  pid_t pid = -1;
  const int rc = is_path
                     ? posix_spawn(&pid, spec.program.c_str(), actions.get(), attr.get(), argv.data(), environ)
                     : posix_spawnp(&pid, spec.program.c_str(), actions.get(), attr.get(), argv.data(), environ);
  if (rc != 0) return std::unexpected(rc);
  return pid;
}

// glibc 2.36 declares pidfd_open in <sys/pidfd.h> without C linkage, so C++ cannot link to it.
// Remove once the oldest glibc built against is 2.37 or later, and include that header instead.
namespace glibc_2_36 {
int pidfd_open(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }
}  // namespace glibc_2_36

// A killed child normally ends at once; this is how long it may take before it is left to the
// main loop.
constexpr std::chrono::milliseconds kKillGrace{100};

void reap_later(pid_t pid) {
  // The watch lives on the default context, which the GUI loop runs; it reaps the child
  // whenever it ends and then removes itself.
  g_child_watch_add(pid, +[](GPid child, gint, gpointer) { g_spawn_close_pid(child); }, nullptr);
}

// Waits until the child has ended or the deadline has passed, leaving it uncollected; answers
// whether it ended. A pidfd wakes the wait the moment the child ends; without one (an old
// kernel) the child is looked at every few milliseconds.
bool ended_by(pid_t pid, Deadline deadline) {
  Fd pidfd(glibc_2_36::pidfd_open(pid));
  for (;;) {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
      if (info.si_pid == pid) return true;
    } else if (errno != EINTR) {
      return true;  // not ours to wait for any more: nothing is left to wait for
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    if (pidfd) {
      pollfd ready{pidfd.get(), POLLIN, 0};
      (void)poll(&ready, 1, static_cast<int>(std::min<std::int64_t>(left.count(), INT_MAX)));
    } else {
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(5)));
    }
  }
}

}  // namespace

std::expected<ExitStatus, std::string> run_and_wait(const Spec& spec, Deadline deadline) {
  auto pid = spawn(spec);
  if (!pid) return std::unexpected(os_error_text(pid.error()));
  if (!ended_by(*pid, deadline)) {
    kill(*pid, SIGKILL);
    if (ended_by(*pid, std::chrono::steady_clock::now() + kKillGrace)) {
      while (waitpid(*pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    } else {
      reap_later(*pid);
    }
    return std::unexpected(spec.program + " did not end in time and was killed");
  }
  int status = 0;
  while (waitpid(*pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(os_error_text(errno));
  }
  if (WIFEXITED(status)) return ExitStatus{WEXITSTATUS(status)};
  return ExitStatus{std::nullopt};
}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), pidfd_(std::exchange(other.pidfd_, -1)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    if (pidfd_ >= 0) close(pidfd_);
    pid_ = std::exchange(other.pid_, -1);
    pidfd_ = std::exchange(other.pidfd_, -1);
  }
  return *this;
}

Child::~Child() {
  if (pidfd_ >= 0) close(pidfd_);
}

bool Child::running() const {
  if (pidfd_ < 0) return false;
  // A pidfd reads as ready once its process has ended, collected or not.
  pollfd ready{pidfd_, POLLIN, 0};
  return poll(&ready, 1, 0) == 0;
}

void Child::end(std::chrono::milliseconds grace) {
  if (!running()) return;
  // Through the pidfd: the pid may already name another process once the main loop has
  // collected this one.
  const auto signal_it = [this](int sig) {
    (void)syscall(SYS_pidfd_send_signal, pidfd_, sig, nullptr, 0);
  };
  const auto ended_within = [this](std::chrono::milliseconds wait) {
    pollfd ready{pidfd_, POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      const int n = poll(&ready, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
      if (n > 0) return true;
      if (n == 0 || errno != EINTR) return false;
    }
  };
  signal_it(SIGTERM);
  if (ended_within(grace)) return;
  signal_it(SIGKILL);
  (void)ended_within(grace);
}

std::expected<Child, std::string> start_watched(const Spec& spec) {
  auto pid = spawn(spec);
  if (!pid) return std::unexpected(os_error_text(pid.error()));
  // Opened before the main loop can collect the child: the pid is still this child's.
  const int pidfd = glibc_2_36::pidfd_open(*pid);
  reap_later(*pid);
  return Child(*pid, pidfd);
}

std::expected<void, std::string> start_detached(const Spec& spec) {
  auto pid = spawn(spec);
  if (!pid) return std::unexpected(os_error_text(pid.error()));
  reap_later(*pid);
  return {};
}

std::expected<void, std::string> start_watched(const Spec& spec,
                                               std::function<void(ExitStatus)> ended) {
  auto pid = spawn(spec);
  if (!pid) return std::unexpected(os_error_text(pid.error()));
  using Ended = std::function<void(ExitStatus)>;
  g_child_watch_add_full(
      G_PRIORITY_DEFAULT, *pid,
      +[](GPid child, gint status, gpointer data) {
        g_spawn_close_pid(child);
        auto& done = *static_cast<Ended*>(data);
        if (done) done(WIFEXITED(status) ? ExitStatus{WEXITSTATUS(status)} : ExitStatus{});
      },
      new Ended(std::move(ended)), +[](gpointer data) { delete static_cast<Ended*>(data); });
  return {};
}

}  // namespace shell::process
