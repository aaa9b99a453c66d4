#pragma once
// One instance per user session: the application holds its identifier as a name on the session
// bus, and a later launch hands itself to the holder, which raises its window. Without a
// session bus every launch runs on its own.

#include <string>
#include <string_view>

typedef struct _GApplication GApplication;

namespace shell::instance {

// Whether GIO finds a session bus without starting one: DBUS_SESSION_BUS_ADDRESS is set and
// not empty (`address_variable`, null when unset), or {runtime dir}/bus exists. Where neither
// holds, GIO would start a bus of its own ("autolaunch", with dbus-x11 installed) that is tied
// to the display and outlives the program, so the application must not ask for one.
bool session_bus_available(const char* address_variable, std::string_view runtime_dir);

// The same, from this process's environment.
bool session_bus_available();

// Where no bus is configured, GIO and libdbus (the accessibility bridge) would each start one of
// their own (with dbus-x11 installed): a bus tied to the display that outlives the program. This
// names a bus of no known transport instead, for this process and the processes it starts (the
// web processes among them), so that every attempt fails at once and starts nothing.
inline constexpr const char* kNoBusAddress = "disabled:";
void forbid_bus_autolaunch();

// GDBus ends the process with SIGTERM when the session bus connection closes (the shared
// connection GApplication holds its name on exits on close). A dbus-daemon that crashes or is
// restarted must not take the window with it: from then on the application holds no name, so a
// later launch opens a window of its own, and the log says so once. Nothing when the application
// holds no name.
void outlive_the_bus(GApplication* application);

// Gives up the application's name on the session bus, so that the next launch becomes the
// instance instead of handing itself to this one. Nothing when the application holds no name, or
// its bus has gone.
// Answers what went wrong, or the empty string.
std::string release_name(GApplication* application);

}  // namespace shell::instance
