#include "shell/desktop/zoom.h"
#include "tests/support/temp_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using shell::zoom::read_level;
using shell::zoom::write_level;

namespace {

using test_support::TempDir;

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

INSTANTIATE_TEST_SUITE_P(Cases, ZoomStep, ::testing::ValuesIn(kStepCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(ZoomSettings, PathIsTheIdentifiersOwnFolder) {
  EXPECT_EQ(shell::zoom::settings_path("/home/u/.config", "io.talvo.desktop.water"),
            "/home/u/.config/io.talvo.desktop.water/window.ini");
  EXPECT_EQ(shell::zoom::settings_path("/c/", "id"), "/c/id/window.ini");
}

TEST(ZoomSettings, LevelRoundTripsPerWindowInAFolderOnlyTheUserCanRead) {
  TempDir dir{"talvo-zoom"};
  const std::string path = (dir.path() / "app.id" / "window.ini").string();
  EXPECT_EQ(read_level(path, "main"), std::nullopt);  // no file yet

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
  std::ofstream(path) << GetParam().content;
  EXPECT_EQ(read_level(path, "main"), std::nullopt);
  ASSERT_TRUE(write_level(path, "main", 0.9));
  EXPECT_EQ(read_level(path, "main"), 0.9);
}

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

TEST(ZoomSettings, UnwritablePlaceFailsWithThePath) {
  TempDir dir{"talvo-zoom"};
  std::ofstream(dir.path() / "file") << "x";
  const std::string path = (dir.path() / "file" / "id" / "window.ini").string();
  auto written = write_level(path, "main", 1.1);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), path + ": Not a directory (os error 20)");
}

}  // namespace
