// The page interface, relay and message handler in a real web view, with an endpoint of the
// test's own in place of the router: what arrives natively, what the page gets back, who a
// frame is judged to be, and that page script cannot reach or bend the channel.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/ipc/ipc.h"

namespace {

using nlohmann::json;

// Pages by URL, served under the schemes "talvo" (the local one) and "elsewhere".
std::map<std::string, std::string>& pages() {
  static std::map<std::string, std::string> p;
  return p;
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  const auto it = pages().find(webkit_uri_scheme_request_get_uri(request));
  if (it == pages().end()) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such page");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_data(
      g_strdup(it->second.c_str()), static_cast<gssize>(it->second.size()), g_free);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(it->second.size()),
                                   "text/html");
  g_object_unref(stream);
}

struct Seen {
  std::string name;
  shell::Payload payload;
  shell::acl::CallingContext caller;
};

class Transport : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    gtk_init(nullptr, nullptr);
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, "talvo", serve, nullptr, nullptr);
    webkit_web_context_register_uri_scheme(context, "elsewhere", serve, nullptr, nullptr);
    manager_ = webkit_user_content_manager_new();
    shell::ipc::attach(manager_, shell::ipc::Endpoint{"talvo", on_call, may_listen});
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", manager_,
                                         nullptr));
    shell::ipc::watch_navigation(view_);
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show_all(window_);
  }
  static void TearDownTestSuite() {
    gtk_widget_destroy(window_);
    g_object_unref(manager_);
  }
  void SetUp() override {
    seen_.clear();
    held_.clear();
  }

  // Who may listen, as an access policy would have it: the local origin and panel.example.
  static std::expected<void, std::string> may_listen(const shell::acl::CallingContext& caller) {
    if (caller.local || caller.url.starts_with("elsewhere://panel.example/")) return {};
    return std::unexpected(std::string("Command event.listen not allowed by ACL"));
  }

  // What the native side does with a call: a few commands of the test's own.
  static void on_call(shell::ipc::Call call) {
    seen_.push_back(Seen{call.name, call.payload, call.caller});
    const json* args = std::get_if<json>(&call.payload);
    if (call.name == "echo") {
      if (args) {
        call.reply.send({true, args->dump()});
      } else {
        const auto& bytes = std::get<shell::Bytes>(call.payload);
        call.reply.send({true, json(bytes).dump()});
      }
    } else if (call.name == "whoami") {
      call.reply.send({true, json{{"local", call.caller.local}, {"url", call.caller.url}}.dump()});
    } else if (call.name == "large") {
      call.reply.send({true, json(std::string(1 << 20, 'x') + "\n\"\u00e9").dump()});
    } else if (call.name == "not_utf8") {
      call.reply.send({true, "\"a\xFF\xC3" "b\""});
    } else if (call.name == "nul") {
      call.reply.send({true, std::string("\"a\0b\"", 5)});
    } else if (call.name == "fail") {
      call.reply.send({false, json("it failed").dump()});
    } else if (call.name == "hold") {
      held_.push_back(std::move(call));
    } else if (call.name == "drop") {
      // Let go of the call unanswered.
    } else if (call.name == "event.listen") {
      auto allowed = may_listen(call.caller);
      call.reply.send(allowed ? shell::Answer{true, json(++listen_ids_).dump()}
                         : shell::Answer{false, json(allowed.error()).dump()});
    } else if (call.name == "event.unlisten") {
      call.reply.send({true, "null"});
    } else if (call.name == "event.emit" && args) {
      shell::ipc::deliver_event(view_, args->at("event").get<std::string>(),
                                args->at("payload").dump());
      call.reply.send({true, "null"});
    } else {
      call.reply.send({false, json("unknown " + call.name).dump()});
    }
  }

  // Loads `url` and waits for the load to finish.
  static void load(const std::string& url) {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    const gulong id = g_signal_connect(view_, "load-changed",
        G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
          if (event == WEBKIT_LOAD_FINISHED) g_main_loop_quit(static_cast<GMainLoop*>(data));
        }), loop);
    webkit_web_view_load_uri(view_, url.c_str());
    g_main_loop_run(loop);
    g_signal_handler_disconnect(view_, id);
    g_main_loop_unref(loop);
  }

  // Runs the body of an async function in the page world of the main frame and gives back
  // JSON.stringify of what it resolved with, or the text of what it threw.
  static std::string run(const std::string& body) {
    struct Wait {
      GMainLoop* loop;
      std::string result;
    } wait{g_main_loop_new(nullptr, FALSE), {}};
    const std::string wrapped =
        "try { return JSON.stringify(await (async () => {" + body + "})()); }"
        " catch (e) { return 'threw ' + JSON.stringify(e); }";
    webkit_web_view_call_async_javascript_function(
        view_, wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          auto* w = static_cast<Wait*>(data);
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
              WEBKIT_WEB_VIEW(source), result, &error);
          if (error) {
            w->result = std::string("error ") + error->message;
            g_error_free(error);
          } else {
            char* text = jsc_value_to_string(value);
            w->result = text;
            g_free(text);
            g_object_unref(value);
          }
          g_main_loop_quit(w->loop);
        },
        &wait);
    g_main_loop_run(wait.loop);
    g_main_loop_unref(wait.loop);
    return wait.result;
  }

  // Lets the loop run until `done` holds or about five seconds pass.
  template <class F>
  static bool spin_until(F done) {
    const gint64 end = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
    while (!done() && g_get_monotonic_time() < end) g_main_context_iteration(nullptr, FALSE);
    return done();
  }

  static inline WebKitUserContentManager* manager_ = nullptr;
  static inline WebKitWebView* view_ = nullptr;
  static inline GtkWidget* window_ = nullptr;
  static inline std::vector<Seen> seen_;
  static inline std::vector<shell::ipc::Call> held_;
  static inline int listen_ids_ = 0;
};

