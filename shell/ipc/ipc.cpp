#include "shell/ipc/ipc.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/support/gobject.h"
#include "shell/ipc/message.h"
#include "text/utf8.h"

namespace shell::ipc {

extern const std::string_view kPageInterfaceScript;
extern const std::string_view kRelayScript;

namespace {

// The message handlers' names, for calls and for requests for events; they exist only in
// kWorld.
constexpr const char* kHandler = "talvo";
constexpr const char* kEventsHandler = "talvoEvents";

// The WebKit end of one reply, answered once with the relay's text and then let go of.
class ScriptReply {
 public:
  ScriptReply() = default;
  ScriptReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(GRef<JSCContext>::ref(context)) {}

  explicit operator bool() const { return reply_ != nullptr; }

  // Nothing when the reply was given already.
  void send(std::string text) {
    if (!reply_) return;
    const auto reply = std::move(reply_);
    // Handlers answer JSON text of their own; should one hold text that is not UTF-8, the
    // page gets U+FFFD in its place, as for results built as values.
    if (!text::is_valid_utf8(text)) text = text::repair_utf8(text);
    // WebKit drops the answer harmlessly when the page that asked is gone.
    if (text.find('\0') == std::string::npos) {
      // Every answer, a successful one too, goes back as the reply's error message: WebKit
      // carries that as plain text, where a reply value is serialised here and deserialised in
      // the page's process, which measured about a tenth of the whole round trip. The relay
      // tells the shell's answer by its id line.
      webkit_script_message_reply_return_error_message(reply.get(), text.c_str());
      return;
    }
    // Text a C string cannot carry whole (never JSON, but the page then gets what was sent).
    GOwned<GBytes, g_bytes_unref> bytes(g_bytes_new_static(text.data(), text.size()));
    GRef<JSCValue> value =
        GRef<JSCValue>::adopt(jsc_value_new_string_from_bytes(context_.get(), bytes.get()));
    webkit_script_message_reply_return_value(reply.get(), value.get());
  }

 private:
  GOwned<WebKitScriptMessageReply, webkit_script_message_reply_unref> reply_;
  GRef<JSCContext> context_;
};

// A failure on the channel for events, which the relay takes as "stop asking".
std::string events_failure(std::string_view text) {
  return encode_answer("", Answer::failure(text));
}

// One document's subscription to events, made by its relay's first request for events.
struct Subscriber {
  std::string token;
  // The relay's open request, answered with the next event; empty between an answer and the
  // relay's next request.
  ScriptReply waiting;
  // The events since the last answer, as the members of a JSON array.
  std::string queued;

  std::string events_answer(std::string_view events) const {
    std::string text = "e\n" + token + "\n[";
    text += events;
    text += ']';
    return text;
  }

  // Keeps `request` open for the next events. Only its relay knows the token, and it asks once
  // at a time; should a request still be open, the older one gets a failure.
  void wait(ScriptReply request) {
    waiting.send(events_failure("a newer request for events took its place"));
    waiting = std::move(request);
  }
};

// Events queued for one document that does not ask again; past this, it is taken to be gone (a
// frame that navigated away, whose requests no signal ends) and its subscription ends. A live
// relay asks again as soon as an answer arrives.
constexpr std::size_t kMaxQueuedEventText = std::size_t{16} << 20;

// What one content manager's handlers keep.
struct Transport {
  Endpoint endpoint;
  CallerCache callers;
  std::vector<Subscriber> subscribers;
  std::uint64_t next_token = 1;

  Transport(Endpoint e) : endpoint(std::move(e)) {}
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;
  // The manager goes with its last web view; a request still open gets an answer all the same.
  ~Transport() {
    for (auto& s : subscribers) s.waiting.send(events_failure("the page's transport has ended"));
  }

  Subscriber* subscriber(std::string_view token) {
    for (auto& s : subscribers) {
      if (s.token == token) return &s;
    }
    return nullptr;
  }

