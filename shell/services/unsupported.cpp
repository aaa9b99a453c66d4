// Calls this shell does not support. Menus and tray icons: the program shows neither, so
// every such call gets one clear failure.

#include "shell/services/internal.h"

namespace shell::services::detail {
namespace {

// Answers without reading the arguments, so a malformed call gets the same message as a correct
// one.
void no_menus(Invocation& inv) {
  inv.reject("menus are not supported by this shell");
}
void no_tray(Invocation& inv) {
  inv.reject("tray icons are not supported by this shell");
}

// The names are listed one by one so that dispatch finds a handler that gives the reason; a name
// left out would be answered with "not found" instead.
constexpr Command kMenu[] = {
    {"new", no_menus},          {"append", no_menus},
    {"prepend", no_menus},      {"insert", no_menus},
    {"remove", no_menus},       {"remove_at", no_menus},
    {"items", no_menus},        {"get", no_menus},
    {"popup", no_menus},        {"create_default", no_menus},
    {"set_as_app_menu", no_menus}, {"set_as_window_menu", no_menus},
    {"text", no_menus},         {"set_text", no_menus},
    {"is_enabled", no_menus},   {"set_enabled", no_menus},
    {"set_accelerator", no_menus}, {"set_as_windows_menu", no_menus},
    {"set_as_help_menu", no_menus}, {"is_checked", no_menus},
    {"set_checked", no_menus},  {"set_icon", no_menus},
};

constexpr Command kTray[] = {
    {"new", no_tray},
    {"get_by_id", no_tray},
    {"remove_by_id", no_tray},
    {"set_icon", no_tray},
    {"set_menu", no_tray},
    {"set_tooltip", no_tray},
    {"set_title", no_tray},
    {"set_visible", no_tray},
    {"set_temp_dir_path", no_tray},
    {"set_icon_as_template", no_tray},
    {"set_show_menu_on_left_click", no_tray},
    {"set_show_menu_on_right_click", no_tray},
};

}  // namespace

// Serves single entries in the web view and window tables. The message carries the full name, as
// in "webview.reparent is not supported by this shell".
void unsupported(Invocation& inv) {
  inv.reject(inv.name() + " is not supported by this shell");
}

// The span refers to an array with static storage, so it stays valid after the return.
std::span<const Command> menu_commands() { return kMenu; }
std::span<const Command> tray_commands() { return kTray; }

}  // namespace shell::services::detail
