// The languages of our page, from the message catalogue: the user's own, the window's, English.

#include <clocale>
#include <glib/gi18n.h>
#include <locale.h>

#include <algorithm>
#include <array>
#include <memory>

#include "shell/recovery/heal.h"

namespace shell::recovery {
namespace {

// The language the catalogue in use is written in, as its translator names it.
std::string catalogue_tag() {
  // TRANSLATORS: the BCP 47 tag of the language of this translation ("fa" for Persian).
  return C_("language tag", "en");
}

std::string primary_of(std::string_view tag) {
  std::string primary(tag.substr(0, tag.find_first_of("-_.@")));
  std::ranges::transform(primary, primary.begin(), [](char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return primary;
}

bool right_to_left(std::string_view primary) {
  constexpr std::array<std::string_view, 10> kRtl = {"ar", "ckb", "dv", "fa", "he",
                                                     "ps", "sd",  "ug", "ur", "yi"};
  return std::ranges::find(kRtl, primary) != kRtl.end();
}

PageLanguage english() {
  return {"en", false, [](const char* text) { return std::string(text); }};
}

// The user's own words: the catalogue of the process's locale.
PageLanguage users_own() {
  const std::string tag = primary_of(catalogue_tag());
  if (tag == "en") return english();
  return {tag, right_to_left(tag), [](const char* text) { return std::string(gettext(text)); }};
}

// Messages in another language than the user's: its catalogue read under a locale of that
// language, on this thread only, for the length of one lookup.
struct MessagesLocale {
  locale_t locale;
  explicit MessagesLocale(locale_t l) : locale(l) {}
  MessagesLocale(const MessagesLocale&) = delete;
  MessagesLocale& operator=(const MessagesLocale&) = delete;
  ~MessagesLocale() { freelocale(locale); }

  std::string words(const char* text) const {
    const locale_t before = uselocale(locale);
    std::string out = gettext(text);
    uselocale(before);
    return out;
  }
};

std::optional<PageLanguage> other(const std::string& primary) {
  if (primary == "en") return english();
  // The locale names tried: the language's usual country first, then the language alone.
  constexpr std::array<std::pair<std::string_view, std::string_view>, 1> kUsual = {{
      {"fa", "fa_IR"},
  }};
  std::vector<std::string> names;
  for (const auto& [language, name] : kUsual) {
    if (language == primary) names.push_back(std::string(name) + ".UTF-8");
  }
  names.push_back(primary + ".UTF-8");
  for (const std::string& name : names) {
    const locale_t locale = newlocale(LC_MESSAGES_MASK, name.c_str(), locale_t{});
    if (!locale) continue;
    auto messages = std::make_shared<const MessagesLocale>(locale);
    // LANGUAGE, where the user set it, outranks the locale: then this is not that language.
    const locale_t before = uselocale(locale);
    const std::string tag = primary_of(catalogue_tag());
    uselocale(before);
    if (tag != primary) return std::nullopt;
    return PageLanguage{primary, right_to_left(primary),
                        [messages](const char* text) { return messages->words(text); }};
  }
  return std::nullopt;
}

}  // namespace

std::vector<PageLanguage> page_languages(std::string_view window_language) {
  std::vector<PageLanguage> languages{users_own()};
  for (const std::string& primary : {primary_of(window_language), std::string("en")}) {
    if (primary.empty()) continue;
    const bool there = std::ranges::any_of(
        languages, [&](const PageLanguage& language) { return language.tag == primary; });
    if (there) continue;
    if (auto language = other(primary)) languages.push_back(std::move(*language));
  }
  return languages;
}

}  // namespace shell::recovery
