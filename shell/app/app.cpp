#include "shell/app/app.h"

#include <glib-unix.h>
#include <pthread.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <type_traits>
#include <variant>

#include <nlohmann/json.hpp>

#include "shell/app/data_store_webkit.h"
#include "shell/app/display_loss.h"
#include "shell/app/identity.h"
#include "shell/app/instance.h"
#include "shell/support/gobject.h"
#include "shell/app/local_scheme.h"
#include "shell/app/local_scheme_webkit.h"
#include "shell/app/rendering.h"
#include "shell/support/base_dirs.h"
#include "shell/support/log.h"
#include "shell/recovery/recovery.h"
#include "shell/navigation/navigation_webkit.h"
#include "shell/navigation/permissions.h"
#include "shell/desktop/downloads.h"
#include "shell/desktop/keys.h"
#include "shell/desktop/responses.h"
#include "shell/services/services.h"
#include "shell/desktop/zoom.h"
#include "shell/desktop/menu_labels.h"
#include "shell/desktop/script_dialogs.h"

#include "shell/ipc/ipc.h"
#include "shell/ipc/router.h"

namespace shell {

std::string StartFailure::message() const {
  switch (kind) {
    case Kind::Backend:
      return "Failed to initialize gtk backend!: " + cause;
    case Kind::Setup:
      return "Failed to setup app: error encountered during setup hook: " + cause;
    case Kind::Build:
      break;
  }
  return "error while running talvo desktop shell: " + cause;
}

namespace detail {

// GTK 3 names the application on the accessibility bus after the program name (its toplevel
// accessible's get_name answers g_get_prgname), which is the command's. Screen readers should say
// the application's name instead. Remove with the move to GTK 4, whose accessibility root
// answers g_get_application_name itself.
namespace gtk3_accessible_name {
void follow_application_name() {
  AtkObject* root = atk_get_root();
  if (root == nullptr) return;
  ATK_OBJECT_GET_CLASS(root)->get_name = +[](AtkObject*) -> const char* {
    return g_get_application_name();
  };
}
}  // namespace gtk3_accessible_name

// GTK 3 reads a launch's startup id from DESKTOP_STARTUP_ID alone, and on Wayland uses it as the
// activation token; launchers that follow the xdg-activation protocol pass XDG_ACTIVATION_TOKEN
// instead. Handing the one over as the other lets a second launch bring the window to the front
// there too. Remove with the move to GTK 4, which reads XDG_ACTIVATION_TOKEN itself.
namespace gtk3_activation_token {
void take_over_from_the_environment() {
  const char* token = g_getenv("XDG_ACTIVATION_TOKEN");
  if (token == nullptr || *token == '\0' || g_getenv("DESKTOP_STARTUP_ID") != nullptr) return;
  g_setenv("DESKTOP_STARTUP_ID", token, TRUE);
  // A token is good once; the processes we start must not present it again.
  g_unsetenv("XDG_ACTIVATION_TOKEN");
}
}  // namespace gtk3_activation_token

// What a terminal's Ctrl+C, a log-out and a kill send.
constexpr int kEndingSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Ends the process by the signal `number`, so that the status says which one ended it: the
// default action of the signals the program ends on is to end the process.
[[noreturn]] void end_by_signal(int number) {
  std::signal(number, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, number);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  std::raise(number);
  _exit(128 + number);  // not reached
}

std::string signal_ending(int number) {
  return std::string("ending: signal SIG") + sigabbrev_np(number);
}

// For the journal: how this launch ended.
std::string ending_text(bool exit_requested, const std::optional<std::string>& reason, int code) {
  if (!exit_requested) return "ending: the window was closed";
  if (reason) return "ending: " + *reason;
  return "ending: asked to exit with status " + std::to_string(code);
}

// The running application: the GTK application, its windows, and what commands and services
// reach through the Host interface. Lives until the process ends.
class AppState final : public Host, public std::enable_shared_from_this<AppState> {
 public:
  AppState(Context context, CommandHandler handler, SetupHook setup)
      : context_(std::move(context)), handler_(std::move(handler)), setup_(std::move(setup)) {}

