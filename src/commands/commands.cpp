#include "src/commands/commands.h"

#include <memory>

#include "config/settings.h"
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
    return update::begin(slot, filename, total, std::move(signature));
  };
  ops.update_chunk = [](const shell::AppHandle& app, update::StagingSlot& slot,
                        std::string_view data) { return update::chunk(app, slot, data); };
  ops.update_install = [](const shell::AppHandle& app, update::StagingSlot& slot) {
    return update::install(app, slot, {config::kUpdatePubkey, config::kBuildTime});
  };
  auto dispatcher = std::make_shared<const Dispatcher>(std::move(ops));
  return [dispatcher](shell::Invocation& invocation) { return (*dispatcher)(invocation); };
}

}  // namespace commands
