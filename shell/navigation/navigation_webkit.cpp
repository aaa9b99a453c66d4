#include "shell/navigation/navigation_webkit.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>

#include <algorithm>
#include <array>
#include <exception>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "shell/support/gobject.h"
#include "shell/support/log.h"
#include "shell/process/process.h"

namespace shell::navigation {
namespace {

// The engine's error for a load its content rules blocked. It is not among the public policy
// error codes, so it is named here.
constexpr int kBlockedByContentRule = 104;

using Filter = GOwned<WebKitUserContentFilter, webkit_user_content_filter_unref>;

std::string without_fragment(std::string_view url) {
  return std::string(url.substr(0, std::min(url.find('#'), url.size())));
}

class Guard;

// One compilation of the rule list, from the request to the installed list.
struct Compilation {
  std::weak_ptr<Guard> guard;
  std::string id;
  std::string source;
  std::set<std::string> exact;  // the URLs the list passes one by one
};

class Guard : public std::enable_shared_from_this<Guard> {
 public:
  Guard(WebKitWebView* view, Guarded options) : view_(view), options_(std::move(options)) {
    for (const auto* patterns : {&options_.trust.own, &options_.trust.allowed}) {
      for (const url::Pattern& pattern : *patterns) {
        if (auto rule = prefix_rule(pattern)) prefixes_.push_back(std::move(*rule));
      }
    }
  }

  // A decision still held is answered: the load it stood for does not happen.
  ~Guard() {
    for (auto& held : held_) webkit_policy_decision_ignore(held.decision.get());
  }

  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

  // Readies the rule list while the first page loads, so that the first frame from elsewhere
  // does not wait for it, and clears away the lists of instances that have ended.
  void prepare() {
    install();
    webkit_user_content_filter_store_fetch_identifiers(store(), nullptr, &Guard::on_identifiers,
                                                       nullptr);
  }

  gboolean decide(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string url = uri ? uri : "";

    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      // No second window, ever: the request goes where a navigation to its URL would.
      webkit_policy_decision_ignore(decision);
      open_elsewhere(url);
      return TRUE;
    }

    if (judge(options_.trust, url, options_.local_scheme) == Verdict::Foreign) {
      // In a frame it loads; in the main frame the rule list stops it before its request is
      // sent, and the failure hands it on (load_failed).
      if (webkit_navigation_action_is_redirect(action)) redirects_.push_back(url);
      if (installed_) return FALSE;
      hold(decision, {});
      return TRUE;
    }
    // Trusted: pass it, once the rule list lets it through in the main frame.
    const std::string exact = without_fragment(url);
    if (passed_by_prefix(url) || active_exact_.contains(exact)) return FALSE;
    wanted_exact_.insert(exact);
    hold(decision, exact);
    return TRUE;
  }

  // A window.open() that got past the popup blocker: no window, its URL goes elsewhere.
  void create(WebKitNavigationAction* action) {
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    open_elsewhere(uri ? uri : "");
  }

  gboolean load_failed(const char* failing_uri, GError* error) {
    const std::string url = failing_uri ? failing_uri : "";
    std::vector<std::string> redirects = std::exchange(redirects_, {});
    if (judge(options_.trust, url, options_.local_scheme) == Verdict::Foreign) {
      // Only the rule list stops a foreign main-frame load, so this failure is ours: no error
      // page, the URL goes to the desktop.
      hand_off(url);
      return TRUE;
    }
    if (g_error_matches(error, WEBKIT_POLICY_ERROR, kBlockedByContentRule)) {
      // A trusted load redirected where the rules stopped it; the engine names the URL it
      // started from. Its target is the one foreign redirect since then; should a frame have
      // redirected elsewhere meanwhile, which one it was is unknown, and nothing is handed on.
      if (redirects.size() == 1) hand_off(redirects.front());
      return TRUE;
    }
    return FALSE;
  }

  void load_changed(WebKitLoadEvent event) {
    if (event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_COMMITTED) redirects_.clear();
    if (event != WEBKIT_LOAD_COMMITTED) return;
    // A document the rules never see (about:blank, which loads nothing) can still take the main
    // frame; the window goes back to the page it left, or loads that page again when the
    // blank one took its place in the history (as a navigation during a load does).
    const char* uri = webkit_web_view_get_uri(view_);
    const std::string url = uri ? uri : "";
    if (judge(options_.trust, url, options_.local_scheme) != Verdict::Foreign) {
      last_trusted_ = url;
    } else if (webkit_web_view_can_go_back(view_)) {
      webkit_web_view_go_back(view_);
    } else if (!last_trusted_.empty()) {
      webkit_web_view_load_uri(view_, last_trusted_.c_str());
    }
  }

