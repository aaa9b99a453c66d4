#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/update/staging.h"
#include "test_support.h"

namespace update {
namespace {

using testing_support::failure_of;

namespace fs = std::filesystem;
using testing_support::base64;
using testing_support::read_file;
using testing_support::TempDirTest;
using testing_support::write_file;

class Staging : public TempDirTest {
 protected:
  std::string begin_ok(std::string_view filename, std::uint64_t total = 0) {
    auto path = begin(slot_, filename, total, std::nullopt);
    EXPECT_TRUE(path.has_value()) << path.error();
    return path.value_or("");
  }
  std::uint64_t chunk_ok(std::string_view data) {
    auto received = chunk(app_, slot_, data);
    EXPECT_TRUE(received.has_value()) << received.error();
    return received.value_or(~0ull);
  }
  StagingSlot slot_;
};

TEST_F(Staging, BeginMakesPrivateDirectoryAndEmptyFile) {
  const std::string path = begin_ok("downloads/Tool.AppImage", 10);
  EXPECT_EQ(path, (staging_dir() / "Tool.AppImage").string());
  struct stat st {};
  ASSERT_EQ(::stat(staging_dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_size, 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);  // 0666 under the umask 022
}

TEST_F(Staging, ChunksAppendInOrderAndRaiseProgressToEveryPage) {
  const std::string path = begin_ok("setup.deb", 8);
  EXPECT_EQ(chunk_ok(base64("a")), 1u);
  EXPECT_EQ(chunk_ok(base64("bcdefg")), 7u);
  EXPECT_EQ(chunk_ok(""), 7u);  // empty piece: nothing appended, still an event
  EXPECT_EQ(chunk_ok(base64("hij")), 10u);
  EXPECT_EQ(read_file(path), "abcdefghij");
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"talvo://update-progress", R"({"received":1,"total":8,"percent":13})"},
      {"talvo://update-progress", R"({"received":7,"total":8,"percent":88})"},
      {"talvo://update-progress", R"({"received":7,"total":8,"percent":88})"},
      {"talvo://update-progress", R"({"received":10,"total":8,"percent":100})"},
  };
  EXPECT_EQ(host_->events(), expected);
}

TEST_F(Staging, ChunkWithoutBeginOrWithBadTextChangesNothing) {
  EXPECT_EQ(failure_of(chunk(app_, slot_, base64("abc"))), "no download in progress");
  EXPECT_EQ(failure_of(chunk(app_, slot_, "a-b")), "bad base64");  // decoding comes first
  const std::string path = begin_ok("a.deb");
  EXPECT_EQ(chunk_ok(base64("xy")), 2u);
  EXPECT_EQ(failure_of(chunk(app_, slot_, "eHk_")), "bad base64");
  EXPECT_EQ(read_file(path), "xy");
  EXPECT_EQ(chunk_ok(base64("z")), 3u);
  EXPECT_EQ(host_->events().size(), 2u);  // none for the failures
}

TEST_F(Staging, BeginAgainStartsAnEmptyFileAndRemovesTheOneItReplaces) {
  const std::string first = begin_ok("a.deb", 3);
  chunk_ok(base64("abc"));
  const std::string same = begin_ok("x/a.deb", 5);
  EXPECT_EQ(same, first);
  EXPECT_EQ(read_file(first), "");
  EXPECT_EQ(chunk_ok(base64("d")), 1u);  // received starts over
  const std::string other = begin_ok("b.deb");
  EXPECT_FALSE(fs::exists(first)) << "the replaced staging stays behind";
  EXPECT_EQ(chunk_ok(base64("e")), 1u);
  EXPECT_EQ(read_file(other), "e");
  EXPECT_EQ(host_->events().back().second, R"({"received":1,"total":0,"percent":-1})");
  // A file that has taken the replaced one's name is not ours to remove.
  fs::remove(other);
  write_file(other, "someone else's");
  begin_ok("c.deb");
  EXPECT_EQ(read_file(other), "someone else's");
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(staging_dir())) names.insert(entry.path().filename());
  EXPECT_EQ(names, (std::set<std::string>{"b.deb", "c.deb"}));
}

