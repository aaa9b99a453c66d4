#pragma once
// Ending an update: the staged installer is checked for completeness and authenticity, started
// by its kind, and the shell ends a little later while the installer runs on.

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include "shell/core/app_handle.h"
#include "src/update/staging.h"
#include "src/update/verify.h"

namespace update {

inline constexpr std::string_view kIncompleteDownload = "incomplete download";
inline constexpr std::string_view kSizeMismatch = "size mismatch";
inline constexpr std::chrono::milliseconds kExitDelay{900};

// Checks and starts the staged installer, schedules the delayed exit and answers the staging
// path as valid UTF-8. `key`: the update signing key and the earliest signing time accepted
// (config::kUpdatePubkey and config::kBuildTime).
std::expected<std::string, std::string> install(const shell::AppHandle& app, StagingSlot& slot,
                                                const SigningKey& key);

// After kExitDelay, asks the application to end with status 0; where the loop is gone, cleans
// up and ends the process with status 0 itself.
void schedule_delayed_exit(const shell::AppHandle& app);

}  // namespace update
