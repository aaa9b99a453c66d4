#include "shell/desktop/zoom.h"

#include <glib.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <cmath>

#include "shell/support/gobject.h"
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

std::optional<double> read_level(const std::string& path, std::string_view label) {
  KeyFile file(g_key_file_new());
  if (!g_key_file_load_from_file(file.get(), path.c_str(), G_KEY_FILE_KEEP_COMMENTS, nullptr)) {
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
  KeyFile file(g_key_file_new());
  // A missing or unreadable file is started afresh; only our own entry is at stake.
  g_key_file_load_from_file(file.get(), path.c_str(), G_KEY_FILE_KEEP_COMMENTS, nullptr);
  // Written by hand: g_key_file_set_double follows the locale's decimal separator.
  char text[G_ASCII_DTOSTR_BUF_SIZE];
  g_ascii_formatd(text, sizeof text, "%.4g", level);
  const std::string group(label);
  g_key_file_set_value(file.get(), group.c_str(), kZoomKey, text);
  GErrorOut error;
  if (!g_key_file_save_to_file(file.get(), path.c_str(), error.out())) {
    return std::unexpected(path + ": " + std::string(error.message()));
  }
  return {};
}

void attach(WebKitWebView* view, std::string_view identifier, std::string_view label) {
  if (identifier.empty()) return;
  auto* keeper = new Keeper{settings_path(g_get_user_config_dir(), identifier), std::string(label)};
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
