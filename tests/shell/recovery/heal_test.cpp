#include "shell/recovery/heal.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <libintl.h>
#include <libsoup/soup.h>

#include <clocale>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "text/utf8.h"

namespace {

using shell::recovery::Failure;
using namespace std::chrono_literals;

std::string quark(GQuark q) { return g_quark_to_string(q); }

TEST(Classify, OnlyNetworkTlsAndResolverFailuresHeal) {
  struct Case {
    const char* name;
    std::string domain;
    int code;
    std::optional<Failure> expected;
  };
  const Case cases[] = {
      {"name not found", quark(G_RESOLVER_ERROR), G_RESOLVER_ERROR_NOT_FOUND, Failure::Resolver},
      {"resolver for now", quark(G_RESOLVER_ERROR), G_RESOLVER_ERROR_TEMPORARY_FAILURE,
       Failure::Resolver},
      {"host not found", quark(G_IO_ERROR), G_IO_ERROR_HOST_NOT_FOUND, Failure::Resolver},
      {"refused", quark(G_IO_ERROR), G_IO_ERROR_CONNECTION_REFUSED, Failure::Connection},
      {"network unreachable", quark(G_IO_ERROR), G_IO_ERROR_NETWORK_UNREACHABLE,
       Failure::Connection},
      {"host unreachable", quark(G_IO_ERROR), G_IO_ERROR_HOST_UNREACHABLE, Failure::Connection},
      {"closed", quark(G_IO_ERROR), G_IO_ERROR_CONNECTION_CLOSED, Failure::Connection},
      {"cut short", quark(G_IO_ERROR), G_IO_ERROR_PARTIAL_INPUT, Failure::Connection},
      {"proxy failed", quark(G_IO_ERROR), G_IO_ERROR_PROXY_FAILED, Failure::Connection},
      {"timed out", quark(G_IO_ERROR), G_IO_ERROR_TIMED_OUT, Failure::Timeout},
      {"bad certificate", quark(G_TLS_ERROR), G_TLS_ERROR_BAD_CERTIFICATE, Failure::Tls},
      {"handshake", quark(G_TLS_ERROR), G_TLS_ERROR_HANDSHAKE, Failure::Tls},
      {"unreadable answer", quark(SOUP_SESSION_ERROR), SOUP_SESSION_ERROR_PARSING,
       Failure::Connection},
      {"redirect loop", quark(SOUP_SESSION_ERROR), SOUP_SESSION_ERROR_TOO_MANY_REDIRECTS,
       Failure::Connection},
      {"engine's transport", "WebKitNetworkError", 300, Failure::Connection},
      {"engine's generic", "WebKitNetworkError", 399, Failure::Connection},
      // None of ours: trying again would repeat what happened, or cannot help.
      {"cancelled load", quark(G_IO_ERROR), G_IO_ERROR_CANCELLED, std::nullopt},
      // What a URI scheme handler of the shell's own answers for a path it does not hold.
      {"not found at the local origin", quark(G_IO_ERROR), G_IO_ERROR_NOT_FOUND, std::nullopt},
      {"permission denied", quark(G_IO_ERROR), G_IO_ERROR_PERMISSION_DENIED, std::nullopt},
      {"generic I/O failure", quark(G_IO_ERROR), G_IO_ERROR_FAILED, std::nullopt},
      {"proxy wants a password", quark(G_IO_ERROR), G_IO_ERROR_PROXY_NEED_AUTH, std::nullopt},
      {"engine's cancelled", "WebKitNetworkError", 302, std::nullopt},
      {"unknown scheme", "WebKitNetworkError", 301, std::nullopt},
      {"missing file", "WebKitNetworkError", 303, std::nullopt},
      {"interrupted by policy change (downloads, hand-offs)", "WebKitPolicyError", 102,
       std::nullopt},
      {"cannot show URI", "WebKitPolicyError", 101, std::nullopt},
      {"cannot show MIME type", "WebKitPolicyError", 100, std::nullopt},
      {"restricted port", "WebKitPolicyError", 103, std::nullopt},
      {"media handled elsewhere", "WebKitPluginError", 204, std::nullopt},
      {"download", "WebKitDownloadError", 499, std::nullopt},
      {"soup misuse", quark(SOUP_SESSION_ERROR), SOUP_SESSION_ERROR_MESSAGE_ALREADY_IN_QUEUE,
       std::nullopt},
      {"another domain", "some-other-error-quark", 1, std::nullopt},
      {"a code of the network domain in another", "WebKitPolicyError", 300, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shell::recovery::classify(c.domain, c.code), c.expected) << c.name;
  }
}

TEST(Classify, GatewayStatusesOnly) {
  for (int status : {502, 503, 504}) {
    EXPECT_TRUE(shell::recovery::unavailable_status(status)) << status;
  }
  for (int status : {0, 200, 304, 404, 500, 501, 505, 599}) {
    EXPECT_FALSE(shell::recovery::unavailable_status(status)) << status;
  }
}

TEST(Backoff, DoublesFromOneSecondToAMinute) {
  shell::recovery::Backoff backoff;
  std::vector<std::chrono::seconds> waits;
  for (int i = 0; i < 9; ++i) waits.push_back(backoff.next());
  EXPECT_EQ(waits, (std::vector<std::chrono::seconds>{1s, 2s, 4s, 8s, 16s, 32s, 60s, 60s, 60s}));
  backoff.reset();
  EXPECT_EQ(backoff.next(), 1s);
  EXPECT_EQ(backoff.next(), 2s);
}

// The window's loop on a clock of the test's own: a try fails `answer` after it starts, the
// next starts when the schedule says, and the network reports come at the times given. The
// start times of the tries after the first load.
std::vector<std::chrono::milliseconds> tries_with(
    const std::vector<std::pair<std::chrono::milliseconds, bool>>& reports, std::chrono::milliseconds until,
    std::optional<bool> network_at_start = true, std::chrono::milliseconds answer = 50ms) {
  using Clock = shell::recovery::RetrySchedule::Clock;
  const Clock::time_point start{};
  shell::recovery::RetrySchedule schedule;
  if (network_at_start) schedule.network(*network_at_start, start);
  std::vector<std::chrono::milliseconds> tries;
  // The first load fails at `answer`; the next try is then due.
  Clock::time_point due = start + answer + schedule.failed(start + answer);
  Clock::time_point failing = Clock::time_point::max();  // when the try under way fails
  std::size_t next_report = 0;
  for (auto now = start; now <= start + until; now += 1ms) {
    if (now >= failing) {
      due = now + schedule.failed(now);
      failing = Clock::time_point::max();
    }
    while (next_report < reports.size() && start + reports[next_report].first <= now) {
      if (auto wait = schedule.network(reports[next_report].second, now)) due = now + *wait;
      ++next_report;
    }
    if (failing == Clock::time_point::max() && now >= due) {
      schedule.trying(now);
      tries.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(now - start));
      failing = now + answer;
      due = Clock::time_point::max();
    }
  }
  return tries;
}

