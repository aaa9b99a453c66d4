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

#include "url/url.h"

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

// A URL without its query and fragment, which may carry tokens.
inline std::string_view without_query(std::string_view url) {
  return url.substr(0, url.find_first_of("?#"));
}

// A URL as a person may be shown it: without its query and fragment, nor the user name and
// password of its authority.
inline std::string without_secrets(std::string_view url) {
  url = without_query(url);
  const std::size_t colon = url::scheme_end(url);
  if (colon == std::string_view::npos || !url.substr(colon + 1).starts_with("//"))
    return std::string(url);
  const std::string_view authority_on = url.substr(colon + 3);
  const std::size_t at = authority_on.substr(0, authority_on.find('/')).rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, colon + 3)) + std::string(authority_on.substr(at + 1));
}

// A page URL as the log may hold it: without_secrets(), and a URL that holds its content rather
// than naming it (data:, javascript:, mailto:, any opaque URL but about:) is its scheme alone.
inline std::string loggable_url(std::string_view url) {
  url = without_query(url);
  const std::size_t colon = url::scheme_end(url);
  if (colon == std::string_view::npos || url.substr(colon + 1).starts_with("//"))
    return without_secrets(url);
  const std::string_view scheme = url.substr(0, colon);
  const bool about = scheme.size() == 5 && g_ascii_strncasecmp(scheme.data(), "about", 5) == 0;
  return about ? std::string(url) : std::string(scheme) + ":";
}

}  // namespace shell::log
