#pragma once
// What the program reports, one line per event, through GLib's structured log: its default writer
// sends a launch from the desktop to the journal (under the program's name, g_get_prgname()) and
// a terminal's launch to stderr. Events and failures always show; details only with
// G_MESSAGES_DEBUG, as in any GLib program.
//
// Never log argument values, speech text or page content; page URLs go through loggable_url().

#include <glib.h>

#include <string>
#include <string_view>

namespace shell::log {

inline void write(GLogLevelFlags level, std::string_view text) {
  const char* domain = g_get_prgname();
  const GLogField fields[] = {
      {"MESSAGE", text.data(), static_cast<gssize>(text.size())},
      {"PRIORITY", level == G_LOG_LEVEL_WARNING   ? "4"
                   : level == G_LOG_LEVEL_MESSAGE ? "5"
                   : level == G_LOG_LEVEL_INFO    ? "6"
                                                  : "7",
       -1},
      {"GLIB_DOMAIN", domain ? domain : "talvo", -1},
  };
  g_log_structured_array(level, fields, G_N_ELEMENTS(fields));
}

// Something happened that a support person wants to see: a start, a download, an update step.
inline void event(std::string_view text) { write(G_LOG_LEVEL_MESSAGE, text); }
// Something failed: a load, a hand-off, a refused update.
inline void failure(std::string_view text) { write(G_LOG_LEVEL_WARNING, text); }
// Detail, shown only with G_MESSAGES_DEBUG.
inline void debug(std::string_view text) { write(G_LOG_LEVEL_DEBUG, text); }

// A page URL without its query and fragment, which may carry tokens.
inline std::string loggable_url(std::string_view url) {
  return std::string(url.substr(0, url.find_first_of("?#")));
}

}  // namespace shell::log
