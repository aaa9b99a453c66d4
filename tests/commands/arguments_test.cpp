// The one argument decoder under both sets of rules: each payload sent to a built-in service's
// command (event.listen, key "event") and to a native command (tts_speak, key "text"), with what
// each answers. Where the two columns differ, the difference is one pages are answered today.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/services/services.h"
#include "src/commands/dispatcher.h"
#include "tests/support/windowless_host.h"

namespace {

using nlohmann::json;

struct Answered {
  int answers = 0;
  shell::Answer answer;
};

// `text` with every "{name}" and "{key}" filled in.
std::string fill(std::string text, std::string_view name, std::string_view key) {
  for (auto [mark, value] : {std::pair{std::string_view("{name}"), name}, {"{key}", key}}) {
    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size()))
      text.replace(at, mark.size(), value);
  }
  return text;
}

struct Family {
  const char* name;
  const char* key;
};
constexpr Family kService{"event.listen", "event"};
constexpr Family kNative{"tts_speak", "text"};

class ArgumentRules : public ::testing::Test {
 protected:
  // The payload, with "{key}" in its JSON text replaced by the family's key.
  static shell::Payload payload_for(const shell::Payload& payload, const Family& family) {
    if (const json* value = std::get_if<json>(&payload))
      return json::parse(fill(value->dump(), family.name, family.key));
    return payload;
  }

  // Calls the family's command with `payload` through `run`, counting what it answered.
  template <class Run>
  Answered call(const Family& family, const shell::Payload& payload, Run run) {
    Answered out;
    shell::Invocation invocation(
        family.name, payload_for(payload, family), "main", app_,
        shell::Reply(family.name, [&out](shell::Answer a) { ++out.answers; out.answer = std::move(a); }));
    run(invocation);
    return out;
  }

  Answered call_service(const shell::Payload& payload) {
    return call(kService, payload, [](shell::Invocation& inv) { shell::services::dispatch(inv); });
  }

  Answered call_native(const shell::Payload& payload) {
    return call(kNative, payload, [this](shell::Invocation& inv) { EXPECT_TRUE(dispatcher_(inv)); });
  }

  static commands::Operations operations() {
    commands::Operations ops;
    ops.tts_speak = [](std::string_view, const std::optional<std::string>&, float)
        -> std::expected<void, std::string> { return {}; };
    return ops;
  }

  shell::AppHandle app_{std::make_shared<talvo_test::WindowlessHost>()};
  commands::Dispatcher dispatcher_{operations()};
};

struct RuleCase {
  const char* name;
  shell::Payload payload;  // "{key}" stands for the command's key
  // The cause after "invalid args `{key}` for command `{name}`: ", or null: the call succeeds.
  const char* service;
  const char* native;
};

TEST_F(ArgumentRules, OneDecoderAnswersEachPayloadByItsFamilysRules) {
  const char* const kMissing = "command {name} missing required key {key}";
  const std::vector<RuleCase> cases{
      {"no members", json::object(), kMissing, kMissing},
      {"required key sent as null", json{{"{key}", nullptr}}, kMissing,
       "invalid type: null, expected a string"},
      {"null payload", json(nullptr), kMissing, kMissing},
      {"array payload", json::array({"{key}"}),
       "invalid type: sequence, expected a map of named arguments", kMissing},
      {"number payload", json(7), "invalid type: integer `7`, expected a map of named arguments",
       kMissing},
      {"string payload", json("x"),
       "invalid type: string \"x\", expected a map of named arguments", kMissing},
      {"byte payload", shell::Bytes{1, 2},
       "command {name} expected a value for key {key} but the call used a bytes payload",
       "command {name} expected a value for key {key} but the IPC call used a bytes payload"},
      {"wrong type", json{{"{key}", 5}}, "invalid type: integer `5`, expected a string",
       "invalid type: integer `5`, expected a string"},
      {"other members are ignored", json{{"{key}", "ok"}, {"other", nullptr}, {"more", json::array()}},
       nullptr, nullptr},
  };
  for (const RuleCase& c : cases) {
    for (const auto& [family, cause, out] :
         {std::tuple{kService, c.service, call_service(c.payload)},
          std::tuple{kNative, c.native, call_native(c.payload)}}) {
      SCOPED_TRACE(std::string(c.name) + ", " + family.name);
      ASSERT_EQ(out.answers, 1);
      if (cause == nullptr) {
        EXPECT_TRUE(out.answer.ok) << out.answer.json;
        continue;
      }
      EXPECT_FALSE(out.answer.ok);
      const std::string expected = fill(
          std::string("invalid args `{key}` for command `{name}`: ") + cause, family.name, family.key);
      EXPECT_EQ(out.answer.json, json(expected).dump());
    }
  }
}

}  // namespace
