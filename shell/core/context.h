#pragma once
// What the shell is built from, all compiled into the program and assembled before it runs.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "shell/acl/acl.h"

namespace shell {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre;    // pre-release part, empty when none
  std::string build;  // build metadata, empty when none
};

struct PackageInfo {
  std::string name;         // "Talvo-water"
  SemVer version;           // 1.0.0
  std::string version_text; // "1.0.0"
  std::string description;
  std::string package_name;
  std::string authors;
};

struct Config {
  std::string product_name;
  std::string version;
  std::string identifier;  // reverse-domain; reported to pages, never a GTK application id
  bool command_interface_in_every_page = true;
};

// 32 x 32 RGBA, rows from the top: 4,096 bytes.
struct Icon {
  static constexpr int kSize = 32;
  std::span<const std::uint8_t> rgba;
};

// Embedded files keyed by path from the root of the local origin ("/index.html"), each stored
// as a Brotli stream.
using AssetTable = std::unordered_map<std::string, std::string_view>;

struct Context {
  Config config;
  PackageInfo package;
  Icon default_icon;
  acl::Policy policy;
  AssetTable assets;
};

}  // namespace shell
