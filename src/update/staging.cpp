#include "src/update/staging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <utility>
#include <vector>

#include "shell/support/base_dirs.h"
#include "shell/support/os_error.h"
#include "src/update/installer.h"
#include "src/update/progress.h"
#include "text/base64.h"
#include "text/utf8.h"

namespace update {
namespace {

namespace fs = std::filesystem;

constexpr char kStagingDirectoryName[] = "talvo-update";

std::string errno_text() { return shell::os_error_text(errno); }


// Creates `dir` and its missing parents with `mode` under the umask; an existing directory is fine.
std::expected<void, std::string> make_directories(const fs::path& dir, mode_t mode) {
  if (dir.empty()) return {};
  if (::mkdir(dir.c_str(), mode) == 0) return {};
  int error = errno;
  if (error == ENOENT && dir.has_relative_path() && dir.parent_path() != dir) {
    if (auto made = make_directories(dir.parent_path(), mode); !made) return made;
    if (::mkdir(dir.c_str(), mode) == 0) return {};
    error = errno;
  }
  // Something already stands there: the way on is a directory, or the error of making one
  // (a file is "not a directory", a link to nothing leads to "no such file").
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    if (error == EEXIST) error = ENOTDIR;
  } else if (error == EEXIST) {
    error = errno;
  }
  return std::unexpected(shell::os_error_text(error));
}

// A directory on the way to the staging directory that only we or root can change: one of ours
// (or root's) that nobody else may write to, or one with the sticky bit, which keeps others from
// moving or replacing what is ours in it.
bool only_we_can_change(const struct stat& st) {
  if (st.st_uid != 0 && st.st_uid != ::geteuid()) return false;
  return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (st.st_mode & S_ISVTX) != 0;
}

struct StagingDirectory {
  Fd fd;
  fs::path path;
};

// The staging directory "talvo-update" inside `parent`, made 0700 where missing, with `parent`
// and its missing parents made with `parents_mode`. Everyone who can change a directory on the
// way can swap what we stage for their own, so the way is opened one directory at a time from
// the root, never following a link, and refused where someone else could change it; the
// staging directory itself must be a real directory of ours that nobody else can write to.
// Answers the directory open, so that everything after this goes through the directory that
// was checked.
std::expected<StagingDirectory, std::string> open_private_directory(const fs::path& parent, mode_t parents_mode) {
  if (auto made = make_directories(parent, parents_mode); !made) return std::unexpected(std::move(made.error()));
  char* resolved_text = ::realpath(parent.c_str(), nullptr);
  if (resolved_text == nullptr) return std::unexpected(errno_text());
  const fs::path resolved(resolved_text);
  std::free(resolved_text);
  const fs::path path = resolved / kStagingDirectoryName;
  const std::string refused = "staging directory is not private: " + text::repair_utf8(path.native());

  auto checked = [&](Fd dir) -> std::expected<Fd, std::string> {
    if (!dir) {
      // A link on a path that was just resolved: someone is changing it under us.
      if (errno == ELOOP || errno == ENOTDIR) return std::unexpected(refused);
      return std::unexpected(errno_text());
    }
    struct stat st {};
    if (::fstat(dir.get(), &st) != 0) return std::unexpected(errno_text());
    if (!only_we_can_change(st)) return std::unexpected(refused);
    return dir;
  };
  auto at = checked(Fd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)));
  for (const fs::path& part : resolved.relative_path()) {
    if (!at) break;
    at = checked(Fd(::openat(at->get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)));
  }
  if (!at) return std::unexpected(std::move(at.error()));

  if (::mkdirat(at->get(), kStagingDirectoryName, 0700) != 0 && errno != EEXIST) return std::unexpected(errno_text());
  Fd fd(::openat(at->get(), kStagingDirectoryName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    if (errno == ELOOP || errno == ENOTDIR) return std::unexpected(refused);
    return std::unexpected(errno_text());
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(errno_text());
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return std::unexpected(refused);
  }
  return StagingDirectory{std::move(fd), path};
}

bool mounted_noexec(const Fd& dir) {
  struct statvfs sv {};
  return ::fstatvfs(dir.get(), &sv) == 0 && (sv.f_flag & ST_NOEXEC) != 0;
}

// Whether the staging directory's name in `parent` is held by another account's: one user's
// update leaves it in a temporary directory that every account shares ("/tmp").
bool held_by_someone_else(const fs::path& parent) {
  struct stat st {};
  return ::lstat((parent / kStagingDirectoryName).c_str(), &st) == 0 && st.st_uid != ::geteuid();
}

