/* The text pages' managers: the F10 page (page 5), the current stock's company information
 * in sections carried by its K-line file, shown through a text area in rectangle 4052; and
 * the help page (page 7), the help file's pages or the viewer's about text. */
#ifndef STOCK_TEXT_PAGES_H
#define STOCK_TEXT_PAGES_H

#include "app_stock3.h"
#include "stock_text_area.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct F10Manager {
  char code[7];
  char name[9];
  int32_t sections; /* the sections of the K-line file read */
  int32_t shown;    /* the section shown */
  int32_t loaded;   /* 1 once the K-line file is in place */
  TextArea area;
} F10Manager;

/* The viewer's F10 record. */
F10Manager *stock_f10Manager(void);

/* Asks for the stock's K-line file and shows section 0 when it is there. 0. */
int F10Manager_Init(F10Manager *f10);
/* Clears the record. 0. */
int F10Manager_release(F10Manager *f10);
/* The K-line file arrived: section 0 again. 0, or -1 without the record. */
int F10Manager_fileArrived(F10Manager *f10);
/* The page's keys: 0 after invalidating kind 1, -1 when the key did nothing. */
int F10Manager_procIrkeyEvent(F10Manager *f10, int kind, int key, const char *text);

/* The help record is the application's `helpView` (app_stock3.h): the manager fills it, the
 * help view draws it. */

/* The current application's help record, or null without an application. */
HelpManager *stock_helpManager(void);

/* Asks for the help files; page 0, nothing loaded. 0. */
int HelpManager_Init(HelpManager *help);
/* Frees the about text and record and clears the state. 0. */
int HelpManager_release(HelpManager *help);
/* The about text in place of the help file: one page. 0. */
int HelpManager_showAbout(HelpManager *help);
/* The help file arrived: page 0. 0, or -1 without the record. */
int HelpManager_fileArrived(HelpManager *help);
/* The shown page's title, text and length: 0, or -1 when nothing is loaded. */
int HelpManager_pageText(const HelpManager *help, const char **title, const char **text, int *length);
/* The page's keys: 0 after invalidating kind 1, -1 when the key did nothing. */
int HelpManager_procIrkeyEvent(HelpManager *help, int kind, int key, const char *text);
/* Fills page 7's row of the page table. */
void HelpManager_installPage(void);

/* The F10 page's body: 1 after drawing, 0 when rectangle 4052 is all zero, -1 without the
 * record or colour scheme. */
int layoutF10_draw(AppStock3 *app);

/* Fills page 5's row of the page table. */
void F10Manager_installPage(void);

#ifdef __cplusplus
}
#endif

#endif
