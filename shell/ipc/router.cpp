#include "shell/ipc/router.h"

#include <memory>
#include <string>
#include <utility>

#include "shell/acl.h"

namespace shell::ipc {
namespace {

// Settles a call that nobody settled by the time its last owner lets go, so that a page
// promise never hangs on a handler that forgot to answer.
class AnswerOnce {
 public:
  explicit AnswerOnce(std::function<void(Answer)> reply, std::string name)
      : reply_(std::move(reply)), name_(std::move(name)) {}
  AnswerOnce(const AnswerOnce&) = delete;
  AnswerOnce& operator=(const AnswerOnce&) = delete;
  ~AnswerOnce() {
    if (!answered_) {
      send(Answer{false, nlohmann::json("Command " + name_ + " was not answered")
                             .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)});
    }
  }

  void send(Answer answer) {
    if (answered_) return;
    answered_ = true;
    if (reply_) reply_(std::move(answer));
  }

 private:
  std::function<void(Answer)> reply_;
  std::string name_;
  bool answered_ = false;
};

std::string json_text(std::string_view text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

Router::Router(const Context& context, CommandHandler handler, AppHandle app,
               services::Environment& env)
    : context_(context), handler_(std::move(handler)), app_(std::move(app)), env_(env) {}

void Router::route(Call call, std::string_view window_label, std::string_view webview_label) {
  auto once = std::make_shared<AnswerOnce>(std::move(call.reply), call.name);

  auto allowed = acl::check(context_.policy, call.name, call.caller, window_label, webview_label);
  if (!allowed) {
    once->send(Answer{false, json_text(allowed.error())});
    return;
  }

  Invocation invocation(call.name, std::move(call.payload), app_,
                        [once](Answer answer) { once->send(std::move(answer)); });
  if (services::is_service_command(call.name)) {
    services::Caller caller{std::string(window_label), std::string(webview_label),
                            std::move(call.caller)};
    services::dispatch(invocation, caller, env_);
    return;
  }
  if (!handler_ || !handler_(invocation)) {
    // Not handled: the handler let go of the invocation unsettled; this is the shell's answer.
    invocation.reject("Command " + call.name + " not found");
  }
}

std::expected<void, std::string> Router::may_listen(const acl::CallingContext& caller,
                                                    std::string_view window_label,
                                                    std::string_view webview_label) const {
  auto allowed = acl::check(context_.policy, "event.listen", caller, window_label, webview_label);
  if (!allowed) return std::unexpected(std::move(allowed.error()));
  return {};
}

}  // namespace shell::ipc
