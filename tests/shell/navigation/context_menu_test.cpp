/*
 * Checks how prune_context_menu edits a WebKitGTK context menu in place. full_menu builds a menu
 * of stock items, the prune runs on it with the developer tools off and then on, and actions reads
 * back what is left. The comparison covers order as well as content, so a prune that reorders the
 * surviving items fails too.
 */
#include "shell/navigation/navigation_webkit.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<WebKitContextMenuAction> actions(WebKitContextMenu* menu) {
  std::vector<WebKitContextMenuAction> out;
  // The list belongs to the menu, so it is walked and not freed.
  for (GList* node = webkit_context_menu_get_items(menu); node; node = node->next)
    out.push_back(webkit_context_menu_item_get_stock_action(
        static_cast<WebKitContextMenuItem*>(node->data)));
  return out;
}

// A menu as the engine builds one over a link, an image and media, with every new-window item.
WebKitContextMenu* full_menu() {
  WebKitContextMenu* menu = webkit_context_menu_new();
  for (WebKitContextMenuAction action : {
           WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK,
           WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
           WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK,
           WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD,
           WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW,
           WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD,
           WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW,
           WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW,
           WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW,
           WEBKIT_CONTEXT_MENU_ACTION_GO_BACK,
           WEBKIT_CONTEXT_MENU_ACTION_RELOAD,
           WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT,
       }) {
    // The menu takes over the new item's floating reference, so the items need no unref of their
    // own.
    webkit_context_menu_append(menu, webkit_context_menu_item_new_from_stock_action(action));
  }
  return menu;
}

TEST(ContextMenu, NewWindowItemsGoAndTheInspectorOnlyWithTheDeveloperTools) {
  const std::vector<WebKitContextMenuAction> kept = {
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK,        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK,
      WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD,
      WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD,
      WEBKIT_CONTEXT_MENU_ACTION_GO_BACK,          WEBKIT_CONTEXT_MENU_ACTION_RELOAD,
  };
  for (bool developer_tools : {false, true}) {
    SCOPED_TRACE(developer_tools ? "developer tools" : "no developer tools");
    // Pruning changes the menu it is given, so each pass needs a fresh one.
    WebKitContextMenu* menu = full_menu();
    shell::navigation::prune_context_menu(menu, developer_tools);
    std::vector<WebKitContextMenuAction> expected = kept;
    // full_menu appends the inspector last, so it is expected at the end.
    if (developer_tools) expected.push_back(WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT);
    EXPECT_EQ(actions(menu), expected);
    g_object_unref(menu);
  }
}

}  // namespace
