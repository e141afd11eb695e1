/* The browser application: the frame manager, which owns MainFrame (full screen, where the home
 * page and every ordinary page run), EventFrame (1x1, hidden, receives system events) and the
 * page widgets, and the "browserapp" table through which the other modules reach them. */
#ifndef BROWSERAPP_H
#define BROWSERAPP_H

#include "browser_bridge.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct FrameManager FrameManager;

#define PAGEWIDGET_MAX_COUNT 8191
#define PAGEWIDGET_MESSAGES 16
#define PAGEWIDGET_GROWTH 4

/* Results of PageWidget_create. */
#define PAGEWIDGET_CREATED 1
#define PAGEWIDGET_FULL 0          /* 8191 widgets live, or no memory for another entry */
#define PAGEWIDGET_EMPTY_NAME (-1)
#define PAGEWIDGET_LOAD_FAILED (-2) /* empty URL, no window, or the first load refused */
#define PAGEWIDGET_NAME_IN_USE (-4)

/* Page-widget flag bits (bits 3 to 18 hold the creation order). */
#define PAGEWIDGET_SHOWN 0x1u
#define PAGEWIDGET_WITHOUT_FOCUS 0x2u
#define PAGEWIDGET_DISCARD_EVENT 0x4u

/* The "browserapp" table: 54 slots, in slot order. Slots 14 to 16 are data words, 0 at start:
 * the chrome client keeps the ids of the alert, confirm and prompt widgets there. */
typedef struct BrowserappInterface {
  int (*FrameManager_getWindowHandler)(int *loop, int *handler);            /* 0 */
  FrameManager *(*FrameManager_get)(void);                                  /* 1 */
  BrowserWindow *(*FrameManager_getMainFrame)(void);                        /* 2 */
  BrowserWindow *(*FrameManager_getEventFrame)(void);                       /* 3 */
  void (*FrameManager_reserved4)(void);                                     /* 4 */
  void (*FrameManager_setActiveFrame)(BrowserWindow *window);               /* 5 */
  void (*FrameManager_setCurrentFrame)(BrowserWindow *window);              /* 6 */
  int (*FrameManager_reserved7)(void);                                      /* 7 */
  void (*FrameManager_reserved8)(void);                                     /* 8 */
  void *slot9;                                                              /* 9 */
  BrowserWindow *(*FrameManager_getEventFrame10)(void);                     /* 10 */
  WebBrowserView *(*BrowserBridge_getView)(BrowserWindow *window);           /* 11 */
  void (*BrowserFrameworks_setOption)(int kind, uintptr_t value);           /* 12 */
  void (*BrowserFrameworks_getOption)(int kind, int *value);                /* 13 */
  uintptr_t alertWidgetId;                                                  /* 14 */
  uintptr_t confirmWidgetId;                                                /* 15 */
  uintptr_t promptWidgetId;                                                 /* 16 */
  int (*PageWidget_create)(int *outId, const char *name, const char *url);  /* 17 */
  int (*PageWidget_destroy)(int id, const char *name, int flag);            /* 18 */
  int (*PageWidget_getStatus)(int id, const char *name);                    /* 19 */
  int (*PageWidget_findByName)(const char *name);                           /* 20 */
  int (*PageWidget_show)(int id);                                           /* 21 */
  int (*PageWidget_minimize)(int id);                                       /* 22 */
  int (*PageWidget_moveTo)(int id, int x, int y);                           /* 23 */
  int (*PageWidget_resizeTo)(int id, int width, int height);                /* 24 */
  int (*PageWidget_setZIndex)(int id, int level);                           /* 25 */
  void (*PageWidget_getRect)(int id, int *bottom, int *left, int *right, int *top); /* 26 */
  const char *(*PageWidget_getAlertText)(int id);                           /* 27 */
  void (*PageWidget_setAlertText)(int id, const char *text);                /* 28 */
  const uint16_t *(*PageWidget_getMessage)(int id, int index);              /* 29 */
  void (*PageWidget_setMessage)(int id, int index, const uint16_t *text);   /* 30 */
  int (*PageWidget_getSelectedButton)(int id);                              /* 31 */
  void (*PageWidget_setSelectedButton)(int id, int value);                  /* 32 */
  int (*PageWidget_runModal)(int id, int argument);                         /* 33 */
  int (*PageWidget_getCount)(void);                                         /* 34 */
  int (*PageWidget_findByOrder)(int order);                                 /* 35 */
  int (*PageWidget_getFrameInfo)(int id, uintptr_t *frameId, void **scriptWindow); /* 36 */
  WebBrowserView *(*PageWidget_getView)(int id);                             /* 37 */
  void (*PageWidget_setCreateControl)(uintptr_t value);                     /* 38 */
  int (*PageWidget_getMaxCount)(void);                                      /* 39 */
  int (*PageWidget_getWithoutFocus)(int id);                                /* 40 */
  void (*PageWidget_setWithoutFocus)(int id, int value);                    /* 41 */
  void (*PageWidget_setDiscardEvent)(int id, int value);                    /* 42 */
  uintptr_t (*PageWidget_getDiscardEvent)(int id);                          /* 43 */
  void (*PageWidget_reserved44)(void);                                      /* 44 */
  int (*PageWidget_reserved45)(void);                                       /* 45 */
  void (*PageWidget_setPriority)(int id, int value);                        /* 46 */
  int (*PageWidget_getPriority)(void);                                      /* 47 */
  int (*PageWidget_getZIndex)(int id);                                      /* 48 */
  const char *(*PageWidget_getName)(int id);                                /* 49 */
  int (*PageWidget_loadURL)(int id, const char *url);                       /* 50 */
  uintptr_t (*PageWidget_getCreateControl)(void);                           /* 51 */
  int (*PageWidget_focus)(int id);                                          /* 52 */
  int (*PageWidget_setName)(int id, const char *name);                      /* 53 */
} BrowserappInterface;

