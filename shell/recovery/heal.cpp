#include "shell/recovery/heal.h"

#include <gio/gio.h>
#include <glib/gi18n.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <array>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "shell/support/isolate.h"
#include "text/utf8.h"
#include "url/readable.h"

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

// What the page says, in English: each text is looked up in the page's languages.
struct Words {
  const char* title;
  const char* detail;
  // The detail naming the server's host (%s), where the host is what failed.
  const char* detail_with_host = nullptr;
};

// By Failure, in the enum's order.
constexpr std::array<Words, 7> kFailures = {{
    {N_("Server not found"),
     N_("The server's name could not be found. The network may be disconnected."),
     // TRANSLATORS: %s is the server's name, such as app.talvo.io.
     N_("The name %s could not be found. The network may be disconnected.")},
    {N_("Cannot connect to the server"),
     N_("The server may be down, or the network may be out of reach.")},
    {N_("The server did not answer"), N_("A connection was made, but no answer came in time.")},
    {N_("The connection is not secure"),
     N_("The server's security certificate was not accepted. To keep your data safe, the page "
        "is not opened.")},
    {N_("The server is unavailable for now"),
     N_("The server answered that it cannot give the page just now.")},
    {N_("The page stopped working"),
     N_("The page stopped working three times in a minute. Try again when you are ready.")},
    {N_("The page closed unexpectedly"),
     N_("The page was the answer to a form, so the window does not open it again by itself.")},
}};
constexpr const char* kTriesAgain = N_("The window tries again by itself.");
constexpr const char* kRetry = N_("Retry");
// For a load that was not a GET: that it was not sent again, and the button that goes back.
constexpr const char* kNotResent = N_(
    "The form was not sent again, so that nothing is submitted twice. Go back to the form to "
    "send it once more.");
constexpr const char* kBack = N_("Go back");
// TRANSLATORS: after the text of a server that answered 502, 503 or 504; %s is that number.
constexpr const char* kStatus = N_("(HTTP %s)");
// TRANSLATORS: the digits 0 to 9 as the language writes numbers, in that order.
constexpr const char* kDigits = N_("0123456789");

// `number` in the digits a language writes, given as its ten digits (UTF-8, any widths).
std::string digits_of(int number, const std::string& digits) {
  std::vector<std::string_view> glyphs;
  for (std::size_t at = 0; at < digits.size();) {
    std::size_t len = 1;
    while (at + len < digits.size() && (static_cast<unsigned char>(digits[at + len]) & 0xC0) == 0x80)
      ++len;
    glyphs.emplace_back(digits.data() + at, len);
    at += len;
  }
  const std::string ascii = std::to_string(number);
  if (glyphs.size() != 10) return ascii;  // a translation that is not ten digits
  std::string out;
  for (char c : ascii) {
    if (c >= '0' && c <= '9') {
      out += glyphs[static_cast<std::size_t>(c - '0')];
    } else {
      out += c;
    }
  }
  return out;
}

// The host of `url` in its own letters, or "" for a URL without one.
std::string host_of(std::string_view url) {
  // The authority comes first: a URL of a hundred megabytes is not read whole for it.
  constexpr std::size_t kAuthorityWithin = 8192;
  std::unique_ptr<GUri, decltype(&g_uri_unref)> parsed(
      g_uri_parse(text::repair_utf8(url.substr(0, kAuthorityWithin)).c_str(), G_URI_FLAGS_NONE,
                  nullptr),
      &g_uri_unref);
  const char* host = parsed ? g_uri_get_host(parsed.get()) : nullptr;
  if (!host) return "";
  // As its user wrote it: an international name in its own letters, not its ASCII form, where
  // those letters cannot disguise it; named as the address line shows it.
  std::unique_ptr<char, decltype(&g_free)> ascii(g_hostname_to_ascii(host), &g_free);
  return ascii ? url::readable_host(ascii.get()) : host;
}

// The first "%s" of `text` replaced by `value`: a translation is data, never a format string.
std::string with_value(std::string text, std::string_view value) {
  const std::size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, value);
  return text;
}

// A long URL (a data: URL, a huge query) is cut to this many bytes, at a character boundary.
constexpr std::size_t kShownUrlBytes = 512;

// The address as the user reads it (the page still stands at the URL itself, for Retry).
std::string shown_url(std::string_view url) {
  // Cut first: a URL can be a hundred megabytes, and only its start is shown. Read, an escape
  // of three bytes is one byte of a character, so four times the bytes shown are enough.
  std::string text = url::readable(url.substr(0, 4 * kShownUrlBytes + 16));
  if (text.size() <= kShownUrlBytes) return text;
  std::size_t cut = kShownUrlBytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  text += "\u2026";
  return text;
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

std::string error_page(Failure failure, std::string_view url,
                       std::span<const PageLanguage> languages, int status, bool resendable) {
  static const PageLanguage kEnglishOnly{"en", false, [](const char* english) {
                                           return std::string(english);
                                         }};
  if (languages.empty()) languages = std::span(&kEnglishOnly, 1);
  const Words& words = kFailures[static_cast<std::size_t>(failure)];
  const std::string host = host_of(url);

  std::string sections;
  std::string titles;
  std::string retry;
  for (const PageLanguage& language : languages) {
    const std::string title = language.words(words.title);
    if (!titles.empty()) titles += " \u2014 ";
    titles += title;
    if (!retry.empty()) retry += " \u00b7 ";
    retry += language.words(resendable ? kRetry : kBack);
    std::string detail = words.detail_with_host && !host.empty()
                             ? with_value(language.words(words.detail_with_host), isolate(host))
                             : language.words(words.detail);
    if (failure == Failure::Unavailable && status > 0) {
      detail += ' ';
      detail += with_value(language.words(kStatus), digits_of(status, language.words(kDigits)));
    }
    sections += "<section lang=\"" + escape_html(language.tag) + "\" dir=\"" +
                (language.right_to_left ? "rtl" : "ltr") + "\">\n<h1>" + escape_html(title) +
                "</h1>\n<p>" + escape_html(detail) + "</p>\n";
    if (!resendable) {
      sections += "<p>" + escape_html(language.words(kNotResent)) + "</p>\n";
    } else if (retries_by_itself(failure)) {
      sections += "<p>" + escape_html(language.words(kTriesAgain)) + "</p>\n";
    }
    sections += "</section>\n";
  }

  const PageLanguage& first = languages.front();
  const std::pair<std::string_view, std::string> values[] = {
      {"lang", escape_html(first.tag)},
      {"dir", first.right_to_left ? "rtl" : "ltr"},
      {"title", escape_html(titles)},
      {"sections", std::move(sections)},
      {"url", escape_html(shown_url(url))},
      {"retry", escape_html(retry)},
      {"button_id", resendable ? "retry" : "back"},
      {"button_action", resendable ? "location.reload()" : "history.back()"},
  };
  return fill(kErrorPageTemplate, values);
}

}  // namespace shell::recovery