  void context_menu(WebKitContextMenu* menu) { prune_context_menu(menu, options_.developer_tools); }

  void on_hand_off_failure(HandOffFailed failed) { hand_off_failed_ = std::move(failed); }

  // The free hand_off, telling whom on_hand_off_failure named while the guard lives.
  void hand_off(const std::string& url) {
    navigation::hand_off(url, [weak = weak_from_this()](const std::string& failed) {
      if (auto self = weak.lock(); self && self->hand_off_failed_) self->hand_off_failed_(failed);
    });
  }

  void compiled(Compilation& compilation, Filter filter) {
    compiling_ = false;
    if (!filter) {
      refuse_held();
      return;
    }
    WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view_);
    // The new list first, then the old one out, so that no moment passes with neither.
    webkit_user_content_manager_add_filter(manager, filter.get());
    if (!installed_id_.empty() && installed_id_ != compilation.id) {
      webkit_user_content_manager_remove_filter_by_id(manager, installed_id_.c_str());
      // A list that passed single URLs is not asked for again; the one without is, each start.
      if (!active_exact_.empty()) {
        // With a callback: without one the engine was seen to leave the file.
        webkit_user_content_filter_store_remove(store(), installed_id_.c_str(), nullptr,
                                                &Guard::on_removed, nullptr);
      }
    }
    installed_ = true;
    installed_id_ = compilation.id;
    active_exact_ = std::move(compilation.exact);
    release_held();
  }

  WebKitUserContentFilterStore* store() {
    if (!store_) {
      g_mkdir_with_parents(options_.rule_store.c_str(), 0700);
      store_ = GRef<WebKitUserContentFilterStore>::adopt(
          webkit_user_content_filter_store_new(options_.rule_store.c_str()));
    }
    return store_.get();
  }

  // Where the rules go when the chosen directory cannot take them: a private one of this run.
  bool fall_back_to_temporary_store() {
    if (fell_back_) return false;
    fell_back_ = true;
    GErrorOut error;
    GCharPtr dir(g_dir_make_tmp("talvo-rules-XXXXXX", error.out()));
    if (!dir) return false;
    store_ = GRef<WebKitUserContentFilterStore>::adopt(
        webkit_user_content_filter_store_new(dir.get()));
    return true;
  }

 private:
  struct Held {
    GRef<WebKitPolicyDecision> decision;
    std::string exact;  // the URL the list must pass; empty: any installed list will do
  };

  bool passed_by_prefix(std::string_view url) const {
    const std::string local = options_.local_scheme + ":";
    if (url.starts_with(local)) return true;
    return std::ranges::any_of(prefixes_, [url](const PrefixRule& rule) { return rule.matches(url); });
  }

  void hold(WebKitPolicyDecision* decision, std::string exact) {
    held_.push_back({GRef<WebKitPolicyDecision>::ref(decision), std::move(exact)});
    install();
  }

  // A new window's URL goes where a navigation to it would, except that the shell itself only
  // ever loads a remote page the rules trust. A load started here skips the engine's check that
  // keeps remote pages, and the frames in them, off the shell's own origin, which holds every
  // command; whatever asked for a window at the local scheme gets none.
  void open_elsewhere(const std::string& url) {
    if (judge(options_.trust, url, options_.local_scheme) == Verdict::Foreign) {
      hand_off(url);
      return;
    }
    const std::string scheme = scheme_of(url);
    if (scheme != "https" && scheme != "http") {
      log::debug("navigation: a new-window request for a URL that is not remote refused");
      return;
    }
    webkit_web_view_load_uri(view_, url.c_str());
  }

  // Compiles (or loads) the list that passes every URL asked for so far, unless one is on its
  // way; its arrival asks again for anything that came up meanwhile.
  void install() {
    if (compiling_) return;
    if (installed_ && std::ranges::includes(active_exact_, wanted_exact_)) {
      release_held();
      return;
    }
    compiling_ = true;
    auto compilation = std::make_unique<Compilation>();
    compilation->guard = weak_from_this();
    compilation->exact = wanted_exact_;
    std::vector<std::string> passes{"^" + options_.local_scheme + ":"};
    for (const PrefixRule& rule : prefixes_) passes.push_back(rule.filter());
    for (const std::string& url : compilation->exact) passes.push_back(exact_filter(url));
    compilation->source = rule_list(passes);
    GCharPtr digest(g_compute_checksum_for_string(G_CHECKSUM_SHA256,
                                                  compilation->source.c_str(), -1));
    // Named by its content, so that a changed list never meets an old one. The list without
    // single URLs is shared by every instance of the program and kept for the next start; one
    // with them is this process's own, as it removes the one it replaces.
    compilation->id = "navigation-" +
                      (compilation->exact.empty() ? "" : std::to_string(getpid()) + "-") +
                      std::string(digest.get()).substr(0, 32);
    Compilation* raw = compilation.release();  // the callback owns it
    webkit_user_content_filter_store_load(store(), raw->id.c_str(), nullptr, &Guard::on_loaded, raw);
  }

