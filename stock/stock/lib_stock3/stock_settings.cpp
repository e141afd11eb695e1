/*
 * Lets the keys change one value at a time in a SettingManager and carries the result into the
 * running viewer. SettingManager_Init must come first: it loads values and ranges from
 * app->settings, and the key steps depend on both. Two links tie items together: moving an offset
 * shifts the matching size and its maximum, and choosing another indicator reloads the three
 * parameter items. SettingManager_apply checks the ranges again, writes the settings and the
 * viewer's live fields, and asks for a save.
 */
#include "stock_settings.h"

#include "stock_control.h"
#include "stock_keys.h"
#include "stock_layout.h"
#include "stock_layout_settings.h"
#include "stock_log.h"
#include "stock_model.h"
#include "stock_pages.h"
#include "stock_tech_index.h"
#include "stock_xdc.h"

#include "sdk_ini.h"
#include "storage_manager.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

// The size limits derive from these: width 560 to 640 and height 446 to 526 at zero offset, less
// the offset at the upper end.
constexpr int kPageW = 640, kPageH = 526;

// A panel's first item (shown selected), its end item and its OK and Default buttons.
struct Panel {
  int first, end, ok, byDefault;
};
// In each row OK is the item just before the end and Default is the end itself. The UP, DOWN, LEFT
// and RIGHT steps count on this layout.
constexpr Panel kPanels[] = {{1, 7, 6, 7}, {10, 12, 11, 12}, {15, 20, 19, 20}, {23, 28, 27, 28}};

const Panel *panelOf(int panel) { return panel >= 1 && panel <= 4 ? &kPanels[panel - 1] : nullptr; }

// Relies on the four position items being numbered 23 to 26 without a gap. These items stop at
// their limits, where the others wrap round.
bool isPositionItem(int item) { return item >= SETTING_X_OFFSET && item <= SETTING_HEIGHT; }

// Schemes read from the configuration: at least one, at most the tables' room.
int schemeCount(int parsed, int room) { return std::clamp(parsed, 1, room); }

// Returns a reference so that callers change the counter in place. Anything but the width yields
// the height counter, so callers sort out other items first.
int &counterOf(SettingManager *m, int item) { return item == SETTING_WIDTH ? m->widthCounter : m->heightCounter; }

// The item whose value and maximum follow an offset: the width for x, the height for y.
int sizeOf(int offsetItem) { return offsetItem == SETTING_X_OFFSET ? SETTING_WIDTH : SETTING_HEIGHT; }

void setRange(SettingManager *m, int item, int low, int high) {
  m->range[item][0] = low;
  m->range[item][1] = high;
}

bool inRange(const SettingManager *m, int item) {
  return m->values[item] >= m->range[item][0] && m->values[item] <= m->range[item][1];
}

// Moving an offset by `delta` moves its size's value and maximum the other way; the size
// stays at or above its minimum (the maximum, 80 above it less at most 40, stays above too).
void followOffset(SettingManager *m, int offsetItem, int delta) {
  const int size = sizeOf(offsetItem);
  m->range[size][1] -= delta;
  // The minimum can swallow part of a move: at width 565, x moved by 10 gives 560, not 555, and
  // moving x back gives 570. Going there and back need not restore the size.
  m->values[size] = std::max(m->values[size] - delta, m->range[size][0]);
}

// The defaults of every item of one panel (values only; the ranges are those of Init).
void defaultsOf(SettingManager *m, int panel) {
  int32_t *v = m->values;
  switch (panel) {
    case 1:
      v[SETTING_LAYOUT] = 0, v[SETTING_COLOR] = 0, v[SETTING_FONT_SIZE] = 0, v[SETTING_KLINE_BARS] = 50;
      v[SETTING_KLINE_RANGE] = 0;
      break;
    case 2: v[SETTING_ALPHA] = 50; break;
    case 3: {
      TechIndexParams defaults{};
      techIndex_InitParams(&defaults);
      // The chosen indicator itself is not reset, only its three parameters. The clamp keeps the
      // value a valid row of the defaults table.
      const int index = std::clamp(v[SETTING_TECH_INDEX], 1, STOCK_TECH_IDS - 1);
      for (int k = 0; k < 3; ++k) v[SETTING_TECH_PARAM1 + k] = defaults.params[index][k];
      break;
    }
    case 4:
      // These defaults come from the configuration, and the sizes are held there as amounts off
      // the page: a "stock-dw" of 20 gives a width of 620.
      v[SETTING_X_OFFSET] = sdk_ini_getInt("stock-dx"), v[SETTING_Y_OFFSET] = sdk_ini_getInt("stock-dy");
      v[SETTING_WIDTH] = kPageW - sdk_ini_getInt("stock-dw"), v[SETTING_HEIGHT] = kPageH - sdk_ini_getInt("stock-dh");
      break;
    default: break;
  }
}

