/* The records the browser and its built-in plug-ins share: the plug-in entry points' tables,
 * the instance, the window record, the event record and the variable numbers.
 *
 * Plug-ins are linked into the program and register their three entry points
 * (SdkNpPluginEntry: get-MIME-description, initialize, shutdown) in the SDK's plug-in
 * registry. Initialize receives the browser table (filled by the browser) and the plug-in
 * table (cleared by the browser, filled by the plug-in). Both tables start with their size
 * in bytes; a plug-in has filled its table when the size reads sizeof(NpPluginFunctions).
 *
 * Every call runs on the middleware thread (pluginThreadAsyncCall may be called from any). Text arguments are UTF-8 and owned by the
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

/* ---- Values, script objects and streams ---- */

/* Stream end reasons. */
#define NP_RES_DONE 0
#define NP_RES_NETWORK_ERR 1
#define NP_RES_USER_BREAK 2

/* Stream kinds a plug-in asks for in NPP_NewStream. */
#define NP_STREAM_NORMAL 1
#define NP_STREAM_SEEK 2
#define NP_STREAM_ASFILE 3     /* written, and the finished file's path at the end */
#define NP_STREAM_ASFILEONLY 4 /* only the finished file's path */

/* More variables of get-value (browser) and set-value (plug-in to browser). */
#define NPNV_WINDOW_NPOBJECT 15         /* value: NpObject ** (retained for the caller) */
#define NPNV_PLUGIN_ELEMENT_NPOBJECT 16 /* value: NpObject ** (retained for the caller) */
#define NPPV_PLUGIN_WINDOW_BOOL 3       /* value: (void *)(uintptr_t) 0 windowless, 1 windowed */
#define NPPV_PLUGIN_TRANSPARENT_BOOL 4  /* value: (void *)(uintptr_t) 0 or 1 */
#define NPPV_PLUGIN_WINDOW_SIZE 6       /* value: NpSize * */

typedef struct NpSize {
  int32_t width, height;
} NpSize;

/* A stream the browser delivers to an instance. pdata is the plug-in's, ndata the browser's;
 * url and headers stay valid until NPP_DestroyStream returns. end is the length (0 unknown). */
typedef struct NpStream {
  void *pdata;
  void *ndata;
  const char *url;
  uint32_t end;
  uint32_t lastModified;
  void *notifyData;
  const char *headers;
} NpStream;

typedef struct NpByteRange {
  int32_t offset;
  uint32_t length;
  struct NpByteRange *next;
} NpByteRange;

/* Identifiers are interned by the browser: equal texts (and equal integers) give equal
 * identifiers for the life of the process. */
typedef void *NpIdentifier;

typedef struct NpString {
  const char *utf8Characters; /* not 0-terminated; browser strings are memAlloc'd */
  uint32_t utf8Length;
} NpString;

typedef enum NpVariantType {
  NP_VARIANT_VOID = 0,
  NP_VARIANT_NULL = 1,
  NP_VARIANT_BOOL = 2,
  NP_VARIANT_INT32 = 3,
  NP_VARIANT_DOUBLE = 4,
  NP_VARIANT_STRING = 5,
  NP_VARIANT_OBJECT = 6
} NpVariantType;

struct NpObject;

typedef struct NpVariant {
  NpVariantType type;
  union {
    NpBool boolValue;
    int32_t intValue;
    double doubleValue;
    NpString stringValue;
    struct NpObject *objectValue;
  } value;
} NpVariant;

typedef struct NpInstance *NpInstancePtr;

