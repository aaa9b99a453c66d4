#include "src/main/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/record.h"
#include "src/main/panel.h"

namespace {

using Action = program::CommandLine::Action;

struct LineCase {
  const char* name;
  std::vector<const char*> arguments;
  Action action;
  const char* reason = "";
};

class CommandLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(CommandLines, AskForHelpOrTheVersionOrAreRefused) {
  const LineCase& c = GetParam();
  const auto line = program::read_command_line(c.arguments);
  EXPECT_EQ(line.action, c.action);
  EXPECT_EQ(line.reason, c.reason);
}

const LineCase kLineCases[] = {
    {"Nothing", {}, Action::Run},
    {"Version", {"--version"}, Action::Version},
    {"Help", {"--help"}, Action::Help},
    {"ShortHelp", {"-h"}, Action::Help},
    {"HelpBeforeVersionWhateverTheOrder", {"--version", "--help"}, Action::Help},
    {"RepeatedVersion", {"--version", "--version"}, Action::Version},
    {"Unknown", {"--bogus"}, Action::Refuse, "unknown option '--bogus'"},
    // One bad argument refuses the line, even after a good one.
    {"UnknownAfterVersion", {"--version", "-x"}, Action::Refuse, "unknown option '-x'"},
    // Spelled out only: no abbreviation, no value, no end-of-options marker.
    {"Abbreviation", {"--vers"}, Action::Refuse, "unknown option '--vers'"},
    {"WithValue", {"--version=2"}, Action::Refuse, "unknown option '--version=2'"},
    {"DoubleDash", {"--"}, Action::Refuse, "unknown option '--'"},
    // A URL or file a launcher might pass is not read either.
    {"Positional", {"https://app.talvo.io/"}, Action::Refuse,
     "unexpected argument 'https://app.talvo.io/'"},
    {"LoneDash", {"-"}, Action::Refuse, "unexpected argument '-'"},
    {"Empty", {""}, Action::Refuse, "unexpected argument ''"},
    {"GtkOptionsAreNotOurs", {"--display=:1"}, Action::Refuse, "unknown option '--display=:1'"},
};

INSTANTIATE_TEST_SUITE_P(Table, CommandLines, ::testing::ValuesIn(kLineCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(CommandLine, VersionLineAndUsageNameTheRecordsCommand) {
  const auto record = config::configuration();
  EXPECT_EQ(program::version_line(config::kCommandName, record.version), "talvo-water 1.0.0");
  // The command is the product name in lower case.
  std::string lowered = record.product_name;
  for (char& ch : lowered) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  EXPECT_EQ(config::kCommandName, lowered);

  const std::string usage = program::usage(config::kCommandName);
  EXPECT_TRUE(usage.starts_with("Usage: talvo-water [--help | --version]\n")) << usage;
  EXPECT_NE(usage.find("--version"), std::string::npos);
  EXPECT_TRUE(usage.ends_with("\n"));
}

struct StartCase {
  const char* name;
  shell::WindowContent content;
  const char* panel;
};

class StartLines : public ::testing::TestWithParam<StartCase> {};

TEST_P(StartLines, TellThePanelsOriginOnly) {
  const StartCase& c = GetParam();
  EXPECT_EQ(program::start_line("talvo-water", "1.0.0", "2.50.6", c.content),
            std::string("starting talvo-water 1.0.0 (WebKitGTK 2.50.6), panel ") + c.panel);
}

const StartCase kStartCases[] = {
    {"QueryPathAndFragmentDropped",
     shell::ExternalUrl{"https://app.talvo.io/app/water?standalone=1&token=secret#frag"},
     "https://app.talvo.io"},
    // Credentials are not part of an origin either.
    {"CredentialsDropped", shell::ExternalUrl{"https://user:pass@app.talvo.io/x"},
     "https://app.talvo.io"},
    {"PortKept", shell::ExternalUrl{"http://app.talvo.test:8080/plain"},
     "http://app.talvo.test:8080"},
    {"LocalPage", shell::LocalAsset{"index.html"}, "talvo://localhost (built in)"},
};

INSTANTIATE_TEST_SUITE_P(Table, StartLines, ::testing::ValuesIn(kStartCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
