#pragma once
// Build settings, compiled in. Every value lives in one generated translation unit, so a flavour
// of the program with other settings relinks only that unit.

#include <string_view>

namespace config {

extern const std::string_view kPanelDomain;   // TALVO_PANEL_DOMAIN
extern const std::string_view kPanelHost;     // TALVO_PANEL_HOST
extern const std::string_view kPanelUrl;      // TALVO_PANEL_URL (may be empty: the local page)
extern const std::string_view kMaker;         // TALVO_MAKER
extern const std::string_view kUpdatePubkey;  // TALVO_UPDATE_PUBKEY (empty: no key, installs fail)
extern const std::string_view kBridgeScript;  // bridge/bridge.js with the panel domain written in

}  // namespace config
