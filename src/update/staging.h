#pragma once
// Receiving an installer from the page: the staging record behind its lock, and the commands
// that start a staging and append base64 pieces to it.

#include <sys/types.h>

#include <cstdint>
#include <exception>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "shell/core/app_handle.h"
#include "shell/support/fd.h"
#include "src/update/installer.h"

namespace update {

using shell::Fd;

// The staging file as begin made it. After begin nothing goes by name: chunks write through
// `writer`, install verifies through `reader`, both opened on the one file in the directory
// that begin checked, so a file or directory put in their place later is never used.
struct StagedFile {
  Fd directory;      // the checked staging directory
  std::string name;  // the staged name inside it
  Fd reader;         // read-only; what install verifies
  Fd writer;         // append-only; closed for good once an installer has been started
  dev_t device = 0;  // the file's identity, to tell whether a path still names it
  ino_t inode = 0;
};

// What one successful begin set up, grown by every successful chunk.
struct StagingRecord {
  std::string path;                      // staging directory joined with the staged name
  InstallerKind kind;                    // decided at begin from the name; install reads it
  std::uint64_t total = 0;               // size the page announced; 0 for none
  std::uint64_t received = 0;            // bytes appended since that begin
  std::optional<std::string> signature;  // the detached signature text the page gave at begin
  std::shared_ptr<StagedFile> file;      // shared with the copy that install works on
  bool installing = false;               // an installer was started: nothing changes any more
};

inline constexpr std::string_view kStatePoisoned = "state poisoned";
inline constexpr std::string_view kNoDownload = "no download in progress";
inline constexpr std::string_view kAlreadyInstalling = "an update is already being installed";
inline constexpr std::string_view kStagingFileReplaced = "staging file was moved or replaced";
inline constexpr std::string_view kStagingFileRemoved = "staging file was removed";

// The one staging record of the process behind one lock. An exception that leaves a body run
// under the lock marks the slot poisoned for good: the record may be half-changed, so no later
// command trusts it.
class StagingSlot {
 public:
  // `app_identifier` names the program's private cache directory, where installers that are
  // run are staged when the temporary directory does not allow running programs; without one
  // such installers are refused there.
  StagingSlot() = default;
  explicit StagingSlot(std::string app_identifier) : app_identifier_(std::move(app_identifier)) {}
  // Removes the staging file of an installer that was begun and never started.
  ~StagingSlot();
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

  const std::string& app_identifier() const { return app_identifier_; }

 private:
  const std::string app_identifier_;
  mutable std::mutex mutex_;
  bool poisoned_ = false;
  std::optional<StagingRecord> record_;
};

// The progress event the chunks raise.
inline constexpr std::string_view kProgressEvent = "talvo://update-progress";

// Names the installer, makes the private staging directory under $TMPDIR ("/tmp" when unset
// or empty) and an empty staging file, and resets the record. Answers the staging path as
// valid UTF-8. Refuses a staging directory that another user could change, a total the file
// system has no room for, and, where $TMPDIR does not allow running programs, stages an
// installer that is run in the program's cache directory instead.
std::expected<std::string, std::string> begin(StagingSlot& slot, std::string_view filename, std::uint64_t total,
                                              std::optional<std::string> signature);

// Decodes one base64 piece, appends it to the staging file, raises the progress event to every
// page and answers the received count. A piece that does not fit on the disk removes the file,
// and a staging file found gone ends the staging: either way the record is emptied.
std::expected<std::uint64_t, std::string> chunk(const shell::AppHandle& app, StagingSlot& slot, std::string_view data);

// Whether an installer has been begun and not started yet, and its staging file is still there,
// so that ending the program now loses it. A poisoned slot holds nothing that could still be
// installed: false.
bool staged_not_installed(StagingSlot& slot);

// Where the staging directory goes: $TMPDIR, or "/tmp" where it is unset or empty. Read afresh
// at every begin.
std::filesystem::path temporary_directory();

// Whether `path` names the staged file itself, not a link to it nor another file put in its
// place: true or false, or the error number of a failed look-up.
std::expected<bool, int> path_names(const std::string& path, const StagedFile& file);

// Whether the error of path_names says that nothing is left at the path (the file, or a
// directory on the way to it, was removed).
bool is_gone(int error);

}  // namespace update
