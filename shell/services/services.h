#pragma once
// The shell's built-in services (app, event, image, menu, path, resources, tray, webview,
// window). Their commands are named "service.command"; the access check has passed before
// dispatch is called.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <string_view>
#include <vector>

#include "shell/acl.h"
#include "shell/context.h"
#include "shell/invocation.h"

namespace shell::services {

struct Caller {
  std::string window_label;
  std::string webview_label;
  acl::CallingContext context;
};

// What the services need from the running application; the GTK application implements it.
class Environment {
 public:
  virtual ~Environment() = default;
  virtual const Context& context() const = 0;
  // Labels of the open windows, in creation order.
  virtual std::vector<std::string> window_labels() const = 0;
  // The window / web view with that label, or null.
  virtual GtkWindow* window(std::string_view label) const = 0;
  virtual WebKitWebView* webview(std::string_view label) const = 0;
  // Event delivery to the pages: to every window, or to the windows whose label is `target`.
  virtual void emit_all(std::string_view event, std::string_view json_payload) = 0;
  virtual void emit_to(std::string_view target, std::string_view event,
                       std::string_view json_payload) = 0;
};

// True when `name` addresses a built-in service ("window.title"); such calls never reach the
// program's command handler.
bool is_service_command(std::string_view name);

// Runs one service command and settles `invocation` exactly once.
void dispatch(Invocation& invocation, const Caller& caller, Environment& env);

// Every command the services define, "service.command", service by service.
std::vector<std::string> command_names();

}  // namespace shell::services
