#include "shell/app/data_store_webkit.h"

#include "shell/app/data_store.h"
#include "shell/support/base_dirs.h"

namespace shell::data {

std::expected<GRef<WebKitWebContext>, std::string> new_web_context(std::string_view identifier) {
  GRef<WebKitWebsiteDataManager> manager;
  std::string cookies;
  if (identifier.empty()) {
    manager = GRef<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new_ephemeral());
  } else {
    const auto data_home = base_dirs::data_home();
    const auto cache_home = base_dirs::cache_home();
    if (!data_home || !cache_home)
      return std::unexpected(std::string("cannot make the data directory: no home folder"));
    auto dirs = make_directories(identifier, *data_home, *cache_home);
    if (!dirs) return std::unexpected(std::move(dirs.error()));
    manager = GRef<WebKitWebsiteDataManager>::adopt(
        webkit_website_data_manager_new("base-data-directory", dirs->data.c_str(),
                                        "base-cache-directory", dirs->cache.c_str(), nullptr));
    cookies = (dirs->data / kCookieFile).native();
  }
  auto context = GRef<WebKitWebContext>::adopt(
      webkit_web_context_new_with_website_data_manager(manager.get()));
  // Without this, cookies live in the network process's memory only, and a sign-in ends with
  // the window.
  if (!cookies.empty()) {
    // The engine would go on without a database it cannot read, for good and without a word.
    (void)check_cookie_database(cookies, std::chrono::system_clock::now());
    webkit_cookie_manager_set_persistent_storage(
        webkit_website_data_manager_get_cookie_manager(manager.get()), cookies.c_str(),
        WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  }
  return context;
}

}  // namespace shell::data
