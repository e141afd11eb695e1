// The code input: the typed text lives in the status line's text slot (6 characters at
// most); each change searches the command table, the menus and both markets' stocks and
// lists the matches under the status line, five to a page.
#include "stock_key_input.h"

#include "stock_commands.h"
#include "stock_control.h"
#include "stock_keys.h"
#include "stock_layout.h"
#include "stock_log.h"
#include "stock_model.h"
#include "stock_pages.h"
#include "stock_quote_list.h"
#include "stock_util.h"
#include "stock_views.h"

#include "sdk_time.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kMaxText = 6;
constexpr const char *kInvalid = "\xCE\xDE\xD0\xA7\xC3\xFC\xC1\xEE";  // 无效命令
constexpr int kKeyboardRows = 3;
constexpr int kLastColumns[kKeyboardRows] = {9, 9, 7};
constexpr int kOkColumn = 6, kCloseColumn = 7;  // on the last keyboard row

std::string bounded(const char *text, size_t size) { return std::string(text, strnlen(text, size)); }

KeyInputRow makeRow(const std::string &label, const std::string &key, uint16_t qh) {
  KeyInputRow row{};
  std::snprintf(row.label, sizeof row.label, "%s", label.c_str());
  std::snprintf(row.key, sizeof row.key, "%s", key.c_str());
  row.qh = qh;
  return row;
}

// Every candidate in walk order, sorted into the exact match, the prefix matches and the
// substring matches (the two lists numbered from 1 each).
struct Matches {
  bool exact = false;
  KeyInputRow exactRow{};
  std::vector<KeyInputRow> prefix, substring;

  void offer(const std::string &matched, const std::string &text, const KeyInputRow &row) {
    const size_t at = matched.find(text);
    if (text.empty() || at == std::string::npos) return;
    if (matched == text) {
      if (!exact) exact = true, exactRow = row;
    } else if (at == 0) {
      prefix.push_back(row);
    } else {
      substring.push_back(row);
    }
  }
  // Match number n (1-based) of the prefix matches followed by the substring matches.
  const KeyInputRow *at(size_t n) const {
    if (n == 0) return nullptr;
    if (n <= prefix.size()) return &prefix[n - 1];
    n -= prefix.size();
    return n <= substring.size() ? &substring[n - 1] : nullptr;
  }
};

Matches collect(AppStock3 *app, const std::string &text) {
  Matches m;
  for (int i = 0; i < STOCK_COMMAND_KEYS; ++i) {
    const CommandItem &c = app->commandItems[i];
    if (c.id == 0) continue;
    const std::string key = bounded(c.command, sizeof c.command);
    m.offer(key, text, makeRow(bounded(c.name, sizeof c.name), key, 0));
  }
  auto menuEntry = [&](const MenuItem &e) {
    if (e.id == 0) return;
    const std::string key = bounded(e.command, sizeof e.command);
    m.offer(key, text, makeRow(bounded(e.name, sizeof e.name), key, 0));
  };
  for (int t = 0; t < STOCK_MAIN_MENUS; ++t)
    for (int k = 0; k < STOCK_SUB_MENUS; ++k) {
      menuEntry(app->subMenus[t][k]);
      if (const MenuItem *third = app->triMenus[t][k])
        for (int i = 0; i < STOCK_TRI_MENUS; ++i) menuEntry(third[i]);
    }
  std::vector<StockCode> codes;
  const int total = std::max(app->nMarkStockNum[0], 0) + std::max(app->nMarkStockNum[1], 0);
  for (int qh = 1; qh <= total && qh <= 0xFFFF; ++qh) {
    StockCode code{};
    if (stock3_getCode(app, static_cast<uint16_t>(qh), &code) == 0) codes.push_back(code);
  }
  auto stockRow = [](const StockCode &c) {
    return makeRow(bounded(c.name, sizeof c.name), bounded(c.code, sizeof c.code), c.serial);
  };
  for (const StockCode &c : codes) m.offer(bounded(c.name, sizeof c.name), text, stockRow(c));
  for (const StockCode &c : codes) m.offer(bounded(c.code, sizeof c.code), text, stockRow(c));
  for (const StockCode &c : codes)
    if (bounded(c.name, sizeof c.name).find(text) == std::string::npos)
      m.offer(bounded(c.abbreviation, sizeof c.abbreviation), text, stockRow(c));
  return m;
}

