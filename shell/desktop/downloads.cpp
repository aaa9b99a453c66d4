#include "shell/desktop/downloads.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>

#include "shell/desktop/download_file.h"
#include "shell/support/gobject.h"
#include "shell/support/os_error.h"
#include "shell/process/process.h"

namespace shell::downloads {
namespace {

// Data keys on the GObjects that own each piece of state.
constexpr char kBarsKey[] = "talvo-download-bars";  // on the view: a weak ref to the bar box
constexpr char kSavingKey[] = "talvo-download";     // on the download: its Saving
constexpr char kRowKey[] = "talvo-download-row";    // on the bar: its Row

enum Response { kOpen = 1, kShowInFolder = 2 };

// Bars shown at once: a page that starts many downloads must not push itself out of the
// window. The oldest bar goes when another comes.
constexpr int kMaxBars = 3;

// A weak reference on the heap, for a data slot: never keeps its object alive.
struct WeakRef {
  explicit WeakRef(gpointer object) { g_weak_ref_init(&ref, object); }
  ~WeakRef() { g_weak_ref_clear(&ref); }
  WeakRef(const WeakRef&) = delete;
  WeakRef& operator=(const WeakRef&) = delete;
  // A reference of our own while the object lives, or null.
  template <class T>
  GRef<T> get() {
    return GRef<T>::adopt(static_cast<T*>(g_weak_ref_get(&ref)));
  }
  GWeakRef ref;
};

// What a download has got so far; owned by the download.
struct Saving {
  WeakRef row{nullptr};
  bool shown = false;  // a bar was made, so a missing one was dismissed
  std::string name;    // as the user sees it: the saved name once there is one
  std::optional<Reserved> file;
  std::string error;  // set once it has failed
  bool failed = false;
};

// The widgets of one bar and what its buttons act on; owned by the bar.
struct Row {
  GtkLabel* label = nullptr;  // children of the bar, alive as long as it is
  GtkWidget* open = nullptr;
  GtkWidget* show = nullptr;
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

// Hands `target` to the desktop's default program for it.
std::expected<void, std::string> hand_to_desktop(const std::string& target) {
  return process::start_detached(
      process::Spec{.program = "xdg-open", .args = {target}, .in = process::Stream::Null});
}

void on_response(GtkInfoBar* bar, gint response, gpointer) {
  Row* row = data<Row>(bar, kRowKey);
  if (row == nullptr) return;
  std::expected<void, std::string> handed;
  switch (response) {
    case kOpen:
      handed = hand_to_desktop(row->path);
      break;
    case kShowInFolder:
      handed = hand_to_desktop(row->folder);
      break;
    default:  // the dismiss button, or Escape
      gtk_widget_destroy(GTK_WIDGET(bar));
      return;
  }
  if (!handed) {
    gtk_label_set_text(row->label, ("Could not open " + row->name + ": " + handed.error()).c_str());
  }
}

// A new bar at the bottom of the bars above the page, with `text`; its buttons appear once the
// file is saved.
GRef<GtkWidget> add_row(GtkBox* bars, const std::string& text) {
  GtkWidget* bar = gtk_info_bar_new();
  gtk_info_bar_set_message_type(GTK_INFO_BAR(bar), GTK_MESSAGE_INFO);

  auto* row = new Row;
  row->label = GTK_LABEL(gtk_label_new(text.c_str()));
  gtk_label_set_ellipsize(row->label, PANGO_ELLIPSIZE_MIDDLE);
  gtk_label_set_xalign(row->label, 0);
  gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(bar))),
                    GTK_WIDGET(row->label));

  row->open = gtk_info_bar_add_button(GTK_INFO_BAR(bar), "_Open", kOpen);
  row->show = gtk_info_bar_add_button(GTK_INFO_BAR(bar), "Show in _folder", kShowInFolder);
  GtkWidget* dismiss = gtk_button_new_from_icon_name("window-close-symbolic", GTK_ICON_SIZE_BUTTON);
  gtk_button_set_relief(GTK_BUTTON(dismiss), GTK_RELIEF_NONE);
  gtk_widget_set_tooltip_text(dismiss, "Dismiss");
  atk_object_set_name(gtk_widget_get_accessible(dismiss), "Dismiss");
  gtk_info_bar_add_action_widget(GTK_INFO_BAR(bar), dismiss, GTK_RESPONSE_CLOSE);
  own_data(bar, kRowKey, row);
  g_signal_connect(bar, "response", G_CALLBACK(on_response), nullptr);

  GOwned<GList, g_list_free> shown(gtk_container_get_children(GTK_CONTAINER(bars)));
  int count = static_cast<int>(g_list_length(shown.get()));
  for (GList* old = shown.get(); old != nullptr && count >= kMaxBars; old = old->next, --count) {
    gtk_widget_destroy(GTK_WIDGET(old->data));
  }
  gtk_box_pack_start(bars, bar, FALSE, FALSE, 0);
  gtk_widget_show_all(bar);
  gtk_widget_hide(row->open);
  gtk_widget_hide(row->show);
  return GRef<GtkWidget>::ref(bar);
}

// The download's bar, made with `text` when it has had none yet; null when the window is gone
// or the user dismissed it.
GRef<GtkWidget> row_for(WebKitDownload* download, Saving& saving, const std::string& text) {
  if (auto row = saving.row.get<GtkWidget>()) return row;
  if (saving.shown) return {};
  WebKitWebView* view = webkit_download_get_web_view(download);
  WeakRef* bars_ref = view ? data<WeakRef>(view, kBarsKey) : nullptr;
  if (bars_ref == nullptr) return {};
  auto bars = bars_ref->get<GtkWidget>();
  if (!bars || gtk_widget_in_destruction(bars.get())) return {};
  auto row = add_row(GTK_BOX(bars.get()), text);
  g_weak_ref_set(&saving.row.ref, row.get());
  saving.shown = true;
  return row;
}

