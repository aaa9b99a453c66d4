#include "shell/desktop/downloads.h"

#include <glib/gi18n.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "shell/desktop/download_file.h"
#include "shell/process/process.h"
#include "shell/support/gobject.h"
#include "shell/support/isolate.h"
#include "shell/support/log.h"
#include "shell/support/os_error.h"
#include "url/readable.h"

namespace shell::downloads {
namespace {

// Data keys on the GObjects that own each piece of state.
constexpr char kBarsKey[] = "talvo-download-bars";  // on the view: its Bars
constexpr char kSavingKey[] = "talvo-download";     // on the download: its Saving
constexpr char kRowKey[] = "talvo-download-row";    // on the bar: its Row

enum Response { kOpen = 1, kShowInFolder = 2, kCancel = 3 };

// Bars of finished downloads shown at once: a page that starts many downloads must not push
// itself out of the window. The oldest finished bar goes when another comes; a running
// download's bar stays, since it is the only way to see and stop that transfer.
constexpr int kMaxBars = 3;

// Texts the bar shows translated and the log writes as they stand.
constexpr const char* kAFile = N_("a file");  // a download the server gave no name
constexpr const char* kCannotSave = N_("cannot save it in %s");
// TRANSLATORS: byte counts; "%Illu" writes them in the language's own digits.
constexpr const char* kCutShort = N_("the transfer ended after %llu of %llu bytes");
// Before the system's own text of why, which comes in the system's words.
constexpr const char* kTransferFailed = N_("the transfer failed");
constexpr const char* kCannotWrite = N_("the file could not be written");

// How long a navigation is remembered for the download it may turn into.
constexpr auto kNavigationMemory = std::chrono::seconds(30);
constexpr std::size_t kMaxNavigations = 64;

// A navigation the view was asked about, and whether a user's gesture started it.
struct Navigation {
  std::string url;
  bool gesture = false;
  std::chrono::steady_clock::time_point when;
};

// What a view's downloads share; owned by the view.
struct Bars {
  Bars(GtkWidget* shown_in, Options given) : box(shown_in), options(std::move(given)) {}
  WeakRef box;
  Options options;
  std::deque<Navigation> navigations;  // newest last
  // When the user last opened the context menu, whose "Download Linked File" (and image,
  // video, audio) starts a download without a navigation.
  std::optional<std::chrono::steady_clock::time_point> menu_opened;
  bool fullscreen = false;
  // Downloads started and not yet ended, each kept by our reference until it has finished.
  std::vector<WebKitDownload*> running;
  // What waits for cancelled downloads: `then` once none of `left` runs any more.
  struct Waiting {
    std::vector<WebKitDownload*> left;
    std::function<void()> then;
  };
  std::vector<Waiting> waiting;
};

// Why a download failed, said twice: to the user and to the log, which a support person reads.
struct Reason {
  std::string shown;   // in the user's language
  std::string logged;  // in English
};

// What a download has got so far; owned by the download.
struct Saving {
  WeakRef row{nullptr};
  bool shown = false;  // a bar was made, so a missing one was dismissed or cancelled
  bool cancelled = false;
  std::string name;  // as the user sees it: the saved name once there is one
  std::optional<Reserved> file;
  std::optional<Reason> failure;  // set once it has failed
};

// The widgets of one bar and what its buttons act on; owned by the bar.
struct Row {
  GtkLabel* label = nullptr;  // children of the bar, alive as long as it is
  GtkWidget* open = nullptr;
  GtkWidget* show = nullptr;
  GtkWidget* cancel = nullptr;
  GtkWidget* dismiss = nullptr;
  WeakRef download{nullptr};  // while it runs
  bool running = false;
  std::string name;    // the saved file's name
  std::string path;    // the saved file
  std::string folder;  // where it is
};

template <class T>
void own_data(gpointer object, const char* key, T* value) {
  g_object_set_data_full(G_OBJECT(object), key, value,
                         +[](gpointer data) { delete static_cast<T*>(data); });
}

template <class T>
T* data(gpointer object, const char* key) {
  return static_cast<T*>(g_object_get_data(G_OBJECT(object), key));
}

// A translated pattern with one "%s" (and an optional "%d") filled in.
std::string format(const char* pattern, const std::string& text) {
  GCharPtr out(g_strdup_printf(pattern, text.c_str()));
  return out.get();
}

std::string format(const char* pattern, const std::string& text, int number) {
  GCharPtr out(g_strdup_printf(pattern, text.c_str(), number));
  return out.get();
}

// The bar's sentence, read in the user's direction whatever the script of a name it begins with.
std::string facing_user(const std::string& text) {
  return in_reading_direction(text, gtk_widget_get_default_direction() == GTK_TEXT_DIR_RTL);
}

void set_text(GtkWidget* bar, const std::string& text) {
  if (Row* row = data<Row>(bar, kRowKey)) gtk_label_set_text(row->label, facing_user(text).c_str());
}

// Hands `target` to the desktop's default program for it; a program that cannot start, or
// ends with a failure, is said in the bar.
void hand_to_desktop(GtkWidget* bar, const std::string& target, const std::string& name) {
  auto weak = std::make_shared<WeakRef>(bar);
  auto say = [weak, name](const std::string& reason) {
    log::failure("the desktop could not open a download: " + reason);
    if (auto row = weak->get<GtkWidget>()) {
      set_text(row.get(), format(_("Could not open %s"), isolate(name)));
      gtk_info_bar_set_message_type(GTK_INFO_BAR(row.get()), GTK_MESSAGE_WARNING);
    }
  };
  auto started = process::start_watched(
      process::Spec{.program = "xdg-open", .args = {target}, .in = process::Stream::Null},
      [say](process::ExitStatus status) {
        if (status && *status == 0) return;
        say(status ? "xdg-open ended with status " + std::to_string(*status)
                   : std::string("xdg-open was ended by a signal"));
      });
  if (!started) say("xdg-open: " + started.error());
}

void cancel(WebKitDownload* download) {
  if (Saving* saving = data<Saving>(download, kSavingKey)) saving->cancelled = true;
  webkit_download_cancel(download);
}

void cancel(Row& row) {
  if (auto download = row.download.get<WebKitDownload>()) cancel(download.get());
}

void on_response(GtkInfoBar* bar, gint response, gpointer) {
  Row* row = data<Row>(bar, kRowKey);
  if (row == nullptr) return;
  switch (response) {
    case kOpen:
      hand_to_desktop(GTK_WIDGET(bar), row->path, row->name);
      return;
    case kShowInFolder:
      hand_to_desktop(GTK_WIDGET(bar), row->folder, row->name);
      return;
    default:  // Cancel, the dismiss button, or Escape: a running transfer never goes on unseen
      if (row->running) cancel(*row);
      gtk_widget_destroy(GTK_WIDGET(bar));
      return;
  }
}

// Takes out the oldest finished bars while there are as many as may be shown.
void make_room(GtkBox* bars) {
  GOwned<GList, g_list_free> shown(gtk_container_get_children(GTK_CONTAINER(bars)));
  int finished = 0;
  for (GList* node = shown.get(); node != nullptr; node = node->next) {
    Row* row = data<Row>(node->data, kRowKey);
    if (row == nullptr || !row->running) ++finished;
  }
  for (GList* node = shown.get(); node != nullptr && finished >= kMaxBars; node = node->next) {
    Row* row = data<Row>(node->data, kRowKey);
    if (row != nullptr && row->running) continue;
    gtk_widget_destroy(GTK_WIDGET(node->data));
    --finished;
  }
}

// A new bar at the bottom of the bars above the page, with `text`; `running` gives it Cancel,
// otherwise the dismiss button. "Open" and "Show in folder" appear once the file is saved.
GRef<GtkWidget> add_row(GtkBox* bars, const std::string& text, bool running) {
  GtkWidget* bar = gtk_info_bar_new();
  gtk_info_bar_set_message_type(GTK_INFO_BAR(bar), GTK_MESSAGE_INFO);

  auto* row = new Row;
  row->running = running;
  row->label = GTK_LABEL(gtk_label_new(facing_user(text).c_str()));
  gtk_label_set_ellipsize(row->label, PANGO_ELLIPSIZE_MIDDLE);
  gtk_label_set_xalign(row->label, 0);
  gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(bar))),
                    GTK_WIDGET(row->label));

  row->open = gtk_info_bar_add_button(GTK_INFO_BAR(bar), _("_Open"), kOpen);
  row->show = gtk_info_bar_add_button(GTK_INFO_BAR(bar), _("Show in _folder"), kShowInFolder);
  row->cancel = gtk_info_bar_add_button(GTK_INFO_BAR(bar), _("_Cancel"), kCancel);
  row->dismiss = gtk_button_new_from_icon_name("window-close-symbolic", GTK_ICON_SIZE_BUTTON);
  gtk_button_set_relief(GTK_BUTTON(row->dismiss), GTK_RELIEF_NONE);
  gtk_widget_set_tooltip_text(row->dismiss, _("Dismiss"));
  atk_object_set_name(gtk_widget_get_accessible(row->dismiss), _("Dismiss"));
  gtk_info_bar_add_action_widget(GTK_INFO_BAR(bar), row->dismiss, GTK_RESPONSE_CLOSE);
  own_data(bar, kRowKey, row);
  g_signal_connect(bar, "response", G_CALLBACK(on_response), nullptr);

  make_room(bars);
  gtk_box_pack_start(bars, bar, FALSE, FALSE, 0);
  gtk_widget_show_all(bar);
  gtk_widget_hide(row->open);
  gtk_widget_hide(row->show);
  gtk_widget_set_visible(row->cancel, running);
  gtk_widget_set_visible(row->dismiss, !running);
  return GRef<GtkWidget>::ref(bar);
}

