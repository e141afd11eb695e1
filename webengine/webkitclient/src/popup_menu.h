// The box's own pop-up list for select elements (popup_menu.cpp).
#pragma once

#include "view_internal.h"

#include <string>

namespace webview {

// Answers the view's "show-option-menu" with the pop-up window and its "context-menu" with
// nothing shown.
void connectPopupSignals(WebBrowserView *view);
// Closes the open list of the view, if any, leaving its element's selection unchanged.
void closePopupOf(WebBrowserView *view);

// What the open list shows (open false when none is shown).
struct PopupMenuState {
  bool open = false;
  void *window = nullptr;
  Rect rect;
  int currentRow = 0, topRow = 0, visibleRows = 0, itemHeight = 0, items = 0;
  std::string fontFamily;  // the menu font, as the font manager holds it
  int pixelSize = 0, weight = 0;
  bool italic = false;
};
PopupMenuState popupMenuState();

}  // namespace webview