void set_text(GtkWidget* bar, const std::string& text) {
  if (Row* row = data<Row>(bar, kRowKey)) gtk_label_set_text(row->label, text.c_str());
}

gboolean on_decide_destination(WebKitDownload* download, const gchar* suggested, gpointer) {
  Saving* saving = data<Saving>(download, kSavingKey);
  if (saving == nullptr) return FALSE;
  const std::string name = safe_file_name(suggested ? suggested : "");
  saving->name = name;
  const std::string dir = folder();
  std::expected<Reserved, std::string> reserved;
  if (g_mkdir_with_parents(dir.c_str(), 0755) != 0) {
    reserved = std::unexpected(os_error_text(errno));
  } else {
    reserved = reserve(dir, name);
  }
  if (!reserved) {
    saving->failed = true;
    saving->error = "cannot save it in " + dir + ": " + reserved.error();
    row_for(download, *saving, "Could not download " + name + ": " + saving->error);
    // Handled: with no destination set, cancelling is all that stops the transfer.
    webkit_download_cancel(download);
    return TRUE;
  }
  // The file in place is the empty one just made for this download: it may be written over,
  // and nothing else can be, since the name was free.
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, reserved->path.c_str());
  if (auto row = row_for(download, *saving, "Downloading " + reserved->name)) {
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

void on_progress(WebKitDownload* download, GParamSpec*, gpointer) {
  Saving* saving = data<Saving>(download, kSavingKey);
  if (saving == nullptr || !saving->file || saving->failed) return;
  auto row = saving->row.get<GtkWidget>();
  if (!row) return;
  const int percent = static_cast<int>(webkit_download_get_estimated_progress(download) * 100);
  set_text(row.get(), "Downloading " + saving->name + " (" + std::to_string(percent) + "%)");
}

void on_failed(WebKitDownload* download, GError* error, gpointer) {
  Saving* saving = data<Saving>(download, kSavingKey);
  if (saving == nullptr) return;
  if (!saving->failed) {
    saving->failed = true;
    saving->error = error ? error->message : "unknown error";
  }
  // Whatever was written is of no use; the name is free again.
  if (saving->file) remove_if_ours(*saving->file);
}

// Why a download that WebKit counts as finished is not whole: a server that closes the
// connection early ends the transfer without an error, short of the length it announced.
// Nothing to say when no length was announced, or when it counts encoded bytes (a compressed
// transfer) while we count decoded ones.
std::optional<std::string> cut_short(WebKitDownload* download) {
  WebKitURIResponse* response = webkit_download_get_response(download);
  if (response == nullptr) return std::nullopt;
  const guint64 announced = webkit_uri_response_get_content_length(response);
  if (announced == 0) return std::nullopt;
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  const char* encoding = headers ? soup_message_headers_get_one(headers, "Content-Encoding") : nullptr;
  if (encoding != nullptr && g_ascii_strcasecmp(encoding, "identity") != 0) return std::nullopt;
  const guint64 received = webkit_download_get_received_data_length(download);
  if (received >= announced) return std::nullopt;
  return "the transfer ended after " + std::to_string(received) + " of " +
         std::to_string(announced) + " bytes";
}

void on_finished(WebKitDownload* download, gpointer) {
  // Our reference, taken when it started; the emission holds its own until we return.
  GRef<WebKitDownload> hold = GRef<WebKitDownload>::adopt(download);
  Saving* saving = data<Saving>(download, kSavingKey);
  if (saving == nullptr) return;
  if (!saving->failed) {
    if (auto reason = cut_short(download)) {
      saving->failed = true;
      saving->error = std::move(*reason);
      if (saving->file) remove_if_ours(*saving->file);
    }
  }
  // Nothing more to compare the name against: let go of the file.
  if (saving->file) saving->file->held.reset();
  const std::string name = saving->name.empty() ? std::string("a file") : saving->name;
  if (saving->failed) {
    if (auto row = row_for(download, *saving, "")) {
      gtk_info_bar_set_message_type(GTK_INFO_BAR(row.get()), GTK_MESSAGE_ERROR);
      set_text(row.get(), "Could not download " + name + ": " + saving->error);
    }
    return;
  }
  auto row = row_for(download, *saving, "");
  if (!row) return;
  Row* r = data<Row>(row.get(), kRowKey);
  set_text(row.get(), "Downloaded " + name);
  gtk_widget_show(r->open);
  gtk_widget_show(r->show);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer view) {
  if (webkit_download_get_web_view(download) != WEBKIT_WEB_VIEW(view)) return;
  own_data(download, kSavingKey, new Saving);
  // Kept until it has finished, so its state outlives every signal it still sends.
  g_object_ref(download);
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
  g_signal_connect(download, "created-destination", G_CALLBACK(on_created_destination), nullptr);
  g_signal_connect(download, "notify::estimated-progress", G_CALLBACK(on_progress), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), nullptr);
}

}  // namespace

std::string folder() {
  const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (dir != nullptr && *dir != '\0') return dir;
  return g_get_home_dir();
}

void attach(WebKitWebView* view, GtkBox* column) {
  GtkWidget* bars = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(column, bars, FALSE, FALSE, 0);
  gtk_box_reorder_child(column, bars, 0);
  own_data(view, kBarsKey, new WeakRef(bars));
  // Downloads come from the view's context, which other views may share; the handler goes
  // with the view.
  g_signal_connect_object(webkit_web_view_get_context(view), "download-started",
                          G_CALLBACK(on_download_started), view, GConnectFlags{});
}

}  // namespace shell::downloads
