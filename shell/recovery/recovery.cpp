#include "shell/recovery/recovery.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>

#include "shell/support/gobject.h"
#include "shell/support/log.h"
#include "shell/recovery/heal.h"

namespace shell::recovery {
namespace {

using std::chrono::milliseconds;

// Stops answering for this long, and the web process is ended and replaced.
constexpr milliseconds kUnresponsive{15000};
// A load quicker than this shows no bar, so that a fast page does not flicker.
constexpr milliseconds kBarDelay{200};
constexpr double kBarHeight = 3.0;  // logical pixels
constexpr double kBarLeast = 0.05;  // of the width, so that a load that has just begun shows

// One pending timeout; replaced by start(), removed by stop() and with its owner.
class Timeout {
 public:
  Timeout() = default;
  Timeout(const Timeout&) = delete;
  Timeout& operator=(const Timeout&) = delete;
  ~Timeout() { stop(); }

  void start(milliseconds delay, std::function<void()> fire) {
    stop();
    fire_ = std::move(fire);
    id_ = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
                             &Timeout::dispatch, this, nullptr);
  }
  void stop() {
    if (id_ != 0) g_source_remove(std::exchange(id_, 0));
  }
  bool pending() const { return id_ != 0; }

 private:
  static gboolean dispatch(gpointer data) noexcept {
    auto* self = static_cast<Timeout*>(data);
    self->id_ = 0;
    // The callback may start this timeout again; that makes a new source, and this one ends.
    auto fire = std::move(self->fire_);
    try {
      fire();
    } catch (const std::exception& e) {
      g_warning("recovery: %s", e.what());
    } catch (...) {
      g_warning("recovery: unknown exception");
    }
    return G_SOURCE_REMOVE;
  }

  guint id_ = 0;
  std::function<void()> fire_;
};

// A page URL as the log may show it: without query and fragment, and cut short. A URL that is
// not hierarchical (data:, about:, blob:) may be the page itself, so only its scheme is shown.
std::string logged(std::string_view url) {
  constexpr std::size_t kMost = 1024;
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || url.substr(colon, 3) != "://") {
    return std::string(url.substr(0, std::min(colon, std::size_t{32}))) + ":\u2026";
  }
  std::string text = log::loggable_url(url.substr(0, kMost + 1));
  if (text.size() > kMost) text = text.substr(0, kMost) + "\u2026";
  return text;
}

// Only a remote page is healed: our page stands at the URL that failed, and a crash loads
// that URL again, a load the window starts itself; the shell's own scheme is never one.
bool remote(std::string_view uri) { return uri.starts_with("https://") || uri.starts_with("http://"); }

std::string_view failure_name(Failure failure) {
  switch (failure) {
    case Failure::Resolver: return "name not resolved";
    case Failure::Connection: return "no connection";
    case Failure::Timeout: return "no answer in time";
    case Failure::Tls: return "TLS";
    case Failure::Unavailable: return "server unavailable";
    case Failure::Crashed: return "web process ended too often";
    case Failure::FormEnded: return "web process ended on a page a form brought";
  }
  return "unknown";
}

std::string seconds(std::chrono::steady_clock::duration wait) {
  const auto ms = std::chrono::duration_cast<milliseconds>(wait).count();
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(ms) / 1000.0);
  return text;
}

// The state of one web view, owned by it (object data); its signal handlers borrow it.
class Healer {
 public:
  Healer(WebKitWebView* view, std::string_view language) : view_(view), language_(language) {}
  Healer(const Healer&) = delete;
  Healer& operator=(const Healer&) = delete;
  ~Healer() { stop(); }

  void connect();

