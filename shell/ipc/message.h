#pragma once
// The wire format between the relay and the shell, kept apart from WebKit so that it can be
// tested and fuzzed alone.
//
// A call arrives as one text: the relay's frame URL (and, after a tab, its id for its document),
// a newline, and what the page-world interface wrote:
//   url ["\t" document] "\n" id "\n" kind "\n" name "\n" payload
// where id is the page's call number (handed back with the answer, unread), kind
// is "j" for a JSON payload or "b" for a base64 byte body, and name is the command name as a
// JSON string. A serialised URL never holds a newline nor a tab, so the first line is the
// relay's alone, and its first tab ends the URL.
// An answer goes back as: id "\n" ("1" | "0") "\n" JSON text, which the relay passes on as it
// is.
//
// Events travel on a channel of their own, which only the relay uses, once a call of
// event.listen from its document has been accepted: it keeps one request for events open,
//   url "\n" token
// with an empty token at first. The shell answers "e\n" token "\n" and a JSON array of
// {event, payload}: the events since its last answer, and the token of this document's
// subscription to ask again with. Any other answer is a failure (stop asking).

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "shell/acl/acl.h"
#include "shell/core/invocation.h"

namespace shell::ipc {

// How deeply arrays and objects may nest in a JSON body. Real arguments nest a few levels;
// deeper bodies are refused before they are read, because writing, copying or comparing a
// value recurses once per level.
inline constexpr std::size_t kMaxJsonDepth = 256;

// One call as it arrived from a frame.
struct Call {
  std::string name;
  Payload payload;
  acl::CallingContext caller;  // local when the frame's URL uses the shell's own scheme
  // The call's way back to the page. Any later time on the GUI thread will do: it keeps what it
  // needs alive.
  Reply reply;
  std::string document = {};  // the relay's id for its document; empty when it sent none
};

// The calling context of the last frame URL seen: a page calls from the same URL again and
// again, so its URL need not be parsed for every call.
struct CallerCache {
  std::string url;
  acl::CallingContext context;
  bool valid = false;
};

// Parses one call, without its reply. The caller is local when the frame URL's scheme is
// `local_scheme`. Failure: a text for the page; a name or payload nested deeper than
// kMaxJsonDepth is one.
std::expected<Call, std::string> parse_call(std::string_view text, std::string_view local_scheme,
                                            CallerCache* cache = nullptr);

// The calling context of a frame URL.
acl::CallingContext calling_context(std::string_view frame_url, std::string_view local_scheme);

// The same through `cache`, which it updates; valid until the cache's next use.
const acl::CallingContext& calling_context(std::string_view frame_url,
                                           std::string_view local_scheme, CallerCache& cache);

// A request for events: the relay's frame URL, and the token it was handed (empty before).
struct EventRequest {
  std::string_view frame_url;
  std::string_view token;
};

// Nullopt when `text` is no request (it has no URL line).
std::optional<EventRequest> parse_event_request(std::string_view text);

// The id line of a call text: the second line, or empty when there is none (a text that is
// no call; its answer then reaches no pending call).
std::string_view call_id(std::string_view text);

// The text the relay hands back to the page for `answer` to call `id`.
std::string encode_answer(std::string_view id, const Answer& answer);

}  // namespace shell::ipc
