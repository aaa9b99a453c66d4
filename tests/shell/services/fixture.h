#pragma once
// An application without windows unless a test gives it some, and one call run through
// dispatch.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/services/services.h"
#include "tests/support/windowless_host.h"

namespace services_test {

// Its windows are what a test puts in `labels` and `windows`; the events sent are recorded.
class FakeHost : public talvo_test::WindowlessHost {
 public:
  FakeHost() {
    context_.config.product_name = "Talvo-water";
    context_.config.version = "1.0.0";
    context_.config.identifier = "io.talvo.desktop.water";
    context_.package.name = "Talvo-water";
  }
  std::vector<std::string> window_labels() const override { return labels; }
  GtkWindow* window(std::string_view label) const override {
    for (std::size_t i = 0; i < labels.size(); ++i)
      if (labels[i] == label && i < windows.size()) return windows[i];
    return nullptr;
  }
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
};

struct Outcome {
  int replies = 0;
  bool ok = false;
  nlohmann::json value;  // the result, or the failure text as a JSON string
  std::string failure() const { return value.is_string() ? value.get<std::string>() : value.dump(); }
};

// One call from the window labelled `window`, by its document `document`, in `app` (null: in no
// application).
inline Outcome run(std::shared_ptr<FakeHost> app, std::string name, shell::Payload payload,
                   const std::string& window = "main", const std::string& document = "") {
  Outcome out;
  shell::Reply reply(name, [&out](shell::Answer answer) {
    ++out.replies;
    out.ok = answer.ok;
    out.value = nlohmann::json::parse(answer.json);
  });
  shell::Invocation invocation(std::move(name), std::move(payload), window,
                               shell::AppHandle(std::move(app)), std::move(reply), document);
  shell::services::dispatch(invocation);
  return out;
}

}  // namespace services_test
