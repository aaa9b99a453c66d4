#include "src/main/entry.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace program {

bool reopen_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is taken, which is `fd` itself since the lower ones are open by now.
    int opened = open("/dev/null", O_RDWR);
    if (opened == -1) return false;
    if (opened != fd) {
      const bool moved = dup2(opened, fd) == fd;
      close(opened);
      if (!moved) return false;
    }
  }
  return true;
}

}  // namespace program