TEST(RetrySchedule, RouteChurnWhileTheNetworkStaysUpChangesNothing) {
  // 303 route changes in 10 s, as a VPN or a container host makes them: the back-off's tries.
  std::vector<std::pair<std::chrono::milliseconds, bool>> churn;
  for (int i = 0; i < 303; ++i) churn.emplace_back(std::chrono::milliseconds(i * 33), true);
  EXPECT_EQ(tries_with(churn, 10s), tries_with({}, 10s));
  EXPECT_EQ(tries_with({}, 10s), (std::vector<std::chrono::milliseconds>{1050ms, 3100ms, 7150ms}));
  // Unknown at the start, then up: nothing came back, so nothing is tried sooner.
  EXPECT_EQ(tries_with(churn, 10s, std::nullopt), tries_with({}, 10s));
}

TEST(RetrySchedule, ANetworkBackFromUnavailableIsTriedAtOnceFromTheFirstWait) {
  // Down from the start; back at 20 s, while the next try is 16 s away (at 31.2 s).
  const auto tries = tries_with({{20s, true}}, 25s, false);
  EXPECT_EQ(tries, (std::vector<std::chrono::milliseconds>{1050ms, 3100ms, 7150ms, 15200ms, 20000ms,
                                                          21050ms, 23100ms}));
}

