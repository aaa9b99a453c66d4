/*
 * Builds the shell's access policy from three JSON texts: the service manifests, the application
 * manifest and the capability. resolve first collects the permissions of each owner in one map,
 * then expands the capability's references against it, and last gives every allowed command the
 * same list of grants. Remote patterns pass through remote_pattern, which is also open to other
 * callers, so that a pattern reads the same wherever it is used. Failures are returned as text,
 * and the first one ends the work.
 */
#include "src/policy/policy.h"

#include <map>
#include <set>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "url/pattern.h"

namespace policy {

namespace {

using nlohmann::json;

// The commands a permission allows and denies. A service's commands carry its name, as in
// "svc.do_it"; the application's stand as its manifest writes them.
struct Permission {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

// One owner's permissions and its optional default set, as the capability refers to them.
struct Manifest {
  // Keyed by the identifier without its owner, such as "allow-do-it".
  std::map<std::string, Permission> permissions;
  std::vector<std::string> default_set;  // permission identifiers, or references to other sets
};

using Manifests = std::map<std::string, Manifest>;  // "" is the application's own

// The search resumes behind the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty: an empty text is found at every position and the loop
// would not end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// A missing key gives an empty list, so callers need no check for optional keys; a key of the
// wrong type is an error.
std::expected<std::vector<std::string>, std::string> string_list(const json& object,
                                                                 std::string_view key) {
  auto it = object.find(key);
  if (it == object.end()) return std::vector<std::string>{};
  if (!it->is_array()) return std::unexpected("'" + std::string(key) + "' is not a list");
  std::vector<std::string> out;
  for (const json& item : *it) {
    if (!item.is_string()) return std::unexpected("'" + std::string(key) + "' holds a non-string");
    out.push_back(item.get<std::string>());
  }
  return out;
}

std::expected<json, std::string> parse_json(std::string_view text, std::string_view what) {
  // With exceptions off, a syntax error yields a discarded value, which the next test turns into
  // an ordinary failure.
  json value = json::parse(text, nullptr, /*allow_exceptions=*/false, /*ignore_comments=*/true);
  if (value.is_discarded() || !value.is_object())
    return std::unexpected(std::string(what) + " is not a JSON object");
  return value;
}

// Built-in services: every command gets allow-<name> and deny-<name> (underscores as hyphens);
// the service's default set allows the commands listed under "default".
std::expected<void, std::string> add_service_manifests(std::string_view text, Manifests& out) {
  auto doc = parse_json(text, "service manifests");
  if (!doc) return std::unexpected(doc.error());
  Manifest core;
  for (const auto& [service, body] : doc->items()) {
    // Keys that begin with "//" are notes inside the JSON and define no service.
    if (service.starts_with("//")) continue;
    if (!body.is_object()) return std::unexpected("service " + service + " is not an object");
    auto defaults = string_list(body, "default");
    auto others = string_list(body, "other");
    if (!defaults || !others) return std::unexpected("service " + service + ": bad command list");
    Manifest manifest;
    // Only the identifier gets hyphens; the command keeps its underscores. For service "svc",
    // "do_it" yields allow-do-it and deny-do-it, both for "svc.do_it". The allow identifier is
    // returned for the default set.
    auto define = [&](const std::string& command) {
      std::string id = replace_all(command, "_", "-");
      std::string qualified = service + "." + command;
      manifest.permissions["allow-" + id] = Permission{{qualified}, {}};
      manifest.permissions["deny-" + id] = Permission{{}, {qualified}};
      return "allow-" + id;
    };
    for (const std::string& command : *defaults) manifest.default_set.push_back(define(command));
    // The returned identifier is dropped on purpose: these commands can be granted by name but
    // stay out of the default set.
    for (const std::string& command : *others) define(command);
    out["core:" + service] = std::move(manifest);
    core.default_set.push_back("core:" + service + ":default");
  }
  // The core defines nothing itself; its default set is the services' default sets together.
  out["core"] = std::move(core);
  return {};
}

std::expected<void, std::string> add_app_manifest(std::string_view text, Manifests& out) {
  auto doc = parse_json(text, "application manifest");
  if (!doc) return std::unexpected(doc.error());
  auto permissions = doc->find("permissions");
  if (permissions == doc->end() || !permissions->is_object())
    return std::unexpected("application manifest has no permissions");
  Manifest manifest;
  for (const auto& [id, body] : permissions->items()) {
    auto allow = string_list(body, "allow");
    auto deny = string_list(body, "deny");
    // string_list finds no key in a value that is not an object and succeeds with an empty list,
    // so the object test is needed besides the two results.
    if (!body.is_object() || !allow || !deny)
      return std::unexpected("application permission " + id + " is malformed");
    manifest.permissions[id] = Permission{std::move(*allow), std::move(*deny)};
  }
  // The empty owner is what expand looks up for a reference without a colon. No default set is
  // filled in, so a bare "default" expands to nothing.
  out[""] = std::move(manifest);
  return {};
}

// Expands one permission reference of the capability into the permissions it stands for.
// "allow-x" is the application's; "core:svc:id" a service's; "core:default" and
// "core:svc:default" are default sets.
std::expected<void, std::string> expand(const Manifests& manifests, std::string_view reference,
                                        std::vector<const Permission*>& out, int depth = 0) {
  // Bounds the recursion. "core:default" starts at depth 0, its "core:svc:default" is at 1 and
  // that set's permissions at 2.
  if (depth > 4) return std::unexpected("permission sets nest too deep at " + std::string(reference));
  std::string owner;
  std::string id(reference);
  // The last colon is the divider because an owner may hold one itself: "core:svc:allow-x" splits
  // into "core:svc" and "allow-x".
  if (auto colon = reference.rfind(':'); colon != std::string_view::npos) {
    owner = std::string(reference.substr(0, colon));
    id = std::string(reference.substr(colon + 1));
  }
  auto manifest = manifests.find(owner);
  if (manifest == manifests.end()) return std::unexpected("unknown permission owner in " + std::string(reference));
  if (id == "default") {
    for (const std::string& entry : manifest->second.default_set) {
      // Entries of a service's set name its own permissions; the core's name whole sets.
      std::string qualified = entry.find(':') == std::string::npos && !owner.empty()
                                  ? owner + ":" + entry
                                  : entry;
      // Within "core:svc:default" the entry "allow-x" is looked up as "core:svc:allow-x";
      // unqualified, it would be searched among the application's permissions.
      if (auto done = expand(manifests, qualified, out, depth + 1); !done) return done;
    }
    return {};
  }
  auto permission = manifest->second.permissions.find(id);
  if (permission == manifest->second.permissions.end())
    return std::unexpected("unknown permission " + std::string(reference));
  out.push_back(&permission->second);
  return {};
}

// The capability's remote patterns with the build's host and domain written in, in its order.
std::expected<std::vector<url::Pattern>, std::string> capability_remotes(
    const json& capability, std::string_view panel_domain, std::string_view panel_host) {
  auto remotes = string_list(capability, "remote");
  if (!remotes) return std::unexpected("capability is malformed");
  std::vector<url::Pattern> patterns;
  for (const std::string& remote : *remotes) {
    std::string text = replace_all(replace_all(remote, "@PANEL_HOST@", panel_host),
                                   "@PANEL_DOMAIN@", panel_domain);
    auto pattern = remote_pattern(text);
    if (!pattern) return std::unexpected("bad remote pattern " + text + ": " + pattern.error());
    patterns.push_back(std::move(*pattern));
  }
  return patterns;
}

}  // namespace

std::expected<url::Pattern, std::string> remote_pattern(std::string_view text) {
  auto parsed = url::Pattern::parse(text);
  if (!parsed) return std::unexpected(parsed.error().message);
  auto widen = [](const std::string& component, bool slash_too) {
    return component.empty() || (slash_too && component == "/") ? std::string("*") : component;
  };
  // Scheme, credentials, host and port go over as parsed, so the widening adds pages but no
  // further origin.
  url::PatternInit init;
  init.protocol = parsed->protocol();
  init.username = parsed->username();
  init.password = parsed->password();
  init.hostname = parsed->hostname();
  init.port = parsed->port();
  init.pathname = widen(parsed->pathname(), true);
  init.search = widen(parsed->search(), false);
  init.hash = widen(parsed->hash(), false);
  auto widened = url::Pattern::from_init(init);
  if (!widened) return std::unexpected(widened.error().message);
  return std::move(*widened);
}

// Uses the same capability_remotes as resolve, so for equal arguments these are the patterns to
// which the built-in policy grants commands.
std::expected<std::vector<url::Pattern>, std::string> remote_patterns(std::string_view panel_domain,
                                                                      std::string_view panel_host) {
  auto capability = parse_json(kCapability, "capability");
  if (!capability) return std::unexpected(capability.error());
  return capability_remotes(*capability, panel_domain, panel_host);
}

std::expected<shell::acl::Policy, std::string> resolve(const Sources& sources,
                                                       std::string_view panel_domain,
                                                       std::string_view panel_host) {
  Manifests manifests;
  if (auto done = add_service_manifests(sources.service_manifests, manifests); !done)
    return std::unexpected(done.error());
  if (auto done = add_app_manifest(sources.app_manifest, manifests); !done)
    return std::unexpected(done.error());

  auto capability = parse_json(sources.capability, "capability");
  if (!capability) return std::unexpected(capability.error());
  // Absent lists come back empty, so a capability without "permissions" leads to a policy that
  // allows and denies nothing.
  auto windows = string_list(*capability, "windows");
  auto webviews = string_list(*capability, "webviews");
  auto permissions = string_list(*capability, "permissions");
  if (!windows || !webviews || !permissions) return std::unexpected("capability is malformed");
  auto remotes = capability_remotes(*capability, panel_domain, panel_host);
  if (!remotes) return std::unexpected(remotes.error());
  auto local = capability->find("local");
  // Only a literal true counts; a missing key, false or the string "true" gives local pages no
  // grant.
  bool allows_local = local != capability->end() && local->is_boolean() && local->get<bool>();

  // The grants every allowed command receives from this capability, in order: local first,
  // then each remote pattern as listed.
  std::vector<shell::acl::Grant> grants;
  // No pattern marks the local grant. With local access and two remotes each allowed command gets
  // three grants; with neither, it is still entered, but with an empty list.
  if (allows_local) grants.push_back({std::nullopt, *windows, *webviews});
  for (url::Pattern& pattern : *remotes) grants.push_back({std::move(pattern), *windows, *webviews});

  // These pointers lead into `manifests`, which must stay alive and unchanged until the loop over
  // them is done.
  std::vector<const Permission*> granted;
  for (const std::string& reference : *permissions)
    if (auto done = expand(manifests, reference, granted); !done) return std::unexpected(done.error());

  shell::acl::Policy policy;
  // Allowed and denied commands are gathered separately, so the order of references does not
  // matter between them, and a command named by both ends up in both.
  for (const Permission* permission : granted) {
    for (const std::string& command : permission->allow)
      policy.allowed.try_emplace(command, grants);  // a command allowed twice gets one grant list
    for (const std::string& command : permission->deny) policy.denied.insert(command);
  }
  return policy;
}

std::expected<shell::acl::Policy, std::string> resolve(std::string_view panel_domain,
                                                       std::string_view panel_host) {
  return resolve(Sources{kAppManifest, kServiceManifests, kCapability}, panel_domain, panel_host);
}

}  // namespace policy
