/*
 * Checks the path functions twice over: called directly with strings, then as "path." commands
 * answered through a fake host. The direct tests pin the pure text arithmetic, which needs no file
 * system. The command tests add what comes from the process, namely the working directory, GLib's
 * directories and the environment. One of them rewrites environment variables for the whole
 * process and puts them back at its end, so its restoring loop has to be reached.
 */
#include <gtest/gtest.h>

#include <glib.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/services/path_ops.h"
#include "tests/shell/services/fixture.h"

namespace {

namespace path = shell::services::path;
using nlohmann::json;

// One input with the answer expected from five functions. The functions' results are compared as
// std::string, so by content and not by pointer.
struct OneCase {
  const char* input;
  const char* normalize;
  const char* dirname;
  const char* basename;
  const char* extname;
  bool absolute;
};

class PathTest : public testing::TestWithParam<OneCase> {};

// Runs once per table row. The generated test names carry only an index, so each message names the
// function and the input.
TEST_P(PathTest, Arithmetic) {
  const auto& c = GetParam();
  const std::string input(c.input);
  EXPECT_EQ(path::normalize(input), c.normalize) << "normalize " << c.input;
  EXPECT_EQ(path::dirname(input), c.dirname) << "dirname " << c.input;
  EXPECT_EQ(path::basename(input), c.basename) << "basename " << c.input;
  EXPECT_EQ(path::extname(input), c.extname) << "extname " << c.input;
  EXPECT_EQ(path::is_absolute(input), c.absolute) << "is_absolute " << c.input;
}

// Rows worth tracing: in "a/../../b" the first ".." cancels "a", the second has nothing left to
// cancel and stays, giving "../b"; in "/a/b/../../.." the surplus ".." is dropped at the root. A
// trailing slash survives normalize ("a/../" gives "./") but not basename. dirname cuts text
// without normalizing, so "a//b/./c" gives "a//b/.". The prefix makes this suite "Cases/PathTest",
// apart from the plain PathTest tests below.
INSTANTIATE_TEST_SUITE_P(
    Cases, PathTest,
    testing::Values(
        //     input               normalize        dirname      basename      extname   absolute
        OneCase{"",                ".",             ".",         "",           "",       false},
        OneCase{"/",               "/",             "/",         "",           "",       true},
        OneCase{"//",              "/",             "/",         "",           "",       true},
        OneCase{".",               ".",             ".",         ".",          "",       false},
        OneCase{"..",              "..",            ".",         "..",         "",       false},
        OneCase{"a",               "a",             ".",         "a",          "",       false},
        OneCase{"/a",              "/a",            "/",         "a",          "",       true},
        OneCase{"/a/b/",           "/a/b/",         "/a",        "b",          "",       true},
        OneCase{"a//b/./c",        "a/b/c",         "a//b/.",    "c",          "",       false},
        OneCase{"/a/b/../../..",   "/",             "/a/b/../..", "..",        "",       true},
        OneCase{"a/../../b",       "../b",          "a/../..",   "b",          "",       false},
        OneCase{"a/..",            ".",             "a",         "..",         "",       false},
        OneCase{"a/../",           "./",            "a",         "..",         "",       false},
        OneCase{"/x/file.tar.gz",  "/x/file.tar.gz", "/x",       "file.tar.gz", ".gz",   true},
        OneCase{"/x/.profile",     "/x/.profile",   "/x",        ".profile",   "",       true},
        OneCase{"name.",           "name.",         ".",         "name.",      ".",      false},
        OneCase{"dir.d/file",      "dir.d/file",    "dir.d",     "file",       "",       false},
        OneCase{"/x//y.txt//",     "/x/y.txt/",     "/x",        "y.txt",      ".txt",   true},
        OneCase{"\xD8\xA2\xD8\xA8/\xD9\x86.md", "\xD8\xA2\xD8\xA8/\xD9\x86.md", "\xD8\xA2\xD8\xA8",
                "\xD9\x86.md", ".md", false}));

// The extension is matched as plain text at the end of the name, with no dot implied: cutting
// "txt" leaves "file.".
TEST(PathTest, BasenameCutsAGivenExtension) {
  EXPECT_EQ(path::basename("/a/file.txt", ".txt"), "file");
  EXPECT_EQ(path::basename("/a/file.txt", "txt"), "file.");
  EXPECT_EQ(path::basename("/a/.txt", ".txt"), ".txt");  // never cut to nothing
  EXPECT_EQ(path::basename("/a/file.txt", ".md"), "file.txt");
}

TEST(PathTest, JoinAndResolve) {
  using V = std::vector<std::string>;
  EXPECT_EQ(path::join(V{}), ".");
  EXPECT_EQ(path::join(V{"", ""}), ".");
  EXPECT_EQ(path::join(V{"/a", "b", "../c"}), "/a/c");
  EXPECT_EQ(path::join(V{"a", "/b"}), "a/b");  // joining never restarts at an absolute piece
  EXPECT_EQ(path::join(V{"a/", "b/"}), "a/b/");

  // Unlike join, resolve starts from the directory in its second argument and drops a trailing
  // slash: "a" and "b/" give "/home/u/a/b".
  EXPECT_EQ(path::resolve(V{}, "/home/u"), "/home/u");
  EXPECT_EQ(path::resolve(V{"a", "b/"}, "/home/u"), "/home/u/a/b");
  EXPECT_EQ(path::resolve(V{"a", "/etc", "x"}, "/home/u"), "/etc/x");  // restarts at the last absolute
  EXPECT_EQ(path::resolve(V{"/", ".."}, "/home/u"), "/");
  // The empty piece adds nothing; the two ".." then climb over "u" and "home" to the root.
  EXPECT_EQ(path::resolve(V{"", "../.."}, "/home/u"), "/");
}

TEST(PathServiceTest, CommandsAnswerThePathFunctions) {
  auto app = std::make_shared<services_test::FakeHost>();
  EXPECT_EQ(run(app, "path.normalize", json{{"path", "/a/./b/../c"}}).value, json("/a/c"));
  EXPECT_EQ(run(app, "path.join", json{{"paths", {"a", "b"}}}).value, json("a/b"));
  EXPECT_EQ(run(app, "path.dirname", json{{"path", "/a/b"}}).value, json("/a"));
  EXPECT_EQ(run(app, "path.extname", json{{"path", "x.png"}}).value, json(".png"));
  EXPECT_EQ(run(app, "path.basename", json{{"path", "/a/x.png"}, {"ext", ".png"}}).value, json("x"));
  EXPECT_EQ(run(app, "path.is_absolute", json{{"path", "rel"}}).value, json(false));
  char cwd[PATH_MAX];
  // An ASSERT, because the expected value below is built from this buffer.
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(run(app, "path.resolve", json{{"paths", {"x"}}}).value,
            json(path::join(std::vector<std::string>{cwd, "x"})));
}

// A directory can be asked for by name or by number: 21 and "home" must agree, as must 3 and
// "config". The expected paths are read from GLib at run time, so they follow the machine's own
// settings.
TEST(PathServiceTest, ResolveDirectoryByNameOrNumber) {
  auto app = std::make_shared<services_test::FakeHost>();
  const std::string home = g_get_home_dir();
  const std::string config = g_get_user_config_dir();
  struct Case {
    json directory;
    std::string expected;
  };
  for (const Case& c : {Case{"home", home}, Case{21, home}, Case{"config", config}, Case{3, config},
                        Case{"appConfig", config + "/io.talvo.desktop.water"},
                        Case{13, config + "/io.talvo.desktop.water"},
                        Case{"temp", g_get_tmp_dir()},
                        Case{"cache", g_get_user_cache_dir()},
                        Case{"appCache", std::string(g_get_user_cache_dir()) + "/io.talvo.desktop.water"},
                        Case{"appLog", std::string(g_get_user_state_dir()) + "/io.talvo.desktop.water/logs"},
                        Case{"runtime", g_get_user_runtime_dir()}}) {
    auto out = run(app, "path.resolve_directory", json{{"directory", c.directory}});
    EXPECT_TRUE(out.ok) << c.directory.dump() << ": " << out.failure();
    EXPECT_EQ(out.value, json(c.expected)) << c.directory.dump();
  }
  // The extra path is appended and normalized: "a/./b" under home ends in "/a/b".
  auto nested = run(app, "path.resolve_directory", json{{"directory", "home"}, {"path", "a/./b"}});
  EXPECT_EQ(nested.value, json(home + "/a/b"));
  EXPECT_FALSE(run(app, "path.resolve_directory", json{{"directory", 24}}).ok);
}

// The directories the program keeps its own files in: a base directory variable that is not
// an absolute path is ignored there too, whatever GLib makes of it.
TEST(PathServiceTest, BaseDirectoriesIgnoreARelativeVariable) {
  struct Saved {
    const char* name;
    // Keeps a variable that was unset apart from one set to an empty text, since the two are
    // restored differently.
    std::optional<std::string> value;
  };
  std::vector<Saved> saved;
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
    const char* value = std::getenv(name);
    // Copies the text, because the setenv calls below may invalidate the pointer getenv returned.
    saved.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
  }
  ::setenv("HOME", "/home/u", 1);
  ::setenv("XDG_CONFIG_HOME", "~/.config", 1);
  ::setenv("XDG_DATA_HOME", "", 1);
  ::setenv("XDG_CACHE_HOME", "/srv/cache", 1);
  auto app = std::make_shared<services_test::FakeHost>();
  // "~/.config" counts as relative, as nothing expands the tilde, so config falls back to a
  // directory under HOME; the absolute cache path is kept. One entry must name std::pair, or the
  // list's element type could not be deduced.
  for (const auto& [directory, expected] :
       {std::pair{"config", "/home/u/.config"},
        {"appConfig", "/home/u/.config/io.talvo.desktop.water"},
        {"data", "/home/u/.local/share"}, {"font", "/home/u/.local/share/fonts"},
        {"cache", "/srv/cache"}, {"appCache", "/srv/cache/io.talvo.desktop.water"}}) {
    auto out = run(app, "path.resolve_directory", json{{"directory", directory}});
    EXPECT_EQ(out.value, json(expected)) << directory << ": " << out.failure();
  }
  // The checks above are EXPECTs, which do not leave the test, so this runs even after a failure.
  // An ASSERT there would leak the changed variables into later tests.
  for (const auto& [name, value] : saved) {
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
}

}  // namespace
