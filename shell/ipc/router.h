#pragma once
// Where every page call goes: the access check first, then a built-in service or the program's
// command handler. Every call is answered exactly once, by its reply.

#include <expected>
#include <string>
#include <string_view>

#include "shell/core/app_handle.h"
#include "shell/core/invocation.h"
#include "shell/ipc/ipc.h"

namespace shell::ipc {

class Router {
 public:
  // Calls run in `app`, whose context holds the access policy.
  Router(CommandHandler handler, AppHandle app);

  // GUI thread. A call from the window labelled `label` (its web view has the same label).
  // Nothing escapes: a handler that throws is answered "command {name} failed: {what}".
  void route(Call call, std::string_view label) noexcept;

  // Whether a frame at `caller` may get events: the access check that its event.listen passes.
  std::expected<void, std::string> may_listen(const acl::CallingContext& caller,
                                              std::string_view label) const;

 private:
  CommandHandler handler_;
  AppHandle app_;
};

}  // namespace shell::ipc
