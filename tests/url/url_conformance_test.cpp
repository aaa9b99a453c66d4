// The shared URL parsing data (data/urltestdata.json): every case, run as a URL constructor runs
// it, parses to every component it lists, or fails where it says failure.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>

#include "tests/url/url_data_support.h"
#include "tests/url/url_test_support.h"
#include "url/url.h"

namespace {

using url_test::ExactBuffer;
using url_test::string_member;

// The input with its control characters escaped, for failure messages.
std::string printable(std::string_view s) {
  std::string out;
  for (const char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", b);
      out += escaped;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// `new URL(input, base)`: a base that does not parse fails the whole.
std::expected<url::Url, url::ParseError> construct(std::string_view input, const std::optional<std::string>& base) {
  std::optional<url::Url> base_url;
  if (base) {
    const ExactBuffer base_buffer(*base);
    auto parsed = url::parse(base_buffer.view());
    if (!parsed) return std::unexpected(parsed.error());
    base_url = std::move(*parsed);
  }
  const ExactBuffer buffer(input);
  return url::parse(buffer.view(), base_url ? &*base_url : nullptr);
}

// What differs from the entry, or "" when the case passes.
std::string mismatch(const nlohmann::json& entry, const std::string& input, const std::optional<std::string>& base) {
  const auto u = construct(input, base);
  if (entry.value("failure", false)) return u ? "parsed as " + u->href() + ", expected failure" : "";
  if (!u) return "failed with " + std::string(u.error().name()) + ", expected " + string_member(entry, "href");
  std::string out;
  const auto compare = [&](const char* what, const std::string& actual) {
    const std::string expected = string_member(entry, what);
    if (actual != expected) out += std::string(what) + " \"" + actual + "\", expected \"" + expected + "\"; ";
  };
  compare("href", u->href());
  compare("protocol", u->protocol());
  compare("username", u->username());
  compare("password", u->password());
  compare("host", u->host());
  compare("hostname", u->hostname());
  compare("port", u->port());
  compare("pathname", u->pathname());
  compare("search", u->search());
  compare("hash", u->hash());
  if (entry.contains("origin")) compare("origin", u->origin());
  return out;
}

TEST(TestData, LoneSurrogatesReadAsReplacementCharacters) {
  struct Case {
    std::string_view json;  // a JSON array of one string
    std::string value;
  };
  const Case cases[] = {
      {R"(["a\ud900z"])", "a\xEF\xBF\xBDz"},
      {R"(["\uD83D \uDEB2"])", "\xEF\xBF\xBD \xEF\xBF\xBD"},  // a pair split by a space
      {R"(["\ud83d\udeb2"])", "\xF0\x9F\x9A\xB2"},              // a pair stays
      {R"(["\udeb2\ud83d"])", "\xEF\xBF\xBD\xEF\xBF\xBD"},      // the wrong way round
      {R"(["x\ud800"])", "x\xEF\xBF\xBD"},                        // at the end of the string
      {R"(["\\ud800"])", "\\ud800"},                              // an escaped backslash, no escape
      {R"(["\"\ud800"])", "\"\xEF\xBF\xBD"},                      // after an escaped quote
      {R"(["\u00e9\n"])", "\xC3\xA9\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const auto parsed = nlohmann::json::parse(url_test::with_lone_surrogates_replaced(c.json));
    EXPECT_EQ(parsed.at(0).get<std::string>(), c.value);
  }
}

TEST(UrlConformance, EveryCaseParsesToItsComponentsOrFails) {
  const nlohmann::json data = url_test::load_test_data("urltestdata.json");
  int cases = 0, passed = 0;
  for (const nlohmann::json& entry : data) {
    if (!entry.is_object()) continue;  // a comment
    ++cases;
    const std::string input = entry.at("input").get<std::string>();
    std::optional<std::string> base;
    if (const auto it = entry.find("base"); it != entry.end() && it->is_string()) base = it->get<std::string>();
    const std::string problem = mismatch(entry, input, base);
    if (problem.empty()) {
      ++passed;
    } else {
      ADD_FAILURE() << "\"" << printable(input) << "\"" << (base ? " against \"" + printable(*base) + "\"" : "")
                    << ": " << problem;
    }
  }
  ASSERT_GT(cases, 0) << "no cases read";
  std::printf("urltestdata.json: %d cases, %d passed\n", cases, passed);
}

}  // namespace
