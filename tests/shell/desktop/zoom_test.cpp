/*
 * Checks stepping between zoom levels and keeping a level per window in a settings file. The
 * stepping and path cases are pure calls, while the file cases each work in a TempDir of their
 * own, so they can run in any order. Those cases put a file in place, call read_level or
 * write_level on it, and then look at the returned level, the bytes on disk, the mode bits or the
 * log. A read that yields no level is std::nullopt, and a later write must still succeed over
 * whatever stood there. The captured log is shared by the whole program, so a case that counts log
 * lines clears it just before the read.
 */
#include "shell/desktop/zoom.h"
#include "tests/support/log_lines.h"
#include "tests/support/temp_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
using shell::zoom::read_level;
using shell::zoom::write_level;

namespace {

using test_support::LogLines;
using test_support::TempDir;

// One starting level with the results expected from both directions, so each row also pins what
// happens at the ends of the range.
struct StepCase {
  const char* name;
  double from;
  double in;
  double out;
};

class ZoomStep : public ::testing::TestWithParam<StepCase> {};

TEST_P(ZoomStep, MovesToTheNeighbouringStep) {
  const StepCase& c = GetParam();
  EXPECT_DOUBLE_EQ(shell::zoom::step_in(c.from), c.in);
  EXPECT_DOUBLE_EQ(shell::zoom::step_out(c.from), c.out);
}

// From 1.05, between two steps, the neighbours are 1.1 and 1.0. Outside the range both directions
// lead back to the nearest end: 5.0 gives 3.0 even when stepping in.
const StepCase kStepCases[] = {
    {"FromOne", 1.0, 1.1, 0.9},
    {"FromAStep", 1.33, 1.5, 1.2},
    // A level read back from text is a hair off its step; it still counts as that step.
    {"NearAStep", 1.1001, 1.2, 1.0},
    {"BetweenSteps", 1.05, 1.1, 1.0},
    {"AtTheTopStays", 3.0, 3.0, 2.4},
    {"AtTheBottomStays", 0.3, 0.5, 0.3},
    {"AboveTheTop", 5.0, 3.0, 3.0},
    {"BelowTheBottom", 0.1, 0.3, 0.3},
};

// GoogleTest accepts only letters, digits and underscores in these names, and they must be unique
// within the suite.
INSTANTIATE_TEST_SUITE_P(Cases, ZoomStep, ::testing::ValuesIn(kStepCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(ZoomSettings, PathIsTheIdentifiersOwnFolder) {
  EXPECT_EQ(shell::zoom::settings_path("/home/u/.config", "io.talvo.desktop.water"),
            "/home/u/.config/io.talvo.desktop.water/window.ini");
  // A trailing slash on the configuration folder must not be doubled.
  EXPECT_EQ(shell::zoom::settings_path("/c/", "id"), "/c/id/window.ini");
}

TEST(ZoomSettings, LevelRoundTripsPerWindowInAFolderOnlyTheUserCanRead) {
  TempDir dir{"talvo-zoom"};
  const std::string path = (dir.path() / "app.id" / "window.ini").string();
  EXPECT_EQ(read_level(path, "main"), std::nullopt);  // no file yet

  // The folder app.id does not exist yet, so this first write has to create it as well.
  ASSERT_TRUE(write_level(path, "main", 1.1));
  ASSERT_TRUE(write_level(path, "other", 0.67));
  ASSERT_TRUE(write_level(path, "main", 1.33));  // a change keeps the other window's level
  EXPECT_EQ(read_level(path, "main"), 1.33);
  EXPECT_EQ(read_level(path, "other"), 0.67);
  EXPECT_EQ(read_level(path, "third"), std::nullopt);

  struct stat st {};
  ASSERT_EQ(::stat((dir.path() / "app.id").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(ZoomSettings, DecimalPointWhateverTheLocale) {
  TempDir dir{"talvo-zoom"};
  const std::string path = (dir.path() / "window.ini").string();
  ASSERT_TRUE(write_level(path, "main", 1.5));
  std::ifstream in(path);
  const std::string text(std::istreambuf_iterator<char>(in), {});
  // The newline in the searched text pins the end of the number: neither 1,5 nor 1.50000 would
  // match.
  EXPECT_NE(text.find("zoom-level=1.5\n"), std::string::npos) << text;
}

struct BadFileCase {
  const char* name;
  const char* content;
};

class ZoomSettingsBadFile : public ::testing::TestWithParam<BadFileCase> {};

TEST_P(ZoomSettingsBadFile, GivesNoLevelAndAWriteMendsIt) {
  TempDir dir{"talvo-zoom"};
  const std::string path = (dir.path() / "window.ini").string();
  // The stream is a temporary that closes at the end of this statement, so the content is on disk
  // before the read.
  std::ofstream(path) << GetParam().content;
  EXPECT_EQ(read_level(path, "main"), std::nullopt);
  ASSERT_TRUE(write_level(path, "main", 0.9));
  EXPECT_EQ(read_level(path, "main"), 0.9);
}

// The rows fail at different stages: some do not parse, 40 and 0.01 are numbers outside the
// accepted range, and the empty file simply has no entry. A nan compares false with both bounds,
// so it needs a row of its own.
const BadFileCase kBadFiles[] = {
    {"NotAKeyFile", "\x01\x02 not ini at all"},
    {"NotANumber", "[main]\nzoom-level=big\n"},
    {"TooLarge", "[main]\nzoom-level=40\n"},
    {"TooSmall", "[main]\nzoom-level=0.01\n"},
    {"Negative", "[main]\nzoom-level=-1\n"},
    {"NotFinite", "[main]\nzoom-level=nan\n"},
    {"Empty", ""},
};

INSTANTIATE_TEST_SUITE_P(Cases, ZoomSettingsBadFile, ::testing::ValuesIn(kBadFiles),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

std::string read_all(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// 65536 bytes, the figure the LargerThanTheLimit row spells out in its log text; the two must
// change together.
constexpr std::size_t kLimit = 64 << 10;

// A file of exactly `size` bytes whose first entry is a valid level.
std::string padded_settings(std::size_t size) {
  // The closing # opens a comment line, so the padding after it cannot disturb the entry.
  std::string text = "[main]\nzoom-level=1.5\n#";
  // One byte is left for the final newline: for 65536 the prefix takes 23, the padding 65512 and
  // the newline 1. A size below 24 would wrap around, as the subtraction is unsigned.
  text.append(size - text.size() - 1, 'x');
  return text + "\n";
}

struct OddFileCase {
  const char* name;
  // Puts the odd file at path; elsewhere is an existing, valid settings file that a link can point
  // to.
  void (*make)(const fs::path& path, const fs::path& elsewhere);
  const char* why;  // what the log line says
};

class ZoomSettingsOddFile : public ::testing::TestWithParam<OddFileCase> {};

// Anything but a small regular file of its own gives the defaults at once, with a log line:
// start-up never waits on it nor reads a huge file, and a link is never followed.
TEST_P(ZoomSettingsOddFile, GivesTheDefaultsWithALogLineAndAWriteReplacesIt) {
  const OddFileCase& c = GetParam();
  TempDir dir{"talvo-zoom"};
  const fs::path path = dir.path() / "window.ini";
  const fs::path elsewhere = dir.path() / "elsewhere.ini";
  // A valid level, so a read that followed the link would return 2 instead of nothing.
  std::ofstream(elsewhere) << "[main]\nzoom-level=2\n";
  c.make(path, elsewhere);

  LogLines::get().clear();
  EXPECT_EQ(read_level(path.string(), "main"), std::nullopt);
  const auto logged = LogLines::get().all();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_TRUE(logged[0].starts_with("settings file " + path.string() + " " + c.why)) << logged[0];
  EXPECT_TRUE(logged[0].ends_with("; the window opens with the defaults")) << logged[0];

  ASSERT_TRUE(write_level(path.string(), "main", 0.9));
  // symlink_status looks at the entry itself, so a link left in place fails here even if it leads
  // to a regular file.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
  EXPECT_EQ(read_level(path.string(), "main"), 0.9);
  EXPECT_EQ(read_all(elsewhere), "[main]\nzoom-level=2\n");  // what a link named is untouched
  // This also catches a write through the dangling link, which would create elsewhere.ini.none.
  for (const auto& entry : fs::directory_iterator(dir.path()))  // no temporary file left
    EXPECT_TRUE(entry.path() == path || entry.path() == elsewhere) << entry.path();
}

// Opening a fifo for reading normally blocks until a writer comes, so a careless read would hang
// the Fifo row.
const OddFileCase kOddFiles[] = {
    {"Fifo", [](const fs::path& p, const fs::path&) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
     "is not a regular file"},
    {"LinkToASettingsFile", [](const fs::path& p, const fs::path& e) { fs::create_symlink(e, p); },
     "is a symbolic link"},
    {"DanglingLink",
     [](const fs::path& p, const fs::path& e) { fs::create_symlink(e.string() + ".none", p); },
     "is a symbolic link"},
    {"LargerThanTheLimit",
     [](const fs::path& p, const fs::path&) { std::ofstream(p) << padded_settings(kLimit + 1); },
     "is larger than 65536 bytes"},
    {"NotAKeyFile", [](const fs::path& p, const fs::path&) { std::ofstream(p) << "\x01 not ini"; },
     "is not a settings file: "},
};

INSTANTIATE_TEST_SUITE_P(Cases, ZoomSettingsOddFile, ::testing::ValuesIn(kOddFiles),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// The limit is inclusive: exactly 65536 bytes still load, without a log line, while one byte more
// is refused above.
TEST(ZoomSettings, AFileAtTheLimitIsRead) {
  TempDir dir{"talvo-zoom"};
  const fs::path path = dir.path() / "window.ini";
  std::ofstream(path) << padded_settings(kLimit);
  ASSERT_EQ(fs::file_size(path), kLimit);
  LogLines::get().clear();
  EXPECT_EQ(read_level(path.string(), "main"), 1.5);
  EXPECT_EQ(LogLines::get().all(), std::vector<std::string>{});
}

TEST(ZoomSettings, AWriteKeepsTheOtherEntriesAndComments) {
  TempDir dir{"talvo-zoom"};
  const fs::path path = dir.path() / "window.ini";
  std::ofstream(path) << "# kept by hand\n[main]\nzoom-level=1.1\nother=yes\n\n[second]\nzoom-level=2\n";
  ASSERT_TRUE(write_level(path.string(), "main", 1.33));
  // The key file writer puts a blank line after a leading comment; nothing else changes.
  EXPECT_EQ(read_all(path),
            "# kept by hand\n\n[main]\nzoom-level=1.33\nother=yes\n\n[second]\nzoom-level=2\n");
  // The file was first made by a plain stream, with a mode that depends on the umask; after the
  // write it must be 0600.
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(ZoomSettings, UnwritablePlaceFailsWithThePath) {
  TempDir dir{"talvo-zoom"};
  // A regular file stands where a folder is needed, which fails whatever the user's privileges,
  // unlike a folder with its write permission removed.
  std::ofstream(dir.path() / "file") << "x";
  const std::string path = (dir.path() / "file" / "id" / "window.ini").string();
  auto written = write_level(path, "main", 1.1);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), path + ": Not a directory (os error 20)");
}

}  // namespace
