// Events between pages: listening, and sending to every window or to one.

#include "shell/services/internal.h"
#include "text/ascii.h"

namespace shell::services::detail {
namespace {

using nlohmann::json;

bool valid_event_char(char c) {
  return text::is_ascii_alphanumeric(c) || c == '-' || c == '/' || c == ':' || c == '_';
}

std::expected<std::string, std::string> event_name(const Args& args) {
  auto event = args.string("event");
  if (!event) return std::unexpected(event.error());
  if (event->empty()) return std::unexpected(args.failure("event", "the event name is empty"));
  for (char c : *event)
    if (!valid_event_char(c))
      return std::unexpected(args.failure(
          "event", "event names may only contain alphanumeric characters, '-', '/', ':' and '_'"));
  return std::string(*event);
}

// Compact JSON of the payload; an absent payload is null.
std::string payload_text(const json* payload) {
  if (payload == nullptr) return "null";
  return payload->dump(-1, ' ', false, json::error_handler_t::replace);
}

// Listener ids are handed out here when the page does not bring its own; they only need to be
// unique within the application's life.
std::uint32_t next_listener_id = 1;

void listen(Invocation& inv) {
  Args args(inv);
  auto event = event_name(args);
  if (failed(inv, event)) return;
  auto handler = args.optional_integer("handler", 0, UINT32_MAX);
  if (failed(inv, handler)) return;
  inv.resolve(json(handler->value_or(next_listener_id++)));
}

void unlisten(Invocation& inv) {
  Args args(inv);
  auto event = event_name(args);
  if (failed(inv, event)) return;
  auto id = args.integer("eventId", 0, UINT32_MAX);
  if (failed(inv, id)) return;
  // Events go to each document that listened, whose interface picks the handlers by name and
  // drops this one itself; nothing here holds per-listener state to release.
  inv.resolve(json(nullptr));
}

void emit(Invocation& inv) {
  Args args(inv);
  auto event = event_name(args);
  if (failed(inv, event)) return;
  auto payload = args.member("payload");
  if (failed(inv, payload)) return;
  inv.app()->emit_all(*event, payload_text(*payload));
  inv.resolve(json(nullptr));
}

// The target is a window label, as a string or as {"label": ...}.
std::expected<std::string, std::string> target_label(const Args& args) {
  auto target = args.required("target");
  if (!target) return std::unexpected(target.error());
  const json& value = **target;
  if (value.is_string()) return value.get<std::string>();
  if (value.is_object()) {
    auto label = value.find("label");
    if (label != value.end() && label->is_string()) return label->get<std::string>();
  }
  return std::unexpected(args.mismatch("target", value, "a label or {\"label\": string}"));
}

void emit_to(Invocation& inv) {
  Args args(inv);
  auto target = target_label(args);
  if (failed(inv, target)) return;
  auto event = event_name(args);
  if (failed(inv, event)) return;
  auto payload = args.member("payload");
  if (failed(inv, payload)) return;
  inv.app()->emit_to(*target, *event, payload_text(*payload));
  inv.resolve(json(nullptr));
}

constexpr Command kCommands[] = {
    {"listen", listen},
    {"unlisten", unlisten},
    {"emit", emit},
    {"emit_to", emit_to},
};

}  // namespace

std::span<const Command> event_commands() { return kCommands; }

}  // namespace shell::services::detail
