#pragma once
// What the command line may ask for. Settings are compiled in, so all it can ask is the usage or
// the version; anything else is refused before any window opens.

#include <span>
#include <string>
#include <string_view>

namespace program {

struct CommandLine {
  enum class Action {
    Run,      // no arguments: open the window (or raise the open one)
    Help,     // --help or -h: the usage on standard output, status 0
    Version,  // --version: "{command} {version}" on standard output, status 0
    Refuse,   // anything else: `reason`, then the usage, on standard error
  };
  Action action = Action::Run;
  std::string reason;  // for Refuse: "unknown option '--bogus'" or "unexpected argument 'x'"
};

// The arguments after the program's name. One unknown argument refuses the whole line; with
// none, --help comes before --version.
CommandLine read_command_line(std::span<const char* const> arguments);

// The exit status of a refused command line, as usage errors have it.
inline constexpr int kUsageStatus = 2;

// A few lines: how to call `command`, and what a launch does.
std::string usage(std::string_view command);

// "talvo-water 1.0.0".
std::string version_line(std::string_view command, std::string_view version);

}  // namespace program
