// The native list of a pop-up choice group: its layout in the viewport and its drawing (frame,
// scroll arrows, rows with icons) on the screen image.

#include <algorithm>

#include "graphics_font.h"
#include "lcdui_placement.h"
#include "midp_entry.h"
#include "midp_menu.h"
#include "pcsl_font.h"
#include "pcsl_graphics.h"

namespace {

// Builds the pop-up list in one shared PopupState and paints it from there. popupInitMetrics must
// run first, since it clears that state and sets the row height and colours popupLayout relies on.
// popupLayout then takes the items, sizes and places the box and ends by calling paintPopup, which
// derives the arrows from the scroll position, draws, and refreshes the frame's area.
// choiceUpdatePopupElements holds menuMutex across both calls.
constexpr int kBorder = 2;
constexpr int kWidthAllowance = 11;
constexpr int kArrowBox = 8;

using midp::PopupState;

// Runs draw clipped to rect (and restores the clip afterwards).
template <typename Draw> void clipped(int graphics, const PcslRect &rect, Draw draw) {
  pcsl_graphics_save(graphics);
  pcsl_graphics_setClip(graphics, &rect);
  draw();
  pcsl_graphics_restore(graphics);
}

void triangle(int graphics, uint32_t device, int x1, int y1, int x2, int y2, int x3, int y3) {
  const int32_t points[] = {x1, y1, x2, y2, x3, y3};
  pcsl_graphics_setColor(graphics, midp::toArgb(device));
  pcsl_graphics_fillPolygon(graphics, 3, points);
}

void arrow(int graphics, bool up, bool active, int bx, int by) {
  const PopupState &p = midp::popup();
  clipped(graphics, PcslRect{bx, by, kArrowBox, kArrowBox}, [&] {
    // The box is cleared even for an inactive arrow, which leaves blank space. Corners of the up
    // triangle at bx - 1 and by - 1 fall outside the clip and are cut.
    midp::fill(graphics, p.background, bx, by, kArrowBox, kArrowBox);
    if (!active) return;
    if (up) {
      triangle(graphics, p.foreground, bx - 1, by + 4, bx + 3, by - 1, bx + 7, by + 4);
      midp::fill(graphics, p.foreground, bx + 2, by + 4, 3, 2);
    } else {
      midp::fill(graphics, p.foreground, bx + 2, by + 1, 3, 2);
      triangle(graphics, p.foreground, bx, by + 3, bx + 3, by + 7, bx + 7, by + 3);
    }
  });
}

void drawIcon(int graphics, const midp::PopupItem &item, int cx, int cy, const PcslRect &content) {
  // An image larger than kPopupIcon is cut, not scaled.
  LcduiPlacement placement{cx, cy, 0, 0, std::min(item.imageWidth, midp::kPopupIcon),
                           std::min(item.imageHeight, midp::kPopupIcon)};
  if (!lcdui_placeImage(&placement, content.x, content.y, content.width, content.height, 0, 0)) return;
  const PcslRect source{placement.sx, placement.sy, placement.width, placement.height};
  clipped(graphics, content, [&] { pcsl_graphics_drawImage(graphics, placement.x, placement.y, item.image, &source, 0); });
}

}  // namespace

