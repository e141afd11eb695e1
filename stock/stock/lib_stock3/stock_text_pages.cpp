/*
 * Runs the F10 and help pages: the two install functions fill page entries with handlers for init,
 * release, keys and file arrival. Init asks for the page's file, and the arrival handler takes the
 * loaded data from the application's model. A TextArea then does the line splitting and paging; it
 * points into the text without copying it, so a change of file or section resets it first. The F10
 * record is a global here, while the help record lives in the application and is null without one.
 * The about text shares the help record but brings its own allocated copy.
 */
#include "stock_text_pages.h"

#include "stock_chart_managers.h"
#include "stock_control.h"
#include "stock_keys.h"
#include "stock_layout.h"
#include "stock_layout_draw.h"
#include "stock_log.h"
#include "stock_model.h"
#include "stock_pages.h"
#include "stock_quote_list.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

F10Manager g_f10;

// The viewer's about text (GB2312): its name and version, and the notice on its data.
constexpr char kAbout[] =
    "\xB9\xC9\xC6\xB1\xD0\xD0\xC7\xE9\xB2\xE9\xBF\xB4\xC6\xF7 \xB0\xE6\xB1\xBE 3.0\n"
    "\xB1\xBE\xB2\xE9\xBF\xB4\xC6\xF7\xCF\xD4\xCA\xBE\xB5\xC4\xD0\xD0\xC7\xE9\xA1\xA2\xD7\xCA\xD1\xB6\xD3\xEB"
    "\xCD\xBC\xB1\xED\xBD\xF6\xB9\xA9\xB2\xCE\xBF\xBC\xA3\xAC\xB2\xBB\xB9\xB9\xB3\xC9\xC8\xCE\xBA\xCE\xCD\xB6"
    "\xD7\xCA\xBD\xA8\xD2\xE9\xA3\xBB\xCA\xFD\xBE\xDD\xD2\xD4\xBD\xBB\xD2\xD7\xCB\xF9\xB7\xA2\xB2\xBC\xCE\xAA"
    "\xD7\xBC\xA1\xA3\xB0\xE6\xC8\xA8\xCB\xF9\xD3\xD0\xA3\xAC\xB1\xA3\xC1\xF4\xD2\xBB\xC7\xD0\xC8\xA8\xC0\xFB"
    "\xA1\xA3\n ";
constexpr const char *kAboutTitle = "\xB9\xD8\xD3\xDA";  // 关于

// Lays the shown section's text into rectangle 4052. A section without text (its length
// kept 0 by the model) leaves the area empty: the page shows its no-data prompt.
void layOut(AppStock3 *app, F10Manager *f10) {
  // Reset before any early return: TextArea_SetView refuses a laid-out area, and a missing section
  // must not leave the previous text on show.
  TextArea_reset(&f10->area);
  const F10Data &data = app->stF10Data;
  if (!data.valid || !data.buffer || f10->shown < 0 || f10->shown >= data.sTitleNum) return;
  const F10Title &t = data.titles[f10->shown];
  if (t.length <= 0) return;
  const StockRect *rect = control_getRect(app, 4050, 4052);
  if (!rect) return;
  // The area keeps this pointer into the model's buffer, so layOut has to run again whenever that
  // buffer is replaced.
  TextArea_SetView(&f10->area, rect->x, rect->y, rect->w, rect->h,
                   reinterpret_cast<const char *>(data.buffer) + t.offset, t.length);
  // Measured in the font the page draws the text with.
  StockXdc *dc = layout_dc(app);
  // The view is already set here, so without a context the measuring is left to the first
  // TextArea_draw.
  if (!dc) return;
  stocklayout::ScopedFont font(app, dc, 5);
  TextArea_layout(&f10->area, dc);
}

// Turns a TextArea result into a key result: 0 asks for a redraw, while a move that was not
// possible returns -1 and draws nothing.
int invalidated(int moved) {
  if (moved != 0) return -1;
  control_invalidate(1);
  return 0;
}

}  // namespace

