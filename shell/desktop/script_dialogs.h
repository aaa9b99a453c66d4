#pragma once
// The page's alert, confirm, prompt and "leave this page?" dialogs, drawn by the shell in the
// user's language and titled with the window's title (the engine's own are English, titled
// with the page's address).

#include <string>
#include <string_view>

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace shell::script_dialogs {

// Answers the script dialogs of `view`, a child of `window`, with dialogs of ours. Attach it
// after closing.h's attach, which watches the same dialogs.
void attach(GtkWindow* window, WebKitWebView* view);

// The page's "leave this page?" question as the shell puts it, a child of `window`: answered
// GTK_RESPONSE_OK to leave, GTK_RESPONSE_CANCEL (or Escape) to stay.
GtkWidget* new_leave_question(GtkWindow* window);

// The line under the page's message that says where it comes from, for a page at `uri`;
// empty for a page without a host (a blank or data: document).
std::string source_line(std::string_view uri);

}  // namespace shell::script_dialogs
