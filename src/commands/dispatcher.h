#pragma once
// The command dispatcher: the native commands of its table by exact name, their arguments
// decoded in order, one answer per handled invocation before it returns.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/core/app_handle.h"
#include "shell/core/invocation.h"
#include "src/update/staging.h"

namespace commands {

// What the native commands do once their arguments are decoded: one operation each, with typed
// parameters in table order. Production wires the speech and update modules in; tests and the
// fuzzer wire recorders.
struct Operations {
  std::function<bool()> tts_available;
  std::function<std::expected<void, std::string>(std::string_view text,
                                                 const std::optional<std::string>& lang,
                                                 float rate)>
      tts_speak;
  std::function<void()> tts_stop;
  std::function<std::expected<std::string, std::string>(
      update::StagingSlot& slot, std::string_view filename, std::uint64_t total,
      std::optional<std::string> signature)>
      update_begin;
  std::function<std::expected<std::uint64_t, std::string>(
      const shell::AppHandle& app, update::StagingSlot& slot, std::string_view data)>
      update_chunk;
  std::function<std::expected<std::string, std::string>(const shell::AppHandle& app,
                                                        update::StagingSlot& slot)>
      update_install;
};

// The names of the native commands, in the dispatcher's table order: the one list of them,
// which the access policy's tests, the fuzzer and whatever counts commands read.
std::span<const std::string_view> command_names();

class Dispatcher {
 public:
  explicit Dispatcher(Operations operations) : operations_(std::move(operations)) {}

  // True when the name is in the table and the invocation has been answered; false leaves it
  // unanswered for the shell's "Command {name} not found". What an operation throws goes on to
  // the shell, which answers with it.
  bool operator()(shell::Invocation& invocation) const;

 private:
  Operations operations_;
};

}  // namespace commands
