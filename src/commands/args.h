#pragma once
// Decoding of keyed command arguments from the argument payload. Every failure is the full text
// the page receives: "invalid args `{key}` for command `{name}`: {cause}".

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "shell/invocation.h"

namespace commands::args {

// The text stays inside `payload`: large pieces are not copied.
std::expected<std::string_view, std::string> required_string(const shell::Payload& payload,
                                                             std::string_view command,
                                                             std::string_view key);
std::expected<std::optional<std::string>, std::string> optional_string(
    const shell::Payload& payload, std::string_view command, std::string_view key);
// Absent or null: `fallback`. Integers become the nearest float; a float beyond the 32-bit
// range becomes the infinity of its sign.
std::expected<float, std::string> optional_f32(const shell::Payload& payload,
                                               std::string_view command, std::string_view key,
                                               float fallback);
// Absent or null: `fallback`. Negative integers fail with "invalid value"; floats with
// "invalid type".
std::expected<std::uint64_t, std::string> optional_u64(const shell::Payload& payload,
                                                       std::string_view command,
                                                       std::string_view key,
                                                       std::uint64_t fallback);

// How a JSON value is named in a type-mismatch cause: "null", "boolean `true`", "string \"x\"".
std::string describe(const nlohmann::json& value);

}  // namespace commands::args
