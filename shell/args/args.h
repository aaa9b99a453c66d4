#pragma once
// Decoding of a command's named arguments from its payload, for the built-in services and the
// program's native commands alike. Every failure is the whole text the page receives:
// "invalid args `{key}` for command `{name}`: {cause}".

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/core/invocation.h"

namespace shell {

// Both families read a payload by the same steps and answer pages differently in three places,
// each kept because pages are answered so today:
//
//                                 Native                              Service
//   a payload that is no object   has no members: every key absent    null: no arguments;
//                                                                      else refused, "expected a
//                                                                      map of named arguments"
//   a required key sent as null   "invalid type: null, expected ..."  missing, as if absent
//   a byte payload, keyed read    "... but the IPC call used a        "... but the call used a
//                                 bytes payload"                      bytes payload"
//
// The native texts are the program's fixed command interface; the services' are the shell's own.
// An optional key sent as null is absent under both.
enum class ArgRules { Native, Service };

class Args {
 public:
  Args(std::string_view command, const Payload& payload, ArgRules rules)
      : command_(command), payload_(payload), rules_(rules) {}
  Args(const Invocation& invocation, ArgRules rules)
      : Args(invocation.name(), invocation.payload(), rules) {}

  // The member for `key`; null when absent or JSON null.
  std::expected<const nlohmann::json*, std::string> member(std::string_view key) const;
  // The member for a key that must be there, never null: absent fails as missing, and JSON null
  // as ArgRules says.
  std::expected<const nlohmann::json*, std::string> required(std::string_view key) const;

  // The text stays inside the payload: large pieces are not copied.
  std::expected<std::string_view, std::string> string(std::string_view key) const;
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
  // Absent or null: `fallback`. Integers become the nearest float; a float beyond the 32-bit
  // range becomes the infinity of its sign.
  std::expected<float, std::string> optional_f32(std::string_view key, float fallback) const;
  // Absent or null: `fallback`. Negative integers fail with "invalid value"; floats with
  // "invalid type".
  std::expected<std::uint64_t, std::string> optional_u64(std::string_view key,
                                                         std::uint64_t fallback) const;

  // "invalid args `{key}` for command `{name}`: {cause}"
  std::string failure(std::string_view key, std::string_view cause) const;
  std::string missing(std::string_view key) const;
  std::string mismatch(std::string_view key, const nlohmann::json& found,
                       std::string_view expected) const;

 private:
  // The member as sent, JSON null included; null when absent.
  std::expected<const nlohmann::json*, std::string> find(std::string_view key) const;

  std::string_view command_;
  const Payload& payload_;
  ArgRules rules_;
};

// How a JSON value is named in a type-mismatch cause: "null", "boolean `true`", "integer `5`",
// "string \"x\"".
std::string describe_json(const nlohmann::json& value);

}  // namespace shell