// Two programs staging the same name (two windows, or a second start): each writes only into a
// file of its own, and the one whose file was taken hears so instead of adding to the other's.
TEST_F(Staging, TwoStagingsOfOneNameNeverShareAFile) {
  StagingSlot second;
  const std::string path = begin_ok("Tool.AppImage", 6);
  EXPECT_EQ(chunk_ok(base64("abc")), 3u);
  ASSERT_EQ(begin(second, "Tool.AppImage", 6, std::nullopt).value_or(""), path);
  EXPECT_EQ(chunk(app_, second, base64("xyz")).value_or(0), 3u);
  EXPECT_EQ(failure_of(chunk(app_, slot_, base64("def"))), "staging file was moved or replaced");
  EXPECT_EQ(chunk(app_, second, base64("uvw")).value_or(0), 6u);
  EXPECT_EQ(read_file(path), "xyzuvw");
}

// What was staged and never started goes when its program ends; a program that ends while
// someone else's file holds the name leaves that file alone.
TEST_F(Staging, AStagingNeverStartedIsRemovedWhenTheSlotEnds) {
  fs::path path;
  {
    StagingSlot slot;
    path = begin(slot, "Tool.AppImage", 0, std::nullopt).value_or("");
    ASSERT_EQ(chunk(app_, slot, base64("abc")).value_or(0), 3u);
  }
  EXPECT_FALSE(fs::exists(path));
  {
    StagingSlot slot;
    ASSERT_TRUE(begin(slot, "Tool.AppImage", 0, std::nullopt).has_value());  // a begin only
  }
  EXPECT_FALSE(fs::exists(path));
  {
    StagingSlot slot;
    ASSERT_TRUE(begin(slot, "Tool.AppImage", 0, std::nullopt).has_value());
    fs::remove(path);
    write_file(path, "someone else's");
  }
  EXPECT_EQ(read_file(path), "someone else's");
}

TEST_F(Staging, FailedBeginKeepsRecord) {
  const std::string path = begin_ok("a.deb");
  chunk_ok(base64("ab"));
  EXPECT_EQ(failure_of(begin(slot_, "dir/", 0, std::nullopt)), "bad installer name");
  EXPECT_EQ(failure_of(begin(slot_, "a.txt", 0, std::nullopt)), "unsupported installer kind");
  // A temporary directory that cannot be made: the error of making it.
  write_file(root_ / "plain", "x");
  fs::create_symlink(root_ / "plain", root_ / "link-to-plain");
  fs::create_symlink(root_ / "missing", root_ / "dangling");
  const std::vector<std::pair<fs::path, std::string>> cases = {
      {root_ / "plain", "Not a directory (os error 20)"},
      {root_ / "plain" / "deeper", "Not a directory (os error 20)"},
      {root_ / "link-to-plain", "Not a directory (os error 20)"},
      {root_ / "dangling", "No such file or directory (os error 2)"},
  };
  for (const auto& [tmpdir, failure] : cases) {
    ::setenv("TMPDIR", tmpdir.c_str(), 1);
    EXPECT_EQ(failure_of(begin(slot_, "b.deb", 0, std::nullopt)), failure) << tmpdir;
  }
  ::setenv("TMPDIR", root_.c_str(), 1);
  EXPECT_FALSE(fs::exists(staging_dir() / "b.deb"));
  EXPECT_EQ(chunk_ok(base64("c")), 3u);
  EXPECT_EQ(read_file(path), "abc");
}

