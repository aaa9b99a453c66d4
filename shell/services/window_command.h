#pragma once
// The one way a window command is written, shared by the window's state reads (window.cpp) and
// its changes (window_changes.cpp): a function from what it is handed to its answer.
//
//   WindowAnswer scale_factor(const WindowInvocation& inv) {
//     return inv.read([](GtkWindow* w) { return json(scale_of(w)); });
//   }
//   constexpr Command kCommands[] = {{"scale_factor", window_command<scale_factor>}};

#include <gtk/gtk.h>

#include <expected>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "shell/services/internal.h"

namespace shell::services::detail {

// The value the page receives, or the failure text.
using WindowAnswer = std::expected<nlohmann::json, std::string>;

// What a window command is handed: its arguments, and the window it addresses. The window is
// looked up only when asked for, so that a command checks its own arguments first and a call
// with a bad argument fails on that argument whatever window it names.
class WindowInvocation {
 public:
  explicit WindowInvocation(const Invocation& invocation)
      : args_(invocation), invocation_(invocation) {}

  const Args& args() const { return args_; }
  const Host& app() const { return *invocation_.app(); }

  // The window the optional `label` argument names, by default the caller's own.
  std::expected<GtkWindow*, std::string> window() const { return target_window(invocation_); }

  // Answers what `read` gives for the window.
  template <class Read>
  WindowAnswer read(Read&& read) const {
    auto w = window();
    if (!w) return std::unexpected(std::move(w).error());
    return read(*w);
  }

  // Applies `change` to the window and answers null.
  template <class Change>
  WindowAnswer change(Change&& change) const {
    auto w = window();
    if (!w) return std::unexpected(std::move(w).error());
    change(*w);
    return nlohmann::json(nullptr);
  }

 private:
  Args args_;
  const Invocation& invocation_;
};

// The service handler of the window command `Run`: answers with what it returns.
template <WindowAnswer (*Run)(const WindowInvocation&)>
void window_command(Invocation& invocation) {
  WindowAnswer answer = Run(WindowInvocation(invocation));
  if (answer)
    invocation.resolve(*answer);
  else
    invocation.reject(answer.error());
}

// The failure an argument or a lookup gave, as the command's answer.
template <class T>
std::unexpected<std::string> failure_of(const std::expected<T, std::string>& value) {
  return std::unexpected(value.error());
}

inline int scale_of(GtkWindow* window) { return gtk_widget_get_scale_factor(GTK_WIDGET(window)); }

inline GdkDisplay* display_of(GtkWindow* window) {
  return gtk_widget_get_display(GTK_WIDGET(window));
}

inline void toggle_maximized(GtkWindow* window) {
  if (gtk_window_is_maximized(window))
    gtk_window_unmaximize(window);
  else
    gtk_window_maximize(window);
}

// The default seat's pointer on the window's display, if it has one.
inline GdkDevice* pointer_of(GtkWindow* window) {
  GdkSeat* seat = gdk_display_get_default_seat(display_of(window));
  return seat ? gdk_seat_get_pointer(seat) : nullptr;
}

}  // namespace shell::services::detail
