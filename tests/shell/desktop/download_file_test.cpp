/*
 * Checks how a download gets its file name and its place on disk. The name tests cover cleaning a
 * suggested name, putting a number before the extension and restoring joiners that had become '_'.
 * The disk tests reserve a name in a temporary folder, then follow or remove the file behind it.
 * The steps build on each other: a cleaned name must leave room for the number and a suffix, and a
 * reservation carries the path and identity that the later calls check.
 */
#include "shell/desktop/download_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "text/utf8.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using shell::downloads::numbered_name;
using shell::downloads::reserve;
using shell::downloads::safe_file_name;

namespace {

using test_support::TempDir;

struct NameCase {
  const char* name;
  std::string suggested;
  std::string expected;
};

class SafeName : public ::testing::TestWithParam<NameCase> {};

TEST_P(SafeName, IsOneVisibleSegment) {
  const NameCase& c = GetParam();
  // An exact-size copy, so a read past the end shows under AddressSanitizer.
  std::string copy(c.suggested);
  const std::string name = safe_file_name(copy);
  EXPECT_EQ(name, c.expected);
  // The limit counts bytes, not letters, so a Persian name reaches it with half as many letters as
  // a Latin one.
  EXPECT_LE(name.size(), shell::downloads::kMaxNameBytes);
  EXPECT_TRUE(text::is_valid_utf8(name));
}

// Must stay above kNameCases: both are initialised at run time in the order they are written, and
// the table copies this string.
const std::string kPersian = "\xDA\xAF\xD8\xB2\xD8\xA7\xD8\xB1\xD8\xB4";  // "report", 10 bytes

// Copies s whole n times, so the byte length is n times that of s: a 2-byte letter repeated 125
// times gives 250 bytes.
std::string repeat(const std::string& s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// In "../etc/passwd" the slashes become '_' and the leading dots go, which leaves "_etc_passwd". A
// long stem is cut so that stem and extension together just fill the limit; with 2-byte letters
// the division rounds down, so an odd byte stays unused. In the last row, 230 letters, 20 blanks
// and ".txt" make 254 bytes, which is too long; the cut falls among the blanks, and those left
// before the extension go too, giving 234 bytes.
const NameCase kNameCases[] = {
    {"PlainNameUnchanged", "report.pdf", "report.pdf"},
    {"InnerBlanksKept", "my report 2.pdf", "my report 2.pdf"},
    {"PersianUnchanged", kPersian + ".pdf", kPersian + ".pdf"},
    {"EmptyGetsTheFallback", "", "download"},
    {"OnlyDotsGetTheFallback", "...", "download"},
    {"OnlyBlanksGetTheFallback", "   ", "download"},
    {"LeadingDotsDroppedSoNothingIsHidden", "..bashrc", "bashrc"},
    {"BlanksAndDotsAtTheEndsDropped", " . notes.txt. ", "notes.txt"},
    {"SlashCannotReachAnotherFolder", "../etc/passwd", "_etc_passwd"},
    {"ControlCharactersReplaced", std::string("a\tb\nc\x1b\x7f.txt"), "a_b_c__.txt"},
    {"IllFormedBytesBecomeReplacementCharacters", "caf\xE9.txt", "caf\xEF\xBF\xBD.txt"},
    {"LongStemShortenedExtensionKept", repeat("a", 300) + ".pdf",
     repeat("a", shell::downloads::kMaxNameBytes - 4) + ".pdf"},
    // 2-byte letters: the cut may not split one.
    {"LongStemCutOnACharacterBoundary", repeat("\xD8\xB4", 200) + ".pdf",
     repeat("\xD8\xB4", (shell::downloads::kMaxNameBytes - 4) / 2) + ".pdf"},
    {"LongExtensionIsNotKept", "a." + repeat("b", 300),
     "a." + repeat("b", shell::downloads::kMaxNameBytes - 2)},
    {"BlanksBeforeAKeptExtensionDropped", repeat("a", 230) + repeat(" ", 20) + ".txt",
     repeat("a", 230) + ".txt"},
};

// The row's name becomes part of the test's name, so it must be unique in the table and hold no
// blanks or punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, SafeName, ::testing::ValuesIn(kNameCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

struct NumberCase {
  const char* name;
  const char* base;
  unsigned n;
  const char* expected;
};

class NumberedName : public ::testing::TestWithParam<NumberCase> {};

TEST_P(NumberedName, GoesBeforeTheExtension) {
  const NumberCase& c = GetParam();
  EXPECT_EQ(numbered_name(c.base, c.n), c.expected);
}

// The number goes before the last dot, except that ".tar" and the extension after it count as one,
// in capitals too. "tar.gz" has nothing before "tar", so only ".gz" is its extension and the
// result is "tar (1).gz". With no dot the number goes at the end, and 0 adds nothing.
const NumberCase kNumberCases[] = {
    {"ZeroIsTheNameItself", "report.pdf", 0, "report.pdf"},
    {"First", "report.pdf", 1, "report (1).pdf"},
    {"TwoDigits", "report.pdf", 12, "report (12).pdf"},
    {"NoExtension", "notes", 1, "notes (1)"},
    {"LastDotOnly", "a.b.c", 2, "a.b (2).c"},
    {"TarTakesItsCompression", "backup.tar.gz", 1, "backup (1).tar.gz"},
    {"TarInCapitals", "BACKUP.TAR.XZ", 1, "BACKUP (1).TAR.XZ"},
    {"TarAloneIsTheExtension", "archive.tar", 1, "archive (1).tar"},
    {"NothingBeforeTar", "tar.gz", 1, "tar (1).gz"},
    {"LargestNumberFits", "x.pdf", shell::downloads::kMaxNumber, "x (99999).pdf"},
};

INSTANTIATE_TEST_SUITE_P(Cases, NumberedName, ::testing::ValuesIn(kNumberCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// The longest names a server may suggest, each with the highest number and the engine's
// temporary suffix after it: every one must still be a name the file system takes.
TEST(SafeName, LeavesRoomForTheNumberAndTheEnginesTemporaryName) {
  // A Persian report title of 125 letters (254 bytes with ".pdf"), and a 245-byte Latin one.
  const std::string suggested[] = {repeat("\xDA\xAF", 125) + ".pdf", repeat("r", 241) + ".pdf",
                                   repeat("\xD8\xB4", 300), repeat("x", 400) + ".tar.gz"};
  TempDir dir{"talvo-downloads"};
  for (const std::string& name : suggested) {
    const std::string kept = safe_file_name(name);
    // " (99999)" adds 8 bytes and ".wkdownload" 11, so a kept name may have at most 236 bytes for
    // the whole to stay within 255.
    const std::string longest =
        numbered_name(kept, shell::downloads::kMaxNumber) + ".wkdownload";
    SCOPED_TRACE(kept);
    EXPECT_LE(longest.size(), 255u);
    EXPECT_TRUE(text::is_valid_utf8(kept));
    const fs::path path = dir.path() / longest;
    // Creating the file lets the file system judge the name as well. O_EXCL also makes the call
    // fail if two suggestions were shortened to the same name.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0) << std::strerror(errno);
    if (fd >= 0) ::close(fd);
  }
  // The cut keeps the extension.
  EXPECT_TRUE(safe_file_name(suggested[0]).ends_with("\xDA\xAF.pdf"));
  // The double extension must survive the cut whole, or numbered_name would no longer see
  // ".tar.gz" as one.
  EXPECT_TRUE(safe_file_name(suggested[3]).ends_with("x.tar.gz"));
}

TEST(WithJoiners, PutsBackWhatTheEngineTookOutOfPersianWordsAndNothingElse) {
  struct Case {
    const char* name;
    std::string suggested, original, expected;
  };
  // Each takes three bytes in UTF-8 where the '_' in its place takes one, so the two names line up
  // by character and not by byte.
  const std::string zwnj = "\u200C", zwj = "\u200D";
  const std::string reports = "\u06AF\u0632\u0627\u0631\u0634";  // a Persian word
  const std::string ha = "\u0647\u0627";
  // Each '_' is compared with the character at the same place in the original, and becomes a
  // joiner if one stood there between two Persian letters. In the row with three underscores, the
  // first and third are restored and the middle one is the same in both names, so it stays. If the
  // lengths or other letters differ, the suggested name comes back unchanged.
  const Case cases[] = {
      {"a plural", reports + "_" + ha + ".pdf", reports + zwnj + ha + ".pdf",
       reports + zwnj + ha + ".pdf"},
      {"a joiner", reports + "_" + ha, reports + zwj + ha, reports + zwj + ha},
      {"two, and an underscore of the server's", reports + "_" + ha + "_" + reports + "_" + ha,
       reports + zwnj + ha + "_" + reports + zwnj + ha, reports + zwnj + ha + "_" + reports + zwnj + ha},
      // Only inside a word: at an end of the name, or beside Latin, one would hide where the
      // name or its extension ends ("report.pdf" that is not a PDF).
      {"at the end", "report.pdf_", "report.pdf" + zwnj, "report.pdf_"},
      {"at the start", "_" + ha + ".pdf", zwnj + ha + ".pdf", "_" + ha + ".pdf"},
      {"before the extension's dot", reports + "_.pdf", reports + zwnj + ".pdf", reports + "_.pdf"},
      {"between Latin letters", "a_b", "a" + zwnj + "b", "a_b"},
      {"after the last letter", reports + "_", reports + zwj, reports + "_"},
      // A direction override the engine made '_' stays '_': it would show another name.
      {"an override stays out", "report_fdp.exe", "report\u202Efdp.exe", "report_fdp.exe"},
      {"a joiner beside an override", reports + "_" + ha + "_c", reports + zwnj + ha + "\u202Ec",
       reports + zwnj + ha + "_c"},
      // Names that differ otherwise are not the same name: the engine's stands.
      {"another name", "x_y.pdf", "other.pdf", "x_y.pdf"},
      {"a longer original", reports + "_" + ha, reports + zwnj + ha + "c", reports + "_" + ha},
      {"a shorter original", reports + "_" + ha + "c", reports + zwnj + ha, reports + "_" + ha + "c"},
      {"a joiner where the engine kept a letter", "ab", "a" + zwnj, "ab"},
      {"no original", "a_b", "", "a_b"},
      {"not UTF-8", "a_\xFF", "a" + zwnj + "\xFF", "a_\xFF"},
  };
  for (const Case& c : cases) {
    // The order of the arguments matters: the first is the name that is returned when nothing can
    // be restored.
    EXPECT_EQ(shell::downloads::with_joiners(c.suggested, c.original), c.expected) << c.name;
  }
}

// A file that cannot be opened reads as an empty string, so compare with text that is not empty to
// prove that the file is there.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces what the file held. The temporary stream closes at the end of the statement, so the
// text can be read back at once.
void write(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Sorted into a set because a directory is listed in no fixed order. Links are listed under their
// own names, dangling ones included.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

TEST(Reserve, TakesTheNameWhenFreeAndMakesAnEmptyFile) {
  TempDir dir{"talvo-downloads"};
  auto reserved = reserve(dir.path(), "report.pdf");
  ASSERT_TRUE(reserved.has_value()) << reserved.error();
  EXPECT_EQ(reserved->name, "report.pdf");
  EXPECT_EQ(reserved->path, (dir.path() / "report.pdf").string());
  struct stat st {};
  // lstat does not follow links, so a link standing in for the new file would fail the check for a
  // regular file.
  ASSERT_EQ(::lstat(reserved->path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_size, 0);
  // The recorded inode must be that of the file just made, as it is part of what later tells this
  // file from another of the same name.
  EXPECT_EQ(st.st_ino, reserved->inode);
}

TEST(Reserve, PassesOverEveryKindOfTakenNameAndTouchesNone) {
  TempDir dir{"talvo-downloads"};
  write(dir.path() / "report.pdf", "the user's file");
  fs::create_directory(dir.path() / "report (1).pdf");
  // fs::exists answers false for such a link, so a search that relied on it would take this name
  // for free.
  fs::create_symlink(dir.path() / "nowhere", dir.path() / "report (2).pdf");  // dangling
  write(dir.path() / "target", "linked to");
  fs::create_symlink(dir.path() / "target", dir.path() / "report (3).pdf");

  auto reserved = reserve(dir.path(), "report.pdf");
  ASSERT_TRUE(reserved.has_value()) << reserved.error();
  // The plain name is a file, 1 a folder, 2 a dangling link and 3 a link to a file, so 4 is the
  // first free number.
  EXPECT_EQ(reserved->name, "report (4).pdf");
  EXPECT_EQ(read(dir.path() / "report.pdf"), "the user's file");
  EXPECT_EQ(read(dir.path() / "target"), "linked to");
  EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));  // the dangling link was not followed
  // The full listing also shows that the search left no stray files behind and removed none.
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"report.pdf", "report (1).pdf",
                                                         "report (2).pdf", "report (3).pdf",
                                                         "report (4).pdf", "target"}));
}

TEST(Reserve, SecondReservationOfOneNameGetsTheNextNumber) {
  TempDir dir{"talvo-downloads"};
  auto first = reserve(dir.path(), "a.txt");
  // The empty file made by the first call is what takes the name, so nothing needs to be written
  // to it in between.
  auto second = reserve(dir.path(), "a.txt");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->name, "a.txt");
  EXPECT_EQ(second->name, "a (1).txt");
}

