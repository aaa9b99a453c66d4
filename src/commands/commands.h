#pragma once
// The program's one command handler, wired to the speech and update modules.

#include "shell/core/invocation.h"

namespace commands {

shell::CommandHandler make_handler();

}  // namespace commands