// The transfer of this bar has ended: its controls become those of a finished bar.
void finish_row(GtkWidget* bar, bool saved) {
  Row* row = data<Row>(bar, kRowKey);
  if (row == nullptr) return;
  row->running = false;
  g_weak_ref_set(&row->download.ref, nullptr);
  gtk_widget_hide(row->cancel);
  gtk_widget_show(row->dismiss);
  gtk_widget_set_visible(row->open, saved);
  gtk_widget_set_visible(row->show, saved);
}

Bars* bars_of(WebKitWebView* view) { return view ? data<Bars>(view, kBarsKey) : nullptr; }

// The download's bar, made with `text` when it has had none yet; null when the window is gone
// or the user dismissed it.
GRef<GtkWidget> row_for(WebKitDownload* download, Saving& saving, const std::string& text) {
  if (auto row = saving.row.get<GtkWidget>()) return row;
  if (saving.shown) return {};
  Bars* bars = bars_of(webkit_download_get_web_view(download));
  if (bars == nullptr) return {};
  auto box = bars->box.get<GtkWidget>();
  if (!box || gtk_widget_in_destruction(box.get())) return {};
  auto row = add_row(GTK_BOX(box.get()), text, !saving.failure);
  if (!saving.failure) g_weak_ref_set(&data<Row>(row.get(), kRowKey)->download.ref, download);
  g_weak_ref_set(&saving.row.ref, row.get());
  saving.shown = true;
  return row;
}

