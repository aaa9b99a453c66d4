#include "shell/desktop/download_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>

#include "shell/support/fd.h"
#include "shell/support/os_error.h"
#include "text/utf8.h"

namespace shell::downloads {
namespace {

// Where the extension begins: the last dot that is not the first character, taking a ".tar"
// before it along ("backup.tar.gz"); npos when there is none.
std::size_t extension_start(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string_view::npos;
  constexpr std::string_view kTar = ".tar";
  if (dot > kTar.size()) {
    std::string_view before = name.substr(dot - kTar.size(), kTar.size());
    bool tar = true;
    for (std::size_t i = 0; i < kTar.size(); ++i) {
      if (std::tolower(static_cast<unsigned char>(before[i])) != kTar[i]) tar = false;
    }
    if (tar) return dot - kTar.size();
  }
  return dot;
}

// The longest prefix of `s` of at most `bytes` bytes that ends on a character boundary.
std::string_view utf8_prefix(std::string_view s, std::size_t bytes) {
  if (s.size() <= bytes) return s;
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end);
}

bool trimmed_at_ends(char c) { return c == '.' || c == ' '; }

}  // namespace

std::string safe_file_name(std::string_view suggested) {
  std::string name = text::repair_utf8(suggested);
  for (char& c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '/' || byte < 0x20 || byte == 0x7F) c = '_';
  }
  std::size_t first = 0;
  while (first < name.size() && trimmed_at_ends(name[first])) ++first;
  std::size_t last = name.size();
  while (last > first && trimmed_at_ends(name[last - 1])) --last;
  name = name.substr(first, last - first);
  if (name.empty()) return std::string(kFallbackName);
  if (name.size() <= kMaxNameBytes) return name;

  // Too long: shorten the stem and keep a short extension, so the file still opens with the
  // program its kind calls for.
  constexpr std::size_t kMaxKeptExtension = 32;
  std::size_t ext = extension_start(name);
  if (ext == std::string::npos || name.size() - ext > kMaxKeptExtension) ext = name.size();
  const std::string_view extension = std::string_view(name).substr(ext);
  std::string shortened(utf8_prefix(std::string_view(name).substr(0, ext),
                                    kMaxNameBytes - extension.size()));
  while (!shortened.empty() && trimmed_at_ends(shortened.back())) shortened.pop_back();
  if (shortened.empty()) shortened = kFallbackName;
  return shortened + std::string(extension);
}

std::string with_joiners(std::string_view suggested, std::string_view original) {
  constexpr char32_t kNonJoiner = 0x200C, kJoiner = 0x200D;
  std::string out;
  std::size_t s = 0, o = 0;
  char32_t before = 0;  // the name's character before this one
  while (s < suggested.size() && o < original.size()) {
    const text::DecodedCodePoint from = text::decode_utf8(suggested, s);
    const text::DecodedCodePoint was = text::decode_utf8(original, o);
    if (!from.well_formed || !was.well_formed) return std::string(suggested);
    // Inside a word of a script that joins, between two of its letters: at an end of the name
    // or beside Latin a joiner would only hide where the name or its extension ends.
    const std::size_t next = s + from.length;
    const bool inside = before >= 0x80 && next < suggested.size() &&
                        text::decode_utf8(suggested, next).code_point >= 0x80;
    if (from.code_point == was.code_point) {
      out.append(suggested.substr(s, from.length));
    } else if (from.code_point == U'_' && inside &&
               (was.code_point == kNonJoiner || was.code_point == kJoiner)) {
      out.append(original.substr(o, was.length));
    } else if (from.code_point != U'_') {
      return std::string(suggested);  // not a character the engine took out
    } else {
      out += '_';
    }
    before = from.code_point;
    s += from.length;
    o += was.length;
  }
  if (s != suggested.size() || o != original.size()) return std::string(suggested);
  return out;
}

std::string numbered_name(std::string_view name, unsigned n) {
  if (n == 0) return std::string(name);
  std::size_t ext = extension_start(name);
  if (ext == std::string_view::npos) ext = name.size();
  return std::string(name.substr(0, ext)) + " (" + std::to_string(n) + ")" +
         std::string(name.substr(ext));
}

std::expected<Reserved, std::string> reserve(const std::string& dir, const std::string& name) {
  Fd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir_fd) return std::unexpected(os_error_text(errno));
  for (unsigned n = 0; n <= kMaxNumber; ++n) {
    std::string candidate = numbered_name(name, n);
    // O_EXCL with O_NOFOLLOW: a name that is taken, even by a dangling link, fails with EEXIST.
    Fd fd(::openat(dir_fd.get(), candidate.c_str(),
                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd) {
      if (errno == EEXIST) continue;
      return std::unexpected(os_error_text(errno));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
      const int error = errno;
      ::unlinkat(dir_fd.get(), candidate.c_str(), 0);  // just made, and still ours
      return std::unexpected(os_error_text(error));
    }
    std::string path = dir;
    if (path.empty() || path.back() != '/') path += '/';
    path += candidate;
    return Reserved{std::move(candidate), std::move(path), st.st_dev, st.st_ino, std::move(fd)};
  }
  return std::unexpected(std::string("every numbered name is taken"));
}

bool follow(Reserved& file) {
  // Read-only and without waiting: whatever the name holds, opening it does nothing to it.
  Fd fd(::open(file.path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  file.device = st.st_dev;
  file.inode = st.st_ino;
  file.held = std::move(fd);
  return true;
}

bool remove_if_ours(const Reserved& file) {
  // NOTE: Linux has no unlink-if-this-inode; between the look and the removal only someone who
  // can already change the user's own folder could swap the name.
  struct stat st {};
  if (::lstat(file.path.c_str(), &st) != 0) return false;
  if (st.st_dev != file.device || st.st_ino != file.inode) return false;
  return ::unlink(file.path.c_str()) == 0;
}

}  // namespace shell::downloads
