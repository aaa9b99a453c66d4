#include "shell/desktop/menu_labels.h"

#include <glib/gi18n.h>

#include <array>
#include <cstring>
#include <string>
#include <utility>

#include "shell/support/gobject.h"

namespace shell::menu_labels {
namespace {

// The engine's own English labels, mnemonics included, as the catalogue's texts: every stock
// action the engine puts in a menu of this window. A translation keeps the mnemonics of each
// menu apart (the page's, a link's, the media's, a text field's, each submenu).
constexpr auto kLabels = std::to_array<std::pair<WebKitContextMenuAction, const char*>>({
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
    {WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS, N_("Input _Methods")},
    {WEBKIT_CONTEXT_MENU_ACTION_UNICODE, N_("_Insert Unicode Control Character")},
    {WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND, N_("No Guesses Found")},
    {WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING, N_("_Ignore Spelling")},
    {WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING, N_("_Learn Spelling")},
    {WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR, N_("Ignore _Grammar")},
    // Rich text only (contenteditable): a submenu of its own.
    {WEBKIT_CONTEXT_MENU_ACTION_FONT_MENU, N_("_Font")},
    {WEBKIT_CONTEXT_MENU_ACTION_BOLD, N_("_Bold")},
    {WEBKIT_CONTEXT_MENU_ACTION_ITALIC, N_("_Italic")},
    {WEBKIT_CONTEXT_MENU_ACTION_UNDERLINE, N_("_Underline")},
    {WEBKIT_CONTEXT_MENU_ACTION_OUTLINE, N_("_Outline")},
    {WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT, N_("Inspect _Element")},
    {WEBKIT_CONTEXT_MENU_ACTION_COPY_VIDEO_LINK_TO_CLIPBOARD, N_("Copy Video Link Location")},
    {WEBKIT_CONTEXT_MENU_ACTION_COPY_AUDIO_LINK_TO_CLIPBOARD, N_("Copy Audio Link Location")},
    {WEBKIT_CONTEXT_MENU_ACTION_TOGGLE_MEDIA_CONTROLS, N_("_Toggle Media Controls")},
    {WEBKIT_CONTEXT_MENU_ACTION_TOGGLE_MEDIA_LOOP, N_("Toggle Media _Loop Playback")},
    {WEBKIT_CONTEXT_MENU_ACTION_ENTER_VIDEO_FULLSCREEN, N_("Switch Video to _Fullscreen")},
    {WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PLAY, N_("_Play")},
    {WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PAUSE, N_("_Pause")},
    {WEBKIT_CONTEXT_MENU_ACTION_MEDIA_MUTE, N_("_Mute")},
    {WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK, N_("Download _Video")},
    {WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK, N_("Download _Audio")},
    // Kept out by the window, but labelled should an engine offer them anyway.
    {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW, N_("Open Link in New _Window")},
    {WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW, N_("Open _Image in New Window")},
    {WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW, N_("Open _Frame in New Window")},
});

// The items of the engine's "Insert Unicode Control Character" submenu, which have no stock
// action (they are CUSTOM to the API), so no item made through the API does what they do. They
// are known by the engine's English label, the catalogue's text here too, and a relabelled one
// inserts its character itself, as the engine's would.
struct Control {
  const char* label;
  const char* character;
};
constexpr auto kControls = std::to_array<Control>({
    {N_("LRM _Left-to-right mark"), "\u200E"},
    {N_("RLM _Right-to-left mark"), "\u200F"},
    {N_("LRE Left-to-right _embedding"), "\u202A"},
    {N_("RLE Right-to-left e_mbedding"), "\u202B"},
    {N_("LRO Left-to-right _override"), "\u202D"},
    {N_("RLO Right-to-left o_verride"), "\u202E"},
    {N_("PDF _Pop directional formatting"), "\u202C"},
    {N_("ZWS _Zero width space"), "\u200B"},
    {N_("ZWJ Zero width _joiner"), "\u200D"},
    {N_("ZWNJ Zero width _non-joiner"), "\u200C"},
});

constexpr char kCharacterKey[] = "talvo-control-character";

// The label the engine gave an item. Only the GtkAction behind it still holds it: the API has
// no other way to read an item's label.
const char* engine_label(WebKitContextMenuItem* item) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GtkAction* action = webkit_context_menu_item_get_action(item);
  return action ? gtk_action_get_label(action) : nullptr;
  G_GNUC_END_IGNORE_DEPRECATIONS
}

const Control* control_of(WebKitContextMenuItem* item) {
  const char* label = engine_label(item);
  if (!label) return nullptr;
  for (const auto& control : kControls) {
    if (std::strcmp(control.label, label) == 0) return &control;
  }
  return nullptr;
}

// Whether the engine's item can be chosen, and its check mark, carried over to `labelled`.
void keep_state(WebKitContextMenuItem* engine, WebKitContextMenuItem* labelled) {
  GAction* was = webkit_context_menu_item_get_gaction(engine);
  GAction* is = webkit_context_menu_item_get_gaction(labelled);
  if (!was || !is || !G_IS_SIMPLE_ACTION(is)) return;
  // A new item can always be chosen; the engine's may not (Back with no page behind).
  g_simple_action_set_enabled(G_SIMPLE_ACTION(is), g_action_get_enabled(was));
  // A new check item starts unchecked, whatever the media's controls or loop are.
  const GVariantType* was_type = g_action_get_state_type(was);
  const GVariantType* is_type = g_action_get_state_type(is);
  if (was_type && is_type && g_variant_type_equal(was_type, is_type)) {
    GOwned<GVariant, g_variant_unref> state(g_action_get_state(was));
    g_simple_action_set_state(G_SIMPLE_ACTION(is), state.get());
  }
}

WebKitContextMenuItem* labelled_control(WebKitWebView* view, WebKitContextMenuItem* item,
                                        const Control& control) {
  // Action names share one group with the engine's ("action-N") for the menu's life.
  static guint made = 0;
  const std::string name = "talvo-control-" + std::to_string(++made);
  auto action = GRef<GSimpleAction>::adopt(g_simple_action_new(name.c_str(), nullptr));
  g_object_set_data(G_OBJECT(action.get()), kCharacterKey, const_cast<char*>(control.character));
  g_signal_connect_object(
      action.get(), "activate",
      G_CALLBACK(+[](GSimpleAction* self, GVariant*, gpointer data) {
        const auto* character =
            static_cast<const char*>(g_object_get_data(G_OBJECT(self), kCharacterKey));
        // What the engine's item does: typing the character where the caret is.
        webkit_web_view_execute_editing_command_with_argument(WEBKIT_WEB_VIEW(data), "InsertText",
                                                              character);
      }),
      view, GConnectFlags(0));
  WebKitContextMenuItem* labelled =
      webkit_context_menu_item_new_from_gaction(G_ACTION(action.get()), _(control.label), nullptr);
  keep_state(item, labelled);
  return labelled;
}

gboolean on_context_menu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent*,
                         WebKitHitTestResult*, gpointer) {
  relabel(view, menu);
  return FALSE;  // the engine shows it
}

}  // namespace

