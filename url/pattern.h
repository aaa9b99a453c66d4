// URL patterns after the WHATWG URL Pattern Standard (https://urlpattern.spec.whatwg.org/):
// a pattern per URL component, written as one constructor string or component by component,
// canonicalised through the URL parser and compiled once into matchers.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "url/url.h"

namespace url {

// What failed and where, e.g. "missing name after ':' at offset 9 (pathname component)".
struct PatternError {
  std::string message;
};

// The components of a pattern given separately, as pattern strings (the standard's
// URLPatternInit with the "pattern" type). An absent component is the wildcard "*" unless
// base_url supplies it.
struct PatternInit {
  // Default member initialisers let callers name just the members they set.
  std::optional<std::string> protocol{}, username{}, password{}, hostname{}, port{}, pathname{}, search{}, hash{},
      base_url{};
};

namespace pattern_detail {
struct PatternComponents;
}

class Pattern {
 public:
  // A pattern from a constructor string such as "https://*.example.com/:page"; a relative one
  // ("/app/*") needs `base_url`. An empty `base_url` means none.
  static std::expected<Pattern, PatternError> parse(std::string_view input, std::string_view base_url = {});
  // A pattern from components given as pattern strings.
  static std::expected<Pattern, PatternError> from_init(const PatternInit& init);

  // Each component's normalised pattern string.
  const std::string& protocol() const;
  const std::string& username() const;
  const std::string& password() const;
  const std::string& hostname() const;
  const std::string& port() const;
  const std::string& pathname() const;
  const std::string& search() const;
  const std::string& hash() const;
  // Whether any component has a regexp group "(...)".
  bool has_regexp_groups() const;

  // Whether the URL (resolved against `base_url` when that is not empty) matches every
  // component. An input or base that does not parse matches nothing.
  bool test(std::string_view input, std::string_view base_url = {}) const;
  // The hot path: no parsing, and no allocation for components of fixed text and wildcards.
  bool test(const Url& url) const;
  // Whether a URL given by its components matches: each member is canonicalised as the URL
  // parser would (relative to base_url when that is set), and a member left out is empty.
  // Components that do not canonicalise, or a base that does not parse, match nothing.
  bool test(const PatternInit& components) const;

 private:
  explicit Pattern(std::shared_ptr<const pattern_detail::PatternComponents> components)
      : components_(std::move(components)) {}

  // Immutable once built, so copies share it.
  std::shared_ptr<const pattern_detail::PatternComponents> components_;
};

}  // namespace url
