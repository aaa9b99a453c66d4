#pragma once
// The command access policy: the application's permissions, the built-in services' permission
// sets and the panel capability, kept as data and resolved into the table the shell checks.

#include <expected>
#include <string>
#include <string_view>

#include "shell/acl/acl.h"

namespace policy {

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

}  // namespace policy