constexpr const char* kLocalPage = "talvo://localhost/index.html";

TEST_F(Transport, InterfaceIsFixedBeforePageScriptsAndPageWorldHasNoHandler) {
  pages()[kLocalPage] =
      "<script>window.early = typeof window.__TALVO_SHELL__;"
      "try { window.__TALVO_SHELL__ = 1; } catch (e) {}"
      "try { delete window.__TALVO_SHELL__; } catch (e) {}</script>";
  load(kLocalPage);
  EXPECT_EQ(run("return [window.early, typeof window.__TALVO_SHELL__.invoke,"
                " Object.isFrozen(window.__TALVO_SHELL__), typeof window.webkit,"
                " Object.getOwnPropertyDescriptor(window, '__TALVO_SHELL__').configurable];"),
            R"(["object","function",true,"undefined",false])");
}

TEST_F(Transport, ResultsFailuresAndArgumentsCrossBothWays) {
  pages()[kLocalPage] = "<p>local</p>";
  load(kLocalPage);
  struct Case {
    const char* call;
    const char* page_sees;
  } cases[] = {
      {"invoke('echo', {text: 'سلام', n: 1.5, list: [null, true]})",
       R"({"list":[null,true],"n":1.5,"text":"سلام"})"},
      {"invoke('echo')", "{}"},
      {"invoke('echo', 'a string')", R"("a string")"},
      {"invoke('echo', new Uint8Array([0, 1, 254, 255]))", "[0,1,254,255]"},
      {"invoke('echo', new Uint8Array([7, 8, 9]).buffer)", "[7,8,9]"},
      {"invoke('echo', new Uint8Array(0))", "[]"},
      // Only those two are byte bodies; other objects go as their JSON.
      {"invoke('echo', new Int8Array([1, -1]))", R"({"0":1,"1":-1})"},
      {"invoke('echo', new Date(0))", R"("1970-01-01T00:00:00.000Z")"},
      // Half a surrogate pair has no UTF-8 form: it arrives as U+FFFD.
      {"invoke('echo', {s: 'w\\ud83d'})", "{\"s\":\"w\xEF\xBF\xBD\"}"},
      {"invoke('echo', {s: '\\u2028\\u0000\"'})", "{\"s\":\"\xE2\x80\xA8\\u0000\\\"\"}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run(std::string("return await __TALVO_SHELL__.") + c.call + ";"), c.page_sees)
        << c.call;
  }
  EXPECT_EQ(run("return await __TALVO_SHELL__.invoke('fail', {});"), R"(threw "it failed")");
  // Answers the shell writes with care: a large one, one whose handler wrote bytes that are not
  // UTF-8 (they become U+FFFD), and one with a raw NUL, which is no JSON and which the page
  // refuses, but which still settles the call.
  EXPECT_EQ(run("const r = await __TALVO_SHELL__.invoke('large');"
                "return [r.length, r.slice(-3), r.slice(0, 2)];"),
            json::array({(1 << 20) + 3, "\n\"\u00e9", "xx"}).dump());
  EXPECT_EQ(run("return await __TALVO_SHELL__.invoke('not_utf8');"),
            json("a\uFFFD\uFFFDb").dump());
  EXPECT_EQ(run("return await __TALVO_SHELL__.invoke('nul');"),
            R"(threw "malformed answer from the shell")");
  // Arguments that are no JSON value fail on the page, and nothing reaches the shell.
  seen_.clear();
  EXPECT_EQ(run("const a = {}; a.self = a; return await __TALVO_SHELL__.invoke('echo', a);")
                .rfind("threw \"invalid args: ", 0),
            0u);
  EXPECT_EQ(run("return await __TALVO_SHELL__.invoke('echo', () => 1);"),
            R"(threw "invalid args: expected a JSON value, a Uint8Array or an ArrayBuffer")");
  EXPECT_TRUE(seen_.empty());
}

TEST_F(Transport, NativeSideSeesNameAndPayloadAsSent) {
  pages()[kLocalPage] = "<p>local</p>";
  load(kLocalPage);
  run("await __TALVO_SHELL__.invoke('tts_speak ', {text: 'x'}).catch(() => null);"
      "await __TALVO_SHELL__.invoke('echo', new Uint8Array([1, 2]));");
  ASSERT_EQ(seen_.size(), 2u);
  EXPECT_EQ(seen_[0].name, "tts_speak ");
  EXPECT_EQ(std::get<json>(seen_[0].payload), (json{{"text", "x"}}));
  EXPECT_EQ(std::get<shell::Bytes>(seen_[1].payload), (shell::Bytes{1, 2}));
  EXPECT_TRUE(seen_[0].caller.local);
}

TEST_F(Transport, FramesAreJudgedByTheirOwnUrl) {
  const std::string top = "elsewhere://panel.example/top.html";
  const std::string inner = "talvo://localhost/inner.html";
  // A remote page embedding a local one, and a local one embedding a remote one: each frame's
  // calls carry that frame's own URL.
  pages()[inner] =
      "<script>__TALVO_SHELL__.invoke('whoami').then((r) => parent.postMessage(r, '*'));"
      "</script>";
  pages()[top] = "<iframe src='" + inner + "'></iframe>";
  pages()[kLocalPage] = "<iframe src='elsewhere://other.example/frame.html'></iframe>";
  pages()["elsewhere://other.example/frame.html"] =
      "<script>__TALVO_SHELL__.invoke('whoami').then((r) => parent.postMessage(r, '*'));"
      "</script>";

  const std::string wait_for_frame =
      "if (!window.got) window.got = new Promise((r) => addEventListener('message',"
      " (e) => r(e.data)));";
  pages()[top] = "<script>" + wait_for_frame + "</script>" + pages()[top];
  pages()[kLocalPage] = "<script>" + wait_for_frame + "</script>" + pages()[kLocalPage];

  load(top);
  EXPECT_EQ(run("return [await window.got, await __TALVO_SHELL__.invoke('whoami')];"),
            json::array({{{"local", true}, {"url", inner}}, {{"local", false}, {"url", top}}})
                .dump());
  load(kLocalPage);
  EXPECT_EQ(run("return [await window.got, await __TALVO_SHELL__.invoke('whoami')];"),
            json::array({{{"local", false}, {"url", "elsewhere://other.example/frame.html"}},
                         {{"local", true}, {"url", kLocalPage}}})
                .dump());
}

TEST_F(Transport, PageScriptCannotForgeTheCallerOrInterceptTheChannel) {
  const std::string page = "elsewhere://panel.example/forge.html";
  pages()[page] = "<p>remote</p>";
  load(page);
  // A hand-made relay event that claims to be the local page is still judged by the frame.
  EXPECT_EQ(run("return await new Promise((resolve) => {"
                "  addEventListener('talvo-shell:reply', (e) => resolve(e.detail));"
                "  dispatchEvent(new CustomEvent('talvo-shell:call', {detail:"
                "    '77\\nj\\n\"whoami\"\\n{\"url\":\"talvo://localhost/index.html\"}'}));"
                "});"),
            json("77\n1\n" + json{{"local", false}, {"url", page}}.dump()).dump());
  // A malformed one gets a clear failure, not silence.
  EXPECT_EQ(run("return await new Promise((resolve) => {"
                "  addEventListener('talvo-shell:reply', (e) => resolve(e.detail));"
                "  dispatchEvent(new CustomEvent('talvo-shell:call', {detail: '5\\nj\\n42\\n{}'}));"
                "});"),
            json("5\n0\n\"malformed command message: the command name is not a string\"").dump());
  // A raw half surrogate pair, which no JSON.stringify writes, has no UTF-8 form: the call
  // text does not survive conversion and is refused, with an answer all the same.
  EXPECT_EQ(run("return await new Promise((resolve) => {"
                "  addEventListener('talvo-shell:reply', (e) => resolve(e.detail));"
                "  dispatchEvent(new CustomEvent('talvo-shell:call',"
                "    {detail: '6\\nj\\n\"\\ud83d\"\\n{}'}));"
                "});"),
            json("6\n0\n\"malformed command message\"").dump());
  // Replacing the DOM and JSON functions after start changes nothing for the interface.
  EXPECT_EQ(run("const saved = [EventTarget.prototype.dispatchEvent,"
                "  EventTarget.prototype.addEventListener, JSON.stringify, JSON.parse,"
                "  Map.prototype.get];"
                "const seen = [];"
                "EventTarget.prototype.dispatchEvent = function (e) { seen.push(e.type); };"
                "EventTarget.prototype.addEventListener = function () { seen.push('add'); };"
                "JSON.stringify = () => '\"hijacked\"'; JSON.parse = () => 'hijacked';"
                "Map.prototype.get = () => undefined;"
                "let r;"
                "try { r = await __TALVO_SHELL__.invoke('echo', {a: 1}); } finally {"
                "  [EventTarget.prototype.dispatchEvent, EventTarget.prototype.addEventListener,"
                "   JSON.stringify, JSON.parse, Map.prototype.get] = saved; }"
                "return [r, seen];"),
            R"([{"a":1},[]])");
}

TEST_F(Transport, UnansweredAndLateAnswersSettleOnceAndHarmlessly) {
  pages()[kLocalPage] = "<p>local</p>";
  load(kLocalPage);
  EXPECT_EQ(run("return await __TALVO_SHELL__.invoke('drop');"),
            R"(threw "Command drop was not answered")");

  // Answered later, from the loop: the promise settles then, and only the first answer counts.
  run("window.late = __TALVO_SHELL__.invoke('hold', {}); return null;");
  ASSERT_TRUE(spin_until([] { return held_.size() == 1; }));
  auto reply = std::move(held_[0].reply);
  held_.clear();
  reply.send({true, "42"});
  reply.send({true, "43"});
  EXPECT_EQ(run("return await window.late;"), "42");

  // Answered after the page that asked has gone: nothing breaks and the new page works.
  run("__TALVO_SHELL__.invoke('hold', {}); return null;");
  ASSERT_TRUE(spin_until([] { return held_.size() == 1; }));
  pages()["talvo://localhost/next.html"] = "<p>next</p>";
  load("talvo://localhost/next.html");
  held_[0].reply.send({true, "1"});
  held_.clear();
  EXPECT_EQ(run("return await __TALVO_SHELL__.invoke('echo', [1]);"), "[1]");
}

TEST_F(Transport, EventsReachListenersOfThatNameUntilUnlistened) {
  pages()[kLocalPage] = "<p>local</p>";
  load(kLocalPage);
  EXPECT_EQ(run("const got = [];"
                "const off = await __TALVO_SHELL__.listen('talvo://update-progress',"
                "  (e) => got.push(e));"
                "await __TALVO_SHELL__.listen('other', () => got.push('wrong listener'));"
                "await __TALVO_SHELL__.emit('talvo://update-progress', {received: 5, total: 10});"
                "await off();"
                "await __TALVO_SHELL__.emit('talvo://update-progress', 'after unlisten');"
                "return got;"),
            R"([{"event":"talvo://update-progress","payload":{"received":5,"total":10}}])");
  // Names and payloads reach the page exactly, whatever they hold for a script literal.
  EXPECT_EQ(run("const name = 'it\\'s \"q\" \\\\ \\u2028 </script> \u0633';"
                "let got = null;"
                "await __TALVO_SHELL__.listen(name, (e) => { got = e; });"
                "await __TALVO_SHELL__.emit(name, {s: '\\u2028\\u2029\\u0000\\n'});"
                "return [got.event === name, got.payload.s === '\\u2028\\u2029\\u0000\\n'];"),
            "[true,true]");
  // A listener that throws does not keep the next one from its event.
  EXPECT_EQ(run("let second = null;"
                "await __TALVO_SHELL__.listen('x', () => { throw new Error('first'); });"
                "await __TALVO_SHELL__.listen('x', (e) => { second = e.payload; });"
                "await __TALVO_SHELL__.emit('x', [1, 'two']);"
                "return second;"),
            R"([1,"two"])");
}

// A frame page that reports to its parent, by postMessage, every event its listeners get
// (`listen`: through the interface) or that reaches its window at all (otherwise), then says
// it is ready.
std::string frame_page(const std::string& name, bool listen) {
  const std::string tell = "(what) => parent.postMessage({frame: '" + name +
                           "', what: typeof what === 'string' ? what : JSON.stringify(what)}, '*')";
  if (listen) {
    return "<script>const tell = " + tell + ";"
           "__TALVO_SHELL__.listen('x', (e) => tell(e.payload)).then("
           "  () => tell('ready'), (e) => tell('refused: ' + e));</script>";
  }
  return "<script>const tell = " + tell + ";"
         "addEventListener('talvo-shell:event', (e) => tell('saw ' + e.detail), true);"
         "tell('ready');</script>";
}

// The top page's side: what the frames told it, in order, once `expected` messages came or
// two seconds passed.
constexpr const char* kCollect =
    "window.told = [];"
    "addEventListener('message', (e) => window.told.push(e.data.frame + ': ' + e.data.what));"
    "window.collect = async (expected) => {"
    "  for (let i = 0; i < 100 && window.told.length < expected; ++i)"
    "    await new Promise((r) => setTimeout(r, 20));"
    "  await new Promise((r) => setTimeout(r, 100));"
    "  return window.told.splice(0);"
    "};";

TEST_F(Transport, EventsReachEveryFrameThatListenedAndNoOther) {
  pages()["elsewhere://panel.example/a.html"] = frame_page("a", true);
  pages()["elsewhere://panel.example/b.html"] = frame_page("b", false);
  pages()["elsewhere://other.example/c.html"] = frame_page("c", true);
  pages()["elsewhere://other.example/d.html"] = frame_page("d", false);
  pages()[kLocalPage] = std::string("<script>") + kCollect + "</script>"
                        "<iframe src='elsewhere://panel.example/a.html'></iframe>"
                        "<iframe src='elsewhere://panel.example/b.html'></iframe>"
                        "<iframe src='elsewhere://other.example/c.html'></iframe>"
                        "<iframe src='elsewhere://other.example/d.html'></iframe>";
  load(kLocalPage);
  const json ready = json::parse(run("return (await window.collect(4)).sort();"));
  EXPECT_EQ(ready, json::array({"a: ready", "b: ready",
                                "c: refused: Command event.listen not allowed by ACL",
                                "d: ready"}));
  // The top page and the listening frame get both, in order; the frame that never listened,
  // though it could have, and the foreign ones get nothing, not even the relay's DOM event.
  EXPECT_EQ(run("const got = [];"
                "await __TALVO_SHELL__.listen('x', (e) => got.push(e.payload));"
                "await __TALVO_SHELL__.emit('x', 1);"
                "await __TALVO_SHELL__.emit('x', {n: 2});"
                "return [got, await window.collect(2)];"),
            R"([[1,{"n":2}],["a: 1","a: {\"n\":2}"]])");
}

TEST_F(Transport, ADocumentThatReplacedAListeningOneGetsNothing) {
  // The frame listens, then goes to a page of the same origin that does not: that page sees
  // no event, while the top page, which listens, sees it.
  pages()["elsewhere://panel.example/a.html"] =
      "<script>__TALVO_SHELL__.listen('x', () => {}).then(() => {"
      "  location.href = 'elsewhere://panel.example/b.html'; });</script>";
  pages()["elsewhere://panel.example/b.html"] = frame_page("b", false);
  pages()[kLocalPage] = std::string("<script>") + kCollect + "</script>"
                        "<iframe src='elsewhere://panel.example/a.html'></iframe>";
  load(kLocalPage);
  EXPECT_EQ(run("return await window.collect(1);"), R"(["b: ready"])");
  EXPECT_EQ(run("const got = [];"
                "await __TALVO_SHELL__.listen('x', (e) => got.push(e.payload));"
                "await __TALVO_SHELL__.emit('x', 'after');"
                "return [got, await window.collect(0)];"),
            R"([["after"],[]])");

  // A new page in the main frame starts with no subscription; once it listens, each event
  // arrives once. Moving within the same document keeps its subscription.
  pages()["talvo://localhost/next.html"] = "<p>next</p>";
  load("talvo://localhost/next.html");
  EXPECT_EQ(run("const got = [];"
                "addEventListener('talvo-shell:event', (e) => got.push(e.detail), true);"
                "await __TALVO_SHELL__.emit('x', 'before listening');"
                "await __TALVO_SHELL__.listen('x', (e) => got.push(e.payload));"
                "await __TALVO_SHELL__.listen('x', (e) => got.push('second ' + e.payload));"
                "history.pushState(null, '', '/moved.html');"
                "await __TALVO_SHELL__.emit('x', 1);"
                "return [location.href, got];"),
            R"(["talvo://localhost/moved.html",)"
            R"([1,"second 1","[{\"event\":\"x\",\"payload\":1}]"]])");
}

TEST_F(Transport, EventsSentFasterThanTheRelayAsksArriveInOrder) {
  pages()[kLocalPage] = "<p>local</p>";
  load(kLocalPage);
  // Emitted without waiting: most arrive while the relay has no request open, and wait for it.
  EXPECT_EQ(run("const got = [];"
                "await __TALVO_SHELL__.listen('x', (e) => got.push(e.payload));"
                "const sent = [];"
                "for (let i = 0; i < 200; ++i) sent.push(__TALVO_SHELL__.emit('x', i));"
                "await Promise.all(sent);"
                "for (let i = 0; i < 100 && got.length < 200; ++i)"
                "  await new Promise((r) => setTimeout(r, 20));"
                "return got.length === 200 && got.every((n, i) => n === i);"),
            "true");
}

TEST_F(Transport, ADocumentFarBehindLosesWhatWaitedButKeepsListening) {
  pages()[kLocalPage] = "<p>local</p>";
  load(kLocalPage);
  run("window.got = [];"
      "await __TALVO_SHELL__.listen('x', (e) =>"
      "  window.got.push(e.payload.length > 100 ? e.payload.length : e.payload));"
      "return null;");
  // Delivered from native code without letting the page ask again in between: the first goes
  // to the open request, the rest wait, until more than 16 MiB are waiting for this document.
  const std::string mib = json(std::string(1 << 20, 'x')).dump();
  // (The relay asked before the page saw its listen accepted, so its request is open.)
  for (int i = 0; i < 18; ++i) shell::ipc::deliver_event(view_, "x", mib);
  shell::ipc::deliver_event(view_, "x", "\"last\"");
  // Its next request is a new subscription; what came after reaches it.
  run("await new Promise((r) => setTimeout(r, 100)); return null;");
  shell::ipc::deliver_event(view_, "x", "\"new\"");
  EXPECT_EQ(run("for (let i = 0; i < 100 && window.got.at(-1) !== 'new'; ++i)"
                "  await new Promise((r) => setTimeout(r, 20));"
                "return window.got;"),
            json::array({1 << 20, "new"}).dump());
}

}  // namespace
