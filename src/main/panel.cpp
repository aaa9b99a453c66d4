#include "src/main/panel.h"

#include "url/url.h"

namespace program {

std::expected<shell::WindowContent, std::string> choose_content(std::string_view panel_url) {
  // Byte for byte and lower case only: "HTTP://…" and "file:…" take the local page.
  if (panel_url.size() >= 4 && panel_url.substr(0, 4) == "http") {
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

}  // namespace program
