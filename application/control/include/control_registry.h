/* Everything the control module calls in other modules and subsystems: every module's
 * initialise, start, stop and finalise hooks, and the direct start-up, teardown and browser
 * calls into subsystems (graphics, wave and transport services, cairo, fonts, images, window
 * manager, frame manager, focus, the SDK library, the browser bridge ...).
 *
 * Each entry is a typed function pointer in ControlRegistry. An entry that is null belongs to
 * a module that is not built (or not linked) yet: control logs it as absent when it reaches
 * it and goes on, and never pretends that it ran.
 *
 * A module that arrives fills its entries in one place, ControlRegistry_builtin
 * (control_registry.cpp), for example `r->Volume_initialize = Volume_initialize;`. A hook
 * that takes arguments gets a small adapter there
 * (`r->brellian_mp3_init = [] { return brellian_mp3_init(nullptr); };`).
 *
 * The table itself (the functions below but ControlRegistry_builtin) is the library
 * controlregistry, which a module below control links to read or set entries without linking
 * control; it holds the built-in entries where the program links control, none where not. */
#ifndef CONTROL_REGISTRY_H
#define CONTROL_REGISTRY_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A module hook as the lists call it. Its result is logged, never acted on. */
typedef int (*ControlHookFn)(void);

/* A decoded picture: 32-bit pixels (0xAARRGGBB words), first row on top. */
typedef struct ControlPicture {
  const uint32_t *pixels;
  int width;
  int height;
  int pitch; /* bytes from one row to the next */
  void *owner; /* the decoder's handle, given back to ControlPicture_release */
} ControlPicture;

/* X(name, type): every entry. The hooks of the four lists are ControlHookFn. */
#define CONTROL_REGISTRY_HOOKS(X)              \
  /* initialise hooks */                       \
  X(Configure_initialize)                      \
  X(ADStorage_initialize)                      \
  X(SetTimerManager_initialize)                \
  X(AVManager_initialize)                      \
  X(transport_initialize)                      \
  X(MiscX_initialize)                          \
  X(MessageManager_initialize)                 \
  X(Volume_initialize)                         \
  X(Dazuvuriv_initialize)                      \
  X(Standby_initialize)                        \
  X(HttpDownload_initialize)                   \
  X(Loader_initialize)                         \
  X(brellian_vod_init)                         \
  X(DVBJSI_initialize)                         \
  X(TTS_initialize)                            \
  X(ASR_initialize)                            \
  X(brellian_mp3_init)                         \
  X(CAJSI_initialize)                          \
  X(CAModule_initialize)                       \
  X(NetDevice_initialize)                      \
  X(curl_initialize)                           \
  X(network_ssl_init)                          \
  X(CommonJSI_initialize)                      \
  X(Soundeffect_initialize)                    \
  X(SysSocketManager_init)                     \
  X(Ime_initialize)                            \
  X(j2me_initialize)                           \
  X(photo_initialize)                          \
  X(Watermark_initialize)                      \
  X(appdownload_initialize)                    \
  X(stock_plugin_init)                         \
  X(StorageManager_reset)                      \
  /* start hooks */                            \
  X(Configure_start)                           \
  X(graphics_image_start)                      \
  X(SetTimerManager_start)                     \
  X(Ime_start)                                 \
  X(CommonJSI_start)                           \
  X(CAJSI_start)                               \
  X(brellian_vod_start)                        \
  X(DVBJSI_start)                              \
  X(McTransport_start)                         \
  X(transport_start)                           \
  X(AVManager_start)                           \
  X(CAModule_start)                            \
  X(ADStorage_start)                           \
  X(NetDevice_start)                           \
  X(network_ssl_start)                         \
  X(MiscX_start)                               \
  X(MessageManager_start)                      \
  X(Volume_start)                              \
  X(Dazuvuriv_start)                           \
  X(Standby_start)                             \
  X(HttpDownload_start)                        \
  X(Loader_start)                              \
  X(TTS_start)                                 \
  X(ASR_start)                                 \
  X(Soundeffect_start)                         \
  X(cairo_start)                               \
  X(j2me_start)                                \
  X(stock_plugin_start)                        \
  X(Watermark_start)                           \
  /* stop hooks */                             \
  X(sdk_timer_stop)                            \
  X(McTransport_stop)                          \
  X(CommonJSI_stop)                            \
  X(TTS_stop)                                  \
  X(ASR_stop)                                  \
  X(j2me_stop)                                 \
  X(CAJSI_stop)                                \
  X(DVBJSI_stop)                               \
  X(transport_stop)                            \
  X(network_ssl_stop)                          \
  X(stock_plugin_stop)                         \
  X(cairo_stop)                                \
  X(MiscX_stop)                                \
  X(MessageManager_stop)                       \
  X(Volume_stop)                               \
  X(Dazuvuriv_stop)                            \
  X(Standby_stop)                              \
  X(HttpDownload_stop)                         \
  X(Ime_stop)                                  \
  X(Soundeffect_stop)                          \
  X(Watermark_stop)                            \
  X(graphics_image_stop)                       \
  X(SetTimerManager_stop)                      \
  /* finalise hooks */                         \
  X(brellian_vod_uninit)                       \
  X(CommonJSI_finalize)                        \
  X(TTS_finalize)                              \
  X(ASR_finalize)                              \
  X(MiscX_finalize)                            \
  X(MessageManager_finalize)                   \
  X(Volume_finalize)                           \
  X(Dazuvuriv_finalize)                        \
  X(Standby_finalize)                          \
  X(HttpDownload_finalize)                     \
  X(Loader_exit)                               \
  X(DVBJSI_exit)                               \
  X(Focus_exit)                                \
  X(Soundeffect_finalize)                      \
  X(brellian_mp3_finalize)                     \
  X(CAJSI_exit)                                \
  X(CAModule_exit)                             \
  X(NetDevice_finalize)                        \
  X(SysSocketManager_exit)                     \
  X(AVManager_finalize)                        \
  X(photo_finalize)                            \
  X(stock_plugin_uninit)                       \
  X(appdownload_finalize)                      \
  X(j2me_finalize)                             \
  X(SetTimerManager_finalize)                  \
  X(Configure_finalize)                        \
  X(Ime_exit)                                  \
  X(transport_finalize)                        \
  X(Watermark_finalize)                        \
  X(window_manager_stop)                       \
  X(window_manager_exit)                       \
  X(network_ssl_uninit)                        \
  X(curl_finalize)                             \
  X(graphics_font_finalize)                    \
  X(cairo_finalize)                            \
  X(graphics_image_finalize)                   \
  X(ADStorage_finalize)