  // Ends the subscription, answering its open request with `why`, so that its relay stops asking.
  void unsubscribe(std::string_view token, std::string_view why) {
    auto it = std::ranges::find(subscribers, token, &Subscriber::token);
    if (it == subscribers.end()) return;
    it->waiting.send(events_failure(why));
    subscribers.erase(it);
  }
};

// The transport of a content manager that attach() was given, or null.
constexpr const char* kTransportKey = "talvo-shell-transport";

Transport* transport_of(WebKitUserContentManager* manager) {
  return manager ? static_cast<Transport*>(g_object_get_data(G_OBJECT(manager), kTransportKey))
                 : nullptr;
}

// Nothing in the two handlers below throws but a failed allocation, which ends the process as
// GLib's own do; what a command's handler throws is answered where the call is routed.
gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) noexcept {
  auto& transport = *static_cast<Transport*>(data);
  ScriptReply out(reply, jsc_value_get_context(value));
  GCharPtr text(jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr);
  if (!text) {
    out.send(encode_answer("", Answer::failure("malformed command message")));
    return TRUE;
  }
  const std::string_view whole(text.get());  // measured once: the arguments may be megabytes
  std::string id(call_id(whole));
  auto call = parse_call(whole, transport.endpoint.local_scheme, &transport.callers);
  if (!call) {
    out.send(encode_answer(id, Answer::failure(call.error())));
    return TRUE;
  }
  text.reset();  // the arguments now live in the payload; do not hold both
  call->reply = Reply(call->name, [out = std::move(out), id = std::move(id)](Answer answer) mutable {
    out.send(encode_answer(id, answer));
  });
  // Unset, the call goes unanswered by anyone, and its reply says so.
  if (transport.endpoint.on_call) transport.endpoint.on_call(std::move(*call));
  return TRUE;
}

gboolean on_event_request(WebKitUserContentManager*, JSCValue* value,
                          WebKitScriptMessageReply* reply, gpointer data) noexcept {
  auto& transport = *static_cast<Transport*>(data);
  ScriptReply out(reply, jsc_value_get_context(value));
  GCharPtr text(jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr);
  const auto request = text ? parse_event_request(text.get()) : std::nullopt;
  if (!request) {
    out.send(events_failure("malformed event request"));
    return TRUE;
  }
  const Endpoint& endpoint = transport.endpoint;
  auto allowed =
      endpoint.may_listen
          ? endpoint.may_listen(
                calling_context(request->frame_url, endpoint.local_scheme, transport.callers))
          : std::unexpected(std::string("events are not delivered here"));
  if (!allowed) {
    transport.unsubscribe(request->token, allowed.error());
    out.send(events_failure(allowed.error()));
    return TRUE;
  }
  Subscriber* subscriber = transport.subscriber(request->token);
  if (!subscriber) {
    // A new document, or one whose subscription ended with its page: it starts now, and
    // learns its token from the first answer.
    subscriber = &transport.subscribers.emplace_back(
        Subscriber{std::to_string(transport.next_token++), {}, {}});
  } else if (!subscriber->queued.empty()) {
    out.send(subscriber->events_answer(std::exchange(subscriber->queued, {})));
    return TRUE;
  }
  subscriber->wait(std::move(out));
  return TRUE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) noexcept {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  Transport* transport = transport_of(webkit_web_view_get_user_content_manager(view));
  if (!transport) return;
  // Every frame of the old page went with it. An open request is answered all the same: should
  // its document come back (from the back-forward cache), its relay asks again and is
  // subscribed anew.
  auto ended = std::exchange(transport->subscribers, {});
  for (auto& s : ended) s.waiting.send(s.events_answer(""));
}

void add_script(WebKitUserContentManager* manager, std::string_view source, const char* world) {
  const std::string text(source);
  GOwned<WebKitUserScript, webkit_user_script_unref> script(
      world ? webkit_user_script_new_for_world(text.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                               world, nullptr, nullptr)
            : webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                     nullptr));
  webkit_user_content_manager_add_script(manager, script.get());
}

}  // namespace

void attach(WebKitUserContentManager* manager, Endpoint endpoint) {
  // The relay first, so that it listens before the page world can send anything.
  add_script(manager, kRelayScript, kWorld);
  add_script(manager, kPageInterfaceScript, nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kHandler, kWorld);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kEventsHandler,
                                                                         kWorld);
  auto* transport = new Transport(std::move(endpoint));
  // The object data owns the transport; the handlers, which go with the manager, borrow it.
  g_object_set_data_full(G_OBJECT(manager), kTransportKey, transport,
                         +[](gpointer data) { delete static_cast<Transport*>(data); });
  const std::string calls = std::string("script-message-with-reply-received::") + kHandler;
  g_signal_connect(manager, calls.c_str(), G_CALLBACK(on_message), transport);
  const std::string events = std::string("script-message-with-reply-received::") + kEventsHandler;
  g_signal_connect(manager, events.c_str(), G_CALLBACK(on_event_request), transport);
}

void watch_navigation(WebKitWebView* view) {
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
}

void deliver_event(WebKitWebView* view, std::string_view event, std::string_view json_payload) {
  Transport* transport = transport_of(webkit_web_view_get_user_content_manager(view));
  if (!transport || transport->subscribers.empty()) return;
  std::string text = R"({"event":)";
  text += json_text(event);
  text += R"(,"payload":)";
  text += json_payload;
  text += '}';
  std::erase_if(transport->subscribers, [&text](Subscriber& s) {
    if (s.waiting) {
      s.waiting.send(s.events_answer(text));
      return false;
    }
    if (!s.queued.empty() && s.queued.size() + text.size() > kMaxQueuedEventText) return true;
    if (!s.queued.empty()) s.queued += ',';
    s.queued += text;
    return false;
  });
}

}  // namespace shell::ipc
