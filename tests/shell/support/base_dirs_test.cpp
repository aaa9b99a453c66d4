#include "shell/support/base_dirs.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;
using shell::base_dirs::Kind;

TEST(BaseDirs, OnlyAnAbsoluteValueCountsElseTheDefaultUnderHome) {
  struct Case {
    const char* name;
    const char* value;  // nullptr: unset
    std::optional<fs::path> data, config, cache, state;
  };
  const Case cases[] = {
      {"unset", nullptr, "/home/u/.local/share", "/home/u/.config", "/home/u/.cache",
       "/home/u/.local/state"},
      {"empty", "", "/home/u/.local/share", "/home/u/.config", "/home/u/.cache",
       "/home/u/.local/state"},
      // Written where no shell expands the tilde.
      {"a tilde", "~/.local/share", "/home/u/.local/share", "/home/u/.config", "/home/u/.cache",
       "/home/u/.local/state"},
      {"relative", "xdg", "/home/u/.local/share", "/home/u/.config", "/home/u/.cache",
       "/home/u/.local/state"},
      {"dot-relative", "./xdg", "/home/u/.local/share", "/home/u/.config", "/home/u/.cache",
       "/home/u/.local/state"},
      {"absolute", "/srv/u/xdg", "/srv/u/xdg", "/srv/u/xdg", "/srv/u/xdg", "/srv/u/xdg"},
      {"the root", "/", "/", "/", "/", "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shell::base_dirs::choose(Kind::Data, c.value, "/home/u"), c.data);
    EXPECT_EQ(shell::base_dirs::choose(Kind::Config, c.value, "/home/u"), c.config);
    EXPECT_EQ(shell::base_dirs::choose(Kind::Cache, c.value, "/home/u"), c.cache);
    EXPECT_EQ(shell::base_dirs::choose(Kind::State, c.value, "/home/u"), c.state);
  }
  // No home folder: an absolute value still counts, nothing else does.
  EXPECT_EQ(shell::base_dirs::choose(Kind::Cache, "/srv/cache", ""), fs::path("/srv/cache"));
  EXPECT_EQ(shell::base_dirs::choose(Kind::Cache, "~/.cache", ""), std::nullopt);
  EXPECT_EQ(shell::base_dirs::choose(Kind::Cache, nullptr, ""), std::nullopt);
}

// Sets an environment variable for one test and puts back what was there.
class Env {
 public:
  Env(const char* name, const char* value) : name_(name) {
    if (const char* was = std::getenv(name)) was_ = was;
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~Env() {
    if (was_) ::setenv(name_, was_->c_str(), 1);
    else ::unsetenv(name_);
  }
  Env(const Env&) = delete;
  Env& operator=(const Env&) = delete;

 private:
  const char* name_;
  std::optional<std::string> was_;
};

TEST(BaseDirs, ReadTheEnvironmentAndTheUserDatabaseWithoutHome) {
  Env home("HOME", "/home/u");
  Env data("XDG_DATA_HOME", "~/.local/share");
  Env config("XDG_CONFIG_HOME", "/srv/config");
  Env cache("XDG_CACHE_HOME", nullptr);
  EXPECT_EQ(shell::base_dirs::data_home(), fs::path("/home/u/.local/share"));
  EXPECT_EQ(shell::base_dirs::config_home(), fs::path("/srv/config"));
  EXPECT_EQ(shell::base_dirs::cache_home(), fs::path("/home/u/.cache"));

  const passwd* entry = ::getpwuid(::geteuid());
  ASSERT_NE(entry, nullptr);
  for (const char* unusable : {static_cast<const char*>(nullptr), ""}) {
    Env no_home("HOME", unusable);
    EXPECT_EQ(shell::base_dirs::home(), entry->pw_dir);
    EXPECT_EQ(shell::base_dirs::cache_home(), fs::path(entry->pw_dir) / ".cache");
  }
}

}  // namespace
