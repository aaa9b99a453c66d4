#pragma once
// The panel window: its content chosen from the panel URL, and its description.

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "shell/app.h"

namespace program {

// "آب و نمکزدایی", with the zero width non-joiner (U+200C) inside its last word; spelled in
// escapes so that no editor can drop the invisible character.
inline constexpr std::string_view kPanelTitle =
    "\xD8\xA2\xD8\xA8 \xD9\x88 \xD9\x86\xD9\x85\xDA\xA9\xE2\x80\x8C\xD8\xB2\xD8\xAF\xD8\xA7\xDB\x8C\xDB\x8C";

// A panel URL whose first four bytes are exactly "http" must parse as an absolute URL and is
// loaded in its serialised form; anything else shows the local page "index.html". Failure:
// "invalid TALVO_PANEL_URL: {parser's failure name}".
std::expected<shell::WindowContent, std::string> choose_content(std::string_view panel_url);

// The one window of the program: label "main", 1280 x 800 inner size, 480 x 360 at least,
// maximised, with the bridge script for the top-level frame only.
shell::WindowDescription panel_window(shell::WindowContent content, std::string_view title,
                                      std::string_view bridge_script);

// What closing the panel window asks while `update_pending()` says an update has been received
// and not installed: in Persian first, then in English.
shell::CloseCheck update_close_check(std::function<bool()> update_pending);

}  // namespace program
