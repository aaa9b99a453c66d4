#include "config/record.h"

#include <filesystem>

#include "config/settings.h"
#include "shell/core/semver.h"

namespace config {

extern const std::string_view kDefaultIconRgba;  // generated from icons/32x32.png
extern const std::string_view kIndexHtmlBrotli;  // generated from dist-stub/index.html

namespace {
constexpr std::string_view kProductName = "Talvo-water";
constexpr std::string_view kVersion = "1.0.0";
constexpr std::string_view kIdentifier = "io.talvo.desktop.water";
// "Talvo desktop standalone — water", the dash being U+2014.
constexpr std::string_view kDescription = "Talvo desktop standalone \xE2\x80\x94 water";
constexpr std::string_view kPackageName = "talvo_water";
}  // namespace

shell::Config configuration() {
  shell::Config record;
  record.product_name = std::string(kProductName);
  record.version = std::string(kVersion);
  record.identifier = std::string(kIdentifier);
  record.command_interface_in_every_page = true;
  return record;
}

std::expected<shell::PackageInfo, std::string> package_info() {
  auto version = shell::parse_semver(kVersion);
  if (!version) return std::unexpected(version.error());
  shell::PackageInfo info;
  info.name = std::string(kProductName);
  info.version = std::move(*version);
  info.version_text = std::string(kVersion);
  info.description = std::string(kDescription);
  info.package_name = std::string(kPackageName);
  info.authors = std::string(kMaker);
  return info;
}

const char* text_domain() { return TALVO_TEXT_DOMAIN; }

std::string locale_dir() {
  const std::filesystem::path dir(kLocaleDir);
  if (dir.is_absolute()) return dir.string();
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return dir.string();  // no catalogue is found, and the shell speaks English
  return (program.parent_path() / dir).lexically_normal().string();
}

shell::Icon default_icon() {
  return shell::Icon{std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(kDefaultIconRgba.data()), kDefaultIconRgba.size())};
}

shell::AssetTable assets() { return shell::AssetTable{{"/index.html", kIndexHtmlBrotli}}; }

}  // namespace config
