#include "src/main/entry.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs the reopening in a child with the given descriptors closed; the child's exit status
// says what it saw: 0 all well, 1 the call failed, 10 + fd when that fd is not /dev/null
// opened read-write, 20 + fd when an fd that was open changed.
int run_with_closed(std::initializer_list<int> closed) {
  pid_t pid = fork();
  if (pid == 0) {
    struct stat devnull {};
    if (stat("/dev/null", &devnull) != 0) _exit(2);
    struct stat before[3]{};
    for (int fd = 0; fd <= 2; ++fd) fstat(fd, &before[fd]);
    auto open_above_two = [] {
      int n = 0;
      for (int fd = 3; fd < 256; ++fd) n += fcntl(fd, F_GETFD) != -1;
      return n;
    };
    const int others_before = open_above_two();
    for (int fd : closed) close(fd);
    if (!program::reopen_standard_descriptors()) _exit(1);
    for (int fd = 0; fd <= 2; ++fd) {
      struct stat now {};
      if (fstat(fd, &now) != 0) _exit(10 + fd);
      bool was_closed = false;
      for (int c : closed) was_closed = was_closed || c == fd;
      if (was_closed) {
        if (now.st_rdev != devnull.st_rdev || !S_ISCHR(now.st_mode)) _exit(10 + fd);
        if ((fcntl(fd, F_GETFL) & O_ACCMODE) != O_RDWR) _exit(10 + fd);
      } else if (now.st_ino != before[fd].st_ino || now.st_dev != before[fd].st_dev) {
        _exit(20 + fd);
      }
    }
    // Nothing beyond the three was left open by the reopening.
    if (open_above_two() != others_before) _exit(30);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(StandardDescriptors, ClosedOnesAreReopenedOnDevNull) {
  const std::initializer_list<int> cases[] = {{}, {0}, {1}, {2}, {0, 2}, {1, 2}, {0, 1, 2}};
  for (const auto& closed : cases) {
    std::string name;
    for (int fd : closed) name += std::to_string(fd) + " ";
    EXPECT_EQ(run_with_closed(closed), 0) << "closed: " << name;
  }
}

}  // namespace
