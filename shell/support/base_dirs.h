#pragma once
// The user's XDG base directories: where data, settings, caches and state are kept. A variable
// counts only when its value is an absolute path; unset, empty or relative (a "~/.local/share"
// written where no shell expands the tilde, as in environment.d) it is ignored and the default
// under the home folder is used, as the XDG base directory specification says. GLib takes any
// value as it is, which would put the program's files under a folder named "~" in whatever
// directory it was started from. No GLib here: the update staging, built without it too, asks
// the same.

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace shell::base_dirs {

enum class Kind { Data, Config, Cache, State };

// The variable that names a kind, and its default under the home folder.
struct Variable {
  const char* name;
  const char* under_home;
};

constexpr Variable variable(Kind kind) {
  switch (kind) {
    case Kind::Data: return {"XDG_DATA_HOME", ".local/share"};
    case Kind::Config: return {"XDG_CONFIG_HOME", ".config"};
    case Kind::Cache: return {"XDG_CACHE_HOME", ".cache"};
    case Kind::State: return {"XDG_STATE_HOME", ".local/state"};
  }
  return {"XDG_DATA_HOME", ".local/share"};
}

// The rule alone: `value` (nullptr when the variable is unset) when it is an absolute path,
// otherwise the kind's default under `home`; nullopt when that is wanted and `home` is empty.
inline std::optional<std::filesystem::path> choose(Kind kind, const char* value,
                                                   std::string_view home) {
  if (value != nullptr && value[0] == '/') return std::filesystem::path(value);
  if (home.empty()) return std::nullopt;
  return std::filesystem::path(home) / variable(kind).under_home;
}

// The home folder: $HOME when it is set and not empty, else the user database's entry for us;
// empty when neither has one.
inline std::string home() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return home;
  const passwd* entry = ::getpwuid(::geteuid());
  if (entry == nullptr || entry->pw_dir == nullptr) return {};
  return entry->pw_dir;
}

// The kind's directory for this process's environment; nullopt without a home folder to hold
// the default.
inline std::optional<std::filesystem::path> of(Kind kind) {
  return choose(kind, std::getenv(variable(kind).name), home());
}

inline std::optional<std::filesystem::path> data_home() { return of(Kind::Data); }
inline std::optional<std::filesystem::path> config_home() { return of(Kind::Config); }
inline std::optional<std::filesystem::path> cache_home() { return of(Kind::Cache); }
inline std::optional<std::filesystem::path> state_home() { return of(Kind::State); }

}  // namespace shell::base_dirs
