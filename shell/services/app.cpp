// Application information and application-level listeners.

#include <memory>
#include <optional>
#include <set>
#include <utility>

#include "shell/services/internal.h"

#ifndef TALVO_SHELL_VERSION
#error "TALVO_SHELL_VERSION must be defined by the build"
#endif
#ifndef TALVO_BUNDLE_TYPE
#define TALVO_BUNDLE_TYPE ""
#endif

namespace shell::services::detail {
namespace {

using nlohmann::json;

// Listener ids a page has registered for application events. Nothing in this shell raises
// application events yet, so registrations are only remembered to be removed.
struct AppListeners {
  std::set<std::pair<std::string, std::int64_t>> entries;
};

void name(Invocation& inv) {
  inv.resolve(json(inv.app()->context().package.name));
}
void version(Invocation& inv) {
  inv.resolve(json(inv.app()->context().config.version));
}
void identifier(Invocation& inv) {
  inv.resolve(json(inv.app()->context().config.identifier));
}
void shell_version(Invocation& inv) {
  inv.resolve(json(TALVO_SHELL_VERSION));
}
void bundle_type(Invocation& inv) {
  // How the program was packaged is a build setting; a build that did not say answers null.
  constexpr std::string_view kind = TALVO_BUNDLE_TYPE;
  inv.resolve(kind.empty() ? json(nullptr) : json(kind));
}
void supports_multiple_windows(Invocation& inv) {
  inv.resolve(json(true));
}

// The listener a registration or removal names, and the page's registrations it goes into;
// nullopt once the call has been answered with a failure.
struct ListenerCall {
  std::pair<std::string, std::int64_t> entry;
  std::shared_ptr<AppListeners> held;
};
std::optional<ListenerCall> listener_call(Invocation& inv) {
  Args args(inv);
  auto event = args.string("event");
  if (failed(inv, event)) return std::nullopt;
  auto handler = args.integer("handler", 0, UINT32_MAX);
  if (failed(inv, handler)) return std::nullopt;
  return ListenerCall{{std::string(*event), *handler}, shared_value<AppListeners>(inv)};
}

void register_listener(Invocation& inv) {
  auto call = listener_call(inv);
  if (!call) return;
  call->held->entries.insert(std::move(call->entry));
  inv.resolve(json(nullptr));
}

void remove_listener(Invocation& inv) {
  auto call = listener_call(inv);
  if (!call) return;
  call->held->entries.erase(call->entry);
  inv.resolve(json(nullptr));
}

void for_each_window(const Host& app, void (*action)(GtkWidget*)) {
  for (const auto& label : app.window_labels())
    if (GtkWindow* window = app.window(label)) action(GTK_WIDGET(window));
}

void show(Invocation& inv) {
  for_each_window(*inv.app(), gtk_widget_show);
  inv.resolve(json(nullptr));
}
void hide(Invocation& inv) {
  for_each_window(*inv.app(), gtk_widget_hide);
  inv.resolve(json(nullptr));
}

void set_app_theme(Invocation& inv) {
  auto theme = Args(inv).optional_string("theme");
  if (failed(inv, theme)) return;
  if (*theme && **theme != "dark" && **theme != "light") {
    inv.reject(Args(inv).failure("theme", "expected \"dark\", \"light\" or null, got \"" + **theme + "\""));
    return;
  }
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) {
    inv.reject("no display to apply a theme to");
    return;
  }
  // null goes back to the desktop's choice, which GTK reads as "not dark" by default.
  g_object_set(settings, "gtk-application-prefer-dark-theme",
               static_cast<gboolean>(*theme && **theme == "dark"), nullptr);
  inv.resolve(json(nullptr));
}

void fetch_data_store_identifiers(Invocation& inv) {
  // Every web view shares the application's one data store, which has no identifier.
  inv.resolve(json::array());
}

void remove_data_store(Invocation& inv) {
  inv.reject("separate data stores are not supported by this shell");
}

constexpr Command kCommands[] = {
    {"version", version},
    {"name", name},
    {"shell_version", shell_version},
    {"identifier", identifier},
    {"bundle_type", bundle_type},
    {"supports_multiple_windows", supports_multiple_windows},
    {"register_listener", register_listener},
    {"remove_listener", remove_listener},
    {"show", show},
    {"hide", hide},
    {"set_app_theme", set_app_theme},
    {"remove_data_store", remove_data_store},
    {"fetch_data_store_identifiers", fetch_data_store_identifiers},
};

}  // namespace

std::span<const Command> app_commands() { return kCommands; }

}  // namespace shell::services::detail
