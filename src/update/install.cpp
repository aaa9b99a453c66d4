#include "src/update/install.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>
#include <thread>

#include "shell/support/log.h"
#include "shell/support/os_error.h"
#include "shell/process/process.h"
#include "src/update/installer.h"
#include "src/update/verify.h"
#include "text/utf8.h"

namespace update {
namespace {

// Makes the staged file unchangeable for an install, and undoes that when the install fails
// after all, so that the page can go on with the same staging as after any failed install.
class Sealing {
 public:
  Sealing(StagingSlot& slot, StagedFile& file, mode_t before, mode_t sealed)
      : slot_(slot), file_(file), before_(before), sealed_(sealed) {}
  Sealing(const Sealing&) = delete;
  Sealing& operator=(const Sealing&) = delete;
  ~Sealing() {
    if (!kept_) undo();
  }

  // Gives the file itself its kind's sealed mode: no write bits (and an AppImage its execute bits).
  std::expected<void, std::string> seal() {
    if (::fchmod(file_.reader.get(), sealed_) != 0) return std::unexpected(shell::os_error_text(errno));
    sealed_mode_set_ = true;
    return {};
  }

  // Closes our descriptor for writing, which also lets the kernel run the file, and marks the
  // record as being installed.
  std::expected<void, std::string> finish() {
    auto done = slot_.with_lock([&](std::optional<StagingRecord>& record) {
      if (record) record->installing = true;
      file_.writer.reset();
    });
    if (!done) return std::unexpected(std::move(done.error()));
    finished_ = true;
    return {};
  }

  // The installer started: everything stays as it is for the life of the process.
  void keep() { kept_ = true; }

 private:
  void undo() {
    if (sealed_mode_set_) (void)::fchmod(file_.reader.get(), before_);
    if (!finished_) return;
    (void)slot_.with_lock([&](std::optional<StagingRecord>& record) {
      if (record) record->installing = false;
      // The only opening by name after begin, for further chunks; it counts only if it is
      // still the file that we verified.
      Fd writer(::openat(file_.directory.get(), file_.name.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
      struct stat st {};
      if (writer && ::fstat(writer.get(), &st) == 0 && st.st_dev == file_.device && st.st_ino == file_.inode) {
        file_.writer = std::move(writer);
      }
    });
  }

  StagingSlot& slot_;
  StagedFile& file_;
  const mode_t before_;
  const mode_t sealed_;
  bool sealed_mode_set_ = false;
  bool finished_ = false;
  bool kept_ = false;
};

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

namespace {

// The whole install; install() reports how it ended.
std::expected<std::string, std::string> checked_install(const shell::AppHandle& app, StagingSlot& slot,
                                                        const SigningKey& key) {
  // 1. A copy of the record; it shares the staged file's descriptors with the record itself.
  auto copied = slot.with_lock([](std::optional<StagingRecord>& record) -> std::expected<StagingRecord, std::string> {
    if (!record) return std::unexpected(std::string(kNoDownload));
    if (record->installing) return std::unexpected(std::string(kAlreadyInstalling));
    return *record;
  });
  if (!copied) return std::unexpected(std::move(copied.error()));
  if (!*copied) return std::unexpected(std::move(copied->error()));
  const StagingRecord record = std::move(**copied);
  StagedFile& file = *record.file;

  // 2. The file must still be the one the chunks wrote, holding exactly what they appended...
  struct stat st {};
  auto named = path_names(record.path, file);
  if (!named && is_gone(named.error())) {
    // Nothing can complete it now: the staging ends here, as a chunk would end it.
    (void)slot.with_lock([&](std::optional<StagingRecord>& current) {
      if (current && current->file == record.file) current.reset();
    });
    return std::unexpected(std::string(kStagingFileRemoved));
  }
  if (!file.reader || !named || ::fstat(file.reader.get(), &st) != 0 || st.st_size == 0 ||
      static_cast<std::uint64_t>(st.st_size) != record.received) {
    return std::unexpected(std::string(kIncompleteDownload));
  }
  if (!*named) return std::unexpected(std::string(kStagingFileReplaced));
  // 3. ...and what the page announced, when it announced a size.
  if (record.total != 0 && record.received != record.total) return std::unexpected(std::string(kSizeMismatch));

  // 4. What is verified can no longer be written through a new opening: the write bits go
  // first, in the mode of the kind decided at begin (an AppImage gets its execute bits here).
  const Installer& row = installer(record.kind);
  Sealing sealing(slot, file, st.st_mode & 07777, row.sealed_mode.value_or(st.st_mode & 07555));
  if (auto sealed = sealing.seal(); !sealed) return std::unexpected(std::move(sealed.error()));

  // 5. Nothing unverified is ever started: the signature is checked over the descriptor the
  // chunks wrote, not over whatever the path names now.
  if (auto verified = verify_fd(file.reader.get(), record.signature, key); !verified) {
    return std::unexpected(std::move(verified.error()));
  }
  const std::string shown = text::repair_utf8(record.path);
  shell::log::event("update: " + std::filesystem::path(shown).filename().string() + " verified");

  // 6. From here on the record is finished: our own descriptor for writing goes, and begin,
  // chunk and install refuse. The program started gets the path, so it must still name this
  // very file.
  if (auto finished = sealing.finish(); !finished) return std::unexpected(std::move(finished.error()));
  named = path_names(record.path, file);
  if (!named || !*named) return std::unexpected(std::string(kStagingFileReplaced));

  // 7. How the kind is started: the file itself with its arguments, or its opener with the path.
  shell::process::Spec spec;
  spec.in = shell::process::Stream::Inherit;
  spec.out = shell::process::Stream::Null;
  spec.err = shell::process::Stream::Null;
  if (row.runs_itself()) {
    spec.program = record.path;
    spec.args.assign(row.arguments.begin(), row.arguments.end());
  } else {
    spec.program = std::string(row.opener);
    spec.args = {record.path};
  }

  // 8. The installer is about to start. A new version it starts at once must find the instance
  // name free, not hand itself to this window that is about to close. Then start it and let it go.
  app->give_up_instance("the update's installer was started");
  if (auto started = shell::process::start_detached(spec); !started) {
    return std::unexpected(std::move(started.error()));
  }
  sealing.keep();
  shell::log::event(row.runs_itself() ? "update: installer started: " + shown
                                      : "update: installer handed to " + spec.program + ": " + shown);

  // 9. The exit comes later, the answer now.
  schedule_delayed_exit(app);
  return shown;
}

}  // namespace

std::expected<std::string, std::string> install(const shell::AppHandle& app, StagingSlot& slot,
                                                const SigningKey& key) {
  auto installed = checked_install(app, slot, key);
  if (!installed) shell::log::failure("update: install refused: " + installed.error());
  return installed;
}

}  // namespace update
