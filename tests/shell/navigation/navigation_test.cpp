/*
 * Tests the rules that decide where a URL may load. judge sorts a URL into own, allowed or
 * foreign, while destination and desktop_url settle what may go to the desktop and in what form.
 * The later tests cover the engine's side of the same decision: prefix_rule and exact_filter yield
 * regular expressions, and rule_list wraps such filters into JSON content rules. A rule's filter,
 * its matches() and the pattern it came from are checked against each other.
 */
#include "shell/navigation/navigation.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace {

using shell::navigation::Destination;
using shell::navigation::Trust;
using shell::navigation::Verdict;

// A pattern of the shape the program hands over: an origin with any path, query and fragment,
// the default port unless one is named.
url::Pattern origin(const char* protocol, const char* hostname, const char* port = "",
                    const char* pathname = "*") {
  url::PatternInit init;
  init.protocol = protocol;
  init.hostname = hostname;
  init.port = port;
  init.pathname = pathname;
  init.search = "*";
  init.hash = "*";
  auto pattern = url::Pattern::from_init(init);
  EXPECT_TRUE(pattern.has_value()) << hostname;
  return *pattern;
}

// The first list holds the origins judged Own, the second those judged Allowed. The wildcard entry
// needs a label and a dot before the domain, so the bare domain matches neither entry of the first
// list.
Trust panel_trust() {
  return Trust{{origin("https", "app.talvo.test"), origin("https", "*.talvo.test")},
               {origin("https", "app.other.example", "", "/signin/*")}};
}

// The name becomes part of the test's name through the generator below, so it must be unique in
// the table and hold only letters, digits and underscores.
struct JudgeCase {
  const char* name;
  const char* url;
  Verdict verdict;
};

class Judge : public ::testing::TestWithParam<JudgeCase> {};

TEST_P(Judge, ByTheHandedOriginsAndTheShellsScheme) {
  const JudgeCase& c = GetParam();
  const std::string url(c.url);  // exact size, for AddressSanitizer
  EXPECT_EQ(shell::navigation::judge(panel_trust(), url, "talvo"), c.verdict);
}