  static void on_loaded(GObject* source, GAsyncResult* result, gpointer data) noexcept {
    std::unique_ptr<Compilation> compilation(static_cast<Compilation*>(data));
    Filter filter(webkit_user_content_filter_store_load_finish(
        WEBKIT_USER_CONTENT_FILTER_STORE(source), result, nullptr));
    auto guard = compilation->guard.lock();
    if (!guard) return;
    if (filter) {
      guard->compiled(*compilation, std::move(filter));
      return;
    }
    save(guard->store(), std::move(compilation));
  }

  static void save(WebKitUserContentFilterStore* store, std::unique_ptr<Compilation> compilation) {
    GOwned<GBytes, g_bytes_unref> bytes(
        g_bytes_new(compilation->source.data(), compilation->source.size()));
    Compilation* raw = compilation.release();  // the callback owns it
    webkit_user_content_filter_store_save(store, raw->id.c_str(), bytes.get(), nullptr,
                                          &Guard::on_saved, raw);
  }

  static void on_saved(GObject* source, GAsyncResult* result, gpointer data) noexcept {
    std::unique_ptr<Compilation> compilation(static_cast<Compilation*>(data));
    Filter filter(webkit_user_content_filter_store_save_finish(
        WEBKIT_USER_CONTENT_FILTER_STORE(source), result, nullptr));
    auto guard = compilation->guard.lock();
    if (!guard) return;
    if (!filter && guard->fall_back_to_temporary_store()) {
      save(guard->store(), std::move(compilation));
      return;
    }
    guard->compiled(*compilation, std::move(filter));
  }

  // A list of this process's own ("navigation-{pid}-{digest}") outlives it, as nothing runs at
  // exit; the next start removes those whose process is gone.
  static void on_identifiers(GObject* source, GAsyncResult* result, gpointer) noexcept {
    auto* store = WEBKIT_USER_CONTENT_FILTER_STORE(source);
    gchar** ids = webkit_user_content_filter_store_fetch_identifiers_finish(store, result);
    if (!ids) return;
    for (gchar** id = ids; *id; ++id) {
      const std::string_view text(*id);
      constexpr std::string_view kPrefix = "navigation-";
      if (!text.starts_with(kPrefix)) continue;
      const std::string_view rest = text.substr(kPrefix.size());
      const std::size_t dash = rest.find('-');
      if (dash == std::string_view::npos || dash == 0) continue;
      pid_t pid = 0;
      const auto [end, error] = std::from_chars(rest.data(), rest.data() + dash, pid);
      if (error != std::errc() || end != rest.data() + dash || pid <= 0) continue;
      if (kill(pid, 0) == 0 || errno != ESRCH) continue;  // alive, or not ours to judge
      webkit_user_content_filter_store_remove(store, *id, nullptr, &Guard::on_removed, nullptr);
    }
    g_strfreev(ids);
  }

  static void on_removed(GObject* source, GAsyncResult* result, gpointer) noexcept {
    webkit_user_content_filter_store_remove_finish(WEBKIT_USER_CONTENT_FILTER_STORE(source), result,
                                                   nullptr);
  }

  void release_held() {
    std::vector<Held> waiting;
    for (auto& held : std::exchange(held_, {})) {
      if (held.exact.empty() || active_exact_.contains(held.exact)) {
        webkit_policy_decision_use(held.decision.get());
      } else {
        waiting.push_back(std::move(held));
      }
    }
    held_ = std::move(waiting);
    if (!held_.empty()) install();
  }

  // The list could not be made. Without one the main frame cannot be told from a frame, so
  // nothing foreign may load; a trusted page may, unless an older list is there to stop it.
  void refuse_held() {
    for (auto& held : std::exchange(held_, {})) {
      if (!held.exact.empty() && !installed_) {
        webkit_policy_decision_use(held.decision.get());
      } else {
        webkit_policy_decision_ignore(held.decision.get());
      }
    }
  }

  WebKitWebView* view_;  // owns the guard
  Guarded options_;
  std::vector<PrefixRule> prefixes_;
  GRef<WebKitUserContentFilterStore> store_;
  bool fell_back_ = false;
  bool compiling_ = false;
  bool installed_ = false;
  std::string installed_id_;
  std::set<std::string> active_exact_;
  std::set<std::string> wanted_exact_;
  std::vector<Held> held_;
  std::vector<std::string> redirects_;  // foreign redirect targets since the main frame started
  std::string last_trusted_;            // the main frame's last trusted document
  HandOffFailed hand_off_failed_;
};