TEST(RetrySchedule, AFlappingNetworkStillKeepsTriesAFirstWaitApart) {
  // Down and up every 100 ms: each time up, a try is due at once, but never within 1 s of the
  // one before.
  std::vector<std::pair<std::chrono::milliseconds, bool>> flaps;
  for (int i = 0; i < 100; ++i) flaps.emplace_back(std::chrono::milliseconds(i * 100), i % 2 == 1);
  const auto tries = tries_with(flaps, 10s);
  ASSERT_GE(tries.size(), 5u);
  EXPECT_GE(tries.front(), 1000ms);  // the first load failed at 50 ms: a try then, for the rule
  for (std::size_t i = 1; i < tries.size(); ++i) EXPECT_GE(tries[i] - tries[i - 1], 1s) << i;
  EXPECT_LE(tries.size(), 10u);
}

TEST(RetrySchedule, ResetStartsAgainFromTheFirstWait) {
  using Clock = shell::recovery::RetrySchedule::Clock;
  shell::recovery::RetrySchedule schedule;
  const Clock::time_point t{};
  EXPECT_EQ(schedule.failed(t), Clock::duration(1s));
  EXPECT_EQ(schedule.failed(t + 1s), Clock::duration(2s));
  schedule.reset();
  EXPECT_EQ(schedule.failed(t + 5s), Clock::duration(1s));
  // With no try since the reset, a network back from unavailable is tried at once only a first
  // wait after the failure.
  schedule.network(false, t + 5s);
  EXPECT_EQ(schedule.network(true, t + 5500ms), std::optional<Clock::duration>(500ms));
  EXPECT_EQ(schedule.network(true, t + 5600ms), std::nullopt);
}

TEST(CrashCount, ThreeEndsWithinAMinuteAreTooMany) {
  using Clock = std::chrono::steady_clock;
  struct Case {
    const char* name;
    std::vector<std::chrono::milliseconds> ends;  // after the first
    std::vector<bool> too_many;                   // answered at each end
  };
  const Case cases[] = {
      {"three at once", {0ms, 1ms, 2ms}, {false, false, true}},
      {"three just within the minute", {0ms, 30s, 59999ms}, {false, false, true}},
      {"the first a minute before the third", {0ms, 30s, 60s}, {false, false, false}},
      {"every forty seconds, for ever", {0ms, 40s, 80s, 120s, 160s},
       {false, false, false, false, false}},
      {"a fourth right after", {0ms, 1s, 2s, 3s}, {false, false, true, true}},
      {"two, a long quiet, then three", {0ms, 1s, 300s, 301s, 302s},
       {false, false, false, false, true}},
  };
  for (const auto& c : cases) {
    shell::recovery::CrashCount count;
    const Clock::time_point start{};
    std::vector<bool> answers;
    for (auto at : c.ends) answers.push_back(count.too_many(start + at));
    EXPECT_EQ(answers, c.too_many) << c.name;
  }
}

std::size_t count_of(const std::string& text, std::string_view part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++n;
  }
  return n;
}

constexpr std::string_view kPanel = "https://app.talvo.test/app/water?standalone=1";

// The program's catalogues from the build tree, and a process locale for each case: what
// main() sets up, with the locale the user would have.
class Catalogue : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    bindtextdomain(TALVO_TEST_TEXT_DOMAIN, TALVO_TEST_LOCALE_DIR);
    bind_textdomain_codeset(TALVO_TEST_TEXT_DOMAIN, "UTF-8");
    textdomain(TALVO_TEST_TEXT_DOMAIN);
  }
  void TearDown() override {
    unsetenv("LANGUAGE");
    std::setlocale(LC_ALL, "C");
  }
  static void use_locale(const char* name) {
    ASSERT_NE(std::setlocale(LC_ALL, name), nullptr)
        << name << " is not installed (scripts/deps test generates it)";
  }
  static std::vector<shell::recovery::PageLanguage> languages(const char* locale,
                                                              std::string_view window) {
    use_locale(locale);
    return shell::recovery::page_languages(window);
  }
};

