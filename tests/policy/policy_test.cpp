#include "src/policy/policy.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/commands/dispatcher.h"

namespace {

shell::acl::Policy resolved() {
  auto policy = policy::resolve("talvo.test", "app.talvo.test");
  EXPECT_TRUE(policy.has_value()) << policy.error();
  return policy ? std::move(*policy) : shell::acl::Policy{};
}

// The native commands are the dispatcher's table, and the policy knows exactly those: each has
// one allow- and one deny- permission of its own, the capability grants its allow-, and no
// permission names a command that does not exist. A command added to only one side fails here.
TEST(Policy, NativeCommandsAreExactlyTheDispatcherTable) {
  const std::set<std::string> native(commands::command_names().begin(), commands::command_names().end());
  ASSERT_EQ(native.size(), commands::command_names().size()) << "a command is in the table twice";

  const auto manifest = nlohmann::json::parse(policy::kAppManifest, nullptr, false, true);
  ASSERT_TRUE(manifest.is_object());
  std::map<std::string, std::vector<std::string>> allowed_by, denied_by;
  for (const auto& [id, permission] : manifest.at("permissions").items()) {
    for (const auto& command : permission.at("allow")) allowed_by[command.get<std::string>()].push_back(id);
    for (const auto& command : permission.at("deny")) denied_by[command.get<std::string>()].push_back(id);
  }
  for (const auto& [command, ids] : allowed_by) EXPECT_TRUE(native.contains(command)) << "no such command: " << command;
  for (const auto& [command, ids] : denied_by) EXPECT_TRUE(native.contains(command)) << "no such command: " << command;

  const auto capability = nlohmann::json::parse(policy::kCapability, nullptr, false, true);
  ASSERT_TRUE(capability.is_object());
  const auto granted = capability.at("permissions").get<std::set<std::string>>();
  for (const std::string& command : native) {
    SCOPED_TRACE(command);
    EXPECT_EQ(allowed_by[command].size(), 1u);
    EXPECT_EQ(denied_by[command].size(), 1u);
    for (const std::string& id : allowed_by[command]) EXPECT_TRUE(granted.contains(id)) << id;
    for (const std::string& id : denied_by[command]) EXPECT_FALSE(granted.contains(id)) << id;
  }

  // What the resolved policy allows outside the services is the table, nothing more or less.
  std::set<std::string> allowed_native;
  for (const auto& [command, grants] : resolved().allowed) {
    if (command.find('.') == std::string::npos) allowed_native.insert(command);
  }
  EXPECT_EQ(allowed_native, native);
}

TEST(Policy, GrantsTheNativeCommandsAndTheNineDefaultSets) {
  shell::acl::Policy policy = resolved();
  EXPECT_EQ(policy.allowed.size(), commands::command_names().size() + 92);
  EXPECT_TRUE(policy.denied.empty());

  std::map<std::string, int> per_service;
  for (const auto& [command, grants] : policy.allowed) {
    auto dot = command.find('.');
    per_service[dot == std::string::npos ? "native" : command.substr(0, dot)]++;
  }
  const std::map<std::string, int> expected = {
      {"native", static_cast<int>(commands::command_names().size())}, {"app", 8},   {"event", 4}, {"image", 5},   {"menu", 22},
      {"path", 8},   {"resources", 1}, {"tray", 12}, {"webview", 4}, {"window", 28}};
  EXPECT_EQ(per_service, expected);
  for (const char* name : {"app.version", "window.internal_toggle_maximize", "event.listen"})
    EXPECT_TRUE(policy.allowed.contains(name)) << name;
  for (const char* name : {"window.close", "window.start_dragging", "window.set_title",
                           "webview.create_webview_window", "app.hide", "app.set_app_theme"})
    EXPECT_FALSE(policy.allowed.contains(name)) << name;
}

TEST(Policy, EveryCommandHasLocalThenServerThenSubdomainGrants) {
  shell::acl::Policy policy = resolved();
  for (const auto& [command, grants] : policy.allowed) {
    ASSERT_EQ(grants.size(), 3u) << command;
    EXPECT_FALSE(grants[0].remote.has_value()) << command;
    ASSERT_TRUE(grants[1].remote.has_value()) << command;
    ASSERT_TRUE(grants[2].remote.has_value()) << command;
    EXPECT_EQ(grants[1].remote->protocol(), "https");
    EXPECT_EQ(grants[1].remote->hostname(), "app.talvo.test");
    EXPECT_EQ(grants[2].remote->hostname(), "*.talvo.test");
    for (const auto& grant : grants) {
      EXPECT_EQ(grant.windows, std::vector<std::string>{"main"}) << command;
      EXPECT_TRUE(grant.webviews.empty()) << command;
      if (grant.remote) {
        // The origin patterns are widened to every path, query and fragment.
        EXPECT_EQ(grant.remote->pathname(), "*");
        EXPECT_EQ(grant.remote->search(), "*");
        EXPECT_EQ(grant.remote->hash(), "*");
      }
    }
  }
}

struct CheckCase {
  const char* command;
  bool local;
  const char* url;
  const char* window;
  bool allowed;
};

// The resolved policy as the shell's check sees it: who may call what.
TEST(Policy, CheckAllowsThePanelAndItsDomainOnly) {
  shell::acl::Policy policy = resolved();
  const CheckCase cases[] = {
      {"tts_available", false, "https://app.talvo.test/app/water?standalone=1", "main", true},
      {"tts_speak", false, "https://voice.talvo.test/x", "main", true},
      {"tts_speak", false, "https://a.b.talvo.test/deep/path#frag", "main", true},
      {"tts_stop", true, "talvo://localhost/index.html", "main", true},
      {"app.version", false, "https://app.talvo.test/", "main", true},
      {"window.internal_toggle_maximize", false, "https://app.talvo.test/", "main", true},
      {"tts_available", false, "https://talvo.test/", "main", false},
      {"tts_available", false, "https://xtalvo.test/", "main", false},
      {"tts_available", false, "http://app.talvo.test/app/water", "main", false},
      {"tts_available", false, "https://app.talvo.test:8443/", "main", false},
      {"tts_available", false, "https://other.example/", "main", false},
      {"tts_available", false, "https://app.talvo.test/", "other", false},
      {"window.close", false, "https://app.talvo.test/", "main", false},
      {"window.start_dragging", false, "https://app.talvo.test/", "main", false},
      {"window.set_title", false, "https://app.talvo.test/", "main", false},
      {"webview.create_webview_window", false, "https://app.talvo.test/", "main", false},
      {"no_such_command", false, "https://app.talvo.test/", "main", false},
  };
  for (const CheckCase& c : cases) {
    shell::acl::CallingContext caller{c.local, c.url};
    auto verdict = shell::acl::check(policy, c.command, caller, c.window);
    EXPECT_EQ(verdict.has_value(), c.allowed) << c.command << " from " << c.url;
    if (!verdict) {
      EXPECT_EQ(verdict.error(), std::string("Command ") + c.command + " not allowed by ACL");
    }
  }
}

TEST(Policy, DataFaultsAreReportedAndGrantedDenialsLandInTheDeniedTable) {
  const std::string_view services = R"({"app": {"default": ["version"], "other": ["hide"]}})";
  const std::string_view app = R"({"permissions": {
      "allow-tts-stop": {"allow": ["tts_stop"], "deny": []},
      "deny-tts-stop": {"allow": [], "deny": ["tts_stop"]}}})";
  auto with = [&](std::string_view capability) {
    return policy::resolve(policy::Sources{app, services, capability}, "d.test", "app.d.test");
  };
  auto denied = with(R"({"windows": ["main"], "webviews": [], "local": true, "remote": [],
                         "permissions": ["core:default", "allow-tts-stop", "deny-tts-stop"]})");
  ASSERT_TRUE(denied.has_value()) << denied.error();
  EXPECT_TRUE(denied->denied.contains("tts_stop"));
  EXPECT_TRUE(denied->allowed.contains("app.version"));
  EXPECT_FALSE(denied->allowed.contains("app.hide"));
  EXPECT_FALSE(shell::acl::check(*denied, "tts_stop", {true, ""}, "main").has_value());

  auto unknown = with(R"({"windows": ["main"], "local": true, "permissions": ["allow-nothing"]})");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_NE(unknown.error().find("allow-nothing"), std::string::npos);
  EXPECT_FALSE(with("not json").has_value());
  EXPECT_FALSE(with(R"({"windows": "main", "permissions": []})").has_value());
}

