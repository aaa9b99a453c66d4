// The relay's wire format: what a call text becomes natively, and the failure texts for texts
// that no page-world interface writes (forged or broken ones).

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "shell/ipc/message.h"
#include "url/url.h"

namespace {

using nlohmann::json;
using shell::Bytes;

constexpr std::string_view kPanel = "https://app.talvo.test/app/water?standalone=1";

// What the relay of the panel page posts for `text` from the page world.
auto from_panel(std::string_view text) {
  return shell::ipc::parse_call(std::string(kPanel) + "\n" + std::string(text), "talvo");
}

TEST(IpcMessage, JsonAndByteBodies) {
  auto call = from_panel("12\nj\n\"tts_speak\"\n{\"text\":\"\xD8\xB3\",\"rate\":2}");
  ASSERT_TRUE(call) << call.error();
  EXPECT_EQ(call->name, "tts_speak");
  EXPECT_EQ(std::get<json>(call->payload), (json{{"text", "\xD8\xB3"}, {"rate", 2}}));

  // The body is the rest of the text, newlines included; names keep their exact bytes.
  call = from_panel("1\nj\n\"a\\nb \"\n[\n1,\n2]");
  ASSERT_TRUE(call) << call.error();
  EXPECT_EQ(call->name, "a\nb ");
  EXPECT_EQ(std::get<json>(call->payload), json::array({1, 2}));

  call = from_panel("1\nb\n\"x\"\nAP/+gA==");
  ASSERT_TRUE(call) << call.error();
  EXPECT_EQ(std::get<Bytes>(call->payload), (Bytes{0x00, 0xff, 0xfe, 0x80}));

  call = from_panel("1\nb\n\"x\"\n");
  ASSERT_TRUE(call) << call.error();
  EXPECT_TRUE(std::get<Bytes>(call->payload).empty());
}

// Plain flat objects take a shorter way than other JSON; both must read every body alike,
// including the ones that only look flat.
TEST(IpcMessage, FlatArgumentObjectsReadAsTheGeneralReaderReadsThem) {
  const std::string large(1 << 20, 'Q');
  const std::string bodies[] = {
      R"({"data":"QUJD"})",
      R"({"filename":"Setup.exe","total":18446744073709551615,"signature":null})",
      R"({"text":"hi","lang":"fa-IR","rate":1.125})",
      R"({"rate":-1e300,"x":true,"y":false,"z":0})",
      R"({"a":"1","a":"2"})",
      R"({"":""})",
      R"({"n":123456789012345678901234567890})",
      R"({"a":[1,2],"b":"c"})",
      R"({"a":{"b":"}"}})",
      R"({"a":"x,y}z"})",
      R"({"a":"tab\there"})",
      R"({"a":"\u0041"})",
      "{\"a\":\"\xD8\xB3\"}",
      R"({ "a" : 1 })",
      R"({"a":1 })",
      "{\"data\":\"" + large + "\"}",
  };
  for (const std::string& body : bodies) {
    auto call = from_panel("1\nj\n\"c\"\n" + body);
    ASSERT_TRUE(call) << call.error() << " for " << body.substr(0, 80);
    EXPECT_EQ(std::get<json>(call->payload), json::parse(body)) << body.substr(0, 80);
  }
  // What the general reader refuses stays refused, however flat it looks.
  for (const char* body : {R"({"a":tru})", R"({"a":1,})", R"({"a":"x"}})", R"({"a" "x"})",
                           R"({"a":})", R"({"a":1)", R"({,})", "{\"a\":\"x\n\"}"}) {
    EXPECT_FALSE(from_panel(std::string("1\nj\n\"c\"\n") + body)) << body;
  }
}

