/*
 * Runs the update installer end to end against real files and processes, with a shell script in
 * the installer's place. A test stages bytes through begin and chunk, signs them with minisign,
 * calls install and then looks at the answer, the file's mode, the marker the script leaves and
 * the exit requests the recording host collected. The staging slot carries the state between those
 * calls, so their order matters: begin, chunks, install. Further tests cover what happens to the
 * slot after failures, and the delayed exit by itself, partly in child processes.
 */
#include <glib.h>
#include <pthread.h>
#include <sys/resource.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "signing.h"
#include "src/update/install.h"
#include "src/update/staging.h"
#include "test_support.h"
#include "tests/support/log_lines.h"

namespace update {
namespace {

namespace fs = std::filesystem;
using namespace testing_support;
using namespace std::chrono_literals;

// A fake installer: a shell script that records its arguments in $MARKER.
constexpr std::string_view kScript = "#!/bin/sh\nprintf '%s|' \"$0\" \"$@\" > \"$MARKER.tmp\"\nmv \"$MARKER.tmp\" \"$MARKER\"\n";

using test_support::LogLines;

// Gives each test a fresh staging slot, a private bin directory at the front of PATH and a MARKER
// variable. Both variables are set in this process's environment, from which the started script
// gets the place to write its record.
class Install : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    marker_ = root_ / "marker";
    bin_ = root_ / "bin";
    fs::create_directory(bin_);
    ::setenv("MARKER", marker_.c_str(), 1);
    const char* path = std::getenv("PATH");
    // Copied into a string before PATH is set again, since the pointer from getenv may not outlive
    // a change to the environment. An unset PATH counts as empty.
    old_path_ = path ? path : "";
    ::setenv("PATH", (bin_.string() + ":" + old_path_).c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", old_path_.c_str(), 1);
    ::unsetenv("MARKER");
    TempDirTest::TearDown();
  }

  // The signature text of `content`, signed as a file outside the staging directory.
  std::string signature_of(std::string_view content, std::string_view key = "test", Form form = Form::Prehashed,
                           std::optional<std::string_view> trusted = std::nullopt) {
    const fs::path file = root_ / "to-sign";
    write_file(file, content);
    std::string sig = sign(file, key, form, trusted);
    // A non-fatal check, because the ASSERT macros return without a value and so cannot be used in
    // a function that returns a string. The same holds in stage.
    EXPECT_FALSE(sig.empty()) << "minisign could not sign";
    return sig;
  }

  // begin + chunks of `content`; answers the staging path.
  std::string stage(std::string_view filename, std::string_view content, std::optional<std::string> sig,
                    std::uint64_t total) {
    auto path = begin(slot_, filename, total, std::move(sig));
    // The text after << is evaluated only when the check fails, so error() is not called on a
    // result that holds a path.
    EXPECT_TRUE(path.has_value()) << path.error();
    // Seven bytes at a time: the 76-byte script goes as ten chunks of seven and one of six. Empty
    // content sends no chunk at all.
    for (std::size_t at = 0; at < content.size(); at += 7) {
      auto received = chunk(app_, slot_, base64(content.substr(at, 7)));
      EXPECT_TRUE(received.has_value()) << received.error();
    }
    return path.value_or("");
  }

  // Polls every 10 ms until the limit. The script writes to a temporary name and then renames it,
  // so once the marker exists its text is complete. Running out of time gives nullopt, which
  // callers turn into "none" so that a comparison fails readably.
  std::optional<std::string> wait_for_marker(std::chrono::milliseconds limit = 5s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (fs::exists(marker_)) return read_file(marker_);
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }

  // Since bin_ comes first on PATH, the script is found ahead of a real program of the same name.
  // It records its own path and then its arguments.
  void fake_program(std::string_view name) {
    const fs::path program = bin_ / name;
    write_file(program, kScript);
    ::chmod(program.c_str(), 0755);
  }