  // Builds, runs and ends. Returns only with a failure.
  StartFailure run();

  // Host
  const Context& context() const override { return context_; }
  std::vector<std::string> window_labels() const override;
  GtkWindow* window(std::string_view label) const override;
  WebKitWebView* webview(std::string_view label) const override;
  void emit_all(std::string_view event, std::string_view json_payload) override;
  void emit_to(std::string_view target, std::string_view event,
               std::string_view json_payload) override;
  bool request_exit(int code) override;
  void cleanup_before_exit() override;
  void give_up_instance(std::string_view reason) override;

  std::expected<WindowHandle, std::string> create_window(const WindowDescription& description);

 private:
  struct Window {
    std::string label;
    GRef<GtkWindow> window;
    WebKitWebView* webview = nullptr;  // owned by the window
    GRef<WebKitUserContentManager> content;
  };

  static void on_activate(GtkApplication* application, gpointer self);
  void activate();
  // The GTK application, holding the identifier as its name on the session bus where there is
  // one; false when it could not be made at all.
  bool make_application(bool session_bus);
  // A later launch handed itself over: the first window comes to the front, with the launch's
  // startup id, which GtkApplication has given the display by now.
  void present_first_window();
  // The steps of create_window that need the application's state.
  void attach_command_interface(WebKitUserContentManager* content, const std::string& label);
  void keep_to_trusted_origins(WebKitWebView* view, GtkWindow* window,
                               const WindowDescription& description);
  void forget_when_destroyed(GtkWindow* window);
  void announce_window(const std::string& label);
  void forget_window(GtkWindow* window);
  void close_all_windows();
  void quit(int code);
  // A terminal's Ctrl+C, a log-out's SIGTERM or SIGHUP, a kill's SIGTERM: the program ends as
  // when its window closes, and still by that signal, with the reason in the log.
  void catch_ending_signals();
  [[noreturn]] void end_on_signal(int number);
  // The end of the process, with `ending` as the log's last line: by `signal_number` when it
  // is not 0, else with `status`.
  [[noreturn]] void finish(const std::string& ending, int status, int signal_number);

  Context context_;
  CommandHandler handler_;
  SetupHook setup_;
  GRef<GtkApplication> application_;
  GRef<GdkPixbuf> icon_;
  // The one web context: made in run(), before any window; every web view is made with it.
  // Whatever concerns all pages is connected here (or reached as webkit_web_view_get_context).
  GRef<WebKitWebContext> web_context_;
  std::vector<Window> windows_;  // creation order
  std::optional<std::string> setup_error_;
  int exit_code_ = 0;
  bool exit_requested_ = false;
  std::optional<std::string> ending_reason_;  // GUI thread

  // Guards loop_running_ so an exit request from another thread either reaches a loop that
  // will dispatch it, or answers false.
  std::mutex loop_mutex_;
  bool loop_running_ = false;