// String members are scanned a word at a time: whichever byte of a word, or of the bytes
// after the last whole word, is the first that is no plain ASCII text, the value reads as the
// general reader reads it (or is refused as it refuses it), and a quote ends it where it is.
TEST(IpcMessage, StringMembersReadTheSameWhereverTheirFirstSpecialByteFalls) {
  const std::string specials[] = {"\"", "\\\\", "\\n", "\x1f", "\x7f", "\x80", "\xff",
                                  "\xd8\xb3", "\x01", " ", "~", "\\u0041", "\t"};
  for (std::size_t length = 0; length <= 19; ++length) {
    for (std::size_t at = 0; at <= length; ++at) {
      for (const std::string& special : specials) {
        std::string text(length, 'a');
        text.insert(at, special);
        const std::string body = "{\"k\":\"" + text + "\",\"n\":1}";
        const auto expected = json::parse(body, nullptr, /*allow_exceptions=*/false);
        const auto call = from_panel("1\nj\n\"c\"\n" + body);
        const std::string what = "special " + json(special).dump(-1, ' ', true, json::error_handler_t::replace) + " at " +
                                 std::to_string(at) + " of " + std::to_string(length);
        if (expected.is_discarded()) {
          EXPECT_FALSE(call) << what;
        } else {
          ASSERT_TRUE(call) << call.error() << " for " << what;
          EXPECT_EQ(std::get<json>(call->payload), expected) << what;
        }
      }
    }
  }
}

// JSON has no raw NUL byte, but the general reader takes one for the end of its input; what
// came before it must not pass for the whole text.
TEST(IpcMessage, ANulByteMakesATextNoJson) {
  using namespace std::string_literals;
  const struct {
    std::string name, body, failure;
  } cases[] = {
      {R"("c")", "{\"a\":1\0 2}"s, "malformed command message: the arguments are not JSON"},
      {R"("c")", "{\"a\":1}\0{\"b\":2}"s, "malformed command message: the arguments are not JSON"},
      {R"("c")", "[1]\0"s, "malformed command message: the arguments are not JSON"},
      {R"("c")", "{\"a\":\"x\0\"}"s, "malformed command message: the arguments are not JSON"},
      {"\"c\"\0x"s, "{}", "malformed command message: the command name is not a string"},
      {"\"c\0\""s, "{}", "malformed command message: the command name is not a string"},
  };
  for (const auto& c : cases) {
    const auto call = from_panel("1\nj\n" + c.name + "\n" + c.body);
    EXPECT_EQ(call ? "read as " + call->name + " " + std::get<json>(call->payload).dump() : call.error(), c.failure)
        << c.name << " " << c.body;
  }
}

