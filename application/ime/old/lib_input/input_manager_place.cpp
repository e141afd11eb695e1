// Where the input method's window goes: below (or above) the focused field, inside the page
// view or the screen, and the view-size change.
#include <algorithm>

#include "input_manager_internal.h"

namespace ime {

// Works from the field's corners to a new rectangle, stores it, and moves the window if there is
// one.
void Manager::place(int x1, int y1, int x2, int y2) {
  if (x2 <= x1 || y2 <= y1) return;
  int areaLeft = 0, areaTop = 0, areaW = 0, areaH = 0;
  int viewW = 0, viewH = 0;
  gfx_window_get_page_view_size(0, &viewW, &viewH);
  if (viewW > 0 && viewH > 0) {
    int outerW = 0, outerH = 0, prevW = 0, prevH = 0;
    gfx_window_get_page_view_rect(0, &outerW, &outerH, &prevW, &prevH);
    areaW = viewW;
    areaH = viewH;
    // Centres the page view in its outer rectangle: 1280 outside and 640 inside give a left edge
    // of 320.
    areaLeft = std::max(0, (outerW - viewW) / 2);
    areaTop = std::max(0, (outerH - viewH) / 2);
  } else {
    gfx_window_get_rect(nullptr, &areaLeft, &areaTop, &areaW, &areaH);
  }
  // H is the area's width, despite its letter, and l is the field's width.
  const int H = areaW, l = x2 - x1;
  if (H < l) return;
  int newX = 0, newW = 0;
  if (x1 <= areaLeft || x2 > areaLeft + H) {
    if (x2 >= areaLeft && x2 <= areaLeft + H) {
      // A field nearly as wide as the area is cut down: 635 in an area of 640 gives 540.
      newW = l + 10 >= H ? H - 100 : l;
      newX = areaLeft + 10;
    } else if (x1 + H - x2 > 0) {
      newW = std::min(l, H / 2);
      newX = areaLeft + (H - newW) / 2;
    } else {
      newW = H > 560 ? 350 : H - 100;
      newX = std::min(x1, areaLeft + H - newW - 10);
    }
  } else {
    newW = std::min(l, H / 2);
    if (x1 + newW > H) x1 = (H - newW) / 2;
    newX = x1 + areaLeft;
  }
  int newY = 0;
  // Uses the height from before this call. For y1 = 680, areaTop 0 and height 80, the window goes
  // to 680 - 40 - 35 = 605, or to 565 in the pinyin mode, whose two rows need the full height.
  if (areaTop + areaH < y2 + 5) newY = y1 - (currentMode() == IME_MODE_PINYIN ? height : height / 2) + areaTop - 35;
  else newY = y1 + areaTop + 5;
  int newH = y2 - y1;
  if (newW < 400) newH = 60;
  if (std::abs(newY - y) < 4 && newW == width && newH == height) return;
  x = newX;
  y = newY;
  width = newW;
  height = newH;
  if (window) gfx_window_set_rect(window, x, y, width, height);
  if (flags & IME_STATE_SHOWN) {
    show(true);
    invalidate();
    IME_LOG(5, "[ime] gfx_window_set_dimension x=%d,y=%d,w=%d,h=%d \n", x, y, width, height);
  }
}

void Manager::viewSizeChanged(uintptr_t size) {
  // The width is above the low 16 bits and the height in them: 0x02800050 is 640 by 80.
  const int w = static_cast<int>(size >> 16), h = static_cast<int>(size & 0xFFFF);
  if (w == 0) return;
  if (w > 720) {
    width = 640;
    height = 80;
  } else {
    width = w;
    height = h > 0 ? h : height;
  }
  if (window) gfx_window_set_rect(window, x, y, width, height);
  // Only tables already created are laid out again, and each returns to its first page. Widths
  // from 640 to 720 are passed as 640, which layOut does not narrow.
  for (auto &s : symbols)
    if (s) s->layOut(std::min(width, 640));
  refresh();
}

}  // namespace ime
