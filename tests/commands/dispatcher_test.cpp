/*
 * Runs commands::Dispatcher on hand-built invocations and checks the exact JSON text it answers,
 * with recording lambdas standing in for the speech and update operations. A case sends a payload
 * through Fixture::call, then reads the returned Outcome for what the caller was told and Seen for
 * which operation ran with which arguments. Comparing the two shows that an argument that fails to
 * decode stops the command before its operation. Seen keeps what earlier calls left, so the table
 * tests build a new Fixture for each row.
 */
#include "src/commands/dispatcher.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/windowless_host.h"

namespace {

using nlohmann::json;

// What the bodies saw, so each case can say which command ran with which arguments.
struct Seen {
  // In the order the operations ran, so comparing the whole vector checks sequence and number as
  // well as names.
  std::vector<std::string> calls;
  std::string text;
  std::optional<std::string> lang;
  // NaN equals nothing, itself included, so a comparison with the expected rate fails unless speak
  // really stored one.
  float rate = std::nanf("");
  std::string filename;
  // Not zero, because zero is what an absent total decodes to: the begin cases can then tell a
  // stored 0 from an operation that never ran.
  std::uint64_t total = 12345;
  std::optional<std::string> signature;
  std::string data;
};

// The lambdas in the dispatcher hold this Fixture's address, so a copied or moved Fixture would go
// on recording into the original. Member order matters too: app is built from host, and seen
// exists before anything that writes to it.
struct Fixture {
  Seen seen;
  std::shared_ptr<talvo_test::WindowlessHost> host = std::make_shared<talvo_test::WindowlessHost>();
  shell::AppHandle app{host};
  commands::Dispatcher dispatcher{operations()};

  // The update commands find the staging slot through the app handle carried by each invocation,
  // so registering it after the dispatcher is built is early enough. Without it they answer a
  // failure and never reach their operations.
  Fixture() { app.put_value(std::make_shared<update::StagingSlot>()); }

  commands::Operations operations() {
    commands::Operations b;
    b.tts_available = [this] { seen.calls.push_back("available"); return true; };
    b.tts_speak = [this](std::string_view text, const std::optional<std::string>& lang, float rate)
        -> std::expected<void, std::string> {
      seen.calls.push_back("speak");
      // Assigning the view to a string copies the characters, so the tests can still read them
      // after call has destroyed the invocation.
      seen.text = text;
      seen.lang = lang;
      seen.rate = rate;
      // Two texts select the failure paths: "fail" returns an error value and "throw" raises an
      // exception. Both come after the recording above, so calls still shows that the operation
      // ran.
      if (text == "fail") return std::unexpected("no tts backend");
      if (text == "throw") throw std::runtime_error("boom");
      return {};
    };
    b.tts_stop = [this] { seen.calls.push_back("stop"); };
    b.update_begin = [this](update::StagingSlot&, std::string_view filename, std::uint64_t total,
                            std::optional<std::string> signature) -> std::expected<std::string, std::string> {
      seen.calls.push_back("begin");
      seen.filename = filename;
      seen.total = total;
      seen.signature = std::move(signature);
      // The filename comes back inside the result, so the answer itself shows that the argument
      // arrived; nothing is created on disk.
      return "/tmp/talvo-update/" + std::string(filename);
    };
    b.update_chunk = [this](const shell::AppHandle&, update::StagingSlot&, std::string_view data)
        -> std::expected<std::uint64_t, std::string> {
      seen.calls.push_back("chunk");
      seen.data = data;
      return data.size();
    };
    b.update_install = [this](const shell::AppHandle&, update::StagingSlot&)
        -> std::expected<std::string, std::string> {
      seen.calls.push_back("install");
      // Fails on every call, which lets the tests see an operation's error text come back as a
      // JSON string.
      return std::unexpected("incomplete download");
    };
    return b;
  }

  // The count tells no answer from one answer and from a repeated one; while it is zero, answer
  // holds only its default value.
  struct Outcome {
    bool handled = false;
    int answers = 0;
    shell::Answer answer;
  };

