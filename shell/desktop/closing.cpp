#include "shell/desktop/closing.h"

#include <glib/gi18n.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "shell/desktop/downloads.h"
#include "shell/desktop/script_dialogs.h"
#include "shell/support/gobject.h"
#include "shell/support/log.h"

namespace shell::closing {
namespace {

constexpr char kCloserKey[] = "talvo-closer";
constexpr char kQuestionKey[] = "talvo-page-question";

// How long a page that has been asked may stay without answering before the window goes
// without it. The engine calls a page unresponsive after a few seconds, which a merely busy
// page on a loaded machine is too; its beforeunload must still run. As long as the recovery
// waits before it takes a page for hung.
constexpr guint kUnansweredSeconds = 15;

// How long the window that goes waits for the engine to have cancelled its downloads.
constexpr guint kCancellingSeconds = 5;

// The close requests of one window; owned by the window. Every handler is handed the window
// and looks this up, so none outlives it.
//
// Asking the page: the engine runs its beforeunload and emits "close" when the page lets go;
// but it also emits "close" when the page has not even begun to answer within a moment, so a
// page that is only busy would go without its beforeunload. So the page is asked, and a
// no-op script is queued behind the question in the page's process: when it has run, the
// page has answered. Only then is the window closed: when the page let it go without asking,
// or when its user, asked by the window on the page's behalf, chose to leave.
struct Closer {
  WebKitWebView* view = nullptr;  // a child of the window
  CloseCheck check;
  GtkWidget* question = nullptr;  // the open question dialog, if any
  // The page has been asked and has not answered yet: a web process that stops answering now
  // must not keep the window for long.
  bool asked_page = false;
  // Which asking a finished no-op script belongs to; an older one's is ignored.
  unsigned asking = 0;
  bool page_done = false;           // the no-op script behind the question has run
  bool engine_let_go = false;       // the engine emitted "close" since the page was asked
  std::optional<bool> user_leaves;  // the answer to the page's question, once given
  // While the asked page does not answer: the end of its time to answer.
  guint unanswered = 0;
  // The close was taken back while the page was asked: the engine's "close" that still comes
  // for that asking is not the page closing itself.
  bool taken_back = false;
  bool page_question = false;  // the page's "leave this page?" question is up
  // While the window goes: the end of its wait for the downloads it cancelled. It goes as soon
  // as they have ended, and after kCancellingSeconds at most.
  guint cancelling = 0;

  Closer(WebKitWebView* v, CloseCheck c) : view(v), check(std::move(c)) {}
  Closer(const Closer&) = delete;
  Closer& operator=(const Closer&) = delete;
  ~Closer() {
    stop_waiting();
    if (cancelling != 0) g_source_remove(cancelling);
  }
  bool going() const { return cancelling != 0; }
  void stop_waiting() {
    if (unanswered != 0) g_source_remove(std::exchange(unanswered, 0));
  }
};

Closer* find_closer(gpointer window) {
  return static_cast<Closer*>(g_object_get_data(G_OBJECT(window), kCloserKey));
}

Closer& closer_of(gpointer window) { return *find_closer(window); }

void destroy_window(GtkWindow* window) {
  if (!gtk_widget_in_destruction(GTK_WIDGET(window))) gtk_widget_destroy(GTK_WIDGET(window));
}

void stop_cancelling_and_destroy(GtkWindow* window) {
  Closer& closer = closer_of(window);
  if (closer.cancelling != 0) g_source_remove(std::exchange(closer.cancelling, 0));
  destroy_window(window);
}

// The window goes. Downloads still running are cancelled first, as their bars' Cancel does, so
// that the log says so and no partial file stays; the window waits for the engine to have done
// it, a moment, since the process ends with the window.
void close_now(GtkWindow* window) {
  Closer& closer = closer_of(window);
  if (closer.going() || gtk_widget_in_destruction(GTK_WIDGET(window))) return;
  closer.stop_waiting();
  auto weak = std::make_shared<WeakRef>(window);
  const bool waits = downloads::cancel_running(closer.view, [weak] {
    if (auto w = weak->get<GtkWindow>()) stop_cancelling_and_destroy(w.get());
  });
  if (!waits) {
    destroy_window(window);
    return;
  }
  closer.cancelling = g_timeout_add_seconds_full(
      G_PRIORITY_DEFAULT, kCancellingSeconds,
      +[](gpointer data) -> gboolean {
        auto* w = GTK_WINDOW(data);
        closer_of(w).cancelling = 0;  // this source ends as it returns
        log::failure("closing: the engine did not cancel the downloads in time; the window "
                     "closes without waiting");
        destroy_window(w);
        return G_SOURCE_REMOVE;
      },
      window, nullptr);
}

// The asked page does not answer now: it has kUnansweredSeconds to, from now, and the window
// goes without it after that. An answer, or the page's own question, ends the wait.
void wait_for_page(GtkWindow* window) {
  Closer& closer = closer_of(window);
  if (closer.unanswered != 0) return;
  log::event("closing: the page is not answering; the window waits up to " +
             std::to_string(kUnansweredSeconds) + " s for its beforeunload");
  closer.unanswered = g_timeout_add_seconds_full(
      G_PRIORITY_DEFAULT, kUnansweredSeconds,
      +[](gpointer data) -> gboolean {
        auto* w = GTK_WINDOW(data);
        closer_of(w).unanswered = 0;  // this source ends as it returns
        log::failure("closing: the page did not answer in time; the window closes without it");
        close_now(w);
        return G_SOURCE_REMOVE;
      },
      window, nullptr);
}

// Once the page has answered and the engine has had its say: close, or keep the window.
void settle(GtkWindow* window) {
  Closer& closer = closer_of(window);
  if (!closer.asked_page || !closer.page_done) return;
  const bool leave = closer.user_leaves ? *closer.user_leaves : closer.engine_let_go;
  closer.asked_page = false;
  closer.stop_waiting();
  if (leave) close_now(window);
}

struct PageDone {
  GtkWindow* window;  // a reference of its own
  unsigned asking;
};

void on_page_done(GObject* view, GAsyncResult* result, gpointer data) {
  auto* done = static_cast<PageDone*>(data);
  GError* error = nullptr;
  if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error))
    g_object_unref(value);
  if (error) g_error_free(error);  // the page went meanwhile: its process ended, or the window
  Closer* closer = find_closer(done->window);
  // Behind the engine's answer to a taken-back asking: what comes from now on is the page's own.
  if (closer && closer->taken_back && closer->asking == done->asking) closer->taken_back = false;
  if (closer && closer->asked_page && closer->asking == done->asking) {
    closer->page_done = true;
    settle(done->window);
  }
  g_object_unref(done->window);
  delete done;
}

