#include "shell/app/instance.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "tests/support/temp_dir.h"

namespace {

// The bus is found as GIO finds it, so that the application never makes GIO start one.
TEST(SessionBus, IsFoundWhereGioLooksWithoutStartingOne) {
  test_support::TempDir with_bus("talvo-bus");
  test_support::TempDir without_bus("talvo-nobus");
  test_support::TempDir with_file("talvo-busfile");
  // A socket, as dbus-daemon leaves it, and a plain file, which GIO takes as well.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = (with_bus.path() / "bus").string();
  ASSERT_LT(socket_path.size(), sizeof(address.sun_path));
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  std::ofstream(with_file.path() / "bus") << "";

  struct Case {
    const char* name;
    const char* variable;
    std::string runtime_dir;
    bool available;
  } cases[] = {
      {"the variable names one", "unix:path=/run/user/1000/bus", without_bus.path(), true},
      {"the variable wins over the runtime dir", "unix:abstract=x", "", true},
      // Set but empty names no bus, and GIO then looks no further (nor starts one).
      {"an empty variable", "", with_bus.path(), false},
      {"a socket in the runtime dir", nullptr, with_bus.path(), true},
      {"any file there", nullptr, with_file.path(), true},
      {"nothing there", nullptr, without_bus.path(), false},
      {"a runtime dir that is not there", nullptr, (without_bus.path() / "gone").string(), false},
      {"no runtime dir", nullptr, "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shell::instance::session_bus_available(c.variable, c.runtime_dir), c.available)
        << c.name;
  }
  ::close(fd);
}

}  // namespace
