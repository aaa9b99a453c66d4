// The Wayland half of display_loss.h, apart from Xlib's macros.

#include <gdk/gdkwayland.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cstdio>
#include <string>

#include "shell/app/display_loss.h"
#include "shell/support/log.h"

namespace shell::detail {
namespace {

// GDK's Wayland backend ends the process itself (status 1, and only its own "Error reading
// events from display") on the first read or flush that fails. This source is looked at first:
// its priority is above GDK's event source, and a source that is ready in prepare keeps the
// main loop from preparing lower ones, where GDK flushes what it has to send.
struct CompositorWatch {
  GSource source;
  gpointer tag;
  int fd;
  std::string* display_name;
};

// The compositor has hung up and has nothing more to say: what it sent before it hung up (the
// protocol error it cut this client off for, say) is GDK's to read and report first.
bool gone(int fd, bool hung_up) {
  if (!hung_up) return false;
  int unread = 0;
  return ioctl(fd, FIONREAD, &unread) != 0 || unread == 0;
}

gboolean prepare(GSource* source, gint* timeout) {
  *timeout = -1;
  const auto* watch = reinterpret_cast<CompositorWatch*>(source);
  pollfd now{watch->fd, 0, 0};
  return poll(&now, 1, 0) == 1 && gone(watch->fd, (now.revents & (POLLHUP | POLLERR)) != 0);
}

gboolean check(GSource* source) {
  auto* watch = reinterpret_cast<CompositorWatch*>(source);
  const GIOCondition seen = g_source_query_unix_fd(source, watch->tag);
  return gone(watch->fd, (seen & (G_IO_HUP | G_IO_ERR)) != 0);
}

gboolean dispatch(GSource* source, GSourceFunc, gpointer) {
  const auto* watch = reinterpret_cast<CompositorWatch*>(source);
  shell::log::failure("ending: lost the connection to the display " + *watch->display_name +
                      " (the compositor went away)");
  std::fflush(nullptr);
  _exit(1);
}

void finalize(GSource* source) { delete reinterpret_cast<CompositorWatch*>(source)->display_name; }

GSourceFuncs kFuncs = {prepare, check, dispatch, finalize, nullptr, nullptr};

}  // namespace

void say_when_the_compositor_goes(GdkDisplay* display) {
  if (display == nullptr || !GDK_IS_WAYLAND_DISPLAY(display)) return;
  wl_display* connection = gdk_wayland_display_get_wl_display(display);
  if (connection == nullptr) return;
  GSource* source = g_source_new(&kFuncs, sizeof(CompositorWatch));
  auto* watch = reinterpret_cast<CompositorWatch*>(source);
  watch->fd = wl_display_get_fd(connection);
  // Named as GDK names it (WAYLAND_DISPLAY, or wayland-0), as it was when the display opened.
  const char* name = gdk_display_get_name(display);
  watch->display_name = new std::string(name ? name : "");
  watch->tag =
      g_source_add_unix_fd(source, watch->fd, static_cast<GIOCondition>(G_IO_HUP | G_IO_ERR));
  g_source_set_priority(source, G_PRIORITY_HIGH);
  g_source_set_name(source, "talvo compositor watch");
  g_source_attach(source, nullptr);
  // A display GDK closes itself takes its descriptor with it: the watch goes first.
  g_signal_connect_data(
      display, "closed", G_CALLBACK(+[](GdkDisplay*, gboolean, gpointer data) {
        g_source_destroy(static_cast<GSource*>(data));
      }),
      source, +[](gpointer data, GClosure*) { g_source_unref(static_cast<GSource*>(data)); },
      GConnectFlags{});
}

}  // namespace shell::detail
