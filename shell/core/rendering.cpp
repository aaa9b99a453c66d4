/*
 * Decides whether the web view draws with WebKit's own renderer or without GL, and words the
 * reason for the choice. The decision takes its inputs as arguments, and only the last function
 * ties it to the real device directory and environment.
 */
#include "shell/core/rendering.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace shell::rendering {

// The error-code overloads keep a missing or unreadable directory from throwing; it counts as
// having no render node.
bool has_render_node(const std::string& dri_dir) {
  std::error_code error;
  for (std::filesystem::directory_iterator it(dri_dir, error), end; !error && it != end;
       it.increment(error)) {
    // A prefix match: `renderD128` counts, `card0` does not.
    if (it->path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

// A set variable wins over the device check, and one set to an empty string still counts, since
// only null means unset.
Choice choose(bool render_node, const std::function<const char*(const char*)>& getenv) {
  for (std::string_view variable : kUserVariables) {
    if (getenv(std::string(variable).c_str()) != nullptr) {
      return {Path::AsWebKitChooses,
              std::string(variable) + " is set: the renderer is the one WebKit chooses with it"};
    }
  }
  if (render_node) return {Path::AsWebKitChooses, "a GPU render node: the renderer is WebKit's own"};
  return {Path::WithoutGl, "no GPU render node (/dev/dri/renderD*): the web view draws without GL"};
}

Choice choose_for_this_machine() {
  return choose(has_render_node(), [](const char* name) { return std::getenv(name); });
}

}  // namespace shell::rendering
