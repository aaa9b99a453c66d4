// The speech commands. The engine is always run by its bare name, so the one found through PATH
// at the moment of the call speaks; the path that `which` prints is never used.

#include <algorithm>
#include <chrono>
#include <string>

#include "shell/process/process.h"
#include "src/speech/speech.h"

namespace speech {
namespace {

using shell::process::Deadline;
using shell::process::Spec;
using shell::process::Stream;

constexpr const char* kEngine = "spd-say";
constexpr std::size_t kMaxScalars = 400;
// How long one command may wait on the GUI thread for its probe and cancel run together. Both
// normally take milliseconds; a hung speech service must not freeze the window for longer.
constexpr std::chrono::milliseconds kWaitLimit{2000};

Deadline wait_deadline() { return std::chrono::steady_clock::now() + kWaitLimit; }

// A probe that does not end in time counts as not found, like any other failure.
bool engine_found(Deadline deadline) {
  const Spec probe{"which", {kEngine}, Stream::Inherit, Stream::Null, Stream::Null};
  auto ended = shell::process::run_and_wait(probe, deadline);
  return ended.has_value() && *ended == 0;
}

// Cancels all speech. Whether the engine started, how it ended or whether it had to be killed
// is of no interest: the utterance that follows (if any) is started either way.
void cancel_all(Deadline deadline) {
  (void)shell::process::run_and_wait(Spec{kEngine, {"-C"}}, deadline);
}

// Process-wide; only tts_available reads or fills it, always on the GUI thread.
struct AvailabilityCache {
  bool probed = false;
  bool available = false;
};
AvailabilityCache cache;

// The utterance this process started last, while its run may still be going. A hung engine
// never ends its runs; each new utterance ends the one before, so that at most one is left.
shell::process::Child last_utterance;
// How long a run has to end after SIGTERM (and again after SIGKILL) before speech goes on.
constexpr std::chrono::milliseconds kEndGrace{200};

}  // namespace

bool tts_available() {
  if (!cache.probed) {
    cache.available = engine_found(wait_deadline());
    cache.probed = true;
  }
  return cache.available;
}

void tts_stop() {
  const Deadline deadline = wait_deadline();
  if (engine_found(deadline)) cancel_all(deadline);
}

std::expected<void, std::string> tts_speak(std::string_view text, const std::optional<std::string>& lang,
                                           float rate) {
  const Deadline deadline = wait_deadline();
  if (!engine_found(deadline)) return std::unexpected(std::string("no tts backend"));

  const std::string_view clipped = clip_scalars(text, kMaxScalars);
  if (is_blank(clipped)) return {};

  cancel_all(deadline);

  Spec speak{kEngine, {"-r", std::to_string(rate_step(rate))}, Stream::Inherit, Stream::Null, Stream::Null};
  if (lang) {
    speak.args.push_back("-l");
    speak.args.push_back(lang_head(*lang));
  }
  speak.args.push_back("--");
  // An argument cannot hold U+0000; it would end the utterance there. It has no sound, so a
  // space takes its place and the rest of the text is still spoken.
  std::string argument(clipped);
  std::replace(argument.begin(), argument.end(), '\0', ' ');
  speak.args.push_back(std::move(argument));

  last_utterance.end(kEndGrace);
  auto started = shell::process::start_watched(speak);
  if (!started) return std::unexpected(std::move(started.error()));
  last_utterance = std::move(*started);
  return {};
}

}  // namespace speech
