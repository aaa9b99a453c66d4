#pragma once
// The wire format between the relay and the shell, kept apart from WebKit so that it can be
// tested and fuzzed alone.
//
// A call arrives as the relay's frame URL and one text the page-world interface wrote:
//   id "\n" kind "\n" name "\n" body
// where id is the page's call number (echoed by the relay, ignored here), kind is "j" for a
// JSON body or "b" for a base64 byte body, and name is the command name as a JSON string.
// An answer goes back as: ("1" | "0") "\n" JSON text.

#include <expected>
#include <string>
#include <string_view>

#include "shell/acl.h"
#include "shell/invocation.h"

namespace shell::ipc {

struct Message {
  std::string name;
  Payload payload;
  acl::CallingContext caller;
};

// Parses one call. `frame_url` is the calling frame's URL as the relay read it; the caller is
// local when its scheme is `local_scheme`. Failure: a text for the page.
std::expected<Message, std::string> parse_message(std::string_view frame_url,
                                                  std::string_view text,
                                                  std::string_view local_scheme);

// The calling context of a frame URL.
acl::CallingContext calling_context(std::string_view frame_url, std::string_view local_scheme);

// The text the relay hands back to the page for `answer`.
std::string encode_answer(const Answer& answer);

// Strict base64 (RFC 4648, standard alphabet, padding required). Nullopt-like failure: false.
bool decode_base64(std::string_view text, Bytes& out);

}  // namespace shell::ipc
