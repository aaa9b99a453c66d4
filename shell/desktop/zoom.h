#pragma once
// Page zoom: the steps the zoom keys and Ctrl+wheel move through, and the level a window keeps
// across launches in the program's own settings file.

#include <expected>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

typedef struct _WebKitWebView WebKitWebView;

namespace shell::zoom {

inline constexpr double kLevels[] = {0.3, 0.5, 0.67, 0.8, 0.9, 1.0, 1.1,
                                     1.2, 1.33, 1.5, 1.7, 2.0, 2.4, 3.0};
inline constexpr double kMinLevel = kLevels[0];
inline constexpr double kMaxLevel = kLevels[std::size(kLevels) - 1];

// The next step above (below) `level`, or the top (bottom) step where there is none. A level
// between steps goes to the nearest step in that direction.
double step_in(double level);
double step_out(double level);

// "{config dir}/{identifier}/window.ini": the program's settings file, in a directory of its
// own under the user's configuration directory.
std::string settings_path(std::string_view config_dir, std::string_view identifier);

// The level the file keeps for the window `label`; nullopt when there is no file, no entry, or
// an entry that is not a number within kMinLevel..kMaxLevel.
std::optional<double> read_level(const std::string& path, std::string_view label);

// Keeps `level` for `label`, leaving the other entries as they are; makes the directory (0700)
// when it is missing. Failure: "{path}: {reason}".
std::expected<void, std::string> write_level(const std::string& path, std::string_view label,
                                             double level);

// Gives `view` the level its window kept last time and keeps every change from now on, in the
// settings file of the program `identifier`; without an identifier nothing is kept.
void attach(WebKitWebView* view, std::string_view identifier, std::string_view label);

}  // namespace shell::zoom
