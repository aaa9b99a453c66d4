// The speech commands against recording stand-ins for `which` and `spd-say` on a private PATH.

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "src/speech/speech.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

struct ChildRun {
  std::string tool;
  int pid = 0;
  std::vector<std::string> args;
  std::string in, out, err;
};

class FakeEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "talvo-speech-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    bin_ = dir_ / "bin";
    fs::create_directory(bin_);
    log_ = dir_ / "runs.log";
    if (const char* p = std::getenv("PATH")) old_path_ = p;
    setenv("PATH", bin_.c_str(), 1);
    setenv("TALVO_FAKE_LOG", log_.c_str(), 1);
    for (const char* knob : {"TALVO_FAKE_WHICH_STATUS", "TALVO_FAKE_SPD_STATUS", "TALVO_FAKE_WHICH_SLEEP_MS",
                             "TALVO_FAKE_SPD_CANCEL_SLEEP_MS"})
      unsetenv(knob);
    install("which");
    install("spd-say");
  }

  void TearDown() override {
    // Collect the speak runs this test started before their wrappers disappear.
    drain();
    setenv("PATH", old_path_.c_str(), 1);
    unsetenv("TALVO_FAKE_LOG");
    fs::remove_all(dir_);
  }

  void install(const std::string& tool) {
    const auto path = bin_ / tool;
    std::ofstream(path) << "#!/bin/sh\nexec '" << TALVO_SPEECH_FAKE << "' \"$0\" \"$@\"\n";
    fs::permissions(path, fs::perms::owner_all);
  }
  void remove(const std::string& tool) { fs::remove(bin_ / tool); }

  std::vector<ChildRun> runs() const {
    std::vector<ChildRun> out;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) {
      json j = json::parse(line);
      ChildRun r{j.at("tool").get<std::string>(), j.at("pid").get<int>(), {}, j.at("in").get<std::string>(),
            j.at("out").get<std::string>(), j.at("err").get<std::string>()};
      for (const auto& a : j.at("args")) r.args.push_back(a.get<std::string>());
      out.push_back(std::move(r));
    }
    return out;
  }

  // Waits (turning the default main context, which reaps detached children) until `n` runs
  // have been logged.
  std::vector<ChildRun> runs_when(std::size_t n) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (runs().size() < n && std::chrono::steady_clock::now() < end) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return runs();
  }

  void drain() {
    for (int i = 0; i < 20; ++i) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  void clear_log() { fs::remove(log_); }

  static std::string own_stream(int fd) { return fs::read_symlink("/proc/self/fd/" + std::to_string(fd)).string(); }

  fs::path dir_, bin_, log_;
  std::string old_path_;
};

using Args = std::vector<std::string>;

void expect_probe(const ChildRun& r) {
  EXPECT_EQ(r.tool, "which");
  EXPECT_EQ(r.args, Args{"spd-say"});
  EXPECT_EQ(r.out, "/dev/null");
  EXPECT_EQ(r.err, "/dev/null");
}

void expect_cancel(const ChildRun& r) {
  EXPECT_EQ(r.tool, "spd-say");
  EXPECT_EQ(r.args, Args{"-C"});
}

std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

TEST_F(FakeEngine, SpeakRunsProbeCancelAndSpeakWithExactArguments) {
  const std::string four = "\U0001F600";
  struct Case {
    std::string text;
    std::optional<std::string> lang;
    float rate;
    Args speak_args;
  } cases[] = {
      {"سلام", std::string("fa-IR"), 1.0f, {"-r", "0", "-l", "fa", "--", "سلام"}},
      {"hello", std::nullopt, 1.0f, {"-r", "0", "--", "hello"}},
      {"hello", std::string(""), 1.5f, {"-r", "50", "-l", "", "--", "hello"}},
      {"hello", std::string("en_US"), 0.875f, {"-r", "-13", "-l", "en", "--", "hello"}},
      {"hello", std::string("-x"), 1.125f, {"-r", "13", "-l", "", "--", "hello"}},
      {"hello", std::string("zh"), 7.0f, {"-r", "100", "-l", "zh", "--", "hello"}},
      {"hello", std::nullopt, 0.05f, {"-r", "-90", "--", "hello"}},
      // Text that looks like an option is still text, after the end of the options.
      {"-C", std::nullopt, 1.0f, {"-r", "0", "--", "-C"}},
      {"--help me", std::nullopt, 1.0f, {"-r", "0", "--", "--help me"}},
      // Surrounding white space is passed on as it came.
      {"  hi there \n", std::nullopt, 1.0f, {"-r", "0", "--", "  hi there \n"}},
      {repeat("a", 401), std::nullopt, 1.0f, {"-r", "0", "--", repeat("a", 400)}},
      {repeat(four, 400), std::nullopt, 1.0f, {"-r", "0", "--", repeat(four, 400)}},
      {repeat(four, 401), std::nullopt, 1.0f, {"-r", "0", "--", repeat(four, 400)}},
      // U+0000 cannot travel in an argument: it becomes a space and nothing after it is lost.
      {std::string("one\0two\0", 8), std::nullopt, 1.0f, {"-r", "0", "--", "one two "}},
  };
  const std::string own_out = own_stream(1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 20));
    clear_log();
    auto result = speech::tts_speak(c.text, c.lang, c.rate);
    ASSERT_TRUE(result.has_value()) << result.error();
    auto logged = runs_when(3);
    ASSERT_EQ(logged.size(), 3u);
    expect_probe(logged[0]);
    expect_cancel(logged[1]);
    EXPECT_EQ(logged[1].out, own_out);
    EXPECT_EQ(logged[2].tool, "spd-say");
    EXPECT_EQ(logged[2].args, c.speak_args);
    EXPECT_EQ(logged[2].out, "/dev/null");
    EXPECT_EQ(logged[2].err, "/dev/null");
    EXPECT_EQ(logged[2].in, own_stream(0));
  }
}

