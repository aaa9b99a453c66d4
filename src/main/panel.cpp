/*
 * Decides what the panel window shows, where it may navigate and what closing it asks, from values
 * the caller passes in. The content from choose_content feeds the rest: navigation_trust and
 * start_line read its URL, and panel_window takes it over, so a caller that moves it there has to
 * call the other two first.
 */
#include "src/main/panel.h"

#include <glib/gi18n.h>

#include <algorithm>

#include "src/policy/policy.h"
#include "url/url.h"

namespace program {

std::expected<shell::WindowContent, std::string> choose_content(std::string_view panel_url) {
  // Byte for byte and lower case only: "HTTP://…" and "file:…" take the local page.
  if (panel_url.size() >= 4 && panel_url.substr(0, 4) == "http") {
    // The test above looks at four bytes only, so "httpfoo" gets here too and fails as a URL
    // instead of falling back to the local page.
    auto parsed = url::parse(panel_url);
    if (!parsed) {
      return std::unexpected("invalid TALVO_PANEL_URL: " + std::string(parsed.error().name()));
    }
    return shell::ExternalUrl{parsed->href()};
  }
  return shell::LocalAsset{"index.html"};
}

shell::WindowDescription panel_window(shell::WindowContent content, std::string_view title,
                                      std::string_view bridge_script) {
  shell::WindowDescription d;
  d.label = "main";
  d.content = std::move(content);
  d.title = std::string(title);
  d.inner_size = {1280, 800};
  d.min_inner_size = shell::Size{480, 360};
  d.maximized = true;
  d.init_scripts.push_back({std::string(bridge_script), shell::Frames::TopOnly});
  d.language = "fa";  // the title's
  return d;
}

std::expected<shell::navigation::Trust, std::string> navigation_trust(
    const shell::WindowContent& content, std::vector<url::Pattern> panel_origins,
    std::string_view allow) {
  shell::navigation::Trust trust;
  trust.own = std::move(panel_origins);
  if (const auto* external = std::get_if<shell::ExternalUrl>(&content)) {
    // A panel served from elsewhere (a plain-http test server, say) keeps its own pages.
    auto parsed = url::parse(external->url);
    const bool covered = parsed && std::ranges::any_of(trust.own, [&](const url::Pattern& p) {
                           return p.test(*parsed);
                         });
    if (parsed && !covered) {
      if (auto origin = policy::remote_pattern(parsed->origin())) trust.own.push_back(std::move(*origin));
    }
  }
  while (!allow.empty()) {
    // Without a newline find gives npos, and min makes the rest the last line. For "a\nb" the
    // first pass takes "a" and removes 2 bytes; the second takes "b", removes 1 and ends the loop.
    const std::size_t end = std::min(allow.find('\n'), allow.size());
    const std::string_view line = allow.substr(0, end);
    allow.remove_prefix(std::min(end + 1, allow.size()));
    if (line.empty()) continue;
    auto pattern = policy::remote_pattern(line);
    if (!pattern) {
      return std::unexpected("invalid TALVO_NAVIGATION_ALLOW: " + std::string(line) + ": " +
                             pattern.error());
    }
    trust.allowed.push_back(std::move(*pattern));
  }
  return trust;
}

std::string start_line(std::string_view command, std::string_view version,
                       std::string_view engine_version, const shell::WindowContent& content) {
  std::string panel = "talvo://localhost (built in)";
  if (const auto* external = std::get_if<shell::ExternalUrl>(&content)) {
    auto parsed = url::parse(external->url);
    panel = parsed ? parsed->origin() : "(unreadable URL)";
  }
  return "starting " + std::string(command) + " " + std::string(version) + " (WebKitGTK " +
         std::string(engine_version) + "), panel " + panel;
}

// The returned check calls `update_pending` at each close, so it sees the state of that moment,
// and the texts are translated then too. An empty function or a false answer gives nullopt,
// meaning no question.
shell::CloseCheck update_close_check(std::function<bool()> update_pending) {
  return [pending = std::move(update_pending)]() -> std::optional<shell::CloseQuestion> {
    if (!pending || !pending()) return std::nullopt;
    return shell::CloseQuestion{
        .text = _("An update has been received and is not installed yet. Close the window "
                  "anyway?"),
        // TRANSLATORS: its mnemonic must differ from that of "_Cancel".
        .close_label = _("Close _anyway"),
        .cancel_label = _("_Cancel"),
    };
  };
}

}  // namespace program
