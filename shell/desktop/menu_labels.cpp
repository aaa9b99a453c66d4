#include "shell/desktop/menu_labels.h"

#include <glib/gi18n.h>

#include <array>
#include <utility>

namespace shell::menu_labels {
namespace {

// The engine's own English labels, mnemonics included, as the catalogue's texts.
constexpr std::array<std::pair<WebKitContextMenuAction, const char*>, 31> kLabels = {{
    {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, N_("_Open Link")},
    {WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK, N_("_Download Linked File")},
    {WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD, N_("Copy Link Loc_ation")},
    {WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK, N_("Sa_ve Image As")},
    {WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD, N_("Cop_y Image")},
    {WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD, N_("Copy Image _Address")},
    {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, N_("_Back")},
    {WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD, N_("_Forward")},
    {WEBKIT_CONTEXT_MENU_ACTION_STOP, N_("_Stop")},
    {WEBKIT_CONTEXT_MENU_ACTION_RELOAD, N_("_Reload")},
    {WEBKIT_CONTEXT_MENU_ACTION_COPY, N_("_Copy")},
    {WEBKIT_CONTEXT_MENU_ACTION_CUT, N_("Cu_t")},
    {WEBKIT_CONTEXT_MENU_ACTION_PASTE, N_("_Paste")},
    {WEBKIT_CONTEXT_MENU_ACTION_DELETE, N_("_Delete")},
    {WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, N_("Select _All")},
    {WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT, N_("Paste As Plain _Text")},
    {WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI, N_("Insert _Emoji")},
    {WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND, N_("No Guesses Found")},
    {WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING, N_("_Ignore Spelling")},
    {WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING, N_("_Learn Spelling")},
    {WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR, N_("Ignore _Grammar")},
    {WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT, N_("Inspect _Element")},
    {WEBKIT_CONTEXT_MENU_ACTION_COPY_VIDEO_LINK_TO_CLIPBOARD, N_("Copy Video Link Location")},
    {WEBKIT_CONTEXT_MENU_ACTION_COPY_AUDIO_LINK_TO_CLIPBOARD, N_("Copy Audio Link Location")},
    {WEBKIT_CONTEXT_MENU_ACTION_ENTER_VIDEO_FULLSCREEN, N_("Switch Video to _Fullscreen")},
    {WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PLAY, N_("_Play")},
    {WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PAUSE, N_("_Pause")},
    {WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK, N_("Download _Video")},
    {WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK, N_("Download _Audio")},
    // Kept out by the window, but labelled should an engine offer them anyway.
    {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW, N_("Open Link in New _Window")},
    {WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW, N_("Open _Image in New Window")},
}};

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                         gpointer) {
  relabel(menu);
  return FALSE;  // the engine shows it
}

}  // namespace

std::optional<const char*> label_of(WebKitContextMenuAction action) {
  for (const auto& [known, label] : kLabels) {
    if (known == action) return _(label);
  }
  return std::nullopt;
}

void relabel(WebKitContextMenu* menu) {
  const guint count = webkit_context_menu_get_n_items(menu);
  for (guint i = 0; i < count; ++i) {
    WebKitContextMenuItem* item = webkit_context_menu_get_item_at_position(menu, i);
    if (WebKitContextMenu* submenu = webkit_context_menu_item_get_submenu(item)) {
      relabel(submenu);
      continue;
    }
    const auto label = label_of(webkit_context_menu_item_get_stock_action(item));
    if (!label) continue;
    WebKitContextMenuItem* labelled =
        webkit_context_menu_item_new_from_stock_action_with_label(
            webkit_context_menu_item_get_stock_action(item), *label);
    // A new item can always be chosen; the engine's may not (Back with no page behind).
    GAction* was = webkit_context_menu_item_get_gaction(item);
    GAction* is = webkit_context_menu_item_get_gaction(labelled);
    if (was && is && G_IS_SIMPLE_ACTION(is)) {
      g_simple_action_set_enabled(G_SIMPLE_ACTION(is), g_action_get_enabled(was));
    }
    webkit_context_menu_insert(menu, labelled, static_cast<gint>(i));
    webkit_context_menu_remove(menu, item);
  }
}

void attach(WebKitWebView* view) {
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
}

}  // namespace shell::menu_labels
