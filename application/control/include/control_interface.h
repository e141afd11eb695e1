/* The "control" interface table through which the other modules post page events, drive the
 * two main frames and stop the middleware, and the middleware entry points of the shell and
 * the porting layer. */
#ifndef CONTROL_INTERFACE_H
#define CONTROL_INTERFACE_H

#include <stddef.h>
#include <stdint.h>

#include "control_registry.h"

#include "browserapp.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Event codes. */
#define CONTROL_EVENT_SYSTEM 0x8006     /* page system event */
#define CONTROL_EVENT_OPEN_URI 0x1008007 /* payload: open-URI record */
#define CONTROL_EVENT_FILE_UPDATE 0x1008008 /* payload: file-update record, p1 547 */
/* The browser command channel: ControlEvent_post(CONTROL_EVENT_COMMAND,
 * CONTROL_COMMAND_RUN_SCRIPT, script text) runs the text as script in the current page. The
 * text is copied into the message (the caller's buffer may go as soon as the post returns);
 * the views receive CONTROL_EVENT_COMMAND_PAYLOAD with p2 pointing to {u32 length; text, NUL}. */
#define CONTROL_EVENT_COMMAND 0x20
#define CONTROL_EVENT_COMMAND_PAYLOAD 0x1000020
#define CONTROL_COMMAND_RUN_SCRIPT 48

#define CONTROL_OPEN_URI_RECORD 4096
#define CONTROL_OPEN_URI_MAX_LENGTH 4091 /* a length word of this or more is refused */
#define CONTROL_FILE_UPDATE_RECORD 1024
#define CONTROL_RENDERING_URL_SIZE 256

/* The "control" table: 21 slots, in slot order. */
typedef struct ControlInterface {
  int (*ControlEvent_send)(int code, uintptr_t p1, uintptr_t p2, int *result);   /* 0 */
  int (*ControlEvent_post)(int code, uintptr_t p1, uintptr_t p2);                /* 1 */
  int (*ControlMainframe_loadURL)(const char *url);                             /* 2 */
  void *(*ControlMainframe_getWindow)(void);                                    /* 3 */
  int (*ControlEventframe_loadURL)(const char *url);                            /* 4 */
  void *(*ControlEventframe_getWindow)(void);                                   /* 5 */
  int (*ControlBrowser_completeURL)(char *buffer, int size, uintptr_t frameId); /* 6 */
  int (*ControlBrowser_SetOption)(const char *name, const char *value);         /* 7 */
  int (*ControlBrowser_GetOption)(const char *name, char *buffer);              /* 8 */
  int (*ControlMainframe_getURL)(char *buffer, int size);                       /* 9 */
  int (*ControlMainframe_getOpeningURL)(char *buffer, int size);                /* 10 */
  const char *(*ControlBrowser_getRenderingUrl)(void);                          /* 11 */
  int (*tavrix_middleware_open_uri)(int ignored, const char *uri);              /* 12 */
  int (*ControlNvram_burnPicture)(const void *bytes, int length);               /* 13 */
  int (*ControlMainframe_setOpacity)(int value);                                /* 14 */
  void (*middleware_system_exit)(void);                                         /* 15 */
  void (*ControlBrowser_clearMemoryCache)(void);                                /* 16 */
  void (*ControlBrowser_clearSurfaceCache)(void);                               /* 17 */
  int (*ControlEvent_ocFileUpdate)(const char *name);                           /* 18 */
  void (*ControlBrowser_processPluginProperty)(void *element, int message, const char *text); /* 19 */
  int (*_platform_performance)(int option, int count);                          /* 20 */
} ControlInterface;

/* The table registered under "control". */
const ControlInterface *ControlInterface_get(void);

/* The frame manager's "browserapp" table, as control reads it. */
typedef BrowserappInterface ControlBrowserappTable;

/* Slot functions. The table slots take a size wherever they fill a caller's buffer. */
int ControlEvent_send(int code, uintptr_t p1, uintptr_t p2, int *result);
int ControlEvent_post(int code, uintptr_t p1, uintptr_t p2);
int ControlMainframe_loadURL(const char *url);
void *ControlMainframe_getWindow(void);
int ControlEventframe_loadURL(const char *url);
void *ControlEventframe_getWindow(void);
/* Replaces the relative URL in `buffer` (of `size` bytes) by the absolute URL against the
 * document of the window with that frame id (its script context; 0: the MainFrame). 1 found,
 * 0 not. */
int ControlBrowser_completeURL(char *buffer, int size, uintptr_t frameId);
int ControlBrowser_SetOption(const char *name, const char *value);
int ControlBrowser_GetOption(const char *name, char *buffer);
int ControlMainframe_getURL(char *buffer, int size);
int ControlMainframe_getOpeningURL(char *buffer, int size);
const char *ControlBrowser_getRenderingUrl(void);
void ControlBrowser_setRenderingUrl(const char *text);
int tavrix_middleware_open_uri(int ignored, const char *uri);
int ControlNvram_burnPicture(const void *bytes, int length);
int ControlMainframe_setOpacity(int value);
void ControlBrowser_clearMemoryCache(void);
void ControlBrowser_clearSurfaceCache(void);
int ControlEvent_ocFileUpdate(const char *name);
void ControlBrowser_processPluginProperty(void *element, int message, const char *text);

/* Middleware entry points. */
int tavrix_middleware_exit(void); /* 1 */
int tavrix_middleware_message_post(int type, int wParam, int lParam);
void tavrix_middleware_translate_message(int type, int wParam, int lParam, int *code, int *p1, int *p2);
int tavrix_middleware_show_bootlogo(void);
void middleware_draw_picture(const void *bytes, int length);
int64_t tavrix_middleware_get_time(void);
void control_update_browser(void);
const ControlBrowserappTable *control_getBrowserappOps(void);

/* Log text of an option value: the value itself, or with credentials hidden for options that
 * can carry them ("proxy-info" and names that speak of passwords, tokens or keys). */
void ControlBrowser_redactOption(const char *name, const char *value, char *out, size_t size);

/* The boot-picture BMP: 54-byte header, rows last row first, each row padded to 4 bytes.
 * bits 32 copies the 0xAARRGGBB pixels; bits 16 writes x1-5-5-5 words. */
long ControlNvram_bmpSize(int width, int height, int bits);
/* Writes the BMP of width x height pixels (rows `pitch` bytes apart, first row on top) into
 * `buffer`; its length, or 0 when the size is bad or the buffer too small. */
long ControlNvram_writeBmp(const uint32_t *pixels, int width, int height, int pitch, int bits,
                           void *buffer, long size);
/* The boot picture decoded by the image manager (synchronous source, frame 0), scaled into
 * an image of width x height when both are above 0; the pixels stay valid (locked) until
 * ControlNvram_releasePicture. 1, or 0 when the bytes are no complete picture. */
int ControlNvram_decodePicture(const void *bytes, int length, int width, int height, ControlPicture *out);
void ControlNvram_releasePicture(ControlPicture *picture);

#ifdef __cplusplus
}
#endif

#endif
