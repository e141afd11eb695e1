// The news page's manager: title texts per category from the news index, the article file
// of the selected title, and the page's keys.
#include "stock_news.h"

#include "stock_chart_managers.h"
#include "stock_control.h"
#include "stock_keys.h"
#include "stock_layout.h"
#include "stock_layout_draw.h"
#include "stock_log.h"
#include "stock_model.h"
#include "stock_pages.h"
#include "stock_text_area.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Categories count from 1 and arrays are indexed by category - 1. The index reader puts every
// category outside 1 to 3 into 4, so four cover all titles.
constexpr int kCategories = 4;

// Turns a text area's result into the key handler's: nonzero becomes -1 without a repaint, zero
// repaints. Branches that changed the state themselves pass 0.
int invalidated(int moved) {
  if (moved != 0) return -1;
  control_invalidate(1);
  return 0;
}

// The reset comes first, so a missing rectangle or empty text leaves the area reset instead of
// showing the previous text.
void layInto(AppStock3 *app, TextArea *area, const char *text, int length) {
  TextArea_reset(area);
  const StockRect *r = control_getRect(app, 4060, 4064);
  if (!r || !text || length <= 0) return;
  TextArea_SetView(area, r->x, r->y, r->w, r->h, text, length);
  // Measured in the font the page draws with: a file arriving between paints finds the
  // context without a font, which would measure every line 0 high and show none.
  if (StockXdc *dc = layout_dc(app)) {
    stocklayout::ScopedFont font(app, dc, 0);
    TextArea_layout(area, dc);
  }
}

void layOutTitles(AppStock3 *app, ZXDataManager *news) {
  const int c = std::clamp(news->category, 1, kCategories) - 1;
  const char *text = news->titleTexts[c];
  layInto(app, &news->titles, text, text ? static_cast<int>(std::strlen(text)) : 0);
  // The area has just been reset and refilled, so select mode is set again while a title is
  // selected.
  if (news->selectedLine >= 0) TextArea_setSelectMode(&news->titles, 1);
}

// The article's text of the shown title, bounded by the article buffer.
void layOutArticle(AppStock3 *app, ZXDataManager *news) {
  TextArea_reset(&news->article);
  // model_procReadZXData counts 128 padding bytes in zxDataSize; they are taken off here so that
  // they never show as text.
  const int32_t size = app->ZxData ? std::max(app->zxDataSize - 128, 0) : 0;
  const int32_t offset = std::clamp(news->articleOffset, 0, size);
  // Offset and length come from the index file and may not fit the article file. With 1000 bytes
  // of text, offset 900 and length 300 are cut to 100 bytes; an offset past the end gives length 0
  // and a blank area.
  const int32_t length = std::clamp(news->articleLength, 0, size - offset);
  if (length > 0) layInto(app, &news->article, reinterpret_cast<const char *>(app->ZxData) + offset, length);
}

// Counts lines from 0 within the category, walking the list in the same order as
// ZXDataManager_buildTitles. A negative line or one past the end gives null.
const ZxIndexHead *title(const AppStock3 *app, int category, int line) {
  int i = 0;
  for (const ZxIndexHead *h = app->ZxIndexHeadList; h; h = h->next)
    if (h->category == category && i++ == line) return h;
  return nullptr;
}

}  // namespace

// Frees the pointers it finds, so the record must be zeroed or already in use, never raw memory.
// It can be called repeatedly, since the pointers are cleared.
int ZXDataManager_release(ZXDataManager *news) {
  if (!news) return 0;
  for (char *&t : news->titleTexts) {
    std::free(t);
    t = nullptr;
  }
  *news = ZXDataManager{};
  news->articleShown = news->selectedLine = -1;
  news->category = 1;
  return 0;
}