// The temporary directory's staging directory, or the program's private cache directory's
// where the installer has to run and the temporary directory does not allow that, or where
// another account holds the temporary directory's.
std::expected<StagingDirectory, std::string> choose_directory(const StagingSlot& slot, const Installer& installer) {
  const fs::path temporary = temporary_directory();
  auto tmp = open_private_directory(temporary, 0777);
  const bool someone_elses = !tmp && held_by_someone_else(temporary);
  const bool cannot_run = tmp && installer.runs_itself() && mounted_noexec(tmp->fd);
  if (!someone_elses && !cannot_run) return tmp;
  const std::string refused = "an installer that has to be run cannot be staged: ";
  const auto cache = shell::base_dirs::cache_home();
  if (slot.app_identifier().empty() || !cache) {
    if (someone_elses) return tmp;  // refused, and there is no directory of our own instead
    return std::unexpected(refused + text::repair_utf8(tmp->path.native()) +
                           " is on a file system mounted noexec");
  }
  auto private_cache = open_private_directory(*cache / slot.app_identifier(), 0700);
  if (!private_cache || !installer.runs_itself() || !mounted_noexec(private_cache->fd)) return private_cache;
  const std::string cache_path = text::repair_utf8(private_cache->path.native());
  if (someone_elses) return std::unexpected(refused + cache_path + " is on a file system mounted noexec");
  return std::unexpected(refused + text::repair_utf8(tmp->path.native()) + " and " + cache_path +
                         " are on file systems mounted noexec");
}

