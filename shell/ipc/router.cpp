#include "shell/ipc/router.h"

#include <exception>
#include <string>
#include <utility>

#include "shell/acl/acl.h"
#include "shell/core/context.h"
#include "shell/services/services.h"

namespace shell::ipc {

Router::Router(CommandHandler handler, AppHandle app)
    : handler_(std::move(handler)), app_(std::move(app)) {}

void Router::route(Call call, std::string_view label) noexcept {
  Invocation invocation(std::move(call.name), std::move(call.payload), std::string(label), app_,
                        std::move(call.reply), std::move(call.document));
  // The one place where what a call throws stops: it does not unwind into WebKit's C frames,
  // and the page hears why. A handler that took the invocation along answers it itself.
  try {
    auto allowed = acl::check(app_->context().policy, invocation.name(), call.caller, label);
    if (!allowed) return invocation.reject(allowed.error());
    if (services::is_service_command(invocation.name())) return services::dispatch(invocation);
    if (!handler_ || !handler_(invocation)) {
      // Not handled: the handler let go of the invocation unanswered; this is the shell's answer.
      invocation.reject("Command " + invocation.name() + " not found");
    }
  } catch (const std::exception& error) {
    invocation.reject("command " + invocation.name() + " failed: " + error.what());
  } catch (...) {
    invocation.reject("command " + invocation.name() + " failed");
  }
}

std::expected<void, std::string> Router::may_listen(const acl::CallingContext& caller,
                                                    std::string_view label) const {
  auto allowed = acl::check(app_->context().policy, "event.listen", caller, label);
  if (!allowed) return std::unexpected(std::move(allowed.error()));
  return {};
}

}  // namespace shell::ipc
