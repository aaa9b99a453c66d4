// Well-known directories and path arithmetic for pages.

#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <vector>

#include <glib.h>

#include "shell/support/base_dirs.h"
#include "shell/support/os_error.h"
#include "shell/services/path_ops.h"
#include "shell/services/internal.h"

namespace shell::services::detail {
namespace {

using nlohmann::json;

// The directories a page may ask for, by name or by number (the number in front of each row).
// XDG user directories come from GLib, which reads user-dirs.dirs and the XDG_* variables; the
// base directories (data, config, cache, state) are the ones the program keeps its own files
// in, and the app* rows one of them with the application's identifier under it; "resource" is
// the directory of the running executable; "executable" is ~/.local/bin.
struct Directory {
  std::string_view name;
  // Takes the application's identifier, which rows that do not depend on it ignore. An empty
  // result means the directory is unknown, and resolve_directory turns it into a rejection. The
  // rows use lambdas without captures, which convert to this plain pointer, so the table can be
  // constexpr.
  std::string (*locate)(std::string_view identifier);
};

// GLib returns null for a user directory that is not configured; that becomes the empty string the
// other locators also use for "unknown". The text is copied because GLib owns the original.
std::string special(GUserDirectory which) {
  const char* dir = g_get_user_special_dir(which);
  return dir ? dir : "";
}

std::string executable_dir() {
  std::array<char, PATH_MAX> buffer{};
  // readlink writes no terminating zero, so the path's length has to come from the return value.
  ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (n <= 0) return "";
  return path::dirname(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
}

// A base directory; empty without a home folder.
std::string base(base_dirs::Kind kind) {
  const auto dir = base_dirs::of(kind);
  return dir ? dir->native() : std::string();
}

std::string under(const std::string& base, std::string_view identifier,
                  std::string_view tail = {}) {
  // An empty base stays empty, so that resolve_directory still sees an unknown directory and not a
  // relative path made of the remaining pieces. The middle piece need not be an application
  // identifier: the "executable" row passes ".local" with "bin" as the tail, and "font" passes
  // "fonts".
  if (base.empty()) return base;
  std::vector<std::string> pieces{base, std::string(identifier)};
  if (!tail.empty()) pieces.emplace_back(tail);
  return path::join(pieces);
}

// The row order is part of what pages rely on, since number n selects element n - 1: a row
// inserted in the middle would renumber all those after it. The array size must grow with the
// rows.
constexpr std::array<Directory, 23> kDirectories{{
    /*  1 */ {"audio", [](std::string_view) { return special(G_USER_DIRECTORY_MUSIC); }},
    /*  2 */ {"cache", [](std::string_view) { return base(base_dirs::Kind::Cache); }},
    /*  3 */ {"config", [](std::string_view) { return base(base_dirs::Kind::Config); }},
    /*  4 */ {"data", [](std::string_view) { return base(base_dirs::Kind::Data); }},
    /*  5 */ {"localData", [](std::string_view) { return base(base_dirs::Kind::Data); }},
    /*  6 */ {"document", [](std::string_view) { return special(G_USER_DIRECTORY_DOCUMENTS); }},
    /*  7 */ {"download", [](std::string_view) { return special(G_USER_DIRECTORY_DOWNLOAD); }},
    /*  8 */ {"picture", [](std::string_view) { return special(G_USER_DIRECTORY_PICTURES); }},
    /*  9 */ {"public", [](std::string_view) { return special(G_USER_DIRECTORY_PUBLIC_SHARE); }},
    /* 10 */ {"video", [](std::string_view) { return special(G_USER_DIRECTORY_VIDEOS); }},
    /* 11 */ {"resource", [](std::string_view) { return executable_dir(); }},
    /* 12 */ {"temp", [](std::string_view) { return std::string(g_get_tmp_dir()); }},
    /* 13 */ {"appConfig", [](std::string_view id) { return under(base(base_dirs::Kind::Config), id); }},
    /* 14 */ {"appData", [](std::string_view id) { return under(base(base_dirs::Kind::Data), id); }},
    /* 15 */ {"appLocalData", [](std::string_view id) { return under(base(base_dirs::Kind::Data), id); }},
    /* 16 */ {"appCache", [](std::string_view id) { return under(base(base_dirs::Kind::Cache), id); }},
    /* 17 */ {"appLog", [](std::string_view id) { return under(base(base_dirs::Kind::State), id, "logs"); }},
    /* 18 */ {"desktop", [](std::string_view) { return special(G_USER_DIRECTORY_DESKTOP); }},
    /* 19 */ {"executable", [](std::string_view) { return under(g_get_home_dir(), ".local", "bin"); }},
    /* 20 */ {"font", [](std::string_view) { return under(base(base_dirs::Kind::Data), "fonts"); }},
    /* 21 */ {"home", [](std::string_view) { return std::string(g_get_home_dir()); }},
    /* 22 */ {"runtime", [](std::string_view) { return std::string(g_get_user_runtime_dir()); }},
    /* 23 */ {"template", [](std::string_view) { return special(G_USER_DIRECTORY_TEMPLATES); }},
}};

// Accepts a number or a name and returns a pointer into the static table, so the result stays
// valid after the call.
std::expected<const Directory*, std::string> directory_arg(const Args& args) {
  auto found = args.required("directory");
  if (!found) return std::unexpected(found.error());
  const json& value = **found;
  if (value.is_number_integer()) {
    // The value is compared in the type it is stored in, because a huge unsigned number read as
    // signed could turn negative. In the unsigned case one comparison covers both ends: 23 gives
    // 22, which is below 23 and passes; 24 gives 23 and fails; 0 wraps round to the largest 64-bit
    // value and fails too.
    const bool in_range = value.is_number_unsigned()
                              ? value.get<std::uint64_t>() - 1 < kDirectories.size()
                              : value.get<std::int64_t>() >= 1 &&
                                    value.get<std::int64_t>() <= std::int64_t{kDirectories.size()};
    // Only 1 to 23 gets here, so the signed read cannot overflow; 13, for example, picks index 12,
    // "appConfig".
    if (in_range) return &kDirectories[static_cast<std::size_t>(value.get<std::int64_t>() - 1)];
    return std::unexpected(args.failure("directory", "unknown directory number " + value.dump()));
  }
  if (value.is_string()) {
    const auto& name = value.get_ref<const std::string&>();
    for (const auto& dir : kDirectories)
      if (dir.name == name) return &dir;
    // The name is page input: with the default error handler dump would throw on invalid UTF-8, so
    // bad bytes are replaced instead.
    return std::unexpected(args.failure(
        "directory", "unknown directory " + value.dump(-1, ' ', false, json::error_handler_t::replace)));
  }
  return std::unexpected(args.mismatch("directory", value, "a directory name or number"));
}

void resolve_directory(Invocation& inv) {
  Args args(inv);
  auto dir = directory_arg(args);
  if (failed(inv, dir)) return;
  auto tail = args.optional_string("path");
  if (failed(inv, tail)) return;
  std::string base = (*dir)->locate(inv.app()->context().config.identifier);
  if (base.empty()) {
    inv.reject("the " + std::string((*dir)->name) + " directory is not known on this system");
    return;
  }
  // An absent and an empty path both answer with the directory itself, exactly as located, without
  // passing through join.
  if (!*tail || (*tail)->empty()) {
    inv.resolve(json(base));
    return;
  }
  if (path::is_absolute(**tail)) {
    inv.reject(args.failure("path", "expected a path relative to the directory"));
    return;
  }
  std::array<std::string, 2> pieces{base, **tail};
  inv.resolve(json(path::join(pieces)));
}

// All or nothing: the first item that is not a string fails the whole list, and the mismatch
// describes that item, not the array. An empty array is accepted and gives an empty list.
std::expected<std::vector<std::string>, std::string> string_list(const Args& args,
                                                                 std::string_view key) {
  auto found = args.required(key);
  if (!found) return std::unexpected(found.error());
  const json& value = **found;
  if (!value.is_array()) return std::unexpected(args.mismatch(key, value, "a sequence of strings"));
  std::vector<std::string> out;
  for (const json& item : value) {
    if (!item.is_string()) return std::unexpected(args.mismatch(key, item, "a string"));
    out.push_back(item.get<std::string>());
  }
  return out;
}

void resolve(Invocation& inv) {
  auto pieces = string_list(Args(inv), "paths");
  if (failed(inv, pieces)) return;
  std::array<char, PATH_MAX> cwd{};
  // The working directory is read on each call, so a change during the process's life is followed.
  // It can fail, for instance when that directory has been deleted, and errno is read before
  // anything else can overwrite it.
  if (getcwd(cwd.data(), cwd.size()) == nullptr) {
    inv.reject(os_error_text(errno));
    return;
  }
  inv.resolve(json(path::resolve(*pieces, cwd.data())));
}

void join(Invocation& inv) {
  auto pieces = string_list(Args(inv), "paths");
  if (failed(inv, pieces)) return;
  inv.resolve(json(path::join(*pieces)));
}

// The operation is a template argument, not a captured value, so each instantiation is an ordinary
// function that fits the Handler pointer in the command table.
template <std::string (*Op)(std::string_view)>
void on_path(Invocation& inv) {
  auto p = Args(inv).string("path");
  if (failed(inv, p)) return;
  inv.resolve(json(Op(*p)));
}

void basename(Invocation& inv) {
  Args args(inv);
  auto p = args.string("path");
  if (failed(inv, p)) return;
  auto ext = args.optional_string("ext");
  if (failed(inv, ext)) return;
  // A call without "ext" behaves the same as one with an empty "ext".
  inv.resolve(json(path::basename(*p, ext->value_or(""))));
}

void is_absolute(Invocation& inv) {
  auto p = Args(inv).string("path");
  if (failed(inv, p)) return;
  inv.resolve(json(path::is_absolute(*p)));
}

// on_path needs functions of exactly the type string(string_view); these wrappers provide it
// independently of how the path functions themselves are declared.
std::string normalize_op(std::string_view p) { return path::normalize(p); }
std::string dirname_op(std::string_view p) { return path::dirname(p); }
std::string extname_op(std::string_view p) { return path::extname(p); }

constexpr Command kCommands[] = {
    {"resolve_directory", resolve_directory},
    {"resolve", resolve},
    {"normalize", on_path<normalize_op>},
    {"join", join},
    {"dirname", on_path<dirname_op>},
    {"extname", on_path<extname_op>},
    {"basename", basename},
    {"is_absolute", is_absolute},
};

}  // namespace

// The span refers to a constexpr array at namespace scope, so it can be kept for the life of the
// program.
std::span<const Command> path_commands() { return kCommands; }

}  // namespace shell::services::detail