/* The class of a script object. Any entry may be null (the call then answers false). */
typedef struct NpClass {
  uint32_t structVersion; /* 3 */
  struct NpObject *(*allocate)(NpInstancePtr instance, struct NpClass *aClass);
  void (*deallocate)(struct NpObject *object);
  void (*invalidate)(struct NpObject *object);
  NpBool (*hasMethod)(struct NpObject *object, NpIdentifier name);
  NpBool (*invoke)(struct NpObject *object, NpIdentifier name, const NpVariant *args, uint32_t argCount,
                   NpVariant *result);
  NpBool (*invokeDefault)(struct NpObject *object, const NpVariant *args, uint32_t argCount, NpVariant *result);
  NpBool (*hasProperty)(struct NpObject *object, NpIdentifier name);
  NpBool (*getProperty)(struct NpObject *object, NpIdentifier name, NpVariant *result);
  NpBool (*setProperty)(struct NpObject *object, NpIdentifier name, const NpVariant *value);
  NpBool (*removeProperty)(struct NpObject *object, NpIdentifier name);
  NpBool (*enumerate)(struct NpObject *object, NpIdentifier **names, uint32_t *count);
  NpBool (*construct)(struct NpObject *object, const NpVariant *args, uint32_t argCount, NpVariant *result);
} NpClass;

#define NP_CLASS_STRUCT_VERSION 3

/* A script object: its class and its reference count (made with createObject at 1, gone at 0). */
typedef struct NpObject {
  NpClass *objectClass;
  uint32_t referenceCount;
} NpObject;

typedef NpError (*NppNew)(const char *mimeType, NpInstance *instance, uint16_t mode, int16_t argc,
                          const char *const *argn, const char *const *argv, void *saved);
typedef NpError (*NppDestroy)(NpInstance *instance, void **saved);
typedef NpError (*NppSetWindow)(NpInstance *instance, NpWindow *window);
typedef int16_t (*NppHandleEvent)(NpInstance *instance, void *event);
typedef NpError (*NppGetValue)(NpInstance *instance, int variable, void *value);
typedef NpError (*NppSetValue)(NpInstance *instance, int variable, void *value);
typedef NpError (*NppNewStream)(NpInstance *instance, const char *mimeType, NpStream *stream, NpBool seekable,
                                uint16_t *streamType);
typedef NpError (*NppDestroyStream)(NpInstance *instance, NpStream *stream, int16_t reason);
typedef void (*NppStreamAsFile)(NpInstance *instance, NpStream *stream, const char *fileName);
typedef int32_t (*NppWriteReady)(NpInstance *instance, NpStream *stream);
typedef int32_t (*NppWrite)(NpInstance *instance, NpStream *stream, int32_t offset, int32_t length, void *buffer);
typedef void (*NppUrlNotify)(NpInstance *instance, const char *url, int16_t reason, void *notifyData);

/* The plug-in's table. Entries a plug-in does not serve stay null. */
typedef struct NpPluginFunctions {
  uint16_t size;
  uint16_t version;
  NppNew newInstance;
  NppDestroy destroy;
  NppSetWindow setWindow;
  NppNewStream newStream;
  NppDestroyStream destroyStream;
  NppStreamAsFile streamAsFile;
  NppWriteReady writeReady;
  NppWrite write;
  void *print;
  NppHandleEvent handleEvent;
  NppUrlNotify urlNotify;
  void *javaClass;
  NppGetValue getValue;
  NppSetValue setValue;
  void *gotFocus;
  void *lostFocus;
  void *urlRedirectNotify;
  void *clearSiteData;
  void *getSitesWithData;
} NpPluginFunctions;

/* The browser's table, the same for every plug-in. Every function that takes an instance
 * answers NP_ERR_INVALID_INSTANCE (or false, null, nothing) for a null instance or one that is
 * not live; objects and identifiers the browser did not make are refused the same way.
 * Posting (postUrl, postUrlNotify) is not served: NP_ERR_GENERIC; a posted file answers
 * NP_ERR_FILE_NOT_FOUND. */
