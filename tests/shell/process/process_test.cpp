/*
 * Runs real child processes, mostly small sh scripts, and checks how their ends, errors,
 * environment, signals and standard streams come back through run_and_wait, start_detached and
 * start_watched. Where a child must tell what it saw, it writes to a file whose path it got as an
 * argument, and the test reads that file afterwards. The working directory, signal settings and
 * standard streams belong to the whole process, so tests that change them put them back before
 * asserting on the result: a failed ASSERT_ returns at once. Detached and watched children are
 * collected by a GLib main loop, so those tests look at /proc and waitpid both to see zombies and
 * to see that none is left.
 */
#include "shell/process/process.h"
#include "tests/support/temp_dir.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <glib.h>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
using shell::process::Spec;
using shell::process::Stream;

namespace {

using test_support::TempDir;

// A file that cannot be opened reads as an empty string, so a child that never wrote its output
// shows up as a mismatch in the comparison.
std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_script(const fs::path& path, const std::string& body) {
  // The unnamed stream is closed at the end of this statement. That has to come before the script
  // is run, since Linux refuses to execute a file that is still open for writing (ETXTBSY).
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  fs::permissions(path, fs::perms::owner_all);
}

// The value of one "Name:\thex" line of /proc/<pid>/status text.
unsigned long long status_mask(const std::string& status, const std::string& name) {
  auto at = status.find(name + ":");
  // With every bit set for a missing field, the checks that expect a clear bit or an empty mask
  // fail instead of passing on absent data.
  if (at == std::string::npos) return ~0ULL;
  // The substring starts after the colon, and stoull skips the tab: "SigBlk:\t0000000000000200"
  // gives 0x200.
  return std::stoull(status.substr(at + name.size() + 1), nullptr, 16);
}

// The kernel keeps signal n at bit n - 1, so a signal numbered 13 is tested with 1 << 12, which is
// 0x1000.
constexpr unsigned long long sigbit(int sig) { return 1ULL << (sig - 1); }

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // The old value is copied before setenv, which may invalidate the pointer getenv returned.
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive this object; the tests pass string
  // literals.
  const char* name_;
  // Empty when the variable was not set, which is distinct from set to an empty string: the
  // destructor then unsets it instead of leaving it empty.
  std::optional<std::string> old_;
};

// A deadline no test child comes near.
shell::process::Deadline later() { return std::chrono::steady_clock::now() + std::chrono::seconds(60); }

Spec sh(const std::string& script, std::vector<std::string> extra = {}) {
  // After -c and the script, the shell takes the next argument as $0. The second "sh" fills that
  // place, so the extra arguments start at $1.
  Spec spec{"sh", {"-c", script, "sh"}};
  for (auto& e : extra) spec.args.push_back(std::move(e));
  return spec;
}

}  // namespace

TEST(RunAndWait, GivesExitStatusOrNulloptForSignal) {
  struct Case {
    const char* script;
    // The result has two layers: the outer one holds an error text if the run failed, the inner
    // one is nullopt if a signal ended the child.
    std::optional<int> status;
  } cases[] = {
      {"exit 0", 0},
      {"exit 7", 7},
      {"exit 255", 255},
      {"kill -TERM $$", std::nullopt},
      {"kill -KILL $$", std::nullopt},
  };
  for (const auto& c : cases) {
    auto result = shell::process::run_and_wait(sh(c.script), later());
    ASSERT_TRUE(result.has_value()) << c.script << ": " << result.error();
    EXPECT_EQ(*result, c.status) << c.script;
  }
}

TEST(RunAndWait, MissingProgramGivesOsErrorText) {
  TempDir dir{"talvo-process"};
  // PATH holds nothing but an empty directory, so the bare name cannot be found by chance; the
  // second name contains a '/' and fails without a search.
  ScopedEnv path("PATH", dir.path().string());
  // posix_spawnp reports a missing program through its return value, not through the child.
  for (const std::string& program :
       std::vector<std::string>{"talvo-no-such-program", (dir.path() / "absent").string()}) {
    auto waited = shell::process::run_and_wait(Spec{program, {}}, later());
    ASSERT_FALSE(waited.has_value()) << program;
    EXPECT_EQ(waited.error(), "No such file or directory (os error 2)");
    auto detached = shell::process::start_detached(Spec{program, {}});
    ASSERT_FALSE(detached.has_value()) << program;
    EXPECT_EQ(detached.error(), "No such file or directory (os error 2)");
  }
}

