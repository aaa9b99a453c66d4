#include "shell/ipc/ipc.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/gobject.h"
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

// The page's answer channel for one call. Holds the WebKit reply until it is answered; if the
// last holder lets go without answering, the page still gets a failure rather than a hang.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(GRef<JSCContext>::ref(context)) {}

  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  ~PendingReply() {
    if (!answered_) {
      send(Answer{false, nlohmann::json("the shell dropped the call without answering").dump()});
    }
  }

  // The page's number for the call, which goes back with the answer; set once it is known.
  void set_id(std::string_view id) { id_ = id; }

  void send(const Answer& answer) { send_text(encode_answer(id_, answer)); }

  // An answer in the relay's own terms (to a request for events).
  void send_text(std::string text) {
    if (answered_) return;
    answered_ = true;
    // Handlers answer JSON text of their own; should one hold text that is not UTF-8, the
    // page gets U+FFFD in its place, as for results built as values.
    if (!text::is_valid_utf8(text)) text = text::repair_utf8(text);
    // WebKit drops the answer harmlessly when the page that asked is gone.
    if (text.find('\0') == std::string::npos) {
      // As the reply's error message: WebKit carries that as plain text, where a reply value
      // is serialised here and deserialised in the page's process, which measured about a
      // tenth of the whole round trip. The relay tells the shell's answer by its id line.
      webkit_script_message_reply_return_error_message(reply_.get(), text.c_str());
      return;
    }
    // Text a C string cannot carry whole (never JSON, but the page then gets what was sent).
    GOwned<GBytes, g_bytes_unref> bytes(g_bytes_new_static(text.data(), text.size()));
    GRef<JSCValue> value =
        GRef<JSCValue>::adopt(jsc_value_new_string_from_bytes(context_.get(), bytes.get()));
    webkit_script_message_reply_return_value(reply_.get(), value.get());
  }

 private:
  GOwned<WebKitScriptMessageReply, webkit_script_message_reply_unref> reply_;
  GRef<JSCContext> context_;
  std::string id_;
  bool answered_ = false;
};

// One document's subscription to events, made by its relay's first request for events.
struct Subscriber {
  std::string token;
  // The relay's open request, answered with the next event; null between an answer and the
  // relay's next request.
  std::shared_ptr<PendingReply> waiting;
  // The events since the last answer, as the members of a JSON array.
  std::string queued;

  std::string events_answer(std::string_view events) const {
    std::string text = "e\n" + token + "\n[";
    text += events;
    text += ']';
    return text;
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

  Subscriber* subscriber(std::string_view token) {
    for (auto& s : subscribers) {
      if (s.token == token) return &s;
    }
    return nullptr;
  }

  void unsubscribe(std::string_view token) {
    std::erase_if(subscribers, [token](const Subscriber& s) { return s.token == token; });
  }
};

// The transport of a content manager that attach() was given, or null.
constexpr const char* kTransportKey = "talvo-shell-transport";

Transport* transport_of(WebKitUserContentManager* manager) {
  return manager ? static_cast<Transport*>(g_object_get_data(G_OBJECT(manager), kTransportKey))
                 : nullptr;
}

std::string json_string(std::string_view text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) noexcept {
  auto& transport = *static_cast<Transport*>(data);
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  try {
    GCharPtr text(jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr);
    if (!text) {
      pending->send(Answer{false, nlohmann::json("malformed command message").dump()});
      return TRUE;
    }
    pending->set_id(message_id(text.get()));
    auto message =
        parse_message(text.get(), transport.endpoint.local_scheme, &transport.callers);
    if (!message) {
      pending->send(Answer{false, nlohmann::json(message.error()).dump()});
      return TRUE;
    }
    text.reset();  // the arguments now live in the payload; do not hold both
    transport.endpoint.on_call(Call{
        .name = std::move(message->name),
        .payload = std::move(message->payload),
        .caller = std::move(message->caller),
        .reply = [pending](Answer answer) { pending->send(answer); },
    });
  } catch (const std::exception& e) {
    pending->send(Answer{false, nlohmann::json(std::string("internal error: ") + e.what())
                                    .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)});
  } catch (...) {
    pending->send(Answer{false, nlohmann::json("internal error").dump()});
  }
  return TRUE;
}

gboolean on_event_request(WebKitUserContentManager*, JSCValue* value,
                          WebKitScriptMessageReply* reply, gpointer data) noexcept {
  auto& transport = *static_cast<Transport*>(data);
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  try {
    GCharPtr text(jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr);
    const auto request = text ? parse_event_request(text.get()) : std::nullopt;
    if (!request) {
      pending->send(Answer{false, json_string("malformed event request")});
      return TRUE;
    }
    const Endpoint& endpoint = transport.endpoint;
    auto allowed =
        endpoint.may_listen
            ? endpoint.may_listen(
                  calling_context(request->frame_url, endpoint.local_scheme, transport.callers))
            : std::unexpected(std::string("events are not delivered here"));
    if (!allowed) {
      transport.unsubscribe(request->token);
      pending->send(Answer{false, json_string(allowed.error())});
      return TRUE;
    }
    Subscriber* subscriber = transport.subscriber(request->token);
    if (!subscriber) {
      // A new document, or one whose subscription ended with its page: it starts now, and
      // learns its token from the first answer.
      subscriber = &transport.subscribers.emplace_back(
          Subscriber{std::to_string(transport.next_token++), nullptr, {}});
    } else if (!subscriber->queued.empty()) {
      pending->send_text(subscriber->events_answer(std::exchange(subscriber->queued, {})));
      return TRUE;
    }
    // Only its relay knows the token, and it asks once at a time; should a request still be
    // open, the older one gets the failure of a dropped call.
    subscriber->waiting = std::move(pending);
  } catch (const std::exception& e) {
    pending->send(Answer{false, json_string(std::string("internal error: ") + e.what())});
  } catch (...) {
    pending->send(Answer{false, json_string("internal error")});
  }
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
  for (auto& s : ended) {
    if (s.waiting) s.waiting->send_text(s.events_answer(""));
  }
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
  auto* transport = new Transport{std::move(endpoint), {}, {}};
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
  text += json_string(event);
  text += R"(,"payload":)";
  text += json_payload;
  text += '}';
  std::erase_if(transport->subscribers, [&text](Subscriber& s) {
    if (s.waiting) {
      std::exchange(s.waiting, nullptr)->send_text(s.events_answer(text));
      return false;
    }
    if (!s.queued.empty() && s.queued.size() + text.size() > kMaxQueuedEventText) return true;
    if (!s.queued.empty()) s.queued += ',';
    s.queued += text;
    return false;
  });
}

}  // namespace shell::ipc
