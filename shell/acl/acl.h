#pragma once
// The command access policy as the shell consults it, and the check every page call passes
// before any handler sees it.

#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "url/pattern.h"
#include "url/url.h"

namespace shell::acl {

struct Grant {
  // nullopt: the grant is for local callers (pages under the shell's own scheme).
  std::optional<url::Pattern> remote;
  std::vector<std::string> windows;   // glob patterns over window labels
  std::vector<std::string> webviews;  // glob patterns over web view labels (see check())
};

struct Policy {
  std::unordered_map<std::string, std::vector<Grant>> allowed;
  std::unordered_set<std::string> denied;
};

struct CallingContext {
  bool local = false;
  std::string url;  // the calling frame's URL as the engine reports it (remote calls)
  // `url` parsed, when whoever made the context parsed it already; otherwise the check parses
  // it. Shared, so that the contexts of a page's many calls share one parse.
  std::shared_ptr<const url::Url> parsed_url = nullptr;
};

// "Command {name} not allowed by ACL"
std::string refusal_text(std::string_view command);

// Checks one call of `command` from the web view of the window labelled `label`.
// Allowed: the matching grants in table order (pointers into `policy`). Refused: the refusal text.
std::expected<std::vector<const Grant*>, std::string> check(const Policy& policy,
                                                            std::string_view command,
                                                            const CallingContext& caller,
                                                            std::string_view label);

// Glob over labels: '*' any run, '?' any one character, '[...]' one of a set ('!' or '^' negates,
// ranges with '-'). Matches the whole label.
bool glob_match(std::string_view pattern, std::string_view label);

}  // namespace shell::acl
