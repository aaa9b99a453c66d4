// Round-trip latency of a page call that does nothing, in a real web view: the shell's
// __TALVO_SHELL__.invoke next to the bare script-message-with-reply round trip and a bare
// private-world relay of the same design (answered as a reply value, and as the shell answers,
// through the reply's error message). Prints one JSON object of figures on stdout.
//
// Two clocks: the page times batches of sequential awaited calls (its clock is coarse), and
// the host stamps every call's arrival; between two sequential calls lies exactly one round
// trip, so the arrival gaps give a per-call distribution at microsecond resolution.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/acl/acl.h"
#include "shell/core/context.h"
#include "shell/ipc/ipc.h"
#include "shell/ipc/router.h"
#include "tests/support/windowless_host.h"

extern const std::string_view kBenchPage;

namespace {

using nlohmann::json;

// The bare relay: what the shell's relay does, minus everything that is not the transport.
constexpr const char* kBareRelay = R"JS(
(() => {
  const h = window.webkit.messageHandlers.barerelay;
  addEventListener('bench:call', (e) => {
    h.postMessage(location.href + '\n' + e.detail).then(
        (r) => dispatchEvent(new CustomEvent('bench:reply', { detail: r })));
  }, true);
})();
)JS";
constexpr const char* kBareWorld = "bench-bare-relay";

// The same, answered through the reply's error message, the way the shell answers.
constexpr const char* kBareErrorRelay = R"JS(
(() => {
  const h = window.webkit.messageHandlers.barerelayerr;
  addEventListener('bench:call-err', (e) => {
    h.postMessage(location.href + '\n' + e.detail).then(
        () => {}, (r) => dispatchEvent(new CustomEvent('bench:reply-err', { detail: r.message })));
  }, true);
})();
)JS";
constexpr const char* kBareErrorWorld = "bench-bare-error-relay";

struct Arrivals {
  std::map<std::string, std::vector<double>> gaps_us;  // per method
  std::string current;
  gint64 last = 0;

  void mark(std::string method) {
    current = std::move(method);
    last = 0;
  }
  void arrived() {
    const gint64 now = g_get_monotonic_time();
    if (!current.empty() && last != 0) gaps_us[current].push_back(static_cast<double>(now - last));
    last = now;
  }
};

Arrivals arrivals;
GMainLoop* loop = nullptr;
std::string result;

using MessageHandler = gboolean (*)(WebKitUserContentManager*, JSCValue*,
                                    WebKitScriptMessageReply*, gpointer);

// Message handler `name`, in `world` (the page's own when null), answered by `on_message`.
void handle(WebKitUserContentManager* manager, const char* name, const char* world,
            MessageHandler on_message) {
  const std::string signal = std::string("script-message-with-reply-received::") + name;
  g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_message), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, name, world);
}

// `source` in `world` of every frame, at document start.
void add_world_script(WebKitUserContentManager* manager, const char* source, const char* world) {
  WebKitUserScript* script = webkit_user_script_new_for_world(
      source, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      world, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

// The references' answer, a constant: as a reply value, or as the reply's error message.
gboolean answer_as_value(WebKitUserContentManager*, JSCValue* value,
                         WebKitScriptMessageReply* reply, gpointer) {
  arrivals.arrived();
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), "1\nnull");
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}
// The floor for a large argument: the page's value answered with itself.
gboolean answer_with_the_value(WebKitUserContentManager*, JSCValue* value,
                               WebKitScriptMessageReply* reply, gpointer) {
  webkit_script_message_reply_return_value(reply, value);
  return TRUE;
}
gboolean answer_as_error_message(WebKitUserContentManager*, JSCValue*,
                                 WebKitScriptMessageReply* reply, gpointer) {
  arrivals.arrived();
  webkit_script_message_reply_return_error_message(reply, "1\nnull");
  return TRUE;
}

// The page names the method whose calls follow (empty: none), and reports its figures last.
gboolean take_mark(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply*,
                   gpointer) {
  char* text = jsc_value_to_string(value);
  arrivals.mark(text);
  g_free(text);
  return FALSE;
}
gboolean take_report(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply*,
                     gpointer) {
  char* text = jsc_value_to_string(value);
  result = text;
  g_free(text);
  g_main_loop_quit(loop);
  return FALSE;
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  GInputStream* stream = g_memory_input_stream_new_from_data(
      kBenchPage.data(), static_cast<gssize>(kBenchPage.size()), nullptr);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(kBenchPage.size()),
                                   "text/html");
  g_object_unref(stream);
}

json percentiles(std::vector<double> v) {
  if (v.empty()) return nullptr;
  std::sort(v.begin(), v.end());
  auto at = [&](double q) { return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))]; };
  return json{{"n", v.size()}, {"p50", at(0.5)}, {"p99", at(0.99)}, {"min", v.front()}};
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  const std::string query = argc > 1 ? argv[1] : "";

  // The shell's path: interface and relay, router with the real access check over a policy
  // that lets the local page call "noop", and a handler that answers at once.
  shell::Context context;
  context.policy.allowed["noop"].push_back(shell::acl::Grant{std::nullopt, {"main"}, {}});
  shell::ipc::Router router(
      [](shell::Invocation& inv) {
        if (inv.name() != "noop") return false;
        inv.resolve_json("null");
        return true;
      },
      shell::AppHandle(std::make_shared<talvo_test::WindowlessHost>(std::move(context))));

  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  shell::ipc::attach(manager, shell::ipc::Endpoint{"talvo", [&router](shell::ipc::Call call) {
                                                     arrivals.arrived();
                                                     router.route(std::move(call), "main");
                                                   }});

  // The references, and the page's marks and report.
  handle(manager, "bare", nullptr, answer_as_value);
  handle(manager, "echo", nullptr, answer_with_the_value);
  add_world_script(manager, kBareRelay, kBareWorld);
  handle(manager, "barerelay", kBareWorld, answer_as_value);
  add_world_script(manager, kBareErrorRelay, kBareErrorWorld);
  handle(manager, "barerelayerr", kBareErrorWorld, answer_as_error_message);
  handle(manager, "mark", nullptr, take_mark);
  handle(manager, "report", nullptr, take_report);

  webkit_web_context_register_uri_scheme(webkit_web_context_get_default(), "talvo", serve,
                                         nullptr, nullptr);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager",
                                            manager, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  const std::string page = "talvo://localhost/bench.html" + query;
  webkit_web_view_load_uri(view, page.c_str());

  loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);

  auto page_figures = json::parse(result, nullptr, false);
  if (page_figures.is_discarded() || page_figures.contains("error")) {
    std::fprintf(stderr, "bench page failed: %s\n", result.c_str());
    return 1;
  }
  json out;
  for (const char* method : {"bare", "relay", "relayerr", "shell", "shellraw"}) {
    std::vector<double> batch_us;
    for (const auto& ms : page_figures["samples"][method]) batch_us.push_back(ms.get<double>() * 1000);
    out["batches_us"][method] = percentiles(batch_us);
    out["per_call_us"][method] = percentiles(arrivals.gaps_us[method]);
  }
  for (auto& [name, samples] : page_figures["large"].items()) {
    std::vector<double> ms;
    for (const auto& s : samples) ms.push_back(s.get<double>());
    out["large_1mib_ms"][name] = percentiles(ms);
  }
  out["page_has_toBase64"] = page_figures["toBase64"];
  std::printf("%s\n", out.dump(2).c_str());
  gtk_widget_destroy(window);
  g_object_unref(manager);
  return 0;
}
