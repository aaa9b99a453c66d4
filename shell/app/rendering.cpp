/*
 * Picks how the web view draws and adjusts the process environment to match. The order matters:
 * choose has to run before prepare_environment, which may set WEBKIT_DISABLE_DMABUF_RENDERER, one
 * of the variables choose takes for the user's own decision. restore_environment then unsets just
 * the names recorded in set_here.
 */
#include "shell/app/rendering.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace shell::rendering {

bool has_render_node(const std::string& dri_dir) {
  std::error_code error;
  // A directory that is missing or cannot be read sets error, which ends the loop and counts as no
  // render node.
  for (std::filesystem::directory_iterator it(dri_dir, error), end; !error && it != end;
       it.increment(error)) {
    if (it->path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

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

namespace {
// What prepare_environment set, for restore_environment to unset.
std::vector<std::string> set_here;
}  // namespace

void prepare_environment(const Choice& choice) {
  if (choice.path != Path::WithoutGl) return;
  for (const auto& [name, value] : {std::pair{"GDK_GL", "disable"},
                                    std::pair{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}}) {
    if (std::getenv(name) != nullptr) continue;  // the user's own setting stands
    ::setenv(name, value, 1);
    // Recorded only when set here, so a GDK_GL the user had is not unset later.
    set_here.emplace_back(name);
  }
}

void restore_environment() {
  // The exchange empties the list, so a second call unsets nothing.
  for (const std::string& name : std::exchange(set_here, {})) ::unsetenv(name.c_str());
}

Choice choose_for_this_machine() {
  return choose(has_render_node(), [](const char* name) { return std::getenv(name); });
}

}  // namespace shell::rendering