// Clears the page, then asks for every index file in the directory. The headline list is emptied
// too, because its reader only appends and a second visit would show each title twice.
int ZXDataManager_Init(ZXDataManager *news) {
  AppStock3 *app = appStock3_current();
  if (!app || !news) return 0;
  ZXDataManager_release(news);
  // The index files: one per exchange in its row of the file table, or in the common row.
  int expected = 0, opened = 0;
  for (int market = 0; market < STOCK_MARKETS; ++market) {
    FatItem *items = app->fat[market][STOCK_KIND_ZXINDEX];
    StockFile *files = app->files[market][STOCK_KIND_ZXINDEX];
    // Missing tables count as no files, whatever fatCount says.
    const int count = items && files ? app->fatCount[market][STOCK_KIND_ZXINDEX] : 0;
    for (int i = 0; i < count; ++i, ++expected)
      if (stockFileOpen(items[i].cFileName, &files[i]) == 0) ++opened;
  }
  // The titles are appended as each file arrives: they start empty.
  model_releaseNewsIndex(app);
  news->expectedFiles = expected;
  news->loadState = opened > 0 ? 1 : 0;
  if (!opened) {
    STOCK_LOG("%s(%ld) : breakpoint!\n", __FILE__, static_cast<long>(__LINE__));
    STOCK_LOG("[STOCK][STOCK30] Open Help File Error! ,qh = %d\n", app->curQh);
  }
  news->redraw = 1;
  return 0;
}

// Rebuilds all four texts from the whole list, so it can run after each index file and show the
// titles received so far.
int ZXDataManager_buildTitles(ZXDataManager *news) {
  AppStock3 *app = appStock3_current();
  if (!app || !news) return -2;
  std::string texts[kCategories];
  for (const ZxIndexHead *h = app->ZxIndexHeadList; h; h = h->next) {
    if (h->category < 1 || h->category > kCategories) continue;
    std::string &t = texts[h->category - 1];
    if (!t.empty()) t += '\n';
    t.append(h->headline, strnlen(h->headline, sizeof h->headline));
  }
  for (int c = 0; c < kCategories; ++c) {
    std::free(news->titleTexts[c]);
    // The 128 extra zero bytes also terminate the text, which layOutTitles measures with strlen. A
    // 40-byte text gets 168 bytes.
    news->titleSizes[c] = static_cast<int32_t>(texts[c].size() + 128);
    news->titleTexts[c] = static_cast<char *>(std::calloc(1, texts[c].size() + 128));
    if (!news->titleTexts[c]) {
      STOCK_LOG("[STOCK][STOCK30] failed to allocate ZXDataManager buffer_title!\n");
      STOCK_LOG("%s(%d) : assert failed\n", __FILE__, __LINE__);
      STOCK_LOG("[STOCK][STOCK30] calloc failed\n");
      news->titleSizes[c] = 0;
      return -2;
    }
    std::memcpy(news->titleTexts[c], texts[c].data(), texts[c].size());
  }
  news->redraw = 1;
  layOutTitles(app, news);
  return 0;
}

int ZXDataManager_openArticle(ZXDataManager *news, int line, int category) {
  AppStock3 *app = appStock3_current();
  if (!app || !news) return 0;
  char (&dir)[64] = app->dirs[STOCK_DIR_CJZX];
  // dir refers to the application's own entry, so the default stays there for later calls.
  if (!dir[0]) std::snprintf(dir, sizeof dir, "ZX");
  const ZxIndexHead *h = title(app, category, line);
  if (!h) return 0;
  char path[sizeof news->articlePath];
  // With directory ZX and word 7 the path is /HQOUTPUT/ZX/CJZX/cjzx007.txt.
  std::snprintf(path, sizeof path, "/HQOUTPUT/%.63s/CJZX/cjzx%03u.txt", dir, static_cast<unsigned>(h->attributeWord));
  // Set before the path check, because titles can share one file and differ only in offset and
  // length; then a new layout is enough.
  news->articleOffset = h->words[0];
  news->articleLength = h->words[1];
  if (std::strcmp(path, news->articlePath) == 0 && (news->articleFlags & 0x1u)) {
    STOCK_LOG("[STOCK][STOCK30] zx file: %s is exist!\n", path);
    layOutArticle(app, news);
    return -1;
  }
  std::snprintf(news->articlePath, sizeof news->articlePath, "%s", path);
  if (StockFile *files = app->files[2][STOCK_KIND_ZX]) stockFileOpen(path, &files[0]);
  // Bit 0 says that the file named by articlePath has arrived. Until ZXDataManager_fileArrived
  // sets it, opening the same title asks again.
  news->articleFlags &= ~0x1u;
  return 9;
}

int ZXDataManager_fileArrived(ZXDataManager *news, int kind) {
  AppStock3 *app = appStock3_current();
  if (!app || !news) return 0;
  if (kind == STOCK_KIND_ZXINDEX) {
    // With two files expected, the first two arrivals rebuild the titles and a third is ignored.
    if (--news->expectedFiles >= 0) {
      ZXDataManager_buildTitles(news);
      control_invalidate(1);
    }
  } else if (kind == STOCK_KIND_ZX && news->selectedLine >= 0 && news->articleShown != -1) {
    // Reached only while an article is open. If the user has gone back, the arrival is ignored and
    // bit 0 stays clear.
    layOutArticle(app, news);
    news->articleFlags |= 0x1u;
    control_invalidate(1);
  }
  return 0;
}