// The default of one item as its panel's defaults set it.
int32_t defaultOf(const SettingManager *m, int item) {
  // defaultsOf overwrites a whole panel, so it runs on a copy and only the one item is taken from
  // it.
  SettingManager scratch = *m;
  for (int panel = 1; panel <= 4; ++panel)
    if (item >= kPanels[panel - 1].first && item <= kPanels[panel - 1].end) defaultsOf(&scratch, panel);
  return scratch.values[item];
}

// Out-of-range values (a damaged saved file, a bad default) become the item's default. The
// offsets come first: the sizes' maxima follow them.
void bringIntoRange(SettingManager *m) {
  // Rising item order matters for the indicator too: item 15 is put right before items 16 to 18,
  // whose defaults depend on it.
  for (int item = 0; item < STOCK_SETTING_ITEMS; ++item) {
    if (m->values[item] < 0 && m->range[item][0] == 0 && m->range[item][1] == 0) continue;  // no item
    // The maximum is worked out afresh from the checked offset: x = 15 allows a width up to 625,
    // so the shifted window still ends inside the page.
    if (item == SETTING_WIDTH) m->range[item][1] = kPageW - m->values[SETTING_X_OFFSET];
    if (item == SETTING_HEIGHT) m->range[item][1] = kPageH - m->values[SETTING_Y_OFFSET];
    if (inRange(m, item)) continue;
    const int32_t fallback = defaultOf(m, item);
    // An indicator's unused parameter is 0, its default, outside 1-100: kept. Any other
    // default (from config.ini) is bounded by the range.
    if (item >= SETTING_TECH_PARAM1 && item <= SETTING_TECH_PARAM3 && fallback == 0)
      m->values[item] = 0;
    else
      m->values[item] = std::clamp(fallback, m->range[item][0], m->range[item][1]);
  }
}

void logParams(const char *where, const SettingManager *m) {
  STOCK_LOG("[STOCK][STOCK30] %s index %d param[1]:%d param[2]:%d param[3]:%d\n", where, m->values[SETTING_TECH_INDEX],
            m->values[SETTING_TECH_PARAM1], m->values[SETTING_TECH_PARAM2], m->values[SETTING_TECH_PARAM3]);
}

// The size items may shrink while they are more than 20 above their minimum or their
// counter is below 20; each step counts.
bool sizeMayShrink(SettingManager *m, int item, int step) {
  if (item != SETTING_WIDTH && item != SETTING_HEIGHT) return true;
  int &counter = counterOf(m, item);
  // From 640, single steps fill the counter to 20 and the width stops at 580. A width of 575
  // loaded with the counter at 0 may still go down to 560, since only 15 steps are counted.
  if (m->values[item] <= m->range[item][0] + 20 && counter >= 20) return false;
  counter = std::min(counter + step, 20);
  return true;
}

void sizeGrows(SettingManager *m, int item, int step, int above) {
  if (item != SETTING_WIDTH && item != SETTING_HEIGHT) return;
  int &counter = counterOf(m, item);
  // Callers pass a threshold one below the step, so the counter falls only when it holds the whole
  // step: 7 stays 7 after a step of 10.
  if (counter > above) counter = std::max(counter - step, 0);
}

// The value keys: true when the value changed.
bool pageDown(SettingManager *m, int item) {
  int32_t &v = m->values[item];
  // Buttons hold -1 and are refused here. A step of 10 must fit entirely: with a maximum of 100,
  // 90 becomes 100 but 91 stays, and there is no wrapping.
  if (v < 0 || v + 9 >= m->range[item][1]) return false;
  v += 10;
  sizeGrows(m, item, 10, 9);
  if (item == SETTING_X_OFFSET || item == SETTING_Y_OFFSET) followOffset(m, item, 10);
  if (item == SETTING_TECH_INDEX) SettingManager_commonCode(m);
  return true;
}