 private:
  // What the window is trying to get back to.
  struct Failed {
    Failure failure;
    std::string uri;
    int status = 0;
    bool resendable = true;  // a GET: tried again by itself
  };

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) noexcept;
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                 gpointer self) noexcept;
  static gboolean on_tls_failed(WebKitWebView*, gchar* uri, GTlsCertificate*,
                                GTlsCertificateFlags, gpointer self) noexcept;
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self) noexcept;
  static void on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                            gpointer self) noexcept;
  static void on_responsive(GObject*, GParamSpec*, gpointer self) noexcept;
  static void on_progress(GObject*, GParamSpec*, gpointer self) noexcept;
  static gboolean on_draw(GtkWidget* widget, cairo_t* cr, gpointer self) noexcept;
  static void on_destroy(GtkWidget*, gpointer self) noexcept;
  static void on_network_changed(GNetworkMonitor*, gboolean available, gpointer self) noexcept;
  static void on_resource_load_started(WebKitWebView* view, WebKitWebResource* resource,
                                       WebKitURIRequest* request, gpointer self) noexcept;

  void load_changed(WebKitLoadEvent event);
  bool load_failed(const char* uri, const GError* error);
  bool decide_response(WebKitResponsePolicyDecision* decision);
  void terminated();
  void responsiveness_changed();
  void network_changed(bool available);

  void show(Failure failure, std::string uri, int status, bool resendable, std::string reason);
  void retry();
  void recovered();
  void watch_network();
  void unwatch_network();
  void show_bar(bool shown);
  void stop();

  WebKitWebView* view_;  // owns us
  std::string language_;
  bool stopped_ = false;

  std::optional<Failed> failed_;
  // Our page has been asked for and its document is not in yet; the next commit is ours.
  bool error_page_requested_ = false;
  // The status for which the current load's main document was refused (502, 503, 504); the
  // policy failure that refusal causes is then ours to show.
  std::optional<int> refused_status_;
  // The HTTP method of the main frame's latest main resource, and of the refused answer's
  // request: only a GET is tried again by itself.
  std::string main_method_ = "GET";
  std::string refused_method_ = "GET";
  std::string document_method_ = "GET";  // of the main frame's document, at its commit
  RetrySchedule schedule_;
  unsigned tries_ = 0;  // since the load first failed
  Timeout retry_;

  CrashCount crashes_;
  Timeout unresponsive_;

  Timeout bar_delay_;
  bool bar_shown_ = false;

  GRef<GNetworkMonitor> monitor_;
  gulong network_handler_ = 0;
};

void Healer::connect() {
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), this);
  g_signal_connect(view_, "load-failed-with-tls-errors", G_CALLBACK(on_tls_failed), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_terminated), this);
  g_signal_connect(view_, "notify::is-web-process-responsive", G_CALLBACK(on_responsive), this);
  g_signal_connect(view_, "notify::estimated-load-progress", G_CALLBACK(on_progress), this);
  // After the view has drawn its page, so that the bar lies on top.
  g_signal_connect_after(view_, "draw", G_CALLBACK(on_draw), this);
  g_signal_connect(view_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(view_, "resource-load-started", G_CALLBACK(on_resource_load_started), this);
}

// Each handler is a boundary where C calls in: nothing may unwind through it. A failure
// counts as "not handled", so the engine's own handling applies.
template <class F>
bool guarded(F&& f) noexcept {
  try {
    if constexpr (std::is_void_v<decltype(f())>) {
      f();
      return false;
    } else {
      return f();
    }
  } catch (const std::exception& e) {
    g_warning("recovery: %s", e.what());
  } catch (...) {
    g_warning("recovery: unknown exception");
  }
  return false;
}

void Healer::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) noexcept {
  guarded([&] { static_cast<Healer*>(self)->load_changed(event); });
}

gboolean Healer::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                gpointer self) noexcept {
  return guarded([&] { return static_cast<Healer*>(self)->load_failed(uri, error); }) ? TRUE
                                                                                     : FALSE;
}

gboolean Healer::on_tls_failed(WebKitWebView*, gchar* uri, GTlsCertificate*,
                               GTlsCertificateFlags, gpointer data) noexcept {
  auto* self = static_cast<Healer*>(data);
  if (self->stopped_ || !uri || !remote(uri)) return FALSE;
  // Handled, so the engine shows nothing of its own; the certificate is never allowed.
  return guarded([&] {
    self->show(Failure::Tls, uri, 0, true, "certificate not trusted");
    return true;
  }) ? TRUE
     : FALSE;
}

