/*
 * Turns a successful response whose type the view cannot show into a download, by answering the
 * view's policy signal; other decisions are passed on undecided.
 */
#include "shell/desktop/responses.h"

#include <webkit2/webkit2.h>

namespace shell::responses {
namespace {

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) noexcept {
  // The cast below holds only for response decisions: navigation and new-window ones are of
  // another class.
  if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  // What the view can show is the engine's to show (or, named an attachment, to save).
  if (webkit_response_policy_decision_is_mime_type_supported(response_decision)) return FALSE;
  WebKitURIResponse* response = webkit_response_policy_decision_get_response(response_decision);
  if (response == nullptr || !is_the_document(webkit_uri_response_get_status_code(response))) {
    return FALSE;
  }
  webkit_policy_decision_download(decision);
  // TRUE ends the signal's emission, so no later handler decides again.
  return TRUE;
}

}  // namespace

bool is_the_document(unsigned status) {
  if (status == 0) return true;
  // So 206 passes, while 304 and 404 do not.
  return status >= 200 && status < 300 && status != 204 && status != 205;
}

void attach(WebKitWebView* view) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
}

}  // namespace shell::responses
