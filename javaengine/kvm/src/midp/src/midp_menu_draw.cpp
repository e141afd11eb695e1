// Drawing of the command bar and the native command menu onto the screen image. Each
// drawing is bracketed by save/restore and clipped to its area; colours are the device
// colours of the menu state, made opaque.

#include <algorithm>

#include "lcdui_placement.h"
#include "midp_entry.h"
#include "midp_menu.h"
#include "pcsl_graphics.h"

namespace midp {

// Device colours keep red in the low byte; the graphics layer takes 0xAARRGGBB.
uint32_t toArgb(uint32_t device) {
  // The device value's top byte is dropped and replaced by full opacity: 0x00112233 has red 0x33
  // and becomes 0xFF332211.
  return 0xFF000000u | (device & 0xFF00u) | (device & 0xFF) << 16 | (device >> 16 & 0xFF);
}

void fill(int graphics, uint32_t device, int x, int y, int width, int height) {
  pcsl_graphics_setColor(graphics, toArgb(device));
  const PcslRect rect{x, y, width, height};
  pcsl_graphics_fillRect(graphics, &rect);
}

void line(int graphics, uint32_t device, int x1, int y1, int x2, int y2) {
  pcsl_graphics_setColor(graphics, toArgb(device));
  pcsl_graphics_drawLine(graphics, x1, y1, x2, y2);
}

// Gives 0 without a default font, for null text and for an empty length, so callers can use it in
// layout sums without checks.
int textWidth(const uint16_t *text, int length) {
  PcslFontImpl *font = pcsl_font_getDefault();
  return font && text && length > 0 ? pcsl_font_measureChars(font, text, length) : 0;
}

void drawText(int graphics, const uint16_t *text, int length, uint32_t device, int x, int y, int anchor) {
  PcslFontImpl *font = pcsl_font_getDefault();
  if (font == nullptr || text == nullptr || length <= 0) return;
  // Cut before measuring, so the width used for placing belongs to the characters that are drawn.
  length = std::min<int>(length, PCSL_TEXT_MAX_CHARS);
  GraphicsFontMetrics metrics{};
  pcsl_font_getMetrics(font, &metrics);
  const int width = pcsl_font_measureChars(font, text, length);
  int32_t tx = x, ty = y;
  // The anchor says which point of the text box x and y name; the call adjusts tx and ty to suit
  // the measured width and height.
  lcdui_placeText(anchor, width, metrics.height, &tx, &ty);
  pcsl_graphics_setColor(graphics, toArgb(device));
  pcsl_graphics_drawString(graphics, font, text, length, tx, ty, width);
}

}  // namespace midp

namespace {

using midp::MenuState;
using midp::drawText;
using midp::fill;
using midp::line;
using midp::textWidth;

constexpr int kTopLeft = LCDUI_TOP | LCDUI_LEFT;
constexpr int kBottomLeft = LCDUI_BOTTOM | LCDUI_LEFT;
constexpr int kBottomRight = LCDUI_BOTTOM | LCDUI_RIGHT;

MidpDeviceCaps caps() {
  MidpDeviceCaps c{};
  midp_screen_getCaps(&c);
  return c;
}

// Draws on the screen image inside clip; nothing while no screen is up.
template <typename Draw> void drawClipped(const PcslRect &clip, Draw draw) {
  const int graphics = midp_screen_getGraphics();
  if (graphics == 0) return;
  pcsl_graphics_save(graphics);
  // Set after the save, so that the restore takes this clip away again.
  pcsl_graphics_setClip(graphics, &clip);
  draw(graphics);
  pcsl_graphics_restore(graphics);
}

// The left edge of the highlight band, behind the column of row marks. The first mark's width
// stands for all of them: with originX 190 and a mark 8 wide the band starts at 209, without marks
// at 201.
int rowBandX() {
  const MenuState &m = midp::menu();
  const midp::SystemLabel &marks = m.labels[0];
  return m.originX + 11 + (marks.length > 0 ? textWidth(marks.units, 1) : 0);
}

// Rows are placed relative to the first visible one. With originY 160, a title and rows of 20 and
// firstVisible 2, row 3 lies at 20 + 160 + 6 + 20 = 206.
int rowY(int row) {
  const MenuState &m = midp::menu();
  return (row - m.firstVisible) * m.rowHeight + m.originY + 6 + m.titleHeight;
}

void drawRow(int graphics, int row, int screenWidth) {
  const MenuState &m = midp::menu();
  // Rows outside the list are skipped, so callers may pass a neighbour that does not exist.
  if (row < 0 || row >= midp::menuItemCount()) return;
  const int y = rowY(row);
  const int x0 = rowBandX();
  if (midp::menuItemCount() < 10 && row < m.labels[0].length)
    drawText(graphics, &m.labels[0].units[row], 1, m.black, m.originX + 6, y, kTopLeft);
  const bool selected = row == m.selected;
  // Fills the whole band before the text, which also wipes the highlight a row had before.
  fill(graphics, selected ? m.black : m.grey, x0, y, screenWidth - x0, m.rowHeight);
  const midp::MidpCommand &command = m.commands[m.firstMenuIndex + row];
  // The long label is used only if it fits the band in full; otherwise the short one is drawn
  // instead of a cut long one.
  const bool useLong = command.hasLong() && textWidth(command.longLabel, command.longLength()) <= screenWidth - x0;
  drawText(graphics, useLong ? command.longLabel : command.shortLabel,
           useLong ? command.longLength() : command.shortLength(), selected ? m.white : m.black, x0 + 2, y, kTopLeft);
}

}  // namespace