// Runs the page's beforeunload; see Closer.
void ask_page(GtkWindow* window) {
  Closer& closer = closer_of(window);
  closer.asked_page = true;
  closer.taken_back = false;  // asked again: the engine's next "close" lets go of this asking
  closer.page_done = false;
  closer.engine_let_go = false;
  closer.user_leaves.reset();
  const unsigned asking = ++closer.asking;
  webkit_web_view_try_close(closer.view);
  // In a world of its own, so that no page script sees it; it runs after the question has been
  // answered, in the order the page's process takes them.
  webkit_web_view_evaluate_javascript(closer.view, "0", -1, "talvo-closing", nullptr, nullptr,
                                      on_page_done,
                                      new PageDone{GTK_WINDOW(g_object_ref(window)), asking});
  if (!webkit_web_view_get_is_web_process_responsive(closer.view)) wait_for_page(window);
}

void on_question_answered(GtkDialog* dialog, gint response, gpointer window) {
  closer_of(window).question = nullptr;
  gtk_widget_destroy(GTK_WIDGET(dialog));
  if (response == GTK_RESPONSE_ACCEPT) ask_page(GTK_WINDOW(window));
}

// The question while `downloading` downloads run and the program has none of its own.
CloseQuestion downloads_question(int downloading) {
  // TRANSLATORS: the plural's "%d" is how many downloads run; "%Id" writes it in the
  // language's own digits.
  GCharPtr text(g_strdup_printf(ngettext("A download has not finished. Close the window anyway? "
                                         "It will be cancelled.",
                                         "%d downloads have not finished. Close the window "
                                         "anyway? They will be cancelled.",
                                         downloading),
                                downloading));
  return {.text = text.get(), .close_label = _("Close _anyway"), .cancel_label = _("_Cancel")};
}

// One question for all that closing would lose: the program's, with the downloads under it, or
// the downloads' own.
void put_question(GtkWindow* window, const std::optional<CloseQuestion>& program,
                  int downloading) {
  const CloseQuestion q = program ? *program : downloads_question(downloading);
  const auto flags = static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT);
  GtkWidget* dialog = gtk_message_dialog_new(window, flags, GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE,
                                             "%s", q.text.c_str());
  if (program && downloading > 0) {
    // TRANSLATORS: under the question about an update not installed yet; the plural's "%d"
    // is how many downloads run ("%Id" in the language's own digits).
    GCharPtr also(g_strdup_printf(ngettext("A download has not finished either; it will be "
                                           "cancelled.",
                                           "%d downloads have not finished either; they will be "
                                           "cancelled.",
                                           downloading),
                                  downloading));
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", also.get());
  }
  // The window's own title, on the dialog and as its accessible name: a message dialog names
  // itself after its kind ("Question"), which is all a screen reader would announce.
  if (const char* title = gtk_window_get_title(window)) {
    gtk_window_set_title(GTK_WINDOW(dialog), title);
    atk_object_set_name(gtk_widget_get_accessible(dialog), title);
  }
  gtk_dialog_add_button(GTK_DIALOG(dialog), q.cancel_label.c_str(), GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), q.close_label.c_str(), GTK_RESPONSE_ACCEPT);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  g_signal_connect_object(dialog, "response", G_CALLBACK(on_question_answered), window,
                          GConnectFlags{});
  closer_of(window).question = dialog;
  gtk_widget_show_all(dialog);
}

gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer) {
  auto* window = GTK_WINDOW(widget);
  Closer& closer = closer_of(window);
  if (closer.question) {
    gtk_window_present(GTK_WINDOW(closer.question));
    return TRUE;
  }
  if (closer.going()) return TRUE;  // it goes once its downloads have ended
  std::optional<CloseQuestion> question;
  if (closer.check) question = closer.check();
  const int downloading = downloads::running(closer.view);
  if (question || downloading > 0) {
    put_question(window, question, downloading);
  } else {
    ask_page(window);
  }
  return TRUE;  // the window goes when the page lets it, not now
}

void on_page_lets_go(WebKitWebView*, gpointer window) {
  Closer& closer = closer_of(window);
  if (closer.taken_back) return;
  // Not asked: the page closed itself (window.close()).
  if (!closer.asked_page) {
    close_now(GTK_WINDOW(window));
    return;
  }
  closer.engine_let_go = true;
  settle(GTK_WINDOW(window));
}

// The page's "leave this page?" question while the window closes, put by the window, which so
// learns the answer. The page's process waits for it.
void on_page_question_answered(GtkDialog* dialog, gint response, gpointer window) {
  auto* script_dialog =
      static_cast<WebKitScriptDialog*>(g_object_steal_data(G_OBJECT(dialog), kQuestionKey));
  const bool leave = response == GTK_RESPONSE_OK;
  webkit_script_dialog_confirm_set_confirmed(script_dialog, leave);
  webkit_script_dialog_close(script_dialog);
  webkit_script_dialog_unref(script_dialog);
  gtk_widget_destroy(GTK_WIDGET(dialog));
  Closer& closer = closer_of(window);
  closer.page_question = false;
  if (closer.asked_page) closer.user_leaves = leave;
  settle(GTK_WINDOW(window));
}

void put_page_question(GtkWindow* window, WebKitScriptDialog* script_dialog) {
  GtkWidget* dialog = script_dialogs::new_leave_question(window);
  // Should the window go first, the page hears "stay"; its process is gone or going then.
  g_object_set_data_full(G_OBJECT(dialog), kQuestionKey, webkit_script_dialog_ref(script_dialog),
                         +[](gpointer data) {
                           auto* d = static_cast<WebKitScriptDialog*>(data);
                           webkit_script_dialog_confirm_set_confirmed(d, FALSE);
                           webkit_script_dialog_close(d);
                           webkit_script_dialog_unref(d);
                         });
  g_signal_connect_object(dialog, "response", G_CALLBACK(on_page_question_answered), window,
                          GConnectFlags{});
  gtk_widget_show_all(dialog);
}

// Once the page puts its "leave this page?" question the user decides; until then a page that
// stays without an answer, or whose process ends, goes with the window.
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer window) {
  if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM)
    return FALSE;
  Closer& closer = closer_of(window);
  if (!closer.asked_page) return FALSE;  // a navigation's: the engine asks as it does
  closer.stop_waiting();
  closer.page_question = true;
  put_page_question(GTK_WINDOW(window), dialog);
  return TRUE;
}

void on_responsive_changed(WebKitWebView* view, GParamSpec*, gpointer window) {
  Closer& closer = closer_of(window);
  if (!closer.asked_page || closer.user_leaves || closer.page_done) return;
  if (webkit_web_view_get_is_web_process_responsive(view)) {
    closer.stop_waiting();
  } else {
    wait_for_page(GTK_WINDOW(window));
  }
}

void on_process_ended(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer window) {
  if (closer_of(window).asked_page) close_now(GTK_WINDOW(window));
}

}  // namespace

void take_back(GtkWindow* window) {
  Closer* closer = find_closer(window);
  // The page's question is up: the user answers it, not the launch.
  if (closer == nullptr || !closer->asked_page || closer->page_question) return;
  closer->asked_page = false;
  closer->taken_back = true;
  closer->stop_waiting();
  log::event("closing: taken back by a new launch; the window stays");
}

void attach(GtkWindow* window, WebKitWebView* view, CloseCheck check) {
  g_object_set_data_full(G_OBJECT(window), kCloserKey, new Closer(view, std::move(check)),
                         +[](gpointer data) { delete static_cast<Closer*>(data); });
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), nullptr);
  const auto flags = GConnectFlags{};
  g_signal_connect_object(view, "close", G_CALLBACK(on_page_lets_go), window, flags);
  g_signal_connect_object(view, "script-dialog", G_CALLBACK(on_script_dialog), window, flags);
  g_signal_connect_object(view, "notify::is-web-process-responsive",
                          G_CALLBACK(on_responsive_changed), window, flags);
  g_signal_connect_object(view, "web-process-terminated", G_CALLBACK(on_process_ended), window,
                          flags);
}

}  // namespace shell::closing
