/*
 * Reads named arguments out of a command's payload and turns each into a C++ value or a finished
 * failure text. Control runs in layers: a typed reader calls `required` or `member`, both of which
 * go through `find`, and then checks the JSON type before it extracts anything, so a wrong type
 * becomes an error value and not an exception from the JSON library. Error texts from a lower
 * layer are passed up unchanged, since they already name the key and the command. The payload is
 * held by reference and must outlive both the reader and the pointers and views it hands out.
 */
#include "shell/args/args.h"

#include <cmath>
#include <limits>
#include <variant>

namespace shell {

using nlohmann::json;

// Scalars are shown with their value, containers by kind only, so a large array or object cannot
// swell the failure text.
std::string describe_json(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
    case json::value_t::number_float: return "floating point `" + value.dump() + "`";
    // The quotes and escapes come from `dump`. The replace handler matters because the default one
    // throws on text that is not valid UTF-8, which would lose the failure being reported.
    case json::value_t::string:
      return "string " + value.dump(-1, ' ', false, json::error_handler_t::replace);
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    case json::value_t::binary: return "byte array";
    case json::value_t::discarded: break;
  }
  return "unknown value";
}

// For key `id` and command `open`, a missing argument reads: invalid args `id` for command `open`:
// command open missing required key id.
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

std::string Args::mismatch(std::string_view key, const json& found,
                           std::string_view expected) const {
  return failure(key, "invalid type: " + describe_json(found) + ", expected " + std::string(expected));
}

// Has three outcomes: an error when the payload cannot carry keys, a null pointer when the key is
// absent, and otherwise a pointer to the element inside the payload. A member sent as JSON null
// gives a non-null pointer, which lets `required` tell it from an absent one.
std::expected<const json*, std::string> Args::find(std::string_view key) const {
  const json* object = std::get_if<json>(&payload_);
  if (object == nullptr) {
    std::string cause = "command ";
    cause.append(command_).append(" expected a value for key ").append(key).append(
        rules_ == ArgRules::Native ? " but the IPC call used a bytes payload"
                                   : " but the call used a bytes payload");
    return std::unexpected(failure(key, cause));
  }
  if (!object->is_object()) {
    // Under the service rules no arguments at all is an empty set of them, and any other
    // non-object cannot carry keys.
    if (rules_ == ArgRules::Native || object->is_null()) return nullptr;
    return std::unexpected(mismatch(key, *object, "a map of named arguments"));
  }
  auto it = object->find(key);
  return it == object->end() ? nullptr : &*it;
}

// Folds JSON null into absent, so optional readers test for one case only. An error from `find`
// passes through untouched.
std::expected<const json*, std::string> Args::member(std::string_view key) const {
  auto found = find(key);
  if (found && *found != nullptr && (*found)->is_null()) return nullptr;
  return found;
}

std::expected<const json*, std::string> Args::required(std::string_view key) const {
  auto found = find(key);
  if (!found) return found;
  // A native key sent as null is there, with the wrong type, which the reader reports.
  if (*found == nullptr || (rules_ == ArgRules::Service && (*found)->is_null()))
    return std::unexpected(missing(key));
  // The pointer is non-null from here on, so callers dereference it without a further test.
  return found;
}

std::expected<std::string_view, std::string> Args::string(std::string_view key) const {
  auto found = required(key);
  if (!found) return std::unexpected(found.error());
  if (!(*found)->is_string()) return std::unexpected(mismatch(key, **found, "a string"));
  // `get_ref` refers to the string stored in the payload. A view of the copy that `get` returns
  // would dangle as soon as this statement ended.
  return std::string_view((*found)->get_ref<const std::string&>());
}

std::expected<std::optional<std::string>, std::string> Args::optional_string(
    std::string_view key) const {
  auto found = member(key);
  if (!found) return std::unexpected(found.error());
  if (*found == nullptr) return std::optional<std::string>{};
  // Only absence and null count as not given; a number or a boolean here is an error, not an empty
  // result.
  if (!(*found)->is_string()) return std::unexpected(mismatch(key, **found, "a string"));
  return std::optional<std::string>((*found)->get<std::string>());
}

std::expected<bool, std::string> Args::boolean(std::string_view key) const {
  auto found = required(key);
  if (!found) return std::unexpected(found.error());
  // Nothing is coerced: the number 1 and the string "true" are both refused.
  if (!(*found)->is_boolean()) return std::unexpected(mismatch(key, **found, "a boolean"));
  return (*found)->get<bool>();
}