// Credentials do not change the verdict, while scheme, host and port do, and for the allowed
// origin the path does too. In DomainAsPrefix the trusted name is only the start of the host, and
// in DomainAsSuffixOfALabel no dot separates it from the letter before, so both stay Foreign. Text
// that is no URL ends as Foreign as well.
const JudgeCase kJudgeCases[] = {
    {"PanelPage", "https://app.talvo.test/app/water?standalone=1", Verdict::Own},
    {"PanelSubdomain", "https://other.talvo.test/next", Verdict::Own},
    {"DeeperSubdomain", "https://a.b.talvo.test/", Verdict::Own},
    {"Credentials", "https://user:pw@app.talvo.test/", Verdict::Own},
    {"LocalPage", "talvo://localhost/index.html", Verdict::Own},
    {"LocalSchemeOtherHost", "talvo://elsewhere/x", Verdict::Own},
    {"BarePanelDomain", "https://talvo.test/", Verdict::Foreign},
    {"PlainHttpPanelHost", "http://app.talvo.test/app/water", Verdict::Foreign},
    {"OtherPort", "https://app.talvo.test:8443/", Verdict::Foreign},
    {"DomainAsPrefix", "https://app.talvo.test.other.example/", Verdict::Foreign},
    {"DomainAsSuffixOfALabel", "https://xtalvo.test/", Verdict::Foreign},
    {"AllowedPath", "https://app.other.example/signin/start?from=panel#top", Verdict::Allowed},
    {"AllowedHostCaseFolded", "https://APP.other.example/signin/x", Verdict::Allowed},
    {"AllowedHostOtherPath", "https://app.other.example/signout", Verdict::Foreign},
    {"AllowedPathOverHttp", "http://app.other.example/signin/x", Verdict::Foreign},
    {"Mailto", "mailto:care@talvo.test", Verdict::Foreign},
    {"AboutBlank", "about:blank", Verdict::Foreign},
    {"NotAUrl", "not a url", Verdict::Foreign},
    {"Empty", "", Verdict::Foreign},
};
INSTANTIATE_TEST_SUITE_P(Urls, Judge, ::testing::ValuesIn(kJudgeCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// This plain suite stays apart from the parameterized one, which is registered as Urls/Judge. With
// both lists empty, only the scheme given as the third argument can still give Own.
TEST(Judge, NothingHandedOverTrustsOnlyTheShellsScheme) {
  EXPECT_EQ(shell::navigation::judge({}, "talvo://localhost/index.html", "talvo"), Verdict::Own);
  EXPECT_EQ(shell::navigation::judge({}, "https://app.talvo.test/", "talvo"), Verdict::Foreign);
}

TEST(Destination, TheFourSchemesOfTheDesktopGoThereAndNothingElse) {
  // The uppercase case shows that the scheme is compared without regard to case, and mailtox that
  // it is compared whole, not as a prefix. The shell's own scheme yields Nowhere, since it is not
  // one of the four.
  const std::pair<const char*, Destination> cases[] = {
      {"https://other.example/x", Destination::Desktop},
      {"http://other.example/x", Destination::Desktop},
      {"HTTPS://OTHER.example/", Destination::Desktop},
      {"mailto:care@talvo.test?subject=water", Destination::Desktop},
      {"tel:+982100000000", Destination::Desktop},
      {"file:///etc/passwd", Destination::Nowhere},
      {"ftp://other.example/f", Destination::Nowhere},
      {"javascript:alert(1)", Destination::Nowhere},
      {"intent://x#Intent;end", Destination::Nowhere},
      {"talvo://localhost/index.html", Destination::Nowhere},
      {"mailtox:care@talvo.test", Destination::Nowhere},
      {"", Destination::Nowhere},
  };
  for (const auto& [url, expected] : cases)
    EXPECT_EQ(shell::navigation::destination(url), expected) << url;
}

TEST(DesktopUrl, MailtoLosesItsAttachmentsAndNothingElse) {
  // Parameters are dropped by their decoded name. For %2561%2574tach the first decoding gives
  // %61%74tach and the second gives attach, so it goes. When no parameter is left, the question
  // mark goes too. In subject=attach=... the name ends at the first equals sign, so this is a
  // subject and stays. A nullopt means that the desktop gets nothing.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"mailto:care@talvo.test?attach=/etc/passwd", "mailto:care@talvo.test"},
      {"mailto:care@talvo.test?subject=water&attach=/etc/passwd&body=hi",
       "mailto:care@talvo.test?subject=water&body=hi"},
      {"mailto:care@talvo.test?attachment=%2Fetc%2Fpasswd&subject=x", "mailto:care@talvo.test?subject=x"},
      {"mailto:care@talvo.test?ATTACH=/etc/passwd&AttachMent=~/.ssh/id_ed25519",
       "mailto:care@talvo.test"},
      // Names percent-encoded, once or twice, or with blanks around them.
      {"mailto:a@talvo.test?%61ttach=/etc/passwd&cc=b@talvo.test", "mailto:a@talvo.test?cc=b@talvo.test"},
      {"mailto:a@talvo.test?%2561%2574tach=/etc/passwd", "mailto:a@talvo.test"},
      {"mailto:a@talvo.test?%20attach%20=/etc/passwd", "mailto:a@talvo.test"},
      {"mailto:a@talvo.test?attach", "mailto:a@talvo.test"},
      // A ";" that some clients read as a separator, and a fragment, which none needs.
      {"mailto:a@talvo.test?subject=x;attach=/etc/passwd", "mailto:a@talvo.test?subject=x"},
      {"mailto:a@talvo.test?subject=x#&attach=/etc/passwd", "mailto:a@talvo.test?subject=x"},
      // Kept: names that only look alike, values that mention attachments, the rest as it was.
      {"mailto:a@talvo.test?attached=1&xattach=2&subject=attach=/etc/passwd",
       "mailto:a@talvo.test?attached=1&xattach=2&subject=attach=/etc/passwd"},
      {"mailto:a@talvo.test?subject=water%20report&body=%D8%A2%D8%A8",
       "mailto:a@talvo.test?subject=water%20report&body=%D8%A2%D8%A8"},
      {"MAILTO:a@talvo.test?Attach=/etc/passwd", "MAILTO:a@talvo.test"},
      {"mailto:a@talvo.test", "mailto:a@talvo.test"},
      // Other schemes go as they are, or not at all.
      {"https://other.example/x?attach=/etc/passwd#f", "https://other.example/x?attach=/etc/passwd#f"},
      {"tel:+982100000000", "tel:+982100000000"},
      {"file:///etc/passwd", std::nullopt},
  };
  for (const auto& [url, expected] : cases)
    EXPECT_EQ(shell::navigation::desktop_url(url), expected) << url;
}

// Past the longest URL that is parsed, only a prefix rule of a trusted pattern can pass a URL,
// and the desktop gets nothing; below it, the parse decides as before.
TEST(Judge, AUrlTooLongToParseIsTrustedOnlyByAPrefixRule) {
  using shell::navigation::kLongestParsedUrl;
  // Pads the start with the letter a to an exact byte count, by default one past the parse limit.
  // The starts with a host have already closed it with a slash, so the padding cannot change the
  // origin.
  const auto longer = [](std::string start, std::size_t size = kLongestParsedUrl + 1) {
    start.resize(size, 'a');
    return start;
  };
  // Over the limit the text is compared without being normalized: the uppercase host and the user
  // name before the host are Foreign here, though the parse trusts both in shorter URLs. The
  // shell's scheme can be told without a parse and stays Own.
  const struct {
    std::string url;
    Verdict verdict;
  } cases[] = {
      {longer("https://app.talvo.test/app/water?x="), Verdict::Own},
      {longer("https://other.talvo.test/"), Verdict::Own},
      {longer("talvo://localhost/index.html?"), Verdict::Own},
      // The allowed pattern names a path: no prefix rule, so not provably its page.
      {longer("https://app.other.example/signin/x?"), Verdict::Foreign},
      {longer("https://user@app.talvo.test/"), Verdict::Foreign},
      {longer("https://app.talvo.test.other.example/"), Verdict::Foreign},
      {longer("https://app.talvo.test:8443/"), Verdict::Foreign},
      {longer("data:text/html,"), Verdict::Foreign},
      {longer("HTTPS://APP.TALVO.TEST/"), Verdict::Foreign},
      // At the limit the parse still decides.
      {longer("https://app.other.example/signin/x?", kLongestParsedUrl), Verdict::Allowed},
      {longer("HTTPS://APP.TALVO.TEST/", kLongestParsedUrl), Verdict::Own},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shell::navigation::judge(panel_trust(), c.url, "talvo"), c.verdict)
        << c.url.substr(0, 40) << " (" << c.url.size() << " bytes)";
  }
  // The limit is inclusive: a URL of kLongestParsedUrl bytes still goes out, one byte more does
  // not.
  EXPECT_FALSE(shell::navigation::desktop_url(longer("https://other.example/")).has_value());
  EXPECT_EQ(shell::navigation::desktop_url(longer("https://other.example/", kLongestParsedUrl))
                ->size(),
            kLongestParsedUrl);
}