TEST(RunAndWait, BareNameGoesThroughPathAndSlashNameDoesNot) {
  TempDir bin{"talvo-process"};
  TempDir cwd_dir{"talvo-process"};
  fs::create_directory(bin.path() / "sub");
  write_script(bin.path() / "talvo-tool", "exit 3");
  // The two scripts exit with different statuses, 3 and 4, so the status alone tells which one
  // ran.
  write_script(bin.path() / "sub" / "tool", "exit 4");
  ScopedEnv path("PATH", bin.path().string());

  auto bare = shell::process::run_and_wait(Spec{"talvo-tool", {}}, later());
  ASSERT_TRUE(bare.has_value()) << bare.error();
  EXPECT_EQ(*bare, 3);

  // "sub/tool" exists under PATH but not under the working directory: a name with a '/' is a
  // path and is not looked up.
  auto old_cwd = fs::current_path();
  fs::current_path(cwd_dir.path());
  auto relative = shell::process::run_and_wait(Spec{"sub/tool", {}}, later());
  fs::current_path(bin.path());
  auto relative_here = shell::process::run_and_wait(Spec{"sub/tool", {}}, later());
  // Put back before the assertions below, which could otherwise return and leave later tests in a
  // temporary directory.
  fs::current_path(old_cwd);
  ASSERT_FALSE(relative.has_value());
  EXPECT_EQ(relative.error(), "No such file or directory (os error 2)");
  ASSERT_TRUE(relative_here.has_value()) << relative_here.error();
  EXPECT_EQ(*relative_here, 4);

  auto absolute = shell::process::run_and_wait(Spec{(bin.path() / "talvo-tool").string(), {}}, later());
  ASSERT_TRUE(absolute.has_value()) << absolute.error();
  EXPECT_EQ(*absolute, 3);
}

TEST(RunAndWait, ChildKeepsEnvironmentWorkingDirectoryAndArguments) {
  TempDir dir{"talvo-process"};
  ScopedEnv marker("TALVO_PROCESS_TEST_MARKER", "value with spaces");
  auto old_cwd = fs::current_path();
  fs::current_path(dir.path());
  const auto out = dir.path() / "out";
  // printf repeats its format for each argument, giving one line each for the marker, the
  // directory, the count and $1. The count is 3 because the empty second argument must arrive as
  // an argument of its own. "pwd -P" prints the path with symbolic links resolved, hence
  // fs::canonical in the expected text.
  auto result = shell::process::run_and_wait(
      sh(R"sh(printf '%s\n' "$TALVO_PROCESS_TEST_MARKER" "$(pwd -P)" "$#" "$1" > "$3")sh",
         {"-leading dash", "", out.string()}),
      later());
  fs::current_path(old_cwd);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(read_file(out), "value with spaces\n" + fs::canonical(dir.path()).string() +
                                "\n3\n-leading dash\n");
}

