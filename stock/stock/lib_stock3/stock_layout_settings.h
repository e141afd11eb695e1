/* The settings page's painting: the panel of the setting manager's panel type. */
#ifndef STOCK_LAYOUT_SETTINGS_H
#define STOCK_LAYOUT_SETTINGS_H

#include <stdint.h>

#include "app_stock3.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Message 33 paints the current panel (0); other messages do nothing (0); -1 without the
 * record, its window or colour scheme. */
int SettingLayout_paint(AppStock3 *app, int message, uint32_t p1, uint32_t p2);
/* One panel each: 1, or -1 without a window or colour scheme. */
int SettingLayout_paintDisplay(AppStock3 *app);
int SettingLayout_paintAlpha(AppStock3 *app);
int SettingLayout_paintIndex(AppStock3 *app);
int SettingLayout_paintPosition(AppStock3 *app);

#ifdef __cplusplus
}
#endif

#endif