// Fills the rows from slot `slot` on with match numbers `number`, `number` + 1 ...; the
// number of rows then filled.
int fillFrom(KeyInput *input, const Matches &m, int number, int slot) {
  for (int n = number; slot < input->rowsPerPage && slot < STOCK_INPUT_ROWS; ++slot, ++n) {
    const KeyInputRow *row = m.at(static_cast<size_t>(std::max(n, 0)));
    if (!row) break;
    input->rows[slot] = *row;
  }
  return slot;
}

void clearRows(KeyInput *input) {
  for (KeyInputRow &row : input->rows) row = KeyInputRow{};
  input->rowCount = 0;
}

void firstPage(KeyInput *input, const Matches &m) {
  clearRows(input);
  int rows = 0;
  if (m.exact) input->rows[rows++] = m.exactRow;
  input->firstMatch = m.exact ? 0 : 1;
  rows = fillFrom(input, m, 1, rows);
  input->rowCount = rows;
  input->lastMatch = input->firstMatch + rows - 1;
  input->pageState = 0;
}

// Rows of the page starting at match number `first` (no exact row): the rows filled.
int pageAt(KeyInput *input, const Matches &m, int first) {
  KeyInput probe = *input;
  clearRows(&probe);
  const int rows = fillFrom(&probe, m, first, 0);
  if (rows == 0) return 0;
  std::copy(std::begin(probe.rows), std::end(probe.rows), std::begin(input->rows));
  input->rowCount = rows;
  input->firstMatch = first;
  input->lastMatch = first + rows - 1;
  return rows;
}

AppStock3 *appOf() { return appStock3_current(); }

bool isTypeable(int c) { return c >= 0 && c < 128 && std::isalnum(c); }

}  // namespace

int control_isDigits(const char *text) {
  if (!text) return 1;
  for (; *text; ++text)
    if (*text < '0' || *text > '9') return 0;
  return 1;
}

int KeyInput_reset(KeyInput *input) {
  if (!input) return 0;
  input->rowsPerPage = STOCK_INPUT_ROWS;
  input->exact = input->firstMatch = input->lastMatch = 0;
  input->pageState = input->selected = 0;
  clearRows(input);
  input->flags &= ~static_cast<uint32_t>(STOCK_INPUT_ACTIVE);
  return 0;
}

int KeyInput_search(KeyInput *input, char *text, int mode) {
  AppStock3 *app = appOf();
  if (!input || !text || !app) {
    STOCK_LOG("%s(%ld) : breakpoint!\n", __FILE__, static_cast<long>(__LINE__));
    STOCK_LOG("[STOCK][STOCK30]Execute Str Error.\n");
    return -1;
  }
  for (char *c = text; *c; ++c) *c = static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
  if (input->rowsPerPage <= 0 || input->rowsPerPage > STOCK_INPUT_ROWS) input->rowsPerPage = STOCK_INPUT_ROWS;
  input->flags |= STOCK_INPUT_ACTIVE;
  const Matches m = collect(app, text);
  input->exact = m.exact ? 1 : 0;
  input->prefixCount = static_cast<int32_t>(m.prefix.size());
  switch (mode) {
    case 0: firstPage(input, m); return 0;
    case 1:
    case 3: {
      if (input->pageState == 2) return -1;
      if (mode == 3 && input->rowCount < input->rowsPerPage) return -1;
      const int start = input->lastMatch + 1;
      const int rows = pageAt(input, m, std::max(start, 1));
      if (rows == 0) {
        input->pageState = 2;
        return -1;
      }
      input->pageState = mode == 3 && rows < input->rowsPerPage ? 2 : 1;
      return 0;
    }
    case 2:
    case 4: {
      if (input->firstMatch <= 1) return -1;  // the first page is shown
      const int start = std::max(input->firstMatch - input->rowsPerPage, 1);
      if (start == 1 && m.exact) {
        firstPage(input, m);
        return 0;
      }
      if (pageAt(input, m, start) == 0) return -1;
      input->pageState = start == 1 ? 0 : 1;
      return 0;
    }
    default: return -1;
  }
}