TEST(RunAndWait, ChildHasDefaultSigpipeAndEmptyMaskWhileShellIgnoresIt) {
  TempDir dir{"talvo-process"};
  // An ignored signal and a blocked mask both survive fork and exec, so without a reset by the
  // spawn the child would start with these two settings.
  auto old_pipe = signal(SIGPIPE, SIG_IGN);
  sigset_t block, old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &block, &old_mask);

  // Read while the settings are still in force; the checks below use it to prove that there was
  // something for the child to inherit.
  const std::string own = read_file("/proc/self/status");
  const auto out = dir.path() / "status";
  auto result =
      shell::process::run_and_wait(sh(R"(exec cat /proc/self/status > "$1")", {out.string()}), later());

  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  signal(SIGPIPE, old_pipe);

  // The parent really ignores SIGPIPE and blocks SIGUSR1, so the child's clean state is ours.
  ASSERT_NE(status_mask(own, "SigIgn") & sigbit(SIGPIPE), 0u);
  ASSERT_NE(status_mask(own, "SigBlk") & sigbit(SIGUSR1), 0u);
  ASSERT_TRUE(result.has_value()) << result.error();
  ASSERT_EQ(*result, 0);
  const std::string child = read_file(out);
  EXPECT_EQ(status_mask(child, "SigIgn") & sigbit(SIGPIPE), 0u) << child;
  EXPECT_EQ(status_mask(child, "SigBlk"), 0u) << child;
}

TEST(RunAndWait, SigpipeEndsChildWritingToClosedPipe) {
  TempDir dir{"talvo-process"};
  const auto marker = dir.path() / "write-failed";
  auto old_pipe = signal(SIGPIPE, SIG_IGN);
  // The writer outlives its reader. At the default disposition SIGPIPE ends it; were SIGPIPE
  // still ignored, its write would fail with EPIPE and it would leave the marker behind.
  auto result = shell::process::run_and_wait(
      sh(R"sh({ while :; do echo y 2>/dev/null || { : > "$1"; exit; }; done; } | head -n 1 > /dev/null
           [ -e "$1" ] && exit 1; exit 0)sh",
         {marker.string()}),
      later());
  signal(SIGPIPE, old_pipe);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, 0);
  EXPECT_FALSE(fs::exists(marker));
}

TEST(RunAndWait, StandardStreamsInheritedOrNull) {
  TempDir dir{"talvo-process"};
  const auto own_streams = dir.path() / "own";
  // Creates the file, because the open below does not pass O_CREAT. It is opened for reading and
  // writing so that one descriptor can stand in for all three streams.
  std::ofstream(own_streams) << "";
  // Give the test process recognisable standard streams for the spawn, so that "inherited"
  // differs from the null device whatever ctest gave us.
  int saved[3];
  int file = open(own_streams.c_str(), O_RDWR);
  ASSERT_GE(file, 0);
  struct Case {
    Stream in, out, err;
  } cases[] = {
      {Stream::Inherit, Stream::Inherit, Stream::Inherit},
      {Stream::Null, Stream::Null, Stream::Null},
      {Stream::Inherit, Stream::Null, Stream::Null},
      {Stream::Null, Stream::Inherit, Stream::Null},
  };
  std::vector<std::string> seen;
  std::vector<std::optional<int>> statuses;
  for (const auto& c : cases) {
    const auto out = dir.path() / ("case" + std::to_string(seen.size()));
    // The links are read through $$, which stays the main shell's pid inside $(...). /proc/self
    // would name readlink itself, whose standard output is the pipe of the substitution. The
    // redirection to $1 applies to printf alone and does not disturb what is measured.
    Spec spec = sh(R"sh(a=$(readlink /proc/$$/fd/0) b=$(readlink /proc/$$/fd/1) c=$(readlink /proc/$$/fd/2)
                      printf '%s\n' "$a" "$b" "$c" > "$1")sh",
                   {out.string()});
    spec.in = c.in;
    spec.out = c.out;
    spec.err = c.err;
    fflush(nullptr);
    for (int fd = 0; fd < 3; ++fd) {
      saved[fd] = dup(fd);
      dup2(file, fd);
    }
    auto result = shell::process::run_and_wait(spec, later());
    // The real streams come back before anything is asserted, so that failure messages reach the
    // terminal and not the file.
    for (int fd = 0; fd < 3; ++fd) {
      dup2(saved[fd], fd);
      close(saved[fd]);
    }
    // An exit status lies between 0 and 255, so -1 marks a run that gave an error, while nullopt
    // still means ended by a signal.
    statuses.push_back(result ? *result : std::optional<int>(-1));
    seen.push_back(read_file(out));
  }
  close(file);
  const std::string f = fs::canonical(own_streams).string();
  const std::string n = "/dev/null";
  const std::string expected[] = {
      f + "\n" + f + "\n" + f + "\n",
      n + "\n" + n + "\n" + n + "\n",
      f + "\n" + n + "\n" + n + "\n",
      n + "\n" + f + "\n" + n + "\n",
  };
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(statuses[i], 0) << "case " << i;
    EXPECT_EQ(seen[i], expected[i]) << "case " << i;
  }
}