TEST_F(Staging, TmpdirIsReadAtEveryBeginAndMissingParentsAreMade) {
  ::umask(027);
  const fs::path nested = root_ / "one" / "two";
  ::setenv("TMPDIR", (nested.string() + "/").c_str(), 1);
  EXPECT_EQ(begin_ok("a.deb"), (nested / "talvo-update" / "a.deb").string());
  struct stat st {};
  ASSERT_EQ(::stat((root_ / "one").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);  // 0777 under the umask
  ASSERT_EQ(::stat(nested.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  ASSERT_EQ(::stat((nested / "talvo-update").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ::setenv("TMPDIR", root_.c_str(), 1);
  EXPECT_EQ(begin_ok("a.deb"), (staging_dir() / "a.deb").string());
}

// Shown on the name alone: no test stages under the real /tmp, where another user's staging
// directory may stand.
TEST_F(Staging, UnsetOrEmptyTmpdirMeansSlashTmp) {
  ::unsetenv("TMPDIR");
  EXPECT_EQ(temporary_directory(), "/tmp");
  ::setenv("TMPDIR", "", 1);
  EXPECT_EQ(temporary_directory(), "/tmp");
  ::setenv("TMPDIR", root_.c_str(), 1);
  EXPECT_EQ(temporary_directory(), root_);
}

// A staging whose file is gone cannot go on: the chunk that finds it says why, and the record
// goes with it, so that every later call says there is nothing being received rather than
// repeating a file-system error.
TEST_F(Staging, AStagingFileThatIsGoneEndsTheStaging) {
  const fs::path tmp = root_ / "tmp";
  const fs::path dir = tmp / "talvo-update";
  struct Case {
    const char* what;
    std::function<void()> remove;
  };
  const std::vector<Case> cases = {
      {"the file removed", [&] { fs::remove(dir / "a.deb"); }},
      {"the temporary directory removed", [&] { fs::remove_all(tmp); }},
      {"the staging directory made a file", [&] {
         fs::remove_all(dir);
         write_file(dir, "");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::create_directories(tmp);
    ::setenv("TMPDIR", tmp.c_str(), 1);
    const std::string path = begin_ok("a.deb");
    EXPECT_EQ(chunk_ok(base64("abcd")), 4u);
    c.remove();
    EXPECT_EQ(failure_of(chunk(app_, slot_, base64("ef"))), "staging file was removed");
    EXPECT_EQ(failure_of(chunk(app_, slot_, base64("ef"))), "no download in progress");
    // A new file under the old name is not ours: nothing is written to it.
    fs::remove_all(tmp);
    fs::create_directories(dir);
    write_file(path, "");
    EXPECT_EQ(failure_of(chunk(app_, slot_, base64("g"))), "no download in progress");
    EXPECT_EQ(read_file(path), "");
    fs::remove_all(tmp);
  }
  EXPECT_EQ(host_->events().size(), cases.size());
}

TEST_F(Staging, AFileOfTheSameNamePutInPlaceIsNotOurs) {
  const std::string path = begin_ok("a.deb");
  EXPECT_EQ(chunk_ok(base64("ab")), 2u);
  fs::remove(path);
  write_file(path, "");
  EXPECT_EQ(failure_of(chunk(app_, slot_, base64("g"))), "staging file was moved or replaced");
  EXPECT_EQ(read_file(path), "");
}

// What an earlier run, or someone with our rights, left under the name cannot stop a begin nor
// take its bytes: the name is given to a new file of our own.
TEST_F(Staging, BeginReplacesWhateverHoldsTheNameWithAFileOfItsOwn) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& at, const fs::path& victim)> plant;
  };
  const std::vector<Case> cases = {
      {"the sealed file of an AppImage that was started", [](const fs::path& at, const fs::path&) {
         write_file(at, "verified");
         ::chmod(at.c_str(), 0555);
       }},
      {"the sealed file of a package that was opened", [](const fs::path& at, const fs::path&) {
         write_file(at, "verified");
         ::chmod(at.c_str(), 0444);
       }},
      {"a hard link to a file elsewhere", [](const fs::path& at, const fs::path& victim) {
         fs::create_hard_link(victim, at);
       }},
      {"a symbolic link to a file elsewhere", [](const fs::path& at, const fs::path& victim) {
         fs::create_symlink(victim, at);
       }},
      {"a symbolic link to nowhere", [](const fs::path& at, const fs::path& victim) {
         fs::create_symlink(victim.string() + ".missing", at);
       }},
  };
  // An ordinary user: root writes into a sealed file whatever its mode says.
  const std::string failures = as_ordinary_user([&] {
    std::string out;
    const fs::path victim = root_ / "victim";
    StagingSlot earlier;  // the run that made the staging directory
    if (auto made = begin(earlier, "earlier.deb", 0, std::nullopt); !made) return made.error();
    const fs::path at = staging_dir() / "Tool.AppImage";
    for (const auto& c : cases) {
      write_file(victim, "precious");
      fs::remove(at);
      c.plant(at, victim);
      StagingSlot slot;
      auto path = begin(slot, "Tool.AppImage", 0, std::nullopt);
      auto received = chunk(app_, slot, base64("new"));
      struct stat st {};
      if (!path || !received) {
        out += std::string(c.what) + ": " + (path ? received.error() : path.error()) + "\n";
      } else if (::lstat(path->c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 ||
                 (st.st_mode & 07777) != 0644 || read_file(*path) != "new") {
        out += std::string(c.what) + ": the staging file is not a new file of ours\n";
      }
      if (read_file(victim) != "precious") out += std::string(c.what) + ": the file elsewhere was changed\n";
      fs::remove(victim);
    }
    return out;
  });
  EXPECT_EQ(failures, "");
}

TEST_F(Staging, ALinkPutInPlaceAfterBeginIsNotFollowed) {
  const fs::path victim = root_ / "victim";
  write_file(victim, "precious");
  const std::string path = begin_ok("b.deb");
  fs::remove(path);
  fs::create_symlink(victim, path);
  EXPECT_EQ(failure_of(chunk(app_, slot_, base64("x"))), "staging file was moved or replaced");
  EXPECT_EQ(read_file(victim), "precious");
}

TEST_F(Staging, ChunksGoToTheFileBeginMadeWhateverThePathNamesLater) {
  const std::string path = begin_ok("a.deb");
  EXPECT_EQ(chunk_ok(base64("ab")), 2u);
  // Our directory moved aside and another one, with a file of the same name, in its place.
  fs::rename(staging_dir(), root_ / "aside");
  fs::create_directory(staging_dir());
  ::chmod(staging_dir().c_str(), 0700);
  write_file(path, "");
  EXPECT_EQ(failure_of(chunk(app_, slot_, base64("cd"))), "staging file was moved or replaced");
  EXPECT_EQ(read_file(path), "");
  EXPECT_EQ(read_file(root_ / "aside" / "a.deb"), "ab");
  // Put back, the staging goes on where it was.
  fs::remove_all(staging_dir());
  fs::rename(root_ / "aside", staging_dir());
  EXPECT_EQ(chunk_ok(base64("ef")), 4u);
  EXPECT_EQ(read_file(path), "abef");
}

TEST_F(Staging, ParentsThatSomeoneElseCanChangeAreRefused) {
  // TMPDIR is root_/parent/tmp; `parent` gets the owner and mode of each case.
  struct Case {
    const char* what;
    uid_t owner;  // 0 stands for ourselves
    mode_t mode;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"ours, others may only look", 0, 0755, true},
      {"writable by everybody", 0, 0777, false},
      {"writable by the group", 0, 0775, false},
      {"writable by everybody with the sticky bit", 0, 01777, true},
      {"another user's", 4321, 0755, false},
      {"another user's with the sticky bit", 4321, 01777, false},
  };
  const fs::path parent = root_ / "parent";
  const fs::path tmp = parent / "tmp";
  const std::string refused = "staging directory is not private: " + (tmp / "talvo-update").string();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.owner != 0 && ::geteuid() != 0) continue;  // giving a directory away needs root
    ::setenv("TMPDIR", root_.c_str(), 1);
    const std::string earlier = begin_ok("earlier.deb");
    fs::create_directories(tmp);
    ASSERT_EQ(::chown(parent.c_str(), c.owner != 0 ? c.owner : ::geteuid(), static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(::chmod(parent.c_str(), c.mode), 0);
    ::setenv("TMPDIR", tmp.c_str(), 1);
    auto path = begin(slot_, "a.deb", 0, std::nullopt);
    if (c.accepted) {
      EXPECT_TRUE(path.has_value()) << path.error();
      EXPECT_EQ(path.value_or(""), (tmp / "talvo-update" / "a.deb").string());
    } else {
      EXPECT_EQ(failure_of(path), refused);
      EXPECT_FALSE(fs::exists(tmp / "talvo-update"));
      EXPECT_EQ(chunk_ok(base64("z")), 1u);  // the record is still the earlier one
      EXPECT_EQ(read_file(earlier), "z");
    }
    fs::remove_all(parent);
  }
}

TEST_F(Staging, TmpdirThroughALinkStagesWhereTheLinkLeads) {
  // What is checked and handed on is the real place, not a link that someone could turn.
  fs::create_directory(root_ / "real");
  fs::create_directory_symlink(root_ / "real", root_ / "link");
  ::setenv("TMPDIR", (root_ / "link").c_str(), 1);
  EXPECT_EQ(begin_ok("a.deb"), (root_ / "real" / "talvo-update" / "a.deb").string());
}

TEST_F(Staging, BeginRefusesATotalTheDiskCannotHold) {
  const std::string earlier = begin_ok("a.deb");
  EXPECT_EQ(chunk_ok(base64("ab")), 2u);
  auto refused = begin(slot_, "b.deb", UINT64_MAX, std::nullopt);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().starts_with("not enough free space for the installer: 18446744073709551615 bytes "
                                          "announced, "))
      << refused.error();
  EXPECT_TRUE(refused.error().ends_with(" bytes free in " + staging_dir().string())) << refused.error();
  EXPECT_FALSE(fs::exists(staging_dir() / "b.deb"));
  EXPECT_EQ(chunk_ok(base64("c")), 3u);  // the record is the earlier one
  EXPECT_EQ(read_file(earlier), "abc");
}

TEST_F(Staging, StagingDirectoryMustBePrivate) {
  const std::string refused = "staging directory is not private: " + staging_dir().string();
  const fs::path elsewhere = root_ / "elsewhere";
  fs::create_directory(elsewhere);
  ::chmod(elsewhere.c_str(), 0700);

  fs::create_directory_symlink(elsewhere, staging_dir());  // a link to a private directory
  EXPECT_EQ(failure_of(begin(slot_, "a.deb", 0, std::nullopt)), refused);
  EXPECT_TRUE(fs::is_empty(elsewhere));
  fs::remove(staging_dir());

  write_file(staging_dir(), "");  // not a directory at all
  EXPECT_EQ(failure_of(begin(slot_, "a.deb", 0, std::nullopt)), refused);
  fs::remove(staging_dir());

  for (mode_t mode : {0770, 0707, 0777, 01777}) {
    fs::create_directory(staging_dir());
    ::chmod(staging_dir().c_str(), mode);
    EXPECT_EQ(failure_of(begin(slot_, "a.deb", 0, std::nullopt)), refused) << std::oct << mode;
    fs::remove(staging_dir());
  }

  fs::create_directory(staging_dir());
  ::chmod(staging_dir().c_str(), 0755);  // others may look, not write
  EXPECT_TRUE(begin(slot_, "a.deb", 0, std::nullopt).has_value());
  EXPECT_EQ(chunk(app_, slot_, "").value_or(1), 0u);
}

TEST_F(Staging, ForeignOwnedStagingDirectoryIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a directory away";
  fs::create_directory(staging_dir());
  ::chmod(staging_dir().c_str(), 0700);
  ASSERT_EQ(::chown(staging_dir().c_str(), 4321, 4321), 0);
  EXPECT_EQ(failure_of(begin(slot_, "a.deb", 0, std::nullopt)),
            "staging directory is not private: " + staging_dir().string());
  EXPECT_FALSE(fs::exists(staging_dir() / "a.deb"));
}

// One account's update leaves its staging directory in the "/tmp" every account shares: another
// account's program stages in its own cache instead, and refuses only without one.
TEST_F(Staging, AnotherAccountsStagingDirectorySendsTheStagingToTheCache) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a directory away";
  fs::create_directory(staging_dir());
  ::chmod(staging_dir().c_str(), 0700);
  ASSERT_EQ(::chown(staging_dir().c_str(), 4321, 4321), 0);
  const fs::path cache = root_ / "cache";
  const char* old_cache = std::getenv("XDG_CACHE_HOME");
  const std::optional<std::string> kept = old_cache ? std::optional<std::string>(old_cache) : std::nullopt;
  ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
  {
    StagingSlot slot("io.talvo.test");
    auto path = begin(slot, "a.deb", 0, std::nullopt);
    EXPECT_EQ(path.value_or(path.error()), (cache / "io.talvo.test" / "talvo-update" / "a.deb").string());
  }
  if (kept) ::setenv("XDG_CACHE_HOME", kept->c_str(), 1); else ::unsetenv("XDG_CACHE_HOME");
  EXPECT_TRUE(fs::is_empty(staging_dir()));
}

TEST_F(Staging, FailedEventDoesNotFailChunk) {
  begin_ok("a.deb", 2);
  host_->throw_on_emit = true;
  EXPECT_EQ(chunk_ok(base64("ab")), 2u);
  EXPECT_EQ(host_->events().size(), 1u);
}

TEST_F(Staging, PoisonedSlotRefusesEveryCommand) {
  const std::string first = begin_ok("a.deb");
  chunk_ok(base64("ab"));
  EXPECT_THROW((void)slot_.with_lock([](std::optional<StagingRecord>&) -> int { throw std::runtime_error("boom"); }),
               std::runtime_error);
  EXPECT_TRUE(slot_.poisoned());
  EXPECT_EQ(failure_of(chunk(app_, slot_, base64("c"))), "state poisoned");
  EXPECT_EQ(failure_of(chunk(app_, slot_, "!")), "bad base64");
  EXPECT_EQ(read_file(first), "ab");
  // Begin finds the mark before any file work: it neither takes a name nor leaves a file.
  write_file(staging_dir() / "b.deb", "old");
  EXPECT_EQ(failure_of(begin(slot_, "b.deb", 0, std::nullopt)), "state poisoned");
  EXPECT_EQ(read_file(staging_dir() / "b.deb"), "old");
  EXPECT_EQ(failure_of(begin(slot_, "c.deb", 0, std::nullopt)), "state poisoned");
  EXPECT_FALSE(fs::exists(staging_dir() / "c.deb"));
  EXPECT_TRUE(host_->events().size() == 1u);
}

TEST_F(Staging, ResultPathIsValidUtf8) {
  ::setenv("TMPDIR", (root_ / "t\xFFmp").c_str(), 1);
  EXPECT_EQ(begin_ok("a.deb"), (root_ / "t\xEF\xBF\xBDmp" / "talvo-update" / "a.deb").string());
  EXPECT_TRUE(fs::exists(root_ / "t\xFFmp" / "talvo-update" / "a.deb"));
  EXPECT_EQ(chunk_ok(base64("q")), 1u);  // the record keeps the real path
  EXPECT_EQ(read_file(root_ / "t\xFFmp" / "talvo-update" / "a.deb"), "q");
}

}  // namespace
}  // namespace update
