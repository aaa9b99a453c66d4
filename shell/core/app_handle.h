#pragma once
// The running application, as commands and the built-in services see it. The GTK application
// implements Host; a test can implement it too, so that command bodies and services run
// without a window.

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/core/shared_values.h"

// Only pointers to these cross this header.
typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace shell {

struct Context;

class Host {
 public:
  virtual ~Host() = default;

  // What the application was built from.
  virtual const Context& context() const = 0;

  // GUI thread. Labels of the open windows, in creation order.
  virtual std::vector<std::string> window_labels() const = 0;
  // GUI thread. The window with that label, or the web view it holds (one per window, under
  // the window's label); null when there is none.
  virtual GtkWindow* window(std::string_view label) const = 0;
  virtual WebKitWebView* webview(std::string_view label) const = 0;

  // GUI thread. Hands (event, payload) to every listener of that event name in every page of
  // every window, or of the windows whose label is `target`. `json_payload` is compact JSON
  // text and reaches listeners as it is.
  virtual void emit_all(std::string_view event, std::string_view json_payload) = 0;
  virtual void emit_to(std::string_view target, std::string_view event,
                       std::string_view json_payload) = 0;

  // Any thread. Queues an end of the event loop with `code` as the process's exit status.
  // False when the loop is gone and the request cannot be delivered.
  virtual bool request_exit(int code) = 0;

  // Any thread. Releases what the shell holds for the running application, before a process
  // ends without going through the loop.
  virtual void cleanup_before_exit() = 0;

  // The application is about to end for `reason` (an installer that starts the new version
  // was started): it gives up its instance name at once, so that a launch from now on starts
  // a new instance instead of raising this window, and the end is logged with that reason.
  virtual void give_up_instance(std::string_view reason) { (void)reason; }

  SharedValues& values() { return values_; }

 private:
  SharedValues values_;
};

// A cheap, copyable handle on the application; copies may travel to other threads.
class AppHandle {
 public:
  AppHandle() = default;
  explicit AppHandle(std::shared_ptr<Host> host) : host_(std::move(host)) {}

  void emit_all(std::string_view event, std::string_view json_payload) const {
    host_->emit_all(event, json_payload);
  }
  bool request_exit(int code) const { return host_->request_exit(code); }
  void cleanup_before_exit() const { host_->cleanup_before_exit(); }

  template <class T>
  std::shared_ptr<T> value() const {
    return host_->values().get<T>();
  }
  template <class T>
  bool put_value(std::shared_ptr<T> value) const {
    return host_->values().put<T>(std::move(value));
  }

  // The application itself, for what the GUI thread asks of it.
  Host& operator*() const { return *host_; }
  Host* operator->() const { return host_.get(); }

  explicit operator bool() const { return static_cast<bool>(host_); }

 private:
  std::shared_ptr<Host> host_;
};

}  // namespace shell
