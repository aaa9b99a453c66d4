#include "shell/recovery/heal.h"

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <array>
#include <span>
#include <utility>
#include <vector>

#include "text/utf8.h"

namespace shell::recovery {

extern const std::string_view kErrorPageTemplate;

namespace {

// The engine's own domains, by their quarks' names (WebKitError.h).
constexpr std::string_view kWebKitNetwork = "WebKitNetworkError";
constexpr int kWebKitTransport = 300;  // WEBKIT_NETWORK_ERROR_TRANSPORT
constexpr int kWebKitFailed = 399;     // WEBKIT_NETWORK_ERROR_FAILED

std::optional<Failure> classify_io(int code) {
  switch (code) {
    case G_IO_ERROR_TIMED_OUT:
      return Failure::Timeout;
    case G_IO_ERROR_HOST_NOT_FOUND:
      return Failure::Resolver;
    // The network between us and the server: refused, unreachable, reset or closed, cut off
    // before the answer was whole, a proxy that could not reach it.
    case G_IO_ERROR_CONNECTION_REFUSED:
    case G_IO_ERROR_HOST_UNREACHABLE:
    case G_IO_ERROR_NETWORK_UNREACHABLE:
    case G_IO_ERROR_CONNECTION_CLOSED:  // also G_IO_ERROR_BROKEN_PIPE
    case G_IO_ERROR_NOT_CONNECTED:
    case G_IO_ERROR_PARTIAL_INPUT:
    case G_IO_ERROR_PROXY_FAILED:
      return Failure::Connection;
    default:
      // Cancelled loads, and what a URI scheme handler answers (the local origin's "not
      // found"): trying again changes nothing.
      return std::nullopt;
  }
}

}  // namespace

std::optional<Failure> classify(std::string_view domain, int code) {
  if (domain == g_quark_to_string(G_RESOLVER_ERROR)) return Failure::Resolver;
  if (domain == g_quark_to_string(G_TLS_ERROR)) return Failure::Tls;
  if (domain == g_quark_to_string(G_IO_ERROR)) return classify_io(code);
  if (domain == g_quark_to_string(SOUP_SESSION_ERROR)) {
    // The server's answer could not be read (a half-restarted server), or a redirect loop:
    // the server's trouble, which it may mend. A message queued twice is a bug of ours.
    if (code == SOUP_SESSION_ERROR_MESSAGE_ALREADY_IN_QUEUE) return std::nullopt;
    return Failure::Connection;
  }
  if (domain == kWebKitNetwork && (code == kWebKitTransport || code == kWebKitFailed)) {
    return Failure::Connection;
  }
  // Policy errors, cancelled loads, unknown schemes, missing files, plug-ins, downloads.
  return std::nullopt;
}

bool unavailable_status(int status) { return status == 502 || status == 503 || status == 504; }

bool retries_by_itself(Failure failure) {
  return failure != Failure::Crashed && failure != Failure::FormEnded;
}

std::chrono::seconds Backoff::next() {
  const auto now = delay_;
  delay_ = std::min(delay_ * 2, kMost);
  return now;
}

RetrySchedule::Clock::duration RetrySchedule::failed(Clock::time_point now) {
  if (!last_try_) last_try_ = now;
  return backoff_.next();
}

std::optional<RetrySchedule::Clock::duration> RetrySchedule::network(bool available,
                                                                     Clock::time_point now) {
  const std::optional<bool> before = std::exchange(available_, available);
  if (!before || *before || !available) return std::nullopt;
  // Back from unavailable: a new start, from the first wait, but tries stay kFirst apart.
  backoff_.reset();
  if (!last_try_) return Clock::duration::zero();
  return std::max<Clock::duration>(Clock::duration::zero(), *last_try_ + Backoff::kFirst - now);
}

void RetrySchedule::reset() {
  backoff_.reset();
  last_try_.reset();
}

bool resendable_method(std::string_view method) { return method == "GET"; }

bool CrashCount::too_many(std::chrono::steady_clock::time_point now) {
  while (!ends_.empty() && now - ends_.front() >= kWindow) ends_.pop_front();
  ends_.push_back(now);
  return ends_.size() >= kTooMany;
}

namespace {

// One language's words for the page.
struct Texts {
  std::string_view tag;  // primary language subtag
  std::string_view dir;
  struct Words {
    std::string_view title;
    std::string_view detail;
  };
  // By Failure, in the enum's order.
  std::array<Words, 7> failures;
  std::string_view tries_again;
  std::string_view retry;
  // For a load that was not a GET: that it was not sent again, and the button that goes back.
  std::string_view not_resent;
  std::string_view back;
  // The status of an Unavailable answer, in the language's own digits, before and after it.
  std::string_view status_before;
  std::string_view status_after;
  bool own_digits = false;  // Extended Arabic-Indic digits (U+06F0..U+06F9)
};

// "\u200c" is the zero width non-joiner Persian writes inside words such as "می‌کند".
constexpr Texts kPersian{
    .tag = "fa",
    .dir = "rtl",
    .failures = {{
        {"سرور پیدا نشد", "نام سرور پیدا نشد. شاید اتصال شبکه قطع باشد."},
        {"اتصال به سرور برقرار نشد", "شاید سرور خاموش باشد یا شبکه در دسترس نباشد."},
        {"سرور پاسخ نداد", "اتصال برقرار شد، اما پاسخی در زمان مقرر نیامد."},
        {"اتصال امن برقرار نشد",
         "گواهی امنیتی سرور پذیرفته نشد. برای امنیت اطلاعات شما، صفحه باز نمی\u200cشود."},
        {"سرور موقتاً در دسترس نیست",
         "سرور پاسخ داد که اکنون نمی\u200cتواند صفحه را نشان دهد."},
        {"صفحه از کار افتاد",
         "صفحه در یک دقیقه سه بار از کار افتاد. هر وقت آماده بودید، دوباره تلاش کنید."},
        {"صفحه ناگهان بسته شد",
         "این صفحه پاسخ فرستادن یک فرم بود، پس پنجره خودش آن را دوباره باز نمی\u200cکند."},
    }},
    .tries_again = "پنجره خودش دوباره تلاش می\u200cکند.",
    .retry = "تلاش دوباره",
    .not_resent = "فرم دوباره فرستاده نشد تا چیزی دو بار ثبت نشود. برای فرستادن دوباره به فرم برگردید.",
    .back = "بازگشت",
    .status_before = "(خطای ",
    .status_after = ")",
    .own_digits = true,
};

constexpr Texts kEnglish{
    .tag = "en",
    .dir = "ltr",
    .failures = {{
        {"Server not found",
         "The server's name could not be found. The network may be disconnected."},
        {"Cannot connect to the server",
         "The server may be down, or the network may be out of reach."},
        {"The server did not answer", "A connection was made, but no answer came in time."},
        {"The connection is not secure",
         "The server's security certificate was not accepted. To keep your data safe, the "
         "page is not opened."},
        {"The server is unavailable for now",
         "The server answered that it cannot give the page just now."},
        {"The page stopped working",
         "The page stopped working three times in a minute. Try again when you are ready."},
        {"The page closed unexpectedly",
         "The page was the answer to a form, so the window does not open it again by itself."},
    }},
    .tries_again = "The window tries again by itself.",
    .retry = "Retry",
    .not_resent = "The form was not sent again, so that nothing is submitted twice. Go back to the form to send it once more.",
    .back = "Go back",
    .status_before = "(HTTP ",
    .status_after = ")",
};

// The languages of the page, in order: the window's, when we have its texts, then English.
std::vector<const Texts*> languages_for(std::string_view language) {
  std::string primary(language.substr(0, language.find_first_of("-_")));
  std::ranges::transform(primary, primary.begin(), [](char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  });
  if (primary == kPersian.tag) return {&kPersian, &kEnglish};
  return {&kEnglish};
}

std::string digits_of(int number, bool own_digits) {
  const std::string ascii = std::to_string(number);
  if (!own_digits) return ascii;
  std::string out;
  for (char c : ascii) {
    if (c < '0' || c > '9') {
      out += c;
      continue;
    }
    // U+06F0 + digit, as UTF-8: DB B0..DB B9.
    out += '\xDB';
    out += static_cast<char>(0xB0 + (c - '0'));
  }
  return out;
}

// A long URL (a data: URL, a huge query) is cut to this many bytes, at a character boundary.
constexpr std::size_t kShownUrlBytes = 512;

std::string shown_url(std::string_view url) {
  // Cut first: a URL can be a hundred megabytes, and only its start is shown.
  std::string text = text::repair_utf8(url.substr(0, kShownUrlBytes + 4));
  if (text.size() <= kShownUrlBytes) return text;
  std::size_t cut = kShownUrlBytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  text += "\u2026";
  return text;
}

std::string joined(std::span<const Texts* const> languages, std::string_view Texts::*field,
                   std::string_view separator) {
  std::string out;
  for (const Texts* t : languages) {
    if (!out.empty()) out += separator;
    out += t->*field;
  }
  return out;
}

// Fills each {{name}} of the template with its value in one pass, so that nothing a value
// holds is ever read as a slot.
std::string fill(std::string_view tmpl,
                 std::span<const std::pair<std::string_view, std::string>> values) {
  std::string out;
  out.reserve(tmpl.size() + 1024);
  std::size_t at = 0;
  while (true) {
    const std::size_t open = tmpl.find("{{", at);
    if (open == std::string_view::npos) break;
    const std::size_t close = tmpl.find("}}", open + 2);
    if (close == std::string_view::npos) break;
    const std::string_view name = tmpl.substr(open + 2, close - open - 2);
    auto it = std::ranges::find(values, name, &std::pair<std::string_view, std::string>::first);
    out.append(tmpl.substr(at, open - at));
    if (it != values.end()) {
      out += it->second;
    } else {
      out.append(tmpl.substr(open, close + 2 - open));
    }
    at = close + 2;
  }
  out.append(tmpl.substr(at));
  return out;
}

}  // namespace

std::string escape_html(std::string_view text) {
  const std::string valid = text::repair_utf8(text);
  std::string out;
  out.reserve(valid.size());
  for (char c : valid) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      // A NUL would end the page early in the engine's hands.
      case '\0': out += "\xEF\xBF\xBD"; break;
      default: out += c;
    }
  }
  return out;
}

