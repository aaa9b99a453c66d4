#pragma once
// Closing a window the way its user asks for it (the close button, Ctrl+W, Ctrl+Q): first the
// program's own question, when it has one, and the downloads still running, in one question;
// then the page's beforeunload; then the downloads are cancelled and the window goes.

#include <functional>
#include <optional>
#include <string>

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace shell {

// What to ask the user before a window closes, in the program's own words (in the user's
// language); the question is titled with the window's title.
struct CloseQuestion {
  std::string text;
  std::string close_label;   // the button that closes; a mnemonic ("_") apart from the other's
  std::string cancel_label;  // the button that keeps the window, and the default
};

// Asked each time the user closes the window: a question to put first, or nullopt to go on.
using CloseCheck = std::function<std::optional<CloseQuestion>()>;

namespace closing {

// Takes over the close requests of `window`, whose page is `view`. A page whose web process is
// gone cannot hold the window open, nor one that stays without an answer for 15 s once asked;
// a page that is only slow to answer still gets its beforeunload.
void attach(GtkWindow* window, WebKitWebView* view, CloseCheck check);

// The window is wanted again (a new launch was handed to it) while it waits for its page to let
// it close: it stays. A question the user is answering about it is left to that answer.
void take_back(GtkWindow* window);

}  // namespace closing
}  // namespace shell
