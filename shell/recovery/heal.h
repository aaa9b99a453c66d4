#pragma once
// What a window does when its page cannot be had: which failed loads heal by trying again, how
// long it waits between tries, when crashes of the web process are too many, and the page of
// ours it shows meanwhile. No GTK here; recovery.h puts it on a web view.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace shell::recovery {

// Why the window shows our page instead of the one it was asked for.
enum class Failure {
  Resolver,     // the server's name did not resolve
  Connection,   // no connection, or it broke before an answer
  Timeout,      // connected, but no answer in time
  Tls,          // the certificate or the TLS handshake failed; never bypassed
  Unavailable,  // the server answered 502, 503 or 504
  Crashed,      // the web process ended three times within a minute
  FormEnded,    // the web process ended on a page that a form (not a GET) brought
};

// A failed main-frame load as the engine reports it: the error's domain (the GQuark's string,
// "g-io-error-quark", "WebKitNetworkError", ...) and code. Only failures of the network, TLS
// and the resolver heal by trying again; everything else (a cancelled load, a policy decision
// such as the one that follows every download and hand-off, an unknown scheme) is none of ours,
// and trying it again would repeat what it did.
std::optional<Failure> classify(std::string_view domain, int code);

// Whether a main document's HTTP status means the server is away for now.
bool unavailable_status(int status);

// Whether a failure of this kind is tried again without the user: not a crash loop, which
// would only crash again, nor a page a form brought, which a reload would fetch with a GET.
bool retries_by_itself(Failure failure);

// Seconds between tries: 1, doubling each time, never more than 60.
class Backoff {
 public:
  static constexpr std::chrono::seconds kFirst{1};

  static constexpr std::chrono::seconds kMost{60};

  // The wait before the next try; each call doubles the one after it.
  std::chrono::seconds next();
  void reset() { delay_ = kFirst; }

 private:
  std::chrono::seconds delay_ = kFirst;
};

// When a failed load is tried again: Backoff's waits after each failure, and at once when the
// network comes back from being unavailable, though never sooner than Backoff::kFirst after
// the try before. That the network changed while it stayed available (a route that came or
// went: VPNs, containers and roaming send such signals by the hundred) changes nothing.
// Times come from the caller, so that a test can run it on a clock of its own.
class RetrySchedule {
 public:
  using Clock = std::chrono::steady_clock;

  // A try failed at `now` (the first load counts as one); the wait before the next.
  Clock::duration failed(Clock::time_point now);
  // A try starts at `now`.
  void trying(Clock::time_point now) { last_try_ = now; }
  // What the desktop says of the network at `now`: the wait from `now` to a try that comes
  // sooner for it, or nothing when the schedule stands. The first report only says where the
  // network stands.
  std::optional<Clock::duration> network(bool available, Clock::time_point now);
  // The load healed: the next failure starts from the first wait.
  void reset();

 private:
  Backoff backoff_;
  std::optional<bool> available_;
  std::optional<Clock::time_point> last_try_;
};

// Ends of the web process within the last minute. A page that takes its process down as soon
// as it loads would otherwise be reloaded for ever.
class CrashCount {
 public:
  static constexpr std::chrono::seconds kWindow{60};
  static constexpr std::size_t kTooMany = 3;

  // Records an end at `now`; true when it makes kTooMany within kWindow.
  bool too_many(std::chrono::steady_clock::time_point now);

 private:
  std::deque<std::chrono::steady_clock::time_point> ends_;
};

// One language the page is written in: its BCP 47 tag, its direction, and its words: each
// English text of the page as that language has it (English itself gives it back).
struct PageLanguage {
  std::string tag;
  bool right_to_left = false;
  std::function<std::string(const char* english)> words;
};

// The page's languages, each once: the user's own (the message catalogue's, English where the
// shell has none for it) first, then `window_language` (a BCP 47 tag, the window's: Persian
// for the panel), then English. A language other than the user's is left out when the system
// cannot give its catalogue (its locale is not installed).
std::vector<PageLanguage> page_languages(std::string_view window_language);

// The page shown for `failure` while the window stays at `url`: a section in each of
// `languages` (at least one), in order: what happened in plain words; then the URL, and a
// Retry button that reloads. `status` is the HTTP status of an Unavailable failure. Whatever
// comes from outside (the URL) is put in as text, never as markup, and the page reads nothing
// from its own location. A load that was not a GET (a form sent with POST) is never tried again
// by itself, since that would send the form again, or send its action a GET it never asked
// for: with `resendable` false the page says the form was not sent again and offers a Back
// button instead of Retry.
std::string error_page(Failure failure, std::string_view url,
                       std::span<const PageLanguage> languages, int status = 0,
                       bool resendable = true);

// Whether a main-frame load with this HTTP method may be tried again by itself: GET only.
bool resendable_method(std::string_view method);

// `text` as HTML text or attribute content: &, <, >, " and ' as references; bytes that are
// not UTF-8 as U+FFFD.
std::string escape_html(std::string_view text);

}  // namespace shell::recovery