gboolean Healer::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer self) noexcept {
  if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  return guarded([&] { return static_cast<Healer*>(self)->decide_response(response); }) ? TRUE
                                                                                      : FALSE;
}

void Healer::on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                           gpointer self) noexcept {
  // Whether it crashed, ran out of memory or was ended for hanging: the page is gone.
  guarded([&] {
    log::failure(std::string("web process ended: ") +
                 (reason == WEBKIT_WEB_PROCESS_CRASHED              ? "it crashed"
                  : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "it ran out of memory"
                                                                    : "ended by the window"));
    static_cast<Healer*>(self)->terminated();
  });
}

void Healer::on_responsive(GObject*, GParamSpec*, gpointer self) noexcept {
  guarded([&] { static_cast<Healer*>(self)->responsiveness_changed(); });
}

void Healer::on_progress(GObject*, GParamSpec*, gpointer data) noexcept {
  auto* self = static_cast<Healer*>(data);
  if (self->bar_shown_) gtk_widget_queue_draw(GTK_WIDGET(self->view_));
}

gboolean Healer::on_draw(GtkWidget* widget, cairo_t* cr, gpointer data) noexcept {
  auto* self = static_cast<Healer*>(data);
  if (!self->bar_shown_) return FALSE;
  const double progress = std::clamp(
      webkit_web_view_get_estimated_load_progress(self->view_), kBarLeast, 1.0);
  const double width = gtk_widget_get_allocated_width(widget) * progress;
  cairo_save(cr);
  cairo_set_source_rgb(cr, 0x35 / 255.0, 0x84 / 255.0, 0xe4 / 255.0);
  cairo_rectangle(cr, 0, 0, width, kBarHeight);
  cairo_fill(cr);
  cairo_restore(cr);
  return FALSE;
}

void Healer::on_destroy(GtkWidget*, gpointer self) noexcept { static_cast<Healer*>(self)->stop(); }

void Healer::on_resource_load_started(WebKitWebView* view, WebKitWebResource* resource,
                                      WebKitURIRequest* request, gpointer data) noexcept {
  auto* self = static_cast<Healer*>(data);
  if (resource != webkit_web_view_get_main_resource(view)) return;
  guarded([&] {
    const char* method = webkit_uri_request_get_http_method(request);
    self->main_method_ = method ? method : "GET";
  });
}

void Healer::on_network_changed(GNetworkMonitor*, gboolean available, gpointer self) noexcept {
  guarded([&] { static_cast<Healer*>(self)->network_changed(available); });
}

void Healer::load_changed(WebKitLoadEvent event) {
  if (stopped_) return;
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      refused_status_.reset();
      // A document from the page cache loads no main resource: it was asked for with a GET
      // unless a main resource of this load says otherwise, which comes after this.
      main_method_ = "GET";
      if (!error_page_requested_) {
        bar_delay_.start(kBarDelay, [this] { show_bar(true); });
      }
      break;
    case WEBKIT_LOAD_COMMITTED:
      if (error_page_requested_) {
        error_page_requested_ = false;
        show_bar(false);
      } else {
        document_method_ = main_method_;
        // A document came from where the window was going: whatever failed has healed.
        recovered();
      }
      break;
    case WEBKIT_LOAD_FINISHED:
      bar_delay_.stop();
      show_bar(false);
      break;
    case WEBKIT_LOAD_REDIRECTED:
      break;
  }
}

bool Healer::load_failed(const char* uri, const GError* error) {
  if (stopped_ || !uri || !error) return false;
  if (!remote(uri)) {
    log::debug("load failed: " + logged(uri) + ": " + g_quark_to_string(error->domain) + " " +
               std::to_string(error->code) + ", not ours to heal");
    return false;
  }
  std::optional<Failure> failure;
  int status = 0;
  bool resendable = resendable_method(main_method_);
  const std::string domain = g_quark_to_string(error->domain);
  std::string reason = domain + " " + std::to_string(error->code);
  if (refused_status_ && error->domain == WEBKIT_POLICY_ERROR &&
      error->code == WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) {
    // The failure our own refusal of a 502, 503 or 504 caused. Any other policy failure (a
    // download, a hand-off to another program) is not ours.
    failure = Failure::Unavailable;
    status = *std::exchange(refused_status_, std::nullopt);
    resendable = resendable_method(refused_method_);
    reason = "HTTP " + std::to_string(status);
  } else {
    failure = classify(domain, error->code);
  }
  if (!failure) {
    // The engine's own handling. A load stopped on purpose (another navigation, a download, a
    // hand-off, a content rule) is only a detail.
    const bool on_purpose = error->domain == WEBKIT_POLICY_ERROR ||
                            g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
                            g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    const std::string line = "load failed: " + logged(uri) + ": " + reason + ", not ours to heal";
    on_purpose ? log::debug(line) : log::failure(line);
    return false;
  }
  show(*failure, uri, status, resendable, std::move(reason));
  return true;
}