  // What the dispatcher did by the time it returned (the invocation it leaves unanswered is
  // answered by the shell later).
  Outcome call(std::string name, shell::Payload payload) {
    Outcome out;
    shell::Reply reply(name, [&out](shell::Answer a) { ++out.answers; out.answer = std::move(a); });
    // The name is moved only here, since the reply above needs it as well.
    shell::Invocation invocation(std::move(name), std::move(payload), "main", app, std::move(reply));
    out.handled = dispatcher(invocation);
    // Copied while the invocation is still alive. The callback refers to out, and returning out
    // directly could let the compiler make it the returned object, open to change while the
    // invocation is being destroyed.
    Outcome at_return = out;
    return at_return;
  }
};

json parse(const char* text) { return json::parse(text); }

// The near misses differ by case, a space, a newline or a cut-off end, so trimming, case folding
// or prefix matching would each break a row. Not handled and no answers belong together: the
// invocation must still be open for someone else to answer.
TEST(Dispatcher, NamesMatchExactlyAndUnknownNamesAreLeftUnsettled) {
  for (const char* name : {"TTS_AVAILABLE", "tts_available ", " tts_available", "tts", "", "tts_speak\n",
                           "talvo_update_Begin", "window.close"}) {
    Fixture f;
    auto out = f.call(name, json::object());
    EXPECT_FALSE(out.handled) << name;
    EXPECT_EQ(out.answers, 0) << name;
    EXPECT_TRUE(f.seen.calls.empty()) << name;
  }
}

// lang and rate are compared only when text is set. A row may expect a failure and still set text,
// as "fail" does: there the operation ran and the error is its own.
struct SpeakCase {
  const char* payload;
  bool ok;
  const char* answer;  // JSON text of the result or failure value
  const char* text = nullptr;  // null: the command must not run
  std::optional<std::string> lang = std::nullopt;
  float rate = 0;
};

TEST(Dispatcher, SpeakDecodesArgumentsInOrder) {
  // 1e300 is a finite double but far beyond the largest float, about 3.4e38. The rows expect it to
  // arrive as infinity, not to be refused.
  const float inf = std::numeric_limits<float>::infinity();
  const SpeakCase cases[] = {
      {R"({})", false,
       R"("invalid args `text` for command `tts_speak`: command tts_speak missing required key text")"},
      // The first argument that fails is reported, even when a later one is also bad.
      {R"({"rate": "x"})", false,
       R"("invalid args `text` for command `tts_speak`: command tts_speak missing required key text")"},
      {R"({"text": null})", false,
       R"("invalid args `text` for command `tts_speak`: invalid type: null, expected a string")"},
      {R"({"text": 5})", false,
       R"("invalid args `text` for command `tts_speak`: invalid type: integer `5`, expected a string")"},
      {R"({"text": "hi", "lang": 7})", false,
       R"("invalid args `lang` for command `tts_speak`: invalid type: integer `7`, expected a string")"},
      {R"({"text": "hi", "rate": "x"})", false,
       R"("invalid args `rate` for command `tts_speak`: invalid type: string \"x\", expected f32")"},
      {R"({"text": "hi", "rate": true})", false,
       R"("invalid args `rate` for command `tts_speak`: invalid type: boolean `true`, expected f32")"},
      {R"({"text": "hi"})", true, "null", "hi", std::nullopt, 1.0f},
      {R"({"text": "hi", "rate": null, "lang": null})", true, "null", "hi", std::nullopt, 1.0f},
      {R"({"text": "hi", "rate": 1})", true, "null", "hi", std::nullopt, 1.0f},
      {R"({"text": "hi", "rate": -2})", true, "null", "hi", std::nullopt, -2.0f},
      {R"({"text": "hi", "rate": 0.1})", true, "null", "hi", std::nullopt, 0.1f},
      {R"({"text": "hi", "rate": 1e300})", true, "null", "hi", std::nullopt, inf},
      {R"({"text": "hi", "rate": -1e300})", true, "null", "hi", std::nullopt, -inf},
      {R"({"text": "hi", "rate": 16777217})", true, "null", "hi", std::nullopt, 16777216.0f},
      {R"({"text": "-x", "lang": "", "extra": [1]})", true, "null", "-x", std::string(""), 1.0f},
      {R"({"text": "hi", "lang": "fa-IR"})", true, "null", "hi", std::string("fa-IR"), 1.0f},
      {R"({"text": "fail"})", false, R"("no tts backend")", "fail", std::nullopt, 1.0f},
  };
  // In the rows above, an absent or null rate becomes 1 and an absent or null lang stays empty,
  // while "" is kept as a real string. 16777217 is 2^24 + 1, which a float cannot hold, so it
  // arrives as 16777216.
  for (const SpeakCase& c : cases) {
    Fixture f;
    auto out = f.call("tts_speak", parse(c.payload));
    EXPECT_TRUE(out.handled) << c.payload;
    EXPECT_EQ(out.answers, 1) << c.payload;
    EXPECT_EQ(out.answer.ok, c.ok) << c.payload;
    EXPECT_EQ(out.answer.json, c.answer) << c.payload;
    if (c.text == nullptr) {
      EXPECT_TRUE(f.seen.calls.empty()) << "a failed argument must not run the command: " << c.payload;
      continue;
    }
    EXPECT_EQ(f.seen.text, c.text) << c.payload;
    EXPECT_EQ(f.seen.lang, c.lang) << c.payload;
    // Exact equality is intended: 0.1 read as a double and narrowed gives the same float as 0.1f,
    // and equal infinities compare equal.
    EXPECT_EQ(f.seen.rate, c.rate) << c.payload;
  }
}

// What an operation throws goes on to the shell, which answers with it (see the router's tests);
// the dispatcher has not answered by then.
TEST(Dispatcher, AnOperationThatThrowsLeavesTheAnswerToTheShell) {
  Fixture f;
  // Counted outside the try that EXPECT_THROW makes, since an exception passing through
  // Fixture::call would lose its Outcome. The invocation is still alive at the check below, so the
  // zero covers the dispatcher alone.
  int answers = 0;
  shell::Reply reply("tts_speak", [&answers](shell::Answer) { ++answers; });
  shell::Invocation invocation("tts_speak", json{{"text", "throw"}}, "main", f.app, std::move(reply));
  EXPECT_THROW(f.dispatcher(invocation), std::runtime_error);
  EXPECT_EQ(answers, 0);
  EXPECT_EQ(f.seen.calls, std::vector<std::string>{"speak"});
}

TEST(Dispatcher, BytesPayloadFailsKeyedArgumentsAndIsIgnoredOtherwise) {
  Fixture f;
  auto speak = f.call("tts_speak", shell::Bytes{1, 2, 3});
  EXPECT_FALSE(speak.answer.ok);
  EXPECT_EQ(speak.answer.json,
            R"("invalid args `text` for command `tts_speak`: command tts_speak expected a value for key text but the IPC call used a bytes payload")");

  // Commands without keyed arguments never look at the payload.
  for (shell::Payload payload : {shell::Payload(shell::Bytes{9}), shell::Payload(json(42)),
                                 shell::Payload(json::array()), shell::Payload(json::object())}) {
    // One Fixture serves all three commands here, so the final check on calls covers their order
    // and that each ran once.
    Fixture g;
    EXPECT_EQ(g.call("tts_available", payload).answer.json, "true");
    EXPECT_EQ(g.call("tts_stop", payload).answer.json, "null");
    auto install = g.call("talvo_update_install", payload);
    EXPECT_FALSE(install.answer.ok);
    EXPECT_EQ(install.answer.json, R"("incomplete download")");
    EXPECT_EQ(g.seen.calls, (std::vector<std::string>{"available", "stop", "install"}));
  }
}

TEST(Dispatcher, NonObjectPayloadHasNoMembers) {
  Fixture f;
  // The array holds the very name of the key, yet an element is not a member: the answer is the
  // one an empty object gets.
  auto out = f.call("tts_speak", json::array({"text"}));
  EXPECT_EQ(out.answer.json,
            R"("invalid args `text` for command `tts_speak`: command tts_speak missing required key text")");
}

// total and signature are compared only in rows that succeed.
struct BeginCase {
  const char* payload;
  bool ok;
  const char* answer;
  std::uint64_t total = 0;
  std::optional<std::string> signature = std::nullopt;
};

TEST(Dispatcher, BeginDecodesFilenameTotalAndSignature) {
  const BeginCase cases[] = {
      {R"({"filename": "a.deb"})", true, R"("/tmp/talvo-update/a.deb")", 0, std::nullopt},
      {R"({"filename": "a.deb", "total": null, "signature": null})", true,
       R"("/tmp/talvo-update/a.deb")", 0, std::nullopt},
      {R"({"filename": "a.deb", "total": 18446744073709551615, "signature": "sig"})", true,
       R"("/tmp/talvo-update/a.deb")", 18446744073709551615ull, std::string("sig")},
      {R"({"filename": "a.deb", "total": -1})", false,
       R"("invalid args `total` for command `talvo_update_begin`: invalid value: integer `-1`, expected u64")"},
      {R"({"filename": "a.deb", "total": 1.5})", false,
       R"("invalid args `total` for command `talvo_update_begin`: invalid type: floating point `1.5`, expected u64")"},
      {R"({"filename": "a.deb", "total": "8"})", false,
       R"("invalid args `total` for command `talvo_update_begin`: invalid type: string \"8\", expected u64")"},
      {R"({"filename": "a.deb", "signature": {}})", false,
       R"("invalid args `signature` for command `talvo_update_begin`: invalid type: map, expected a string")"},
      {R"({"total": -1})", false,
       R"("invalid args `filename` for command `talvo_update_begin`: command talvo_update_begin missing required key filename")"},
  };
  // The largest total, 2^64 - 1, must arrive exactly, which a trip through a double or a signed
  // integer would spoil. -1 is an integer out of range and so an invalid value, while 1.5 and "8"
  // are invalid types.
  for (const BeginCase& c : cases) {
    Fixture f;
    auto out = f.call("talvo_update_begin", parse(c.payload));
    EXPECT_EQ(out.answers, 1) << c.payload;
    EXPECT_EQ(out.answer.ok, c.ok) << c.payload;
    EXPECT_EQ(out.answer.json, c.answer) << c.payload;
    // The begin lambda never fails, so a failure in this table can only come from decoding, and ok
    // alone decides whether the operation should have run.
    if (c.ok) {
      EXPECT_EQ(f.seen.total, c.total) << c.payload;
      EXPECT_EQ(f.seen.signature, c.signature) << c.payload;
    } else {
      EXPECT_TRUE(f.seen.calls.empty()) << c.payload;
    }
  }
}

TEST(Dispatcher, ChunkAnswersTheReceivedCount) {
  Fixture f;
  auto out = f.call("talvo_update_chunk", parse(R"({"data": "QUJD", "more": 1})"));
  EXPECT_TRUE(out.answer.ok);
  // Four is the length of the text as sent: the dispatcher hands "QUJD" over without decoding it,
  // and the lambda answers its size.
  EXPECT_EQ(out.answer.json, "4");
  EXPECT_EQ(f.seen.data, "QUJD");
  auto missing = f.call("talvo_update_chunk", parse(R"({"data": 1})"));
  EXPECT_EQ(missing.answer.json,
            R"("invalid args `data` for command `talvo_update_chunk`: invalid type: integer `1`, expected a string")");
}

TEST(Dispatcher, UpdateCommandsWithoutARegisteredRecordAnswerAFailure) {
  auto host = std::make_shared<talvo_test::WindowlessHost>();
  commands::Operations ops;  // never called: the record is looked up first
  commands::Dispatcher dispatcher(std::move(ops));
  for (const char* name : {"talvo_update_begin", "talvo_update_chunk", "talvo_update_install"}) {
    int answers = 0;
    shell::Answer answer;
    // The empty object also lacks the filename and data that begin and chunk require. The answer
    // names the record instead, which shows that the lookup comes before any argument is decoded.
    shell::Invocation invocation(name, json::object(), "main", shell::AppHandle(host),
                                 shell::Reply(name, [&](shell::Answer a) { ++answers; answer = std::move(a); }));
    EXPECT_TRUE(dispatcher(invocation));
    EXPECT_EQ(answers, 1);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.json, R"("update staging record is not registered")");
  }
}

}  // namespace
