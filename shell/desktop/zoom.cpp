#include "shell/desktop/zoom.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <cmath>
#include <cstdint>

#include "shell/support/base_dirs.h"
#include "shell/support/fd.h"
#include "shell/support/gobject.h"
#include "shell/support/log.h"
#include "shell/support/os_error.h"

namespace shell::zoom {
namespace {

// Levels within this of a step count as the step: a stored level comes back through text.
constexpr double kSame = 0.005;

constexpr char kZoomKey[] = "zoom-level";

using KeyFile = GOwned<GKeyFile, g_key_file_unref>;

struct Keeper {
  std::string path;
  std::string label;
};

}  // namespace

double step_in(double level) {
  for (double step : kLevels) {
    if (step > level + kSame) return step;
  }
  return kMaxLevel;
}

double step_out(double level) {
  for (auto it = std::rbegin(kLevels); it != std::rend(kLevels); ++it) {
    if (*it < level - kSame) return *it;
  }
  return kMinLevel;
}

std::string settings_path(std::string_view config_dir, std::string_view identifier) {
  std::string path(config_dir);
  if (path.empty() || path.back() != '/') path += '/';
  return path.append(identifier).append("/window.ini");
}

namespace {

// Far more than a settings file of a few windows' levels ever holds; anything larger is not ours.
constexpr std::size_t kMaxSettingsBytes = 64 << 10;

// The file's text, empty when there is none. Opened without following a link and without
// blocking (a FIFO would hold a plain open() for ever), and read only when it is a regular file
// of at most kMaxSettingsBytes. Failure: why it was not read.
std::expected<std::string, std::string> load_text(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  if (!fd) {
    if (errno == ENOENT) return std::string();
    if (errno == ELOOP) return std::unexpected(std::string("is a symbolic link"));
    return std::unexpected(os_error_text(errno));
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(os_error_text(errno));
  if (!S_ISREG(info.st_mode)) return std::unexpected(std::string("is not a regular file"));
  if (static_cast<std::uint64_t>(info.st_size) > kMaxSettingsBytes)
    return std::unexpected("is larger than " + std::to_string(kMaxSettingsBytes) + " bytes");
  // One byte past the limit tells a file that grew meanwhile.
  std::string text(kMaxSettingsBytes + 1, '\0');
  std::size_t filled = 0;
  while (filled < text.size()) {
    const ssize_t n = ::read(fd.get(), text.data() + filled, text.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error_text(errno));
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  if (filled > kMaxSettingsBytes)
    return std::unexpected("is larger than " + std::to_string(kMaxSettingsBytes) + " bytes");
  text.resize(filled);
  return text;
}

// The file as a key file; an empty one when there is none or it cannot be read. `why` gets the
// reason when it could not be read.
KeyFile load(const std::string& path, std::string* why) {
  KeyFile file(g_key_file_new());
  auto text = load_text(path);
  if (!text) {
    if (why) *why = text.error();
    return file;
  }
  GErrorOut error;
  if (!text->empty() && !g_key_file_load_from_data(file.get(), text->data(), text->size(),
                                                   G_KEY_FILE_KEEP_COMMENTS, error.out())) {
    if (why) *why = "is not a settings file: " + std::string(error.message());
    return KeyFile(g_key_file_new());
  }
  return file;
}

}  // namespace

std::optional<double> read_level(const std::string& path, std::string_view label) {
  std::string why;
  KeyFile file = load(path, &why);
  if (!why.empty()) {
    log::failure("settings file " + path + " " + why + "; the window opens with the defaults");
    return std::nullopt;
  }
  GErrorOut error;
  const std::string group(label);
  const double level = g_key_file_get_double(file.get(), group.c_str(), kZoomKey, error.out());
  if (error || !std::isfinite(level) || level < kMinLevel - kSame || level > kMaxLevel + kSame) {
    return std::nullopt;
  }
  return level;
}

std::expected<void, std::string> write_level(const std::string& path, std::string_view label,
                                             double level) {
  GCharPtr dir(g_path_get_dirname(path.c_str()));
  if (g_mkdir_with_parents(dir.get(), 0700) != 0) {
    return std::unexpected(path + ": " + os_error_text(errno));
  }
  // A missing or unreadable file is started afresh; only our own entry is at stake.
  KeyFile file = load(path, nullptr);
  // Written by hand: g_key_file_set_double follows the locale's decimal separator.
  char text[G_ASCII_DTOSTR_BUF_SIZE];
  g_ascii_formatd(text, sizeof text, "%.4g", level);
  const std::string group(label);
  g_key_file_set_value(file.get(), group.c_str(), kZoomKey, text);
  gsize size = 0;
  GCharPtr data(g_key_file_to_data(file.get(), &size, nullptr));

  // A new file renamed over the old name: a link planted there is replaced, never followed, and
  // a reader never sees half a file.
  std::string temp = path + ".XXXXXX";
  Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (!fd) return std::unexpected(path + ": " + os_error_text(errno));
  const auto fail = [&](int errnum) {
    ::unlink(temp.c_str());
    return std::unexpected(path + ": " + os_error_text(errnum));
  };
  for (gsize written = 0; written < size;) {
    const ssize_t n = ::write(fd.get(), data.get() + written, size - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    written += static_cast<gsize>(n);
  }
  if (::fsync(fd.get()) != 0) return fail(errno);
  fd.reset();
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail(errno);
  return {};
}

void attach(WebKitWebView* view, std::string_view identifier, std::string_view label) {
  if (identifier.empty()) return;
  const auto config_home = base_dirs::config_home();
  if (!config_home) {
    log::failure("no home folder to keep the zoom level in; the window opens with the defaults");
    return;
  }
  auto* keeper = new Keeper{settings_path(config_home->native(), identifier), std::string(label)};
  if (auto level = read_level(keeper->path, keeper->label)) {
    webkit_web_view_set_zoom_level(view, *level);
  }
  g_signal_connect_data(
      view, "notify::zoom-level",
      G_CALLBACK(+[](WebKitWebView* v, GParamSpec*, gpointer data) {
        const auto* k = static_cast<const Keeper*>(data);
        // A level that cannot be kept costs the user a key press at the next launch; the
        // window goes on, and the program writes no log.
        (void)write_level(k->path, k->label, webkit_web_view_get_zoom_level(v));
      }),
      keeper, +[](gpointer data, GClosure*) { delete static_cast<Keeper*>(data); },
      GConnectFlags{});
}

}  // namespace shell::zoom
