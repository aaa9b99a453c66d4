#include "shell/navigation/permissions.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <memory>
#include <vector>

#include "shell/support/gobject.h"

namespace shell::permissions {
namespace {

using Origin = GOwned<WebKitSecurityOrigin, webkit_security_origin_unref>;

// The origins that may notify from the start, named one by one: the engine reports them as
// "granted" to their pages. Pages on other hosts of the panel domain, which no list can name
// ahead, are granted when they ask (on_permission_request).
std::vector<Origin> named_origins(const navigation::Trust& trust, const std::string& local_scheme) {
  std::vector<Origin> origins;
  origins.emplace_back(webkit_security_origin_new(local_scheme.c_str(), "localhost", 0));
  for (const url::Pattern& pattern : trust.own) {
    auto rule = navigation::prefix_rule(pattern);
    if (!rule || rule->subdomains) continue;
    const auto port = rule->port.empty() ? 0 : static_cast<guint16>(std::atoi(rule->port.c_str()));
    origins.emplace_back(webkit_security_origin_new(rule->scheme.c_str(), rule->host.c_str(), port));
  }
  return origins;
}

std::string origin_text(WebKitSecurityOrigin* origin) {
  GCharPtr text(origin ? webkit_security_origin_to_string(origin) : nullptr);
  return text ? std::string(text.get()) : std::string();
}

struct Permissions {
  navigation::Trust trust;
  std::string local_scheme;
  std::vector<std::string> named;  // named_origins() as text
  GtkWindow* window;               // holds the view, and so outlives it

  bool own(std::string_view url) const {
    return navigation::judge(trust, url, local_scheme) == navigation::Verdict::Own;
  }
};

// What every web process of the context is told before it starts. The list is the union over
// the context's windows.
constexpr const char* kNamedKey = "talvo-notification-origins";

void on_initialize_notification_permissions(WebKitWebContext* context, gpointer) noexcept {
  auto* named = static_cast<std::vector<std::string>*>(g_object_get_data(G_OBJECT(context), kNamedKey));
  if (!named) return;
  std::vector<Origin> origins;
  GList* allowed = nullptr;
  for (const std::string& text : *named) {
    origins.emplace_back(webkit_security_origin_new_for_uri(text.c_str()));
    if (origins.back()) allowed = g_list_prepend(allowed, origins.back().get());
  }
  webkit_web_context_initialize_notification_permissions(context, allowed, nullptr);
  g_list_free(allowed);
}

void name_origins(WebKitWebContext* context, const std::vector<std::string>& named) {
  auto* list = static_cast<std::vector<std::string>*>(g_object_get_data(G_OBJECT(context), kNamedKey));
  if (!list) {
    list = new std::vector<std::string>();
    g_object_set_data_full(G_OBJECT(context), kNamedKey, list,
                           +[](gpointer p) { delete static_cast<std::vector<std::string>*>(p); });
    g_signal_connect(context, "initialize-notification-permissions",
                     G_CALLBACK(on_initialize_notification_permissions), nullptr);
  }
  for (const std::string& text : named) {
    if (std::ranges::find(*list, text) == list->end()) list->push_back(text);
  }
}

// The view's data holds the Permissions; handlers go in dispose, data only in finalize.
const Permissions& of(gpointer data) { return *static_cast<const Permissions*>(data); }

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request,
                               gpointer data) noexcept {
  bool allow = false;
  try {
    // The engine does not say which frame asks, but it refuses a frame of another origin than
    // the main frame's before asking here: the main frame's page answers for the asker.
    const char* uri = webkit_web_view_get_uri(view);
    allow = WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request) && uri && of(data).own(uri);
  } catch (const std::exception&) {
  }
  if (allow) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

gboolean on_query_permission_state(WebKitWebView*, WebKitPermissionStateQuery* query,
                                   gpointer data) noexcept {
  WebKitPermissionState state = WEBKIT_PERMISSION_STATE_DENIED;
  try {
    const Permissions& permissions = of(data);
    const std::string origin =
        origin_text(webkit_permission_state_query_get_security_origin(query));
    const char* name = webkit_permission_state_query_get_name(query);
    if (name && std::string_view(name) == "notifications" && !origin.empty()) {
      if (std::ranges::find(permissions.named, origin) != permissions.named.end()) {
        state = WEBKIT_PERMISSION_STATE_GRANTED;
      } else if (permissions.own(origin + "/")) {
        state = WEBKIT_PERMISSION_STATE_PROMPT;  // granted when it asks
      }
    }
  } catch (const std::exception&) {
  }
  webkit_permission_state_query_finish(query, state);
  return TRUE;
}

void on_notification_clicked(WebKitNotification*, gpointer window) noexcept {
  gtk_window_present(GTK_WINDOW(window));
}

gboolean on_show_notification(WebKitWebView*, WebKitNotification* notification,
                              gpointer data) noexcept {
  // Tied to the window: should it go first, the handler goes with it.
  g_signal_connect_object(notification, "clicked", G_CALLBACK(on_notification_clicked),
                          of(data).window, GConnectFlags{});
  return FALSE;  // the engine posts it to the desktop's notification service
}

}  // namespace

void attach(WebKitWebView* view, GtkWindow* window, const navigation::Trust& trust,
            const std::string& local_scheme) {
  auto permissions = std::make_unique<Permissions>(Permissions{trust, local_scheme, {}, window});
  for (const Origin& origin : named_origins(trust, local_scheme)) {
    if (std::string text = origin_text(origin.get()); !text.empty())
      permissions->named.push_back(std::move(text));
  }
  name_origins(webkit_web_view_get_context(view), permissions->named);
  Permissions* raw = permissions.get();
  g_object_set_data_full(G_OBJECT(view), "talvo-permissions", permissions.release(),
                         +[](gpointer p) { delete static_cast<Permissions*>(p); });
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), raw);
  g_signal_connect(view, "query-permission-state", G_CALLBACK(on_query_permission_state), raw);
  g_signal_connect(view, "show-notification", G_CALLBACK(on_show_notification), raw);
}

}  // namespace shell::permissions
