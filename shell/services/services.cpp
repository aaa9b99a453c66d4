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
    std::unordered_map<std::string, Handler> out;
    for (const auto& service : service_list())
      for (const Command& command : service.commands)
        out.emplace(std::string(service.prefix) + "." + std::string(command.name), command.handler);
    return out;
  }();
  return table;
}

}  // namespace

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

std::uint32_t ResourceTable::add(std::shared_ptr<Resource> resource) {
  // Ids are never reused, so a stale id held by a page cannot reach a newer resource.
  std::uint32_t rid = next_++;
  resources_.emplace(rid, std::move(resource));
  return rid;
}

std::shared_ptr<Resource> ResourceTable::get(std::uint32_t rid) const {
  auto it = resources_.find(rid);
  return it == resources_.end() ? nullptr : it->second;
}

bool ResourceTable::remove(std::uint32_t rid) { return resources_.erase(rid) > 0; }

}  // namespace detail
}  // namespace shell::services