  std::optional<ipc::Router> router_;
  // How every web view draws: chosen once for the machine, before the first one is made.
  rendering::Path rendering_ = rendering::Path::AsWebKitChooses;
  std::string rendering_reason_;  // until the first view is made
};

StartFailure AppState::run() {
  const auto& rgba = context_.default_icon.rgba;
  constexpr std::size_t kIconBytes = std::size_t{Icon::kSize} * Icon::kSize * 4;
  if (!rgba.empty() && rgba.size() != kIconBytes) {
    return {StartFailure::Kind::Build, "the default icon must be 32 x 32 RGBA (" +
                                           std::to_string(kIconBytes) + " bytes), not " +
                                           std::to_string(rgba.size()) + " bytes"};
  }

  // The program names itself (its command, which the journal shows); windows are named after
  // the identifier all the same (new_window).
  if (g_get_prgname() == nullptr && !context_.config.identifier.empty()) {
    g_set_prgname(context_.config.identifier.c_str());
  }

  // Before GTK starts, whose accessibility bridge looks for the bus at once.
  const bool bus = instance::session_bus_available();
  if (!bus) instance::forbid_bus_autolaunch();

  // GDK takes the startup id (and clears it) as it opens the display.
  gtk3_activation_token::take_over_from_the_environment();

  // Chosen before the toolkit starts, which sets up GL (or not) as it opens the display.
  const rendering::Choice rendering = rendering::choose_for_this_machine();
  rendering_ = rendering.path;
  rendering::prepare_environment(rendering);

  // GtkApplication would abort on a missing display; look first, so the failure is ours.
  if (!gtk_init_check(nullptr, nullptr)) {
    // GDK tries Wayland first, then X11: name both displays as they were looked for.
    auto named = [](const char* variable, const char* fallback) {
      const char* value = std::getenv(variable);
      return value && *value ? std::string(value) : std::string(fallback);
    };
    return {StartFailure::Kind::Backend,
            "cannot open display: Wayland " + named("WAYLAND_DISPLAY", "wayland-0 (default)") +
                ", X11 " + named("DISPLAY", "(DISPLAY unset)")};
  }

  gtk3_accessible_name::follow_application_name();
  rendering_reason_ = rendering.reason;
  say_when_the_display_goes(gdk_display_get_default());

  icon_ = identity::pixbuf(context_.default_icon);

  if (!make_application(bus)) return {StartFailure::Kind::Build, "cannot create the GTK application"};
  if (g_application_get_is_registered(G_APPLICATION(application_.get())) &&
      g_application_get_is_remote(G_APPLICATION(application_.get()))) {
    // Sends the activation, with this launch's startup id, to the running instance.
    const int status = g_application_run(G_APPLICATION(application_.get()), 0, nullptr);
    shell::log::event("already running: handed this launch to the open window");
    std::fflush(nullptr);
    _exit(status);
  }
  instance::outlive_the_bus(G_APPLICATION(application_.get()));
  catch_ending_signals();

  auto web_context = data::new_web_context(context_.config.identifier);
  if (!web_context) return {StartFailure::Kind::Build, web_context.error()};
  web_context_ = std::move(*web_context);
  local::register_scheme(web_context_.get(), context_.assets);

  router_.emplace(handler_, AppHandle(shared_from_this()));

  g_signal_connect(application_.get(), "activate", G_CALLBACK(&AppState::on_activate), this);

  {
    std::lock_guard lock(loop_mutex_);
    loop_running_ = true;
  }
  const int status = g_application_run(G_APPLICATION(application_.get()), 0, nullptr);
  {
    std::lock_guard lock(loop_mutex_);
    loop_running_ = false;
  }

  close_all_windows();
  if (setup_error_) return {StartFailure::Kind::Setup, *setup_error_};
  if (status != 0 && !exit_requested_) {
    // GApplication gave up before or instead of running the loop (it has said why on stderr).
    return {StartFailure::Kind::Build,
            "the GTK application ended with status " + std::to_string(status)};
  }
  // The loop has ended: this is the end of the process.
  finish(ending_text(exit_requested_, ending_reason_, exit_code_), exit_code_, 0);
}

void AppState::finish(const std::string& ending, int status, int signal_number) {
  shell::log::event(ending);
  // The program's values go first, so that their owners finish what they hold (an update staged
  // and never started is removed); after that nothing of ours runs at exit, so skip the static
  // destructors of libraries whose threads may still be winding down.
  values().clear();
  std::fflush(nullptr);
  if (signal_number != 0) end_by_signal(signal_number);
  _exit(status);
}

void AppState::catch_ending_signals() {
  struct Watch {
    std::weak_ptr<AppState> state;
    int number;
  };
  for (int number : kEndingSignals) {
    // Caught by the loop, not in the handler, so that the end may do what no handler could.
    g_unix_signal_add_full(
        G_PRIORITY_HIGH, number,
        +[](gpointer data) -> gboolean {
          const auto& watch = *static_cast<Watch*>(data);
          // One more while it ends (a second Ctrl+C) ends it at once.
          for (int other : kEndingSignals) std::signal(other, SIG_DFL);
          if (auto self = watch.state.lock()) self->end_on_signal(watch.number);
          // The application is gone (it could not start, and a window may be saying why):
          // there is nothing of it to end.
          shell::log::event(signal_ending(watch.number));
          std::fflush(nullptr);
          end_by_signal(watch.number);
        },
        new Watch{weak_from_this(), number},
        +[](gpointer data) { delete static_cast<Watch*>(data); });
  }
}

void AppState::end_on_signal(int number) {
  // Destroyed, not closed: neither the page's beforeunload nor the question about an update
  // not installed may hold an end that the session or the user asked for. Nothing returns to
  // the loop, which may be any loop (a window that says why the start failed, say).
  close_all_windows();
  finish(signal_ending(number), 1, number);
}

// `self` is the AppState, which owns the application and outlives its loop.
void AppState::on_activate(GtkApplication*, gpointer self) {
  static_cast<AppState*>(self)->activate();
}

bool AppState::make_application(bool session_bus) {
  const std::string& id = context_.config.identifier;
  if (!id.empty() && session_bus) {
    application_ = GRef<GtkApplication>::adopt(
        gtk_application_new(id.c_str(), G_APPLICATION_DEFAULT_FLAGS));
    GErrorOut error;
    if (application_ && g_application_register(G_APPLICATION(application_.get()), nullptr,
                                                error.out())) {
      return true;
    }
    // The bus refused the name, say: a window of its own is better than none.
    shell::log::failure("cannot hold the instance name " + id + " on the session bus (" +
                        std::string(error.message()) + "): this launch runs on its own");
  }
  // No id: this launch neither hands over nor is handed to, and asks for no bus.
  application_ =
      GRef<GtkApplication>::adopt(gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE));
  return static_cast<bool>(application_);
}

void AppState::present_first_window() {
  if (windows_.empty()) return;
  GtkWindow* window = windows_.front().window.get();
  closing::take_back(window);
  // GDK_CURRENT_TIME: GTK then takes the time of the launch's startup id.
  gtk_window_present(window);
  shell::log::debug("a new launch raised the window");
}

void AppState::activate() {
  // The hook is one-shot; a later activation is a launch that handed itself over.
  SetupHook hook = std::exchange(setup_, nullptr);
  if (!hook) {
    present_first_window();
    return;
  }
  App app(*this);
  // Nothing may unwind through GTK's C frames: an exception is a failed setup like any other.
  std::expected<void, std::string> result;
  try {
    result = hook(app);
  } catch (const std::exception& e) {
    result = std::unexpected(std::string(e.what()));
  } catch (...) {
    result = std::unexpected(std::string("unknown exception"));
  }
  if (!result) {
    setup_error_ = result.error();
    close_all_windows();
    g_application_quit(G_APPLICATION(application_.get()));
  }
}

namespace {

// The scripts every document of the window runs before its own, in the chosen frames.
void add_init_scripts(WebKitUserContentManager* content, const std::vector<InitScript>& scripts) {
  for (const auto& script : scripts) {
    std::unique_ptr<WebKitUserScript, decltype(&webkit_user_script_unref)> user_script(
        webkit_user_script_new(script.source.c_str(),
                               script.frames == Frames::TopOnly
                                   ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME
                                   : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr),
        &webkit_user_script_unref);
    webkit_user_content_manager_add_script(content, user_script.get());
  }
}

// The application window holding `view`, titled and sized as described; not shown yet.
GRef<GtkWindow> new_window(GtkApplication* application, GdkPixbuf* icon,
                           const WindowDescription& description, WebKitWebView* view,
                           const std::string& identifier) {
  // GTK keeps its own reference to a toplevel until it is destroyed; ours is extra.
  auto window = GRef<GtkWindow>::ref(GTK_WINDOW(gtk_application_window_new(application)));
  identity::dress(window.get(), identifier, icon);

  gtk_window_set_title(window.get(), description.title.c_str());
  gtk_window_set_default_size(window.get(), description.inner_size.width,
                              description.inner_size.height);
  if (description.min_inner_size) {
    // On the web view, not as window hints: with client-side decorations (Wayland) the hints
    // would bound the whole surface, title bar and shadow included, not the inner size.
    gtk_widget_set_size_request(GTK_WIDGET(view), description.min_inner_size->width,
                                description.min_inner_size->height);
  }
  // The page fills the window under what the window shows above it (its download bars).
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_end(GTK_BOX(column), GTK_WIDGET(view), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window.get()), column);
  return window;
}

// What a desktop user expects of the window: downloads that replace nothing, files the view
// cannot show saved as downloads, the usual keys, a zoom level kept across launches, closing
// that asks the program and the page first, and the page's dialogs and context menu in the
// user's language.
void add_desktop_behaviour(GtkWindow* window, WebKitWebView* view,
                           const WindowDescription& description, const Config& config) {
  downloads::attach(view, GTK_BOX(gtk_widget_get_parent(GTK_WIDGET(view))), window,
                    {.own_page = [trust = description.navigation](std::string_view url) {
                      return navigation::judge(trust, url, local::kScheme) ==
                             navigation::Verdict::Own;
                    }});
  navigation::on_hand_off_failure(
      view, [view](const std::string& url) { downloads::tell_not_opened(view, url); });
  // After the recovery and the navigation guard, so that an answer they take is theirs.
  responses::attach(view);
  keys::attach(window, view);
  zoom::attach(view, config.identifier, description.label);
  closing::attach(window, view, description.close_check);
  script_dialogs::attach(window, view);
  menu_labels::attach(view);
}

// The URL a window's content is loaded from.
std::string content_url(const WindowContent& content) {
  return std::visit(
      [](const auto& c) -> std::string {
        if constexpr (std::is_same_v<std::decay_t<decltype(c)>, ExternalUrl>) {
          return c.url;
        } else {
          return local::url_for(c.path);
        }
      },
      content);
}

}  // namespace

