#include "shell/ipc/ipc.h"

#include <memory>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "shell/gobject.h"
#include "shell/ipc/message.h"
#include "url/utf8.h"

namespace shell::ipc {

extern const std::string_view kPageInterfaceScript;
extern const std::string_view kRelayScript;

namespace {

// The message handler's name; it exists only in kWorld.
constexpr const char* kHandler = "talvo";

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

  void send(const Answer& answer) {
    if (answered_) return;
    answered_ = true;
    std::string text = encode_answer(id_, answer);
    // Handlers answer JSON text of their own; should one hold text that is not UTF-8, the
    // page gets U+FFFD in its place, as for results built as values.
    if (!url::is_scalar_value_string(text)) text = url::to_scalar_values(text);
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

// What one content manager's handler keeps.
struct Transport {
  Endpoint endpoint;
  CallerCache callers;
};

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
  const std::string signal = std::string("script-message-with-reply-received::") + kHandler;
  g_signal_connect_data(manager, signal.c_str(), G_CALLBACK(on_message),
                        new Transport{std::move(endpoint), {}},
                        +[](gpointer data, GClosure*) { delete static_cast<Transport*>(data); },
                        G_CONNECT_DEFAULT);
}

void deliver_event(WebKitWebView* view, std::string_view event, std::string_view json_payload) {
  // The relay's world of the main frame hands the event to the page world; the detail is a JSON
  // string literal, which is also a JavaScript string literal.
  std::string detail = R"({"event":)";
  detail += nlohmann::json(event).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  detail += R"(,"payload":)";
  detail += json_payload;
  detail += '}';
  std::string script = "dispatchEvent(new CustomEvent('talvo-shell:event',{detail:";
  script += nlohmann::json(std::move(detail))
                .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  script += "}));";
  webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()),
                                      kWorld, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace shell::ipc
