#include "shell/app/data_store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <utility>

#include "shell/support/fd.h"
#include "shell/support/log.h"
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

namespace {

// What SQLite made of the database: its result code, and what quick_check answered.
struct Probe {
  int rc = SQLITE_OK;
  std::string detail;  // SQLite's message, or quick_check's first finding
};

Probe probe_database(const fs::path& path, std::chrono::milliseconds wait) {
  sqlite3* db = nullptr;
  // Read-write, as the web engine opens it, so that a journal left by a crash is rolled back
  // rather than taken for damage; never created here.
  Probe probe{sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr), {}};
  if (probe.rc == SQLITE_OK) {
    sqlite3_busy_timeout(db, static_cast<int>(wait.count()));
    sqlite3_stmt* statement = nullptr;
    probe.rc = sqlite3_prepare_v2(db, "PRAGMA quick_check(1)", -1, &statement, nullptr);
    if (probe.rc == SQLITE_OK) {
      probe.rc = sqlite3_step(statement);
      if (probe.rc == SQLITE_ROW) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        probe.detail = text ? text : "";
        probe.rc = probe.detail == "ok" ? SQLITE_OK : SQLITE_CORRUPT;
        // A finding spans lines; the log takes one.
        std::ranges::replace(probe.detail, '\n', ' ');
      }
    }
    if (probe.rc != SQLITE_OK && probe.detail.empty()) probe.detail = sqlite3_errmsg(db);
    sqlite3_finalize(statement);
  } else if (db) {
    probe.detail = sqlite3_errmsg(db);
  }
  sqlite3_close(db);
  return probe;
}

std::string utc_stamp(std::chrono::system_clock::time_point now) {
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm {};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%S", &tm);
  return text;
}

// Renames the database, and its journal files when there are any, to a name no file has yet.
std::expected<fs::path, std::string> move_aside(const fs::path& path,
                                                std::chrono::system_clock::time_point now) {
  const std::string base = path.native() + ".corrupt-" + utc_stamp(now);
  for (int n = 0; n < 100; ++n) {
    const std::string aside = n == 0 ? base : base + "-" + std::to_string(n);
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) != 0) {
      if (errno == EEXIST) continue;
      return std::unexpected(os_error_text(errno));
    }
    // A journal beside a fresh database would be played back into it.
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
      const std::string from = path.native() + suffix;
      if (::rename(from.c_str(), (aside + suffix).c_str()) != 0 && errno != ENOENT)
        log::failure("cannot move " + from + " aside: " + os_error_text(errno));
    }
    return fs::path(aside);
  }
  return std::unexpected(std::string("every name to move it to is taken"));
}

bool is_locked(int rc) { return rc == SQLITE_BUSY || rc == SQLITE_LOCKED; }

}  // namespace

CookieCheck check_cookie_database(const fs::path& path, std::chrono::system_clock::time_point now,
                                  std::chrono::milliseconds lock_wait) {
  using Outcome = CookieCheck::Outcome;
  const std::string name = path.native();
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    log::failure("cookie database " + name + " cannot be checked: " + os_error_text(errno));
    return {Outcome::Unchecked, {}};
  }
  if (!S_ISREG(st.st_mode)) {
    log::failure("cookie database " + name + " is not a regular file; it is left as it is");
    return {Outcome::Unchecked, {}};
  }
  Probe probe = probe_database(path, std::chrono::milliseconds(0));
  if (is_locked(probe.rc) && lock_wait.count() > 0) {
    log::event("cookie database " + name + " is locked by another process; waiting for it");
    probe = probe_database(path, lock_wait);
  }
  if (probe.rc == SQLITE_OK) return {};
  if (is_locked(probe.rc)) {
    log::failure("cookie database " + name + " is still locked by another process; the stored "
                 "cookies may be missing until the next start");
    return {Outcome::Locked, {}};
  }
  if (probe.rc != SQLITE_NOTADB && probe.rc != SQLITE_CORRUPT) {
    log::failure("cookie database " + name + " cannot be checked: " + probe.detail);
    return {Outcome::Unchecked, {}};
  }
  auto aside = move_aside(path, now);
  if (!aside) {
    log::failure("cookie database " + name + " cannot be read (" + probe.detail +
                 ") nor moved aside: " + aside.error());
    return {Outcome::Unchecked, {}};
  }
  log::failure("cookie database " + name + " cannot be read (" + probe.detail + "); moved to " +
               aside->native() + " and a fresh one started");
  return {Outcome::MovedAside, std::move(*aside)};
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
