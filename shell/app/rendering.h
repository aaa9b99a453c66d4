#pragma once
// How the web view draws, chosen for the machine before the engine starts. Without a GPU render
// node WebKit's GL path runs on a software GL driver: the web process maps and touches the driver
// and its compiler (about 45 MiB), spends time setting up GL contexts and composites every frame
// on the CPU anyway. Drawing without GL then costs nothing that GL gave. With a render node, or
// when the user has chosen WebKit's renderer with one of its own variables, nothing changes.
// These are the parts without WebKit, so that the choice can be tested alone.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace shell::rendering {

// WebKit's variables that choose its renderer or compositing mode: a user who set any of them
// (to any value) has chosen, and the shell leaves the choice to WebKit.
inline constexpr std::string_view kUserVariables[] = {
    "WEBKIT_DISABLE_COMPOSITING_MODE", "WEBKIT_FORCE_COMPOSITING_MODE",
    "WEBKIT_DISABLE_DMABUF_RENDERER",  "WEBKIT_FORCE_DMABUF_RENDERER",
    "WEBKIT_DMABUF_RENDERER_FORCE_SHM", "WEBKIT_WEB_RENDER_DEVICE_FILE",
    "WEBKIT_SKIA_ENABLE_CPU_RENDERING",
};

enum class Path {
  AsWebKitChooses,  // GL where WebKit finds it: the engine's default, untouched
  WithoutGl,        // the hardware-acceleration policy "never": CPU drawing, no GL compositing
};

struct Choice {
  Path path = Path::AsWebKitChooses;
  std::string reason;  // for the log: why this path
};

// Whether `dri_dir` holds a render node ("renderD128" and on).
bool has_render_node(const std::string& dri_dir = "/dev/dri");

// The choice for a machine with or without a render node, whose environment `getenv` reads.
Choice choose(bool render_node, const std::function<const char*(const char*)>& getenv);

// The same for this process: /dev/dri and its own environment.
Choice choose_for_this_machine();

// For the path without GL, before the toolkit and the engine start: GDK is told to set up no GL
// (GDK_GL=disable, unless the user set GDK_GL), which spares the display's GL set-up, and
// WebKit to use no DMA-BUF renderer (WEBKIT_DISABLE_DMABUF_RENDERER=1), which spares its GL
// display; both read them once, as they start. Nothing for the other path.
void prepare_environment(const Choice& choice);

// Takes back what prepare_environment set, once the toolkit and the first web view have read
// it, so that programs the shell starts (an installer, the desktop's handlers, a later copy of
// this program) inherit the user's environment and choose for themselves.
void restore_environment();

}  // namespace shell::rendering