// The file name of the answer's Content-Disposition, as the server wrote it; empty without one.
std::string named_by_server(WebKitDownload* download) {
  WebKitURIResponse* response = webkit_download_get_response(download);
  SoupMessageHeaders* headers = response ? webkit_uri_response_get_http_headers(response) : nullptr;
  char* disposition = nullptr;
  GHashTable* params = nullptr;
  if (headers == nullptr ||
      !soup_message_headers_get_content_disposition(headers, &disposition, &params)) {
    return {};
  }
  const auto* name = static_cast<const char*>(g_hash_table_lookup(params, "filename"));
  std::string out = name ? name : "";
  g_free(disposition);
  g_hash_table_destroy(params);
  return out;
}

gboolean on_decide_destination(WebKitDownload* download, const gchar* suggested, gpointer) {
  Saving* saving = data<Saving>(download, kSavingKey);
  if (saving == nullptr) return FALSE;
  const std::string name =
      safe_file_name(with_joiners(suggested ? suggested : "", named_by_server(download)));
  saving->name = name;
  const std::string dir = folder();
  std::expected<Reserved, std::string> reserved;
  if (g_mkdir_with_parents(dir.c_str(), 0755) != 0) {
    reserved = std::unexpected(os_error_text(errno));
  } else {
    reserved = reserve(dir, name);
  }
  if (!reserved) {
    GCharPtr where(g_strdup_printf(_(kCannotSave), isolate(dir).c_str()));
    GCharPtr where_logged(g_strdup_printf(kCannotSave, dir.c_str()));
    saving->failure = Reason{std::string(where.get()) + ": " + reserved.error(),
                             std::string(where_logged.get()) + ": " + reserved.error()};
    // Handled: with no destination set, cancelling is all that stops the transfer.
    webkit_download_cancel(download);
    return TRUE;
  }
  // The file in place is the empty one just made for this download: it may be written over,
  // and nothing else can be, since the name was free.
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, reserved->path.c_str());
  if (auto row = row_for(download, *saving, format(_("Downloading %s"), isolate(reserved->name)))) {
    Row* r = data<Row>(row.get(), kRowKey);
    r->name = reserved->name;
    r->path = reserved->path;
    r->folder = dir;
  }
  saving->name = reserved->name;
  saving->file = std::move(*reserved);
  return TRUE;
}

