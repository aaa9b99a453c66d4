#pragma once
// How a JSON value is named in an argument's type-mismatch cause: "null", "boolean `true`",
// "integer `5`", "string \"x\"". Shared by every decoder of page arguments, so pages read one
// wording whichever handler refused them.

#include <string>

#include <nlohmann/json.hpp>

namespace shell {

inline std::string describe_json(const nlohmann::json& value) {
  using nlohmann::json;
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
    case json::value_t::number_float: return "floating point `" + value.dump() + "`";
    case json::value_t::string:
      return "string " + value.dump(-1, ' ', false, json::error_handler_t::replace);
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    case json::value_t::binary: return "byte array";
    case json::value_t::discarded: break;
  }
  return "unknown value";
}

}  // namespace shell