namespace midp {

// Redraws the whole menu area from the current state: background, edges, title, then the visible
// rows. It does not look at the open flag, so the caller decides when the menu should appear.
void paintMenu() {
  const MenuState &m = menu();
  const MidpDeviceCaps c = caps();
  const int L = m.originX, T = m.originY, W = c.width, A = c.adornedHeight, TH = m.titleHeight;
  const PcslRect clip{L, T, W - L, A - T};
  drawClipped(clip, [&](int g) {
    fill(g, m.grey, L, T, W - L, A - T);
    // Each dark line has a white one beside it, which gives the edge a raised look; the title's
    // lower border repeats the pattern.
    line(g, m.darkGrey, L, T + 1, W, T + 1);
    line(g, m.white, L, T + 2, W, T + 2);
    line(g, m.darkGrey, L + 1, T + 1, L + 1, A);
    line(g, m.white, L + 2, T + 2, L + 2, A);
    const SystemLabel &title = m.labels[1];
    // Centres the title in the menu's width: from 190 to 640, a title 50 wide starts at 190 + 225
    // - 25 = 390.
    drawText(g, title.units, title.length, m.black, L + (W - L) / 2 - textWidth(title.units, title.length) / 2, T + 2,
             kTopLeft);
    line(g, m.darkGrey, L + 2, T + TH + 2, W, T + TH + 2);
    line(g, m.white, L + 2, T + TH + 3, W, T + TH + 3);
    // Draws every row whose top lies inside the view, so the last one may be partly cut: rows of
    // 20 in a view of 110 give six. The test on rowHeight keeps rows from piling up on one spot
    // when no font supplied a height.
    for (int row = m.firstVisible;
         row < menuItemCount() && (row - m.firstVisible) * m.rowHeight < m.visibleHeight && m.rowHeight > 0; ++row)
      drawRow(g, row, W);
  });
  if (midp_screen_getGraphics() != 0) midp_screen_refresh(clip.x, clip.y, clip.width, clip.height);
}

// Expects two adjacent rows with the upper one first, because the refreshed area starts at rowA
// and is two rows high. The key handler calls it this way for both directions.
void drawMenuRows(int rowA, int rowB) {
  const MenuState &m = menu();
  const MidpDeviceCaps c = caps();
  drawClipped(PcslRect{m.originX, m.originY, c.width - m.originX, c.height - m.originY}, [&](int g) {
    drawRow(g, rowA, c.width);
    drawRow(g, rowB, c.width);
  });
  if (midp_screen_getGraphics() != 0) midp_screen_refresh(rowBandX(), rowY(rowA), c.width - m.originX, 2 * m.rowHeight);
}

void drawSoftLabel(int side, const uint16_t *text, int length) {
  MenuState &m = menu();
  const MidpDeviceCaps c = caps();
  const int W = c.width, H = c.height, B = kCommandBarHeight;
  // At most twelve units are kept, the size of SystemLabel's array, so the copy below cannot
  // overrun it. Null text becomes length 0 and blanks that half of the bar.
  length = text ? std::clamp(length, 0, kMaxSoftLabel) : 0;
  // The text is recorded before drawing, so the state holds what the bar should show even while no
  // screen is up.
  SystemLabel &shown = m.bar[side == 0 ? 0 : 1];
  shown.length = length;
  std::copy(text, text + length, shown.units);
  const int y0 = H - B;
  // Each side owns half of the width, and the clip keeps a long label from running into the other
  // half.
  const int left = side == 0 ? 0 : W / 2;
  const int right = side == 0 ? W / 2 : W;
  drawClipped(PcslRect{left, y0, right - left, B}, [&](int g) {
    line(g, m.darkGrey, left, y0, right, y0);
    line(g, m.white, left, y0 + 1, right, y0 + 1);
    fill(g, m.grey, left, y0 + 1, right - left, B - 1);
    if (side == 0) {
      drawText(g, text, length, m.black, 2, H, kBottomLeft);
    } else {
      // The right label ends 2 pixels before the screen's edge and grows leftwards, mirroring the
      // left one.
      drawText(g, text, length, m.black, W - 2, H, kBottomRight);
    }
  });
  if (midp_screen_getGraphics() != 0) midp_screen_refresh(left, H - 20, right - left, 20);
}

}  // namespace midp
