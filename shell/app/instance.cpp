#include "shell/app/instance.h"

#include <gio/gio.h>

#include <filesystem>
#include <system_error>

#include "shell/support/gobject.h"
#include "shell/support/log.h"

namespace shell::instance {

bool session_bus_available(const char* address_variable, std::string_view runtime_dir) {
  // GIO takes the variable whenever it is set; an empty one names no bus and starts none.
  if (address_variable != nullptr) return *address_variable != '\0';
  if (runtime_dir.empty()) return false;
  std::error_code error;
  return std::filesystem::exists(std::filesystem::path(runtime_dir) / "bus", error);
}

bool session_bus_available() {
  // g_get_user_runtime_dir() falls back to the cache directory, as GIO's own look-up does.
  return session_bus_available(g_getenv("DBUS_SESSION_BUS_ADDRESS"), g_get_user_runtime_dir());
}

void forbid_bus_autolaunch() { g_setenv("DBUS_SESSION_BUS_ADDRESS", kNoBusAddress, TRUE); }

void outlive_the_bus(GApplication* application) {
  if (application == nullptr || !g_application_get_is_registered(application) ||
      g_application_get_is_remote(application)) {
    return;
  }
  GDBusConnection* bus = g_application_get_dbus_connection(application);
  if (bus == nullptr) return;
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  g_signal_connect(bus, "closed",
                   G_CALLBACK(+[](GDBusConnection*, gboolean, GError*, gpointer) {
                     shell::log::failure(
                         "the session bus went away: the window stays, and a later launch "
                         "opens a window of its own");
                   }),
                   nullptr);
}

std::string release_name(GApplication* application) {
  if (application == nullptr || !g_application_get_is_registered(application) ||
      g_application_get_is_remote(application)) {
    return {};
  }
  const char* id = g_application_get_application_id(application);
  GDBusConnection* bus = g_application_get_dbus_connection(application);
  if (id == nullptr || bus == nullptr || g_dbus_connection_is_closed(bus)) return {};
  // Synchronous, so that once this returns a new launch finds the name free. GApplication
  // itself releases it only when the application is finalised, which ours never is.
  GErrorOut error;
  GOwned<GVariant, g_variant_unref> reply(g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
      g_variant_new("(s)", id), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      error.out()));
  if (error) return std::string(error.message());
  return {};
}

}  // namespace shell::instance