TEST_F(FakeEngine, BlankTextRunsOnlyTheProbe) {
  const std::string blanks[] = {"", "   \n\n  ", "\t\u3000\u00A0\u2028", repeat(" ", 400) + "late word"};
  for (const auto& text : blanks) {
    clear_log();
    auto result = speech::tts_speak(text, std::string("fa-IR"), 1.0f);
    ASSERT_TRUE(result.has_value()) << result.error();
    drain();
    auto logged = runs();
    ASSERT_EQ(logged.size(), 1u) << text;
    expect_probe(logged[0]);
  }
}

TEST_F(FakeEngine, NoEngineFailsBeforeLookingAtText) {
  remove("spd-say");
  for (const std::string text : {"hello", "   ", ""}) {
    clear_log();
    auto result = speech::tts_speak(text, std::nullopt, 1.0f);
    ASSERT_FALSE(result.has_value()) << text;
    EXPECT_EQ(result.error(), "no tts backend");
    auto logged = runs();
    ASSERT_EQ(logged.size(), 1u);
    expect_probe(logged[0]);
  }
  // Without `which` itself the engine counts as not found.
  install("spd-say");
  remove("which");
  clear_log();
  auto result = speech::tts_speak("hello", std::nullopt, 1.0f);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "no tts backend");
  EXPECT_TRUE(runs().empty());
}

TEST_F(FakeEngine, ProbeAnswerIsTheExitStatusOfWhich) {
  // `which` says found although the engine is gone: the speak run's start error is the failure,
  // and the cancel run's failure to start is ignored.
  remove("spd-say");
  setenv("TALVO_FAKE_WHICH_STATUS", "0", 1);
  auto gone = speech::tts_speak("hello", std::nullopt, 1.0f);
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error(), "No such file or directory (os error 2)");
  speech::tts_stop();  // must not fail or hang

  install("spd-say");
  setenv("TALVO_FAKE_WHICH_STATUS", "1", 1);
  clear_log();
  auto not_found = speech::tts_speak("hello", std::nullopt, 1.0f);
  ASSERT_FALSE(not_found.has_value());
  EXPECT_EQ(not_found.error(), "no tts backend");
  EXPECT_EQ(runs().size(), 1u);
}

TEST_F(FakeEngine, FailedCancelDoesNotStopTheUtterance) {
  setenv("TALVO_FAKE_SPD_STATUS", "3", 1);
  auto result = speech::tts_speak("hello", std::nullopt, 1.0f);
  ASSERT_TRUE(result.has_value()) << result.error();
  auto logged = runs_when(3);
  ASSERT_EQ(logged.size(), 3u);
  expect_cancel(logged[1]);
  EXPECT_EQ(logged[2].args, (Args{"-r", "0", "--", "hello"}));
}

TEST_F(FakeEngine, StopCancelsOnlyWhenEngineFound) {
  speech::tts_stop();
  auto logged = runs();
  ASSERT_EQ(logged.size(), 2u);
  expect_probe(logged[0]);
  expect_cancel(logged[1]);
  // The cancel run keeps the shell's output streams.
  EXPECT_EQ(logged[1].out, own_stream(1));
  EXPECT_EQ(logged[1].err, own_stream(2));

  remove("spd-say");
  clear_log();
  speech::tts_stop();
  logged = runs();
  ASSERT_EQ(logged.size(), 1u);
  expect_probe(logged[0]);
}

