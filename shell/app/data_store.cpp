#include "shell/app/data_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "shell/support/fd.h"
#include "shell/support/os_error.h"

namespace shell::data {
namespace fs = std::filesystem;

std::expected<void, std::string> check_identifier(std::string_view identifier) {
  auto allowed = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '.' || c == '-' || c == '_';
  };
  // Nothing that could climb out of the XDG home or hide in it: no separators, no dot names.
  if (identifier.empty() || identifier.front() == '.' ||
      !std::all_of(identifier.begin(), identifier.end(), allowed)) {
    return std::unexpected("the identifier \"" + std::string(identifier) +
                           "\" cannot name a directory");
  }
  return {};
}

std::expected<void, std::string> make_private_directory(const fs::path& path) {
  if (!path.is_absolute()) return std::unexpected(std::string("not an absolute path"));
  fs::path at;
  for (const fs::path& part : path) {
    at /= part;
    if (::mkdir(at.c_str(), 0700) != 0 && errno != EEXIST) {
      return std::unexpected(os_error_text(errno));
    }
  }
  // The mode is checked and set on what was opened, not on a name that could change meanwhile.
  Fd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return std::unexpected(os_error_text(errno));
  struct stat st {};
  if (::fstat(dir.get(), &st) != 0) return std::unexpected(os_error_text(errno));
  if (st.st_uid != ::geteuid()) {
    return std::unexpected("it belongs to user " + std::to_string(st.st_uid));
  }
  // An earlier version, or WebKit's own defaults, left it readable by all.
  if ((st.st_mode & 07777) != 0700 && ::fchmod(dir.get(), 0700) != 0) {
    return std::unexpected(os_error_text(errno));
  }
  return {};
}

std::expected<Directories, std::string> make_directories(std::string_view identifier,
                                                         const fs::path& data_home,
                                                         const fs::path& cache_home) {
  if (auto named = check_identifier(identifier); !named) return std::unexpected(named.error());
  Directories dirs{data_home / identifier, cache_home / identifier};
  for (const auto& [what, path] : {std::pair{"data", &dirs.data}, {"cache", &dirs.cache}}) {
    if (auto made = make_private_directory(*path); !made) {
      return std::unexpected(std::string("cannot make the ") + what + " directory " +
                             path->native() + ": " + made.error());
    }
  }
  return dirs;
}

}  // namespace shell::data
