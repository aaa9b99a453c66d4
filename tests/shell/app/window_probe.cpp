// Drives the shell core in a real GTK + WebKit run: window creation and its refusals, init
// scripts per frame kind across a reload, the local origin's answers, and an exit request from
// another thread. Exits 42 when every check held (through that exit request), 1 on the first
// failure, so neither a crash nor a normal window close passes.

#include <brotli/encode.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>

#include "shell/app/app.h"
#include "shell/support/gobject.h"

namespace {

constexpr int kSuccess = 42;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "FAIL: %s\n", what.c_str());
  std::fflush(stderr);
  _exit(1);
}

void check(bool ok, const std::string& what) {
  if (!ok) fail(what);
}

std::string compress(std::string_view text) {
  std::string out(BrotliEncoderMaxCompressedSize(text.size()) + 16, '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, 22, BROTLI_MODE_TEXT, text.size(),
                             reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    fail("compressing a fixture");
  }
  out.resize(size);
  return out;
}

// Static storage: the asset table holds views into these.
const std::string kFramesPage =
    compress("<!doctype html>\n<html><body><iframe src=\"/child.html\"></iframe></body></html>\n");
const std::string kChildPage = compress("<!doctype html>\n<p>child</p>\n");

// What every document of the top frame must show: each script ran exactly once in it, and the
// iframe got only the all-frames script.
constexpr const char* kProbeScript =
    "JSON.stringify({top: window.__top ?? null, all: window.__all ?? null,"
    " childTop: frames[0].__top ?? null, childAll: frames[0].__all ?? null})";
constexpr const char* kExpected = R"({"top":1,"all":1,"childTop":null,"childAll":1})";

enum class Step { FirstLoad, Reload, MissingPath, OtherHost, Done };

struct Probe {
  shell::AppHandle app;
  WebKitWebView* view = nullptr;
  Step step = Step::FirstLoad;
};

void evaluate_and_then(Probe* probe, void (*next)(Probe*)) {
  struct Pending {
    Probe* probe;
    void (*next)(Probe*);
  };
  webkit_web_view_evaluate_javascript(
      probe->view, kProbeScript, -1, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
        shell::GErrorOut error;
        auto value = shell::GRef<JSCValue>::adopt(webkit_web_view_evaluate_javascript_finish(
            WEBKIT_WEB_VIEW(source), result, error.out()));
        check(value && !error, "evaluating the probe: " + std::string(error.message()));
        shell::GCharPtr text(jsc_value_to_string(value.get()));
        check(std::string(text.get()) == kExpected,
              std::string("scripts per frame: got ") + text.get() + ", want " + kExpected);
        pending->next(pending->probe);
      },
      new Pending{probe, next});
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* probe = static_cast<Probe*>(data);
  if (event != WEBKIT_LOAD_FINISHED) return;
  switch (probe->step) {
    case Step::FirstLoad:
      evaluate_and_then(probe, +[](Probe* p) {
        p->step = Step::Reload;
        webkit_web_view_reload(p->view);
      });
      break;
    case Step::Reload:
      evaluate_and_then(probe, +[](Probe* p) {
        p->step = Step::MissingPath;
        webkit_web_view_load_uri(p->view, "talvo://localhost/missing.html");
      });
      break;
    case Step::MissingPath:
    case Step::OtherHost:
      // A failed load also finishes; the failure handler has moved on already.
      break;
    case Step::Done:
      break;
  }
  (void)view;
}

gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent, gchar* uri, GError* error,
                        gpointer data) {
  auto* probe = static_cast<Probe*>(data);
  const std::string message = error ? error->message : "";
  switch (probe->step) {
    case Step::MissingPath:
      check(message.starts_with("not found: talvo://localhost/missing.html"),
            "missing path: " + message);
      probe->step = Step::OtherHost;
      webkit_web_view_load_uri(view, "talvo://elsewhere/frames.html");
      break;
    case Step::OtherHost: {
      check(message.starts_with("not found: talvo://elsewhere"), "other host: " + message);
      probe->step = Step::Done;
      // The exit request comes from another thread and must still end the loop with its code.
      shell::AppHandle app = probe->app;
      std::thread([app] {
        if (!app.request_exit(kSuccess)) fail("request_exit from a thread answered false");
      }).detach();
      break;
    }
    default:
      fail(std::string("unexpected load failure of ") + uri + ": " + message);
  }
  return TRUE;
}

}  // namespace

