#pragma once
// Build settings, compiled in. Every value lives in one generated translation unit, so a flavour
// of the program with other settings relinks only that unit.

#include <cstdint>
#include <string_view>

namespace config {

extern const std::string_view kPanelDomain;   // TALVO_PANEL_DOMAIN
extern const std::string_view kPanelHost;     // TALVO_PANEL_HOST
extern const std::string_view kPanelUrl;      // TALVO_PANEL_URL (may be empty: the local page)
extern const std::string_view kMaker;         // TALVO_MAKER
extern const std::string_view kUpdatePubkey;  // TALVO_UPDATE_PUBKEY (empty: no key, installs fail)
extern const std::string_view kBridgeScript;  // bridge/bridge.js with the panel domain written in
// TALVO_NAVIGATION_ALLOW: URL patterns, one a line, that the panel window shows besides the
// panel's own pages; empty: none.
extern const std::string_view kNavigationAllow;
extern const bool kDevtools;  // TALVO_DEVTOOLS
// Where the message catalogues are: <dir>/<language>/LC_MESSAGES/<text domain>.mo.
extern const std::string_view kLocaleDir;  // TALVO_LOCALE_DIR, or the build tree's
// Unix seconds: SOURCE_DATE_EPOCH, or when the build tree was configured. Installers signed
// earlier are refused.
extern const std::int64_t kBuildTime;  // TALVO_BUILD_TIME

}  // namespace config