// The origins the program also hands the window as its own: the same two patterns as the grants.
TEST(Policy, RemotePatternsAreTheGrantsOrigins) {
  auto patterns = policy::remote_patterns("talvo.test", "app.talvo.test");
  ASSERT_TRUE(patterns.has_value()) << patterns.error();
  ASSERT_EQ(patterns->size(), 2u);
  shell::acl::Policy policy = resolved();
  const auto& grants = policy.allowed.at("tts_speak");
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ((*patterns)[i].hostname(), grants[i + 1].remote->hostname());
    EXPECT_EQ((*patterns)[i].pathname(), "*");
    EXPECT_EQ((*patterns)[i].search(), "*");
  }
}

TEST(Policy, RemotePatternWidensAnOriginAndKeepsAPath) {
  const std::pair<const char*, std::vector<std::pair<const char*, bool>>> cases[] = {
      {"https://login.example",
       {{"https://login.example/", true}, {"https://login.example/a?b=c#d", true},
        {"https://login.example:8443/", false}, {"http://login.example/", false}}},
      {"https://login.example/",
       {{"https://login.example/deep/path", true}}},
      {"https://login.example/signin/*",
       {{"https://login.example/signin/x?y#z", true}, {"https://login.example/other", false}}},
  };
  for (const auto& [text, urls] : cases) {
    auto pattern = policy::remote_pattern(text);
    ASSERT_TRUE(pattern.has_value()) << text << ": " << pattern.error();
    for (const auto& [url, matches] : urls) EXPECT_EQ(pattern->test(url), matches) << text << " " << url;
  }
  EXPECT_FALSE(policy::remote_pattern("https://([bad").has_value());
}

}  // namespace