  StagingSlot slot_;
  fs::path marker_, bin_;
  std::string old_path_;
  // Has to stay above key_: members are initialised in the order they are declared, and key_ is
  // built from this line.
  const std::string key_line_ = pubkey_line("test");
  // Earlier than the signing time minisign writes into the signatures made here.
  const SigningKey key_{key_line_, 1700000000};
};

// The complete good path: the answer arrives first, the installer runs, and a single exit request
// with code 0 follows later.
TEST_F(Install, SignedAppImageStartsAndExitFollowsTheAnswer) {
  ::umask(077);  // the umask plays no part in the mode set before the start
  const std::string path = stage("dl/Tool.AppImage", kScript, signature_of(kScript), kScript.size());
  const auto before = std::chrono::steady_clock::now();
  auto answer = install(app_, slot_, key_);
  const auto answered = std::chrono::steady_clock::now();
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(*answer, path);
  EXPECT_TRUE(host_->exits().empty()) << "the answer comes before the exit";

  // The script prints $0 and then its arguments, each followed by a bar. The path and one bar
  // therefore mean it was started by its staging path with no arguments.
  EXPECT_EQ(wait_for_marker().value_or("none"), path + "|");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0555u);  // runnable, and no longer writable
  EXPECT_EQ(read_file(path), kScript);  // neither removed nor changed

  auto exit = host_->wait_for_exit(5s);
  ASSERT_TRUE(exit.has_value()) << "no exit request";
  EXPECT_EQ(exit->code, 0);
  // The clock was read before install was called, so this span also includes the verifying and
  // starting. It is a lower bound on the wait, not a measure of the delay itself.
  EXPECT_GE(exit->at - before, 900ms);
  EXPECT_GT(exit->at, answered);
  EXPECT_EQ(host_->cleanups(), 0);
  // Leaves time for a second exit request to show up before they are counted.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(host_->exits().size(), 1u);
}

// The kind is taken from the file name's ending whatever its case. The total of 0 announces no
// size, so the announced-size check does not apply.
TEST_F(Install, LegacySignatureAndUpperCaseKindAlsoStart) {
  const std::string path = stage("TOOL.APPIMAGE", kScript, signature_of(kScript, "test", Form::Legacy), 0);
  auto answer = install(app_, slot_, key_);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(wait_for_marker().value_or("none"), path + "|");
}

// A package is not run itself but passed to xdg-open, so the marker starts with the fake opener's
// path and has the staged file as its one argument.
TEST_F(Install, DebianPackageGoesToXdgOpen) {
  fake_program("xdg-open");
  const std::string content = "!<arch>\ndebian-binary\n";
  const std::string path = stage("tool_1.0_amd64.deb", content, signature_of(content), content.size());
  auto answer = install(app_, slot_, key_);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(wait_for_marker().value_or("none"), (bin_ / "xdg-open").string() + "|" + path + "|");
  EXPECT_TRUE(host_->wait_for_exit(5s).has_value());
}

TEST_F(Install, StartFailuresScheduleNoExit) {
  // A staged .exe or .msi has no execute bit; a .deb finds no xdg-open on this PATH.
  const std::string content = "MZ not really a program";
  // The content is the same for all three names, so one signature serves them all. It verifies,
  // which leaves the start itself as the step that fails.
  const std::string sig = signature_of(content);
  ::setenv("PATH", bin_.c_str(), 1);
  for (const char* name : {"Setup.exe", "pkg.MSI"}) {
    stage(name, content, sig, content.size());
    EXPECT_EQ(failure_of(install(app_, slot_, key_)), "Permission denied (os error 13)") << name;
  }
  stage("a.deb", content, sig, 0);
  EXPECT_EQ(failure_of(install(app_, slot_, key_)), "No such file or directory (os error 2)");
  // Longer than the delay before an exit request, so a wrongly scheduled one would have been
  // recorded by now. Other tests here wait the same 1200 ms for the same reason.
  std::this_thread::sleep_for(1200ms);
  EXPECT_TRUE(host_->exits().empty());
  EXPECT_FALSE(fs::exists(marker_));
}

