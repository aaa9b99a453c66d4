#include "shell/app/data_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

namespace {
namespace fs = std::filesystem;

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

void write_file(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A scratch directory per test, removed with all it holds; umask 022, as a desktop session has.
class DataStore : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/talvo-data-store-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    old_umask_ = ::umask(022);
  }
  void TearDown() override {
    ::umask(old_umask_);
    std::error_code ignored;
    for (const auto& entry : fs::recursive_directory_iterator(root_, ignored)) {
      if (!entry.is_symlink()) {
        fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
      }
    }
    fs::remove_all(root_, ignored);
  }
  fs::path root_;
  mode_t old_umask_ = 022;
};

TEST_F(DataStore, PrivateDirectories) {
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
         EXPECT_EQ(::chown((r / "d").c_str(), 65534, 65534), 0);
         return r / "d";
       },
       "it belongs to user 65534", root},
      {"a parent we may not write",
       [](const fs::path& r) {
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
  EXPECT_TRUE(fs::is_empty(root_));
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
  for (const auto& c : cases) {
    auto failed =
        shell::data::make_directories("io.talvo.desktop.water", c.data_home, c.cache_home);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), c.failure);
  }
}

}  // namespace