/* The direct calls of start-up, teardown and the control interface, with their types. */
#define CONTROL_REGISTRY_SERVICES(X)                                                        \
  /* OS services: sound mixer, graphics layer, transport service */                         \
  X(McWave_initialize, int (*)(void))                                                       \
  X(McWave_finalize, int (*)(void))                                                         \
  X(McGraphics_initialize, int (*)(void))                                                   \
  X(McGraphics_finalize, int (*)(void))                                                     \
  X(McTransport_initialize, int (*)(void))                                                  \
  X(McTransport_finalize, int (*)(void))                                                    \
  /* SDK library */                                                                         \
  X(sdk_get_system_info, const char *(*)(const char *name))                                 \
  X(sdk_rdfs_init, int (*)(void))                                                           \
  X(sdk_rdfs_exit, int (*)(void))                                                           \
  X(sdk_ffs_init, int (*)(void))                                                            \
  X(sdk_ffs_exit, int (*)(void))                                                            \
  X(sdk_timer_init, int (*)(void))                                                          \
  X(sdk_timer_uninit, int (*)(void))                                                        \
  X(sdk_npplugin_init, int (*)(void))                                                       \
  X(sdk_npplugin_exit, int (*)(void))                                                       \
  /* The engine runtime on loop 1: started before any module runs a script, stopped after */ \
  /* the views are gone; its web context survives the stop */                               \
  /* before the services come up: the toolkit, the web context and the engine views of */  \
  /* MainFrame and EventFrame with their web process, which starts in the background */     \
  X(WebEngine_prepare, int (*)(void))                                                       \
  X(WebBrowser_prepareFrames, void (*)(void))                                               \
  /* between the start-up steps until the first page is asked for: the engine's start goes on */ \
  X(WebEngine_serveStartup, void (*)(void))                                                 \
  /* the same without pause while the services come up on the start-up thread */           \
  X(WebEngine_serveStartupWhile, int (*)(int (*)(void *), void *))                          \
  X(WebEngine_start, int (*)(void))                                                         \
  X(WebEngine_stop, void (*)(void))                                                         \
  /* at process end, on the middleware thread: the web context goes (ControlMain_processEnd) */ \
  X(WebEngine_shutdown, void (*)(void))                                                     \
  /* Process-wide library teardown: run only at process exit (ControlMain_processExit). */  \
  X(xmlCleanupParser, void (*)(void))                                                       \
  /* Graphics, fonts, images, window manager, frame manager, focus */                       \
  X(cairo_initialize, int (*)(void))                                                        \
  X(graphics_font_init, int (*)(void))                                                      \
  X(graphics_image_init, int (*)(void))                                                     \
  X(window_manager_init, int (*)(int *loop, int *handler, int flags))                      \
  X(FrameManager_new, void *(*)(int windowLoop, int windowHandler))                         \
  X(FrameManager_delete, int (*)(void *frameManager))                                       \
  X(Focus_init, int (*)(void))                                                              \
  /* Boot picture and logo: decode into 32-bit pixels, scaled when width/height > 0 */     \
  X(ControlPicture_decode, int (*)(const void *bytes, int length, int width, int height,   \
                                   ControlPicture *out))                                    \
  X(ControlPicture_release, void (*)(ControlPicture *picture))                              \
  X(graphics_jpeg_decodeToSurface, void *(*)(const void *bytes, int length, int *width,    \
                                             int *height))                                  \
  /* The MainFrame window's opacity (its graphics-layer screen values, low 8 bits) */      \
  X(ControlWindow_setOpacity, int (*)(void *window, int value))                             \
  /* Browser bridge, frame-manager page widgets */                                          \
  X(BrowserBridge_loadURL, int (*)(void *window, const char *url))                          \
  X(BrowserBridge_runTimers, void (*)(void *window))                                        \
  X(BrowserBridge_getLoadState, int (*)(void *window))                                      \
  X(BrowserBridge_getFrameInfo, int (*)(void *window, uintptr_t *frameId, void **scriptWindow)) \
  X(BrowserBridge_completeURL, int (*)(void *window, const char *url, char *buffer,        \
                                       int size))                                           \
  X(BrowserBridge_setOption, int (*)(void *window, const char *name, const char *value))    \
  X(BrowserBridge_getOption, void (*)(void *window, const char *name, char *buffer))        \
  X(BrowserBridge_getURL, int (*)(void *window, char *buffer, int size))                    \
  X(BrowserBridge_getOpeningURL, int (*)(void *window, char *buffer, int size))             \
  X(BrowserBridge_clearMemoryCache, void (*)(void))                                         \
  X(BrowserBridge_clearSurfaceCache, void (*)(void))                                        \
  X(PageWidget_create, int (*)(int *outId, const char *name, const char *url))              \
  X(PageWidget_getWindow, void *(*)(int id))                                                \
  /* Network, DVB and VOD calls of the interface slots */                                   \
  X(transport_control, int (*)(void *session, int op, const char *value))                   \
  X(DVBSI_releaseEitMemory, int (*)(void))                                                  \
  X(bridge_vod_clearCache, int (*)(void))                                                   \
  /* Calls of the small application modules: the CA manager's standby notices (results     \
   * ignored) and the settings store's named values (type 0 integer, 1 text pointer) */    \
  X(CAManager_notifyCAEnterStandby, int (*)(int wakeTime))                                  \
  X(CAManager_notifyCAExitStandby, int (*)(void))                                           \
  X(StorageManager_setValue2, int (*)(const char *name, int type, intptr_t value))

