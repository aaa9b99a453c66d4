// The router between the transport and the handlers: the real access check and built-in
// services, a fake command handler and an application without windows. Every case counts the
// answers the page would get.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/ipc/router.h"
#include "tests/support/windowless_host.h"

namespace {

using nlohmann::json;

shell::Context make_context() {
  shell::Context context;
  context.config = {"Talvo-water", "1.0.0", "io.talvo.desktop.water", true};
  context.package.name = "Talvo-water";
  context.package.version = {1, 0, 0, "", ""};
  context.package.version_text = "1.0.0";
  // Local callers in window "main" only, for the commands the cases use.
  for (const char* name : {"tts_available", "tts_stop", "talvo_update_begin", "app.version",
                           "forgets", "keeps", "throws", "not_ours"}) {
    context.policy.allowed[name].push_back(shell::acl::Grant{std::nullopt, {"main"}, {}});
  }
  return context;
}

class Router : public ::testing::Test {
 protected:
  // Routes one call and gives back every answer it produced by the time route() returned.
  std::vector<shell::Answer> route(const std::string& name, std::string_view window = "main",
                                   bool local = true) {
    answers_.clear();
    shell::ipc::Call call{
        .name = name,
        .payload = json::object(),
        .caller = {.local = local, .url = local ? "talvo://localhost/" : "https://x.test/"},
        .reply = shell::Reply(name, [this](shell::Answer a) { answers_.push_back(std::move(a)); }),
    };
    router_.route(std::move(call), window);
    return answers_;
  }

  // The fake command handler: knows three names, and two ways of not answering at once.
  bool handle(shell::Invocation& invocation) {
    handled_.push_back(invocation.name());
    if (invocation.name() == "tts_available") {
      invocation.resolve(true);
      return true;
    }
    if (invocation.name() == "talvo_update_begin") {
      invocation.reject("bad installer name");
      return true;
    }
    if (invocation.name() == "forgets") return true;  // claims it answered, but did not
    if (invocation.name() == "throws") throw std::runtime_error("boom");
    if (invocation.name() == "keeps") {
      kept_.push_back(std::move(invocation));
      return true;
    }
    return false;
  }

  std::vector<std::string> handled_;
  std::vector<shell::Invocation> kept_;
  std::vector<shell::Answer> answers_;
  shell::ipc::Router router_{
      [this](shell::Invocation& inv) { return handle(inv); },
      shell::AppHandle(std::make_shared<talvo_test::WindowlessHost>(make_context()))};
};

TEST_F(Router, EveryCallGetsExactlyOneAnswer) {
  struct Case {
    std::string name;
    std::string_view window;
    bool local;
    bool ok;
    std::string json;
    bool reaches_handler;
  } cases[] = {
      {"tts_available", "main", true, true, "true", true},
      {"talvo_update_begin", "main", true, false, R"("bad installer name")", true},
      // Refused before any handler: unknown name, other window, wrong kind of caller.
      {"tts_speak", "main", true, false, R"("Command tts_speak not allowed by ACL")", false},
      {"tts_available", "settings", true, false,
       R"("Command tts_available not allowed by ACL")", false},
      {"tts_available", "main", false, false, R"("Command tts_available not allowed by ACL")",
       false},
      // Allowed, but the handler does not know it.
      {"not_ours", "main", true, false, R"("Command not_ours not found")", true},
      // The handler said it answered and did not: the shell still answers once.
      {"forgets", "main", true, false, R"("Command forgets was not answered")", true},
      // Whatever a handler throws stops at the router, and the page hears why.
      {"throws", "main", true, false, R"("command throws failed: boom")", true},
      // Built-in services are answered by the shell and never reach the handler.
      {"app.version", "main", true, true, R"("1.0.0")", false},
  };
  for (const auto& c : cases) {
    handled_.clear();
    const auto answers = route(c.name, c.window, c.local);
    ASSERT_EQ(answers.size(), 1u) << c.name << " in " << c.window;
    EXPECT_EQ(answers[0].ok, c.ok) << c.name;
    EXPECT_EQ(answers[0].json, c.json) << c.name;
    EXPECT_EQ(handled_.size(), c.reaches_handler ? 1u : 0u) << c.name;
  }
}

TEST_F(Router, AHandlerMayAnswerLaterAndADroppedInvocationStillAnswers) {
  EXPECT_TRUE(route("keeps").empty());
  ASSERT_EQ(kept_.size(), 1u);
  kept_[0].resolve(json("later"));
  kept_[0].resolve(json("again"));
  ASSERT_EQ(answers_.size(), 1u);
  EXPECT_EQ(answers_[0].json, R"("later")");

  EXPECT_TRUE(route("keeps").empty());
  kept_.clear();  // dropped unsettled
  ASSERT_EQ(answers_.size(), 1u);
  EXPECT_FALSE(answers_[0].ok);
  EXPECT_EQ(answers_[0].json, R"("Command keeps was not answered")");
}

}  // namespace
