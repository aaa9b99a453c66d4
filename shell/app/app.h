#pragma once
// The application: build it from a context, run its loop, create windows from descriptions.
//
//   shell::Builder b;
//   b.invoke_handler(handler);
//   b.setup([](shell::App& app) -> std::expected<void, std::string> { ... });
//   shell::StartFailure failure = std::move(b).run(std::move(context));  // only on failure
//
// run() never returns once the application is running: when the loop ends, the shell ends the
// process itself with status 0, or with the code of the exit request that ended it; on SIGTERM,
// SIGINT or SIGHUP it lets go of its windows and values as at the loop's end, and ends by that
// signal.
//
// With a session bus there is one instance per user: the application holds its identifier as a
// name on the bus, and a later launch hands itself over (the running window is raised with the
// launch's startup id) and ends with status 0 without a setup. Without one every launch runs on
// its own.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <expected>

#include "shell/core/app_handle.h"
#include "shell/core/context.h"
#include "shell/core/invocation.h"
#include "shell/navigation/navigation.h"
#include "shell/desktop/closing.h"

// Only pointers to these cross this header.
typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace shell {

// A page loaded from the network, by absolute URL.
struct ExternalUrl {
  std::string url;
};
// A page of the asset table, by path from the root of the local origin ("index.html").
struct LocalAsset {
  std::string path;
};
using WindowContent = std::variant<ExternalUrl, LocalAsset>;

enum class Frames { TopOnly, All };

// Runs at the start of every document the chosen frames load, before the document's scripts.
struct InitScript {
  std::string source;
  Frames frames = Frames::All;
};

struct Size {
  int width = 0;
  int height = 0;
};

struct WindowDescription {
  std::string label;
  WindowContent content;
  std::string title;
  Size inner_size{800, 600};
  std::optional<Size> min_inner_size;
  bool maximized = false;
  std::vector<InitScript> init_scripts;
  // The language the shell's own pages in this window (the page shown for a failed load)
  // speak first, as a BCP 47 tag; English follows any other.
  std::string language = "en";

  // Where the main frame may go besides the shell's own scheme, and which pages may notify;
  // every other destination is handed to the desktop (shell/navigation/navigation.h).
  navigation::Trust navigation;
  bool developer_tools = false;

  // Asked when the user closes the window; without one it closes as soon as the page lets it.
  CloseCheck close_check;
};

// A created window. The pointers are borrowed and valid while the window is open; holding a
// handle keeps nothing alive.
struct WindowHandle {
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* webview = nullptr;
};

namespace detail {
class AppState;
}

// What the setup hook is handed: the running application on the GUI thread.
class App {
 public:
  const Context& context() const;
  AppHandle handle() const;

  // One value per type for the life of the application; a second value of a type changes
  // nothing and answers false.
  template <class T>
  bool put_value(std::shared_ptr<T> value) {
    return handle().put_value<T>(std::move(value));
  }

  // GUI thread. The window exists with its web view when this succeeds. A label already in use
  // fails with "a window with the label \"{label}\" already exists".
  std::expected<WindowHandle, std::string> create_window(const WindowDescription& description);

 private:
  friend class detail::AppState;
  explicit App(detail::AppState& state) : state_(state) {}
  detail::AppState& state_;
};

using SetupHook = std::function<std::expected<void, std::string>(App&)>;

// Start-up failed: writes `message` to standard error and, where a display can be opened, shows
// it in a small window (its headline in the user's language and in English) until the user
// closes it; the instance's name is given up first, so that a new launch starts afresh. The
// window is named after `identifier` and shows `icon`, as the application's windows are
// (Context's config.identifier and default_icon). Ends the process with status 1.
[[noreturn]] void fail_start(std::string_view message, const std::string& identifier,
                             const Icon& icon);

// The web engine's version, as "2.50.6".
std::string web_engine_version();

// Why the application did not start; message() is the exact text for standard error.
struct StartFailure {
  enum class Kind {
    Build,    // the application could not be built from its context
    Backend,  // the windowing system could not be initialised (no display)
    Setup,    // the setup hook returned an error
  };
  Kind kind = Kind::Build;
  std::string cause;

  std::string message() const;
};

class Builder {
 public:
  // The program's one command handler: every allowed page call that is not a built-in
  // service's goes to it.
  Builder& invoke_handler(CommandHandler handler);
  // Called once on the GUI thread when the loop is ready, before it dispatches anything else.
  Builder& setup(SetupHook hook);

  // Builds the application and runs its loop on the calling thread, which becomes the GUI
  // thread. Returns only when the application could not start.
  StartFailure run(Context context) &&;

 private:
  CommandHandler handler_;
  SetupHook setup_;
};

}  // namespace shell