extern "C" {

F10Manager *stock_f10Manager(void) { return &g_f10; }

// Nothing is freed: the area merely points at text held by the application's model.
int F10Manager_release(F10Manager *f10) {
  if (f10) *f10 = F10Manager{};
  return 0;
}

int F10Manager_Init(F10Manager *f10) {
  AppStock3 *app = appStock3_current();
  if (!app || !f10) return 0;
  // 0 means the data can be laid out at once. 9 is not logged as an error: loaded stays 0 until
  // F10Manager_fileArrived takes the data. Other results are logged, and the function still
  // returns 0.
  const int opened = control_OpenKFFile(app, app->curQh);
  // Asking for a K-line file releases the record: the section is chosen after it.
  QuoteList_save(&app->quoteList);
  f10->shown = 0;
  if (opened == 0) {
    f10->loaded = 1;
    f10->sections = app->stF10Data.sTitleNum;
    layOut(app, f10);
  } else {
    f10->loaded = 0;
    if (opened != 9) {
      STOCK_LOG("%s(%ld) : breakpoint!\n", __FILE__, static_cast<long>(__LINE__));
      STOCK_LOG("[STOCK][STOCK30] Open F10 File Error! ,qh = %d\n", app->curQh);
    }
  }
  StockCode code{};
  if (stock3_getCode(app, app->curQh, &code) == 0) {
    // The sizes are those of the record's fields, so the arrays in StockCode must be at least as
    // large. If the lookup fails, the record keeps the code and name it had.
    std::memcpy(f10->code, code.code, sizeof f10->code);
    std::memcpy(f10->name, code.name, sizeof f10->name);
  }
  return 0;
}

int F10Manager_fileArrived(F10Manager *f10) {
  AppStock3 *app = appStock3_current();
  if (!app || !f10) return -1;
  f10->loaded = 1;
  f10->sections = app->stF10Data.sTitleNum;
  // Newly arrived data may have other sections, so the view goes back to the first one.
  f10->shown = 0;
  layOut(app, f10);
  control_invalidate(1);
  return 0;
}

int F10Manager_procIrkeyEvent(F10Manager *f10, int kind, int key, const char *) {
  AppStock3 *app = appStock3_current();
  if (!app || !f10 || (kind != 7 && kind != 2)) return -1;
  // Data that is not valid counts as no sections, which also keeps the modulo below from dividing
  // by zero.
  const int sections = app->stF10Data.valid ? app->stF10Data.sTitleNum : 0;
  switch (key) {
    case STOCK_KEY_UP: return invalidated(TextArea_pageUp(&f10->area));
    case STOCK_KEY_DOWN: return invalidated(TextArea_pageDown(&f10->area));
    case STOCK_KEY_LEFT: return invalidated(TextArea_pageLeft(&f10->area));
    case STOCK_KEY_RIGHT: return invalidated(TextArea_pageRight(&f10->area));
    case STOCK_KEY_PAGE_UP:
    case STOCK_KEY_PAGE_DOWN:
      if (sections <= 0) return -1;
      // The section index stays within the titles kept, whatever it was.
      f10->shown = key == STOCK_KEY_PAGE_DOWN ? (f10->shown + 1) % sections : (f10->shown + sections - 1) % sections;
      // Both directions wrap: with 4 sections, page up from 0 gives (0 + 3) % 4 = 3. A negative
      // index can stay negative after %, as in (-5 + 1) % 3 = -1, and is set to 0 here.
      if (f10->shown < 0 || f10->shown >= sections) f10->shown = 0;
      layOut(app, f10);
      control_invalidate(1);
      return 0;
    case STOCK_KEY_BACK: {
      const int previous = app->stInterParam.previousPage;
      if (previous == STOCK_PAGE_QUOTES) {
        // Counterpart of the QuoteList_save in F10Manager_Init; it runs before the page switch so
        // that the list is back in place when the quotes page opens.
        QuoteList_restore(&app->quoteList);
        app->indexToggleQh = 0;
      }
      return control_gotoInterface(previous, 0);
    }
    default: return -1;
  }
}

HelpManager *stock_helpManager(void) {
  AppStock3 *app = appStock3_current();
  // The record is part of the application, so the pointer must not be kept beyond it. The help
  // functions accept the null.
  return app ? &app->helpView : nullptr;
}

int HelpManager_release(HelpManager *help) {
  if (!help) return 0;
  // Only the owned pointers are freed: `text` and `pages` may point at the same blocks or at the
  // model's data. Clearing the record afterwards drops those aliases and makes a second release
  // harmless.
  std::free(help->ownedText);
  std::free(help->ownedPage);
  *help = HelpManager{};
  return 0;
}

int HelpManager_Init(HelpManager *help) {
  AppStock3 *app = appStock3_current();
  if (!app || !help) return 0;
  // Also clears the about flag, without which HelpManager_fileArrived would refuse the help file.
  HelpManager_release(help);
  // Whatever the result, no text is taken over here; that happens in HelpManager_fileArrived.
  if (control_openKindFiles(app, STOCK_KIND_HELP, 0, 0) != 9) {
    STOCK_LOG("%s(%ld) : breakpoint!\n", __FILE__, static_cast<long>(__LINE__));
    STOCK_LOG("[STOCK][STOCK30] Open Help File Error! ,qh = %d\n", app->curQh);
  }
  return 0;
}

// The help file's pages, text and length as the model holds them now.
int HelpManager_fileArrived(HelpManager *help) {
  AppStock3 *app = appStock3_current();
  // While the about text is shown, an arriving help file must not replace its pages.
  if (!app || !help || help->about) return -1;
  TextArea_reset(&help->area);
  const HelpData &data = app->help;
  // The three conditions stand or fall together: if one fails, pages and text become null and the
  // counts 0. loaded is still set to 1, and HelpManager_pageText then answers -1.
  const bool usable = data.pList && data.pBuffer && data.titleNum > 0;
  help->pages = usable ? data.pList : nullptr;
  help->text = usable ? data.pBuffer : nullptr;
  help->textLength = usable ? std::max(data.length, 0) : 0;
  help->pageCount = usable ? data.titleNum : 0;
  help->loaded = 1;
  help->page = 0;
  control_invalidate(0);
  return 0;
}

int HelpManager_showAbout(HelpManager *help) {
  if (!help) return 0;
  HelpManager_release(help);
  const size_t length = sizeof kAbout - 1;
  // One byte more than the text length, since the copy below includes the terminator while
  // textLength leaves it out.
  help->ownedText = static_cast<char *>(std::malloc(length + 1));
  // The zeroed entry has offset 0, so the single page starts at the first byte of the text.
  help->ownedPage = static_cast<HelpEntry *>(std::calloc(1, sizeof(HelpEntry)));
  if (!help->ownedText || !help->ownedPage) {
    STOCK_LOG("%s(%d) : assert failed\n", __FILE__, __LINE__);
    STOCK_LOG("[STOCK][STOCK30] calloc failed\n");
    // Frees whichever of the two blocks was obtained. The caller still gets 0, with an empty
    // record.
    HelpManager_release(help);
    return 0;
  }
  std::memcpy(help->ownedText, kAbout, length + 1);
  std::snprintf(help->ownedPage->title, sizeof help->ownedPage->title, "%s", kAboutTitle);
  help->ownedPage->length = static_cast<int32_t>(length);
  help->about = 1;
  help->loaded = 1;
  help->pageCount = 1;
  help->pages = help->ownedPage;
  help->text = reinterpret_cast<const uint8_t *>(help->ownedText);
  help->textLength = static_cast<int32_t>(length);
  return 0;
}

int HelpManager_pageText(const HelpManager *help, const char **title, const char **text, int *length) {
  if (!help || help->loaded <= 0 || !help->pages || !help->text || help->page < 0 || help->page >= help->pageCount)
    return -1;
  const HelpEntry &entry = help->pages[help->page];
  const int32_t total = std::max(help->textLength, 0);
  // Offset and length come from the file's entry and are limited to the text held. With 100 bytes,
  // an entry at 90 of length 50 gives 10 bytes, and one at 150 gives an empty text at the end. The
  // result is not terminated at its length, so callers must use `length`.
  const int32_t offset = std::clamp(entry.offset, 0, total);
  if (title) *title = entry.title;
  if (text) *text = reinterpret_cast<const char *>(help->text) + offset;
  if (length) *length = std::clamp(entry.length, 0, total - offset);
  return 0;
}

int HelpManager_procIrkeyEvent(HelpManager *help, int kind, int key, const char *) {
  AppStock3 *app = appStock3_current();
  if (!app || !help || (kind != 7 && kind != 2)) return -1;
  STOCK_LOG("[STOCK][STOCK30] pApp->stInterParam->bInInputStock = %d\n", app->stInterParam.bInInputStock);
  switch (key) {
    case STOCK_KEY_UP: return invalidated(TextArea_pageUp(&help->area));
    case STOCK_KEY_DOWN: return invalidated(TextArea_pageDown(&help->area));
    case STOCK_KEY_LEFT: return invalidated(TextArea_pageLeft(&help->area));
    case STOCK_KEY_RIGHT: return invalidated(TextArea_pageRight(&help->area));
    case STOCK_KEY_BACK: return control_gotoInterface(STOCK_PAGE_MENU, 1);
    case STOCK_KEY_PAGE_UP:
    case STOCK_KEY_PAGE_DOWN: {
      const int pages = help->pageCount;
      if (pages <= 0) return -1;
      // Adding pages - 1 instead of subtracting 1 keeps page up from 0 out of the negative range:
      // with 3 pages it gives 2.
      help->page = key == STOCK_KEY_PAGE_DOWN ? (help->page + 1) % pages : (help->page + pages - 1) % pages;
      if (help->page < 0 || help->page >= pages) help->page = 0;
      // The area still points at the old page's text. After the reset it has no lines, so the
      // arrow keys return -1 until it is given the new page.
      TextArea_reset(&help->area);
      control_invalidate(1);
      return 0;
    }
    default: return -1;
  }
}

void HelpManager_installPage(void) {
  StockPageEntry *e = stock_pageEntry(STOCK_PAGE_HELP);
  if (!e) return;
  // The record is looked up on each call rather than at installation, so the handlers follow
  // whichever application is current.
  e->init = [](int) { return HelpManager_Init(stock_helpManager()); };
  e->release = [] { return HelpManager_release(stock_helpManager()); };
  e->procKey = [](int kind, int key, const char *text) { return HelpManager_procIrkeyEvent(stock_helpManager(), kind, key, text); };
  // Other file kinds return 0 and leave the page as it is.
  e->fileUpdate = [](int kind, int, int) { return kind == STOCK_KIND_HELP ? HelpManager_fileArrived(stock_helpManager()) : 0; };
}

void F10Manager_installPage(void) {
  StockPageEntry *e = stock_pageEntry(STOCK_PAGE_F10);
  if (!e) return;
  // The handlers capture nothing; they can name g_f10 directly because it is a global that lasts
  // as long as the program.
  e->init = [](int) { return F10Manager_Init(&g_f10); };
  e->release = [] { return F10Manager_release(&g_f10); };
  e->procKey = [](int kind, int key, const char *text) { return F10Manager_procIrkeyEvent(&g_f10, kind, key, text); };
  e->fileUpdate = [](int kind, int, int) { return kind == STOCK_KIND_KF ? F10Manager_fileArrived(&g_f10) : 0; };
}

}  // extern "C"