namespace {

// 'Z' for a zombie, another state letter for a live process, 0 when the pid is gone.
char process_state(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The program name stands in parentheses and may itself contain spaces or ')', so the last ')'
  // is the one to count from. In "123 (sh) S 1" it is at index 7 and the state letter at 9. An
  // unreadable file leaves the text empty and gives 0.
  auto close_paren = text.rfind(')');
  if (close_paren == std::string::npos || close_paren + 2 >= text.size()) return 0;
  return text[close_paren + 2];
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the clock, so it is tried at least once even with a limit of
  // zero.
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace

TEST(StartDetached, ReturnsAtOnceAndRunningLoopReapsChildren) {
  TempDir dir{"talvo-process"};
  const auto release = dir.path() / "release";
  constexpr int kChildren = 5;
  std::vector<fs::path> pid_files;
  for (int i = 0; i < kChildren; ++i) {
    pid_files.push_back(dir.path() / ("pid" + std::to_string(i)));
    // Each child waits for the release file, so start_detached cannot have waited for it.
    auto started = shell::process::start_detached(
        sh(R"(echo $$ > "$1.tmp" && mv "$1.tmp" "$1"; while [ ! -e "$2" ]; do sleep 0.01; done)",
           {pid_files.back().string(), release.string()}));
    ASSERT_TRUE(started.has_value()) << started.error();
  }
  std::vector<pid_t> pids;
  for (const auto& f : pid_files) {
    // The script writes its pid under a temporary name and renames it, so once the file exists it
    // is complete and stoi never meets an empty one.
    ASSERT_TRUE(wait_until([&] { return fs::exists(f); }, std::chrono::seconds(10)));
    pids.push_back(std::stoi(read_file(f)));
  }
  for (pid_t pid : pids) EXPECT_NE(process_state(pid), 'Z');
  std::ofstream(release) << "";

  // Without the loop nobody collects them: they end as zombies.
  for (pid_t pid : pids) {
    EXPECT_TRUE(wait_until([&] { return process_state(pid) == 'Z'; }, std::chrono::seconds(10)))
        << pid;
  }

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  // The timer callback must convert to a plain C function pointer and so cannot capture; its state
  // travels through the gpointer. It may live on the stack because g_main_loop_run returns before
  // this scope ends.
  struct Poll {
    GMainLoop* loop;
    std::vector<pid_t>* pids;
    int ticks = 0;
  } poll{loop, &pids};
  g_timeout_add(
      10,
      +[](gpointer data) -> gboolean {
        auto* p = static_cast<Poll*>(data);
        bool all_gone = true;
        // A zombie still has its /proc entry, so 0 means that the child has been collected, not
        // merely that it has ended.
        for (pid_t pid : *p->pids) all_gone = all_gone && process_state(pid) == 0;
        // At 10 ms a tick, the loop gives up after about 10 seconds, and the checks below then
        // report the children that are left.
        if (all_gone || ++p->ticks > 1000) {
          g_main_loop_quit(p->loop);
          return G_SOURCE_REMOVE;
        }
        return G_SOURCE_CONTINUE;
      },
      &poll);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);

  for (pid_t pid : pids) {
    EXPECT_EQ(process_state(pid), 0) << pid;
    int status = 0;
    // ECHILD means the pid is no longer a child of this process, so its status has already been
    // collected.
    EXPECT_EQ(waitpid(pid, &status, WNOHANG), -1) << pid;
    EXPECT_EQ(errno, ECHILD);
  }
}

// A watched child is ended on request: SIGTERM, and SIGKILL for one that ignores it. Its end
// is left to the main loop to collect, as for a detached one.
TEST(StartWatched, EndStopsTheChildWhetherOrNotItHeedsSigterm) {
  // exec keeps the pid, so the watched process is the sleep itself. A signal ignored through trap
  // stays ignored across exec, so the second sleep does not heed SIGTERM.
  for (const char* script : {"exec sleep 3600", "trap '' TERM; exec sleep 3600"}) {
    SCOPED_TRACE(script);
    auto child = shell::process::start_watched(sh(script, {}));
    ASSERT_TRUE(child.has_value()) << child.error();
    EXPECT_TRUE(child->running());
    child->end(std::chrono::milliseconds(200));
    EXPECT_FALSE(child->running());
    // No main loop runs in this test, so the ended child stays a zombie.
    EXPECT_EQ(process_state(child->pid()), 'Z');
    // Ending an ended child sends nothing and does not wait.
    const auto before = std::chrono::steady_clock::now();
    child->end(std::chrono::seconds(30));
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(30));
  }
}

