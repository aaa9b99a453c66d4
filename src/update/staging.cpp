#include "src/update/staging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <utility>
#include <vector>

#include "shell/os_error.h"
#include "src/update/codec.h"
#include "src/update/names.h"
#include "url/utf8.h"

namespace update {
namespace {

std::string errno_text() { return shell::os_error_text(errno); }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd& operator=(Fd&&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

std::filesystem::path temporary_directory() {
  // An empty TMPDIR would put the staging directory in whatever the working directory is.
  const char* tmpdir = std::getenv("TMPDIR");
  if (tmpdir == nullptr || *tmpdir == '\0') return "/tmp";
  return tmpdir;
}

// Creates `dir` and its missing parents, 0777 under the umask; an existing directory is fine.
std::expected<void, std::string> make_directories(const std::filesystem::path& dir) {
  if (dir.empty()) return {};
  if (::mkdir(dir.c_str(), 0777) == 0) return {};
  int error = errno;
  if (error == ENOENT && dir.has_relative_path() && dir.parent_path() != dir) {
    if (auto made = make_directories(dir.parent_path()); !made) return made;
    if (::mkdir(dir.c_str(), 0777) == 0) return {};
    error = errno;
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  return std::unexpected(shell::os_error_text(error));
}

// The staging directory sits in a directory other users can write to. Ours is made 0700, and
// an existing one is trusted only if it is a real directory of ours that nobody else can write,
// so that nobody can plant links in it or swap a verified installer before it starts.
// Answers the directory open, so that the file is made in the very directory that was checked.
std::expected<Fd, std::string> open_private_directory(const std::filesystem::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0) {
    int error = errno;
    if (error == ENOENT) {
      if (auto made = make_directories(dir.parent_path()); !made) return std::unexpected(std::move(made.error()));
      error = ::mkdir(dir.c_str(), 0700) == 0 ? 0 : errno;
    }
    if (error != 0 && error != EEXIST) return std::unexpected(shell::os_error_text(error));
  }
  const std::string refused = "staging directory is not private: " + url::to_scalar_values(dir.native());
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    if (errno == ELOOP || errno == ENOTDIR) return std::unexpected(refused);
    return std::unexpected(errno_text());
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(errno_text());
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return std::unexpected(refused);
  }
  return fd;
}

std::expected<void, std::string> write_all(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_text());
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

std::expected<std::string, std::string> begin(StagingSlot& slot, std::string_view filename, std::uint64_t total,
                                              std::optional<std::string> signature) {
  // 1. The staged name; its failures change nothing.
  auto name = staged_name(filename);
  if (!name) return std::unexpected(std::move(name.error()));

  // 2. The private staging directory, with any missing parents.
  const std::filesystem::path dir = temporary_directory() / "talvo-update";
  auto dir_fd = open_private_directory(dir);
  if (!dir_fd) return std::unexpected(std::move(dir_fd.error()));

  // 3. An empty staging file; an existing one is truncated, a planted link is refused.
  std::filesystem::path path = dir / *name;
  {
    Fd fd(::openat(dir_fd->get(), name->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd) return std::unexpected(errno_text());
  }

  // 4.-6. Only the record's replacement is under the lock.
  std::string answer = url::to_scalar_values(path.native());
  auto replaced = slot.with_lock([&](std::optional<StagingRecord>& record) {
    record = StagingRecord{std::move(path).native(), total, 0, std::move(signature)};
  });
  if (!replaced) return std::unexpected(std::move(replaced.error()));
  return answer;
}

std::expected<std::uint64_t, std::string> chunk(const shell::AppHandle& app, StagingSlot& slot, std::string_view data) {
  // 1. Decode before the record is looked at.
  std::vector<std::uint8_t> bytes;
  if (auto decoded = decode_base64(data, bytes); !decoded) return std::unexpected(std::move(decoded.error()));

  // 2.-5. Test, open, append and count under the lock.
  struct Noted {
    std::uint64_t received;
    std::uint64_t total;
  };
  auto appended = slot.with_lock([&](std::optional<StagingRecord>& record) -> std::expected<Noted, std::string> {
    if (!record) return std::unexpected(std::string(kNoDownload));
    Fd fd(::open(record->path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return std::unexpected(errno_text());
    if (auto written = write_all(fd.get(), bytes.data(), bytes.size()); !written) {
      return std::unexpected(std::move(written.error()));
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

}  // namespace update