namespace {

// `value` as an integer from `min` to `max`, or the cause of the failure and whether it is a
// type mismatch (as against a value out of range).
struct RangeFailure {
  // Chooses the wording: true leads to "invalid type", false to "invalid value".
  bool mismatch;
  std::string range;
};

std::expected<std::int64_t, RangeFailure> in_range(const json& value, std::int64_t min,
                                                   std::int64_t max) {
  const std::string range =
      "an integer from " + std::to_string(min) + " to " + std::to_string(max);
  if (value.is_number_unsigned()) {
    auto n = value.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(max)) return std::unexpected(RangeFailure{false, range});
    return static_cast<std::int64_t>(n);
  }
  // `is_number_integer` is also true for unsigned values, so this test has to follow the unsigned
  // one.
  if (value.is_number_integer()) {
    auto n = value.get<std::int64_t>();
    if (n < min || n > max) return std::unexpected(RangeFailure{false, range});
    return n;
  }
  // A number written with a fraction or exponent is stored as floating point, so 5.0 ends here as
  // a type mismatch even though its value is whole.
  return std::unexpected(RangeFailure{true, range});
}

}  // namespace

std::expected<std::optional<std::int64_t>, std::string> Args::optional_integer(
    std::string_view key, std::int64_t min, std::int64_t max) const {
  auto found = member(key);
  if (!found) return std::unexpected(found.error());
  if (*found == nullptr) return std::optional<std::int64_t>{};
  auto n = in_range(**found, min, max);
  if (n) return std::optional<std::int64_t>(*n);
  // With bounds 0 and 255, 1.5 gives "invalid type: floating point `1.5`, expected an integer from
  // 0 to 255", while 300 gives "invalid value: integer `300`" with the same ending.
  if (n.error().mismatch) return std::unexpected(mismatch(key, **found, n.error().range));
  return std::unexpected(
      failure(key, "invalid value: " + describe_json(**found) + ", expected " + n.error().range));
}

std::expected<std::int64_t, std::string> Args::integer(std::string_view key, std::int64_t min,
                                                       std::int64_t max) const {
  auto found = required(key);
  if (!found) return std::unexpected(found.error());
  auto n = in_range(**found, min, max);
  if (n) return *n;
  if (n.error().mismatch) return std::unexpected(mismatch(key, **found, n.error().range));
  return std::unexpected(
      failure(key, "invalid value: " + describe_json(**found) + ", expected " + n.error().range));
}

std::expected<double, std::string> Args::number(std::string_view key) const {
  auto found = required(key);
  if (!found) return std::unexpected(found.error());
  // Integers are accepted as well as floating point values; those beyond 2^53 in magnitude may be
  // rounded to a neighbouring double.
  if (!(*found)->is_number()) return std::unexpected(mismatch(key, **found, "a number"));
  return (*found)->get<double>();
}

// Decodes all or nothing: the first bad element ends the read with its zero-based index, and the
// bytes gathered so far are dropped. For [1, 300] the failure names index 1. An empty array is a
// valid, empty result.
std::expected<Bytes, std::string> Args::bytes(std::string_view key) const {
  auto found = required(key);
  if (!found) return std::unexpected(found.error());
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
                                              describe_json(item) + ", expected a byte (0 to 255)"));
    // The range check above makes this narrowing lossless.
    out.push_back(static_cast<std::uint8_t>(item.get<std::int64_t>()));
  }
  return out;
}

std::expected<float, std::string> Args::optional_f32(std::string_view key, float fallback) const {
  auto found = member(key);
  if (!found) return std::unexpected(found.error());
  if (*found == nullptr) return fallback;
  const json& value = **found;
  // Unsigned values are read first and at full width: 2^63 read through the signed branch would
  // come out negative.
  if (value.is_number_unsigned()) return static_cast<float>(value.get<std::uint64_t>());
  if (value.is_number_integer()) return static_cast<float>(value.get<std::int64_t>());
  if (value.is_number_float()) {
    // 1e39 is above the largest float, about 3.4e38, and becomes positive infinity; -1e39 becomes
    // negative infinity. Values that are not finite skip the saturation, as the plain conversion
    // handles them.
    double number = value.get<double>();
    // Converting an out-of-range double to float is undefined in C++; saturate to infinity.
    if (std::isfinite(number) && std::fabs(number) > std::numeric_limits<float>::max())
      return std::signbit(number) ? -std::numeric_limits<float>::infinity()
                                  : std::numeric_limits<float>::infinity();
    return static_cast<float>(number);
  }
  return std::unexpected(mismatch(key, value, "f32"));
}

std::expected<std::uint64_t, std::string> Args::optional_u64(std::string_view key,
                                                             std::uint64_t fallback) const {
  auto found = member(key);
  if (!found) return std::unexpected(found.error());
  if (*found == nullptr) return fallback;
  const json& value = **found;
  // Covers the whole 64-bit range, up to 18446744073709551615, with no detour through a signed
  // type.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    // nlohmann keeps non-negative integers unsigned, so a signed one here is negative.
    if (value.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(value.get<std::int64_t>());
    return std::unexpected(
        failure(key, "invalid value: " + describe_json(value) + ", expected u64"));
  }
  // Reached by floating point values too: 3.0 fails as "invalid type: floating point `3.0`,
  // expected u64".
  return std::unexpected(mismatch(key, value, "u64"));
}

}  // namespace shell
