#pragma once
// Where a window's main frame may go. The program names the origins it trusts; the shell keeps
// the main frame on them and on its own scheme, and hands every other destination to the
// desktop. These are the parts without GTK: judging a URL, what the desktop is given, and the
// content rules through which the engine itself tells a main-frame load from a frame's.
//
// Why content rules: the engine asks the same navigation question for the main frame and for
// every frame inside the page, without saying which is which; only its content rules can be
// limited to the top frame. So the rules block every top-frame document except the trusted
// ones, and a blocked load is the sign that the main frame tried to leave.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "url/pattern.h"

namespace shell::navigation {

struct Trust {
  // The panel's own origins: the main frame shows them, and they may show notifications.
  std::vector<url::Pattern> own;
  // Further pages the main frame shows (a sign-in server, say); nothing more is granted to them.
  std::vector<url::Pattern> allowed;
};

enum class Verdict { Own, Allowed, Foreign };

// The longest URL judged by a full parse: what engines allow a navigation. The rules run for
// every navigation, frames included, on the GUI thread, and a page can make a data: URL of a
// hundred megabytes.
inline constexpr std::size_t kLongestParsedUrl = 2 * 1024 * 1024;

// `url` as the engine reports it. Every URL of the shell's own scheme is Own; a URL that does
// not parse is Foreign. A URL longer than kLongestParsedUrl is Own or Allowed only when a
// prefix rule of a trusted pattern passes it (which needs no parse), and Foreign otherwise.
Verdict judge(const Trust& trust, std::string_view url, std::string_view local_scheme);

// The scheme `url` begins with, lower-cased, without a parse; empty when it begins with none.
std::string scheme_of(std::string_view url);

enum class Destination { Desktop, Nowhere };

// Where a URL the window will not show goes: http, https, mailto and tel to the user's default
// handler, any other scheme (and a URL that does not parse, or is longer than
// kLongestParsedUrl) nowhere.
Destination destination(std::string_view url);

// What the desktop is given for `url`: nothing where destination() says Nowhere; `url` as it
// is, except that a mailto: URL loses its fragment and every "attach" or "attachment"
// parameter (whatever their case or percent-encoding), with which some mail clients attach a
// local file to the message.
std::optional<std::string> desktop_url(std::string_view url);

// A content rule that passes a run of trusted URLs by their beginning, so that pages of the
// panel need no rule of their own. It is made only where it matches nothing its pattern does not:
// an http or https pattern for one host, or for every host under a domain ("*.example.com"),
// with the default or one fixed port and any path, query and fragment. URLs with credentials
// are left to exact rules.
struct PrefixRule {
  std::string scheme;
  std::string host;    // without the "*." of a domain pattern
  bool subdomains = false;
  std::string port;    // empty: the default port

  // The rule's url-filter: a regular expression in the engine's content-rule dialect.
  std::string filter() const;
  // Whether the filter matches `url` (a URL as the engine writes it), decided here without a
  // regular expression engine.
  bool matches(std::string_view url) const;
};

std::optional<PrefixRule> prefix_rule(const url::Pattern& pattern);

// The url-filter that matches exactly `url`, with or without a fragment.
std::string exact_filter(std::string_view url);

// The content-rule list: every top-frame document is blocked, except one whose URL matches one
// of `passes` (url-filters, matched case-sensitively).
std::string rule_list(std::span<const std::string> passes);

}  // namespace shell::navigation
