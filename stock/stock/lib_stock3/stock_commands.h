/* The viewer's numbered commands and the menu page's three-level menu.
 *
 * Every request of the user is a command id: the quote lists and top lists, the technical
 * indicators, the self-selected stocks, the pages, the settings panels, the video window, the
 * K-line range and index toggles, the input box and the exit and start-up-error prompts. The
 * commands come from the menu, from the typed key texts of the command table and the menus,
 * and from the remote's colour keys. */
#ifndef STOCK_COMMANDS_H
#define STOCK_COMMANDS_H

#include "app_stock3.h"

enum {
  STOCK_COMMAND_KEYS = 32, /* the command table entries searched for a typed key text */
  STOCK_MENU_ROW = 30,     /* the height of a menu row in pixels */
};

/* Carries out command `id` (`list` is the application's command table). The command's result:
 * 0 or the result of the page switch it makes; -1 for an id outside the table or without the
 * application. */
int control_executeCommand(CommandItem *list, int id);
/* The same dispatcher under the name the plug-in's key handling uses. */
int control_doCommand(CommandItem *list, int id);
/* The command whose key text (in the command table, then the menus) equals `text`, else the
 * jump to stock `qh`. -1 without a text or list. */
int control_executeStr(CommandItem *list, const char *text, uint16_t qh);
/* Makes `qh` the current stock of its market and type and shows its chart (the K-line page
 * when it is shown, else the time-share page). -1 for a null or empty text, a null list or a
 * serial without code record, nothing changed. */
int control_gotoStock(CommandItem *list, const char *text, uint16_t qh);

/* The menu page's entry: the quote list laid out over the current sort (the first market's
 * first type when nothing is sorted), the current stock kept. 1. */
int MainMenu_init(MainMenu *menu);
/* Closes the sub-menu and the third level. 0. */
int MainMenu_reset(MainMenu *menu);
/* A key of message kind 7 or 2: the invalidate's result when the selection changed, else -1
 * (also for other kinds). */
int MainMenu_procIrkeyEvent(MainMenu *menu, int kind, int key, const char *text);
/* 1 when sub-menu entry (top, entry) has a third-level menu with a first entry, else 0. */
int stock3_getMenuMark(MainMenu *menu, int top, int entry);
/* The widths of the top items (the rest of rectangle 4011's width shared among them), of the
 * selected sub-menu and of the third level beside its selected entry. 0, -1 without the
 * application or an output. */
int stock3_getMenuRoom(MainMenu *menu, int widths[STOCK_MAIN_MENUS], int *subWidth, int *thirdWidth);
/* Fills page 1's init and key rows. */
void MainMenu_installPage(void);

/* The menu page's drawing: the bar, the selected item's sub-menu under it and the third level
 * beside the selected entry. 1, or -1 without the record or its colour scheme. */
int layoutMenu_draw(AppStock3 *app);
/* The bar from rectangle 4011's corner: its entries' cells of the given widths; the selected
 * one reports the point under it. 1, or -1 without the record or an output. */
int layoutMenu_drawBar(int selected, int maxCount, int *outX, int *outY, const MenuItem *entries, const int *widths,
                       AppStock3 *app);
/* A list of rows 30 pixels high, moved into the menu's room; the entries with a third level
 * (marks looked up under `mainIndex`, -1 none) end with an arrow and widen the list. The
 * selected one reports the point right of it. 1, or -1 without the record or an output. */
int layoutMenu_drawList(int x, int y, int selected, int maxCount, int *outX, int *outY, const MenuItem *entries,
                        int width, int mainIndex, int level, AppStock3 *app);

#endif