// Follows the order of the checks: a staging must exist, the size on disk must match what was
// received, then the announced total must match, and only then do the key and signature count.
// Each step stages again, which replaces the previous staging.
TEST_F(Install, CompletenessIsCheckedFirst) {
  EXPECT_EQ(failure_of(install(app_, slot_, key_)), "no download in progress");
  const std::string sig = signature_of(kScript);
  // Right after begin: the file is empty, whatever the total.
  for (std::uint64_t total : {0ull, 10ull}) {
    ASSERT_TRUE(begin(slot_, "Tool.AppImage", total, sig).has_value());
    EXPECT_EQ(failure_of(install(app_, slot_, key_)), "incomplete download");
  }
  // More than announced.
  std::string path = stage("Tool.AppImage", kScript, sig, kScript.size() - 1);
  EXPECT_EQ(failure_of(install(app_, slot_, key_)), "size mismatch");
  // Less than announced.
  path = stage("Tool.AppImage", kScript, sig, kScript.size() + 1);
  EXPECT_EQ(failure_of(install(app_, slot_, key_)), "size mismatch");
  // Changed from outside: the size no longer matches what was received.
  path = stage("Tool.AppImage", kScript, sig, kScript.size());
  // Adds 12 bytes behind the slot's back: 88 are on disk while 76 were received. The announced
  // total still agrees with the received count, so only a look at the file itself can notice.
  write_file(path, std::string(kScript) + "\necho extra\n");
  EXPECT_EQ(failure_of(install(app_, slot_, key_)), "incomplete download");
  // Gone: the staging has ended, and says so.
  fs::remove(path);
  EXPECT_EQ(failure_of(install(app_, slot_, key_)), "staging file was removed");
  EXPECT_EQ(failure_of(install(app_, slot_, key_)), "no download in progress");
  // With total 0 only the size on disk counts; then the key decides.
  stage("Tool.AppImage", kScript, sig, 0);
  // Only the key text is empty here. The same staging then installs with the full key, which shows
  // that the refusal changed nothing.
  EXPECT_EQ(failure_of(install(app_, slot_, {"", key_.not_before})), "no update signing key configured");
  // A failed install leaves the staging usable: it can still succeed.
  auto answer = install(app_, slot_, key_);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_TRUE(wait_for_marker().has_value());
}

