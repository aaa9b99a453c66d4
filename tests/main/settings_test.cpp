// The build settings as one flavour's generated unit holds them.
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <iterator>
#include <string>

#include "config/settings.h"

namespace {

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

#if TALVO_TEST_FLAVOUR == 1
TEST(Settings, DerivedHostAndUrl) {
  EXPECT_EQ(config::kPanelDomain, "example.test");
  EXPECT_EQ(config::kPanelHost, "app.example.test");
  EXPECT_EQ(config::kPanelUrl, "https://app.example.test/app/water?standalone=1");
}

TEST(Settings, AwkwardBytesSurviveUnchanged) {
  EXPECT_EQ(config::kMaker, "Ma\"ker; \\ ]==] \\x \u00fc");
  EXPECT_EQ(config::kUpdatePubkey, "RWQ line1\nline2");
}

TEST(Settings, LargestBuildTimeSurvives) { EXPECT_EQ(config::kBuildTime, 999'999'999'999'999'999); }

TEST(Settings, NavigationListOneALineAndDeveloperTools) {
  EXPECT_EQ(config::kNavigationAllow, "https://a.example\nhttps://b.example/x/*");
  EXPECT_TRUE(config::kDevtools);
}
#else
TEST(Settings, ExplicitEmptyUrlStaysEmpty) {
  EXPECT_EQ(config::kPanelDomain, "talvo.io");
  EXPECT_EQ(config::kPanelHost, "panel.example.net");
  EXPECT_TRUE(config::kPanelUrl.empty());
  EXPECT_TRUE(config::kUpdatePubkey.empty());
  EXPECT_TRUE(config::kNavigationAllow.empty());
  EXPECT_FALSE(config::kDevtools);
}

TEST(Settings, BuildTimeIsWhenThisTreeWasConfigured) {
  // In seconds (not 0, not milliseconds), and before this test runs.
  EXPECT_GT(config::kBuildTime, 1'700'000'000);
  EXPECT_LE(config::kBuildTime, std::time(nullptr));
}
#endif

TEST(Settings, BridgeScriptHasThePanelDomainWrittenIn) {
  const std::string source = read_file(TALVO_TEST_BRIDGE_JS);
  ASSERT_FALSE(source.empty());
  EXPECT_EQ(config::kBridgeScript,
            replace_all(source, "@TALVO_PANEL_DOMAIN@", config::kPanelDomain));
  EXPECT_EQ(config::kBridgeScript.find("@TALVO_PANEL_DOMAIN@"), std::string_view::npos);
}

}  // namespace