// WebKit writes the download into a file of its own, made in place of ours: from now on that
// file is the one that is ours to remove.
void on_created_destination(WebKitDownload* download, const gchar* destination, gpointer) {
  Saving* saving = data<Saving>(download, kSavingKey);
  if (saving == nullptr || !saving->file || destination == nullptr) return;
  // Named as a URI, although it was set as a path.
  GCharPtr path(g_str_has_prefix(destination, "file:")
                    ? g_filename_from_uri(destination, nullptr, nullptr)
                    : g_strdup(destination));
  if (!path || saving->file->path != path.get()) return;
  follow(*saving->file);
}

// The length the server announced for what the download receives, when there is one to count
// against: none was announced, or it counts encoded bytes (a compressed transfer) while the
// download counts decoded ones.
std::optional<guint64> announced_length(WebKitDownload* download) {
  WebKitURIResponse* response = webkit_download_get_response(download);
  if (response == nullptr) return std::nullopt;
  const guint64 announced = webkit_uri_response_get_content_length(response);
  if (announced == 0) return std::nullopt;
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  const char* encoding = headers ? soup_message_headers_get_one(headers, "Content-Encoding") : nullptr;
  if (encoding != nullptr && g_ascii_strcasecmp(encoding, "identity") != 0) return std::nullopt;
  return announced;
}

void on_progress(WebKitDownload* download, GParamSpec*, gpointer) {
  Saving* saving = data<Saving>(download, kSavingKey);
  if (saving == nullptr || !saving->file || saving->failure) return;
  auto row = saving->row.get<GtkWidget>();
  if (!row) return;
  // Without a whole to measure against, the bar says only that it runs.
  const std::optional<guint64> whole = announced_length(download);
  if (!whole) return;
  const guint64 received = std::min(webkit_download_get_received_data_length(download), *whole);
  const int percent = static_cast<int>(received * 100 / *whole);
  // TRANSLATORS: %s is the file's name, %d how much of it has arrived, in per cent; "%Id"
  // writes the number in the language's own digits.
  set_text(row.get(), format(_("Downloading %s (%d%%)"), isolate(saving->name), percent));
}

