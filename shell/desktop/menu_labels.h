#pragma once
// The web view's context menu in the user's language: the engine ships no catalogue for some
// languages (Persian among them), so the shell labels the engine's own items itself, by their
// stock action.

#include <optional>

#include <webkit2/webkit2.h>

namespace shell::menu_labels {

// Relabels the items of `view`'s context menus. Attach it after anything that removes items.
void attach(WebKitWebView* view);

// The label (a mnemonic, in the user's language) the shell gives an item of this action, or
// nullopt for one it leaves as the engine made it (a spelling guess). Items with a submenu
// are named here too (the Unicode controls, the input methods, the font).
std::optional<const char*> label_of(WebKitContextMenuAction action);

// Gives each item of `menu` that label_of names its label, keeping its place, whether it can
// be chosen and its check mark; submenus and their own items are relabelled the same way. The
// Unicode control characters, which have no stock action, are known by the engine's label;
// relabelled, they insert their character into `view`'s focused field themselves.
void relabel(WebKitWebView* view, WebKitContextMenu* menu);

}  // namespace shell::menu_labels
