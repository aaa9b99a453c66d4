#pragma once
// One page call of a command, as the shell hands it to a handler: the name exactly as the page
// gave it, the argument payload, the calling application, and an answer channel that settles
// the page's promise once.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/app_handle.h"

namespace shell {

using Bytes = std::vector<std::uint8_t>;

// A JSON value (normally an object of named arguments), or a raw byte body.
using Payload = std::variant<nlohmann::json, Bytes>;

// What goes back to the page: `ok` resolves the promise, otherwise it is rejected.
// `json` is the JSON text of the result, or of the failure value (a JSON string).
struct Answer {
  bool ok = false;
  std::string json;
};

class Invocation {
 public:
  using Reply = std::function<void(Answer)>;

  Invocation(std::string name, Payload payload, AppHandle app, Reply reply)
      : name_(std::move(name)), payload_(std::move(payload)), app_(std::move(app)),
        reply_(std::move(reply)) {}

  Invocation(const Invocation&) = delete;
  Invocation& operator=(const Invocation&) = delete;
  Invocation(Invocation&&) = default;
  Invocation& operator=(Invocation&&) = default;

  const std::string& name() const { return name_; }
  const Payload& payload() const { return payload_; }
  const AppHandle& app() const { return app_; }

  // Settle with a result. Only the first settlement counts; later ones are ignored.
  void resolve(const nlohmann::json& value) { settle(Answer{true, to_text(value)}); }
  // Settle with JSON text that is already a compact JSON value.
  void resolve_json(std::string json_text) { settle(Answer{true, std::move(json_text)}); }
  // Settle with a failure text, which the page receives as a string.
  void reject(std::string_view failure) { settle(Answer{false, to_text(nlohmann::json(failure))}); }

  bool settled() const { return settled_; }

 private:
  // Text that is not valid UTF-8 is answered with U+FFFD in its place rather than throwing.
  static std::string to_text(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }

  void settle(Answer answer) {
    if (settled_) return;
    settled_ = true;
    if (reply_) reply_(std::move(answer));
  }

  std::string name_;
  Payload payload_;
  AppHandle app_;
  Reply reply_;
  bool settled_ = false;
};

// The program's one command handler. Answers true when it recognised the name and has
// settled the invocation; false leaves it unsettled for the shell to answer
// "Command {name} not found".
using CommandHandler = std::function<bool(Invocation&)>;

}  // namespace shell
