#include "src/update/install.h"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <system_error>
#include <thread>

#include "shell/process.h"
#include "src/update/codec.h"
#include "src/update/verify.h"
#include "url/utf8.h"

namespace update {
namespace {

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

[[noreturn]] void end_process_now(const shell::AppHandle& app) {
  app.cleanup_before_exit();
  // _exit, not exit: the GUI thread may still be running, and static destructors and atexit
  // handlers racing with it would be worse than skipping them.
  ::_exit(0);
}

void request_exit_or_end(const shell::AppHandle& app) {
  if (!app.request_exit(0)) end_process_now(app);
}

}  // namespace

void schedule_delayed_exit(const shell::AppHandle& app) {
  const auto deadline = std::chrono::steady_clock::now() + kExitDelay;
  try {
    std::thread([app, deadline] {
      // sleep_until a fixed deadline carries on through interrupted sleeps.
      while (std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_until(deadline);
      request_exit_or_end(app);
    }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the installer is already running, so the exit still has to come.
    // The GUI thread's main loop does the waiting instead; the exit request then queues behind
    // the timeout, which is just as good.
    auto* held = new shell::AppHandle(app);
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(kExitDelay.count()),
        +[](gpointer data) -> gboolean {
          request_exit_or_end(*static_cast<shell::AppHandle*>(data));
          return G_SOURCE_REMOVE;
        },
        held, +[](gpointer data) { delete static_cast<shell::AppHandle*>(data); });
  }
}

std::expected<std::string, std::string> install(const shell::AppHandle& app, StagingSlot& slot,
                                                const SigningKey& key) {
  // 1. A copy of the record; nothing below holds the lock.
  auto copied = slot.with_lock([](std::optional<StagingRecord>& record) { return record; });
  if (!copied) return std::unexpected(std::move(copied.error()));
  if (!*copied) return std::unexpected(std::string(kNoDownload));
  const StagingRecord record = std::move(**copied);

  // 2. The file on disk must hold exactly what the chunks appended.
  struct stat st {};
  if (::stat(record.path.c_str(), &st) != 0 || st.st_size == 0 ||
      static_cast<std::uint64_t>(st.st_size) != record.received) {
    return std::unexpected(std::string(kIncompleteDownload));
  }
  // 3. And what the page announced, when it announced a size.
  if (record.total != 0 && record.received != record.total) return std::unexpected(std::string(kSizeMismatch));

  // 4. Nothing unverified is ever started.
  if (auto verified = verify_file(record.path, record.signature, key); !verified) {
    return std::unexpected(std::move(verified.error()));
  }

  // 5. The row of the launch table, by the lower-cased file name.
  const std::string lower = ascii_lower(std::filesystem::path(record.path).filename().native());
  shell::process::Spec spec;
  spec.in = shell::process::Stream::Inherit;
  spec.out = shell::process::Stream::Null;
  spec.err = shell::process::Stream::Null;
  if (lower.ends_with(".exe") || lower.ends_with(".msi")) {
    spec.program = record.path;
    spec.args = {"/S", "/UPDATE", "/R"};
  } else if (lower.ends_with(".appimage")) {
    // 6. Exactly 0755 where the file can be looked at; a failure here shows at the start.
    struct stat current {};
    if (::stat(record.path.c_str(), &current) == 0) (void)::chmod(record.path.c_str(), 0755);
    spec.program = record.path;
  } else {
    spec.program = "xdg-open";
    spec.args = {record.path};
  }

  // 7. Start it and let it go.
  if (auto started = shell::process::start_detached(spec); !started) {
    return std::unexpected(std::move(started.error()));
  }

  // 8. The exit comes later, the answer now.
  schedule_delayed_exit(app);
  return url::to_scalar_values(record.path);
}

}  // namespace update
