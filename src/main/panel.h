#pragma once
// The panel window: its content chosen from the panel URL, and its description.

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app/app.h"
#include "url/pattern.h"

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

// Where the panel window's main frame may go. Its own origins: `panel_origins` (those the access
// policy trusts), and the panel URL's origin should it lie outside them. Allowed besides: the
// URL patterns of `allow`, one a line (TALVO_NAVIGATION_ALLOW), each read as the policy reads its
// remote ones. Failure: "invalid TALVO_NAVIGATION_ALLOW: {pattern}: {the parser's message}".
std::expected<shell::navigation::Trust, std::string> navigation_trust(
    const shell::WindowContent& content, std::vector<url::Pattern> panel_origins,
    std::string_view allow);

// The log's first line of a start: "starting talvo-water 1.0.0 (WebKitGTK 2.50.6), panel
// https://app.talvo.io". Of the panel URL only the origin is told, which carries no token; the
// local page is "talvo://localhost (built in)".
std::string start_line(std::string_view command, std::string_view version,
                       std::string_view engine_version, const shell::WindowContent& content);

// What closing the panel window asks while `update_pending()` says an update has been received
// and not installed: in Persian first, then in English.
shell::CloseCheck update_close_check(std::function<bool()> update_pending);

}  // namespace program