/* The table registered under "browserapp" (also while no frame manager exists). */
BrowserappInterface *BrowserappInterface_get(void);

/* Frame manager: one per process, made by ControlMain_init and deleted by ControlMain_exit. */
FrameManager *FrameManager_new(int windowLoop, int windowHandler); /* null when out of memory */
int FrameManager_delete(FrameManager *frameManager);                /* 1, or 0 for null */
int FrameManager_getWindowHandler(int *loop, int *handler);
FrameManager *FrameManager_get(void);
BrowserWindow *FrameManager_getMainFrame(void);
BrowserWindow *FrameManager_getEventFrame(void);
BrowserWindow *FrameManager_getActiveFrame(void);
void FrameManager_setActiveFrame(BrowserWindow *window);
void FrameManager_setCurrentFrame(BrowserWindow *window);
BrowserBridge *FrameManager_getBridge(void);
/* Used by the bridge when it makes a window named MainFrame or EventFrame. */
void FrameManager_recordMainFrame(BrowserWindow *window);
void FrameManager_recordEventFrame(BrowserWindow *window);

/* Page widgets, addressed by a 1-based id. Bad ids give the failure value and a log line. */
int PageWidget_create(int *outId, const char *name, const char *url);
int PageWidget_destroy(int id, const char *name, int flag);
int PageWidget_getStatus(int id, const char *name);
int PageWidget_findByName(const char *name);
int PageWidget_show(int id);
int PageWidget_minimize(int id);
int PageWidget_moveTo(int id, int x, int y);
int PageWidget_resizeTo(int id, int width, int height);
int PageWidget_setZIndex(int id, int level);
void PageWidget_getRect(int id, int *bottom, int *left, int *right, int *top);
const char *PageWidget_getAlertText(int id);
void PageWidget_setAlertText(int id, const char *text);
const uint16_t *PageWidget_getMessage(int id, int index);
void PageWidget_setMessage(int id, int index, const uint16_t *text);
int PageWidget_getSelectedButton(int id);
void PageWidget_setSelectedButton(int id, int value);
int PageWidget_runModal(int id, int argument);
int PageWidget_getCount(void);
int PageWidget_findByOrder(int order);
int PageWidget_getFrameInfo(int id, uintptr_t *frameId, void **scriptWindow);
WebBrowserView *PageWidget_getView(int id);
void PageWidget_setCreateControl(uintptr_t value);
int PageWidget_getMaxCount(void);
int PageWidget_getWithoutFocus(int id);
void PageWidget_setWithoutFocus(int id, int value);
void PageWidget_setDiscardEvent(int id, int value);
uintptr_t PageWidget_getDiscardEvent(int id);
int PageWidget_getPriority(void);
int PageWidget_getZIndex(int id);
const char *PageWidget_getName(int id);
int PageWidget_loadURL(int id, const char *url);
uintptr_t PageWidget_getCreateControl(void);
int PageWidget_focus(int id);
int PageWidget_setName(int id, const char *name);
/* The widget's browser window (null for a bad id), its flags and the entries allocated. */
BrowserWindow *PageWidget_getWindow(int id);
uint32_t PageWidget_getFlags(int id);
int PageWidget_getCapacity(void);

#ifdef __cplusplus
}
#endif

#endif