constexpr const char* kGuardKey = "talvo-navigation-guard";

// The view's data holds the guard; GObject drops its handlers in dispose and its data only in
// finalize, so a handler never meets a guard that is gone.
Guard& guard_of(gpointer data) { return *static_cast<Guard*>(data); }

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) noexcept {
  try {
    return guard_of(data).decide(decision, type);
  } catch (const std::exception&) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) noexcept {
  try {
    guard_of(data).create(action);
  } catch (const std::exception&) {
  }
  return nullptr;
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError* error,
                        gpointer data) noexcept {
  try {
    return guard_of(data).load_failed(failing_uri, error);
  } catch (const std::exception&) {
    return FALSE;
  }
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) noexcept {
  guard_of(data).load_changed(event);
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                         gpointer data) noexcept {
  guard_of(data).context_menu(menu);
  return FALSE;
}

}  // namespace

void guard(WebKitWebView* view, Guarded options) {
  webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(view),
                                              options.developer_tools);
  auto guard = std::make_shared<Guard>(view, std::move(options));
  Guard* raw = guard.get();
  g_object_set_data_full(G_OBJECT(view), kGuardKey, new std::shared_ptr<Guard>(std::move(guard)),
                         +[](gpointer p) { delete static_cast<std::shared_ptr<Guard>*>(p); });
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), raw);
  g_signal_connect(view, "create", G_CALLBACK(on_create), raw);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), raw);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), raw);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), raw);
  raw->prepare();
}

namespace {

// A handler that fails later than this did start, and what it opened is the user's now.
constexpr auto kEndsAtOnce = std::chrono::seconds(10);

// What the log says of a URL handed on: the scheme and host, never the path or what follows.
std::string scheme_and_host(const std::string& url) {
  const char* scheme = g_uri_peek_scheme(url.c_str());
  GOwned<GUri, g_uri_unref> parsed(g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr));
  const char* host = parsed ? g_uri_get_host(parsed.get()) : nullptr;
  std::string out = scheme ? std::string(scheme) + ":" : std::string("(no scheme)");
  if (host != nullptr && *host != '\0') out += std::string("//") + host;
  return out;
}

}  // namespace

void hand_off(std::string_view url, HandOffFailed failed) {
  const std::optional<std::string> handed = desktop_url(url);
  if (!handed) return;
  const std::string& text = *handed;
  const std::string where = scheme_and_host(text);
  log::event("handing a link to the desktop: " + where);
  const auto started_at = std::chrono::steady_clock::now();
  // As every child of the shell is started; the URL is one argument and begins with its scheme,
  // so it cannot pass for an option.
  auto started = process::start_watched(
      {.program = "xdg-open", .args = {text}, .in = process::Stream::Null,
       .out = process::Stream::Null},
      [text, where, started_at, failed](process::ExitStatus status) {
        if (status && *status == 0) return;
        if (std::chrono::steady_clock::now() - started_at > kEndsAtOnce) return;
        log::failure("the desktop could not open a link (" + where + "): xdg-open " +
                     (status ? "ended with status " + std::to_string(*status)
                             : std::string("was ended by a signal")));
        if (failed) failed(text);
      });
  if (started) return;
  // No xdg-open here: GIO chooses the handler itself.
  GErrorOut error;
  if (g_app_info_launch_default_for_uri(text.c_str(), nullptr, error.out())) return;
  log::failure("no handler could start for a link (" + where + "): xdg-open: " + started.error() +
               "; " + std::string(error.message()));
  if (failed) failed(text);
}

void on_hand_off_failure(WebKitWebView* view, HandOffFailed failed) {
  auto* guard = static_cast<std::shared_ptr<Guard>*>(g_object_get_data(G_OBJECT(view), kGuardKey));
  if (guard != nullptr && *guard) (*guard)->on_hand_off_failure(std::move(failed));
}

void prune_context_menu(WebKitContextMenu* menu, bool developer_tools) {
  constexpr std::array kNewWindows = {
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW,
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW,
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW,
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW,
  };
  // Collected first: removing an item changes the list being walked.
  std::vector<WebKitContextMenuItem*> unwanted;
  for (GList* node = webkit_context_menu_get_items(menu); node; node = node->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(node->data);
    const WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(item);
    const bool new_window = std::ranges::find(kNewWindows, action) != kNewWindows.end();
    if (new_window || (!developer_tools && action == WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT))
      unwanted.push_back(item);
  }
  for (WebKitContextMenuItem* item : unwanted) webkit_context_menu_remove(menu, item);
}

}  // namespace shell::navigation
