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

#include "shell/support/os_error.h"
#include "shell/process/process.h"
#include "src/update/names.h"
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

  // Drops the write bits (and sets an AppImage's execute bits) on the file itself.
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

std::expected<std::string, std::string> install(const shell::AppHandle& app, StagingSlot& slot,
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
  if (!file.reader || !named || ::fstat(file.reader.get(), &st) != 0 || st.st_size == 0 ||
      static_cast<std::uint64_t>(st.st_size) != record.received) {
    return std::unexpected(std::string(kIncompleteDownload));
  }
  if (!*named) return std::unexpected(std::string(kStagingFileReplaced));
  // 3. ...and what the page announced, when it announced a size.
  if (record.total != 0 && record.received != record.total) return std::unexpected(std::string(kSizeMismatch));

  // 4. What is verified can no longer be written through a new opening: the write bits go
  // first. An AppImage gets its execute bits in the same change (6.).
  const auto kind = installer_kind(std::filesystem::path(record.path).filename().native());
  const bool appimage = kind && *kind == InstallerKind::AppImage;
  Sealing sealing(slot, file, st.st_mode & 07777, appimage ? 0555 : (st.st_mode & 07555));
  if (auto sealed = sealing.seal(); !sealed) return std::unexpected(std::move(sealed.error()));

  // Nothing unverified is ever started: the signature is checked over the descriptor the
  // chunks wrote, not over whatever the path names now.
  if (auto verified = verify_fd(file.reader.get(), record.signature, key); !verified) {
    return std::unexpected(std::move(verified.error()));
  }

  // From here on the record is finished: our own descriptor for writing goes, and begin, chunk
  // and install refuse. The opener then gets the path, so it must still name this very file.
  if (auto finished = sealing.finish(); !finished) return std::unexpected(std::move(finished.error()));
  named = path_names(record.path, file);
  if (!named || !*named) return std::unexpected(std::string(kStagingFileReplaced));

  // 5. The row of the launch table, by the kind of the file name.
  shell::process::Spec spec;
  spec.in = shell::process::Stream::Inherit;
  spec.out = shell::process::Stream::Null;
  spec.err = shell::process::Stream::Null;
  switch (kind.value_or(InstallerKind::DebianPackage)) {
    case InstallerKind::WindowsProgram:
    case InstallerKind::WindowsPackage:
      spec.program = record.path;
      spec.args = {"/S", "/UPDATE", "/R"};
      break;
    case InstallerKind::AppImage:
      spec.program = record.path;
      break;
    case InstallerKind::DebianPackage:
      spec.program = "xdg-open";
      spec.args = {record.path};
      break;
  }

  // 7. Start it and let it go. A new version it starts at once must find the instance name
  // free, not hand itself to this window that is about to close.
  app->give_up_instance("the update's installer was started");
  if (auto started = shell::process::start_detached(spec); !started) {
    return std::unexpected(std::move(started.error()));
  }
  sealing.keep();

  // 8. The exit comes later, the answer now.
  schedule_delayed_exit(app);
  return text::repair_utf8(record.path);
}

}  // namespace update
