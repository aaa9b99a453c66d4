#include "src/main/panel.h"

#include <gtest/gtest.h>

#include <variant>

#include "src/policy/policy.h"

namespace {

struct ContentCase {
  const char* name;
  std::string_view panel_url;
  // Exactly one of these is set.
  const char* external = nullptr;  // expected serialised URL
  const char* error = nullptr;     // expected failure text
  bool local = false;
};

class ContentChoice : public ::testing::TestWithParam<ContentCase> {};

TEST_P(ContentChoice, FollowsTheFourByteTestAndTheParser) {
  const ContentCase& c = GetParam();
  // An exact-size copy, so a read past the end shows under AddressSanitizer.
  std::string copy(c.panel_url);
  auto content = program::choose_content(copy);
  if (c.error) {
    ASSERT_FALSE(content.has_value());
    EXPECT_EQ(content.error(), c.error);
    return;
  }
  ASSERT_TRUE(content.has_value()) << content.error();
  if (c.local) {
    ASSERT_TRUE(std::holds_alternative<shell::LocalAsset>(*content));
    EXPECT_EQ(std::get<shell::LocalAsset>(*content).path, "index.html");
  } else {
    ASSERT_TRUE(std::holds_alternative<shell::ExternalUrl>(*content));
    EXPECT_EQ(std::get<shell::ExternalUrl>(*content).url, c.external);
  }
}

const ContentCase kContentCases[] = {
    {"DefaultPanelUrl", "https://app.talvo.io/app/water?standalone=1",
     "https://app.talvo.io/app/water?standalone=1"},
    {"PlainHttpWithPortUnchanged", "http://127.0.0.1:8080/app/water?standalone=1",
     "http://127.0.0.1:8080/app/water?standalone=1"},
    // Loaded in serialised form: the host is lower-cased, the default port dropped, the empty
    // path becomes "/".
    {"SerialisedForm", "https://APP.Talvo.IO:443", "https://app.talvo.io/"},
    {"SchemeAlone", "https://", nullptr, "invalid TALVO_PANEL_URL: host-missing"},
    {"SingleWord", "httpfoo", nullptr, "invalid TALVO_PANEL_URL: missing-scheme-non-relative-URL"},
    {"BadPort", "http://h:99999/", nullptr, "invalid TALVO_PANEL_URL: port-out-of-range"},
    // Other schemes that start with the four letters stand or fall by the parser.
    {"OtherSchemeSameLetters", "httpx:opaque", "httpx:opaque"},
    {"CapitalScheme", "HTTPS://app.talvo.io/", nullptr, nullptr, true},
    {"MixedCaseScheme", "Https://app.talvo.io/", nullptr, nullptr, true},
    {"FileUrl", "file:///etc/passwd", nullptr, nullptr, true},
    {"Empty", "", nullptr, nullptr, true},
    {"ThreeLetters", "htt", nullptr, nullptr, true},
    {"LeadingBlank", " https://app.talvo.io/", nullptr, nullptr, true},
};

INSTANTIATE_TEST_SUITE_P(PanelUrl, ContentChoice, ::testing::ValuesIn(kContentCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(PanelTitle, IsTheTwentySevenBytesWithItsZeroWidthNonJoiner) {
  EXPECT_EQ(program::kPanelTitle.size(), 27u);
  // U+200C sits between KEHEH and ZAIN in the last word.
  EXPECT_NE(program::kPanelTitle.find("\xDA\xA9\xE2\x80\x8C\xD8\xB2"), std::string_view::npos);
  EXPECT_EQ(program::kPanelTitle.substr(0, 4), "\xD8\xA2\xD8\xA8");
}

TEST(PanelWindow, DescriptionCarriesEveryFixedSetting) {
  auto d = program::panel_window(shell::ExternalUrl{"https://a.test/"}, program::kPanelTitle,
                                 "/* bridge */");
  EXPECT_EQ(d.label, "main");
  EXPECT_EQ(d.title, program::kPanelTitle);
  EXPECT_EQ(d.inner_size.width, 1280);
  EXPECT_EQ(d.inner_size.height, 800);
  ASSERT_TRUE(d.min_inner_size.has_value());
  EXPECT_EQ(d.min_inner_size->width, 480);
  EXPECT_EQ(d.min_inner_size->height, 360);
  EXPECT_TRUE(d.maximized);
  ASSERT_EQ(d.init_scripts.size(), 1u);
  EXPECT_EQ(d.init_scripts[0].source, "/* bridge */");
  EXPECT_EQ(d.init_scripts[0].frames, shell::Frames::TopOnly);
  ASSERT_TRUE(std::holds_alternative<shell::ExternalUrl>(d.content));
  EXPECT_EQ(std::get<shell::ExternalUrl>(d.content).url, "https://a.test/");
}

struct TrustCase {
  const char* name;
  shell::WindowContent content;
  std::string_view allow;
  // URLs and what the window makes of them once the trust is handed over.
  std::vector<std::pair<const char*, shell::navigation::Verdict>> verdicts;
};

using shell::navigation::Verdict;

TEST(NavigationTrust, PanelOriginsThePanelUrlsOwnAndTheAllowList) {
  const shell::WindowContent panel = shell::ExternalUrl{"https://app.talvo.test/app/water?standalone=1"};
  const TrustCase cases[] = {
      {"DefaultPanel", panel, "",
       {{"https://app.talvo.test/app/water?standalone=1", Verdict::Own},
        {"https://other.talvo.test/x", Verdict::Own},
        {"https://talvo.test/", Verdict::Foreign},
        {"https://login.example/", Verdict::Foreign}}},
      // A panel served from outside the policy's origins keeps its own pages, not its host's
      // other ports or schemes.
      {"PlainHttpPanel", shell::ExternalUrl{"http://127.0.0.1:8080/app/water"}, "",
       {{"http://127.0.0.1:8080/other?x#y", Verdict::Own},
        {"http://127.0.0.1:8081/app/water", Verdict::Foreign},
        {"https://127.0.0.1:8080/app/water", Verdict::Foreign},
        {"https://app.talvo.test/", Verdict::Own}}},
      {"LocalPage", shell::LocalAsset{"index.html"}, "",
       {{"talvo://localhost/index.html", Verdict::Own},
        {"https://app.talvo.test/", Verdict::Own}}},
      // Entries read as the policy reads its remote patterns: a bare origin covers its pages.
      {"AllowList", panel, "https://login.example\nhttps://app.other.example/signin/*",
       {{"https://login.example/", Verdict::Allowed},
        {"https://login.example/a/b?c=d#e", Verdict::Allowed},
        {"https://app.other.example/signin/start?x=1", Verdict::Allowed},
        {"https://app.other.example/other", Verdict::Foreign},
        {"http://login.example/", Verdict::Foreign},
        {"https://app.talvo.test/", Verdict::Own}}},
      {"BlankLinesSkipped", panel, "\n\nhttps://login.example\n",
       {{"https://login.example/x", Verdict::Allowed}}},
  };
  for (const TrustCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto origins = policy::remote_patterns("talvo.test", "app.talvo.test");
    ASSERT_TRUE(origins.has_value()) << origins.error();
    const std::string allow(c.allow);  // exact size, for AddressSanitizer
    auto trust = program::navigation_trust(c.content, std::move(*origins), allow);
    ASSERT_TRUE(trust.has_value()) << trust.error();
    for (const auto& [url, verdict] : c.verdicts)
      EXPECT_EQ(shell::navigation::judge(*trust, url, "talvo"), verdict) << url;
  }
}

TEST(NavigationTrust, ABadAllowEntryIsNamedAndFailsTheWhole) {
  auto origins = policy::remote_patterns("talvo.test", "app.talvo.test");
  ASSERT_TRUE(origins.has_value());
  const std::string bad = "https://([bad";
  auto parsed = url::Pattern::parse(bad);
  ASSERT_FALSE(parsed.has_value());
  auto trust = program::navigation_trust(shell::LocalAsset{"index.html"}, std::move(*origins),
                                         "https://login.example\n" + bad);
  ASSERT_FALSE(trust.has_value());
  EXPECT_EQ(trust.error(), "invalid TALVO_NAVIGATION_ALLOW: " + bad + ": " + parsed.error().message);
}

TEST(UpdateCloseCheck, AsksOnlyWhileAnUpdateIsPending) {
  bool pending = false;
  shell::CloseCheck check = program::update_close_check([&pending] { return pending; });
  EXPECT_EQ(check(), std::nullopt);
  pending = true;
  auto question = check();
  ASSERT_TRUE(question.has_value());
  // In the user's language (here the C locale's English: the Persian is the catalogue's, which
  // the e2e tests read from the window); Cancel is the way to keep the window.
  EXPECT_EQ(question->text,
            "An update has been received and is not installed yet. Close the window anyway?");
  EXPECT_EQ(question->close_label, "Close _anyway");
  EXPECT_EQ(question->cancel_label, "_Cancel");
  pending = false;
  EXPECT_EQ(check(), std::nullopt);
  EXPECT_EQ(program::update_close_check(nullptr)(), std::nullopt);
}

}  // namespace
