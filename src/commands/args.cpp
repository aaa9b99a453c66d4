/*
 * Turns one key of a command's payload into a typed value, or into the complete failure text. Each
 * reader starts with member(), which separates three outcomes: an error for a byte body, a null
 * pointer for an absent key, and otherwise a pointer into the payload. The optional readers treat
 * an absent key and an explicit null alike, while required_string accepts neither. The JSON type
 * is tested before a value is extracted, so a wrong type becomes failure text instead of an
 * nlohmann exception.
 */
#include "src/commands/args.h"

#include "shell/json_describe.h"

#include <cmath>
#include <limits>
#include <variant>

namespace commands::args {
namespace {

using nlohmann::json;

// The command comes before the key here, but the text names the key first. Both are string views,
// so swapped arguments would compile and only garble the message.
std::string failure(std::string_view command, std::string_view key, std::string_view cause) {
  std::string text = "invalid args `";
  text.append(key).append("` for command `").append(command).append("`: ").append(cause);
  return text;
}

std::string type_mismatch(const json& found, std::string_view expected) {
  return "invalid type: " + describe(found) + ", expected " + std::string(expected);
}

// The member for `key`, or null when the payload (an object) has none. A non-object JSON
// payload has no members. A byte body cannot carry keyed arguments at all.
std::expected<const json*, std::string> member(const shell::Payload& payload,
                                               std::string_view command, std::string_view key) {
  const json* object = std::get_if<json>(&payload);
  if (object == nullptr) {
    std::string cause = "command ";
    cause.append(command).append(" expected a value for key ").append(key).append(
        " but the IPC call used a bytes payload");
    return std::unexpected(failure(command, key, cause));
  }
  // Absence is a null pointer, not an error, so each reader decides what it means: a payload that
  // is a JSON array gives the optional readers' defaults but a missing key in required_string.
  if (!object->is_object()) return nullptr;
  auto it = object->find(key);
  return it == object->end() ? nullptr : &*it;
}

}  // namespace

std::string describe(const json& value) { return shell::describe_json(value); }

std::expected<std::string_view, std::string> required_string(const shell::Payload& payload,
                                                             std::string_view command,
                                                             std::string_view key) {
  auto found = member(payload, command, key);
  if (!found) return std::unexpected(found.error());
  // Only an absent key ends here. An explicit null goes on to the type check and fails there as an
  // invalid type.
  if (*found == nullptr) {
    std::string cause = "command ";
    cause.append(command).append(" missing required key ").append(key);
    return std::unexpected(failure(command, key, cause));
  }
  if (!(*found)->is_string()) return std::unexpected(failure(command, key, type_mismatch(**found, "a string")));
  // get_ref refers to the string inside the payload, so the view lasts only as long as that
  // payload stays alive and unchanged. A get<std::string>() here would leave it dangling.
  return std::string_view((*found)->get_ref<const std::string&>());
}

std::expected<std::optional<std::string>, std::string> optional_string(
    const shell::Payload& payload, std::string_view command, std::string_view key) {
  auto found = member(payload, command, key);
  if (!found) return std::unexpected(found.error());
  if (*found == nullptr || (*found)->is_null()) return std::optional<std::string>{};
  if (!(*found)->is_string()) return std::unexpected(failure(command, key, type_mismatch(**found, "a string")));
  return std::optional<std::string>((*found)->get<std::string>());
}

std::expected<float, std::string> optional_f32(const shell::Payload& payload,
                                               std::string_view command, std::string_view key,
                                               float fallback) {
  auto found = member(payload, command, key);
  if (!found) return std::unexpected(found.error());
  if (*found == nullptr || (*found)->is_null()) return fallback;
  const json& value = **found;
  // Must come before the signed test, because is_number_integer() is true for unsigned values too:
  // 18446744073709551615 read as int64 would become -1.
  if (value.is_number_unsigned()) return static_cast<float>(value.get<std::uint64_t>());
  if (value.is_number_integer()) return static_cast<float>(value.get<std::int64_t>());
  if (value.is_number_float()) {
    double number = value.get<double>();
    // Converting an out-of-range double to float is undefined in C++; saturate to infinity.
    if (std::isfinite(number) && std::fabs(number) > std::numeric_limits<float>::max())
      return std::signbit(number) ? -std::numeric_limits<float>::infinity()
                                  : std::numeric_limits<float>::infinity();
    return static_cast<float>(number);
  }
  return std::unexpected(failure(command, key, type_mismatch(value, "f32")));
}

std::expected<std::uint64_t, std::string> optional_u64(const shell::Payload& payload,
                                                       std::string_view command,
                                                       std::string_view key,
                                                       std::uint64_t fallback) {
  auto found = member(payload, command, key);
  if (!found) return std::unexpected(found.error());
  if (*found == nullptr || (*found)->is_null()) return fallback;
  const json& value = **found;
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    // nlohmann keeps non-negative integers unsigned, so a signed one here is negative.
    if (value.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(value.get<std::int64_t>());
    return std::unexpected(
        failure(command, key, "invalid value: " + describe(value) + ", expected u64"));
  }
  // Floats end here even when whole: 5.0 is refused, not converted to 5.
  return std::unexpected(failure(command, key, type_mismatch(value, "u64")));
}

}  // namespace commands::args
