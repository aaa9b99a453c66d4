#pragma once
// The page side of the command interface and its transport. Every frame gets, at document
// start, the page-world global __TALVO_SHELL__ and a relay in a private script world; only the
// relay can reach the native message handler, and it adds its own frame's URL to every call, so
// the calling context is never a value page script chooses.

#include <webkit2/webkit2.h>

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "shell/acl/acl.h"
#include "shell/ipc/message.h"

namespace shell::ipc {

struct Endpoint {
  std::string local_scheme;                 // the shell's own scheme, e.g. "talvo"
  std::function<void(Call)> on_call;        // GUI thread; the call answers through its reply
  // The access check of "event.listen" for a frame that asks for events, on every request,
  // so that a document whose URL no longer passes stops getting them. GUI thread. Unset: no
  // frame gets events.
  std::function<std::expected<void, std::string>(const acl::CallingContext& caller)> may_listen =
      nullptr;
};

// Adds the page interface and relay scripts (all frames, document start) to `manager` and
// registers the private-world message handlers that feed `endpoint`. Call before the web view
// loads anything. The endpoint lives as long as the manager.
void attach(WebKitUserContentManager* manager, Endpoint endpoint);

// For a web view made with a manager given to attach(): when its main frame commits a new
// document, the event subscriptions of the page it replaces end with it.
void watch_navigation(WebKitWebView* view);

// Delivers (event, payload) to the documents of `view` that subscribed: those in any frame whose
// call of event.listen was accepted and which still pass that check, each through its own relay,
// to the listeners of that name. `json_payload` is compact JSON text and reaches listeners as the
// parsed value. A document that never listened, or that replaced one that did, gets nothing.
void deliver_event(WebKitWebView* view, std::string_view event, std::string_view json_payload);

// The private script world that holds the relay.
inline constexpr const char* kWorld = "talvo-shell-relay";

}  // namespace shell::ipc
