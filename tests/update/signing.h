#pragma once
// Signatures made with the real minisign tool, for the verification and install tests.
// "test" is the key pair the end-to-end tests build into the shell; "other" is a second one.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "test_support.h"

namespace update::testing_support {

inline std::filesystem::path key_file(std::string_view name, std::string_view ext) {
  if (name == "test") return std::filesystem::path(TALVO_E2E_KEYS) / ("test." + std::string(ext));
  return std::filesystem::path(TALVO_UPDATE_TEST_DATA) / (std::string(name) + "." + std::string(ext));
}

// The base64 line of a public key file.
inline std::string pubkey_line(std::string_view name) {
  std::ifstream in(key_file(name, "pub"));
  std::string line;
  std::getline(in, line);
  std::getline(in, line);
  return line;
}

enum class Form { Prehashed, Legacy };

// The whole signature file text for `file`, or "" when minisign failed. Without `trusted`,
// minisign writes its own trusted comment, which begins with the signing time.
inline std::string sign(const std::filesystem::path& file, std::string_view key = "test",
                        Form form = Form::Prehashed, std::optional<std::string_view> trusted = std::nullopt) {
  const std::filesystem::path sig = file.string() + ".minisig";
  const std::string comment = trusted ? " -t '" + std::string(*trusted) + "'" : "";
  const std::string command = "minisign -S -q " + std::string(form == Form::Legacy ? "-l " : "") + "-s '" +
                              key_file(key, "key").string() + "' -m '" + file.string() + "' -x '" + sig.string() +
                              "'" + comment + " </dev/null >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return "";
  std::string text = read_file(sig);
  std::filesystem::remove(sig);
  return text;
}

}  // namespace update::testing_support