void on_failed(WebKitDownload* download, GError* error, gpointer) {
  Saving* saving = data<Saving>(download, kSavingKey);
  if (saving == nullptr) return;
  if (!saving->failure) {
    const bool writing = error != nullptr && error->domain == WEBKIT_DOWNLOAD_ERROR &&
                         error->code == WEBKIT_DOWNLOAD_ERROR_DESTINATION;
    const char* what = writing ? kCannotWrite : kTransferFailed;
    const std::string why = error ? error->message : "unknown error";
    saving->failure = Reason{std::string(_(what)) + ": " + why, std::string(what) + ": " + why};
  }
  // Whatever was written is of no use; the name is free again.
  if (saving->file) remove_if_ours(*saving->file);
}

// Why a download that WebKit counts as finished is not whole: a server that closes the
// connection early ends the transfer without an error, short of the length it announced.
// Nothing to say without an announced_length().
std::optional<Reason> cut_short(WebKitDownload* download) {
  const std::optional<guint64> announced = announced_length(download);
  if (!announced) return std::nullopt;
  const guint64 received = webkit_download_get_received_data_length(download);
  if (received >= *announced) return std::nullopt;
  const auto got = static_cast<unsigned long long>(received);
  const auto whole = static_cast<unsigned long long>(*announced);
  GCharPtr shown(g_strdup_printf(_(kCutShort), got, whole));
  GCharPtr logged(g_strdup_printf(kCutShort, got, whole));
  return Reason{shown.get(), logged.get()};
}

void on_finished(WebKitDownload* download, gpointer) {
  // Our reference, taken when it started; the emission holds its own until we return.
  GRef<WebKitDownload> hold = GRef<WebKitDownload>::adopt(download);
  Saving* saving = data<Saving>(download, kSavingKey);
  if (saving == nullptr) return;
  if (!saving->failure) {
    saving->failure = cut_short(download);
    if (saving->failure && saving->file) remove_if_ours(*saving->file);
  }
  // Nothing more to compare the name against: let go of the file.
  if (saving->file) saving->file->held.reset();
  const std::string name = saving->name.empty() ? std::string(_(kAFile)) : saving->name;
  const std::string logged_name = saving->name.empty() ? kAFile : saving->name;
  if (saving->cancelled) {
    log::event("download cancelled: " + logged_name);
    if (auto row = saving->row.get<GtkWidget>()) gtk_widget_destroy(row.get());
    return;
  }
  Bars* bars = bars_of(webkit_download_get_web_view(download));
  if (saving->failure) {
    log::failure("download failed: " + logged_name + ": " + saving->failure->logged);
    if (auto row = row_for(download, *saving, "")) {
      finish_row(row.get(), false);
      gtk_info_bar_set_message_type(GTK_INFO_BAR(row.get()), GTK_MESSAGE_ERROR);
      set_text(row.get(),
               format(_("Could not download %s"), isolate(name)) + ": " + saving->failure->shown);
    }
    return;
  }
  log::event("download finished: " + (saving->file ? saving->file->path : logged_name));
  auto row = row_for(download, *saving, "");
  if (!row) return;
  if (bars != nullptr && bars->fullscreen) {
    // Full screen is the page's alone: the bar has said what it had to while it ran.
    gtk_widget_destroy(row.get());
    return;
  }
  finish_row(row.get(), true);
  set_text(row.get(), format(_("Downloaded %s"), isolate(name)));
}

// After on_finished has told how it ended: the download runs no more, and what waited for it
// goes on, from the loop rather than inside the engine's signal.
void on_ended(WebKitDownload* download, gpointer) {
  Bars* bars = bars_of(webkit_download_get_web_view(download));
  if (bars == nullptr) return;
  std::erase(bars->running, download);
  for (auto waiting = bars->waiting.begin(); waiting != bars->waiting.end();) {
    std::erase(waiting->left, download);
    if (!waiting->left.empty()) {
      ++waiting;
      continue;
    }
    using Then = std::function<void()>;
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        +[](gpointer then) -> gboolean {
          (*static_cast<Then*>(then))();
          return G_SOURCE_REMOVE;
        },
        new Then(std::move(waiting->then)),
        +[](gpointer then) { delete static_cast<Then*>(then); });
    waiting = bars->waiting.erase(waiting);
  }
}