TEST(Reserve, FolderThatIsNoFolderFailsWithTheSystemsText) {
  TempDir dir{"talvo-downloads"};
  write(dir.path() / "file", "x");
  // Neither failure here is a taken name, so the search must end with the error and not go on to
  // the next number. The codes in the texts are Linux's ENOTDIR and ENOENT.
  auto reserved = reserve((dir.path() / "file").string(), "a.txt");
  ASSERT_FALSE(reserved.has_value());
  EXPECT_EQ(reserved.error(), "Not a directory (os error 20)");
  auto missing = reserve((dir.path() / "missing").string(), "a.txt");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

TEST(RemoveIfOurs, RemovesOnlyTheFileOfItsIdentity) {
  TempDir dir{"talvo-downloads"};
  auto reserved = reserve(dir.path(), "a.txt");
  ASSERT_TRUE(reserved);

  // Something else put in its place, under the same name: it stays.
  fs::remove(reserved->path);
  write(reserved->path, "someone else's");
  // The path still matches, so the refusal has to come from the file's identity.
  EXPECT_FALSE(shell::downloads::remove_if_ours(*reserved));
  EXPECT_EQ(read(reserved->path), "someone else's");

  // Once followed, the file now there is the one that goes.
  ASSERT_TRUE(shell::downloads::follow(*reserved));
  // follow stored the new identity in the same reservation, which is why this call now succeeds
  // where the one above refused.
  EXPECT_TRUE(shell::downloads::remove_if_ours(*reserved));
  EXPECT_FALSE(fs::exists(reserved->path));
  EXPECT_FALSE(shell::downloads::remove_if_ours(*reserved));  // nothing left to remove
}

TEST(Follow, OnlyARegularFileIsFollowed) {
  TempDir dir{"talvo-downloads"};
  auto reserved = reserve(dir.path(), "a.txt");
  ASSERT_TRUE(reserved);
  // Kept to show that a follow that fails leaves the reservation as it was.
  const ino_t before = reserved->inode;
  fs::remove(reserved->path);
  write(dir.path() / "elsewhere", "x");
  fs::create_symlink(dir.path() / "elsewhere", reserved->path);
  // The link's target is a regular file, so this must be decided on the link itself; a check that
  // went through the link would accept it.
  EXPECT_FALSE(shell::downloads::follow(*reserved));
  EXPECT_EQ(reserved->inode, before);
  // The link and what it points to are not ours.
  EXPECT_FALSE(shell::downloads::remove_if_ours(*reserved));
  EXPECT_TRUE(fs::is_symlink(reserved->path));
}

}  // namespace