TEST(SchemeOf, TheLeadingSchemeLowerCasedOrNothing) {
  // The result is empty if the text starts with a digit, has a blank before the colon, or has no
  // colon at all. A leading blank is not trimmed away first.
  const std::pair<const char*, const char*> cases[] = {
      {"https://x/", "https"}, {"TALVO://localhost/", "talvo"}, {"web+x.y-z:1", "web+x.y-z"},
      {"mailto:a@b", "mailto"}, {"1http://x/", ""}, {" https://x/", ""}, {"no-colon", ""},
      {"", ""}, {":x", ""}, {"ht tp://x", ""},
  };
  for (const auto& [url, scheme] : cases) EXPECT_EQ(shell::navigation::scheme_of(url), scheme) << url;
}

struct PrefixCase {
  const char* name;
  url::Pattern pattern;
  const char* filter;  // null: no prefix rule
};

std::vector<PrefixCase> prefix_cases() {
  // Starts from the same origin as OneHost, which does get a rule, and changes one component, so a
  // null filter in such a case is due to that component alone.
  auto with = [](auto change) {
    url::PatternInit init;
    init.protocol = "https";
    init.hostname = "app.talvo.test";
    init.port = "";
    init.pathname = "*";
    init.search = "*";
    init.hash = "*";
    change(init);
    auto pattern = url::Pattern::from_init(init);
    EXPECT_TRUE(pattern.has_value());
    return *pattern;
  };
  // A rule is text up to the slash after the host and port, so it can stand for a pattern only if
  // nothing behind that slash is limited. The class [^/?#@:]+ keeps the leading wildcard inside
  // the host: it cannot run over a path, a query, user information or a port.
  return {
      {"OneHost", origin("https", "app.talvo.test"), R"(^https://app\.talvo\.test/)"},
      {"Domain", origin("https", "*.talvo.test"), R"(^https://[^/?#@:]+\.talvo\.test/)"},
      {"PlainHttpWithPort", origin("http", "127.0.0.1", "8080"), R"(^http://127\.0\.0\.1:8080/)"},
      {"PathLimited", origin("https", "app.other.example", "", "/signin/*"), nullptr},
      {"AnyPort", with([](auto& i) { i.port = "*"; }), nullptr},
      {"OtherScheme", with([](auto& i) { i.protocol = "wss"; }), nullptr},
      {"SchemeAlternatives", with([](auto& i) { i.protocol = "http{s}?"; }), nullptr},
      {"WildcardInsideHost", with([](auto& i) { i.hostname = "app.*.test"; }), nullptr},
      {"RegexpHost", with([](auto& i) { i.hostname = "(app|www).talvo.test"; }), nullptr},
      {"NamedUser", with([](auto& i) { i.username = "admin"; }), nullptr},
      {"QueryLimited", with([](auto& i) { i.search = "standalone=1"; }), nullptr},
  };
}

