/*
 * Maps "service.command" names to handlers and runs them, and gives handlers what they share: the
 * target window or web view, and a table of resources owned by page documents. The handler table
 * is built once, on first use, from the command lists of the services. dispatch makes sure that
 * the command exists and that there is an application before a handler runs; the target lookups
 * rely on that and use the application without a null test. Resources are limited when added and
 * dropped when their page's document is replaced or its web process ends.
 */
#include "shell/services/services.h"

#include <array>
#include <unordered_map>

#include "shell/services/internal.h"

namespace shell::services {
namespace {

using detail::Command;
using detail::Handler;

const std::array<detail::Service, 10>& service_list() {
  static const std::array<detail::Service, 10> services{{
      {"app", detail::app_commands()},
      {"event", detail::event_commands()},
      {"image", detail::image_commands()},
      {"menu", detail::menu_commands()},
      {"path", detail::path_commands()},
      {"resources", detail::resources_commands()},
      {"tray", detail::tray_commands()},
      {"webview", detail::webview_commands()},
      // The window's state reads and its changes, a table each.
      {"window", detail::window_commands()},
      {"window", detail::window_change_commands()},
  }};
  return services;
}

const std::unordered_map<std::string, Handler>& command_table() {
  static const auto table = [] {
    // emplace keeps the first handler for a name, so a name repeated across the two "window" lists
    // would run the one from window_commands.
    std::unordered_map<std::string, Handler> out;
    for (const auto& service : service_list())
      for (const Command& command : service.commands)
        out.emplace(std::string(service.prefix) + "." + std::string(command.name), command.handler);
    return out;
  }();
  return table;
}

}  // namespace

// Looks only at the part before the first dot: "window.nope" is true here and is then rejected by
// dispatch as not found.
bool is_service_command(std::string_view name) {
  auto dot = name.find('.');
  if (dot == std::string_view::npos) return false;
  auto prefix = name.substr(0, dot);
  for (const auto& service : service_list())
    if (service.prefix == prefix) return true;
  return false;
}

void dispatch(Invocation& invocation) {
  const auto& table = command_table();
  auto it = table.find(invocation.name());
  if (it == table.end()) {
    invocation.reject("Command " + invocation.name() + " not found");
    return;
  }
  // Handlers use app() without a null test, so this has to come before the call.
  if (!invocation.app()) {
    invocation.reject("no application runs this call");
    return;
  }
  it->second(invocation);
}

std::vector<std::string> command_names() {
  std::vector<std::string> names;
  for (const auto& service : service_list())
    for (const Command& command : service.commands)
      names.push_back(std::string(service.prefix) + "." + std::string(command.name));
  return names;
}

namespace detail {

std::expected<GtkWindow*, std::string> target_window(const Invocation& invocation) {
  auto label = Args(invocation).optional_string("label");
  if (!label) return std::unexpected(label.error());
  // value_or returns a new string; binding it to a const reference keeps it alive for both the
  // lookup and the message.
  const std::string& wanted = label->value_or(invocation.label());
  GtkWindow* window = invocation.app()->window(wanted);
  if (window == nullptr) return std::unexpected("window not found: " + wanted);
  return window;
}

std::expected<WebKitWebView*, std::string> target_webview(const Invocation& invocation) {
  auto label = Args(invocation).optional_string("label");
  if (!label) return std::unexpected(label.error());
  const std::string& wanted = label->value_or(invocation.label());
  WebKitWebView* view = invocation.app()->webview(wanted);
  if (view == nullptr) return std::unexpected("webview not found: " + wanted);
  return view;
}

// Scans the whole table to total what the document and its window hold now, asking each resource
// for its size instead of storing it. A byte total exactly at a limit is accepted, while the count
// must still be below its limit before the add. `resource` must not be null.
std::expected<std::uint32_t, std::string> ResourceTable::add(const ResourceOwner& owner,
                                                             std::shared_ptr<Resource> resource) {
  std::size_t count = 0;
  std::uint64_t document_bytes = 0, window_bytes = 0;
  for (const auto& [rid, entry] : resources_) {
    if (entry.owner.label != owner.label) continue;
    window_bytes += entry.resource->bytes();
    if (entry.owner.document != owner.document) continue;
    ++count;
    document_bytes += entry.resource->bytes();
  }
  const std::uint64_t bytes = resource->bytes();
  if (count >= kMaxPerDocument || document_bytes + bytes > kMaxBytesPerDocument) {
    return std::unexpected("resource limit reached: a document may hold " +
                           std::to_string(kMaxPerDocument) + " resources of " +
                           std::to_string(kMaxBytesPerDocument) +
                           " bytes in all; close some with resources.close");
  }
  if (window_bytes + bytes > kMaxBytesPerWindow) {
    return std::unexpected("resource limit reached: the documents of a window may hold " +
                           std::to_string(kMaxBytesPerWindow) +
                           " bytes of resources in all; close some with resources.close");
  }
  // Ids are never reused, so a stale id held by a page cannot reach a newer resource.
  std::uint32_t rid = next_++;
  resources_.emplace(rid, Entry{owner, std::move(resource)});
  return rid;
}

// An unknown id and an id of another owner both give null, so the caller cannot tell them apart.
// The shared pointer keeps the resource usable even if its entry is removed meanwhile.
std::shared_ptr<Resource> ResourceTable::get(const ResourceOwner& owner, std::uint32_t rid) const {
  auto it = resources_.find(rid);
  return it == resources_.end() || it->second.owner != owner ? nullptr : it->second.resource;
}

bool ResourceTable::remove(const ResourceOwner& owner, std::uint32_t rid) {
  auto it = resources_.find(rid);
  if (it == resources_.end() || it->second.owner != owner) return false;
  resources_.erase(it);
  return true;
}

// Matches on the label alone, so it drops the resources of all documents under it. `label` must
// not point into an entry of this table, since entries are erased during the scan.
void ResourceTable::end_page(std::string_view label) {
  std::erase_if(resources_, [label](const auto& item) { return item.second.owner.label == label; });
}

namespace {

// Set on a web view once its page's resources end with its documents.
constexpr char kWatchedKey[] = "talvo-resources-watched";

struct PageWatch {
  // Weak, so that a signal handler on a web view does not keep the table alive.
  std::weak_ptr<ResourceTable> table;
  std::string label;
  void end() const {
    if (auto held = table.lock()) held->end_page(label);
  }
};

void watch_page(WebKitWebView* view, const std::shared_ptr<ResourceTable>& table,
                const std::string& label) {
  // A missing view is not marked, so a later call can still attach the watch; the mark prevents a
  // second pair of handlers.
  if (view == nullptr || g_object_get_data(G_OBJECT(view), kWatchedKey) != nullptr) return;
  g_object_set_data(G_OBJECT(view), kWatchedKey, GINT_TO_POINTER(1));
  const auto destroy = +[](gpointer data, GClosure*) { delete static_cast<PageWatch*>(data); };
  // Each connection gets its own PageWatch because GLib runs `destroy` once per closure; a shared
  // one would be deleted twice.
  g_signal_connect_data(view, "load-changed",
                        G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                          if (event == WEBKIT_LOAD_COMMITTED) static_cast<PageWatch*>(data)->end();
                        }),
                        new PageWatch{table, label}, destroy, GConnectFlags{});
  // A web process that dies commits no load, so the release is hooked here too.
  g_signal_connect_data(view, "web-process-terminated",
                        G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
                          static_cast<PageWatch*>(data)->end();
                        }),
                        new PageWatch{table, label}, destroy, GConnectFlags{});
}

}  // namespace

std::shared_ptr<ResourceTable> resource_table(const Invocation& invocation) {
  auto table = shared_value<ResourceTable>(invocation);
  // Runs before the table is handed out, so an existing view is watched before the caller can add
  // a resource.
  watch_page(invocation.app()->webview(invocation.label()), table, invocation.label());
  return table;
}

}  // namespace detail
}  // namespace shell::services
