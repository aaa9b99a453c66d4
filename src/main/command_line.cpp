/*
 * Turns the program's arguments into one action for the caller to carry out, and builds the usage
 * and version texts that answer it. Nothing here prints or exits.
 */
#include "src/main/command_line.h"

namespace program {

CommandLine read_command_line(std::span<const char* const> arguments) {
  bool help = false;
  bool version = false;
  for (const char* argument : arguments) {
    // A null entry is read as an empty argument, which matches no option and is refused as
    // unexpected argument ''.
    const std::string_view a = argument ? argument : "";
    if (a == "--help" || a == "-h") {
      help = true;
    } else if (a == "--version") {
      version = true;
    } else {
      // No abbreviations, no "--", no "--version=…": each option is spelled out or refused.
      const bool option = a.size() > 1 && a[0] == '-';
      // A lone "-" has size 1, so it is refused as unexpected argument '-', while "-x" is an
      // unknown option. This return discards a --help seen earlier in the line.
      return {CommandLine::Action::Refuse,
              std::string(option ? "unknown option '" : "unexpected argument '") +
                  std::string(a) + "'"};
    }
  }
  if (help) return {CommandLine::Action::Help, {}};
  if (version) return {CommandLine::Action::Version, {}};
  return {};
}

std::string usage(std::string_view command) {
  const std::string c(command);
  return "Usage: " + c + " [--help | --version]\n"
         "Shows the Talvo water panel in a window of its own; started again, brings that\n"
         "window to the front. Its settings are built in; the log goes to the journal, or\n"
         "to standard error at a terminal (G_MESSAGES_DEBUG=all shows more).\n"
         "  -h, --help  show this help and exit\n"
         "  --version   show the name and version and exit\n";
}

std::string version_line(std::string_view command, std::string_view version) {
  return std::string(command) + " " + std::string(version);
}

}  // namespace program
