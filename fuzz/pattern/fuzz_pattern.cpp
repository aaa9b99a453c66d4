// The input is a constructor string, optionally followed by a NUL and a URL to test. Besides not
// crashing, normalisation must settle, and a URL matches as its components do: see the checks
// below.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "url/pattern.h"
#include "url/url.h"

namespace {

constexpr std::string_view kUrls[] = {
    "https://app.talvo.test/app/water?standalone=1#top",
    "https://user:pw@a.b.example.com:8443/x/y/z?q=1&r=:2#frag",
    "http://[::1]:8080/",
    "data:text/plain,hello",
    "file:///tmp/a%20b",
    "foo://h/p?q",
};

void check(bool condition) {
  if (!condition) std::abort();
}

url::PatternInit components_of(const url::Pattern& p) {
  return {.protocol = p.protocol(), .username = p.username(), .password = p.password(), .hostname = p.hostname(),
          .port = p.port(), .pathname = p.pathname(), .search = p.search(), .hash = p.hash()};
}

// Init members lose one leading '?' (search) or '#' (hash), and a pattern string does not
// escape those; the separators written out keep a hash such as "#x" intact.
url::PatternInit as_init(const url::Pattern& p) {
  url::PatternInit init = components_of(p);
  init.search = "?" + *init.search;
  init.hash = "#" + *init.hash;
  return init;
}

// A URL by its components, with the '?' and '#' that the init members lose written out, so
// that a query such as "?x" stays itself.
url::PatternInit components_of(const url::Url& u) {
  const url::Record& r = u.record();
  return {.protocol = r.scheme, .username = r.username, .password = r.password, .hostname = r.host.value_or(""),
          .port = u.port(), .pathname = u.pathname(), .search = "?" + r.query.value_or(""),
          .hash = "#" + r.fragment.value_or("")};
}

// A parsed URL and the same URL by its components match alike.
void check_components_match_alike(const url::Pattern& p, std::string_view u) {
  auto parsed = url::parse(u);
  if (parsed) check(p.test(*parsed) == p.test(components_of(*parsed)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  const std::string_view pattern_text = input.substr(0, nul);
  const std::string_view extra_url = nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);

  auto pattern = url::Pattern::parse(pattern_text, "https://base.example/dir/page?x#y");
  // The same bytes as single components must not crash either.
  (void)url::Pattern::from_init({.hostname = std::string(pattern_text)});
  (void)url::Pattern::from_init({.protocol = "foo", .pathname = std::string(pattern_text)});
  if (!pattern) return 0;
  for (const std::string_view u : kUrls) check_components_match_alike(*pattern, u);
  if (!extra_url.empty()) {
    check_components_match_alike(*pattern, extra_url);
    (void)pattern->test(url::PatternInit{.pathname = std::string(extra_url), .base_url = "https://base.example/d/"});
  }

  // Rebuilding from the normalised components gives the same answers, and a second rebuild the
  // same components. The first rebuild may differ or fail where the standard's own rules are not
  // a fixed point: a hostname written "\\[" is taken for IPv6 first, but its normalised "[" is not;
  // "{x/..}?" in a path canonicalises to an empty optional group "{}?", which then vanishes; and
  // fixed text of nothing but what the URL parser drops (tab, LF, CR) stays as an empty part
  // between two groups, which the pattern string does not show: "/:a\t*" normalises to "/:a*",
  // a repeated group.
  auto rebuilt = url::Pattern::from_init(as_init(*pattern));
  if (!rebuilt) return 0;
  if (pattern_text.find_first_of("\t\n\r") == std::string_view::npos) {
    for (const std::string_view u : kUrls) check(pattern->test(u) == rebuilt->test(u));
    if (!extra_url.empty()) {
      check(pattern->test(extra_url, "https://base.example/") == rebuilt->test(extra_url, "https://base.example/"));
    }
  }
  auto again = url::Pattern::from_init(as_init(*rebuilt));
  check(again.has_value());
  const url::PatternInit a = components_of(*rebuilt), b = components_of(*again);
  check(a.protocol == b.protocol && a.username == b.username && a.password == b.password &&
        a.hostname == b.hostname && a.port == b.port && a.pathname == b.pathname && a.search == b.search &&
        a.hash == b.hash);
  return 0;
}
