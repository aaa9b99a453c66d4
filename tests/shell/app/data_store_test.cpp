/*
 * Runs the shell::data functions on real files: making private directories, refusing bad
 * identifiers, and checking a cookie database that is missing, sound, damaged or locked. Each test
 * works in its own scratch directory, which the base fixture makes and removes. The database
 * fixture builds on it and runs python3 to create, damage, count and lock the cookies. Most checks
 * compare the state on disk and the exact error or log text, so a change of wording in the code
 * under test shows here.
 */
#include "shell/app/data_store.h"
#include "tests/support/log_lines.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <vector>
#include <fstream>
#include <future>
#include <thread>
#include <functional>
#include <optional>
#include <string>

namespace {
namespace fs = std::filesystem;
using test_support::LogLines;

// Follows links, so for a link it answers the mode of the directory behind it. If stat fails the
// expectation is recorded and the zeroed struct gives mode 0.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  // Keeps the set-id and sticky bits: a directory left at 02700 must not pass for 0700.
  return st.st_mode & 07777;
}

// Replaces what the file held. The stream is a temporary, so the text is written out and the file
// closed before this returns.
void write_file(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  // A file that cannot be opened reads as an empty string, not as an error.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A scratch directory per test, removed with all it holds; umask 022, as a desktop session has.
class DataStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // An array and not a pointer to a literal, because mkdtemp writes the name it chose over the
    // X's.
    char pattern[] = "/tmp/talvo-data-store-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    // Under 022 a directory made with the usual 0777 comes out as 0755, so a result of 0700 shows
    // that the code under test asked for it. The umask belongs to the whole process, hence the
    // restore in TearDown.
    old_umask_ = ::umask(022);
  }
  void TearDown() override {
    ::umask(old_umask_);
    std::error_code ignored;
    // A test may leave a directory its owner cannot write to, such as "locked" at 0500, and its
    // entries could not be removed. The rights are added to each entry before the walk goes down
    // into it.
    for (const auto& entry : fs::recursive_directory_iterator(root_, ignored)) {
      // Setting permissions would follow the link and change its target, or fail on a dangling
      // one.
      if (!entry.is_symlink()) {
        fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
      }
    }
    fs::remove_all(root_, ignored);
  }
  fs::path root_;
  // googletest calls TearDown even when SetUp stops at mkdtemp, and this is the umask it then
  // sets.
  mode_t old_umask_ = 022;
};

