// The engine's own menu on a right-click (see context_menu.hpp).
#include "platform/gtk/context_menu.hpp"

#include <vector>

namespace kestrow::platform::gtkhost {
namespace {

// What a text field's menu offers: editing, typing aids and spelling.
bool edits_text(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
    case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
      return true;
    default:
      return false;
  }
}

bool kept(WebKitContextMenuAction action, WebKitHitTestResult* hit) {
  // The inspector's item exists only while the developer tools are on (KESTROW_DEBUG).
  if (action == WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT) return true;
  if (webkit_hit_test_result_context_is_editable(hit)) return edits_text(action);
  return action == WEBKIT_CONTEXT_MENU_ACTION_COPY && webkit_hit_test_result_context_is_selection(hit);
}

// Leaves the kept items, with a separator only between two of them; TRUE (no menu) when
// none is left.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit, gpointer) {
  std::vector<WebKitContextMenuItem*> dropped;
  WebKitContextMenuItem* separator = nullptr;  // the last one after a kept item, not yet followed by one
  bool any = false;
  for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    if (webkit_context_menu_item_is_separator(item)) {
      if (!any || separator) {
        dropped.push_back(item);
      } else {
        separator = item;
      }
    } else if (kept(webkit_context_menu_item_get_stock_action(item), hit)) {
      any = true;
      separator = nullptr;
    } else {
      dropped.push_back(item);
    }
  }
  if (separator) dropped.push_back(separator);
  if (!any) return TRUE;
  for (WebKitContextMenuItem* item : dropped) webkit_context_menu_remove(menu, item);
  return FALSE;
}

}  // namespace

void limit_context_menu(WebKitWebView* view) {
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
}

}  // namespace kestrow::platform::gtkhost