bool Healer::decide_response(WebKitResponsePolicyDecision* decision) {
  if (stopped_ || !webkit_response_policy_decision_is_main_frame_main_resource(decision)) {
    return false;
  }
  const int status = static_cast<int>(
      webkit_uri_response_get_status_code(webkit_response_policy_decision_get_response(decision)));
  if (!unavailable_status(status)) return false;
  // The gateway's own page would only say the same in other words; ours says it in the
  // user's language and comes back by itself.
  refused_status_ = status;
  const char* method =
      webkit_uri_request_get_http_method(webkit_response_policy_decision_get_request(decision));
  refused_method_ = method ? method : "GET";
  webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
  return true;
}

void Healer::terminated() {
  if (stopped_) return;
  unresponsive_.stop();
  error_page_requested_ = false;
  if (crashes_.too_many(std::chrono::steady_clock::now())) {
    const char* uri = webkit_web_view_get_uri(view_);
    show(Failure::Crashed, uri ? uri : "about:blank", 0, true, "three ends within a minute");
    return;
  }
  if (failed_ && !failed_->resendable) {
    // It went while our page said the form was not sent again: say it again, sending nothing.
    const Failed failed = *failed_;
    log::event("web process replaced; the error page shown again: " + logged(failed.uri));
    show(failed.failure, failed.uri, failed.status, false, "shown again");
    return;
  }
  if (failed_ && retries_by_itself(failed_->failure)) {
    // It went while our page was up: go on to where the window was going.
    log::event("web process replaced; loading again: " + logged(failed_->uri));
    webkit_web_view_load_uri(view_, failed_->uri.c_str());
    return;
  }
  const char* uri = webkit_web_view_get_uri(view_);
  if (!failed_ && !resendable_method(document_method_) && uri && remote(uri)) {
    // The page was the answer to a form: a reload would ask its address with a GET, and show
    // what that gives as if the form had gone through.
    show(Failure::FormEnded, uri, 0, false, "not loaded again");
    return;
  }
  log::event("web process replaced; reloading: " + logged(uri ? uri : ""));
  webkit_web_view_reload(view_);
}

void Healer::responsiveness_changed() {
  if (stopped_) return;
  if (webkit_web_view_get_is_web_process_responsive(view_)) {
    unresponsive_.stop();
    return;
  }
  if (unresponsive_.pending()) return;
  unresponsive_.start(kUnresponsive, [this] {
    // Ending it raises web-process-terminated, which reloads.
    if (!webkit_web_view_get_is_web_process_responsive(view_)) {
      log::failure("web process unresponsive for " + std::to_string(kUnresponsive.count() / 1000) +
                   " s: ending it");
      webkit_web_view_terminate_web_process(view_);
    }
  });
}

void Healer::network_changed(bool available) {
  if (stopped_ || !failed_ || !failed_->resendable || !retries_by_itself(failed_->failure)) return;
  // Only a network back from unavailable brings the next try forward; a route that came or
  // went while it stayed up changes nothing.
  const auto wait = schedule_.network(available, std::chrono::steady_clock::now());
  if (!wait) return;
  log::event("network available again: trying again in " + seconds(*wait) + ": " + logged(failed_->uri));
  retry_.start(std::chrono::duration_cast<milliseconds>(*wait), [this] { retry(); });
}

