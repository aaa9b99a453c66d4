#pragma once
// What a frame's document becomes when the web view cannot show its type (an archive, a
// spreadsheet, a binary) and the server did not name it an attachment: a download, as in any
// browser, where the engine alone would drop it without a word. The download rules then apply
// to it as to any other (downloads.h). A type the view can show it shows, and an error answer
// stays the server's answer: it is not saved as a file.

typedef struct _WebKitWebView WebKitWebView;

namespace shell::responses {

// Whether an answer with HTTP status `status` is the document asked for, and so may be saved: a
// success that carries content (not 204 or 205), or 0, which loads other than HTTP give.
bool is_the_document(unsigned status);

// Answers `view`'s response decisions that reach it: connected after the handlers that see them
// first (the recovery of 502, 503 and 504, the navigation guard), which it leaves as they are.
void attach(WebKitWebView* view);

}  // namespace shell::responses