TEST_F(Install, NothingUnverifiedIsStarted) {
  const std::string content(kScript);
  // Replaces the character just before the final newline. The length stays 76, so the size checks
  // pass and only the signature can tell the difference.
  const std::string flipped = std::string(content).replace(content.size() - 2, 1, "X");
  struct Case {
    const char* what;
    std::string staged;
    std::optional<std::string> sig;
    SigningKey key;
    std::string failure;
  };
  // The time limit in key_ is 1700000000, so a trusted comment stamped 1699999999 is one second
  // too early. The last row turns this round: an ordinary signature against a limit far later than
  // its signing time.
  const std::vector<Case> cases = {
      {"no key", content, signature_of(content), {"", key_.not_before}, "no update signing key configured"},
      {"missing", content, std::nullopt, key_, "missing update signature"},
      {"garbled", content, "untrusted comment: \nRWQ\ntrusted comment: \nAA==\n", key_, "bad update signature"},
      {"other key", content, signature_of(content, "other"), key_, "bad update signature"},
      {"another file's", content, signature_of("echo other\n"), key_, "update signature does not verify"},
      {"flipped byte", flipped, signature_of(content), key_, "update signature does not verify"},
      {"truncated", content.substr(0, 20), signature_of(content), key_, "update signature does not verify"},
      {"signed before the earliest time", content,
       signature_of(content, "test", Form::Prehashed, "timestamp:1699999999\tfile:Tool.AppImage\thashed"), key_,
       "update is older than this version"},
      {"signed at no stated time", content, signature_of(content, "test", Form::Prehashed, "nightly"), key_,
       "update signature has no timestamp"},
      {"a fresh signature, a later build", content, signature_of(content), {key_line_, 4102444800},
       "update is older than this version"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The announced total is the size of the bytes really staged, even for the truncated row with
    // its 20 bytes. No row is stopped by a size check, and the failure comes from the key, the
    // signature or its time.
    const std::string path = stage("Tool.AppImage", c.staged, c.sig, c.staged.size());
    EXPECT_EQ(failure_of(install(app_, slot_, c.key)), c.failure);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The execute bits must still be off after the refusal; a file made runnable before the
    // signature was checked and left that way would show here.
    EXPECT_EQ(st.st_mode & 0111, 0u) << "made executable before it verified";
  }
  std::this_thread::sleep_for(1200ms);
  EXPECT_FALSE(fs::exists(marker_));
  EXPECT_TRUE(host_->exits().empty());
}

// Once an installer has started, the slot stays closed: begin, chunk and install all give the same
// refusal, under the same file name or a new one. The running installer may still be reading its
// file, so the bytes must not change.
TEST_F(Install, AfterAStartedInstallerTheStagingIsFinished) {
  const std::string path = stage("Tool.AppImage", kScript, signature_of(kScript), kScript.size());
  ASSERT_TRUE(install(app_, slot_, key_).has_value());
  ASSERT_TRUE(wait_for_marker().has_value());
  // Counted after staging and installing, so the comparison at the end shows that the refused
  // calls sent no further event.
  const std::size_t events = host_->events().size();
  const std::string already = "an update is already being installed";
  EXPECT_EQ(failure_of(begin(slot_, "Tool.AppImage", 0, std::nullopt)), already);
  EXPECT_EQ(failure_of(begin(slot_, "other.deb", 0, std::nullopt)), already);
  EXPECT_EQ(failure_of(chunk(app_, slot_, base64("echo evil\n"))), already);
  EXPECT_EQ(failure_of(install(app_, slot_, key_)), already);
  EXPECT_EQ(read_file(path), kScript);
  EXPECT_FALSE(fs::exists(staging_dir() / "other.deb"));
  // Not through a new opening either: the file has no write bits left.
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0222, 0u);
  EXPECT_EQ(host_->events().size(), events);
}

TEST_F(Install, WhatStartsIsTheFileTheChunksWrote) {
  // Between the last chunk and the install, the path comes to name another file with the signed
  // bytes: verifying that would pass, and the opener would open a file someone else controls.
  const std::string unsigned_bytes = std::string(kScript).replace(0, 9, "#!/bin/rm");
  // Each row changes what the path leads to after the last chunk. In the first, the chunks carried
  // "#!/bin/rm" instead of "#!/bin/sh", which has the same length, so the received size gives
  // nothing away.
  struct Case {
    const char* what;
    std::string chunked;
    bool move_directory;  // the staging directory itself is moved aside, not just the file
  };
  const std::vector<Case> cases = {
      {"the file replaced, the chunks having written unsigned bytes", unsigned_bytes, false},
      {"the file replaced by a copy of what the chunks wrote", std::string(kScript), false},
      {"the directory swapped for one holding a signed copy", std::string(kScript), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = stage("Tool.AppImage", c.chunked, signature_of(kScript), kScript.size());
    if (c.move_directory) {
      // Renaming moves the directory together with the file the chunks wrote, so that file still
      // exists under another path. A new directory then takes the old name.
      fs::remove_all(root_ / "aside");
      fs::rename(staging_dir(), root_ / "aside");
      fs::create_directory(staging_dir());
      ::chmod(staging_dir().c_str(), 0700);
    } else {
      fs::remove(path);
    }
    // The file now at the path holds exactly the signed bytes at the announced size. Content
    // checks alone would accept it, so the refusal has to rest on its not being the file that was
    // written.
    write_file(path, kScript);
    EXPECT_EQ(failure_of(install(app_, slot_, key_)), "staging file was moved or replaced");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0111, 0u);
  }
  std::this_thread::sleep_for(1200ms);
  EXPECT_FALSE(fs::exists(marker_));
  EXPECT_TRUE(host_->exits().empty());
}