// The page has three levels, told apart by selectedLine and articleShown: browsing categories,
// selecting a title, reading an article. Most keys act according to the level.
int ZXDataManager_procIrkeyEvent(ZXDataManager *news, int kind, int key, const char *) {
  AppStock3 *app = appStock3_current();
  if (!app || !news || (kind != 7 && kind != 2)) return -1;
  const bool selected = news->selectedLine >= 0, article = news->articleShown != -1;
  switch (key) {
    case STOCK_KEY_BACK:
      // Back leaves one level at a time and reaches the menu only from the categories. Closing an
      // article keeps selectedLine, so the title stays selected.
      if (article) {
        news->articleShown = -1;
        news->redraw = 1;
        return invalidated(0);
      }
      if (selected) {
        news->selectedLine = -1;
        TextArea_setSelectMode(&news->titles, 0);
        return invalidated(0);
      }
      return control_gotoInterface(STOCK_PAGE_MENU, 1);
    case STOCK_KEY_UP:
    case STOCK_KEY_DOWN: {
      const bool up = key == STOCK_KEY_UP;
      if (article) return invalidated(up ? TextArea_pageUp(&news->article) : TextArea_pageDown(&news->article));
      if (selected) {
        const int moved = up ? TextArea_selectPrev(&news->titles) : TextArea_selectNext(&news->titles);
        // A negative value would mean that no title is selected and drop the page back to the
        // categories, hence the floor of 0.
        news->selectedLine = std::max(TextArea_getSelected(&news->titles), 0);
        return invalidated(moved);
      }
      // The categories do not wrap: up at 1 and down at 4 do nothing.
      if (up ? news->category <= 1 : news->category >= kCategories) return -1;
      news->category += up ? -1 : 1;
      layOutTitles(app, news);
      return invalidated(0);
    }
    case STOCK_KEY_LEFT:
    case STOCK_KEY_RIGHT: {
      if (!selected) return -1;
      TextArea *area = article ? &news->article : &news->titles;
      return invalidated(key == STOCK_KEY_LEFT ? TextArea_pageLeft(area) : TextArea_pageRight(area));
    }
    case STOCK_KEY_OK:
      if (article) return -1;
      if (!selected) {
        if (!news->titleTexts[news->category - 1] || !news->titleTexts[news->category - 1][0]) return -1;
        news->selectedLine = 0;
        TextArea_setSelectMode(&news->titles, 1);
        news->redraw = 1;
        return invalidated(0);
      }
      // articleShown must be set before the file can arrive, since ZXDataManager_fileArrived drops
      // articles when none is shown. The reset below removes the previous article while the new
      // one loads.
      news->articleShown = news->selectedLine;
      news->redraw = 0;
      TextArea_reset(&news->article);
      ZXDataManager_openArticle(news, news->selectedLine, news->category);
      return invalidated(0);
    case STOCK_KEY_PAGE_UP:
    case STOCK_KEY_PAGE_DOWN:
      if (!selected || article) return -1;
      return invalidated(key == STOCK_KEY_PAGE_UP ? TextArea_pageUp(&news->titles) : TextArea_pageDown(&news->titles));
    default: return -1;
  }
}

// The handlers look up the current application on each call instead of keeping a pointer from
// installation. Without one, the key handler returns -1 and the others 0.
void ZXDataManager_installPage(void) {
  StockPageEntry *e = stock_pageEntry(STOCK_PAGE_NEWS);
  if (!e) return;
  e->init = [](int) {
    AppStock3 *app = appStock3_current();
    return app ? ZXDataManager_Init(&app->news) : 0;
  };
  e->release = [] {
    AppStock3 *app = appStock3_current();
    return app ? ZXDataManager_release(&app->news) : 0;
  };
  e->procKey = [](int kind, int key, const char *text) {
    AppStock3 *app = appStock3_current();
    return app ? ZXDataManager_procIrkeyEvent(&app->news, kind, key, text) : -1;
  };
  e->fileUpdate = [](int kind, int, int) {
    AppStock3 *app = appStock3_current();
    return app ? ZXDataManager_fileArrived(&app->news, kind) : 0;
  };
}
