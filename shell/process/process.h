#pragma once
// The one way the program starts child processes: a bare name through PATH (or a path with a
// '/'), the shell's environment and working directory, chosen standard streams, and SIGPIPE back
// at its default although the shell ignores it.

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace shell::process {

enum class Stream { Inherit, Null };

struct Spec {
  std::string program;             // bare name, looked up through PATH; or a path holding '/'
  std::vector<std::string> args;   // arguments after the program name
  Stream in = Stream::Inherit;
  Stream out = Stream::Inherit;
  Stream err = Stream::Inherit;
};

// How a waited-for child ended: its exit status, or nullopt when a signal ended it.
using ExitStatus = std::optional<int>;

using Deadline = std::chrono::steady_clock::time_point;

// Starts the child and waits for it until `deadline`, so that a hung child cannot hold the GUI
// thread. One still running then is killed (SIGKILL, which it cannot ignore) and collected, and
// the answer is "{program} did not end in time and was killed"; should it not end even then
// within a tenth of a second, the main loop collects it later. A failure to start gives
// "{description} (os error {code})".
std::expected<ExitStatus, std::string> run_and_wait(const Spec& spec, Deadline deadline);

// A child started with start_watched: the shell can end it for as long as it lives, through a
// pidfd, so that a signal never reaches another process that took its pid. Its end is collected
// on the GUI thread's main loop, as for start_detached.
class Child {
 public:
  Child() = default;
  Child(pid_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }
  // Whether it is still running (not yet ended).
  bool running() const;
  // Ends it when it still runs: SIGTERM, and SIGKILL should it not end within `grace`. Waits
  // at most about twice `grace`; the main loop collects what is left.
  void end(std::chrono::milliseconds grace);

 private:
  pid_t pid_ = -1;
  int pidfd_ = -1;
};

// Starts the child and leaves it running, keeping a handle to end it by. Failure as for
// start_detached.
std::expected<Child, std::string> start_watched(const Spec& spec);

// Starts the child and leaves it running; the shell keeps no handle on it. Its end is collected
// on the GUI thread's main loop, never by blocking it, so finished children do not linger.
// A failure to start gives "{description} (os error {code})".
std::expected<void, std::string> start_detached(const Spec& spec);

// As start_detached, and `ended` runs on the GUI thread's main loop once the child has ended,
// with how it ended.
std::expected<void, std::string> start_watched(const Spec& spec,
                                               std::function<void(ExitStatus)> ended);

}  // namespace shell::process
