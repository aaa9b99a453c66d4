#pragma once
// Receiving an installer from the page: the staging record behind its lock, and the commands
// that start a staging and append base64 pieces to it.

#include <cstdint>
#include <exception>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "shell/app_handle.h"

namespace update {

// What one successful begin set up, grown by every successful chunk.
struct StagingRecord {
  std::string path;                      // staging directory joined with the staged name
  std::uint64_t total = 0;               // size the page announced; 0 for none
  std::uint64_t received = 0;            // bytes appended since that begin
  std::optional<std::string> signature;  // the detached signature text the page gave at begin
};

inline constexpr std::string_view kStatePoisoned = "state poisoned";
inline constexpr std::string_view kNoDownload = "no download in progress";

// The one staging record of the process behind one lock. An exception that leaves a body run
// under the lock marks the slot poisoned for good: the record may be half-changed, so no later
// command trusts it.
class StagingSlot {
 public:
  StagingSlot() = default;
  StagingSlot(const StagingSlot&) = delete;
  StagingSlot& operator=(const StagingSlot&) = delete;

  // Runs `body(std::optional<StagingRecord>&)` under the lock and returns what it returns, or
  // "state poisoned" without running it. Rethrows what the body throws, after marking.
  template <class Body>
  auto with_lock(Body&& body)
      -> std::expected<std::invoke_result_t<Body, std::optional<StagingRecord>&>, std::string> {
    std::lock_guard lock(mutex_);
    if (poisoned_) return std::unexpected(std::string(kStatePoisoned));
    try {
      if constexpr (std::is_void_v<std::invoke_result_t<Body, std::optional<StagingRecord>&>>) {
        std::forward<Body>(body)(record_);
        return {};
      } else {
        return std::forward<Body>(body)(record_);
      }
    } catch (...) {
      poisoned_ = true;
      throw;
    }
  }

  bool poisoned() const {
    std::lock_guard lock(mutex_);
    return poisoned_;
  }

 private:
  mutable std::mutex mutex_;
  bool poisoned_ = false;
  std::optional<StagingRecord> record_;
};

// The progress event the chunks raise.
inline constexpr std::string_view kProgressEvent = "talvo://update-progress";

// Names the installer, makes the private staging directory under $TMPDIR ("/tmp" when unset
// or empty) and an empty staging file, and resets the record. Answers the staging path as
// valid UTF-8.
std::expected<std::string, std::string> begin(StagingSlot& slot, std::string_view filename, std::uint64_t total,
                                              std::optional<std::string> signature);

// Decodes one base64 piece, appends it to the staging file, raises the progress event to every
// page and answers the received count.
std::expected<std::uint64_t, std::string> chunk(const shell::AppHandle& app, StagingSlot& slot, std::string_view data);

}  // namespace update
