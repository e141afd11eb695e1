// The text area of the help, news and F10 views.
#include "stock_text_area.h"

#include "stock_log.h"

#include <algorithm>
#include <cstring>

namespace {

// The bytes of the text that exist: never beyond its length nor past its terminator.
int32_t usableLength(const TextArea *area) {
  // The sign check must come first: a negative length cast to size_t would let strnlen run far
  // past the buffer.
  if (!area->text || area->textLength <= 0) return 0;
  return static_cast<int32_t>(strnlen(area->text, static_cast<size_t>(area->textLength)));
}

// Walks the lines: calls each(index, start offset, length) until it returns false.
template <typename Each>
void forEachLine(const TextArea *area, Each each) {
  // Every walk starts at the first byte, since no line offsets are kept. "ab\n\ncd" gives (0, 0,
  // 2), (1, 3, 0) and (2, 4, 2), so an empty line in the middle counts.
  const int32_t length = usableLength(area);
  int32_t at = 0;
  for (int32_t index = 0; at < length; ++index) {
    const void *newline = std::memchr(area->text + at, '\n', static_cast<size_t>(length - at));
    const int32_t end = newline ? static_cast<int32_t>(static_cast<const char *>(newline) - area->text) : length;
    if (!each(index, at, end - at)) return;
    at = end + 1;  // a final "\n" adds no empty line
  }
}

// Keeps the selected line moving with the first line, except during a selection move.
void followSelection(TextArea *area, int32_t moved) {
  // TextArea_selectPrev and TextArea_selectNext have already moved the selection by one line when
  // they page; without the moving flag it would jump again by the paged distance.
  if ((area->flags & TEXTAREA_SELECT_MODE) && !(area->flags & TEXTAREA_SELECT_MOVING))
    area->selected = std::clamp(area->selected + moved, 0, std::max(area->lineCount - 1, 0));
}

}  // namespace

void TextArea_reset(TextArea *area) {
  if (area) *area = TextArea{};
}

int TextArea_SetView(TextArea *area, int x, int y, int w, int h, const char *text, int length) {
  // A laid-out area refuses new text, so its line counts and positions never describe another
  // buffer; TextArea_reset has to come first.
  if (!area || (area->flags & TEXTAREA_LAID_OUT)) return -1;
  area->x = x + 5, area->y = y + 5, area->width = w - 10, area->height = h - 10;
  area->text = text;
  area->textLength = length;
  STOCK_LOG("[STOCK][STOCK30] [TextArea_SetView] text_content=%0lx,text_len=%0x\n",
            static_cast<unsigned long>(reinterpret_cast<uintptr_t>(text)), static_cast<unsigned>(length));
  return 0;
}

void TextArea_setSelectMode(TextArea *area, int on) {
  if (!area) return;
  area->flags = (area->flags & ~TEXTAREA_SELECT_MODE) | ((on & 1) ? TEXTAREA_SELECT_MODE : 0);
  area->selected = 0;
}

int TextArea_getSelected(const TextArea *area) {
  return area && (area->flags & TEXTAREA_SELECT_MODE) ? area->selected : -1;
}

int TextArea_getLine(const TextArea *area, int index, const char **start, int *length) {
  if (!area || index < 0) return -1;
  int found = -1;
  forEachLine(area, [&](int32_t i, int32_t at, int32_t n) {
    if (i != index) return true;
    if (start) *start = area->text + at;
    if (length) *length = n;
    found = 0;
    return false;
  });
  return found;
}

int TextArea_layout(TextArea *area, StockXdc *dc) {
  if (!area || (area->flags & TEXTAREA_LAID_OUT)) return -1;
  // Starting at -1 lets an empty first line count as the longest, so its height is still measured.
  // Only the line with the most bytes is measured, the first one on a tie.
  int32_t count = 0, longestAt = 0, longest = -1;
  forEachLine(area, [&](int32_t, int32_t at, int32_t n) {
    ++count;
    if (n > longest) longest = n, longestAt = at;
    return true;
  });
  int width = 0, height = 0;
  // Without lines the height stays 0, which makes pageLines and endLine 0 and leaves nothing to
  // draw.
  if (count > 0) stock_textExtent(dc, &width, &height, area->text + longestAt, longest);
  area->lineCount = count;
  area->textWidth = width + 1280;
  area->lineHeight = height;
  // Whole lines only: a view 100 high with lines of 16 shows 6.
  area->pageLines = height > 0 ? area->height / height : 0;
  area->flags |= TEXTAREA_LAID_OUT;
  area->firstLine = 0;
  area->endLine = std::min(area->pageLines, area->lineCount);
  if (area->flags & TEXTAREA_SELECT_MODE) area->selected = 0;
  return 0;
}