typedef struct ControlRegistry {
#define CONTROL_REGISTRY_HOOK_FIELD(name) ControlHookFn name;
#define CONTROL_REGISTRY_SERVICE_FIELD(name, type) __typeof__(type) name;
  CONTROL_REGISTRY_HOOKS(CONTROL_REGISTRY_HOOK_FIELD)
  CONTROL_REGISTRY_SERVICES(CONTROL_REGISTRY_SERVICE_FIELD)
#undef CONTROL_REGISTRY_HOOK_FIELD
#undef CONTROL_REGISTRY_SERVICE_FIELD
} ControlRegistry;

/* Fills the entries of the modules that are built (control_registry.cpp). */
void ControlRegistry_builtin(ControlRegistry *registry);
/* The live registry (filled with the built-in entries on first use; every entry absent in a
 * program without control). */
ControlRegistry *ControlRegistry_get(void);
/* Back to the built-in entries (all absent without control). */
void ControlRegistry_reset(void);
/* An entry by its name (a hook or a service), or null when it is absent or unknown. */
void *ControlRegistry_find(const char *name);
/* Replaces an entry by name (null makes it absent): 1, or 0 for an unknown name. */
int ControlRegistry_set(const char *name, void *function);
/* Number of entries and the name of each, in declaration order. */
int ControlRegistry_count(void);
const char *ControlRegistry_name(int index);

#ifdef __cplusplus
}
#endif

#endif
