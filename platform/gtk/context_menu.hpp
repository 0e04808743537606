#pragma once
// The engine's own menu on a right-click in a view. Our pages are not web pages to browse:
// nothing of a browser's menu (Back, Forward, Stop, Reload, a link's or an image's items)
// is offered. A text field keeps the menu that edits text (cut, copy, paste, ...), selected
// text outside a field offers Copy, and anywhere else no menu shows. A page's own menu
// (the pet's) cancels the engine's before it gets here.
#include <webkit2/webkit2.h>

namespace kestrow::platform::gtkhost {

void limit_context_menu(WebKitWebView* view);

}  // namespace kestrow::platform::gtkhost
