/* The records the browser and its built-in plug-ins share: the plug-in entry points' tables,
 * the instance, the window record, the event record and the variable numbers.
 *
 * Plug-ins are linked into the program and register their three entry points
 * (SdkNpPluginEntry: get-MIME-description, initialize, shutdown) in the SDK's plug-in
 * registry. Initialize receives the browser table (filled by the browser) and the plug-in
 * table (cleared by the browser, filled by the plug-in). Both tables start with their size
 * in bytes; a plug-in has filled its table when the size reads sizeof(NpPluginFunctions).
 *
 * Every call runs on the middleware thread. Text arguments are UTF-8 and owned by the
 * caller for the duration of the call only.
 */
#ifndef ZQK_NPAPI_H
#define ZQK_NPAPI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int16_t NpError;  /* 0 success */
typedef uint8_t NpBool;

#define NP_ERR_NONE 0
#define NP_ERR_GENERIC 1
#define NP_ERR_INVALID_INSTANCE 2
#define NP_ERR_INVALID_PARAM 9
#define NP_ERR_FILE_NOT_FOUND 11

/* The version the browser reports to plug-ins. */
#define NP_BROWSER_VERSION 24

/* One plug-in instance: pluginData belongs to the plug-in, browserData to the browser. */
typedef struct NpInstance {
  void *pluginData;
  void *browserData;
} NpInstance;

/* Clip rectangle: 16-bit edges. */
typedef struct NpRect {
  uint16_t top, left, bottom, right;
} NpRect;

#define NP_WINDOW_TYPE_WINDOW 1
#define NP_WINDOW_TYPE_DRAWABLE 2

/* Where an instance paints. For the windowless instances of this browser `window` is the
 * McSurface the instance paints into (the composition buffer of the window system, screen
 * pixels), set on every paint; x, y, width and height are the instance's place on it and
 * clipRect {0, 0, height, width} relative to that place. */
typedef struct NpWindow {
  void *window;
  int32_t x, y;
  uint32_t width, height;
  NpRect clipRect;
  void *wsInfo; /* unused */
  int32_t type; /* NP_WINDOW_TYPE_* */
} NpWindow;

/* The event record of NPP_HandleEvent. */
typedef struct NpEvent {
  uint32_t event;
  uintptr_t wParam;
  uintptr_t lParam;
} NpEvent;

/* Event codes. */
#define NP_EVENT_POST_DATA 0x0000  /* wParam: the text (const char *), lParam 0 */
#define NP_EVENT_KEY_UP 0x1801     /* wParam: DOM key code, lParam 0x8000 */
#define NP_EVENT_KEY_DOWN 0x1802   /* wParam: DOM key code */
#define NP_EVENT_PAINT 0x4104      /* wParam: McSurface *, lParam: NpPaintRect * */
#define NP_EVENT_FOCUS_IN 0x8011
#define NP_EVENT_FOCUS_OUT 0x8012
#define NP_EVENT_KEY_PRESS 0x8013  /* wParam: DOM key code */
#define NP_KEY_UP_LPARAM 0x8000

/* The dirty rectangle of a paint event, in the coordinates of the window record. */
typedef struct NpPaintRect {
  int32_t x, y, width, height;
} NpPaintRect;

/* Variables of get-value and set-value. */
#define NPPV_PLUGIN_NAME_STRING 1
#define NPPV_PLUGIN_DESCRIPTION_STRING 2
#define NPNV_NATIVE_WINDOW 3
/* Set-value 11 of the browser: `value` is the element's handle (ZqkPluginElement *), valid
 * until the instance is destroyed. */
#define NPPV_ELEMENT_HANDLE 11
#define NPNV_SUPPORTS_WINDOWLESS 17

#define NP_MODE_EMBED 1
#define NP_MODE_FULL 2

/* The element an instance serves, as the browser knows it: the engine's page and frame and the
 * element's number in that frame. Pass its address back to the browser (slot 26 of the
 * "WebBrowser" table) to reach the element. */
typedef struct ZqkPluginElement {
  uint64_t page;
  uint64_t frame;
  int32_t id;
} ZqkPluginElement;

typedef NpError (*NppNew)(const char *mimeType, NpInstance *instance, uint16_t mode, int16_t argc,
                          const char *const *argn, const char *const *argv, void *saved);
typedef NpError (*NppDestroy)(NpInstance *instance, void **saved);
typedef NpError (*NppSetWindow)(NpInstance *instance, NpWindow *window);
typedef int16_t (*NppHandleEvent)(NpInstance *instance, void *event);
typedef NpError (*NppGetValue)(NpInstance *instance, int variable, void *value);
typedef NpError (*NppSetValue)(NpInstance *instance, int variable, void *value);

/* The plug-in's table. Entries a plug-in does not serve stay null; the stream entries are
 * served by the browser functions that come with URL streams. */
typedef struct NpPluginFunctions {
  uint16_t size;
  uint16_t version;
  NppNew newInstance;
  NppDestroy destroy;
  NppSetWindow setWindow;
  void *newStream;
  void *destroyStream;
  void *streamAsFile;
  void *writeReady;
  void *write;
  void *print;
  NppHandleEvent handleEvent;
  void *urlNotify;
  void *javaClass;
  NppGetValue getValue;
  NppSetValue setValue;
  void *gotFocus;
  void *lostFocus;
  void *urlRedirectNotify;
  void *clearSiteData;
  void *getSitesWithData;
} NpPluginFunctions;

/* The browser's table. The entries typed void * are filled by the browser functions that
 * come with URL streams and script objects; until then they are null. */
typedef struct NpBrowserFunctions {
  uint16_t size;
  uint16_t version;
  void *getUrl;
  void *postUrl;
  void *requestRead;
  void *newStream;
  void *write;
  void *destroyStream;
  void *status;
  void *userAgent;
  void *(*memAlloc)(uint32_t size);
  void (*memFree)(void *pointer);
  void *memFlush;
  void *reloadPlugins;
  void *getJavaEnv;
  void *getJavaPeer;
  void *getUrlNotify;
  void *postUrlNotify;
  NpError (*getValue)(NpInstance *instance, int variable, void *value);
  void *setValue;
  void (*invalidateRect)(NpInstance *instance, NpRect *rect);
  void *invalidateRegion;
  void (*forceRedraw)(NpInstance *instance);
  void *getStringIdentifier;
  void *getStringIdentifiers;
  void *getIntIdentifier;
  void *identifierIsString;
  void *utf8FromIdentifier;
  void *intFromIdentifier;
  void *createObject;
  void *retainObject;
  void *releaseObject;
  void *invoke;
  void *invokeDefault;
  void *evaluate;
  void *getProperty;
  void *setProperty;
  void *removeProperty;
  void *hasProperty;
  void *hasMethod;
  void *releaseVariantValue;
  void *setException;
  void *pushPopupsEnabledState;
  void *popPopupsEnabledState;
  void *enumerate;
  void *pluginThreadAsyncCall;
  void *construct;
} NpBrowserFunctions;

#ifdef __cplusplus
}
#endif

#endif