std::string error_page(Failure failure, std::string_view url, std::string_view language,
                       int status, bool resendable) {
  const auto languages = languages_for(language);
  const auto index = static_cast<std::size_t>(failure);

  std::string sections;
  std::string titles;
  for (const Texts* t : languages) {
    const auto& words = t->failures[index];
    if (!titles.empty()) titles += " \u2014 ";
    titles += words.title;
    std::string detail(words.detail);
    if (failure == Failure::Unavailable && status > 0) {
      detail += ' ';
      detail += t->status_before;
      detail += digits_of(status, t->own_digits);
      detail += t->status_after;
    }
    sections += "<section lang=\"" + escape_html(t->tag) + "\" dir=\"" + escape_html(t->dir) +
                "\">\n<h1>" + escape_html(words.title) + "</h1>\n<p>" + escape_html(detail) +
                "</p>\n";
    if (!resendable) {
      sections += "<p>" + escape_html(t->not_resent) + "</p>\n";
    } else if (retries_by_itself(failure)) {
      sections += "<p>" + escape_html(t->tries_again) + "</p>\n";
    }
    sections += "</section>\n";
  }

  const std::pair<std::string_view, std::string> values[] = {
      {"lang", escape_html(languages.front()->tag)},
      {"dir", escape_html(languages.front()->dir)},
      {"title", escape_html(titles)},
      {"sections", std::move(sections)},
      {"url", escape_html(shown_url(url))},
      {"retry", escape_html(joined(languages, resendable ? &Texts::retry : &Texts::back, " \u00b7 "))},
      {"button_id", resendable ? "retry" : "back"},
      {"button_action", resendable ? "location.reload()" : "history.back()"},
  };
  return fill(kErrorPageTemplate, values);
}

}  // namespace shell::recovery
