#pragma once
// The command access policy: the application's permissions, the built-in services' permission
// sets and the panel capability, kept as data and resolved into the table the shell checks.

#include <expected>
#include <string>
#include <string_view>

#include <vector>

#include "shell/acl/acl.h"
#include "url/pattern.h"

namespace policy {

// The compiled-in policy data: the application's own permissions (one allow- and one deny- per
// native command), the built-in services' command lists and the panel capability.
extern const std::string_view kAppManifest;
extern const std::string_view kServiceManifests;
extern const std::string_view kCapability;

// Resolves the compiled-in policy data for a panel served from `panel_host` inside
// `panel_domain`. The data are constants, so this fails only on a faulty build.
std::expected<shell::acl::Policy, std::string> resolve(std::string_view panel_domain,
                                                       std::string_view panel_host);

// The same resolution over explicit data texts (the compiled-in ones are what `resolve` uses).
struct Sources {
  std::string_view app_manifest;       // {"permissions": {id: {"allow": [...], "deny": [...]}}}
  std::string_view service_manifests;  // {"service": {"default": [...], "other": [...]}}
  std::string_view capability;
};
std::expected<shell::acl::Policy, std::string> resolve(const Sources& sources,
                                                       std::string_view panel_domain,
                                                       std::string_view panel_host);

// A remote URL pattern as the policy reads one, from its constructor string: an empty or "/"
// path and an empty query or fragment are widened to the wildcard, so a pattern that names an
// origin matches every page under it. Failure: the pattern parser's message.
std::expected<url::Pattern, std::string> remote_pattern(std::string_view text);

// The capability's remote patterns for this panel, in its order: the origins whose pages the
// policy trusts (the panel server, and any host under the panel domain).
std::expected<std::vector<url::Pattern>, std::string> remote_patterns(std::string_view panel_domain,
                                                                      std::string_view panel_host);

}  // namespace policy