TEST_F(DataStore, PrivateDirectories) {
  // Root passes the permission checks that the locked parent relies on, and only root may give a
  // directory to another user, so each of these two cases runs under one kind of user only.
  const bool root = ::geteuid() == 0;
  struct Case {
    const char* name;
    // Builds what is there before; answers the path to make.
    std::function<fs::path(const fs::path&)> before;
    std::optional<std::string> failure;  // nullopt: made, and 0700
    bool runs = true;
  };
  const Case cases[] = {
      {"missing, with missing parents", [](const fs::path& r) { return r / "a" / "b" / "c"; },
       std::nullopt},
      {"existing and open to all, with a file of the user's",
       [](const fs::path& r) {
         fs::create_directory(r / "d");
         ::chmod((r / "d").c_str(), 0755);
         write_file(r / "d" / "notes.txt", "mine");
         return r / "d";
       },
       std::nullopt},
      {"existing with the set-group-id bit",
       [](const fs::path& r) {
         fs::create_directory(r / "d");
         ::chmod((r / "d").c_str(), 02700);
         return r / "d";
       },
       std::nullopt},
      {"a link to a directory of ours elsewhere",
       [](const fs::path& r) {
         fs::create_directory(r / "elsewhere");
         ::chmod((r / "elsewhere").c_str(), 0755);
         // The mode is later read through the link, so "elsewhere" itself has to go from 0755 to
         // 0700.
         fs::create_directory_symlink(r / "elsewhere", r / "d");
         return r / "d";
       },
       std::nullopt},
      {"a file in its place",
       [](const fs::path& r) {
         write_file(r / "d", "x");
         return r / "d";
       },
       "Not a directory (os error 20)"},
      {"a file on the way",
       [](const fs::path& r) {
         write_file(r / "f", "x");
         return r / "f" / "d";
       },
       "Not a directory (os error 20)"},
      {"a dangling link",
       [](const fs::path& r) {
         // fs::exists follows the link and answers false, so this case has no earlier mode to
         // compare.
         fs::create_directory_symlink(r / "gone", r / "d");
         return r / "d";
       },
       "No such file or directory (os error 2)"},
      {"a relative path", [](const fs::path&) { return fs::path("relative/d"); },
       "not an absolute path"},
      {"another user's directory",
       [](const fs::path& r) {
         fs::create_directory(r / "d");
         ::chmod((r / "d").c_str(), 0755);
         // The case runs as root, user 0, so any other id makes the directory a stranger's.
         EXPECT_EQ(::chown((r / "d").c_str(), 65534, 65534), 0);
         return r / "d";
       },
       "it belongs to user 65534", root},
      {"a parent we may not write",
       [](const fs::path& r) {
         // 0500 lets the owner list and enter the directory but not make anything in it.
         fs::create_directory(r / "locked");
         ::chmod((r / "locked").c_str(), 0500);
         return r / "locked" / "d";
       },
       "Permission denied (os error 13)", !root},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    if (!c.runs) continue;  // needs root, or needs not to be root
    SCOPED_TRACE(c.name);
    // A directory per case, named by its index, lets the cases reuse names such as "d".
    const fs::path scratch = root_ / std::to_string(i);
    fs::create_directory(scratch);
    const fs::path path = c.before(scratch);
    const std::optional<mode_t> mode_before =
        fs::exists(path) ? std::optional(mode_of(path)) : std::nullopt;

    auto made = shell::data::make_private_directory(path);
    if (c.failure) {
      ASSERT_FALSE(made.has_value());
      EXPECT_EQ(made.error(), *c.failure);
      // A refusal changes nothing.
      if (mode_before) {
        EXPECT_EQ(mode_of(path), *mode_before);
      }
      continue;
    }
    ASSERT_TRUE(made.has_value()) << made.error();
    EXPECT_EQ(mode_of(path), 0700u);
    if (fs::exists(path / "notes.txt")) {
      EXPECT_EQ(read_file(path / "notes.txt"), "mine");
    }
    // Directories made on the way are private too.
    for (fs::path up = path.parent_path(); up != scratch; up = up.parent_path()) {
      // Climbs from the parent and stops before the scratch directory, which this test made itself
      // with 0755. For a/b/c it checks b, then a; for a path directly in the scratch directory it
      // checks nothing.
      EXPECT_EQ(mode_of(up), 0700u) << up;
    }
  }
}

TEST_F(DataStore, IdentifiersThatCannotNameADirectoryMakeNothing) {
  for (const char* identifier : {"", ".", "..", ".hidden", "a/b", "../escape", "io talvo",
                                 "io.talvo\n", "\xC3\xA9t\xC3\xA9"}) {
    SCOPED_TRACE(identifier);
    auto made = shell::data::make_directories(identifier, root_ / "data", root_ / "cache");
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(made.error(),
              "the identifier \"" + std::string(identifier) + "\" cannot name a directory");
  }
  // Neither "data" nor "cache" was made, so the identifier is refused before anything is created.
  EXPECT_TRUE(fs::is_empty(root_));
  // Dots are fine inside a name, though ".hidden" above shows that a leading one is refused.
  for (const char* identifier : {"io.talvo.desktop.water", "a", "A-b_c.9"}) {
    EXPECT_TRUE(shell::data::check_identifier(identifier).has_value()) << identifier;
  }
}

TEST_F(DataStore, DirectoriesUnderBothHomesOrTheOneThatFailed) {
  auto made =
      shell::data::make_directories("io.talvo.desktop.water", root_ / "share", root_ / "cache");
  ASSERT_TRUE(made.has_value()) << made.error();
  EXPECT_EQ(made->data, root_ / "share" / "io.talvo.desktop.water");
  EXPECT_EQ(made->cache, root_ / "cache" / "io.talvo.desktop.water");
  EXPECT_EQ(mode_of(made->data), 0700u);
  EXPECT_EQ(mode_of(made->cache), 0700u);

  // A plain file used as a home makes every directory below it fail with "Not a directory".
  write_file(root_ / "file", "x");
  struct Case {
    fs::path data_home, cache_home;
    std::string failure;
  };
  const Case cases[] = {
      {root_ / "file", root_ / "cache",
       "cannot make the data directory " + (root_ / "file").native() +
           "/io.talvo.desktop.water: Not a directory (os error 20)"},
      {root_ / "share", root_ / "file",
       "cannot make the cache directory " + (root_ / "file").native() +
           "/io.talvo.desktop.water: Not a directory (os error 20)"},
  };
  // In the second case the data directory succeeds, so the error has to name the cache directory
  // and not simply the first one tried.
  for (const auto& c : cases) {
    auto failed =
        shell::data::make_directories("io.talvo.desktop.water", c.data_home, c.cache_home);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), c.failure);
  }
}



