/* The stock application object: the single viewer instance the plug-in core creates, ticks,
 * hands keys, paints and deletes through one message procedure. */
#ifndef APP_STOCK3_OBJECT_H
#define APP_STOCK3_OBJECT_H

#include <stdint.h>

#include "app_stock3.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The record's sizes the memory report gives. */
enum { STOCK_APP_RECORD_BYTES = 56680, STOCK_GLOBAL_BUFFER_BYTES = 81830 };

AppStock3 *appStock3_new(int x, int y, int w, int h);
int appStock3_init(AppStock3 *app);
int appStock3_release(AppStock3 *app);
void appStock3_delete(AppStock3 *app);
int appStock3_createWindow(AppStock3 *app);
int appStock3_destroyWindow(AppStock3 *app);
int appStock3_setRect(AppStock3 *app, int x, int y, int w, int h);
int appStock3_getScreenRect(int *x, int *y, int *w, int *h);
int appStock3_setRepaint(AppStock3 *app, int value);
AppStock3 *appStock3_getApp(void);
int appStock3_hasApp(void);
int appStock3_procGlobal(int message, uintptr_t p1, uintptr_t p2);
int appStock3_proc(AppStock3 *app, int message, uintptr_t p1, uintptr_t p2);
int appStock3_procIrkey(AppStock3 *app, int message, int key, uintptr_t p2);
int appStock3_procPaint(AppStock3 *app, int message, uint32_t origin, uint32_t size);
void appStock3_procTimer(AppStock3 *app);
void appStock3_pollFiles(AppStock3 *app);
int appStock3_onFileRead(AppStock3 *app, int handle);
int appStock3_reportMemory(AppStock3 *app);

#ifdef __cplusplus
}
#endif

#endif