TEST(IpcMessage, HalvesOfSurrogatePairsBecomeReplacementCharacters) {
  // JSON.stringify writes a lone half as an escape; whole pairs and escaped backslashes stay.
  struct Case {
    std::string_view json_text;
    std::string_view text;
  } cases[] = {
      {R"("w\ud83d")", "w\xEF\xBF\xBD"},
      {R"("\ude00w")", "\xEF\xBF\xBDw"},
      {R"("\uD83D\uDE00")", "\xF0\x9F\x98\x80"},
      {R"("\ud83d\ud83d\ude00")", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {R"("\ude00\ud83d")", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {R"("\\ud83d")", "\\ud83d"},
      {R"("\\\ud83d")", "\\\xEF\xBF\xBD"},
      {R"("\u0041\n")", "A\n"},
  };
  for (const auto& c : cases) {
    auto call = from_panel("1\nj\n" + std::string(c.json_text) + "\n{\"text\":" +
                              std::string(c.json_text) + "}");
    ASSERT_TRUE(call) << c.json_text << ": " << call.error();
    EXPECT_EQ(call->name, c.text) << c.json_text;
    EXPECT_EQ(std::get<json>(call->payload).at("text").get<std::string>(), c.text)
        << c.json_text;
  }
}

TEST(IpcMessage, MalformedTextsAreRefusedWithAReason) {
  struct Case {
    std::string_view text;
    std::string_view failure;
  } cases[] = {
      {"", "malformed command message"},
      {"1\nj\n\"x\"", "malformed command message"},
      {"1\nj{}", "malformed command message"},
      {"1\nj\n42\n{}", "malformed command message: the command name is not a string"},
      {"1\nj\nx\n{}", "malformed command message: the command name is not a string"},
      {"1\nj\n\"x\"\n{\"a\":", "malformed command message: the arguments are not JSON"},
      {"1\nj\n\"x\"\n", "malformed command message: the arguments are not JSON"},
      {"1\nj\n\"x\"\n{} {}", "malformed command message: the arguments are not JSON"},
      // Strings are UTF-8 when they reach a command: an overlong space, a surrogate.
      {"1\nj\n\"x\"\n{\"text\":\"\xC0\xA0\"}", "malformed command message: the arguments are not JSON"},
      {"1\nj\n\"x\"\n[\"\xED\xA0\x80\"]", "malformed command message: the arguments are not JSON"},
      {"1\nb\n\"x\"\nAAA", "malformed command message: the byte body is not base64"},
      {"1\nb\n\"x\"\nA=AA", "malformed command message: the byte body is not base64"},
      {"1\nb\n\"x\"\nAA\nA", "malformed command message: the byte body is not base64"},
      {"1\nq\n\"x\"\n{}", "malformed command message: unknown body kind"},
  };
  for (const auto& c : cases) {
    const auto call = from_panel(c.text);
    ASSERT_FALSE(call) << c.text;
    EXPECT_EQ(call.error(), c.failure) << c.text;
  }
  // Without the relay's URL line nothing is a call.
  EXPECT_FALSE(shell::ipc::parse_call("", "talvo"));
  EXPECT_FALSE(shell::ipc::parse_call("talvo://localhost/", "talvo"));
}

// Values nested deeper than the limit never reach a reader: writing such a value out again
// recurses once per level, and a page could hand over a million levels.
TEST(IpcMessage, ArgumentsNestedDeeperThanTheLimitAreRefusedUnread) {
  constexpr std::size_t limit = shell::ipc::kMaxJsonDepth;
  const std::string too_deep = "malformed command message: the arguments are nested deeper than " +
                               std::to_string(limit) + " levels";
  const auto arrays = [](std::size_t n) { return std::string(n, '[') + std::string(n, ']'); };
  const auto objects = [](std::size_t n) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i) text += "{\"a\":";
    return text + "null" + std::string(n, '}');
  };
  const std::string brackets(1000, '[');
  struct Case {
    std::string body;
    bool accepted;
  } cases[] = {
      {arrays(limit), true},
      {arrays(limit + 1), false},
      {objects(limit), true},
      {objects(limit + 1), false},
      {"{\"event\":\"x\",\"payload\":" + arrays(limit - 1) + "}", true},
      {"{\"event\":\"x\",\"payload\":" + arrays(limit) + "}", false},
      // As a page hands it over, a million levels deep, and without the closing half.
      {"{\"event\":\"x\",\"payload\":" + arrays(1000000) + "}", false},
      {std::string(1000000, '['), false},
      // Side by side is not inside one another.
      {"[" + arrays(limit - 1) + "," + arrays(limit - 1) + "]", true},
      // Brackets in strings are text, also after escaped quotes and backslashes.
      {"{\"a\":\"" + brackets + "\"}", true},
      {"[\"\\\"" + brackets + "\"]", true},
      {"[\"\\\\\"," + arrays(limit) + "]", false},
      // Text the reader would refuse anyway still never reaches it this deep.
      {"[\"\\ud83d\"," + std::string(limit, '{') + "]", false},
  };
  for (const auto& c : cases) {
    const auto call = from_panel("1\nj\n\"event.emit\"\n" + c.body);
    const std::string shown = c.body.substr(0, 40) + "... (" + std::to_string(c.body.size()) + ")";
    if (c.accepted) {
      ASSERT_TRUE(call) << call.error() << " for " << shown;
      EXPECT_EQ(std::get<json>(call->payload), json::parse(c.body)) << shown;
    } else {
      ASSERT_FALSE(call) << shown;
      EXPECT_EQ(call.error(), too_deep) << shown;
    }
  }
  // A name is never nested: one that is refuses like any other name that is not a string.
  const auto call = from_panel("1\nj\n" + arrays(1000000) + "\n{}");
  ASSERT_FALSE(call);
  EXPECT_EQ(call.error(), "malformed command message: the command name is not a string");
}