bool pageUp(SettingManager *m, int item) {
  int32_t &v = m->values[item];
  // sizeMayShrink must be asked last, because it counts the step as taken; asked earlier, it would
  // count steps that the range check then refuses.
  if (v < 0 || m->range[item][0] >= v - 9 || !sizeMayShrink(m, item, 10)) return false;
  v -= 10;
  if (item == SETTING_X_OFFSET || item == SETTING_Y_OFFSET) followOffset(m, item, -10);
  if (item == SETTING_TECH_INDEX) SettingManager_commonCode(m);
  return true;
}

bool left(SettingManager *m, int item, const Panel &panel) {
  int32_t &v = m->values[item];
  if (v < 0) {
    // On the buttons LEFT moves the selection instead of a value, and only from Default to OK.
    if (item < panel.end) return false;
    m->selected = item - 1;
    return true;
  }
  const int low = m->range[item][0], high = m->range[item][1];
  // Testing for at or below the minimum also covers an unused indicator parameter: its 0 lies
  // under the minimum of 1, and LEFT takes it to 100.
  if (v <= low) {
    if (isPositionItem(item)) return false;
    v = high;
  } else {
    if (!sizeMayShrink(m, item, 1)) return false;
    v -= 1;
    if (item == SETTING_X_OFFSET || item == SETTING_Y_OFFSET) followOffset(m, item, -1);
  }
  if (item == SETTING_TECH_INDEX) SettingManager_commonCode(m);
  return true;
}

bool right(SettingManager *m, int item, const Panel &panel) {
  int32_t &v = m->values[item];
  if (v < 0) {
    if (item >= panel.end) return false;
    m->selected = item + 1;
    return true;
  }
  const int low = m->range[item][0], high = m->range[item][1];
  if (v < high) {
    sizeGrows(m, item, 1, 0);
    v += 1;
    if (item == SETTING_X_OFFSET || item == SETTING_Y_OFFSET) followOffset(m, item, 1);
  } else {
    if (isPositionItem(item)) return false;
    v = low;
  }
  if (item == SETTING_TECH_INDEX) SettingManager_commonCode(m);
  return true;
}

// The strip left of the page that the video's shift uncovers, painted opaque black.
void blackenStrip(AppStock3 *app, const VideoItem &item, int offset) {
  // Without a drawing context the strip is skipped; the video has already been moved by then.
  StockXdc *dc = layout_dc(app);
  if (!dc) return;
  xdc_fillRect(dc, item.x, item.y - 60, offset, item.h + 60, 0xFF000000u);
}

}  // namespace