// Refuses a total that the staging file system has no room for, rather than failing every chunk.
// The file that begin is about to empty gives its room back.
std::expected<void, std::string> check_room(const StagingDirectory& dir, const std::string& name,
                                            std::uint64_t total) {
  struct statvfs sv {};
  if (total == 0 || ::fstatvfs(dir.fd.get(), &sv) != 0) return {};
  std::uint64_t room = 0;
  if (__builtin_mul_overflow(static_cast<std::uint64_t>(sv.f_bavail), static_cast<std::uint64_t>(sv.f_frsize),
                             &room)) {
    return {};
  }
  struct stat st {};
  if (::fstatat(dir.fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
    room += static_cast<std::uint64_t>(st.st_blocks) * 512;
  }
  if (total <= room) return {};
  return std::unexpected("not enough free space for the installer: " + std::to_string(total) + " bytes announced, " +
                         std::to_string(room) + " bytes free in " + text::repair_utf8(dir.path.native()));
}

// An empty staging file `name` in `dir`, open for appending and for reading, that is ours alone.
// Whatever held the name before goes (the sealed file of an installer started earlier, a link,
// another process's staging) and the name is given to a file created here, exclusively and
// without following links: nothing left in the folder can stop the staging, redirect its bytes
// or add its own.
std::expected<std::shared_ptr<StagedFile>, std::string> create_staging_file(StagingDirectory& dir,
                                                                            const std::string& name) {
  auto file = std::make_shared<StagedFile>();
  // Another begin of the same name may slip in between; a few tries, then its error.
  for (int attempt = 0; attempt < 3 && !file->writer; ++attempt) {
    if (::unlinkat(dir.fd.get(), name.c_str(), 0) != 0 && errno != ENOENT) return std::unexpected(errno_text());
    file->writer.reset(::openat(dir.fd.get(), name.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!file->writer && errno != EEXIST) return std::unexpected(errno_text());
  }
  if (!file->writer) return std::unexpected(errno_text());
  struct stat written {};
  if (::fstat(file->writer.get(), &written) != 0) return std::unexpected(errno_text());
  // O_NONBLOCK: a FIFO put in the place of the new file must not hold the GUI thread; regular
  // files ignore it.
  file->reader.reset(::openat(dir.fd.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file->reader) return std::unexpected(errno_text());
  struct stat read {};
  if (::fstat(file->reader.get(), &read) != 0) return std::unexpected(errno_text());
  if (read.st_dev != written.st_dev || read.st_ino != written.st_ino) {
    return std::unexpected(std::string(kStagingFileReplaced));
  }
  file->device = written.st_dev;
  file->inode = written.st_ino;
  file->directory = std::move(dir.fd);
  file->name = name;
  return file;
}

// Removes the staging file, when its name still names it: looked up through the directory
// begin checked, and compared by device and inode, so that a file someone else has put under
// the name stays.
void remove_if_still_named(const StagedFile& file) {
  struct stat st {};
  if (::fstatat(file.directory.get(), file.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      st.st_dev == file.device && st.st_ino == file.inode) {
    (void)::unlinkat(file.directory.get(), file.name.c_str(), 0);
  }
}

// After a piece did not fit: the partial file goes, and with our descriptors its room.
void remove_staging_file(StagedFile& file) {
  remove_if_still_named(file);
  file.writer.reset();
  file.reader.reset();
}

// The error number of a failed write, or nothing.
std::expected<void, int> write_all(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

StagingSlot::~StagingSlot() {
  // An installer begun and never started is of no use once the program ends; a started one's
  // file stays, since the installer reads it.
  if (record_ && !record_->installing) remove_if_still_named(*record_->file);
}

std::filesystem::path temporary_directory() {
  // An empty TMPDIR would put the staging directory in whatever the working directory is.
  const char* tmpdir = std::getenv("TMPDIR");
  if (tmpdir == nullptr || *tmpdir == '\0') return "/tmp";
  return tmpdir;
}

bool is_gone(int error) { return error == ENOENT || error == ENOTDIR; }

std::expected<bool, int> path_names(const std::string& path, const StagedFile& file) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(errno);
  return st.st_dev == file.device && st.st_ino == file.inode;
}

std::expected<std::string, std::string> begin(StagingSlot& slot, std::string_view filename, std::uint64_t total,
                                              std::optional<std::string> signature) {
  // 1. The staged name and its kind, decided here once for the whole staging; its failures
  // change nothing.
  auto staged = staged_name(filename);
  if (!staged) return std::unexpected(std::move(staged.error()));
  const std::string& name = staged->name;
  const InstallerKind kind = staged->kind;

  // Once an installer has been started its file must stay as it was verified, and taking its
  // name is the first thing a begin of the same name would do. A poisoned slot could not keep
  // the new file in its record, so neither touches a file.
  auto installing = slot.with_lock([](std::optional<StagingRecord>& record) { return record && record->installing; });
  if (!installing) return std::unexpected(std::move(installing.error()));
  if (*installing) return std::unexpected(std::string(kAlreadyInstalling));

  // 2. The private staging directory, with any missing parents, and room for what is announced.
  auto dir = choose_directory(slot, installer(kind));
  if (!dir) return std::unexpected(std::move(dir.error()));
  if (auto room = check_room(*dir, name, total); !room) return std::unexpected(std::move(room.error()));

  // 3. An empty staging file.
  fs::path path = dir->path / name;
  auto file = create_staging_file(*dir, name);
  if (!file) return std::unexpected(std::move(file.error()));

  // 4.-6. Only the record's replacement is under the lock.
  std::string answer = text::repair_utf8(path.native());
  auto replaced = slot.with_lock([&](std::optional<StagingRecord>& record) -> std::expected<void, std::string> {
    if (record && record->installing) return std::unexpected(std::string(kAlreadyInstalling));
    // The staging this one replaces can never be installed now: its file goes.
    if (record) remove_if_still_named(*record->file);
    record = StagingRecord{std::move(path).native(), kind, total, 0, std::move(signature), std::move(*file), false};
    return {};
  });
  if (!replaced || !*replaced) {
    // A record that cannot take the new file would leave it behind.
    remove_if_still_named(**file);
    return std::unexpected(!replaced ? std::move(replaced.error()) : std::move(replaced->error()));
  }
  return answer;
}

std::expected<std::uint64_t, std::string> chunk(const shell::AppHandle& app, StagingSlot& slot, std::string_view data) {
  // 1. Decode before the record is looked at.
  auto decoded = text::decode_base64_lenient(data);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  const std::vector<std::uint8_t>& bytes = *decoded;

  // 2.-5. Test, append and count under the lock.
  struct Noted {
    std::uint64_t received;
    std::uint64_t total;
  };
  auto appended = slot.with_lock([&](std::optional<StagingRecord>& record) -> std::expected<Noted, std::string> {
    if (!record) return std::unexpected(std::string(kNoDownload));
    if (record->installing) return std::unexpected(std::string(kAlreadyInstalling));
    StagedFile& file = *record->file;
    // The bytes go through our descriptor; the path is looked at so that a file removed or put
    // in the place of ours fails the chunk now rather than the install later. A staging whose
    // file is gone can never be installed: the record goes too, and later calls say so.
    auto named = path_names(record->path, file);
    if (!named && is_gone(named.error())) {
      record.reset();
      return std::unexpected(std::string(kStagingFileRemoved));
    }
    if (!named) return std::unexpected(shell::os_error_text(named.error()));
    if (!*named) return std::unexpected(std::string(kStagingFileReplaced));
    if (!file.writer) return std::unexpected(shell::os_error_text(ENOENT));
    if (auto written = write_all(file.writer.get(), bytes.data(), bytes.size()); !written) {
      if (written.error() == ENOSPC || written.error() == EDQUOT) {
        remove_staging_file(file);
        record.reset();
      }
      return std::unexpected(shell::os_error_text(written.error()));
    }
    record->received += bytes.size();
    return Noted{record->received, record->total};
  });
  if (!appended) return std::unexpected(std::move(appended.error()));
  if (!*appended) return std::unexpected(std::move(appended->error()));
  const Noted noted = **appended;

  // 6. The event, outside the lock; a failure to raise it does not fail the chunk.
  try {
    app.emit_all(kProgressEvent, progress_payload(noted.received, noted.total));
  } catch (const std::exception&) {
  }
  return noted.received;
}

bool staged_not_installed(StagingSlot& slot) {
  auto pending = slot.with_lock([](std::optional<StagingRecord>& record) {
    if (!record || record->installing) return false;
    // A staging file removed (by a full disk, say) or replaced holds nothing to lose.
    auto named = path_names(record->path, *record->file);
    return named && *named;
  });
  return pending.value_or(false);
}

}  // namespace update
