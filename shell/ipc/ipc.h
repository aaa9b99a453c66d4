#pragma once
// The page side of the command interface and its transport. Every frame gets, at document
// start, the page-world global __TALVO_SHELL__ and a relay in a private script world; only the
// relay can reach the native message handler, and it adds its own frame's URL to every call, so
// the calling context is never a value page script chooses.

#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <string_view>

#include "shell/acl.h"
#include "shell/invocation.h"

namespace shell::ipc {

// One call as it arrived from a frame. `reply` settles the page's promise; it may be called
// once, at any later time on the GUI thread (it keeps what it needs alive).
struct Call {
  std::string name;
  Payload payload;
  acl::CallingContext caller;  // local when the frame's URL uses `local_scheme`
  std::function<void(Answer)> reply;
};

struct Endpoint {
  std::string local_scheme;                 // the shell's own scheme, e.g. "talvo"
  std::function<void(Call)> on_call;        // GUI thread
};

// Adds the page interface and relay scripts (all frames, document start) to `manager` and
// registers the private-world message handler that feeds `endpoint.on_call`. Call before the
// web view loads anything. The endpoint lives as long as the manager.
void attach(WebKitUserContentManager* manager, Endpoint endpoint);

// Delivers (event, payload) to the listeners of that event name in the documents of `view`.
// `json_payload` is compact JSON text and reaches listeners as the parsed value. Only the
// top-level document's listeners are reached: WebKit evaluates script in the main frame alone,
// so a listener registered inside an iframe is accepted but never called.
void deliver_event(WebKitWebView* view, std::string_view event, std::string_view json_payload);

// The private script world that holds the relay.
inline constexpr const char* kWorld = "talvo-shell-relay";

}  // namespace shell::ipc
