// The shared IDNA data (data/IdnaTestV2.json, data/toascii.json), run as the URL constructor
// runs it: "https://" + input + "/x" either fails where the output is null, or has the output
// as its host.
//
// Cases that only the IDNA mapping data of a newer Unicode than ICU 72's (15.0) decides are
// listed by input with the change that decides them. A listed case must still fail as it is,
// must hold a code point of its change, and, where the change is a new mapping, must pass once
// that code point is rewritten the newer way: so the lists can neither go stale nor hide a fault.
#include <gtest/gtest.h>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "tests/url/url_data_support.h"
#include "tests/url/url_test_support.h"
#include "url/url.h"

namespace {

using url_test::ExactBuffer;

// The changes to the IDNA mapping data since Unicode 15.0 that the data files depend on.
enum class Change {
  SharpS,            // U+1E9E maps to U+00DF, no longer to "ss"
  GeorgianCapital,   // U+10A0..U+10C5 map to their lower case U+2D00..U+2D25, no longer disallowed
  CapitalLowered,    // U+04C0, U+2132, U+2183 map to their lower case, no longer disallowed
  Ignored,           // Hangul fillers, U+17B4, U+180E, U+206B, U+1D175 are ignored, no longer disallowed
  CjkCompatibility,  // five CJK compatibility ideographs map to their unified forms, no longer disallowed
  Unassigned,        // ideographs assigned after Unicode 15.0 (CJK extension J) are valid
};

std::string_view reason(Change change) {
  switch (change) {
    case Change::SharpS: return "U+1E9E maps to U+00DF since Unicode 15.1, to \"ss\" before";
    case Change::GeorgianCapital: return "Georgian capitals map to lower case since Unicode 15.1, disallowed before";
    case Change::CapitalLowered: return "U+04C0, U+2132 and U+2183 map to lower case since Unicode 15.1, disallowed before";
    case Change::Ignored: return "these format and filler characters are ignored since Unicode 15.1, disallowed before";
    case Change::CjkCompatibility: return "these CJK compatibility ideographs map since Unicode 15.1, disallowed before";
    case Change::Unassigned: return "an ideograph assigned after Unicode 15.0";
  }
  return "";
}

// The newer mapping of `c` under `change`: nothing when the change does not cover it, "" when
// the code point is now ignored.
std::optional<std::u32string> newer_mapping(Change change, char32_t c) {
  switch (change) {
    case Change::SharpS:
      if (c == 0x1E9E) return U"\u00DF";
      break;
    case Change::GeorgianCapital:
      if (c >= 0x10A0 && c <= 0x10C5) return std::u32string(1, c - 0x10A0 + 0x2D00);
      break;
    case Change::CapitalLowered:
      if (c == 0x04C0) return U"\u04CF";
      if (c == 0x2132) return U"\u214E";
      if (c == 0x2183) return U"\u2184";
      break;
    case Change::Ignored:
      if (c == 0x115F || c == 0x1160 || c == 0xFFA0 || c == 0x17B4 || c == 0x180E || c == 0x206B || c == 0x1D175) {
        return U"";
      }
      break;
    case Change::CjkCompatibility:
      if (c == 0x2F868) return U"\u36FC";
      if (c == 0x2F874) return U"\u5F53";
      if (c == 0x2F91F) return U"\U000243AB";
      if (c == 0x2F95F) return U"\u7AEE";
      if (c == 0x2F9BF) return U"\u45D7";
      break;
    case Change::Unassigned:
      if (u_charType(static_cast<UChar32>(c)) == U_UNASSIGNED) return std::u32string(1, c);
      break;
  }
  return std::nullopt;
}

// `input` with the code points of `change` rewritten the newer way, or nothing when it has none.
std::optional<std::string> rewritten(std::string_view input, Change change) {
  std::string out;
  bool changed = false;
  int32_t i = 0;
  const auto length = static_cast<int32_t>(input.size());
  while (i < length) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(input.data(), i, length, c);
    const auto mapped = c >= 0 ? newer_mapping(change, static_cast<char32_t>(c)) : std::nullopt;
    if (!mapped) {
      out.append(input.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
      continue;
    }
    changed = true;
    for (const char32_t m : *mapped) {
      char bytes[U8_MAX_LENGTH];
      int32_t n = 0;
      U8_APPEND_UNSAFE(bytes, n, static_cast<UChar32>(m));
      out.append(bytes, static_cast<std::size_t>(n));
    }
  }
  if (!changed) return std::nullopt;
  return out;
}

// What differs from the entry, or "" when the case passes.
std::string mismatch(const std::string& input, const nlohmann::json& output) {
  const ExactBuffer buffer("https://" + input + "/x");
  const auto u = url::parse(buffer.view());
  if (output.is_null()) return u ? "parsed as " + u->href() + ", expected failure" : "";
  const std::string expected = output.get<std::string>();
  if (!u) return "failed with " + std::string(u.error().name()) + ", expected " + expected;
  std::string out;
  if (u->host() != expected) out += "host " + u->host() + "; ";
  if (u->hostname() != expected) out += "hostname " + u->hostname() + "; ";
  if (u->pathname() != "/x") out += "pathname " + u->pathname() + "; ";
  if (u->href() != "https://" + expected + "/x") out += "href " + u->href() + "; ";
  return out.empty() ? out : out + "expected " + expected;
}

using NewerUnicode = std::map<std::string, Change>;

void run_data_file(std::string_view file, const NewerUnicode& newer_unicode) {
  const nlohmann::json data = url_test::load_test_data(file);
  int cases = 0, passed = 0, listed = 0;
  std::map<std::string, int> seen;
  for (const nlohmann::json& entry : data) {
    if (!entry.is_object()) continue;  // a comment
    const std::string input = entry.at("input").get<std::string>();
    if (input.empty()) continue;  // "https:///x" says nothing of IDNA
    ++cases;
    ++seen[input];
    const nlohmann::json& output = entry.at("output");
    const std::string problem = mismatch(input, output);
    const auto it = newer_unicode.find(input);
    if (it == newer_unicode.end()) {
      if (problem.empty()) {
        ++passed;
      } else {
        ADD_FAILURE() << '"' << input << "\": " << problem;
      }
      continue;
    }
    ++listed;
    const Change change = it->second;
    EXPECT_FALSE(problem.empty()) << '"' << input << "\" passes now; drop it from the list (" << reason(change) << ")";
    const auto newer = rewritten(input, change);
    if (!newer) {
      ADD_FAILURE() << '"' << input << "\" has no code point of its change: " << reason(change);
    } else if (change != Change::Unassigned) {
      const std::string rest = mismatch(*newer, output);
      EXPECT_TRUE(rest.empty()) << '"' << input << "\" still fails with the newer mapping (" << reason(change)
                                << "): " << rest;
    }
  }
  ASSERT_GT(cases, 0) << "no cases read";
  for (const auto& [input, change] : newer_unicode) {
    EXPECT_TRUE(seen.contains(input)) << '"' << input << "\" is listed but not in " << file;
  }
  std::printf("%.*s: %d cases, %d passed, %d listed as newer Unicode (%.1f%% pass)\n",
              static_cast<int>(file.size()), file.data(), cases, passed, listed, 100.0 * passed / cases);
}

TEST(IdnaConformance, TheListsAreMadeForIcuWithUnicode15) {
  // With another ICU the lists below have to be made again: the test above them says which
  // entries pass or fail anew.
  UVersionInfo version;
  u_getUnicodeVersion(version);
  EXPECT_EQ(version[0], 15);
  EXPECT_EQ(version[1], 0);
}

TEST(IdnaConformance, IdnaTestV2) {
  using enum Change;
  static const NewerUnicode kNewerUnicode = {
      {"FA\u1E9E.de", SharpS},
      {"FA\u1E9E.DE", SharpS},
      {"\uF951\U0002F868\U0002F874\U0002F91F\U0002F95F\U0002F9BF", CjkCompatibility},
      {"=\u0338\u1899>\u0338.\u1109\u1169\u11BE-\u1874\u10A0", GeorgianCapital},
      {"\u2260\u1899\u226F.\uC1A3-\u1874\u10A0", GeorgianCapital},
      {"\U0001E925\U000E016E\uFF0E\u1844\u10AE", GeorgianCapital},
      {"\U0001E925\U000E016E.\u1844\u10AE", GeorgianCapital},
      {"\U0001E903\U000E016E.\u1844\u10AE", GeorgianCapital},
      {"\U0001E903.\u1844\u10AE", GeorgianCapital},
      {"\U0001E903\U000E016E\uFF0E\u1844\u10AE", GeorgianCapital},
      {"\U0001E925.\u1844\u10AE", GeorgianCapital},
      {"\u00DF\uFF61\U000102F3\u10AC\u0FB8", GeorgianCapital},
      {"\u00DF\u3002\U000102F3\u10AC\u0FB8", GeorgianCapital},
      {"SS\u3002\U000102F3\u10AC\u0FB8", GeorgianCapital},
      {"Ss\u3002\U000102F3\u10AC\u0FB8", GeorgianCapital},
      {"SS.\U000102F3\u10AC\u0FB8", GeorgianCapital},
      {"Ss.\U000102F3\u10AC\u0FB8", GeorgianCapital},
      {"SS\uFF61\U000102F3\u10AC\u0FB8", GeorgianCapital},
      {"Ss\uFF61\U000102F3\u10AC\u0FB8", GeorgianCapital},
      {"\u10BA\U000102F8\U000E0104\u3002\U0001D7DD\uD7F6\u103A", GeorgianCapital},
      {"\u10BA\U000102F8\U000E0104\u3002" "5\uD7F6\u103A", GeorgianCapital},
      {"\u10BA\U000102F8.5\uD7F6\u103A", GeorgianCapital},
      {"\uA846\u3002\u2183\u0FB5\uB1AE-", CapitalLowered},
      {"\uA846\u3002\u2183\u0FB5\u1102\u116A\u11C1-", CapitalLowered},
      {"\u2132\u17D2.=\u0338", CapitalLowered},
      {"\u2132\u17D2.\u2260", CapitalLowered},
      {"\uA9D0\u04C0\u1BAA\u08F6\uFF0E\uB235", CapitalLowered},
      {"\uA9D0\u04C0\u1BAA\u08F6\uFF0E\u1102\u116F\u11BC", CapitalLowered},
      {"\uA9D0\u04C0\u1BAA\u08F6.\uB235", CapitalLowered},
      {"\uA9D0\u04C0\u1BAA\u08F6.\u1102\u116F\u11BC", CapitalLowered},
      {"\u3002\u3002\u10A3\u226F", GeorgianCapital},
      {"\u3002\u3002\u10A3>\u0338", GeorgianCapital},
      {"\u06B9\uFF0E\u1873\u115F", Ignored},
      {"\u06B9.\u1873\u115F", Ignored},
      {"SS\uAAF6\u18A5.\u22B6\u10C1\u10B6", GeorgianCapital},
      {"Ss\uAAF6\u18A5.\u22B6\u10C1\u2D16", GeorgianCapital},
      {"\u10BA.\u03A3", GeorgianCapital},
      {"\u10BA.\u03C2", GeorgianCapital},
      {"\u10BA.\u03C3", GeorgianCapital},
      {"\u10A1\u755D.<\u0338", GeorgianCapital},
      {"\u10A1\u755D.\u226E", GeorgianCapital},
      {"\U0001F57C\uFF0E\uFFA0", Ignored},
      {"\U0001F57C.\u1160", Ignored},
      {"\u03C2\u10C5\u3002\u075A", GeorgianCapital},
      {"\u03A3\u10C5\u3002\u075A", GeorgianCapital},
      {"\u03A3\u10C5.\u075A", GeorgianCapital},
      {"\U00010A57.\u10A9\u10B5", GeorgianCapital},
      {"\U00010A57.\u10A9\u2D15", GeorgianCapital},
      {"\U00032931" "20.\u97F3.\uA866" "1.", Unassigned},
      {"\u10B5\u3002\u06F0\u226E\u00DF\u0745", GeorgianCapital},
      {"\u10B5\u3002\u06F0<\u0338\u00DF\u0745", GeorgianCapital},
      {"\u10B5\u3002\u06F0\u226ESS\u0745", GeorgianCapital},
      {"\u10B5\u3002\u06F0<\u0338SS\u0745", GeorgianCapital},
      {"\u10B5\u3002\u06F0\u226ESs\u0745", GeorgianCapital},
      {"\u10B5\u3002\u06F0<\u0338Ss\u0745", GeorgianCapital},
      {"\u10B5.\u06F0<\u0338SS\u0745", GeorgianCapital},
      {"\u10B5.\u06F0\u226ESS\u0745", GeorgianCapital},
      {"\u10B5.\u06F0\u226ESs\u0745", GeorgianCapital},
      {"\u10B5.\u06F0<\u0338Ss\u0745", GeorgianCapital},
      {"\U00032B9A" "9\uA369\u17D3.ss", Unassigned},
      {"\U00032B9A" "9\uA369\u17D3.SS", Unassigned},
      {"\u10B6\u0366.", GeorgianCapital},
      {"\u08BB.\u10A3\U0001E012", GeorgianCapital},
      {"\u650C\uABED.\u1896-\u10B8", GeorgianCapital},
      {"\U0001F0B4\u10AB.\u226E", GeorgianCapital},
      {"\U0001F0B4\u10AB.<\u0338", GeorgianCapital},
      {"\U0001D175\u3002" "9\U0001E008\u4B3A" "1.", Ignored},
      {"\u17B4.\uCB87-", Ignored},
      {"\u17B4.\u110D\u1170\u11AE-", Ignored},
      {"\u10C1\u10B1" "6\u0318\u3002\u00DF\u1B03", GeorgianCapital},
      {"\u10C1\u10B1" "6\u0318\u3002SS\u1B03", GeorgianCapital},
      {"\u10C1\u2D11" "6\u0318\u3002Ss\u1B03", GeorgianCapital},
      {"\u10C1\u10B1" "6\u0318.SS\u1B03", GeorgianCapital},
      {"\u10C1\u2D11" "6\u0318.Ss\u1B03", GeorgianCapital},
  };
  run_data_file("IdnaTestV2.json", kNewerUnicode);
}

TEST(IdnaConformance, ToAscii) {
  using enum Change;
  static const NewerUnicode kNewerUnicode = {
      {"look\u180Eout.net", Ignored},
      {"look\u206Bout.net", Ignored},
      {"\u04C0.com", CapitalLowered},
      {"\U0002F868.com", CjkCompatibility},
      {"\u2183.com", CapitalLowered},
      {"\u1E9E.com", SharpS},
      {"\u1E9E.foo.com", SharpS},
  };
  run_data_file("toascii.json", kNewerUnicode);
}

}  // namespace
