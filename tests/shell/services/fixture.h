#pragma once
// A services environment without windows, and one call run through dispatch.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/services/services.h"

namespace services_test {

class FakeHost : public shell::Host {
 public:
  void emit_all(std::string_view, std::string_view) override {}
  bool request_exit(int) override { return true; }
  void cleanup_before_exit() override {}
};

class FakeEnv : public shell::services::Environment {
 public:
  FakeEnv() {
    context_.config.product_name = "Talvo-water";
    context_.config.version = "1.0.0";
    context_.config.identifier = "io.talvo.desktop.water";
    context_.package.name = "Talvo-water";
  }
  const shell::Context& context() const override { return context_; }
  std::vector<std::string> window_labels() const override { return labels; }
  GtkWindow* window(std::string_view label) const override {
    for (std::size_t i = 0; i < labels.size(); ++i)
      if (labels[i] == label && i < windows.size()) return windows[i];
    return nullptr;
  }
  WebKitWebView* webview(std::string_view) const override { return nullptr; }
  void emit_all(std::string_view event, std::string_view json) override {
    emitted.push_back({"", std::string(event), std::string(json)});
  }
  void emit_to(std::string_view target, std::string_view event, std::string_view json) override {
    emitted.push_back({std::string(target), std::string(event), std::string(json)});
  }

  struct Emitted {
    std::string target, event, json;
    bool operator==(const Emitted&) const = default;
  };
  std::vector<Emitted> emitted;
  std::vector<std::string> labels;
  std::vector<GtkWindow*> windows;

 private:
  shell::Context context_;
};

struct Outcome {
  int replies = 0;
  bool ok = false;
  nlohmann::json value;  // the result, or the failure text as a JSON string
  std::string failure() const { return value.is_string() ? value.get<std::string>() : value.dump(); }
};

inline Outcome run(FakeEnv& env, shell::AppHandle app, std::string name, shell::Payload payload,
                   const std::string& window = "main") {
  Outcome out;
  shell::Invocation invocation(std::move(name), std::move(payload), std::move(app),
                               [&out](shell::Answer answer) {
                                 ++out.replies;
                                 out.ok = answer.ok;
                                 out.value = nlohmann::json::parse(answer.json);
                               });
  shell::services::Caller caller{window, window, {false, "https://app.talvo.test/"}};
  shell::services::dispatch(invocation, caller, env);
  return out;
}

}  // namespace services_test