// The cookie database, made by Python's sqlite3 as the fixtures need it.
class CookieDatabase : public DataStore {
 protected:
  fs::path db() const { return root_ / "cookies.sqlite"; }

  // Runs a Python snippet with `db` bound to the database's path; answers its exit status.
  static int python(const std::string& code, const fs::path& db) {
    const std::string script = "import sqlite3, sys\ndb = sys.argv[1]\n" + code;
    // The script lies beside the database and is overwritten by the next call.
    const fs::path file = fs::path(db).replace_filename("fixture.py");
    write_file(file, script);
    return std::system(("python3 '" + file.native() + "' '" + db.native() + "'").c_str());
  }

  // A failed ASSERT returns from this helper only; the test that called it goes on.
  void make_with_cookie() {
    ASSERT_EQ(python("c = sqlite3.connect(db)\n"
                     "c.execute('CREATE TABLE moz_cookies (id INTEGER PRIMARY KEY, name TEXT, value TEXT)')\n"
                     "c.executemany('INSERT INTO moz_cookies (name, value) VALUES (?, ?)',"
                     " [('session%d' % i, 'x' * 200) for i in range(100)])\n"
                     "c.commit()\n",
                     db()),
              0);
  }

  int cookies() const {
    // std::system answers a wait status with the exit code in its second byte: 100 cookies come
    // back as 25600, and 25600 >> 8 is 100. An exit code ends at 255, so the fixture must hold
    // fewer than 256 rows.
    return python("c = sqlite3.connect(db)\n"
                  "sys.exit(c.execute('SELECT count(*) FROM moz_cookies').fetchone()[0])\n",
                  db()) >> 8;
  }

  // 2026-12-31 16:15:00 UTC.
  static std::chrono::system_clock::time_point when() {
    // A fixed instant lets the tests spell out the name of the moved file. That name is in UTC, so
    // it does not depend on the machine's time zone.
    return std::chrono::system_clock::from_time_t(1798733700);
  }
};

TEST_F(CookieDatabase, MissingOrSoundIsLeftAsItIs) {
  using Outcome = shell::data::CookieCheck::Outcome;
  EXPECT_EQ(shell::data::check_cookie_database(db(), when()).outcome, Outcome::Sound);
  // SQLite creates a missing file when it opens one by default; the check must not leave one
  // behind.
  EXPECT_FALSE(fs::exists(db()));
  make_with_cookie();
  EXPECT_EQ(shell::data::check_cookie_database(db(), when()).outcome, Outcome::Sound);
  EXPECT_EQ(cookies(), 100);
}