int KeyInput_procListKey(KeyInput *input, int, int key, const char *) {
  AppStock3 *app = appOf();
  if (!input || !app) return -1;
  std::copy(std::begin(kLastColumns), std::end(kLastColumns), std::begin(input->lastColumns));
  input->flags |= STOCK_INPUT_ACTIVE;
  StatusBar &bar = app->statusBar;
  if (input->flags & STOCK_INPUT_KEYBOARD) {
    int &row = input->keyRow, &column = input->keyColumn;
    bool moved = true;
    switch (key) {
      case STOCK_KEY_RIGHT: column = std::min(column + 1, input->lastColumns[row]); break;
      case STOCK_KEY_LEFT: column = std::max(column - 1, 0); break;
      case STOCK_KEY_DOWN: row = std::min(row + 1, kKeyboardRows - 1); break;
      case STOCK_KEY_UP: row = std::max(row - 1, 0); break;
      default: moved = false;
    }
    row = std::clamp(row, 0, kKeyboardRows - 1);
    column = std::clamp(column, 0, input->lastColumns[row]);
    if (moved) return 9;
    if (key == STOCK_KEY_OK) {
      if (row == kKeyboardRows - 1 && column == kOkColumn) {
        if (input->rowCount <= 0) return 9;
        const KeyInputRow &r = input->rows[std::clamp(input->selected, 0, input->rowCount - 1)];
        control_executeStr(app->commandItems, r.key, r.qh);
        return 9;
      }
      if (row == kKeyboardRows - 1 && column == kCloseColumn) {
        input->flags &= ~static_cast<uint32_t>(STOCK_INPUT_KEYBOARD);
        bar.flags &= ~0x2u;  // the input box is the keyboard: the next 2100 opens it again
        if (input->rowCount <= 0) input->flags &= ~static_cast<uint32_t>(STOCK_INPUT_ACTIVE);
        STOCK_LOG("[STOCK][STOCK30]keyInput==\xB9\xD8\xB1\xD5 flag_keyInput_visible: %d\n",
                  (input->flags & STOCK_INPUT_KEYBOARD) ? 1 : 0);
        return 9;
      }
      char label[8] = {};
      stock_letterPadLabel(row, column, label);
      if (label[0]) KeyInput_procIrkeyEvent(&bar, 5, static_cast<unsigned char>(label[0]), nullptr);
      return 9;
    }
  }
  switch (key) {
    case STOCK_KEY_UP:
    case STOCK_KEY_PAGE_UP:
      if (input->selected > 0) {
        --input->selected;
      } else if (KeyInput_search(input, bar.text, 4) == 0) {
        input->selected = std::min(4, input->rowCount - 1);
      }
      control_invalidate(0);
      return 0;
    case STOCK_KEY_DOWN:
    case STOCK_KEY_PAGE_DOWN:
      if (input->selected + 1 >= input->rowsPerPage) {
        if (KeyInput_search(input, bar.text, 3) == 0) {
          input->selected = 0;
          control_invalidate(0);
        }
      } else if (input->selected + 1 < input->rowCount) {
        ++input->selected;
      }
      return 0;
    case STOCK_KEY_OK: {
      if (input->rowCount <= 0 || input->selected < 0 || input->selected >= input->rowCount) return -1;
      const KeyInputRow &r = input->rows[input->selected];
      return control_executeStr(app->commandItems, r.key, r.qh);
    }
    default: return -1;
  }
}

