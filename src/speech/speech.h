#pragma once
// Text-to-speech through the desktop's speech engine, `spd-say`, run as a child process for each
// cancel and each utterance. All three commands run on the GUI thread, one at a time. Each waits
// at most 2 s for its probe and cancel run together; a run still going then is killed and the
// command goes on as though it had failed (a probe counts as not found).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace speech {

// Whether the engine was found the first time this was asked; the answer stands for the life
// of the process.
bool tts_available();

// Cancels whatever the engine is saying and starts saying `text` (its first 400 characters),
// without waiting for it. The previous utterance's run, should it still be going (a hung
// engine), is ended first (SIGTERM, then SIGKILL), so that hung runs do not pile up. Fails with "no tts backend" when the engine is not found now, or with
// the start error's text.
std::expected<void, std::string> tts_speak(std::string_view text, const std::optional<std::string>& lang,
                                           float rate);

// Cancels all speech when the engine is found now; otherwise does nothing.
void tts_stop();

// The engine's rate step, -100 to 100, for a rate where 1.0 is normal speed.
std::int32_t rate_step(float rate);

// The language part of a tag: everything before its first '-' or '_'.
std::string lang_head(std::string_view lang);

// The first `max` Unicode scalar values of UTF-8 text (all of it when shorter).
std::string_view clip_scalars(std::string_view utf8, std::size_t max = 400);

// True when the UTF-8 text holds nothing but Unicode White_Space characters (or nothing at all).
bool is_blank(std::string_view utf8);

}  // namespace speech
