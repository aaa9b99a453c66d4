#pragma once
// Where the program keeps what its pages store (cookies, local storage, IndexedDB, caches):
// a directory named by its identifier under each of the XDG data and cache homes, private to
// the user. These are the parts without WebKit: naming and making the directories.

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace shell::data {

// The cookie database's name inside the data directory.
inline constexpr std::string_view kCookieFile = "cookies.sqlite";

// An identifier names the directories when it is one path component of ASCII letters, digits,
// '.', '-' and '_' that does not begin with '.': "io.talvo.desktop.water".
std::expected<void, std::string> check_identifier(std::string_view identifier);

// Makes `path` a directory that only its owner can use: missing directories on the way are made
// 0700 (as the XDG base directories ask), and an existing one is taken, through a link too (a
// user may keep the data elsewhere), when it belongs to us, and left 0700. Fails with the
// reason: an operating system error, "not an absolute path", or "it belongs to user {uid}".
std::expected<void, std::string> make_private_directory(const std::filesystem::path& path);

// What check_cookie_database found and did.
struct CookieCheck {
  enum class Outcome {
    Sound,       // missing (a fresh one starts) or readable: handed to the web engine as it is
    MovedAside,  // unreadable: renamed to `moved_to` (its journal files with it)
    Locked,      // another process held it past the wait: kept as it is
    Unchecked,   // could not be looked at (not a regular file, no access): kept as it is
  };
  Outcome outcome = Outcome::Sound;
  std::filesystem::path moved_to;
};

// How long start-up waits for a cookie database another process holds locked: its stored
// cookies would be missing for the whole run otherwise.
inline constexpr std::chrono::milliseconds kCookieLockWait{10000};

// Looks at the cookie database at `path` before the web engine opens it, which would go on
// without a database it cannot read, for every later run too. One SQLite cannot read
// (`PRAGMA quick_check` fails or finds damage) is moved aside as "{path}.corrupt-{UTC time}"
// ("cookies.sqlite.corrupt-20261231T161500"), so that a fresh one starts. A locked one is
// waited for up to `lock_wait`, and never moved. Every outcome but Sound is logged, and so is
// the wait.
CookieCheck check_cookie_database(const std::filesystem::path& path,
                                  std::chrono::system_clock::time_point now,
                                  std::chrono::milliseconds lock_wait = kCookieLockWait);

struct Directories {
  std::filesystem::path data;   // cookies, local storage, IndexedDB and the rest to keep
  std::filesystem::path cache;  // what can be fetched again: the HTTP cache
};

// {data_home}/{identifier} and {cache_home}/{identifier}, each made private. Fails with
// "cannot make the data directory {path}: {reason}" (or "the cache directory"), or the
// identifier's failure.
std::expected<Directories, std::string> make_directories(std::string_view identifier,
                                                         const std::filesystem::path& data_home,
                                                         const std::filesystem::path& cache_home);

}  // namespace shell::data