TEST(RunAndWait, ChildStillRunningAtTheDeadlineIsKilledAndCollected) {
  using std::chrono::milliseconds;
  TempDir dir{"talvo-process"};
  struct Case {
    const char* what;
    const char* script;
  } cases[] = {
      {"sleeps", R"(echo $$ > "$1"; exec sleep 60)"},
      {"ignores the polite signals",
       R"(trap '' TERM INT HUP QUIT; echo $$ > "$1"; while :; do sleep 1; done)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto pid_file = dir.path() / "pid";
    // Both cases use the same file name; a pid left by the first must not be read as the second's.
    fs::remove(pid_file);
    const auto start = std::chrono::steady_clock::now();
    // The deadline is a point in time, not a duration, so it is counted from the same start as the
    // measured time.
    auto result = shell::process::run_and_wait(sh(c.script, {pid_file.string()}), start + milliseconds(500));
    const auto took = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
    // Running out of time is an error with a text, unlike a child that a signal ended by itself,
    // which gives a value holding nullopt.
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "sh did not end in time and was killed");
    EXPECT_GE(took, milliseconds(500));
    EXPECT_LT(took, milliseconds(5000));
    const pid_t pid = std::stoi(read_file(pid_file));
    // Collected here, not left as a zombie for the main loop.
    EXPECT_EQ(process_state(pid), 0) << pid;
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1) << pid;
    EXPECT_EQ(errno, ECHILD);
  }
}

TEST(StartWatched, TellsHowEachChildEndedOnTheLoopAndReapsIt) {
  struct Case {
    const char* script;
    shell::process::ExitStatus status;
  } cases[] = {{"exit 0", 0}, {"exit 4", 4}, {"kill -TERM $$", std::nullopt}};
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  // The outer optional stays empty until the callback has run; the inner one is nullopt for a
  // child ended by a signal. The two checks after the loop tell these apart.
  std::vector<std::optional<shell::process::ExitStatus>> ended(std::size(cases));
  std::size_t left = std::size(cases);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // The callback runs later, inside g_main_loop_run, so i is captured by value, while the
    // objects captured by reference outlive the loop. The returned handle is gone by then too: the
    // report must not depend on keeping it.
    auto started = shell::process::start_watched(sh(cases[i].script), [&, i](auto status) {
      ended[i] = status;
      if (--left == 0) g_main_loop_quit(loop);
    });
    ASSERT_TRUE(started.has_value()) << started.error();
  }
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    ASSERT_TRUE(ended[i].has_value()) << cases[i].script;
    EXPECT_EQ(*ended[i], cases[i].status) << cases[i].script;
  }
  // -1 asks for any child, so ECHILD here requires that the process has none left at all,
  // including from tests run earlier in the same process.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);

  TempDir dir{"talvo-process"};
  ScopedEnv path("PATH", dir.path().string());
  // A program that cannot be started is reported by the return value, so no callback is needed.
  auto missing = shell::process::start_watched(Spec{"talvo-no-such-program", {}}, {});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}
