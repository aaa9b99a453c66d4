#include "shell/navigation/navigation.h"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "text/ascii.h"
#include "url/url.h"

namespace shell::navigation {
namespace {

bool is_host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

bool is_digits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// What the content-rule dialect gives a meaning to; everything else stands for itself.
std::string escape(std::string_view text) {
  constexpr std::string_view kSpecial = "\\^$.|?*+()[]{}";
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  for (char c : text) {
    if (kSpecial.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

// A URL pattern component that matches anything, or (for credentials) anything or nothing:
// either way it matches the empty value that a URL without credentials has.
bool matches_empty(const std::string& component) { return component == "*" || component.empty(); }

}  // namespace

std::string scheme_of(std::string_view url) {
  // https://url.spec.whatwg.org/#scheme-state, without the leading spaces the engine never
  // reports.
  std::string scheme;
  for (char c : url) {
    if (c == ':') return scheme;
    const bool letter = text::is_ascii_alpha(c);
    if (!letter && (scheme.empty() || !(text::is_ascii_digit(c) || c == '+' || c == '-' || c == '.')))
      return {};
    scheme += text::to_ascii_lowercase(c);
  }
  return {};
}

Verdict judge(const Trust& trust, std::string_view url, std::string_view local_scheme) {
  if (url.size() > kLongestParsedUrl) {
    // Too long to parse on every navigation. Trusted only where a prefix rule, which is
    // decided on the text alone, passes it; anything else is refused in the main frame.
    if (scheme_of(url) == local_scheme) return Verdict::Own;
    auto passes = [&](const std::vector<url::Pattern>& patterns) {
      return std::ranges::any_of(patterns, [&](const url::Pattern& pattern) {
        auto rule = prefix_rule(pattern);
        return rule && rule->matches(url);
      });
    };
    if (passes(trust.own)) return Verdict::Own;
    if (passes(trust.allowed)) return Verdict::Allowed;
    return Verdict::Foreign;
  }
  auto parsed = url::parse(url);
  if (!parsed) return Verdict::Foreign;
  if (parsed->record().scheme == local_scheme) return Verdict::Own;
  auto matches = [&](const std::vector<url::Pattern>& patterns) {
    return std::ranges::any_of(patterns,
                               [&](const url::Pattern& pattern) { return pattern.test(*parsed); });
  };
  if (matches(trust.own)) return Verdict::Own;
  if (matches(trust.allowed)) return Verdict::Allowed;
  return Verdict::Foreign;
}

Destination destination(std::string_view url) {
  if (url.size() > kLongestParsedUrl) return Destination::Nowhere;
  auto parsed = url::parse(url);
  if (!parsed) return Destination::Nowhere;
  constexpr std::array<std::string_view, 4> kDesktop = {"http", "https", "mailto", "tel"};
  return std::ranges::find(kDesktop, parsed->record().scheme) != kDesktop.end()
             ? Destination::Desktop
             : Destination::Nowhere;
}

namespace {

// Whether a mailto: parameter asks for a file to be attached. Its name is compared as a mail
// client may read it: percent-decoded (more than once, should a client decode again), without
// surrounding blanks, in any case.
bool asks_to_attach(std::string_view parameter) {
  std::string name(parameter.substr(0, std::min(parameter.find('='), parameter.size())));
  for (int round = 0; round < 4; ++round) {
    std::string decoded = url::percent_decode(name);
    if (decoded == name) break;
    name = std::move(decoded);
  }
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!name.empty() && blank(name.front())) name.erase(0, 1);
  while (!name.empty() && blank(name.back())) name.pop_back();
  return text::equals_ignoring_ascii_case(name, "attach") ||
         text::equals_ignoring_ascii_case(name, "attachment");
}

std::string without_attachments(std::string_view mailto) {
  // A fragment means nothing to a mail client, and one might read parameters in it.
  mailto = mailto.substr(0, std::min(mailto.find('#'), mailto.size()));
  const std::size_t question = mailto.find('?');
  if (question == std::string_view::npos) return std::string(mailto);
  std::string out(mailto.substr(0, question));
  std::string kept;
  std::string_view rest = mailto.substr(question + 1);
  // Parameters are split on "&", and on ";" too, which some clients take as well; the
  // separators of the ones kept stay as they were.
  char separator = '&';
  while (true) {
    const std::size_t end = std::min(rest.find_first_of("&;"), rest.size());
    const std::string_view parameter = rest.substr(0, end);
    if (!parameter.empty() && !asks_to_attach(parameter)) {
      if (!kept.empty()) kept += separator;
      kept += parameter;
    }
    if (end == rest.size()) break;
    separator = rest[end];
    rest.remove_prefix(end + 1);
  }
  if (!kept.empty()) out += "?" + kept;
  return out;
}

}  // namespace

std::optional<std::string> desktop_url(std::string_view url) {
  if (destination(url) != Destination::Desktop) return std::nullopt;
  if (scheme_of(url) == "mailto") return without_attachments(url);
  return std::string(url);
}

std::optional<PrefixRule> prefix_rule(const url::Pattern& pattern) {
  const std::string& protocol = pattern.protocol();
  if (protocol != "http" && protocol != "https") return std::nullopt;
  if (!matches_empty(pattern.username()) || !matches_empty(pattern.password())) return std::nullopt;
  if (pattern.pathname() != "*" || pattern.search() != "*" || pattern.hash() != "*")
    return std::nullopt;
  if (!pattern.port().empty() && !is_digits(pattern.port())) return std::nullopt;

  PrefixRule rule{protocol, pattern.hostname(), false, pattern.port()};
  if (rule.host.starts_with("*.")) {
    rule.host.erase(0, 2);
    rule.subdomains = true;
  }
  if (rule.host.empty() || !std::ranges::all_of(rule.host, is_host_char)) return std::nullopt;
  return rule;
}

std::string PrefixRule::filter() const {
  // A host never holds these, so the run before ".host" is whole labels of one host.
  std::string text = "^" + scheme + "://";
  if (subdomains) text += "[^/?#@:]+\\.";
  text += escape(host);
  if (!port.empty()) text += ":" + port;
  return text + "/";
}

bool PrefixRule::matches(std::string_view url) const {
  const std::string start = scheme + "://";
  if (!url.starts_with(start)) return false;
  std::string_view rest = url.substr(start.size());
  if (subdomains) {
    const std::size_t end = std::min(rest.find_first_of("/?#@:"), rest.size());
    const std::string_view run = rest.substr(0, end);
    const std::string suffix = "." + host;
    if (run.size() <= suffix.size() || !run.ends_with(suffix)) return false;
    rest.remove_prefix(end);
  } else {
    if (!rest.starts_with(host)) return false;
    rest.remove_prefix(host.size());
  }
  const std::string tail = (port.empty() ? "" : ":" + port) + "/";
  return rest.starts_with(tail);
}

std::string exact_filter(std::string_view url) {
  // Whether the engine matches its rules against the URL with its fragment or without, both pass.
  const std::string_view base = url.substr(0, std::min(url.find('#'), url.size()));
  return "^" + escape(base) + "(#.*)?$";
}

std::string rule_list(std::span<const std::string> passes) {
  auto top_documents = [](nlohmann::json trigger) {
    trigger["resource-type"] = nlohmann::json::array({"document"});
    trigger["load-context"] = nlohmann::json::array({"top-frame"});
    return trigger;
  };
  nlohmann::json rules = nlohmann::json::array();
  rules.push_back({{"trigger", top_documents({{"url-filter", ".*"}})},
                   {"action", {{"type", "block"}}}});
  for (const std::string& pass : passes) {
    rules.push_back(
        {{"trigger", top_documents({{"url-filter", pass}, {"url-filter-is-case-sensitive", true}})},
         {"action", {{"type", "ignore-previous-rules"}}}});
  }
  return rules.dump();
}

}  // namespace shell::navigation