std::string_view without_fragment(std::string_view url) {
  return url.substr(0, std::min(url.find('#'), url.size()));
}

// Whether `download` may go on: a user's gesture started the navigation it came from, or a
// document of the panel's own asked for it (the request's referrer, which a page can leave out
// but cannot forge).
bool may_download(Bars& bars, WebKitDownload* download, std::string& why_not) {
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  const std::string url = uri ? uri : "";
  SoupMessageHeaders* headers = request ? webkit_uri_request_get_http_headers(request) : nullptr;
  const char* referrer = headers ? soup_message_headers_get_one(headers, "Referer") : nullptr;
  if (referrer != nullptr && bars.options.own_page && bars.options.own_page(referrer)) return true;
  // A file a page made itself carries no referrer; its blob: URL names the origin of the page
  // that made it, which no other origin can mint.
  if (url.starts_with("blob:") && bars.options.own_page && bars.options.own_page(url.substr(5)))
    return true;

  const auto now = std::chrono::steady_clock::now();
  bool navigated = false;
  for (const Navigation& navigation : bars.navigations) {
    if (now - navigation.when > kNavigationMemory || navigation.url != without_fragment(url)) {
      continue;
    }
    navigated = true;
    if (navigation.gesture) return true;
  }
  if (!navigated && bars.menu_opened && now - *bars.menu_opened <= kNavigationMemory) return true;
  why_not = std::string(navigated ? "no user gesture" : "no navigation or menu asked for it") +
            ", from " + (referrer ? log::loggable_url(referrer) : std::string("an unnamed page"));
  return false;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer view) {
  if (webkit_download_get_web_view(download) != WEBKIT_WEB_VIEW(view)) return;
  Bars* bars = bars_of(WEBKIT_WEB_VIEW(view));
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  const std::string source = log::loggable_url(uri ? uri : "");
  if (std::string why_not; bars != nullptr && !may_download(*bars, download, why_not)) {
    log::failure("download refused: " + why_not + ": " + source);
    // Should the engine still ask where to save it, the answer is nowhere.
    g_signal_connect(download, "decide-destination",
                     G_CALLBACK(+[](WebKitDownload* refused, gchar*, gpointer) -> gboolean {
                       webkit_download_cancel(refused);
                       return TRUE;
                     }),
                     nullptr);
    webkit_download_cancel(download);
    return;
  }
  log::event("download started: " + source);
  own_data(download, kSavingKey, new Saving);
  // Kept until it has finished, so its state outlives every signal it still sends.
  g_object_ref(download);
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
  g_signal_connect(download, "created-destination", G_CALLBACK(on_created_destination), nullptr);
  g_signal_connect(download, "notify::estimated-progress", G_CALLBACK(on_progress), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(on_ended), nullptr);
  if (bars != nullptr) bars->running.push_back(download);
}