// URLs as the engine writes them, near to and far from the rules above.
const char* const kCorpus[] = {
    "https://app.talvo.test/",
    "https://app.talvo.test/app/water?standalone=1#x",
    "https://app.talvo.test:8443/",
    "https://app.talvo.test.other.example/",
    "https://app.talvo.testx/",
    "https://xapp.talvo.test/",
    "https://other.talvo.test/next",
    "https://a.b.talvo.test/",
    "https://.talvo.test/",
    "https://talvo.test/",
    "https://user@app.talvo.test/",
    "https://user:pw@other.talvo.test/",
    "https://other.example/?u=https://app.talvo.test/",
    "https://other.example/#.talvo.test/",
    "http://app.talvo.test/",
    "http://127.0.0.1:8080/plain",
    "http://127.0.0.1:80800/plain",
    "http://127.0.0.1/plain",
    "http://127.0.0.12:8080/",
    "talvo://localhost/index.html",
};

TEST(PrefixRule, MadeOnlyForAnOriginWithAnyPathAndTheFilterReads) {
  for (const PrefixCase& c : prefix_cases()) {
    SCOPED_TRACE(c.name);
    auto rule = shell::navigation::prefix_rule(c.pattern);
    if (!c.filter) {
      EXPECT_FALSE(rule.has_value()) << rule->filter();
      continue;
    }
    // Has to stop the test, as the next line dereferences the rule.
    ASSERT_TRUE(rule.has_value());
    EXPECT_EQ(rule->filter(), c.filter);
  }
}

