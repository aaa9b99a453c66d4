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
  // The memory it holds, for the limits below.
  virtual std::size_t bytes() const = 0;
};

// The document a resource belongs to: the calling document of the window's page. Only it reaches
// the resource; a new document in the window's main frame, or the end of its web process, ends
// all the page's.
struct ResourceOwner {
  std::string label;     // the window
  std::string document;  // the relay's id for the document (Invocation::document)
  bool operator==(const ResourceOwner&) const = default;
};

class ResourceTable {
 public:
  // What one document may hold at once: far more than the icons and pictures of a panel,
  // while a page that never closes what it makes stops short of the memory of the machine.
  static constexpr std::size_t kMaxPerDocument = 1024;
  static constexpr std::uint64_t kMaxBytesPerDocument = std::uint64_t{256} << 20;
  // And the page as a whole, whose frames may come and go many times before its main frame does.
  static constexpr std::uint64_t kMaxBytesPerWindow = std::uint64_t{512} << 20;

  // The new resource's id; failure when the owner (or its window) would go past a limit.
  std::expected<std::uint32_t, std::string> add(const ResourceOwner& owner,
                                                std::shared_ptr<Resource> resource);
  // Null when there is none of that id, or it belongs to another document.
  std::shared_ptr<Resource> get(const ResourceOwner& owner, std::uint32_t rid) const;
  bool remove(const ResourceOwner& owner, std::uint32_t rid);
  // Every resource of the window's page goes: its main frame has a new document, or its web
  // process ended.
  void end_page(std::string_view label);
  std::size_t size() const { return resources_.size(); }

 private:
  struct Entry {
    ResourceOwner owner;
    std::shared_ptr<Resource> resource;
  };
  std::unordered_map<std::uint32_t, Entry> resources_;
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

// The application's resource table, created on first use. The first use for a window also has
// its web view end the page's resources with each new main-frame document and web process.
std::shared_ptr<ResourceTable> resource_table(const Invocation& invocation);

// Who an invocation's resources belong to.
inline ResourceOwner resource_owner(const Invocation& invocation) {
  return {invocation.label(), invocation.document()};
}

}  // namespace shell::services::detail
