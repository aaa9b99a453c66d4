// The program's entry: the standard descriptors, SIGPIPE, the command line, then the shell built
// from the compiled-in context with the panel window created by the setup hook.

#include <clocale>
#include <csignal>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <unistd.h>

#include <glib.h>
#include <libintl.h>

#include "config/record.h"
#include "config/settings.h"
#include "shell/app/app.h"
#include "shell/support/log.h"
#include "src/main/command_line.h"
#include "src/main/entry.h"
#include "src/main/panel.h"

#include "src/commands/commands.h"
#include "src/policy/policy.h"
#include "src/update/staging.h"

namespace {

// Standard error, and a small window where there is a display, known to the desktop as the
// panel window is; status 1.
[[noreturn]] void fatal(const std::string& message) {
  shell::fail_start(message, config::configuration().identifier, config::default_icon());
}

std::expected<shell::Context, std::string> assemble_context() {
  shell::Context context;
  context.config = config::configuration();
  auto package = config::package_info();
  if (!package) return std::unexpected(package.error());
  context.package = std::move(*package);
  context.default_icon = config::default_icon();
  auto policy = policy::resolve(config::kPanelDomain, config::kPanelHost);
  if (!policy) return std::unexpected(policy.error());
  context.policy = std::move(*policy);
  context.assets = config::assets();
  return context;
}

// Carries only the two build-time texts.
shell::SetupHook setup_hook(std::string_view panel_url, std::string_view title) {
  return [panel_url, title](shell::App& app) -> std::expected<void, std::string> {
    auto staging = std::make_shared<update::StagingSlot>(config::configuration().identifier);
    app.put_value(staging);
    auto content = program::choose_content(panel_url);
    if (!content) fatal(content.error());  // before any window exists
    shell::log::event(program::start_line(config::kCommandName, app.context().config.version,
                                          shell::web_engine_version(), *content));
    auto panel_origins = policy::remote_patterns(config::kPanelDomain, config::kPanelHost);
    if (!panel_origins) fatal("error while running talvo desktop shell: " + panel_origins.error());
    auto trust = program::navigation_trust(*content, std::move(*panel_origins),
                                           config::kNavigationAllow);
    if (!trust) fatal(trust.error());
    auto description = program::panel_window(std::move(*content), title, config::kBridgeScript);
    description.navigation = std::move(*trust);
    description.developer_tools = config::kDevtools;
    description.close_check = program::update_close_check(
        [staging] { return update::staged_not_installed(*staging); });
    auto window = app.create_window(description);
    if (!window) return std::unexpected(window.error());
    return {};
  };
}

// --help and --version answer, and anything else is refused, before GTK is initialised and
// before a running instance could be asked anything: with or without a display.
void answer_command_line(int argc, char** argv) {
  const auto line = program::read_command_line(
      std::span<const char* const>(argv + (argc > 0 ? 1 : 0), argc > 0 ? argc - 1 : 0));
  const std::string_view command = config::kCommandName;
  switch (line.action) {
    case program::CommandLine::Action::Run:
      return;
    case program::CommandLine::Action::Help:
      std::fputs(program::usage(command).c_str(), stdout);
      break;
    case program::CommandLine::Action::Version:
      std::puts(program::version_line(command, config::configuration().version).c_str());
      break;
    case program::CommandLine::Action::Refuse:
      std::fprintf(stderr, "%s: %s\n%s", std::string(command).c_str(), line.reason.c_str(),
                   program::usage(command).c_str());
      std::fflush(nullptr);
      _exit(program::kUsageStatus);
  }
  // A full disk or a closed pipe makes the answer fail, which the status must say.
  _exit(std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1);
}

}  // namespace

int main(int argc, char** argv) {
  if (!program::reopen_standard_descriptors()) _exit(1);
  std::signal(SIGPIPE, SIG_IGN);
  // The journal files what the program logs under this name, and GTK's messages carry it.
  g_set_prgname(std::string(config::kCommandName).c_str());
  answer_command_line(argc, argv);
  // The shell's own texts in the user's language, from the catalogues this flavour was built with.
  std::setlocale(LC_ALL, "");
  bindtextdomain(config::text_domain(), config::locale_dir().c_str());
  bind_textdomain_codeset(config::text_domain(), "UTF-8");
  textdomain(config::text_domain());

  shell::Builder builder;
  builder.invoke_handler(commands::make_handler());
  builder.setup(setup_hook(config::kPanelUrl, program::kPanelTitle));

  // Screen readers announce the program by this name, and a start-up failure's window has it
  // as its title; unset, GLib falls back to the command's.
  g_set_application_name(config::configuration().product_name.c_str());

  auto context = assemble_context();
  if (!context) fatal("error while running talvo desktop shell: " + context.error());

  shell::StartFailure failure = std::move(builder).run(std::move(*context));
  fatal(failure.message());
}