std::optional<const char*> label_of(WebKitContextMenuAction action) {
  for (const auto& [known, label] : kLabels) {
    if (known == action) return _(label);
  }
  return std::nullopt;
}

void relabel(WebKitWebView* view, WebKitContextMenu* menu) {
  const guint count = webkit_context_menu_get_n_items(menu);
  for (guint i = 0; i < count; ++i) {
    WebKitContextMenuItem* item = webkit_context_menu_get_item_at_position(menu, i);
    const WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(item);
    WebKitContextMenuItem* labelled = nullptr;
    if (action == WEBKIT_CONTEXT_MENU_ACTION_CUSTOM) {
      const Control* control = control_of(item);
      // Where the engine's label is the user's language already, its own item stays.
      if (!control || std::strcmp(_(control->label), control->label) == 0) continue;
      labelled = labelled_control(view, item, *control);
    } else if (const auto label = label_of(action)) {
      labelled = webkit_context_menu_item_new_from_stock_action_with_label(action, *label);
      keep_state(item, labelled);
    }
    if (WebKitContextMenu* submenu = webkit_context_menu_item_get_submenu(item)) {
      relabel(view, submenu);
      if (labelled) {
        // A menu is the submenu of one item at a time.
        auto kept = GRef<WebKitContextMenu>::ref(submenu);
        webkit_context_menu_item_set_submenu(item, nullptr);
        webkit_context_menu_item_set_submenu(labelled, kept.get());
      }
    }
    if (!labelled) continue;
    webkit_context_menu_insert(menu, labelled, static_cast<gint>(i));
    webkit_context_menu_remove(menu, item);
  }
}

void attach(WebKitWebView* view) {
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
}

}  // namespace shell::menu_labels