// A database SQLite cannot read is moved aside under the time, its journal with it, and the
// name is free for a fresh one; a second one in the same second gets a name of its own.
TEST_F(CookieDatabase, UnreadableIsMovedAsideWithTheTimeInItsName) {
  using Outcome = shell::data::CookieCheck::Outcome;
  const fs::path aside = root_ / "cookies.sqlite.corrupt-20261231T161500";
  struct Case {
    const char* name;
    const char* damage;  // Python, with the database's path in `db`
    const char* detail;  // what SQLite says of it
  };
  // The third case writes at 4096 + 8, eight bytes into the second page. The first page stays
  // whole, so the file still looks like a database and only a look at its pages finds the damage.
  const Case cases[] = {
      {"first 4 KiB overwritten",
       "with open(db, 'r+b') as f: f.write(bytes(range(256)) * 16)\n", "file is not a database"},
      {"first 4 KiB zeroed", "with open(db, 'r+b') as f: f.write(bytes(4096))\n", "file is not a database"},
      {"a page past the header damaged",
       "with open(db, 'r+b') as f:\n  f.seek(4096 + 8); f.write(b'\\xff' * 64)\n",
       "*** in database main *** On tree page 2 cell 0: invalid page number -1"},
      {"not a database at all", "open(db, 'w').write('cookies, honest')\n", "file is not a database"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    // The time is the same for each case, so a moved file left from the last one would hold the
    // expected name and push this one to a "-1" name.
    for (const auto& entry : fs::directory_iterator(root_)) fs::remove(entry.path(), ignored);
    make_with_cookie();
    ASSERT_EQ(python(c.damage, db()), 0);
    // An empty journal is enough: the test only asks whether it moves along with the database.
    write_file(root_ / "cookies.sqlite-journal", "");

    LogLines& log = LogLines::get();
    log.clear();
    const auto check = shell::data::check_cookie_database(db(), when());
    // Comparing the whole list also proves that nothing else was logged.
    EXPECT_EQ(log.all(), std::vector<std::string>{"cookie database " + db().native() +
                                                  " cannot be read (" + c.detail + "); moved to " +
                                                  aside.native() + " and a fresh one started"});
    EXPECT_EQ(check.outcome, Outcome::MovedAside);
    EXPECT_EQ(check.moved_to, aside);
    EXPECT_FALSE(fs::exists(db()));
    EXPECT_TRUE(fs::exists(aside));
    EXPECT_TRUE(fs::exists(root_ / "cookies.sqlite.corrupt-20261231T161500-journal"));
    EXPECT_FALSE(fs::exists(root_ / "cookies.sqlite-journal"));
  }
  // The last case left its moved file in place, so the same second now needs a second name, and
  // the earlier file must not be overwritten.
  write_file(db(), "damaged again");
  const auto again = shell::data::check_cookie_database(db(), when());
  EXPECT_EQ(again.outcome, Outcome::MovedAside);
  EXPECT_EQ(again.moved_to, root_ / "cookies.sqlite.corrupt-20261231T161500-1");
  EXPECT_EQ(read_file(again.moved_to), "damaged again");
}

// Another process holds the database locked: it is waited for and never moved aside, and the
// cookies are there once the lock goes.
TEST_F(CookieDatabase, LockedIsWaitedForAndNeverMovedAside) {
  using Outcome = shell::data::CookieCheck::Outcome;
  make_with_cookie();
  const fs::path held = root_ / "held";
  const fs::path release = root_ / "release";
  // Holds an exclusive lock until the release file appears (or for a minute at most).
  const std::string hold =
      "import os, time\n"
      "c = sqlite3.connect(db, isolation_level=None)\n"
      "c.execute('BEGIN EXCLUSIVE')\n"
      "open(sys.argv[1] + '.held', 'w').close()\n"
      "end = time.time() + 60\n"
      "while not os.path.exists(sys.argv[1] + '.release') and time.time() < end: time.sleep(0.01)\n"
      "c.execute('ROLLBACK')\n";
  // Kept apart from fixture.py, which python() rewrites on each call.
  write_file(root_ / "hold.py", "import sqlite3, sys\ndb = sys.argv[1]\n" + hold);
  // std::system returns only when the script ends, so it needs a thread of its own while the test
  // goes on.
  auto holder = std::async(std::launch::async, [&] {
    return std::system(("python3 '" + (root_ / "hold.py").native() + "' '" + db().native() + "'").c_str());
  });
  // The script creates this file after BEGIN EXCLUSIVE has succeeded, so once it exists the lock
  // is held.
  const fs::path held_flag = db().native() + ".held";
  while (!fs::exists(held_flag)) std::this_thread::yield();

  // Past a short wait it is still locked: kept as it is.
  const auto locked = shell::data::check_cookie_database(db(), when(), std::chrono::milliseconds(50));
  EXPECT_EQ(locked.outcome, Outcome::Locked);
  EXPECT_TRUE(fs::exists(db()));

  // Released once the check says it waits: sound, and every cookie is there.
  LogLines& log = LogLines::get();
  // A waiting line left by the check above would otherwise end the wait below too early.
  log.clear();
  auto released = std::async(std::launch::async, [&] {
    return shell::data::check_cookie_database(db(), when(), std::chrono::minutes(1));
  });
  while (!log.has("is locked by another process; waiting for it")) std::this_thread::yield();
  // Written only after the check has logged that it waits, so the Sound below comes from waiting
  // out the lock and not from finding the database free.
  write_file(db().native() + ".release", "");
  EXPECT_EQ(released.get().outcome, Outcome::Sound);
  // Zero means the script took its lock and rolled back without an exception.
  EXPECT_EQ(holder.get(), 0);
  EXPECT_EQ(cookies(), 100);
  for (const auto& entry : fs::directory_iterator(root_))
    EXPECT_EQ(entry.path().native().find(".corrupt-"), std::string::npos) << entry.path();
}

}  // namespace
