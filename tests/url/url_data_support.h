// Reading the shared URL test data (tests/url/data, see its README.md): JSON files whose strings
// are JavaScript strings, so they may hold lone surrogates.
#pragma once

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "text/ascii.h"

namespace url_test {

// `text` with every lone surrogate escape ("\uD800" without its pair, or a lone "\uDC00")
// written as "\uFFFD", as converting a JavaScript string to scalar values does. The JSON reader
// refuses lone surrogates, and a URL API never sees them.
inline std::string with_lone_surrogates_replaced(std::string_view text) {
  const auto hex4 = [&](std::size_t at) -> int {
    if (at + 4 > text.size()) return -1;
    int value = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
      const int digit = text::hex_digit_value(text[i]);
      if (digit < 0) return -1;
      value = value * 16 + digit;
    }
    return value;
  };
  const auto is_high = [](int u) { return u >= 0xD800 && u <= 0xDBFF; };
  const auto is_low = [](int u) { return u >= 0xDC00 && u <= 0xDFFF; };
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!in_string) {
      in_string = c == '"';
      out.push_back(c);
      continue;
    }
    if (c == '"') {
      in_string = false;
      out.push_back(c);
      continue;
    }
    if (c != '\\' || i + 1 >= text.size()) {
      out.push_back(c);
      continue;
    }
    // An escape: anything but \u is two characters.
    if (text[i + 1] != 'u') {
      out.append(text.substr(i, 2));
      ++i;
      continue;
    }
    const int unit = hex4(i + 2);
    if (is_high(unit) && i + 12 <= text.size() && text.substr(i + 6, 2) == "\\u" && is_low(hex4(i + 8))) {
      out.append(text.substr(i, 12));
      i += 11;
    } else if (is_high(unit) || is_low(unit)) {
      out.append("\\uFFFD");
      i += 5;
    } else {
      out.append(text.substr(i, 2));
      ++i;
    }
  }
  return out;
}

// One data file of tests/url/data, parsed.
inline nlohmann::json load_test_data(std::string_view file) {
  const std::string path = std::string(TALVO_URL_TEST_DATA) + "/" + std::string(file);
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return nlohmann::json::parse(with_lone_surrogates_replaced(text.str()));
}

// A member that is a string, or `fallback` when it is absent or null.
inline std::string string_member(const nlohmann::json& object, const char* key, std::string fallback = {}) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return fallback;
  return it->get<std::string>();
}

}  // namespace url_test