using PageLanguages = Catalogue;
using ErrorPage = Catalogue;

TEST_F(PageLanguages, TheUsersOwnFirstThenTheWindowsThenEnglish) {
  struct Case {
    const char* locale;
    const char* window;
    std::vector<std::string> tags;
  };
  const Case cases[] = {
      {"fa_IR.UTF-8", "fa", {"fa", "en"}},
      {"fa_IR.UTF-8", "en", {"fa", "en"}},
      {"C.UTF-8", "fa", {"en", "fa"}},
      {"C.UTF-8", "FA-ir", {"en", "fa"}},
      {"C.UTF-8", "fa_IR", {"en", "fa"}},
      {"C.UTF-8", "en", {"en"}},
      {"C.UTF-8", "", {"en"}},
      {"C", "fa", {"en", "fa"}},
      // No catalogue, no locale: left out rather than shown in English twice.
      {"C.UTF-8", "de", {"en"}},
      {"C.UTF-8", "far", {"en"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> tags;
    for (const auto& language : languages(c.locale, c.window)) {
      tags.push_back(language.tag);
      EXPECT_EQ(language.right_to_left, language.tag == "fa") << c.locale << " " << c.window;
      EXPECT_EQ(language.words("Retry"), language.tag == "fa" ? "تلاش دوباره" : "Retry")
          << c.locale << " " << c.window;
    }
    EXPECT_EQ(tags, c.tags) << c.locale << " " << c.window;
  }
}

TEST_F(PageLanguages, ALanguageListOfTheUsersOwnLeavesOutWhatItCannotGive) {
  // LANGUAGE outranks the locale in every lookup: asked for Persian, gettext answers English.
  setenv("LANGUAGE", "en", 1);
  std::vector<std::string> tags;
  for (const auto& language : languages("C.UTF-8", "fa")) tags.push_back(language.tag);
  EXPECT_EQ(tags, std::vector<std::string>{"en"});
  // And a Persian list in an English locale makes Persian the user's own.
  setenv("LANGUAGE", "fa", 1);
  tags.clear();
  for (const auto& language : languages("C.UTF-8", "fa")) tags.push_back(language.tag);
  EXPECT_EQ(tags, (std::vector<std::string>{"fa", "en"}));
}

TEST_F(ErrorPage, EachLanguageASectionInItsDirectionTheFirstLeads) {
  const std::string persian_first =
      shell::recovery::error_page(Failure::Connection, kPanel, languages("fa_IR.UTF-8", "fa"));
  const std::string english_first =
      shell::recovery::error_page(Failure::Connection, kPanel, languages("C.UTF-8", "fa"));
  for (const std::string* page : {&persian_first, &english_first}) {
    EXPECT_EQ(count_of(*page, "<section"), 2u);
    EXPECT_EQ(count_of(*page, "<section lang=\"fa\" dir=\"rtl\">\n<h1>اتصال به سرور برقرار نشد</h1>"), 1u);
    EXPECT_EQ(count_of(*page, "<section lang=\"en\" dir=\"ltr\">\n<h1>Cannot connect to the server</h1>"), 1u);
    EXPECT_EQ(count_of(*page, "شاید سرور خاموش باشد یا شبکه در دسترس نباشد."), 1u);
  }
  EXPECT_LT(persian_first.find("lang=\"fa\" dir=\"rtl\">\n<h1>"),
            persian_first.find("lang=\"en\" dir=\"ltr\">\n<h1>"));
  EXPECT_NE(persian_first.find("<html lang=\"fa\" dir=\"rtl\">"), std::string::npos);
  EXPECT_NE(persian_first.find("<title>اتصال به سرور برقرار نشد — Cannot connect to the server</title>"),
            std::string::npos);
  EXPECT_NE(persian_first.find(">تلاش دوباره · Retry</button>"), std::string::npos);

  EXPECT_NE(english_first.find("<html lang=\"en\" dir=\"ltr\">"), std::string::npos);
  EXPECT_NE(english_first.find("<title>Cannot connect to the server — اتصال به سرور برقرار نشد</title>"),
            std::string::npos);
  EXPECT_NE(english_first.find(">Retry · تلاش دوباره</button>"), std::string::npos);

  const std::string english_alone =
      shell::recovery::error_page(Failure::Connection, kPanel, languages("C.UTF-8", "en"));
  EXPECT_EQ(count_of(english_alone, "<section"), 1u);
  EXPECT_NE(english_alone.find("<title>Cannot connect to the server</title>"), std::string::npos);
  EXPECT_NE(english_alone.find(">Retry</button>"), std::string::npos);
  // No languages at all is English.
  EXPECT_EQ(shell::recovery::error_page(Failure::Connection, kPanel, {}), english_alone);
}

TEST_F(ErrorPage, EachFailureSaysItsOwnThing) {
  const Failure failures[] = {Failure::Resolver,    Failure::Connection, Failure::Timeout,
                              Failure::Tls,         Failure::Unavailable, Failure::Crashed,
                              Failure::FormEnded};
  const auto both = languages("fa_IR.UTF-8", "fa");
  std::vector<std::string> titles;
  for (Failure f : failures) {
    const std::string page = shell::recovery::error_page(f, kPanel, both, 503);
    EXPECT_TRUE(text::is_valid_utf8(page));
    EXPECT_EQ(page.find("{{"), std::string::npos) << "a slot left unfilled";
    const auto open = page.find("<title>") + 7;
    titles.push_back(page.substr(open, page.find("</title>") - open));
    // Only what the window tries again by itself says it does.
    const bool says_it_retries = page.find("tries again by itself") != std::string::npos;
    EXPECT_EQ(says_it_retries, f != Failure::Crashed && f != Failure::FormEnded) << titles.back();
    EXPECT_EQ(count_of(page, "tries again by itself"), says_it_retries ? 1u : 0u);
    EXPECT_EQ(count_of(page, "پنجره خودش دوباره تلاش می\u200cکند."), says_it_retries ? 1u : 0u);
  }
  std::sort(titles.begin(), titles.end());
  EXPECT_EQ(std::unique(titles.begin(), titles.end()), titles.end());
}

// A form that was POSTed is never sent again by itself: the page says so, in both languages,
// and its one button goes back instead of reloading (which would GET the form's action).
TEST_F(ErrorPage, ALoadThatWasNotAGetOffersToGoBack) {
  const auto both = languages("fa_IR.UTF-8", "fa");
  for (const Failure f : {Failure::Connection, Failure::Unavailable, Failure::Timeout}) {
    const std::string page = shell::recovery::error_page(f, kPanel, both, 504, false);
    EXPECT_TRUE(text::is_valid_utf8(page));
    EXPECT_EQ(page.find("{{"), std::string::npos);
    EXPECT_NE(page.find("The form was not sent again"), std::string::npos);
    EXPECT_NE(page.find("فرم دوباره فرستاده نشد"), std::string::npos);
    EXPECT_EQ(page.find("tries again by itself"), std::string::npos);
    EXPECT_EQ(page.find("location.reload()"), std::string::npos);
    EXPECT_NE(page.find("<button type=\"button\" id=\"back\" autofocus onclick=\"history.back()\">"
                        "بازگشت · Go back</button>"),
              std::string::npos)
        << page;
  }
  const std::string get = shell::recovery::error_page(Failure::Connection, kPanel, languages("C.UTF-8", "en"));
  EXPECT_NE(get.find("<button type=\"button\" id=\"retry\" autofocus onclick=\"location.reload()\">"
                     "Retry</button>"),
            std::string::npos);
  EXPECT_EQ(get.find("The form was not sent again"), std::string::npos);
  for (const char* method : {"POST", "PUT", "DELETE", "PATCH", "get", ""})
    EXPECT_FALSE(shell::recovery::resendable_method(method)) << method;
  EXPECT_TRUE(shell::recovery::resendable_method("GET"));
}

TEST_F(ErrorPage, AnUnresolvedNameIsNamedWholeInEachLanguage) {
  const auto both = languages("fa_IR.UTF-8", "fa");
  struct Case {
    std::string url;
    std::string host;  // as the sentences name it; empty: they do not
  };
  const Case cases[] = {
      {std::string(kPanel), "app.talvo.test"},
      // An international name in its own letters, as the engine's ASCII form or as written.
      {"https://xn--mgbubk52d.example/x", "\u06af\u0632\u0627\u0631\u0634.example"},
      {"https://\u06af\u0632\u0627\u0631\u0634.example/x", "\u06af\u0632\u0627\u0631\u0634.example"},
      // A name whose letters would read as another (Cyrillic look-alikes of "apple" under .com)
      // in its ASCII form, as the address line shows it.
      {"https://xn--80ak6aa92e.com/x", "xn--80ak6aa92e.com"},
      {"https://x.test:8443/<b>", "x.test"},
      {"data:text/html,hello", ""},
      {"not a url", ""},
  };
  for (const auto& c : cases) {
    const std::string page = shell::recovery::error_page(Failure::Resolver, c.url, both);
    const std::string named = "\u2068" + shell::recovery::escape_html(c.host) + "\u2069";
    if (c.host.empty()) {
      EXPECT_EQ(page.find("\u2068"), std::string::npos) << c.url;
      EXPECT_NE(page.find("The server&#39;s name could not be found."), std::string::npos)
          << c.url;
      EXPECT_NE(page.find("نام سرور پیدا نشد."), std::string::npos) << c.url;
    } else {
      EXPECT_NE(page.find("The name " + named + " could not be found."), std::string::npos)
          << c.url << "\n" << page;
      EXPECT_NE(page.find("نام " + named + " پیدا نشد."), std::string::npos) << c.url;
    }
  }
  // Only the resolver's words name the host.
  EXPECT_EQ(shell::recovery::error_page(Failure::Connection, kPanel, both).find("\u2068"),
            std::string::npos);
}

TEST_F(ErrorPage, TheStatusInEachLanguagesDigits) {
  const auto both = languages("C.UTF-8", "fa");
  const std::string page = shell::recovery::error_page(Failure::Unavailable, kPanel, both, 504);
  EXPECT_NE(page.find("(خطای ۵۰۴)"), std::string::npos);
  EXPECT_NE(page.find("(HTTP 504)"), std::string::npos);
  // Other failures carry no status, whatever is passed.
  const std::string other = shell::recovery::error_page(Failure::Timeout, kPanel, both, 504);
  EXPECT_EQ(other.find("504"), std::string::npos);
  // A translation whose digits are not ten, or whose status has no slot, still says something
  // sound: the number in ASCII digits, or the text alone.
  const shell::recovery::PageLanguage odd{"xx", false, [](const char* text) {
    const std::string_view english = text;
    if (english == "0123456789") return std::string("0123");
    if (english == "(HTTP %s)") return std::string("(status)");
    return std::string(text);
  }};
  const shell::recovery::PageLanguage odd_digits{"xy", false, [](const char* text) {
    return std::string_view(text) == "0123456789" ? std::string("01") : std::string(text);
  }};
  const std::string unusual =
      shell::recovery::error_page(Failure::Unavailable, kPanel, std::vector{odd, odd_digits}, 502);
  EXPECT_NE(unusual.find("just now. (status)</p>"), std::string::npos) << unusual;
  EXPECT_NE(unusual.find("just now. (HTTP 502)</p>"), std::string::npos) << unusual;
}

TEST_F(ErrorPage, TheUrlIsTextNeverMarkup) {
  struct Case {
    const char* name;
    std::string url;
    std::string shown;  // as it stands in the page
  };
  const Case cases[] = {
      {"markup", "https://x.test/<script>alert(1)</script>",
       "https://x.test/&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"attribute breakers", "https://x.test/?a=\"b\"&c='d'",
       "https://x.test/?a=&quot;b&quot;&amp;c=&#39;d&#39;"},
      {"a slot's name, not filled in", "https://x.test/{{sections}}{{url}}",
       "https://x.test/{{sections}}{{url}}"},
      {"bytes that are not UTF-8", std::string("https://x.test/\xFF\xC3"),
       "https://x.test/\xEF\xBF\xBD\xEF\xBF\xBD"},
      // A control is shown as the URL writes it.
      {"a NUL", std::string("https://x.test/a\0b", 18), "https://x.test/a%00b"},
      // As a person reads it: Persian letters in their own letters, what could disguise the
      // address still encoded, markup's escapes too.
      {"a Persian path", "https://app.talvo.test/app/%D9%86%D9%85%D8%A7?q=%D9%86#%D9%85",
       "https://app.talvo.test/app/نما?q=ن#م"},
      {"a control that turns it around", "https://x.test/%D9%86%E2%80%AEfdp.exe",
       "https://x.test/ن%E2%80%AEfdp.exe"},
      {"escaped markup", "https://x.test/%3Cb%3E%22", "https://x.test/%3Cb%3E%22"},
      {"an international host", "https://xn--mgbubk52d.example/", "https://گزارش.example/"},
  };
  const auto both = languages("fa_IR.UTF-8", "fa");
  for (const auto& c : cases) {
    const std::string page = shell::recovery::error_page(Failure::Resolver, c.url, both);
    EXPECT_NE(page.find("<p class=\"url\" dir=\"ltr\">" + c.shown + "</p>"), std::string::npos)
        << c.name << "\n" << page;
    EXPECT_EQ(page.find("<script"), std::string::npos) << c.name;
    EXPECT_EQ(count_of(page, "<section"), 2u) << c.name;
    EXPECT_EQ(page.find('\0'), std::string::npos) << c.name;
    EXPECT_TRUE(text::is_valid_utf8(page)) << c.name;
  }
}

TEST_F(ErrorPage, ALongUrlIsCutAtACharacter) {
  // Two-byte characters from an odd start, so that 512 bytes fall inside one of them.
  std::string url = "https://x.test/a";
  for (int i = 0; i < 400; ++i) url += "\xD8\xA8";  // U+0628
  const std::string page = shell::recovery::error_page(Failure::Resolver, url, {});
  const std::string open = "<p class=\"url\" dir=\"ltr\">";
  const auto start = page.find(open) + open.size();
  const std::string shown = page.substr(start, page.find("</p>", start) - start);
  EXPECT_TRUE(text::is_valid_utf8(shown));
  EXPECT_TRUE(shown.ends_with("\u2026"));
  const std::string kept = shown.substr(0, shown.size() - 3);
  EXPECT_LE(kept.size(), 512u);
  EXPECT_GE(kept.size(), 511u);
  EXPECT_TRUE(url.starts_with(kept));
  // Encoded, the same characters are cut as they are shown, not as they are written.
  std::string encoded = "https://x.test/a";
  for (int i = 0; i < 400; ++i) encoded += "%D8%A8";
  const std::string page_of_encoded = shell::recovery::error_page(Failure::Resolver, encoded, {});
  const auto encoded_start = page_of_encoded.find(open) + open.size();
  EXPECT_EQ(page_of_encoded.substr(encoded_start, shown.size() + 4), shown + "</p>");
  // A URL within the limit is shown whole.
  const std::string whole = shell::recovery::error_page(Failure::Resolver, kPanel, {});
  EXPECT_NE(whole.find(open + std::string(kPanel) + "</p>"), std::string::npos);
}

TEST(EscapeHtml, CharactersThatMeanSomething) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"", ""},
      {"plain text, فارسی", "plain text, فارسی"},
      {"<>&\"'", "&lt;&gt;&amp;&quot;&#39;"},
      {"&amp;", "&amp;amp;"},
      {std::string("\x80", 1), "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::recovery::escape_html(c.in), c.out) << c.in;
}

}  // namespace
