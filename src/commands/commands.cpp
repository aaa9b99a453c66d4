/*
 * Binds the dispatcher's operations to the speech and update functions and returns them as one
 * command handler. The lambdas capture nothing; the staging slot comes in by reference with each
 * update call. Those for begin and chunk also log, then pass the result on unchanged.
 */
#include "src/commands/commands.h"

#include <filesystem>
#include <memory>
#include <string>

#include "config/settings.h"
#include "shell/support/log.h"
#include "src/commands/dispatcher.h"
#include "src/speech/speech.h"
#include "src/update/install.h"
#include "src/update/staging.h"

namespace commands {

shell::CommandHandler make_handler() {
  Operations ops;
  ops.tts_available = [] { return speech::tts_available(); };
  ops.tts_speak = [](std::string_view text, const std::optional<std::string>& lang, float rate) {
    return speech::tts_speak(text, lang, rate);
  };
  ops.tts_stop = [] { speech::tts_stop(); };
  ops.update_begin = [](update::StagingSlot& slot, std::string_view filename,
                        std::uint64_t total, std::optional<std::string> signature) {
    auto path = update::begin(slot, filename, total, std::move(signature));
    // The staged name, never what the page gave: that is argument data.
    if (path) {
      shell::log::event("update: staging " + std::filesystem::path(*path).filename().string() + ", " +
                        (total != 0 ? std::to_string(total) + " bytes announced" : "no size announced"));
    } else {
      shell::log::failure("update: begin refused: " + path.error());
    }
    return path;
  };
  ops.update_chunk = [](const shell::AppHandle& app, update::StagingSlot& slot,
                        std::string_view data) {
    auto received = update::chunk(app, slot, data);
    // A page may go on sending after a failure: one line each only when asked for.
    if (!received) shell::log::debug("update: chunk refused: " + received.error());
    return received;
  };
  ops.update_install = [](const shell::AppHandle& app, update::StagingSlot& slot) {
    // The public key and build time come from the program's own configuration, so no command
    // argument can replace them.
    return update::install(app, slot, {config::kUpdatePubkey, config::kBuildTime});
  };
  // ops is moved into a const Dispatcher, so every operation has to be assigned before this line.
  // The returned lambda holds the shared pointer, which keeps the dispatcher alive and lets copies
  // of the handler share it.
  auto dispatcher = std::make_shared<const Dispatcher>(std::move(ops));
  return [dispatcher](shell::Invocation& invocation) { return (*dispatcher)(invocation); };
}

}  // namespace commands