namespace midp {

void popupInitMetrics() {
  PopupState &p = popup();
  p = PopupState{};
  GraphicsFontMetrics metrics{};
  if (PcslFontImpl *font = pcsl_font_getDefault()) pcsl_font_getMetrics(font, &metrics);
  // A row has room for an icon plus two pixels even when the font is smaller or missing, so the
  // divisions by rowHeight have a usable value.
  p.rowHeight = std::max(metrics.ascent + metrics.descent + metrics.lineGap, kPopupIcon + 2);
  p.foreground = lcdui_deviceColor(0, 0);
  p.background = lcdui_deviceColor(0xFFFFFF, 255);
}

void popupLayout(std::vector<PopupItem> items, int selected, int x, int y, int viewportWidth, int viewportHeight,
                 int widthHint, bool header1, bool header2) {
  PopupState &p = popup();
  p.items = std::move(items);
  p.count = static_cast<int>(p.items.size());
  p.highlighted = std::clamp(selected, 0, std::max(p.count - 1, 0));
  p.x = x;
  p.y = y;
  p.viewportWidth = viewportWidth;
  p.viewportHeight = viewportHeight;
  // With a viewport 240 wide and a hint of 100, the width is min(192, 100 + 4 + 11) = 115.
  p.width = std::min(viewportWidth * 4 / 5, widthHint + 2 * kBorder + kWidthAllowance);
  setScreenMode(0);
  p.totalHeight = p.count * p.rowHeight;
  const int available = viewportHeight - 3 * kBorder;
  p.firstVisible = p.scrollOffset = 0;
  if (p.totalHeight < available) {
    p.height = p.visibleHeight = p.totalHeight;
  } else {
    const int rows = p.rowHeight > 0 ? available / p.rowHeight : 0;
    p.height = rows * p.rowHeight;
    // One row is given up for the two arrows, half a row each. Twelve rows of 20 in a viewport 200
    // high: available is 194, so 9 rows fit, height is 180 and visibleHeight 160, which shows 8
    // items.
    p.visibleHeight = p.height - p.rowHeight;
    // Scrolls just far enough to make the highlighted item the last one shown. In the same
    // example, item 10 gives first = 10 + 2 - 9 = 3, so items 3 to 10 are visible and scrollOffset
    // is 60.
    const int first = p.highlighted + 2 - rows;
    if (first > 0) {
      p.firstVisible = first;
      p.scrollOffset = first * p.rowHeight;
    }
  }
  p.open = true;
  p.topOffset = header1 && header2 ? 32 : (header1 || header2 ? 17 : 0);
  p.bottomLimit = p.topOffset + viewportHeight;
  // A box reaching the limit is moved back to end two pixels before it: limit 200, height 180 and
  // y 50 give y = 14 and a frame ending at 198.
  if (p.y + 2 * kBorder + p.height >= p.bottomLimit) p.y = p.bottomLimit - 3 * kBorder - p.height;
  if (p.x + 2 * kBorder + p.width >= viewportWidth) p.x = viewportWidth - 3 * kBorder - p.width;
  drawSoftLabel(0, menu().labels[3].units, menu().labels[3].length);
  drawSoftLabel(1, nullptr, 0);
  paintPopup();
}

void paintPopup() {
  PopupState &p = popup();
  // The totalHeight test keeps an empty list out of the division below. Offset 60 of a range of 80
  // gives scrolled = 75 and both arrows active; offset 80 gives 100 and turns the down arrow off.
  if (p.visibleHeight < p.totalHeight && p.totalHeight > 0) {
    const int seen = p.visibleHeight * 100 / p.totalHeight;
    const int range = p.totalHeight - p.visibleHeight;
    const int scrolled = range > 0 ? p.scrollOffset * 100 / range : 0;
    p.arrows = seen > 0 && seen < 100;
    p.upActive = scrolled != 0;
    p.downActive = scrolled >= 0 && scrolled < 100;
  } else {
    p.arrows = p.upActive = p.downActive = false;
  }
  const int graphics = midp_screen_getGraphics();
  // Without a screen image nothing is drawn, but the arrow flags above are already updated.
  if (graphics == 0) return;
  const int right = p.x + p.width + 4, bottom = p.y + p.height + 4;
  const PcslRect frame{p.x, p.y, p.width + 4, p.height + 4};
  pcsl_graphics_save(graphics);
  clipped(graphics, frame, [&] {
    fill(graphics, p.background, frame.x, frame.y, frame.width, frame.height);
    line(graphics, p.foreground, p.x, p.y + 1, right, p.y + 1);
    line(graphics, p.foreground, p.x, bottom, right, bottom);
    line(graphics, p.foreground, p.x + 1, p.y, p.x + 1, bottom);
    line(graphics, p.foreground, right, p.y, right, bottom);
  });
  const int cx = p.x + kBorder;
  int cy = p.y + kBorder;
  const PcslRect content{cx, cy, p.width, p.height};
  if (p.arrows) {
    arrow(graphics, true, p.upActive, cx + p.width - 10, cy);
    cy += p.rowHeight / 2;
  }
  for (int i = p.firstVisible; cy - p.y < p.visibleHeight && i < p.count; ++i) {
    const PopupItem &item = p.items[i];
    int tx = cx;
    if (item.hasImage) {
      drawIcon(graphics, item, tx, cy, content);
      tx += kPopupIcon;
    }
    const bool selected = i == p.highlighted;
    clipped(graphics, content, [&] {
      // The bar starts after the icon, so the icon keeps its normal background; the clip cuts the
      // part that runs past the right edge.
      if (selected) fill(graphics, p.foreground, tx, cy, p.width, p.rowHeight);
      drawText(graphics, item.text.data(), static_cast<int>(item.text.size()), selected ? p.background : p.foreground,
               tx + 2, cy, LCDUI_TOP | LCDUI_LEFT);
    });
    cy += p.rowHeight;
  }
  if (p.arrows) arrow(graphics, false, p.downActive, cx + p.width - 10, cy);
  pcsl_graphics_restore(graphics);
  midp_screen_refresh(frame.x, frame.y, frame.width, frame.height);
}

}  // namespace midp
