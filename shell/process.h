#pragma once
// The one way the program starts child processes: a bare name through PATH (or a path with a
// '/'), the shell's environment and working directory, chosen standard streams, and SIGPIPE back
// at its default although the shell ignores it.

#include <sys/types.h>

#include <expected>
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

// Starts the child and waits for it. A failure to start gives "{description} (os error {code})".
std::expected<ExitStatus, std::string> run_and_wait(const Spec& spec);

// Starts the child and leaves it running; the shell keeps no handle on it. Its end is collected
// on the GUI thread's main loop, never by blocking it, so finished children do not linger.
// A failure to start gives "{description} (os error {code})".
std::expected<void, std::string> start_detached(const Spec& spec);

}  // namespace shell::process