int TextArea_draw(TextArea *area, StockXdc *dc, const StockColorScheme *scheme) {
  if (!area || !dc || !scheme) return -1;
  // An area with a view but no layout is measured on its first draw, in the font the context has
  // at that moment.
  if (!(area->flags & TEXTAREA_LAID_OUT)) TextArea_layout(area, dc);
  int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  xdc_getClip(dc, &x1, &y1, &x2, &y2);
  xdc_setClip(dc, area->x, area->y, area->width, area->height);
  for (int32_t line = area->firstLine; line < area->endLine; ++line) {
    const char *start = nullptr;
    int length = 0;
    if (TextArea_getLine(area, line, &start, &length) != 0) break;
    const int y = area->y + (line - area->firstLine) * area->lineHeight;
    // The fill goes under the text and ignores the horizontal offset, so the bar keeps the full
    // view width while the text shifts.
    if ((area->flags & TEXTAREA_SELECT_MODE) && line == area->selected)
      xdc_fillRect(dc, area->x, y, area->width, area->lineHeight, scheme->words[STOCK_COLOR_SELECTED_ROW]);
    if (length > 0) drawString(dc, area->x + area->offset, y, start, length);
  }
  // xdc_setClip takes a size, so the saved corners are turned back into width and height.
  xdc_setClip(dc, x1, y1, x2 - x1, y2 - y1);
  return 0;
}

int TextArea_pageDown(TextArea *area) {
  // With 23 lines and 10 to a page the shown range goes 0-10, 5-15, 10-20, then 13-23, after which
  // the answer is -1.
  if (!area || area->pageLines == area->lineCount || area->endLine == area->lineCount) return -1;
  const int32_t before = area->firstLine;
  const int32_t half = area->pageLines / 2;
  area->firstLine += half;
  area->endLine += half;
  if (area->endLine > area->lineCount) {
    area->endLine = area->lineCount;
    area->firstLine = std::max(area->lineCount - area->pageLines, 0);
  }
  // The distance is taken after the clamp: the last step above moves the selection by 3, not by 5.
  followSelection(area, area->firstLine - before);
  return 0;
}

int TextArea_pageUp(TextArea *area) {
  if (!area || area->pageLines == area->lineCount || area->firstLine == 0) return -1;
  const int32_t before = area->firstLine;
  const int32_t half = area->pageLines / 2;
  area->firstLine -= half;
  area->endLine -= half;
  // From 3-13 a half page of 5 would start at -2, so the range becomes 0-10.
  if (area->firstLine < 0) {
    area->firstLine = 0;
    area->endLine = std::min(area->pageLines, area->lineCount);
  }
  followSelection(area, area->firstLine - before);
  return 0;
}

int TextArea_pageRight(TextArea *area) {
  if (!area) return -1;
  const int32_t w = area->width;
  if (area->offset == w - area->textWidth || w >= area->textWidth) return -1;
  area->offset -= w / 2;
  // The lowest offset is width - textWidth. With a width of 400 and a textWidth of 1580, the step
  // from -1000 to -1200 stops at -1180.
  if (area->textWidth < w - area->offset) area->offset = w - area->textWidth;
  return 0;
}

int TextArea_pageLeft(TextArea *area) {
  if (!area) return -1;
  if (area->offset == 0 || area->width >= area->textWidth) return -1;
  area->offset = std::min(area->offset + area->width / 2, 0);
  return 0;
}

int TextArea_selectPrev(TextArea *area) {
  if (!area || !(area->flags & TEXTAREA_SELECT_MODE) || area->selected <= 0) return -1;
  area->flags |= TEXTAREA_SELECT_MOVING;
  --area->selected;
  int result = 0;
  // Pages as soon as the selection reaches the first shown line, not after passing it. With 10-20
  // shown, moving from 11 to 10 pages to 5-15, so lines above the selection come into view.
  if (!(area->firstLine < area->selected || area->firstLine == 0)) result = TextArea_pageUp(area);
  area->flags &= ~TEXTAREA_SELECT_MOVING;
  return result;
}

int TextArea_selectNext(TextArea *area) {
  if (!area || !(area->flags & TEXTAREA_SELECT_MODE) || area->selected >= area->lineCount - 1) return -1;
  area->flags |= TEXTAREA_SELECT_MOVING;
  ++area->selected;
  int result = 0;
  // endLine is exclusive, so a selection equal to it has just left the page.
  if (area->selected >= area->endLine) result = TextArea_pageDown(area);
  area->flags &= ~TEXTAREA_SELECT_MOVING;
  return result;
}