// Pages of the window reach the router under the window's label, which its web view shares,
// for as long as the application lives.
void AppState::attach_command_interface(WebKitUserContentManager* content,
                                        const std::string& label) {
  std::weak_ptr<AppState> weak = weak_from_this();
  ipc::attach(content,
              ipc::Endpoint{
                  .local_scheme = std::string(local::kScheme),
                  .on_call =
                      [weak, label](ipc::Call call) {
                        if (auto self = weak.lock(); self && self->router_) {
                          self->router_->route(std::move(call), label);
                        }
                      },
                  .may_listen = [weak, label](const acl::CallingContext& caller)
                      -> std::expected<void, std::string> {
                    if (auto self = weak.lock(); self && self->router_) {
                      return self->router_->may_listen(caller, label);
                    }
                    return std::unexpected(std::string("the shell is ending"));
                  },
              });
}

// The main frame stays on the trusted origins and the rest goes to the desktop; only the
// panel's own pages may notify. Compiled navigation rules are kept with the program's cache.
void AppState::keep_to_trusted_origins(WebKitWebView* view, GtkWindow* window,
                                       const WindowDescription& description) {
  const std::string& id = context_.config.identifier;
  const char* name = !id.empty() ? id.c_str() : g_get_prgname() ? g_get_prgname() : "talvo-shell";
  // Without a home folder there is nowhere to keep them: saving fails, and the guard compiles
  // them into a store of this run.
  const auto cache_home = base_dirs::cache_home();
  const std::string store =
      cache_home ? (*cache_home / name / "navigation-rules").native() : std::string();
  navigation::guard(view, {description.navigation, std::string(local::kScheme), store,
                           description.developer_tools});
  permissions::attach(view, window, description.navigation, std::string(local::kScheme));
}

