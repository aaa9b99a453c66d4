#include "shell/recovery/recovery.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>

#include "shell/support/gobject.h"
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

  void load_changed(WebKitLoadEvent event);
  bool load_failed(const char* uri, const GError* error);
  bool decide_response(WebKitResponsePolicyDecision* decision);
  void terminated();
  void responsiveness_changed();
  void network_changed(bool available);

  void show(Failure failure, std::string uri, int status = 0);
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
  Backoff backoff_;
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
  if (self->stopped_ || !uri) return FALSE;
  // Handled, so the engine shows nothing of its own; the certificate is never allowed.
  return guarded([&] {
    self->show(Failure::Tls, uri);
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

void Healer::on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                           gpointer self) noexcept {
  // Whether it crashed, ran out of memory or was ended for hanging: the page is gone.
  guarded([&] { static_cast<Healer*>(self)->terminated(); });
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

void Healer::on_network_changed(GNetworkMonitor*, gboolean available, gpointer self) noexcept {
  guarded([&] { static_cast<Healer*>(self)->network_changed(available); });
}

void Healer::load_changed(WebKitLoadEvent event) {
  if (stopped_) return;
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      refused_status_.reset();
      if (!error_page_requested_) {
        bar_delay_.start(kBarDelay, [this] { show_bar(true); });
      }
      break;
    case WEBKIT_LOAD_COMMITTED:
      if (error_page_requested_) {
        error_page_requested_ = false;
        show_bar(false);
      } else {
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
  std::optional<Failure> failure;
  int status = 0;
  if (refused_status_ && error->domain == WEBKIT_POLICY_ERROR &&
      error->code == WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) {
    // The failure our own refusal of a 502, 503 or 504 caused. Any other policy failure (a
    // download, a hand-off to another program) is not ours.
    failure = Failure::Unavailable;
    status = *std::exchange(refused_status_, std::nullopt);
  } else {
    failure = classify(g_quark_to_string(error->domain), error->code);
  }
  if (!failure) return false;  // the engine's own handling
  show(*failure, uri, status);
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
  webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
  return true;
}

void Healer::terminated() {
  if (stopped_) return;
  unresponsive_.stop();
  error_page_requested_ = false;
  if (crashes_.too_many(std::chrono::steady_clock::now())) {
    const char* uri = webkit_web_view_get_uri(view_);
    show(Failure::Crashed, uri ? uri : "about:blank");
    return;
  }
  if (failed_ && retries_by_itself(failed_->failure)) {
    // It went while our page was up: go on to where the window was going.
    webkit_web_view_load_uri(view_, failed_->uri.c_str());
    return;
  }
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
      webkit_web_view_terminate_web_process(view_);
    }
  });
}

void Healer::network_changed(bool available) {
  if (stopped_ || !available || !failed_ || !retries_by_itself(failed_->failure)) return;
  // A network that has come back is a new start: try now, and from the first delay after.
  backoff_.reset();
  retry_.stop();
  retry();
}

void Healer::show(Failure failure, std::string uri, int status) {
  const std::string page = error_page(failure, uri, page_languages(language_), status);
  // At the URL that failed, so that the window's address stays what it was going to and a
  // reload of our page tries that URL again.
  error_page_requested_ = true;
  webkit_web_view_load_alternate_html(view_, page.c_str(), uri.c_str(), uri.c_str());
  failed_ = Failed{failure, std::move(uri)};
  if (!retries_by_itself(failure)) {
    retry_.stop();
    unwatch_network();
    return;
  }
  watch_network();
  retry_.start(backoff_.next(), [this] { retry(); });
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
  webkit_web_view_reload(view_);
}

void Healer::recovered() {
  failed_.reset();
  retry_.stop();
  backoff_.reset();
  unwatch_network();
}

void Healer::watch_network() {
  if (network_handler_ != 0) return;
  // Only while something waits for it: the monitor costs a netlink socket and a route dump.
  monitor_ = GRef<GNetworkMonitor>::ref(g_network_monitor_get_default());
  if (!monitor_) return;
  network_handler_ =
      g_signal_connect(monitor_.get(), "network-changed", G_CALLBACK(on_network_changed), this);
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