void Healer::show(Failure failure, std::string uri, int status, bool resendable,
                  std::string reason) {
  const std::string page = error_page(failure, uri, page_languages(language_), status, resendable);
  // At the URL that failed, so that the window's address stays what it was going to and a
  // reload of our page tries that URL again.
  error_page_requested_ = true;
  webkit_web_view_load_alternate_html(view_, page.c_str(), uri.c_str(), uri.c_str());
  const std::string line = "load failed: " + logged(uri) + ": " + std::string(failure_name(failure)) +
                           " (" + reason + ")";
  failed_ = Failed{failure, std::move(uri), status, resendable};
  if (!resendable || !retries_by_itself(failure)) {
    log::failure(line + (resendable ? ", waiting for Retry" : ", not a GET, so not sent again"));
    retry_.stop();
    unwatch_network();
    return;
  }
  const auto wait = schedule_.failed(std::chrono::steady_clock::now());
  log::failure(line + ", trying again in " + seconds(wait));
  watch_network();
  retry_.start(std::chrono::duration_cast<milliseconds>(wait), [this] { retry(); });
}

void Healer::retry() {
  if (stopped_ || !failed_) return;
  const char* current = webkit_web_view_get_uri(view_);
  if (!current || failed_->uri != current) {
    // The window has gone elsewhere meanwhile; it no longer waits for this URL.
    recovered();
    return;
  }
  if (webkit_web_view_is_loading(view_)) {
    // A load is under way (a Retry pressed, our page still coming): its end decides. Look
    // again in a moment, should it be our page that is loading.
    retry_.start(Backoff::kFirst, [this] { retry(); });
    return;
  }
  // Our page stands at the failed URL, so a reload asks for that URL again, in its place in
  // the history rather than as a new entry.
  schedule_.trying(std::chrono::steady_clock::now());
  log::event("trying the load again (try " + std::to_string(++tries_) + "): " + logged(failed_->uri));
  webkit_web_view_reload(view_);
}

void Healer::recovered() {
  if (failed_) {
    const char* current = webkit_web_view_get_uri(view_);
    const std::string now_at = current ? current : "";
    if (now_at == failed_->uri) {
      log::event("load recovered after " + std::to_string(tries_) + (tries_ == 1 ? " try: " : " tries: ") +
                 logged(now_at));
    } else {
      log::event("left the error page for " + logged(now_at));
    }
  }
  failed_.reset();
  tries_ = 0;
  retry_.stop();
  schedule_.reset();
  unwatch_network();
}

void Healer::watch_network() {
  if (network_handler_ != 0) return;
  // Only while something waits for it: the monitor costs a netlink socket and a route dump.
  monitor_ = GRef<GNetworkMonitor>::ref(g_network_monitor_get_default());
  if (!monitor_) return;
  network_handler_ =
      g_signal_connect(monitor_.get(), "network-changed", G_CALLBACK(on_network_changed), this);
  // Where the network stands now, so that its coming back can be told from a changed route.
  schedule_.network(g_network_monitor_get_network_available(monitor_.get()),
                    std::chrono::steady_clock::now());
}

void Healer::unwatch_network() {
  if (network_handler_ != 0) g_signal_handler_disconnect(monitor_.get(), network_handler_);
  network_handler_ = 0;
  monitor_.reset();
}

void Healer::show_bar(bool shown) {
  if (!shown) bar_delay_.stop();
  if (bar_shown_ == shown) return;
  bar_shown_ = shown;
  gtk_widget_queue_draw(GTK_WIDGET(view_));
}

void Healer::stop() {
  stopped_ = true;
  retry_.stop();
  unresponsive_.stop();
  bar_delay_.stop();
  bar_shown_ = false;
  unwatch_network();
}

constexpr const char* kKey = "talvo-shell-recovery";

}  // namespace

void attach(WebKitWebView* view, std::string_view language) {
  auto* healer = new Healer(view, language);
  // The view owns the healer; its handlers go with the view before the data does.
  g_object_set_data_full(G_OBJECT(view), kKey, healer,
                         +[](gpointer data) { delete static_cast<Healer*>(data); });
  healer->connect();
}

}  // namespace shell::recovery
