#pragma once
// An application with one window label, "main", and no windows or web views behind it, for
// running commands, services and the router without a display. Events go nowhere and exit
// requests are taken; a test overrides what it wants to watch.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/core/app_handle.h"
#include "shell/core/context.h"

namespace talvo_test {

class WindowlessHost : public shell::Host {
 public:
  explicit WindowlessHost(shell::Context context = {}) : context_(std::move(context)) {}

  const shell::Context& context() const override { return context_; }
  std::vector<std::string> window_labels() const override { return {"main"}; }
  GtkWindow* window(std::string_view) const override { return nullptr; }
  WebKitWebView* webview(std::string_view) const override { return nullptr; }
  void emit_all(std::string_view, std::string_view) override {}
  void emit_to(std::string_view, std::string_view, std::string_view) override {}
  bool request_exit(int) override { return true; }
  void cleanup_before_exit() override {}

 protected:
  shell::Context context_;
};

}  // namespace talvo_test
