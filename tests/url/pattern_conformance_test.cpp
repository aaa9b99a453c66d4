// The shared URL pattern data (data/urlpatterntestdata.json), its cases whose pattern is a
// constructor string with an optional base URL: the pattern is made or refused as the case
// says, has the listed component patterns, and matches each input as the case says.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>

#include "tests/url/url_data_support.h"
#include "tests/url/url_test_support.h"
#include "url/pattern.h"
#include "url/url.h"

namespace {

using url_test::ExactBuffer;
using url_test::string_member;

constexpr const char* kComponents[] = {"protocol", "username", "password", "hostname",
                                       "port",     "pathname", "search",   "hash"};

const std::string& component_of(const url::Pattern& p, std::string_view name) {
  if (name == "protocol") return p.protocol();
  if (name == "username") return p.username();
  if (name == "password") return p.password();
  if (name == "hostname") return p.hostname();
  if (name == "port") return p.port();
  if (name == "pathname") return p.pathname();
  if (name == "search") return p.search();
  return p.hash();
}

// A base URL's component as a pattern gets it: the getter without its ':', '?' or '#', its
// pattern syntax escaped.
std::string base_component(const url::Url& base, std::string_view name) {
  std::string value = name == "protocol" ? base.protocol()
                      : name == "hostname" ? base.hostname()
                      : name == "port"     ? base.port()
                      : name == "pathname" ? base.pathname()
                      : name == "search"   ? base.search()
                                           : base.hash();
  if (name == "protocol" && !value.empty()) value.pop_back();
  if ((name == "search" || name == "hash") && !value.empty()) value.erase(0, 1);
  std::string escaped;
  for (const char c : value) {
    if (std::string_view("+*?:{}()\\").find(c) != std::string_view::npos) escaped.push_back('\\');
    escaped.push_back(c);
  }
  return escaped;
}

bool is_string_pattern_case(const nlohmann::json& entry) {
  const nlohmann::json& pattern = entry.at("pattern");
  if (pattern.empty() || pattern.size() > 2) return false;
  for (const nlohmann::json& p : pattern) {
    if (!p.is_string()) return false;
  }
  return true;
}

// What differs from the entry, or "" when the case passes.
std::string mismatch(const nlohmann::json& entry) {
  const nlohmann::json& args = entry.at("pattern");
  const std::string input = args.at(0).get<std::string>();
  const std::optional<std::string> base = args.size() > 1 ? std::optional(args.at(1).get<std::string>()) : std::nullopt;
  const ExactBuffer input_buffer(input);
  const ExactBuffer base_buffer(base.value_or(""));
  const auto pattern = url::Pattern::parse(input_buffer.view(), base_buffer.view());
  const nlohmann::json expected_obj = entry.value("expected_obj", nlohmann::json());
  if (expected_obj == "error") return pattern ? "made a pattern, expected an error" : "";
  if (!pattern) return "refused: " + pattern.error().message;
  std::string out;
  // The component patterns: as listed, else "" where listed as empty, else the base URL's,
  // else "*". A pattern never takes the base URL's username or password.
  std::optional<url::Url> base_url;
  if (base) {
    if (auto parsed = url::parse(*base)) base_url = std::move(*parsed);
  }
  const nlohmann::json empty_components = entry.value("exactly_empty_components", nlohmann::json::array());
  for (const char* name : kComponents) {
    std::string expected = "*";
    if (expected_obj.is_object() && expected_obj.contains(name)) {
      expected = expected_obj.at(name).get<std::string>();
    } else if (std::find(empty_components.begin(), empty_components.end(), name) != empty_components.end()) {
      expected = "";
    } else if (base_url && std::string_view(name) != "username" && std::string_view(name) != "password") {
      expected = base_component(*base_url, name);
    }
    const std::string& actual = component_of(*pattern, name);
    if (actual != expected) out += std::string(name) + " \"" + actual + "\", expected \"" + expected + "\"; ";
  }
  // Matching: test(input) or test(input, base).
  if (const auto inputs = entry.find("inputs"); inputs != entry.end() && !inputs->empty()) {
    const nlohmann::json expected_match = entry.value("expected_match", nlohmann::json());
    const nlohmann::json& first = inputs->at(0);
    bool matched = false;
    if (first.is_object()) {
      // Components, which the data never pairs with a base URL string.
      url::PatternInit components;
      const auto member = [&](const char* key, std::optional<std::string>& into) {
        if (first.contains(key)) into = first.at(key).get<std::string>();
      };
      member("protocol", components.protocol);
      member("username", components.username);
      member("password", components.password);
      member("hostname", components.hostname);
      member("port", components.port);
      member("pathname", components.pathname);
      member("search", components.search);
      member("hash", components.hash);
      member("baseURL", components.base_url);
      if (inputs->size() > 1) return out + "components with a base URL string are no input; ";
      matched = pattern->test(components);
    } else {
      const std::string url_input = first.get<std::string>();
      const std::string url_base = inputs->size() > 1 ? inputs->at(1).get<std::string>() : std::string();
      const ExactBuffer url_buffer(url_input);
      const ExactBuffer url_base_buffer(url_base);
      matched = pattern->test(url_buffer.view(), url_base_buffer.view());
    }
    if (matched != expected_match.is_object()) {
      out += "test(" + inputs->dump() + ") " + (matched ? "matched" : "did not match") + "; ";
    }
  }
  return out;
}

TEST(PatternConformance, EveryConstructorStringCase) {
  const nlohmann::json data = url_test::load_test_data("urlpatterntestdata.json");
  int cases = 0, passed = 0;
  for (const nlohmann::json& entry : data) {
    if (!is_string_pattern_case(entry)) continue;
    ++cases;
    const std::string problem = mismatch(entry);
    if (problem.empty()) {
      ++passed;
    } else {
      ADD_FAILURE() << entry.at("pattern").dump() << ": " << problem;
    }
  }
  ASSERT_GT(cases, 0) << "no cases read";
  std::printf("urlpatterntestdata.json: %d constructor-string cases, %d passed\n", cases, passed);
}

}  // namespace