// The start-up paths that end without a running window.
int run_start_mode(std::string_view mode) {
  shell::Context context;
  shell::Builder builder;
  std::string want;
  if (mode == "setup-error") {
    builder.setup([](shell::App&) -> std::expected<void, std::string> {
      return std::unexpected("boom");
    });
    want = "Failed to setup app: error encountered during setup hook: boom";
  } else if (mode == "setup-throws") {
    builder.setup([](shell::App&) -> std::expected<void, std::string> {
      throw std::runtime_error("thrown");
    });
    want = "Failed to setup app: error encountered during setup hook: thrown";
  } else if (mode == "bad-icon") {
    static const std::uint8_t small[16] = {};
    context.default_icon.rgba = small;
    want = "error while running talvo desktop shell: the default icon must be 32 x 32 RGBA "
           "(4096 bytes), not 16 bytes";
  } else if (mode == "idle-hook") {
    // A hook that opens nothing: the loop has nothing to keep it, and the process ends with 0.
    builder.setup([](shell::App&) -> std::expected<void, std::string> { return {}; });
  } else {
    fail("unknown mode");
  }
  shell::StartFailure failure = std::move(builder).run(std::move(context));
  check(failure.message() == want, "start failure: got \"" + failure.message() + "\"");
  return kSuccess;
}

int main(int argc, char** argv) {
  if (argc == 2) return run_start_mode(argv[1]);
  shell::Context context;
  context.config.product_name = "probe";
  // A grey square: the window must carry it.
  static std::uint8_t icon[32 * 32 * 4];
  for (std::size_t i = 0; i < sizeof icon; ++i) icon[i] = (i % 4 == 3) ? 255 : 128;
  context.default_icon.rgba = icon;
  context.assets = {{"/frames.html", kFramesPage}, {"/child.html", kChildPage}};

  static Probe probe;
  shell::Builder builder;
  builder.invoke_handler([](shell::Invocation&) { return false; });
  builder.setup([](shell::App& app) -> std::expected<void, std::string> {
    probe.app = app.handle();
    check(app.put_value(std::make_shared<int>(5)), "first value of a type");
    check(!app.put_value(std::make_shared<int>(6)), "second value of a type is refused");
    check(*app.handle().value<int>() == 5, "the first value stays");

    shell::WindowDescription d;
    d.label = "w";
    d.content = shell::LocalAsset{"frames.html"};
    d.title = "probe";
    d.inner_size = {640, 480};
    d.min_inner_size = shell::Size{320, 240};
    d.init_scripts = {{"window.__top = (window.__top || 0) + 1;", shell::Frames::TopOnly},
                      {"window.__all = (window.__all || 0) + 1;", shell::Frames::All}};
    auto window = app.create_window(d);
    if (!window) return std::unexpected(window.error());
    check(window->label == "w" && window->window && window->webview, "window handle");
    check(gtk_window_get_icon(window->window) != nullptr, "the default icon is set");
    check(std::string(gtk_window_get_title(window->window)) == "probe", "title");
    // Without an identifier there is nothing to name a data directory by: nothing is kept.
    check(webkit_website_data_manager_is_ephemeral(webkit_web_context_get_website_data_manager(
              webkit_web_view_get_context(window->webview))),
          "website data without an identifier is not kept");

    auto again = app.create_window(d);
    check(!again && again.error() == "a window with the label \"w\" already exists",
          "a second window with the same label is refused");

    probe.view = window->webview;
    g_signal_connect(probe.view, "load-changed", G_CALLBACK(on_load_changed), &probe);
    g_signal_connect(probe.view, "load-failed", G_CALLBACK(on_load_failed), &probe);
    g_timeout_add_seconds(60, +[](gpointer) -> gboolean { fail("timed out"); }, nullptr);
    return {};
  });
  shell::StartFailure failure = std::move(builder).run(std::move(context));
  fail("run returned: " + failure.message());
}