extern "C" {

void SettingManager_panelBounds(int panel, int *first, int *end) {
  const Panel *p = panelOf(panel);
  if (first) *first = p ? p->first : 0;
  if (end) *end = p ? p->end : 0;
}

int SettingManager_Init(SettingManager *m, int panel) {
  AppStock3 *app = appStock3_current();
  if (!app || !m) return -1;
  // With a panel outside 1 to 4 the panel and selection stay as they were, but all values, ranges
  // and counters below are still loaded afresh.
  if (const Panel *p = panelOf(panel)) {
    m->panel = panel;
    m->selected = p->first;
    m->first = p->first;
    m->end = p->end;
  }
  // The -1 left in items without a value is what marks them as buttons for the key steps, and with
  // a 0 to 0 range makes bringIntoRange pass over them.
  std::fill(std::begin(m->values), std::end(m->values), -1);
  std::memset(m->range, 0, sizeof m->range);
  m->widthCounter = m->heightCounter = 0;

  const StockSettings &s = app->settings;
  int32_t *v = m->values;
  v[SETTING_LAYOUT] = s.layout, v[SETTING_COLOR] = s.color, v[SETTING_FONT_SIZE] = s.fontSizeMode;
  v[SETTING_KLINE_BARS] = s.klineBars, v[SETTING_KLINE_RANGE] = s.klineRangeMode;
  // Three parsed schemes allow 0 to 2; none parsed still allows 0, so the range is never empty.
  setRange(m, SETTING_LAYOUT, 0, schemeCount(app->parser.layout, STOCK_LAYOUT_SCHEMES) - 1);
  setRange(m, SETTING_COLOR, 0, schemeCount(app->parser.color, STOCK_COLOR_SCHEMES) - 1);
  setRange(m, SETTING_FONT_SIZE, 0, 2);
  setRange(m, SETTING_KLINE_BARS, 50, 100);
  setRange(m, SETTING_KLINE_RANGE, 0, 2);
  v[SETTING_ALPHA] = s.videoAlpha;
  setRange(m, SETTING_ALPHA, 0, 100);
  // The whole parameter table is copied, so browsing through the indicators never touches
  // app->settings.
  std::memcpy(m->params, s.techParams, sizeof m->params);
  v[SETTING_TECH_INDEX] = 1;
  // The range ends at 15, PSY; MA and AMOUNT, ids 16 and 17, cannot be chosen here.
  setRange(m, SETTING_TECH_INDEX, 1, 15);
  for (int k = 0; k < 3; ++k) {
    v[SETTING_TECH_PARAM1 + k] = m->params[1][k];
    setRange(m, SETTING_TECH_PARAM1 + k, 1, 100);
  }
  v[SETTING_X_OFFSET] = s.windowX, v[SETTING_Y_OFFSET] = s.windowY;
  v[SETTING_WIDTH] = s.windowW, v[SETTING_HEIGHT] = s.windowH;
  setRange(m, SETTING_X_OFFSET, 0, 40);
  setRange(m, SETTING_Y_OFFSET, 0, 40);
  setRange(m, SETTING_WIDTH, kPageW - 80, kPageW);
  setRange(m, SETTING_HEIGHT, kPageH - 80, kPageH);
  // Must follow all the assignments above: it needs every range in place and lowers the size
  // maxima, set above for zero offsets, to suit the loaded ones.
  bringIntoRange(m);
  app->statusMode = 0;
  return 0;
}

int SettingManager_setDefault(SettingManager *m, int panel) {
  if (!m || !panelOf(panel)) return -1;
  defaultsOf(m, panel);
  // New offsets change the size maxima, so this panel's ranges are recomputed at once and both
  // counters start again.
  if (panel == 4) {
    m->widthCounter = m->heightCounter = 0;
    bringIntoRange(m);
  }
  return 0;
}

int SettingManager_commonCode(SettingManager *m) {
  if (!m) return 1;
  // Reads the copy's own table, which only SettingManager_apply updates: parameters edited but not
  // applied are lost when another indicator is chosen.
  const int index = std::clamp(m->values[SETTING_TECH_INDEX], 1, STOCK_TECH_IDS - 1);
  for (int k = 0; k < 3; ++k) m->values[SETTING_TECH_PARAM1 + k] = m->params[index][k];
  logParams("SettingManager_commonCode", m);
  return 1;
}

int SettingManager_apply(SettingManager *m, int) {
  AppStock3 *app = appStock3_current();
  if (!app || !m) return 0;
  // Must run before the values are stored, as some are narrowed to uint8_t and the indicator's
  // number is used as an array index.
  bringIntoRange(m);
  const int32_t *v = m->values;
  StockSettings &s = app->settings;
  // Compared before the next line overwrites the old layout; afterwards the change could no longer
  // be seen.
  const bool layoutChanged = s.layout != v[SETTING_LAYOUT];
  s.layout = static_cast<uint8_t>(v[SETTING_LAYOUT]);
  s.color = static_cast<uint8_t>(v[SETTING_COLOR]);
  s.fontSizeMode = v[SETTING_FONT_SIZE];
  s.klineBars = static_cast<uint8_t>(v[SETTING_KLINE_BARS]);
  s.klineRangeMode = v[SETTING_KLINE_RANGE];
  s.videoAlpha = v[SETTING_ALPHA];
  // The pages paint in the chosen scheme from now on.
  app->currentColor = s.color;
  app->currentLayout = s.layout;
  if (layoutChanged) control_getAbsPosition();

  // The transparency takes effect at once only under a full-screen video; otherwise it is just
  // kept in the settings.
  if (app->videoShown && app->videoFullScreen) {
    stock_graphics_set_alpha(s.videoAlpha);
    app->storedAlpha = s.videoAlpha;
    StorageManager_setValue2("STOCK_Alpha", STORAGE_TYPE_INT, s.videoAlpha);
  }

  const int index = v[SETTING_TECH_INDEX];
  // Three tables must agree: the copy for later reloads, the settings for saving, and
  // app->techParams, which the indicator calculations read.
  for (int k = 0; k < 3; ++k) {
    m->params[index][k] = v[SETTING_TECH_PARAM1 + k];
    s.techParams[index][k] = v[SETTING_TECH_PARAM1 + k];
    app->techParams.params[index][k] = v[SETTING_TECH_PARAM1 + k];
  }

  s.windowX = v[SETTING_X_OFFSET], s.windowY = v[SETTING_Y_OFFSET];
  s.windowW = v[SETTING_WIDTH], s.windowH = v[SETTING_HEIGHT];

  if (app->videoShown && !app->videoFullScreen && app->currentVideo >= 0 && app->currentVideo < app->videoCount &&
      app->currentVideo < STOCK_VIDEO_ITEMS) {
    const VideoItem &item = app->videoItems[app->currentVideo];
    stock_media_location(item.x + s.windowX, item.y, item.w, item.h);
    if (s.windowX != 0) blackenStrip(app, item, s.windowX);
  }

  app->savePending = 1;
  control_save(0);
  return 0;
}

int SettingManager_procIrkeyEvent(SettingManager *m, int kind, int key, const char *) {
  AppStock3 *app = appStock3_current();
  if (!app || !m || (kind != 7 && kind != 2)) return -1;
  const Panel *panel = panelOf(m->panel);
  // Rejects keys while the selection lies outside the current panel; the steps below index values
  // and ranges with it.
  if (!panel || m->selected < panel->first || m->selected > panel->end) return -1;
  const int item = m->selected;
  bool changed = false;
  switch (key) {
    case STOCK_KEY_PAGE_DOWN: changed = pageDown(m, item); break;
    case STOCK_KEY_PAGE_UP: changed = pageUp(m, item); break;
    case STOCK_KEY_LEFT: changed = left(m, item, *panel); break;
    case STOCK_KEY_RIGHT: changed = right(m, item, *panel); break;
    case STOCK_KEY_UP:
      if (item > panel->first) {
        // UP from Default skips OK, as the two act as one row: on panel 1 it goes from 7 to 5.
        m->selected = item == panel->end ? item - 2 : item - 1;
        changed = true;
      }
      break;
    case STOCK_KEY_DOWN:
      // DOWN ends at OK; Default is reached from there with RIGHT.
      if (item < panel->end - 1) {
        m->selected = item + 1;
        changed = true;
      }
      break;
    case STOCK_KEY_OK:
      if (item == panel->ok) {
        SettingManager_apply(m, 0);
        // Measured after applying, so that the columns are worked out with the new settings in
        // place.
        control_measureColumns(app);
        control_gotoInterface(STOCK_PAGE_MENU, 1);
        return -1;
      }
      if (item == panel->byDefault) {
        SettingManager_setDefault(m, m->panel);
        SettingManager_apply(m, 0);
        control_measureColumns(app);
        changed = true;
      }
      break;
    case STOCK_KEY_BACK: return control_gotoInterface(STOCK_PAGE_MENU, 1);
    default: return -1;
  }
  if (key == STOCK_KEY_PAGE_DOWN || key == STOCK_KEY_PAGE_UP || key == STOCK_KEY_LEFT || key == STOCK_KEY_RIGHT)
    logParams("SettingManager_procIrkeyEvent", m);
  return changed ? control_invalidate(0) : -1;
}

void SettingManager_installPage(void) {
  StockPageEntry *e = stock_pageEntry(STOCK_PAGE_SETTINGS);
  if (!e) return;
  // The callbacks look the viewer up on every call instead of holding a pointer, so installing the
  // page does not need a viewer, and without one they return -1.
  e->init = [](int panel) {
    AppStock3 *app = appStock3_current();
    return app ? SettingManager_Init(&app->settingManager, panel) : -1;
  };
  e->procKey = [](int kind, int key, const char *text) {
    AppStock3 *app = appStock3_current();
    return app ? SettingManager_procIrkeyEvent(&app->settingManager, kind, key, text) : -1;
  };
  e->paint = [] { return SettingLayout_paint(appStock3_current(), 33, 0, 0); };
}

}  // extern "C"