// A probe or cancel run that hangs holds the GUI thread only until the command's time limit, 2 s
// for all its waits together; the hung run is then killed and collected, and the command goes on
// as though it had failed.
TEST_F(FakeEngine, HungRunsAreEndedAtTheTimeLimit) {
  using std::chrono::milliseconds;
  constexpr const char* kHang = "10000";
  struct Case {
    const char* name;
    const char* which_sleep_ms;   // null: answers at once
    const char* cancel_sleep_ms;  // null: answers at once
    bool speak;                   // tts_speak("hello"), or else tts_stop()
    std::optional<std::string> failure;
    std::vector<std::string> tools;  // the runs, in order
  } cases[] = {
      {"stop, hung cancel", nullptr, kHang, false, std::nullopt, {"which", "spd-say"}},
      {"speak, hung cancel", nullptr, kHang, true, std::nullopt, {"which", "spd-say", "spd-say"}},
      {"stop, hung probe", kHang, nullptr, false, std::nullopt, {"which"}},
      {"speak, hung probe", kHang, nullptr, true, std::string("no tts backend"), {"which"}},
      // The slow probe leaves the cancel run what remains of the 2 s, not 2 s of its own.
      {"speak, slow probe and hung cancel", "1500", kHang, true, std::nullopt,
       {"which", "spd-say", "spd-say"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clear_log();
    for (auto [name, value] : {std::pair{"TALVO_FAKE_WHICH_SLEEP_MS", c.which_sleep_ms},
                               std::pair{"TALVO_FAKE_SPD_CANCEL_SLEEP_MS", c.cancel_sleep_ms}}) {
      if (value) setenv(name, value, 1);
      else unsetenv(name);
    }
    const auto start = std::chrono::steady_clock::now();
    std::optional<std::string> failure;
    if (c.speak) {
      auto spoken = speech::tts_speak("hello", std::nullopt, 1.0f);
      if (!spoken) failure = spoken.error();
    } else {
      speech::tts_stop();
    }
    const auto took = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_EQ(failure, c.failure);
    // It waited to the limit, and not much past it (a 10 s wait would be far past).
    EXPECT_GE(took, milliseconds(2000));
    EXPECT_LT(took, milliseconds(3400));

    auto logged = runs_when(c.tools.size());
    std::vector<std::string> tools;
    for (const auto& r : logged) tools.push_back(r.tool);
    ASSERT_EQ(tools, c.tools);
    if (c.tools.size() == 3) {
      EXPECT_EQ(logged[2].args, (Args{"-r", "0", "--", "hello"}));
    }
    // The hung run is gone: killed and collected, not left behind or as a zombie.
    const int hung = logged[c.which_sleep_ms && !c.cancel_sleep_ms ? 0 : 1].pid;
    errno = 0;
    EXPECT_EQ(kill(hung, 0), -1) << hung;
    EXPECT_EQ(errno, ESRCH) << hung;
  }
}

// tts_available's answer is process-wide, so each scenario runs in a child process of its own
// where nothing has asked yet. The child reports the first check that failed.
TEST_F(FakeEngine, AvailabilityIsCachedWhileSpeakAndStopFollowTheEngine) {
  auto check = [](bool ok, const char* what) {
    if (!ok) {
      std::fprintf(stderr, "failed: %s\n", what);
      std::exit(1);
    }
  };
  EXPECT_EXIT(
      {
        remove("spd-say");
        check(!speech::tts_available(), "absent at first ask");
        install("spd-say");
        check(!speech::tts_available(), "installing is not seen");
        check(runs().size() == 1, "the cached answer runs nothing");
        // speak and stop look again each time.
        check(speech::tts_speak("hi", std::nullopt, 1.0f).has_value(), "speak follows the install");
        check(runs_when(4).size() == 4, "probe, cancel and speak run");
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");

  EXPECT_EXIT(
      {
        install("spd-say");
        clear_log();
        check(speech::tts_available(), "present at first ask");
        remove("spd-say");
        check(speech::tts_available(), "removing is not seen");
        check(runs().size() == 1, "the cached answer runs nothing");
        auto spoken = speech::tts_speak("hi", std::nullopt, 1.0f);
        check(!spoken && spoken.error() == "no tts backend", "speak follows the removal");
        speech::tts_stop();
        auto logged = runs();
        check(logged.size() == 3 && logged[1].tool == "which" && logged[2].tool == "which",
              "speak and stop probe and run nothing else");
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