TEST_F(Install, FailedInstallsLeaveTheStagingAsItWas) {
  // A signature that does not verify, then a start that fails: after each the file has its
  // mode back and takes further chunks, and a later install can still succeed.
  const std::string first = std::string(kScript).substr(0, 20);
  const std::string rest = std::string(kScript).substr(20);
  const std::string sig = signature_of(kScript);
  const std::string path = stage("Tool.AppImage", first, sig, 0);
  // Only the first 20 of 76 bytes are staged. With a total of 0 that passes the size checks and
  // fails at the signature.
  EXPECT_EQ(failure_of(install(app_, slot_, key_)), "update signature does not verify");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  // chunk answers the running total, 20 + 56 = 76, which shows that the new bytes were appended to
  // the ones already there.
  EXPECT_EQ(chunk(app_, slot_, base64(rest)).value_or(0), kScript.size());

  ::setenv("PATH", bin_.c_str(), 1);
  const std::string exe = stage("Setup.exe", kScript, sig, 0);
  EXPECT_EQ(failure_of(install(app_, slot_, key_)), "Permission denied (os error 13)");
  ASSERT_EQ(::stat(exe.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(chunk(app_, slot_, base64("#")).value_or(0), kScript.size() + 1);
  EXPECT_EQ(read_file(exe), std::string(kScript) + "#");
  // The extra "#" was accepted as a 77th byte, so the signature that verified a moment ago no
  // longer does. The content is checked again on each install.
  EXPECT_EQ(failure_of(install(app_, slot_, key_)), "update signature does not verify");

  ::setenv("PATH", (bin_.string() + ":" + old_path_).c_str(), 1);
  stage("Tool.AppImage", kScript, sig, 0);
  auto answer = install(app_, slot_, key_);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  // The path from the first staging still applies, because the same file name leads to the same
  // staging path.
  EXPECT_EQ(wait_for_marker().value_or("none"), path + "|");
  EXPECT_TRUE(host_->wait_for_exit(5s).has_value());
}

// A support person reads how each install ended; never the signature or what the page sent.
TEST_F(Install, TheLogSaysWhatBecameOfEachInstall) {
  LogLines& log = LogLines::get();
  // The log collector is shared by the whole process, so lines from earlier tests have to go
  // before the exact comparison below.
  log.clear();
  fake_program("xdg-open");
  const std::string sig = signature_of(kScript);
  const std::string deb = stage("dl/Tool_1.1.deb", kScript, sig, 0);
  EXPECT_EQ(failure_of(install(app_, slot_, {"", key_.not_before})), "no update signing key configured");
  const std::string path = stage("dl/Tool.AppImage", kScript, sig, 0);
  ASSERT_TRUE(install(app_, slot_, key_).has_value());
  const std::vector<std::string> expected = {
      "update: install refused: no update signing key configured",
      "update: Tool.AppImage verified",
      "update: installer started: " + path,
  };
  EXPECT_EQ(log.starting("update:"), expected);
  EXPECT_TRUE(wait_for_marker().has_value());
  // Without this, the wait at the end would find the first installer's marker and return before
  // the fake opener had run.
  fs::remove(marker_);

  // slot_ is finished after its started installer and would refuse another begin, so the second
  // install needs a slot of its own. The name lacks "dl/" yet gives the same path as before, since
  // the directory part is dropped.
  StagingSlot other;
  ASSERT_TRUE(begin(other, "Tool_1.1.deb", 0, sig).has_value());
  ASSERT_TRUE(chunk(app_, other, base64(kScript)).has_value());
  ASSERT_TRUE(install(app_, other, key_).has_value());
  EXPECT_EQ(log.starting("update:").back(), "update: installer handed to xdg-open: " + deb);
  for (const std::string& line : log.all()) {
    // "comment" stands in a signature's text, and the nine characters are the script's opening
    // "#!/bin/sh". Either one in a log line would mean that signature or content had leaked into
    // it.
    for (std::string_view part : {std::string_view("comment"), std::string_view(kScript.substr(0, 9))}) {
      EXPECT_EQ(line.find(part), std::string::npos) << line;
    }
  }
  EXPECT_TRUE(wait_for_marker().has_value());
}

// The program ends after a started installer; the installer still reads its file.
TEST_F(Install, AStartedInstallersFileOutlivesTheProgram) {
  const std::string sig = signature_of(kScript);
  std::string path;
  {
    // The slot lives only in this block, as it would in a program that ends. The file is read
    // after the slot is destroyed, to show that its destruction leaves a started installer's file
    // in place.
    StagingSlot slot;
    path = begin(slot, "Tool.AppImage", 0, sig).value_or("");
    ASSERT_TRUE(chunk(app_, slot, base64(kScript)).has_value());
    ASSERT_TRUE(install(app_, slot, key_).has_value());
  }
  EXPECT_EQ(read_file(path), kScript);
  ASSERT_TRUE(wait_for_marker().has_value());
  EXPECT_TRUE(host_->wait_for_exit(5s).has_value());
}

// What closing the window asks about: an installer begun and not started.
TEST_F(Install, StagedNotInstalledFollowsTheRecord) {
  EXPECT_FALSE(staged_not_installed(slot_));  // nothing begun
  const std::string sig = signature_of(kScript);
  stage("Tool.AppImage", std::string(kScript).substr(0, 20), sig, 0);
  EXPECT_TRUE(staged_not_installed(slot_));
  EXPECT_EQ(failure_of(install(app_, slot_, key_)), "update signature does not verify");
  EXPECT_TRUE(staged_not_installed(slot_));  // a failed install keeps it
  EXPECT_EQ(chunk(app_, slot_, base64(std::string(kScript).substr(20))).value_or(0), kScript.size());
  ASSERT_TRUE(install(app_, slot_, key_).has_value());
  EXPECT_FALSE(staged_not_installed(slot_));  // started: the program ends by itself
  ASSERT_TRUE(wait_for_marker().has_value());
  EXPECT_TRUE(host_->wait_for_exit(5s).has_value());
}

TEST_F(Install, AStagingFileThatIsGoneIsNothingStaged) {
  const std::string path = stage("Tool.AppImage", kScript, signature_of(kScript), 0);
  ASSERT_TRUE(staged_not_installed(slot_));
  fs::remove(path);
  EXPECT_FALSE(staged_not_installed(slot_));
  // Puts the signed bytes back under the old name. The answer stays false, because the record
  // stands for the file that was created, not for its name or content.
  write_file(path, kScript);  // another file under the name is not ours either
  EXPECT_FALSE(staged_not_installed(slot_));
}

TEST_F(Install, PoisonedSlotHasNothingStaged) {
  stage("Tool.AppImage", kScript, signature_of(kScript), 0);
  // An exception thrown while the slot is locked poisons it. The staging beforehand matters: the
  // false below then comes from the poisoning, not from an empty slot.
  EXPECT_THROW((void)slot_.with_lock([](std::optional<StagingRecord>&) -> int { throw std::runtime_error("x"); }),
               std::runtime_error);
  EXPECT_FALSE(staged_not_installed(slot_));
}

TEST_F(Install, PoisonedSlotRefusesInstall) {
  stage("Tool.AppImage", kScript, signature_of(kScript), 0);
  EXPECT_THROW((void)slot_.with_lock([](std::optional<StagingRecord>&) -> int { throw std::runtime_error("x"); }),
               std::runtime_error);
  EXPECT_EQ(failure_of(install(app_, slot_, key_)), "state poisoned");
}

TEST_F(Install, DelayedExitSleepsThroughSignals) {
  struct sigaction action {};
  // An empty handler rather than ignoring the signal: an ignored signal would not interrupt a
  // sleep, and the default action would end the process.
  action.sa_handler = +[](int) {};
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: an interrupted sleep returns early
  struct sigaction old {};
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &old), 0);
  const auto before = std::chrono::steady_clock::now();
  schedule_delayed_exit(app_);
  // Blocked here after the exit thread has started with it unblocked, so the signals land there.
  sigset_t usr1;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  sigset_t old_mask;
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &usr1, &old_mask), 0);
  // Up to 40 signals, at least 20 ms apart, fall within the delay. If a signal cut the sleep short
  // without its being resumed, the request would come well before the 900 ms checked below.
  for (int i = 0; i < 40 && host_->exits().empty(); ++i) {
    ::kill(::getpid(), SIGUSR1);
    std::this_thread::sleep_for(20ms);
  }
  auto exit = host_->wait_for_exit(5s);
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::sigaction(SIGUSR1, &old, nullptr);
  // Checked after the mask and the handler are restored, because a failing ASSERT leaves the test
  // at once and would carry both into later tests.
  ASSERT_TRUE(exit.has_value());
  EXPECT_GE(exit->at - before, 900ms);
}

