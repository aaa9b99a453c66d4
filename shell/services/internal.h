#pragma once
// What the service files share: the command table entries and the lookups every service uses.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "shell/args/args.h"
#include "shell/core/context.h"
#include "shell/core/invocation.h"
#include "shell/services/services.h"

namespace shell::services::detail {

// The services read their arguments by the service rules (shell/args/args.h).
struct Args : shell::Args {
  explicit Args(const Invocation& invocation) : shell::Args(invocation, ArgRules::Service) {}
};

// Runs with an application: dispatch refuses an invocation without one.
using Handler = void (*)(Invocation&);

struct Command {
  std::string_view name;  // "title", without the service prefix
  Handler handler;
};

struct Service {
  std::string_view prefix;  // "window"
  std::span<const Command> commands;
};

std::span<const Command> app_commands();
std::span<const Command> event_commands();
std::span<const Command> image_commands();
std::span<const Command> menu_commands();
std::span<const Command> path_commands();
std::span<const Command> resources_commands();
std::span<const Command> tray_commands();
std::span<const Command> webview_commands();
std::span<const Command> window_commands();
std::span<const Command> window_change_commands();

// Answers with the failure when `value` holds one; returns whether it did.
template <class T>
bool failed(Invocation& invocation, const std::expected<T, std::string>& value) {
  if (value) return false;
  invocation.reject(value.error());
  return true;
}

// Fails the call with "{name} is not supported by this shell": for commands that mean
// nothing in a shell of one window holding one web view.
void unsupported(Invocation& invocation);

// The window named by the optional `label` argument, by default the caller's own.
std::expected<GtkWindow*, std::string> target_window(const Invocation& invocation);
std::expected<WebKitWebView*, std::string> target_webview(const Invocation& invocation);

// What pages hold by id ("rid") until they close it. Lives in the application's shared values.
class Resource {
 public:
  virtual ~Resource() = default;
};

class ResourceTable {
 public:
  std::uint32_t add(std::shared_ptr<Resource> resource);
  std::shared_ptr<Resource> get(std::uint32_t rid) const;
  bool remove(std::uint32_t rid);

 private:
  std::unordered_map<std::uint32_t, std::shared_ptr<Resource>> resources_;
  std::uint32_t next_ = 1;
};

// The application's shared `T`, created on first use.
template <class T>
std::shared_ptr<T> shared_value(const Invocation& invocation) {
  const AppHandle& app = invocation.app();
  if (auto held = app.value<T>()) return held;
  // A concurrent registration would win here; either way one value is used by everyone.
  app.put_value(std::make_shared<T>());
  return app.value<T>();
}

// The application's resource table, created on first use.
inline std::shared_ptr<ResourceTable> resource_table(const Invocation& invocation) {
  return shared_value<ResourceTable>(invocation);
}

}  // namespace shell::services::detail