// Every navigation a view is asked about, before any handler may answer it: a hook sees them
// all, where a handler connected after the navigation guard would miss those it holds.
gboolean on_decide_policy_emission(GSignalInvocationHint*, guint count, const GValue* values,
                                   gpointer) {
  if (count < 3) return TRUE;
  auto* view = WEBKIT_WEB_VIEW(g_value_get_object(&values[0]));
  const auto type = static_cast<WebKitPolicyDecisionType>(g_value_get_enum(&values[2]));
  Bars* bars = bars_of(view);
  if (bars == nullptr || type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return TRUE;
  auto* decision = WEBKIT_NAVIGATION_POLICY_DECISION(g_value_get_object(&values[1]));
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(decision);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const auto now = std::chrono::steady_clock::now();
  while (!bars->navigations.empty() && (bars->navigations.size() >= kMaxNavigations ||
                                        now - bars->navigations.front().when > kNavigationMemory)) {
    bars->navigations.pop_front();
  }
  bars->navigations.push_back(
      {std::string(without_fragment(uri ? uri : "")),
       webkit_navigation_action_is_user_gesture(action) != FALSE, now});
  return TRUE;
}

gboolean on_context_menu(WebKitWebView* view, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                         gpointer) {
  if (Bars* bars = bars_of(view)) bars->menu_opened = std::chrono::steady_clock::now();
  return FALSE;
}

// Full screen is the page's: finished bars go when the window enters it.
gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer view) {
  if (!(event->changed_mask & GDK_WINDOW_STATE_FULLSCREEN)) return FALSE;
  Bars* bars = bars_of(WEBKIT_WEB_VIEW(view));
  if (bars == nullptr) return FALSE;
  bars->fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  auto box = bars->box.get<GtkWidget>();
  if (!bars->fullscreen || !box) return FALSE;
  GOwned<GList, g_list_free> shown(gtk_container_get_children(GTK_CONTAINER(box.get())));
  for (GList* node = shown.get(); node != nullptr; node = node->next) {
    Row* row = data<Row>(node->data, kRowKey);
    if (row == nullptr || !row->running) gtk_widget_destroy(GTK_WIDGET(node->data));
  }
  return FALSE;
}

}  // namespace

std::string folder() {
  const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (dir != nullptr && *dir != '\0') return dir;
  return g_get_home_dir();
}

namespace {

// Not ended, and neither cancelled nor failed on its way to the end.
bool goes_on(WebKitDownload* download) {
  const Saving* saving = data<Saving>(download, kSavingKey);
  return saving != nullptr && !saving->cancelled && !saving->failure;
}

}  // namespace

int running(WebKitWebView* view) {
  Bars* bars = bars_of(view);
  if (bars == nullptr) return 0;
  return static_cast<int>(std::ranges::count_if(bars->running, goes_on));
}

bool cancel_running(WebKitWebView* view, std::function<void()> then) {
  Bars* bars = bars_of(view);
  if (bars == nullptr || bars->running.empty()) return false;
  // Those cancelled already are waited for too: what they wrote is not removed yet.
  const std::vector<WebKitDownload*> left = bars->running;
  bars->waiting.push_back({left, std::move(then)});
  for (WebKitDownload* download : left) {
    if (goes_on(download)) cancel(download);
  }
  return true;
}

void attach(WebKitWebView* view, GtkBox* column, GtkWindow* window, Options options) {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(column, box, FALSE, FALSE, 0);
  gtk_box_reorder_child(column, box, 0);
  own_data(view, kBarsKey, new Bars(box, std::move(options)));
  static const gulong hook = g_signal_add_emission_hook(
      g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW), 0, on_decide_policy_emission,
      nullptr, nullptr);
  (void)hook;
  // Downloads come from the view's context, which other views may share; the handler goes
  // with the view.
  g_signal_connect_object(webkit_web_view_get_context(view), "download-started",
                          G_CALLBACK(on_download_started), view, GConnectFlags{});
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  g_signal_connect_object(window, "window-state-event", G_CALLBACK(on_window_state), view,
                          GConnectFlags{});
}

void tell_not_opened(WebKitWebView* view, std::string_view url) {
  Bars* bars = bars_of(view);
  if (bars == nullptr) return;
  auto box = bars->box.get<GtkWidget>();
  if (!box || gtk_widget_in_destruction(box.get())) return;
  // The bar names the link, not what it carries (query, fragment, password), as the user reads
  // it: a Persian path in its letters. The log's form would say less still (an opaque link is
  // its scheme there, its path encoded), too little for the user.
  const std::string text = format(_("The desktop could not open the link %s"),
                                  isolate(url::readable(log::without_secrets(url))));
  auto row = add_row(GTK_BOX(box.get()), text, false);
  gtk_info_bar_set_message_type(GTK_INFO_BAR(row.get()), GTK_MESSAGE_WARNING);
}

}  // namespace shell::downloads