// The engine matches the filter; the guard decides by matches(). They must agree, and a URL
// the rule passes must be one its pattern trusts, or a foreign page would pass in the main frame.
TEST(PrefixRule, MatchesAgreesWithTheFilterAndPassesOnlyWhatThePatternTrusts) {
  for (const PrefixCase& c : prefix_cases()) {
    auto rule = shell::navigation::prefix_rule(c.pattern);
    if (!rule) continue;
    const std::regex filter(rule->filter(), std::regex::ECMAScript);
    int passed = 0;
    for (const char* url : kCorpus) {
      SCOPED_TRACE(std::string(c.name) + " " + url);
      const bool matches = rule->matches(url);
      // regex_search looks anywhere in the text, so only the leading ^ rejects a trusted address
      // inside a foreign query. The closing slash does the same for port 80800, where a 0 follows
      // 8080.
      EXPECT_EQ(matches, std::regex_search(url, filter));
      if (matches) {
        ++passed;
        // Checked in one direction only. The pattern also trusts an address with a user name,
        // which the rule does not match: a rule may be too narrow, but not too wide.
        EXPECT_TRUE(c.pattern.test(url));
      }
    }
    EXPECT_GT(passed, 0) << c.name << ": the corpus never exercises the rule";
  }
}

TEST(ExactFilter, MatchesTheUrlWithAnyFragmentAndNothingElse) {
  // The second URL carries characters with a meaning in regular expressions, so one left unescaped
  // could break the match or widen it. The third has a fragment, which the filter must leave out.
  const std::string urls[] = {
      "https://app.other.example/signin/start?from=panel",
      "https://app.other.example/p(1)?q=[x]&r=*+$^|{}.\\",
      "https://app.other.example/a#frag",
  };
  for (const std::string& url : urls) {
    SCOPED_TRACE(url);
    const std::regex filter(shell::navigation::exact_filter(url), std::regex::ECMAScript);
    const std::string base = url.substr(0, url.find('#'));
    EXPECT_TRUE(std::regex_search(base, filter));
    EXPECT_TRUE(std::regex_search(base + "#other", filter));
    // A letter added at either end must fail, so the filter is anchored on both sides and only a
    // fragment may follow.
    EXPECT_FALSE(std::regex_search(base + "x", filter));
    EXPECT_FALSE(std::regex_search("x" + base, filter));
    std::string changed = base;
    // Flips the lowest bit of the last character but one. In the first URL panel becomes pandl; in
    // the second the dot becomes a slash, which an unescaped dot in the filter would still match.
    changed[changed.size() - 2] ^= 1;
    EXPECT_FALSE(std::regex_search(changed, filter));
  }
}

TEST(RuleList, BlocksEveryTopFrameDocumentThenPassesEachFilterCaseSensitively) {
  const std::vector<std::string> passes{"^talvo:", R"(^https://app\.talvo\.test/)"};
  const auto rules = nlohmann::json::parse(shell::navigation::rule_list(passes));
  ASSERT_TRUE(rules.is_array());
  ASSERT_EQ(rules.size(), 3u);
  // The arrays are compared whole, so a rule that also named another resource type or load context
  // would fail.
  const auto top_documents = [](const nlohmann::json& trigger) {
    return trigger.at("resource-type") == nlohmann::json::array({"document"}) &&
           trigger.at("load-context") == nlohmann::json::array({"top-frame"});
  };
  // Order carries the meaning: ignore-previous-rules cancels only rules that come before it, so
  // the block has to be first. A pass placed ahead of it would have no effect.
  EXPECT_EQ(rules[0].at("action").at("type"), "block");
  EXPECT_EQ(rules[0].at("trigger").at("url-filter"), ".*");
  EXPECT_TRUE(top_documents(rules[0].at("trigger")));
  for (std::size_t i = 0; i < passes.size(); ++i) {
    const auto& rule = rules[i + 1];
    EXPECT_EQ(rule.at("action").at("type"), "ignore-previous-rules");
    EXPECT_EQ(rule.at("trigger").at("url-filter"), passes[i]);
    // The engine ignores case in a url-filter unless this is set, while a prefix rule tells case
    // apart; without it the two could disagree.
    EXPECT_EQ(rule.at("trigger").at("url-filter-is-case-sensitive"), true);
    EXPECT_TRUE(top_documents(rule.at("trigger")));
  }
}

}  // namespace
