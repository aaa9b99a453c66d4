#pragma once
// Decoding of a service command's named arguments. Every failure is the whole text the page
// receives: "invalid args `{key}` for command `{name}`: {cause}".

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/invocation.h"

namespace shell::services {

class Args {
 public:
  Args(std::string_view command, const Payload& payload) : command_(command), payload_(payload) {}
  explicit Args(const Invocation& invocation) : Args(invocation.name(), invocation.payload()) {}

  // The member for `key`; null when absent or JSON null.
  std::expected<const nlohmann::json*, std::string> member(std::string_view key) const;

  std::expected<std::string, std::string> string(std::string_view key) const;
  std::expected<std::optional<std::string>, std::string> optional_string(std::string_view key) const;
  std::expected<bool, std::string> boolean(std::string_view key) const;
  std::expected<std::int64_t, std::string> integer(std::string_view key, std::int64_t min,
                                                   std::int64_t max) const;
  std::expected<std::optional<std::int64_t>, std::string> optional_integer(std::string_view key,
                                                                           std::int64_t min,
                                                                           std::int64_t max) const;
  std::expected<double, std::string> number(std::string_view key) const;
  // A JSON array of integers 0 to 255.
  std::expected<Bytes, std::string> bytes(std::string_view key) const;

  // "invalid args `{key}` for command `{name}`: {cause}"
  std::string failure(std::string_view key, std::string_view cause) const;
  std::string missing(std::string_view key) const;
  std::string mismatch(std::string_view key, const nlohmann::json& found,
                       std::string_view expected) const;

 private:
  std::string_view command_;
  const Payload& payload_;
};

// How a JSON value is named in a type-mismatch cause: "null", "boolean `true`", "string \"x\"".
std::string describe(const nlohmann::json& value);

}  // namespace shell::services
