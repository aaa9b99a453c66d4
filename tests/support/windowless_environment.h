#pragma once
// A services environment with one window label, "main", and no windows or web views behind it,
// for routing calls without a display; events go nowhere.

#include <string>
#include <string_view>
#include <vector>

#include "shell/services/services.h"

namespace talvo_test {

class WindowlessEnvironment : public shell::services::Environment {
 public:
  explicit WindowlessEnvironment(const shell::Context& context) : context_(context) {}
  const shell::Context& context() const override { return context_; }
  std::vector<std::string> window_labels() const override { return {"main"}; }
  GtkWindow* window(std::string_view) const override { return nullptr; }
  WebKitWebView* webview(std::string_view) const override { return nullptr; }
  void emit_all(std::string_view, std::string_view) override {}
  void emit_to(std::string_view, std::string_view, std::string_view) override {}

 private:
  const shell::Context& context_;
};

}  // namespace talvo_test
