#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/acl/acl.h"
#include "url/pattern.h"
#include "url/url.h"

namespace {

using shell::acl::CallingContext;
using shell::acl::Grant;
using shell::acl::Policy;

url::Pattern host_pattern(const char* hostname) {
  url::PatternInit init;
  init.protocol = "https";
  init.hostname = hostname;
  auto pattern = url::Pattern::from_init(init);
  EXPECT_TRUE(pattern.has_value()) << hostname;
  return *pattern;
}

// The shape of this program's policy (local, panel server, any subdomain; window "main"),
// plus entries that exercise web view patterns, several globs and the denied table.
Policy make_policy() {
  const std::vector<std::string> main{"main"};
  std::vector<Grant> panel{Grant{std::nullopt, main, {}},
                           Grant{host_pattern("app.talvo.test"), main, {}},
                           Grant{host_pattern("*.talvo.test"), main, {}}};
  Policy policy;
  policy.allowed["tts_speak"] = panel;
  policy.allowed["window.title"] = panel;
  policy.allowed["by_webview"] = {Grant{std::nullopt, {}, {"panel-*"}}};
  policy.allowed["by_globs"] = {Grant{std::nullopt, {"win-?", "x[0-9]"}, {}}};
  policy.allowed["both"] = panel;
  policy.denied.insert("both");
  return policy;
}

struct CheckCase {
  const char* name;  // what the case shows
  const char* command;
  bool local;
  const char* url;
  const char* label;  // of the calling window, and so of its web view
  std::vector<int> grants;  // indices into the command's grant list; empty: refused
};

class CheckTest : public testing::TestWithParam<CheckCase> {};

TEST_P(CheckTest, KeepsMatchingGrantsInOrderOrRefuses) {
  static const Policy policy = make_policy();
  const auto& c = GetParam();
  // The same answer whether the check parses the caller's URL itself or is handed it parsed.
  CallingContext plain{c.local, c.url};
  CallingContext parsed{c.local, c.url};
  if (auto u = url::parse(c.url)) parsed.parsed_url = std::make_shared<const url::Url>(*u);
  for (const CallingContext* caller : {&plain, &parsed}) {
    const char* how = caller->parsed_url ? " (handed parsed)" : "";
    auto result = shell::acl::check(policy, c.command, *caller, c.label);
    if (c.grants.empty()) {
      ASSERT_FALSE(result.has_value()) << c.name << how;
      EXPECT_EQ(result.error(), std::string("Command ") + c.command + " not allowed by ACL");
      continue;
    }
    ASSERT_TRUE(result.has_value()) << c.name << how << ": " << result.error();
    const auto& grants = policy.allowed.at(c.command);
    std::vector<int> kept;
    for (const Grant* g : *result) kept.push_back(static_cast<int>(g - grants.data()));
    EXPECT_EQ(kept, c.grants) << c.name << how;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CheckTest,
    testing::Values(
        CheckCase{"local page in the panel window", "tts_speak", true, "talvo://localhost/", "main", {0}},
        CheckCase{"panel server matches both remote grants", "tts_speak", false,
                  "https://app.talvo.test/app/water?standalone=1", "main", {1, 2}},
        CheckCase{"one label under the domain", "window.title", false, "https://x.talvo.test/", "main", {2}},
        CheckCase{"two labels under the domain", "tts_speak", false, "https://a.b.talvo.test/p#f", "main", {2}},
        CheckCase{"bare domain", "tts_speak", false, "https://talvo.test/", "main", {}},
        CheckCase{"plain http on the panel host", "tts_speak", false, "http://app.talvo.test/", "main", {}},
        CheckCase{"foreign host", "tts_speak", false, "https://evil.test/", "main", {}},
        CheckCase{"domain as a prefix of a foreign host", "tts_speak", false,
                  "https://app.talvo.test.evil.test/", "main", {}},
        CheckCase{"lookalike suffix", "tts_speak", false, "https://eviltalvo.test/", "main", {}},
        CheckCase{"unparsable remote URL", "tts_speak", false, "https://[bad/", "main", {}},
        CheckCase{"empty remote URL", "tts_speak", false, "", "main", {}},
        CheckCase{"a local call never matches a remote grant", "tts_speak", true,
                  "https://app.talvo.test/", "main", {0}},
        CheckCase{"local call from another window", "tts_speak", true, "", "other", {}},
        CheckCase{"remote call from another window", "tts_speak", false, "https://app.talvo.test/", "other", {}},
        CheckCase{"unknown command", "window.close", false, "https://app.talvo.test/", "main", {}},
        CheckCase{"names match byte for byte", "TTS_SPEAK", true, "", "main", {}},
        CheckCase{"denied wins over allowed", "both", true, "", "main", {}},
        // A web view carries its window's label, so its patterns are matched against that one.
        CheckCase{"web view pattern alone", "by_webview", true, "", "panel-1", {0}},
        CheckCase{"web view pattern not matched", "by_webview", true, "", "main", {}},
        CheckCase{"second window glob", "by_globs", true, "", "x7", {0}},
        CheckCase{"first window glob", "by_globs", true, "", "win-1", {0}},
        CheckCase{"glob is whole label", "by_globs", true, "", "win-10", {}}));

TEST(RefusalTextTest, NamesTheCommandAsSent) {
  EXPECT_EQ(shell::acl::refusal_text("tts_available"), "Command tts_available not allowed by ACL");
  EXPECT_EQ(shell::acl::refusal_text(""), "Command  not allowed by ACL");
}

}  // namespace
