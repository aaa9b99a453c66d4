#include "shell/support/isolate.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr std::string_view kOpen = "\u2068";
constexpr std::string_view kClose = "\u2069";

std::string isolated(std::string_view inside) {
  return std::string(kOpen) + std::string(inside) + std::string(kClose);
}

TEST(Isolate, ANameBetweenOneIsolateAndItsEnd) {
  struct Case {
    const char* name;
    std::string in;
    std::string inside;  // what stands between U+2068 and U+2069
  };
  const Case cases[] = {
      {"empty", "", ""},
      {"a host", "app.talvo.io", "app.talvo.io"},
      {"a Persian file name", "گزارش ماهانه (1).pdf", "گزارش ماهانه (1).pdf"},
      {"marks that nest nothing stay", "a\u200Fb\u200Ec\u061Cd\u200Ce", "a\u200Fb\u200Ec\u061Cd\u200Ce"},
      // Each would end or outlast the isolate, or show another name than the file's.
      {"a stray end of isolate", "x\u2069 tail", "x tail"},
      {"isolates of its own", "\u2066a\u2067b\u2068c\u2069", "abc"},
      {"an override", "report\u202Efdp.exe", "reportfdp.exe"},
      {"embeddings and their end", "\u202Aa\u202Bb\u202Cc\u202Dd", "abcd"},
      // Not UTF-8, or cut short: passed on as it is.
      {"bytes that are not UTF-8", std::string("a\xFF\xE2\x80", 4), std::string("a\xFF\xE2\x80", 4)},
      {"a lead byte at the end", std::string("a\xE2", 2), std::string("a\xE2", 2)},
      // The neighbours of the controls are ordinary text.
      {"next to the controls", "\u2028\u2029\u206A\u2065\u2070\u202F",
       "\u2028\u2029\u206A\u2065\u2070\u202F"},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::isolate(c.in), isolated(c.inside)) << c.name;
}

TEST(Isolate, ASentenceThatBeginsWithANameStartsWithTheUsersDirection) {
  const std::string persian_after = isolated("report.pdf") + " \u0628\u0627\u0631\u06af\u06cc\u0631\u06cc";
  EXPECT_EQ(shell::in_reading_direction(persian_after, true), "\u200F" + persian_after);
  EXPECT_EQ(shell::in_reading_direction(persian_after, false), "\u200E" + persian_after);
  // A sentence that begins with its own words has their direction already.
  const std::string own_words[] = {"Downloaded " + isolated("x"), "", "\u200F" + isolated("x")};
  for (const std::string& sentence : own_words)
    EXPECT_EQ(shell::in_reading_direction(sentence, true), sentence);
}

}  // namespace
