#pragma once
// The shell's built-in services (app, event, image, menu, path, resources, tray, webview,
// window). Their commands are named "service.command"; the access check has passed before
// dispatch is called.

#include <string>
#include <string_view>
#include <vector>

#include "shell/core/invocation.h"

namespace shell::services {

// True when `name` addresses a built-in service ("window.title"); such calls never reach the
// program's command handler.
bool is_service_command(std::string_view name);

// Runs one service command, which answers `invocation`. Every service works on the invocation's
// application; an invocation without one is refused.
void dispatch(Invocation& invocation);

// Every command the services define, "service.command", service by service.
std::vector<std::string> command_names();

}  // namespace shell::services
