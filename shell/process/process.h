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

// Starts the child and leaves it running; the shell keeps no handle on it. Its end is collected
// on the GUI thread's main loop, never by blocking it, so finished children do not linger.
// A failure to start gives "{description} (os error {code})".
std::expected<void, std::string> start_detached(const Spec& spec);

// As start_detached, and `ended` runs on the GUI thread's main loop once the child has ended,
// with how it ended.
std::expected<void, std::string> start_watched(const Spec& spec,
                                               std::function<void(ExitStatus)> ended);

}  // namespace shell::process
