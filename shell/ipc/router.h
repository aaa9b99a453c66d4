#pragma once
// Where every page call goes: the access check first, then a built-in service or the program's
// command handler. Every call is answered exactly once.

#include <expected>
#include <string>
#include <string_view>

#include "shell/app_handle.h"
#include "shell/context.h"
#include "shell/invocation.h"
#include "shell/ipc/ipc.h"
#include "shell/services/services.h"

namespace shell::ipc {

class Router {
 public:
  // `context` and `env` outlive the router.
  Router(const Context& context, CommandHandler handler, AppHandle app,
         services::Environment& env);

  // GUI thread.
  void route(Call call, std::string_view window_label, std::string_view webview_label);

  // Whether a frame at `caller` may get events: the access check that its event.listen passes.
  std::expected<void, std::string> may_listen(const acl::CallingContext& caller,
                                              std::string_view window_label,
                                              std::string_view webview_label) const;

 private:
  const Context& context_;
  CommandHandler handler_;
  AppHandle app_;
  services::Environment& env_;
};

}  // namespace shell::ipc