// Forget the window as soon as it goes, whoever closes it.
void AppState::forget_when_destroyed(GtkWindow* window) {
  g_signal_connect_data(
      window, "destroy",
      G_CALLBACK(+[](GtkWidget* widget, gpointer data) {
        if (auto self = static_cast<std::weak_ptr<AppState>*>(data)->lock()) {
          self->forget_window(GTK_WINDOW(widget));
        }
      }),
      new std::weak_ptr<AppState>(weak_from_this()),
      +[](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<AppState>*>(data); },
      GConnectFlags{});
}

// Announced to the pages that already exist; the new window has no document yet, and
// evaluating script in it now would only cost the UI process a script engine of its own.
void AppState::announce_window(const std::string& label) {
  const std::string payload = nlohmann::json{{"label", label}}.dump();
  for (const auto& w : windows_) {
    if (w.label != label) {
      ipc::deliver_event(w.webview, "talvo://window-created", payload);
    }
  }
}

std::expected<WindowHandle, std::string> AppState::create_window(
    const WindowDescription& description) {
  if (window(description.label) != nullptr) {
    return std::unexpected("a window with the label \"" + description.label +
                           "\" already exists");
  }

  auto content = GRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  if (context_.config.command_interface_in_every_page) {
    attach_command_interface(content.get(), description.label);
  }
  add_init_scripts(content.get(), description.init_scripts);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_.get(),
                                            "user-content-manager", content.get(), nullptr));
  if (rendering_ == rendering::Path::WithoutGl) {
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  // Said with the first view, so that the log's start line, which the program writes as it
  // sets up, comes first.
  if (!rendering_reason_.empty()) {
    const std::string line = "rendering: " + std::exchange(rendering_reason_, {});
    if (rendering_ == rendering::Path::WithoutGl) {
      log::event(line);
    } else {
      log::debug(line);
    }
  }
  ipc::watch_navigation(view);
  recovery::attach(view, description.language);
  auto window = new_window(application_.get(), icon_.get(), description, view,
                           context_.config.identifier);
  keep_to_trusted_origins(view, window.get(), description);
  add_desktop_behaviour(window.get(), view, description, context_.config);
  forget_when_destroyed(window.get());

  WindowHandle handle{description.label, window.get(), view};
  windows_.push_back(Window{description.label, std::move(window), view, std::move(content)});

  if (description.maximized) gtk_window_maximize(handle.window);
  // The page is asked for before the window is shown: the web process starts loading while the
  // window maps, instead of after it, and is never sized for an unmaximised window first.
  webkit_web_view_load_uri(view, content_url(description.content).c_str());
  gtk_widget_show_all(GTK_WIDGET(handle.window));
  rendering::restore_environment();  // the toolkit and the engine have read it
  announce_window(description.label);
  return handle;
}