TEST_F(Install, WithoutThreadsTheMainLoopDoesTheWaiting) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "an address-space limit and the address sanitizer do not mix";
#endif
  // No room for another thread's stack: the thread cannot start, and the exit request comes
  // from a timeout on the main loop of this, the calling, thread.
  struct LoopHost : RecordingHost {
    std::thread::id caller = std::this_thread::get_id();
    bool request_exit(int code) override {
      std::fprintf(stderr, "exit %d on the %s\n", code,
                   std::this_thread::get_id() == caller ? "calling thread" : "other thread");
      // _Exit does not promise to flush open streams, and the parent process matches on this text.
      // It also skips destructors and exit handlers, so the child ends right here.
      std::fflush(stderr);
      std::_Exit(0);
    }
  };
  // In this style the child starts the test binary afresh and runs this test again up to the
  // statement, instead of continuing from a fork of a process that may already have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The first number in statm is the process's size in pages. The limit is that size plus 1 MiB,
  // too little for a usual thread stack. The loop runs the main context for up to five seconds; if
  // no request comes, exit code 3 fails the test.
  EXPECT_EXIT(
      {
        remove_folder_in_death_test();
        auto host = std::make_shared<LoopHost>();
        const shell::AppHandle app(host);
        const auto before = std::chrono::steady_clock::now();
        std::ifstream statm("/proc/self/statm");
        unsigned long pages = 0;
        statm >> pages;
        const rlim_t limit = pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (1 << 20);
        struct rlimit rl {};
        rl.rlim_cur = rl.rlim_max = limit;
        ::setrlimit(RLIMIT_AS, &rl);
        schedule_delayed_exit(app);
        while (std::chrono::steady_clock::now() - before < 5s) {
          // The FALSE keeps the call from blocking, so the five-second deadline is still looked at
          // when no event is ready.
          if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(5ms);
        }
        std::exit(3);
      },
      ::testing::ExitedWithCode(0), "exit 0 on the calling thread");
}

TEST_F(Install, UndeliverableExitCleansUpAndEndsTheProcess) {
  // The exit happens in a child process of the death test; its clean-up shows on stderr.
  struct ReportingHost : RecordingHost {
    // Answering false tells the caller that the request was not taken. The delayed exit then has
    // to run the clean-up and end the process with code 0 itself; otherwise the child reaches exit
    // code 3 after ten seconds.
    bool request_exit(int) override { return false; }
    void cleanup_before_exit() override { std::fputs("cleaned up\n", stderr); }
  };
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        remove_folder_in_death_test();
        schedule_delayed_exit(shell::AppHandle(std::make_shared<ReportingHost>()));
        std::this_thread::sleep_for(10s);
        std::exit(3);
      },
      ::testing::ExitedWithCode(0), "cleaned up");
}

}  // namespace
}  // namespace update
