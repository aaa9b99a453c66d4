// The program's entry: the standard descriptors, SIGPIPE, then the shell built from the compiled-in
// context with the panel window created by the setup hook.

#include <clocale>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <unistd.h>

#include <glib.h>
#include <libintl.h>

#include "config/record.h"
#include "config/settings.h"
#include "shell/core/app.h"
#include "src/main/entry.h"
#include "src/main/panel.h"

#include "src/commands/commands.h"
#include "src/policy/policy.h"
#include "src/update/staging.h"

namespace {

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  _exit(1);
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

}  // namespace

int main() {
  if (!program::reopen_standard_descriptors()) _exit(1);
  std::signal(SIGPIPE, SIG_IGN);
  // The shell's own texts in the user's language, from the catalogues this flavour was built with.
  std::setlocale(LC_ALL, "");
  bindtextdomain(config::text_domain(), config::locale_dir().c_str());
  bind_textdomain_codeset(config::text_domain(), "UTF-8");
  textdomain(config::text_domain());

  shell::Builder builder;
  builder.invoke_handler(commands::make_handler());
  builder.setup(setup_hook(config::kPanelUrl, program::kPanelTitle));

  auto context = assemble_context();
  if (!context) fatal("error while running talvo desktop shell: " + context.error());
  // Screen readers announce the program by this name; unset, GLib falls back to the program
  // name, which the shell makes the identifier.
  g_set_application_name(context->config.product_name.c_str());

  shell::StartFailure failure = std::move(builder).run(std::move(*context));
  fatal(failure.message());
}
