#pragma once
// How window and monitor geometry reaches pages: physical pixels, from GTK's logical ones.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "text/ascii.h"

namespace shell::services::detail {

inline nlohmann::json position_json(std::int64_t x, std::int64_t y, int scale) {
  return nlohmann::json{{"x", x * scale}, {"y", y * scale}};
}

inline nlohmann::json size_json(std::int64_t width, std::int64_t height, int scale) {
  return nlohmann::json{{"width", width * scale}, {"height", height * scale}};
}

// {name, size, position, scaleFactor}; `name` null when the display gives none.
inline nlohmann::json monitor_json(const std::optional<std::string>& name, std::int64_t x,
                                   std::int64_t y, std::int64_t width, std::int64_t height,
                                   int scale) {
  return nlohmann::json{{"name", name ? nlohmann::json(*name) : nlohmann::json(nullptr)},
                        {"size", size_json(width, height, scale)},
                        {"position", position_json(x, y, scale)},
                        {"scaleFactor", scale}};
}

// Whether the physical point lies on a monitor whose logical geometry and scale are given.
inline bool physical_contains(std::int64_t x, std::int64_t y, std::int64_t width,
                              std::int64_t height, int scale, double px, double py) {
  const double left = static_cast<double>(x * scale), top = static_cast<double>(y * scale);
  return px >= left && py >= top && px < left + static_cast<double>(width * scale) &&
         py < top + static_cast<double>(height * scale);
}

// "dark" when the application asks for the dark variant or the theme's name says dark.
inline std::string theme_from_settings(bool prefer_dark, std::string_view theme_name) {
  if (prefer_dark) return "dark";
  return text::to_ascii_lowercase(theme_name).find("dark") != std::string::npos ? "dark" : "light";
}

// "GdkX11Display" -> "x11", "GdkWaylandDisplay" -> "wayland"; other backends by the same rule.
inline std::string backend_from_type_name(std::string_view type_name) {
  std::string_view name = type_name;
  if (name.starts_with("Gdk")) name.remove_prefix(3);
  if (name.ends_with("Display")) name.remove_suffix(7);
  return name.empty() ? "unknown" : text::to_ascii_lowercase(name);
}

}  // namespace shell::services::detail