typedef struct NpBrowserFunctions {
  uint16_t size;
  uint16_t version;
  NpError (*getUrl)(NpInstance *instance, const char *url, const char *target);
  NpError (*postUrl)(NpInstance *instance, const char *url, const char *target, uint32_t length, const char *buffer,
                     NpBool file);
  NpError (*requestRead)(NpStream *stream, NpByteRange *ranges);
  NpError (*newStream)(NpInstance *instance, const char *mimeType, const char *target, NpStream **stream);
  int32_t (*write)(NpInstance *instance, NpStream *stream, int32_t length, void *buffer);
  NpError (*destroyStream)(NpInstance *instance, NpStream *stream, int16_t reason);
  void (*status)(NpInstance *instance, const char *message);
  const char *(*userAgent)(NpInstance *instance);
  void *(*memAlloc)(uint32_t size);
  void (*memFree)(void *pointer);
  uint32_t (*memFlush)(uint32_t size);
  void (*reloadPlugins)(NpBool reloadPages);
  void *(*getJavaEnv)(void);
  void *(*getJavaPeer)(NpInstance *instance);
  NpError (*getUrlNotify)(NpInstance *instance, const char *url, const char *target, void *notifyData);
  NpError (*postUrlNotify)(NpInstance *instance, const char *url, const char *target, uint32_t length,
                           const char *buffer, NpBool file, void *notifyData);
  NpError (*getValue)(NpInstance *instance, int variable, void *value);
  NpError (*setValue)(NpInstance *instance, int variable, void *value);
  void (*invalidateRect)(NpInstance *instance, NpRect *rect);
  void (*invalidateRegion)(NpInstance *instance, void *region);
  void (*forceRedraw)(NpInstance *instance);
  NpIdentifier (*getStringIdentifier)(const char *name);
  void (*getStringIdentifiers)(const char **names, int32_t count, NpIdentifier *identifiers);
  NpIdentifier (*getIntIdentifier)(int32_t number);
  NpBool (*identifierIsString)(NpIdentifier identifier);
  char *(*utf8FromIdentifier)(NpIdentifier identifier); /* memAlloc'd, null for integers */
  int32_t (*intFromIdentifier)(NpIdentifier identifier);
  NpObject *(*createObject)(NpInstance *instance, NpClass *aClass);
  NpObject *(*retainObject)(NpObject *object);
  void (*releaseObject)(NpObject *object);
  NpBool (*invoke)(NpInstance *instance, NpObject *object, NpIdentifier name, const NpVariant *args,
                   uint32_t argCount, NpVariant *result);
  NpBool (*invokeDefault)(NpInstance *instance, NpObject *object, const NpVariant *args, uint32_t argCount,
                          NpVariant *result);
  NpBool (*evaluate)(NpInstance *instance, NpObject *object, NpString *script, NpVariant *result);
  NpBool (*getProperty)(NpInstance *instance, NpObject *object, NpIdentifier name, NpVariant *result);
  NpBool (*setProperty)(NpInstance *instance, NpObject *object, NpIdentifier name, const NpVariant *value);
  NpBool (*removeProperty)(NpInstance *instance, NpObject *object, NpIdentifier name);
  NpBool (*hasProperty)(NpInstance *instance, NpObject *object, NpIdentifier name);
  NpBool (*hasMethod)(NpInstance *instance, NpObject *object, NpIdentifier name);
  void (*releaseVariantValue)(NpVariant *variant);
  void (*setException)(NpObject *object, const char *message);
  void (*pushPopupsEnabledState)(NpInstance *instance, NpBool enabled);
  void (*popPopupsEnabledState)(NpInstance *instance);
  NpBool (*enumerate)(NpInstance *instance, NpObject *object, NpIdentifier **names, uint32_t *count);
  void (*pluginThreadAsyncCall)(NpInstance *instance, void (*call)(void *), void *user);
  NpBool (*construct)(NpInstance *instance, NpObject *object, const NpVariant *args, uint32_t argCount,
                      NpVariant *result);
} NpBrowserFunctions;

#ifdef __cplusplus
}
#endif

#endif