TEST(IpcMessage, TheCallerComesFromTheRelaysLine) {
  auto call =
      shell::ipc::parse_call("talvo://localhost/index.html\n1\nj\n\"x\"\n{}", "talvo");
  ASSERT_TRUE(call) << call.error();
  EXPECT_TRUE(call->caller.local);
  call = shell::ipc::parse_call(std::string(kPanel) + "\n1\nj\n\"x\"\n{}", "talvo");
  ASSERT_TRUE(call) << call.error();
  EXPECT_FALSE(call->caller.local);
  EXPECT_EQ(call->caller.url, kPanel);
  EXPECT_EQ(call->document, "");

  // The relay's id for its document follows a tab, which no serialised URL holds.
  call = shell::ipc::parse_call(std::string(kPanel) + "\t0f1e2d3c\n1\nj\n\"x\"\n{}", "talvo");
  ASSERT_TRUE(call) << call.error();
  EXPECT_FALSE(call->caller.local);
  EXPECT_EQ(call->caller.url, kPanel);
  EXPECT_EQ(call->document, "0f1e2d3c");
  call = shell::ipc::parse_call("talvo://localhost/\tab\tc\n1\nj\n\"x\"\n{}", "talvo");
  ASSERT_TRUE(call) << call.error();
  EXPECT_TRUE(call->caller.local);
  EXPECT_EQ(call->caller.url, "talvo://localhost/");
  EXPECT_EQ(call->document, "ab\tc");

  // Frames of different URLs taking turns through one cache each keep their own context.
  shell::ipc::CallerCache cache;
  for (int round = 0; round < 2; ++round) {
    for (std::string_view url : {"talvo://localhost/", "https://other.example/", "talvo://x/"}) {
      call = shell::ipc::parse_call(std::string(url) + "\n1\nj\n\"x\"\n{}", "talvo", &cache);
      ASSERT_TRUE(call) << call.error();
      EXPECT_EQ(call->caller.local, url.starts_with("talvo:")) << url;
      EXPECT_EQ(call->caller.url, url);
    }
  }
}

TEST(IpcMessage, EventRequestsCarryTheRelaysUrlAndToken) {
  struct Case {
    std::string_view text;
    std::optional<std::pair<std::string_view, std::string_view>> request;
  } cases[] = {
      {"https://app.talvo.test/\n", {{"https://app.talvo.test/", ""}}},
      {"https://app.talvo.test/\n17", {{"https://app.talvo.test/", "17"}}},
      // The token is the rest, whatever it holds: only an exact match names a subscription.
      {"talvo://localhost/\n17\n18", {{"talvo://localhost/", "17\n18"}}},
      {"\n", {{"", ""}}},
      {"https://app.talvo.test/", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto request = shell::ipc::parse_event_request(c.text);
    ASSERT_EQ(request.has_value(), c.request.has_value()) << c.text;
    if (request) {
      EXPECT_EQ(request->frame_url, c.request->first) << c.text;
      EXPECT_EQ(request->token, c.request->second) << c.text;
    }
  }
}

TEST(IpcMessage, CallerIsLocalOnlyUnderTheLocalScheme) {
  struct Case {
    std::string_view url;
    bool local;
  } cases[] = {
      {"talvo://localhost/index.html", true},
      {"TALVO://localhost/", true},  // schemes are case-insensitive; the engine lowers them anyway
      {"https://app.talvo.test/app/water?standalone=1", false},
      {"talvos://localhost/", false},
      {"about:blank", false},
      {"not a url", false},
      {"", false},
  };
  for (const auto& c : cases) {
    const auto context = shell::ipc::calling_context(c.url, "talvo");
    EXPECT_EQ(context.local, c.local) << c.url;
    EXPECT_EQ(context.url, c.url);
    // A remote URL that parses goes to the access check parsed, as that same URL.
    const auto parsed = url::parse(c.url);
    if (!c.local && parsed) {
      ASSERT_NE(context.parsed_url, nullptr) << c.url;
      EXPECT_EQ(*context.parsed_url, *parsed) << c.url;
    } else {
      EXPECT_EQ(context.parsed_url, nullptr) << c.url;
    }
  }
}

TEST(IpcMessage, AnswersNameTheirCallAndKeepTheirJsonText) {
  EXPECT_EQ(shell::ipc::encode_answer("12", {true, "{\"a\":1}"}), "12\n1\n{\"a\":1}");
  EXPECT_EQ(shell::ipc::encode_answer("3", {false, "\"Command x not found\""}),
            "3\n0\n\"Command x not found\"");

  // The id is the call text's second line, whatever it holds; a text without one has none.
  const struct {
    std::string_view text, id;
  } cases[] = {
      {"talvo://localhost/\n41\nj\n\"x\"\n{}", "41"},
      {"talvo://localhost/\n\nj\n\"x\"\n{}", ""},
      {"talvo://localhost/\nnot a number\n", "not a number"},
      {"talvo://localhost/\n41", ""},
      {"talvo://localhost/", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::ipc::call_id(c.text), c.id) << c.text;
}

}  // namespace
