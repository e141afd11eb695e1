/* The settings page (page 8): a working copy of the saved settings edited on four panels
 * (display, video, indicator parameters, screen position) and applied by each panel's OK or
 * Default button. */
#ifndef STOCK_SETTINGS_H
#define STOCK_SETTINGS_H

#include "app_stock3.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The items of the panels. */
enum {
  SETTING_LAYOUT = 1, SETTING_COLOR = 2, SETTING_FONT_SIZE = 3, SETTING_KLINE_BARS = 4, SETTING_KLINE_RANGE = 5,
  SETTING_ALPHA = 10,
  SETTING_TECH_INDEX = 15, SETTING_TECH_PARAM1 = 16, SETTING_TECH_PARAM2 = 17, SETTING_TECH_PARAM3 = 18,
  SETTING_X_OFFSET = 23, SETTING_Y_OFFSET = 24, SETTING_WIDTH = 25, SETTING_HEIGHT = 26,
};

/* Enters `panel` (1-4; any other keeps the selection). 0, or -1 without the viewer. */
int SettingManager_Init(SettingManager *m, int panel);
/* The defaults of `panel` into the copy: 0, or -1 for a panel outside 1-4. */
int SettingManager_setDefault(SettingManager *m, int panel);
/* Writes the copy into the settings and schedules their save. 0. */
int SettingManager_apply(SettingManager *m, int ignored);
/* Loads the parameters of the indicator in item 15 into items 16-18. 1. */
int SettingManager_commonCode(SettingManager *m);
/* The page's keys: the invalidate result of a change, or -1 (wrong kind, no effect, OK). */
int SettingManager_procIrkeyEvent(SettingManager *m, int kind, int key, const char *text);
/* The bounds {first, end} of a panel's items, or {0, 0} outside 1-4. */
void SettingManager_panelBounds(int panel, int *first, int *end);

/* Fills page 8's row of the page table. */
void SettingManager_installPage(void);

#ifdef __cplusplus
}
#endif

#endif