int KeyInput_procIrkeyEvent(StatusBar *bar, int kind, int key, const char *text) {
  AppStock3 *app = appOf();
  if (!bar || !app || (kind != 0 && kind != 2 && kind != 5 && kind != 7)) return -1;
  KeyInput *input = &bar->input;
  if (kind == 0) {
    if (app->stInterParam.page != STOCK_PAGE_SETTINGS) StatusBar_tick(bar, sdk_time_getMs());
    return 0;
  }
  const std::string before = bounded(bar->text, sizeof bar->text);
  const bool messageShown = (bar->flags & 0x1u) != 0;
  int result = -1;
  const bool digitKey = kind == 7 && key >= 272 && key <= 281;
  if (kind == 5 || digitKey) {
    if (messageShown) StatusBar_showMessage(bar, nullptr);
    const int c = digitKey ? key - 224 : key;
    const size_t length = strnlen(bar->text, sizeof bar->text);
    if (isTypeable(c) && length < kMaxText) bar->text[length] = static_cast<char>(c), bar->text[length + 1] = '\0';
    KeyInput_reset(input);
    result = KeyInput_search(input, bar->text, 0);
  } else if (kind == 7) {
    if (messageShown) {
      StatusBar_showMessage(bar, nullptr);
      input->flags &= ~static_cast<uint32_t>(STOCK_INPUT_ACTIVE);
      control_invalidate(2);
    }
    const size_t length = strnlen(bar->text, sizeof bar->text);
    const uint32_t both = STOCK_INPUT_ACTIVE | STOCK_INPUT_KEYBOARD;
    switch (key) {
      case STOCK_KEY_BACK:
        if (length > 0 && !messageShown) {
          bar->text[length - 1] = '\0';
          KeyInput_reset(input);
          if (!bar->text[0]) {
            input->flags &= ~both;
            control_invalidate(0);
          } else {
            KeyInput_search(input, bar->text, 0);
          }
        } else {
          input->flags &= ~both;
          control_invalidate(0);
        }
        return -1;
      case STOCK_KEY_OK:
        if ((length > 0 || (input->flags & STOCK_INPUT_KEYBOARD)) && !messageShown) {
          const int r = KeyInput_procListKey(input, 0, STOCK_KEY_OK, text);
          if (r != 9) {
            if (r == -1) StatusBar_showMessage(bar, kInvalid);
            if (!(bar->flags & 0x1u)) bar->text[0] = '\0';
            KeyInput_reset(input);
            bar->messageShown = bar->text[0] ? 1 : 0;
            input->flags &= ~both;
            control_invalidate(0);
            return 0;
          }
          result = r;
        }
        break;
      case STOCK_KEY_UP:
      case STOCK_KEY_DOWN:
      case STOCK_KEY_LEFT:
      case STOCK_KEY_RIGHT:
      case STOCK_KEY_PAGE_UP:
      case STOCK_KEY_PAGE_DOWN:
        if (input->flags & both) {
          KeyInput_procListKey(input, 0, key, text);
          KeyInput_layout(app);
          control_invalidate(4);
          control_invalidate(5);
          return 0;
        }
        break;
      default: break;
    }
  }
  KeyInput_layout(app);
  if (before != bounded(bar->text, sizeof bar->text) || result != -1) {
    app->quoteRowRedraw = 0;
    control_invalidate(0);
    return 0;
  }
  return (input->flags & STOCK_INPUT_ACTIVE) ? 0 : -1;
}

int KeyInput_layout(AppStock3 *app) {
  if (!app) return 1;
  const StockRect *quotes = control_getRect(app, 4020, 4022), *field = control_getRect(app, 4080, 4082);
  const KeyInput &input = app->statusBar.input;
  StockRect list{}, keys{};
  if (quotes && field) {
    const int bottom = quotes->y + quotes->h + 1;
    if ((input.flags & STOCK_INPUT_ACTIVE) && input.rowCount > 0) {
      int widestLabel = 0, widestKey = 0;
      StockXdc *dc = layout_dc(app);
      for (int i = 0; i < std::min<int>(input.rowCount, STOCK_INPUT_ROWS); ++i) {
        const std::string label = bounded(input.rows[i].label, sizeof input.rows[i].label) + "   ";
        const std::string key = bounded(input.rows[i].key, sizeof input.rows[i].key);
        int w = 0, h = 0;
        if (dc) stock_textExtent(dc, &w, &h, label.c_str(), static_cast<int>(label.size()));
        widestLabel = std::max(widestLabel, w);
        w = 0;
        if (dc) stock_textExtent(dc, &w, &h, key.c_str(), static_cast<int>(key.size()));
        widestKey = std::max(widestKey, w);
      }
      const int content = widestLabel + widestKey;
      list = StockRect{field->x - 2, bottom - 110, field->w, 110};
      if (content > field->w) list.x -= content - field->w, list.w = content;
      keys = StockRect{list.x - 273, quotes->y + quotes->h - 93, 270, 90};
    }
    if ((input.flags & STOCK_INPUT_KEYBOARD) && keys.w == 0)
      keys = StockRect{quotes->x + quotes->w - 273, quotes->y + quotes->h - 93, 270, 90};
  }
  app->inputListRect = list;
  app->keyboardRect = keys;
  StockRect area = keys;
  if (list.w > 0) {
    area.x = keys.w > 0 ? keys.x : list.x;
    area.y = list.y;
    area.w = keys.w + list.w;
    area.h = std::max(keys.h, list.h);
  }
  app->inputArea = area;
  return 1;
}

void KeyInput_install(void) {
  StockStatusEntry *e = stock_statusEntry();
  if (!e) return;
  e->inputKey = [](int kind, int key, const char *text) {
    AppStock3 *app = appStock3_current();
    return app ? KeyInput_procIrkeyEvent(&app->statusBar, kind, key, text) : -1;
  };
}
