// Drawing of the native command menu onto the screen image: a frame right of and below the
// menu origin, a title band and one band per visible row.

#include <algorithm>
#include <vector>

#include "midp_entry.h"
#include "midp_menu.h"
#include "pcsl_graphics.h"

namespace {

// Device colours keep red in the low byte; the graphics layer takes 0xAARRGGBB.
uint32_t toArgb(uint32_t device) {
  return (device & 0xFF00FF00u) | (device & 0xFF) << 16 | (device >> 16 & 0xFF);
}

void fill(int graphics, uint32_t device, int x, int y, int width, int height) {
  pcsl_graphics_setColor(graphics, toArgb(device));
  const PcslRect rect{x, y, width, height};
  pcsl_graphics_fillRect(graphics, &rect);
}

void drawLabel(int graphics, const std::vector<uint16_t> &text, uint32_t device, int x, int y, int width) {
  PcslFontImpl *font = pcsl_font_getDefault();
  if (font == nullptr || text.empty()) return;
  pcsl_graphics_setColor(graphics, toArgb(device));
  GraphicsFontMetrics metrics{};
  pcsl_font_getMetrics(font, &metrics);
  const int count = std::min<int>(static_cast<int>(text.size()), PCSL_TEXT_MAX_CHARS);
  pcsl_graphics_drawString(graphics, font, text.data(), count, x, y + metrics.ascent, width);
}

// The band of one row, or false when the row is not visible.
bool rowBand(int row, PcslRect *band) {
  const midp::MenuState &m = midp::menu();
  MidpDeviceCaps caps{};
  midp_screen_getCaps(&caps);
  const int y = (row - m.firstVisible) * m.rowHeight + m.originY + 6 + m.titleHeight;
  *band = PcslRect{m.originX + 11, y, caps.width - m.originX - 11, m.rowHeight};
  return row >= m.firstVisible && row < midp::menuItemCount() && m.rowHeight > 0;
}

void drawRow(int graphics, int row) {
  const midp::MenuState &m = midp::menu();
  PcslRect band{};
  if (!rowBand(row, &band)) return;
  const bool selected = row == m.selected;
  fill(graphics, selected ? m.black : m.grey, band.x, band.y, band.width, band.height);
  const midp::MenuCommand &command = m.commands[m.firstMenuIndex + row];
  PcslFontImpl *font = pcsl_font_getDefault();
  const bool longFits = !command.longLabel.empty() && font &&
                        pcsl_font_measureChars(font, command.longLabel.data(),
                                               static_cast<int>(command.longLabel.size())) <= band.width - 2;
  drawLabel(graphics, longFits ? command.longLabel : command.label, selected ? m.white : m.black, band.x + 2, band.y,
            band.width - 2);
}

// Draws on the screen image clipped right of and below the menu origin (down to the adorned
// height for the whole menu, the screen's height for rows); nothing while no screen is up.
template <typename Draw> void drawClipped(bool toScreenBottom, Draw draw) {
  const int graphics = midp_screen_getGraphics();
  if (graphics == 0) return;
  const midp::MenuState &m = midp::menu();
  MidpDeviceCaps caps{};
  midp_screen_getCaps(&caps);
  const int bottom = toScreenBottom ? caps.height : caps.adornedHeight;
  const PcslRect clip{m.originX, m.originY, caps.width - m.originX, bottom - m.originY};
  pcsl_graphics_save(graphics);
  pcsl_graphics_setClip(graphics, &clip);
  draw(graphics, clip);
  pcsl_graphics_restore(graphics);
}

}  // namespace

namespace midp {

void paintMenu() {
  const MenuState &m = menu();
  drawClipped(false, [&m](int graphics, const PcslRect &clip) {
    fill(graphics, m.darkGrey, clip.x, clip.y, clip.width, clip.height);
    fill(graphics, m.grey, clip.x + 2, clip.y + 2, clip.width - 4, clip.height - 4);
    const int visibleRows = m.rowHeight > 0 ? m.visibleHeight / m.rowHeight + 1 : 0;
    for (int row = m.firstVisible; row < menuItemCount() && row <= m.firstVisible + visibleRows; ++row)
      drawRow(graphics, row);
    midp_screen_refresh(clip.x, clip.y, clip.width, clip.height);
  });
}

void drawMenuRows(int rowA, int rowB) {
  drawClipped(true, [rowA, rowB](int graphics, const PcslRect &clip) {
    drawRow(graphics, rowA);
    drawRow(graphics, rowB);
    PcslRect band{};
    rowBand(rowA, &band);
    midp_screen_refresh(band.x, band.y, clip.width, 2 * midp::menu().rowHeight);
  });
}

}  // namespace midp

namespace midp {

// The popup's layout comes with the choice-group natives; until they open one there is
// nothing to draw.
void paintPopup() {}

}  // namespace midp
