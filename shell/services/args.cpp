/*
 * Reads named, typed arguments out of one command call's payload and turns each problem into a
 * message that names the key and the command. The typed readers get their value through member(),
 * which settles payload shape and absence, and then check the JSON type themselves. Errors travel
 * back as the unexpected side of std::expected, so a reader reports bad input without throwing.
 * The readers are const and keep no position, so keys can be read in any order and more than once.
 */
#include "shell/services/args.h"

#include "shell/json_describe.h"

#include <cmath>
#include <variant>

namespace shell::services {

using nlohmann::json;

std::string describe(const json& value) { return describe_json(value); }

// The common frame for the messages built here: key `theme`, command `set_app_theme` and cause `x`
// give "invalid args `theme` for command `set_app_theme`: x".
std::string Args::failure(std::string_view key, std::string_view cause) const {
  std::string text = "invalid args `";
  text.append(key).append("` for command `").append(command_).append("`: ").append(cause);
  return text;
}

std::string Args::missing(std::string_view key) const {
  std::string cause = "command ";
  cause.append(command_).append(" missing required key ").append(key);
  return failure(key, cause);
}

// `expected` must be a noun phrase such as "a string", since it lands directly after the word
// "expected".
std::string Args::mismatch(std::string_view key, const json& found,
                           std::string_view expected) const {
  return failure(key, "invalid type: " + describe(found) + ", expected " + std::string(expected));
}

// Has three outcomes: an error when the payload cannot carry keys, nullptr when the value is
// absent, else a pointer into payload_ itself. Callers must test the expected first and the
// pointer second, and must not keep the pointer beyond the payload.
std::expected<const json*, std::string> Args::member(std::string_view key) const {
  const json* object = std::get_if<json>(&payload_);
  if (object == nullptr) {
    std::string cause = "command ";
    cause.append(command_).append(" expected a value for key ").append(key).append(
        " but the call used a bytes payload");
    return std::unexpected(failure(key, cause));
  }
  // No arguments at all is an empty set of them; any other non-object cannot carry keys.
  if (object->is_null()) return nullptr;
  if (!object->is_object())
    return std::unexpected(mismatch(key, *object, "a map of named arguments"));
  auto it = object->find(key);
  // An explicit null counts as absent, so {"theme": null} and {} read the same.
  if (it == object->end() || it->is_null()) return nullptr;
  return &*it;
}

std::expected<std::string, std::string> Args::string(std::string_view key) const {
  auto found = member(key);
  if (!found) return std::unexpected(found.error());
  if (*found == nullptr) return std::unexpected(missing(key));
  if (!(*found)->is_string()) return std::unexpected(mismatch(key, **found, "a string"));
  return (*found)->get<std::string>();
}

std::expected<std::optional<std::string>, std::string> Args::optional_string(
    std::string_view key) const {
  auto found = member(key);
  if (!found) return std::unexpected(found.error());
  // Absence is a success here, unlike in string(); an empty string is still a present value.
  if (*found == nullptr) return std::optional<std::string>{};
  if (!(*found)->is_string()) return std::unexpected(mismatch(key, **found, "a string"));
  return std::optional<std::string>((*found)->get<std::string>());
}

std::expected<bool, std::string> Args::boolean(std::string_view key) const {
  auto found = member(key);
  if (!found) return std::unexpected(found.error());
  if (*found == nullptr) return std::unexpected(missing(key));
  if (!(*found)->is_boolean()) return std::unexpected(mismatch(key, **found, "a boolean"));
  return (*found)->get<bool>();
}

std::expected<std::optional<std::int64_t>, std::string> Args::optional_integer(
    std::string_view key, std::int64_t min, std::int64_t max) const {
  auto found = member(key);
  if (!found) return std::unexpected(found.error());
  if (*found == nullptr) return std::optional<std::int64_t>{};
  const json& value = **found;
  const std::string range =
      "an integer from " + std::to_string(min) + " to " + std::to_string(max);
  // Must come before the is_number_integer() test, which is true for unsigned values as well.
  if (value.is_number_unsigned()) {
    auto n = value.get<std::uint64_t>();
    // Compared while still unsigned: 18446744073709551615 cast first would become -1 and slip
    // under max.
    if (n > static_cast<std::uint64_t>(max))
      return std::unexpected(failure(key, "invalid value: " + describe(value) + ", expected " + range));
    return std::optional<std::int64_t>(static_cast<std::int64_t>(n));
  }
  if (value.is_number_integer()) {
    auto n = value.get<std::int64_t>();
    if (n < min || n > max)
      return std::unexpected(failure(key, "invalid value: " + describe(value) + ", expected " + range));
    return std::optional<std::int64_t>(n);
  }
  // Floating-point numbers end here too, so 3.0 is refused although it is whole.
  return std::unexpected(mismatch(key, value, range));
}

std::expected<std::int64_t, std::string> Args::integer(std::string_view key, std::int64_t min,
                                                       std::int64_t max) const {
  // Type and range errors pass through unchanged; only absence is turned into an error here.
  auto value = optional_integer(key, min, max);
  if (!value) return std::unexpected(value.error());
  if (!*value) return std::unexpected(missing(key));
  return **value;
}

std::expected<double, std::string> Args::number(std::string_view key) const {
  auto found = member(key);
  if (!found) return std::unexpected(found.error());
  if (*found == nullptr) return std::unexpected(missing(key));
  // Integers pass as well and are converted; beyond 2^53 a double may round them.
  if (!(*found)->is_number()) return std::unexpected(mismatch(key, **found, "a number"));
  return (*found)->get<double>();
}

// Takes a JSON array of numbers; an empty one gives empty Bytes. The first bad element ends the
// read with its index, and what was gathered so far is dropped.
std::expected<Bytes, std::string> Args::bytes(std::string_view key) const {
  auto found = member(key);
  if (!found) return std::unexpected(found.error());
  if (*found == nullptr) return std::unexpected(missing(key));
  const json& value = **found;
  if (!value.is_array()) return std::unexpected(mismatch(key, value, "a sequence of bytes"));
  Bytes out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    const json& item = value[i];
    // Parsed JSON holds non-negative integers unsigned; values built in code may be signed.
    if (!item.is_number_integer() || item.get<std::int64_t>() < 0 || item.get<std::int64_t>() > 255 ||
        (item.is_number_unsigned() && item.get<std::uint64_t>() > 255))
      return std::unexpected(failure(key, "invalid value at index " + std::to_string(i) + ": " +
                                              describe(item) + ", expected a byte (0 to 255)"));
    // The check above leaves only 0 to 255, so the narrowing loses nothing.
    out.push_back(static_cast<std::uint8_t>(item.get<std::int64_t>()));
  }
  return out;
}

}  // namespace shell::services
