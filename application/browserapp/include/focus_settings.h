/* The focus settings: one process-wide record of the colours and styles with which the browser
 * draws links and the focus frame in MainFrame. Each setter stores its member and pushes the
 * record to MainFrame's view with the member's change code, so the current page shows the
 * change at once. Colours are 0xAARRGGBB. Everything runs on the middleware thread.
 *
 * Focus_init (control's start-up, once MainFrame exists) also registers the table below under
 * "Focus", through which the page objects reach the settings; Focus_exit removes it. */
#ifndef FOCUS_SETTINGS_H
#define FOCUS_SETTINGS_H

#include <stdint.h>

#include "web_browser.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The record is the view's focus style itself: twelve 32-bit members in change-code order. */
typedef WebBrowserFocusStyle FocusSettings;

/* Allocates the record when there is none, writes every default (also into an existing
 * record) and pushes the whole record with change code 0. 1, or 0 without memory. */
int Focus_init(void);
/* Frees the record and removes the "Focus" table. 0. */
int Focus_exit(void);
/* The record, or null before Focus_init and after Focus_exit. */
const FocusSettings *Focus_getSettings(void);

/* Setters store the member and push the record (nothing without a record); getters answer the
 * member (0 without a record). */
void Focus_setDefaultFocusColor(int32_t value);
void Focus_setDefaultLinkColor(int32_t value);
void Focus_setDefaultVlinkColor(int32_t value);
void Focus_setDefaultAlinkColor(int32_t value);
void Focus_setDefaultAlinkBgColor(int32_t value);
void Focus_setActiveColor(int32_t value);
void Focus_setAlinkColor(int32_t value);
void Focus_setCyclicFocus(int32_t value);
void Focus_setBorder(int32_t value);
void Focus_setDisplay(int32_t value);
void Focus_setCornerType(int32_t value);
void Focus_setFocusWidth(int32_t value);
int32_t Focus_getDefaultFocusColor(void);
int32_t Focus_getDefaultLinkColor(void);
int32_t Focus_getDefaultVlinkColor(void);
int32_t Focus_getDefaultAlinkColor(void);
int32_t Focus_getDefaultAlinkBgColor(void);
int32_t Focus_getActiveColor(void);
int32_t Focus_getAlinkColor(void);
int32_t Focus_getCyclicFocus(void);
int32_t Focus_getBorder(void);
int32_t Focus_getDisplay(void);
int32_t Focus_getCornerType(void);
int32_t Focus_getFocusWidth(void);

/* The table registered under "Focus": setter and getter of each member, in change-code order
 * (setters[0] is the member of change code 1). */
typedef struct FocusInterface {
  void (*set[12])(int32_t value);
  int32_t (*get[12])(void);
} FocusInterface;

/* Change codes: the member's place in the record, counted from 1. */
#define FOCUS_DEFAULT_FOCUS_COLOR 1
#define FOCUS_DEFAULT_LINK_COLOR 2
#define FOCUS_DEFAULT_VLINK_COLOR 3
#define FOCUS_DEFAULT_ALINK_COLOR 4
#define FOCUS_DEFAULT_ALINK_BG_COLOR 5
#define FOCUS_ACTIVE_COLOR 6
#define FOCUS_ALINK_COLOR 7
#define FOCUS_CYCLIC_FOCUS 8
#define FOCUS_BORDER 9
#define FOCUS_DISPLAY 10
#define FOCUS_CORNER_TYPE 11
#define FOCUS_WIDTH 12

#ifdef __cplusplus
}
#endif

#endif