void AppState::forget_window(GtkWindow* window) {
  std::erase_if(windows_, [window](const Window& w) { return w.window.get() == window; });
  // The last window went after the setup: the loop ends next, and a launch from now on must
  // open a window of its own rather than hand itself to this process.
  if (windows_.empty() && !setup_) (void)instance::release_name(G_APPLICATION(application_.get()));
}

void AppState::close_all_windows() {
  // Destroying a window removes it from windows_; work on a copy of the pointers.
  std::vector<GtkWindow*> open;
  for (const auto& w : windows_) open.push_back(w.window.get());
  for (GtkWindow* w : open) gtk_widget_destroy(GTK_WIDGET(w));
}

void AppState::quit(int code) {
  exit_code_ = code;
  exit_requested_ = true;
  close_all_windows();
  if (application_) g_application_quit(G_APPLICATION(application_.get()));
}

void AppState::emit_all(std::string_view event, std::string_view json_payload) {
  for (const auto& w : windows_) ipc::deliver_event(w.webview, event, json_payload);
}

void AppState::emit_to(std::string_view target, std::string_view event,
                       std::string_view json_payload) {
  for (const auto& w : windows_) {
    if (w.label == target) ipc::deliver_event(w.webview, event, json_payload);
  }
}

namespace {
struct ExitRequest {
  std::weak_ptr<AppState> state;
  int code;
};
}  // namespace

