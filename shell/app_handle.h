#pragma once
// What commands may ask of the running application. The GTK application implements Host;
// a test can implement it too, so command bodies run without a window.

#include <memory>
#include <string_view>
#include <utility>

#include "shell/shared_values.h"

namespace shell {

class Host {
 public:
  virtual ~Host() = default;

  // GUI thread. Hands (event, payload) to every listener of that event name in every page of
  // every window. `json_payload` is compact JSON text and reaches listeners as it is.
  virtual void emit_all(std::string_view event, std::string_view json_payload) = 0;

  // Any thread. Queues an end of the event loop with `code` as the process's exit status.
  // False when the loop is gone and the request cannot be delivered.
  virtual bool request_exit(int code) = 0;

  // Any thread. Releases what the shell holds for the running application, before a process
  // ends without going through the loop.
  virtual void cleanup_before_exit() = 0;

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

  explicit operator bool() const { return static_cast<bool>(host_); }

 private:
  std::shared_ptr<Host> host_;
};

}  // namespace shell
