#pragma once
// One page call of a command, under the names it keeps from page to native and back: the call
// (what a frame sent, on its way through the transport and the access check), the invocation
// (the call as a handler gets it) and the answer (what goes back). The reply is the call's one
// way back, handed from the call to the invocation.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/core/app_handle.h"

namespace shell {

using Bytes = std::vector<std::uint8_t>;

// A JSON value (normally an object of named arguments), or a raw byte body.
using Payload = std::variant<nlohmann::json, Bytes>;

// JSON as pages get it: compact, and text that is not valid UTF-8 carries U+FFFD in its place
// rather than throwing.
inline std::string json_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// What goes back to the page: `ok` resolves the promise, otherwise it is rejected. `json` is the
// JSON text of the result, or of the failure value (a JSON string).
struct Answer {
  bool ok = false;
  std::string json;

  static Answer result(const nlohmann::json& value) { return {true, json_text(value)}; }
  // A result that is already compact JSON text.
  static Answer result_json(std::string text) { return {true, std::move(text)}; }
  // A failure text, which the page receives as a string.
  static Answer failure(std::string_view text) { return {false, json_text(nlohmann::json(text))}; }
};

// The way back of one call: move-only, and it answers exactly once. Only the first answer
// counts; a reply let go of unanswered, by whoever held it last, answers
// "Command {name} was not answered", so that a page promise never hangs on a handler that forgot.
class Reply {
 public:
  using Sink = std::move_only_function<void(Answer)>;

  // A reply that answers nothing: one already given, or none asked for.
  Reply() = default;
  Reply(std::string call, Sink sink) : call_(std::move(call)), sink_(std::move(sink)) {}

  Reply(Reply&& other) noexcept
      : call_(std::move(other.call_)), sink_(std::exchange(other.sink_, nullptr)) {}
  Reply& operator=(Reply&& other) noexcept {
    if (this != &other) {
      unanswered();
      call_ = std::move(other.call_);
      sink_ = std::exchange(other.sink_, nullptr);
    }
    return *this;
  }
  ~Reply() { unanswered(); }

  void send(Answer answer) {
    if (!sink_) return;
    std::exchange(sink_, nullptr)(std::move(answer));
  }

 private:
  void unanswered() {
    if (sink_) send(Answer::failure("Command " + call_ + " was not answered"));
  }

  std::string call_;  // the command name, for the answer of last resort
  Sink sink_;
};

class Invocation {
 public:
  Invocation(std::string name, Payload payload, std::string label, AppHandle app, Reply reply,
             std::string document = {})
      : name_(std::move(name)), payload_(std::move(payload)), label_(std::move(label)),
        document_(std::move(document)), app_(std::move(app)), reply_(std::move(reply)) {}

  Invocation(Invocation&&) = default;
  Invocation& operator=(Invocation&&) = default;

  const std::string& name() const { return name_; }
  const Payload& payload() const { return payload_; }
  // The label of the calling window, which its web view shares.
  const std::string& label() const { return label_; }
  // The calling document, as its relay names it: unique to one document of one frame, and never
  // a value page script chooses. Empty for a call that comes from no page.
  const std::string& document() const { return document_; }
  // The application the call runs in.
  const AppHandle& app() const { return app_; }

  // Answers with a result. Only the first answer counts; later ones are ignored.
  void resolve(const nlohmann::json& value) { reply_.send(Answer::result(value)); }
  // Answers with JSON text that is already a compact JSON value.
  void resolve_json(std::string text) { reply_.send(Answer::result_json(std::move(text))); }
  // Answers with a failure text, which the page receives as a string.
  void reject(std::string_view failure) { reply_.send(Answer::failure(failure)); }

 private:
  std::string name_;
  Payload payload_;
  std::string label_;
  std::string document_;
  AppHandle app_;
  Reply reply_;
};

// The program's one command handler. Answers true when it recognised the name and has
// answered the invocation, or taken it to answer later; false leaves it unanswered for the
// shell to answer "Command {name} not found". Whatever it throws, the shell answers with.
using CommandHandler = std::function<bool(Invocation&)>;

}  // namespace shell
