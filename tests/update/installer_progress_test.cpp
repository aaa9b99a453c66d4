/*
 * Checks the pure parts of the updater: reducing a page's filename to the name it is staged under,
 * picking an installer kind by suffix, and computing download progress. The name tests feed raw
 * filenames in and compare either the reduced name or the exact error text. The kind found there
 * selects an installer row, whose fields are compared one by one. The progress tests cover the
 * percentage alone, then the JSON text that carries it. The tests share no state, so their order
 * does not matter.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/update/installer.h"
#include "src/update/progress.h"
#include "test_support.h"

namespace update {
namespace {

using testing_support::failure_of;

// A row sets either staged or failure and leaves the other null; the loop picks its branch by
// staged.
struct NameCase {
  const char* filename;
  const char* staged;  // nullptr when it fails
  const char* failure;
};

// Dropping characters has to come before trimming dots: the Arabic-named .deb row first becomes
// ".deb", then "deb", which no longer has a suffix to match. In the other order the dot would
// survive and the name would be accepted.
TEST(StagedName, Table) {
  // 124 letters plus the four of ".deb" make exactly 128; the next one is a single character over.
  const std::string n128 = std::string(124, 'a') + ".deb";
  const std::string n129 = std::string(125, 'a') + ".deb";
  const std::vector<NameCase> cases = {
      {"Tool.AppImage", "Tool.AppImage", nullptr},
      {"dir/sub/Tool.AppImage", "Tool.AppImage", nullptr},
      {"C:\\Users\\x\\setup.exe", "setup.exe", nullptr},
      {"a/b\\c/d\\setup.msi", "setup.msi", nullptr},      // mixed separators
      {"a\\b/c\\setup.msi", "setup.msi", nullptr},
      {"Setup (2).EXE", "Setup2.EXE", nullptr},          // kind ignores case, name keeps it
      {"..hidden.deb..", "hidden.deb", nullptr},
      {"ab c\xD8\xA2-_x.deb", "abc-_x.deb", nullptr},     // non-ASCII and blanks dropped
      {"pkg.tar.DEB", "pkg.tar.DEB", nullptr},
      {"x.exe.msi", "x.exe.msi", nullptr},
      {"dir/", nullptr, "bad installer name"},            // ends in a separator
      {"dir\\", nullptr, "bad installer name"},
      {"", nullptr, "bad installer name"},
      {"...", nullptr, "bad installer name"},
      {" ()\xD8\xA2.. .", nullptr, "bad installer name"},   // only dropped characters and dots
      {".appimage", nullptr, "unsupported installer kind"},  // its dot is trimmed away
      {"notes.exe.txt", nullptr, "unsupported installer kind"},
      {"\xD8\xA2\xD8\xA8.deb", nullptr, "unsupported installer kind"},  // "deb" once the dot goes
      {"setup.exe/", nullptr, "bad installer name"},
      {"setup.ex", nullptr, "unsupported installer kind"},
      {"setupexe", nullptr, "unsupported installer kind"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filename);
    auto got = staged_name(c.filename);
    if (c.staged) {
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(got->name, c.staged);
      // The expected kind comes from installer_kind itself, so this only shows that the two agree;
      // KindsInTableOrder pins the actual values.
      EXPECT_EQ(got->kind, installer_kind(c.staged).value());
    } else {
      ASSERT_FALSE(got.has_value()) << got->name;
      EXPECT_EQ(got.error(), c.failure);
    }
  }
  // 128 characters is the limit, measured after reduction.
  auto name_of = [](std::string_view filename) {
    // Folds success and failure into one string, so a wrong outcome prints the name or the error
    // it got.
    auto staged = staged_name(filename);
    return staged ? staged->name : staged.error();
  };
  EXPECT_EQ(name_of(n128), n128);
  // 131 characters go in, but the directory and the final dot are gone before the length is
  // measured.
  EXPECT_EQ(name_of("x/" + n128 + "."), n128);
  EXPECT_EQ(name_of(n129), "bad installer name");
  EXPECT_EQ(name_of(std::string(200, ' ') + n128), n128);
}

// How each kind is sealed and started, as install reads it from the row.
TEST(Installer, EachKindsRow) {
  struct Case {
    InstallerKind kind;
    const char* suffix;
    const char* opener;
    std::vector<std::string_view> arguments;
    std::optional<mode_t> sealed_mode;
  };
  const std::vector<Case> cases = {
      {InstallerKind::WindowsProgram, ".exe", "", {"/S", "/UPDATE", "/R"}, std::nullopt},
      {InstallerKind::WindowsPackage, ".msi", "", {"/S", "/UPDATE", "/R"}, std::nullopt},
      {InstallerKind::AppImage, ".appimage", "", {}, 0555},
      {InstallerKind::DebianPackage, ".deb", "xdg-open", {}, std::nullopt},
  };
  // Stops a kind added to the table from going unchecked here.
  ASSERT_EQ(kInstallers.size(), cases.size());
  for (const auto& c : cases) {
    const Installer& row = installer(c.kind);
    SCOPED_TRACE(c.suffix);
    EXPECT_EQ(row.kind, c.kind);
    EXPECT_EQ(row.suffix, c.suffix);
    EXPECT_EQ(row.opener, c.opener);
    // Copied into a vector so that the comparison goes element by element, order included.
    EXPECT_EQ(std::vector<std::string_view>(row.arguments.begin(), row.arguments.end()), c.arguments);
    EXPECT_EQ(row.sealed_mode, c.sealed_mode);
    // Only the Debian package names an opener; the other kinds are started directly.
    EXPECT_EQ(row.runs_itself(), c.kind != InstallerKind::DebianPackage);
  }
}

TEST(StagedName, KindsInTableOrder) {
  EXPECT_EQ(installer_kind("a.EXE").value(), InstallerKind::WindowsProgram);
  EXPECT_EQ(installer_kind("a.Msi").value(), InstallerKind::WindowsPackage);
  EXPECT_EQ(installer_kind("a.APPIMAGE").value(), InstallerKind::AppImage);
  EXPECT_EQ(installer_kind("a.deb").value(), InstallerKind::DebianPackage);
  EXPECT_FALSE(installer_kind("a.rpm").has_value());
}

// A zero total gives -1, and more received than announced is capped at 100. Halves round up: 5 of
// 1000 is 0.5 and gives 1, while 994 of 1000 is 99.4 and stays 99. The rows with ~0ull would go
// wrong if received were multiplied by 100 in 64 bits.
TEST(Percent, Table) {
  struct Case {
    std::uint64_t received, total;
    std::int32_t percent;
  };
  const std::vector<Case> cases = {
      {0, 0, -1},       {5, 0, -1},     {0, 8, 0},          {1, 8, 13},  // 12.5 rounds away from zero
      {199, 200, 100},  {1, 200, 1},    {1, 3, 33},         {2, 3, 67},   {8, 8, 100},
      {9, 8, 100},      {1, 1000, 0},   {5, 1000, 1},       {994, 1000, 99},
      {995, 1000, 100}, {~0ull, 1, 100}, {1, ~0ull, 0},     {~0ull, ~0ull, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.received) + "/" + std::to_string(c.total));
    EXPECT_EQ(progress_percent(c.received, c.total), c.percent);
  }
}

TEST(Percent, PayloadIsCompactAndOrdered) {
  EXPECT_EQ(progress_payload(1, 8), R"({"received":1,"total":8,"percent":13})");
  EXPECT_EQ(progress_payload(3, 0), R"({"received":3,"total":0,"percent":-1})");
  // The largest 64-bit count must print digit for digit; passing through a double would turn it
  // into 18446744073709551616.
  EXPECT_EQ(progress_payload(~0ull, ~0ull),
            R"({"received":18446744073709551615,"total":18446744073709551615,"percent":100})");
}

}  // namespace
}  // namespace update
