/* The code input under the status line: typed letters and digits (remote keys or the
 * on-screen letter keyboard), the list of matching commands, menu entries and stocks, its
 * paging, and the rectangles of the list and the keyboard. */
#ifndef STOCK_KEY_INPUT_H
#define STOCK_KEY_INPUT_H

#include "app_stock3.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The status line's keys: kinds 7 (key), 5 (typed character in `key`), 0 (tick) and 2.
 * 0 handled, -1 not handled. */
int KeyInput_procIrkeyEvent(StatusBar *bar, int kind, int key, const char *text);
/* The list's and keyboard's keys: 9 for a keyboard key, the result of carrying out the
 * selected row, 0 or -1. */
int KeyInput_procListKey(KeyInput *input, int unused, int key, const char *text);
/* Mode 0 a new search over `text` (upper-cased in place), 1/3 the next page, 2/4 the
 * previous page. 0, or -1 with nothing to page to or a null argument. */
int KeyInput_search(KeyInput *input, char *text, int mode);
/* Empties the list and clears the active flag. 0. */
int KeyInput_reset(KeyInput *input);
/* Places the list box and the keyboard (rectangles of `app`). 1. */
int KeyInput_layout(AppStock3 *app);
/* 1 when the text is digits only (or empty), else 0. */
int control_isDigits(const char *text);
/* Makes the code input the status line's key handler. */
void KeyInput_install(void);

#ifdef __cplusplus
}
#endif

#endif
