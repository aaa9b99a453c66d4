#include "shell/acl/acl.h"

#include <algorithm>

#include "url/url.h"

namespace shell::acl {
namespace {

bool any_glob(const std::vector<std::string>& patterns, std::string_view label) {
  return std::ranges::any_of(patterns,
                             [label](const std::string& pattern) { return glob_match(pattern, label); });
}

}  // namespace

std::string refusal_text(std::string_view command) {
  std::string text = "Command ";
  text.append(command).append(" not allowed by ACL");
  return text;
}

std::expected<std::vector<const Grant*>, std::string> check(const Policy& policy,
                                                            std::string_view command,
                                                            const CallingContext& caller,
                                                            std::string_view label) {
  const std::string key(command);
  if (policy.denied.contains(key)) return std::unexpected(refusal_text(command));
  auto entry = policy.allowed.find(key);
  if (entry == policy.allowed.end()) return std::unexpected(refusal_text(command));

  // The caller's URL is parsed at most once per call, and only when a remote grant asks for it
  // and the context does not carry it parsed. A URL that does not parse matches no remote grant.
  std::optional<std::optional<url::Url>> caller_url;
  auto remote_url = [&]() -> const url::Url* {
    if (caller.parsed_url) return caller.parsed_url.get();
    if (!caller_url) {
      auto parsed = url::parse(caller.url);
      caller_url.emplace(parsed ? std::optional<url::Url>(std::move(*parsed)) : std::nullopt);
    }
    return *caller_url ? &**caller_url : nullptr;
  };

  std::vector<const Grant*> kept;
  for (const Grant& grant : entry->second) {
    bool context_matches = false;
    if (!grant.remote) {
      context_matches = caller.local;
    } else if (!caller.local) {
      const url::Url* parsed = remote_url();
      context_matches = parsed && grant.remote->test(*parsed);
    }
    if (!context_matches) continue;
    // A window holds one web view, which carries the window's label, so a grant's web-view
    // patterns and window patterns are both matched against that one label: no grant can name
    // a web view apart from its window.
    if (any_glob(grant.webviews, label) || any_glob(grant.windows, label)) kept.push_back(&grant);
  }
  if (kept.empty()) return std::unexpected(refusal_text(command));
  return kept;
}

}  // namespace shell::acl