bool AppState::request_exit(int code) {
  std::lock_guard lock(loop_mutex_);
  if (!loop_running_) return false;
  // Always through the loop, even on the GUI thread: the caller may be a command whose page
  // and window must outlive its own return.
  GOwned<GSource, g_source_unref> source(g_idle_source_new());
  g_source_set_priority(source.get(), G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source.get(),
      +[](gpointer data) -> gboolean {
        auto* request = static_cast<ExitRequest*>(data);
        if (auto self = request->state.lock()) self->quit(request->code);
        return G_SOURCE_REMOVE;
      },
      new ExitRequest{weak_from_this(), code},
      +[](gpointer data) { delete static_cast<ExitRequest*>(data); });
  g_source_attach(source.get(), g_main_context_default());
  return true;
}

void AppState::give_up_instance(std::string_view reason) {
  // The reason is kept for the loop's end, which runs on the GUI thread.
  auto keep = [self = weak_from_this(), text = std::string(reason)] {
    if (auto state = self.lock()) state->ending_reason_ = text;
  };
  if (g_main_context_is_owner(g_main_context_default())) {
    keep();
  } else {
    g_idle_add_full(
        G_PRIORITY_HIGH,
        +[](gpointer data) -> gboolean {
          (*static_cast<decltype(keep)*>(data))();
          return G_SOURCE_REMOVE;
        },
        new decltype(keep)(std::move(keep)),
        +[](gpointer data) { delete static_cast<decltype(keep)*>(data); });
  }
  if (auto problem = instance::release_name(G_APPLICATION(application_.get())); !problem.empty()) {
    shell::log::failure("cannot give up the instance name: " + problem);
  }
}

void AppState::cleanup_before_exit() {
  // Windows belong to the GUI thread; from elsewhere the closing is queued to it.
  if (g_main_context_is_owner(g_main_context_default())) {
    close_all_windows();
    return;
  }
  g_idle_add_full(
      G_PRIORITY_HIGH,
      +[](gpointer data) -> gboolean {
        if (auto self = static_cast<std::weak_ptr<AppState>*>(data)->lock()) {
          self->close_all_windows();
        }
        return G_SOURCE_REMOVE;
      },
      new std::weak_ptr<AppState>(weak_from_this()),
      +[](gpointer data) { delete static_cast<std::weak_ptr<AppState>*>(data); });
}

std::vector<std::string> AppState::window_labels() const {
  std::vector<std::string> labels;
  for (const auto& w : windows_) labels.push_back(w.label);
  return labels;
}

GtkWindow* AppState::window(std::string_view label) const {
  for (const auto& w : windows_) {
    if (w.label == label) return w.window.get();
  }
  return nullptr;
}

WebKitWebView* AppState::webview(std::string_view label) const {
  // One web view per window, under the window's label.
  for (const auto& w : windows_) {
    if (w.label == label) return w.webview;
  }
  return nullptr;
}

}  // namespace detail

std::string web_engine_version() {
  return std::to_string(webkit_get_major_version()) + "." +
         std::to_string(webkit_get_minor_version()) + "." +
         std::to_string(webkit_get_micro_version());
}

const Context& App::context() const { return state_.context(); }

AppHandle App::handle() const { return AppHandle(state_.shared_from_this()); }

std::expected<WindowHandle, std::string> App::create_window(
    const WindowDescription& description) {
  return state_.create_window(description);
}

Builder& Builder::invoke_handler(CommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

StartFailure Builder::run(Context context) && {
  auto state = std::make_shared<detail::AppState>(std::move(context), std::move(handler_),
                                                  std::move(setup_));
  return state->run();
}

}  // namespace shell
