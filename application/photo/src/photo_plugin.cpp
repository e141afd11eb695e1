// The photo viewer as a built-in browser plug-in: the module hooks that put it in the SDK's
// plug-in registry, the NPAPI-shaped entries through which the browser creates, places, drives
// and destroys instances (one per <object type="application/x-tavrix-photo-plugin">), and the
// application shell of an instance: its states, its window over the element's box and the
// page commands it receives as posted data.
//
// Instances exist only for elements of trusted frames: the browser's plug-in host refuses the
// others, so page commands (a rotation written back to its file among them) come from trusted
// pages only.
//
// Threads: every entry is called on the browser (middleware) thread; the instance's two
// handlers (animation and slide timers) are added to that thread's loop, so ticks and paints
// run there too.
#include "photo_internal.h"
#include "photo_plugin.h"

#include "mc_event.h"
#include "sdk_containers.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <strings.h>

namespace {

constexpr char kMimeDescription[] = "application/x-tavrix-photo-plugin:*:Tavrix photo brower File";
constexpr NpError kOutOfMemory = 5;
constexpr int kMessageCommand = 0xFF00;
constexpr int kMessageShowAgain = 0x21;
constexpr int kShowNoActivate = 0x2003;
constexpr int kPropertyRect = 8;

// The page's parameter names, matched as written.
constexpr const char *kParameterNames[] = {"url",    "transition",      "width",        "height",
                                           "original", "order",         "duration",     "backgroundcolor",
                                           "smallpicture", "smallx",    "smally",       "smallscale"};

NpBrowserFunctions *g_browser = nullptr;

const SdkNpPluginEntry kEntry = {photo_NP_GetMIMEDescription, photo_NP_Initialize, photo_NP_Shutdown};

PhotoPluginInstance *instanceOf(NpInstance *npp) {
  return npp ? static_cast<PhotoPluginInstance *>(npp->pluginData) : nullptr;
}

void *memAlloc(uint32_t size) { return g_browser && g_browser->memAlloc ? g_browser->memAlloc(size) : nullptr; }
void memFree(void *pointer) {
  if (pointer && g_browser && g_browser->memFree) g_browser->memFree(pointer);
}

void removeTimer(int32_t &id) {
  if (id > 0) McEvent_removeTimer(id);
  id = 0;
}

void removeHandler(int32_t &id) {
  if (id > 0) McEventLoop_removeHandler(id);
  id = 0;
}

void emptyInformation(PhotoBrowser *viewer) {
  if (viewer && viewer->infoBuffer) viewer->infoBuffer[0] = '\0';
}

void armSlideTimer(PhotoPluginInstance *instance) {
  removeTimer(instance->slideTimerId);
  // A duration of 0 would tick without pause: the slide timer keeps a floor of 100 ms.
  const int64_t delay = std::min<int64_t>(std::max<int64_t>(int64_t{instance->viewer->duration} * 1000, 100), INT32_MAX);
  const McEventTimer timer = {instance->slideLoopId, instance->slideHandlerId, 0, static_cast<int>(delay),
                              reinterpret_cast<uintptr_t>(instance)};
  const int id = instance->slideHandlerId ? McEvent_addTimer(&timer) : -1;
  instance->slideTimerId = id > 0 ? id : 0;
}

// Frees a record whose creation failed, with whatever it got so far.
NpError failCreation(PhotoPluginInstance *instance, NpError error) {
  removeHandler(instance->animationHandlerId);
  removeHandler(instance->slideHandlerId);
  photo_app_free(instance);
  memFree(instance);
  PHOTO_LOG(3, "[photo][npp_photo_new] npp_photo_new fail err = %d\n", error);
  return error;
}

}  // namespace

using namespace photo;

extern "C" {

// ---- Module hooks -------------------------------------------------------------------------

int photo_initialize(void) {
  sdk_npplugin_register(&kEntry);
  return 1;
}

int photo_finalize(void) { return sdk_npplugin_unregister(&kEntry); }

// ---- Library entries ----------------------------------------------------------------------

const char *photo_NP_GetMIMEDescription(void) { return kMimeDescription; }

int photo_NP_Initialize(void *browserFunctions, void *pluginFunctions) {
  PHOTO_LOG(7, "[photo][NP_Initialize].\n");
  g_browser = static_cast<NpBrowserFunctions *>(browserFunctions);
  return photo_NP_GetEntryPoints(pluginFunctions);
}

int photo_NP_GetEntryPoints(void *pluginFunctions) {
  PHOTO_LOG(7, "[photo][NP_GetEntryPoints].\n");
  auto *table = static_cast<NpPluginFunctions *>(pluginFunctions);
  if (!table) return NP_ERR_INVALID_PARAM;
  table->size = sizeof(NpPluginFunctions);
  table->version = 11;
  table->newInstance = npp_photo_new;
  table->destroy = npp_photo_destroy;
  table->setWindow = npp_photo_set_window;
  table->newStream = npp_photo_new_stream;
  table->destroyStream = npp_photo_destroy_stream;
  table->streamAsFile = npp_photo_as_file;
  table->writeReady = npp_photo_write_ready;
  table->write = npp_photo_write;
  table->print = reinterpret_cast<void *>(npp_photo_print);
  table->handleEvent = npp_photo_handleEvent;
  table->urlNotify = npp_photo_url_notify;
  table->getValue = npp_photo_get_value;
  table->setValue = npp_photo_set_value;
  return NP_ERR_NONE;
}

int photo_NP_Shutdown(void) {
  PHOTO_LOG(7, "[photo][NP_Shutdown].\n");
  return NP_ERR_NONE;
}

// ---- Instance entries ---------------------------------------------------------------------

NpError npp_photo_new(const char *, NpInstance *npp, uint16_t, int16_t argc, const char *const *argn,
                      const char *const *argv, void *) {
  PHOTO_LOG(7, "[photo][npp_photo_new] start.\n");
  if (!npp) return NP_ERR_INVALID_INSTANCE;
  auto *instance = static_cast<PhotoPluginInstance *>(memAlloc(sizeof(PhotoPluginInstance)));
  if (!instance) return kOutOfMemory;
  std::memset(instance, 0, sizeof *instance);
  if (photo_app_init(instance) != 0) return failCreation(instance, kOutOfMemory);

  int width = 0, height = 0;
  bool duration = false;
  for (int i = 0; i < argc && argn && argv; ++i) {
    const char *name = argn[i], *value = argv[i] ? argv[i] : "";
    if (!name) continue;
    for (const char *known : kParameterNames) {
      if (std::strcmp(name, known) != 0) continue;
      photo_set_param(instance, name, value);
      if (!std::strcmp(name, "width")) width = readUnsigned(value);
      if (!std::strcmp(name, "height")) height = readUnsigned(value);
      if (!std::strcmp(name, "duration")) duration = true;
    }
  }
  if (!duration) photo_set_param(instance, "duration", "2s");
  if (width < 1 || height < 1) return failCreation(instance, NP_ERR_INVALID_PARAM);

  instance->madeLoop = McEventLoop_getCurrentId() == 0;
  instance->animationLoopId = McEventLoop_attachThread();
  if (!instance->animationLoopId) {
    PHOTO_LOG(3, "[photo][npp_photo_new] fail, reason : bad eventLoop id\n");
    return failCreation(instance, NP_ERR_GENERIC);
  }
  const McEventHandler animation = {reinterpret_cast<uintptr_t>(instance), npp_photo_animation_proc};
  instance->animationHandlerId = McEventLoop_addHandler(&animation, __FILE__, __LINE__);
  if (instance->animationHandlerId <= 0) {
    instance->animationHandlerId = 0;
    PHOTO_LOG(3, "[photo][npp_photo_new] fail, reason : bad eventLoop handle\n");
    return failCreation(instance, NP_ERR_GENERIC);
  }
  PHOTO_LOG(7, "[photo][npp_photo_new] McEventLoop_addHandler handleid: %d.\n", instance->animationHandlerId);
  instance->slideLoopId = McEventLoop_attachThread();
  if (!instance->slideLoopId) {
    PHOTO_LOG(3, "[photo][npp_photo_new] fail, reason : bad eventLoop auto id\n");
    return failCreation(instance, NP_ERR_GENERIC);
  }
  const McEventHandler slide = {reinterpret_cast<uintptr_t>(instance), photo_browser_procTimer};
  instance->slideHandlerId = McEventLoop_addHandler(&slide, __FILE__, __LINE__);
  if (instance->slideHandlerId <= 0) {
    instance->slideHandlerId = 0;
    PHOTO_LOG(3, "[photo][npp_photo_new] fail, reason : bad eventLoop auto handle\n");
    return failCreation(instance, NP_ERR_GENERIC);
  }

  instance->pluginState = 1;
  // The viewer shows in a window of its own.
  if (g_browser && g_browser->setValue) g_browser->setValue(npp, NPPV_PLUGIN_WINDOW_BOOL, reinterpret_cast<void *>(1));
  npp->pluginData = instance;
  instance->npp = npp;
  return NP_ERR_NONE;
}

NpError npp_photo_destroy(NpInstance *npp, void **) {
  PHOTO_LOG(7, "[photo][npp_photo_destroy] in\n");
  PhotoPluginInstance *instance = instanceOf(npp);
  if (!instance) return NP_ERR_INVALID_INSTANCE;
  PHOTO_LOG(7, "[photo][npp_photo_destroy] start\n");
  photo_app_release_pictures(instance);
  PHOTO_LOG(7, "[photo][npp_photo_destroy] end\n");
  removeTimer(instance->animationTimerId);
  removeHandler(instance->animationHandlerId);
  removeTimer(instance->slideTimerId);
  removeHandler(instance->slideHandlerId);
  // Only a loop this instance made goes: the browser thread's own loop stays.
  if (instance->madeLoop && instance->animationLoopId) McEventLoop_detachThread();
  photo_app_stop(instance, 1);
  photo_app_free(instance);
  memFree(instance);
  npp->pluginData = nullptr;
  PHOTO_LOG(7, "[photo][npp_photo_destroy] out\n");
  return NP_ERR_NONE;
}

NpError npp_photo_set_window(NpInstance *npp, NpWindow *window) {
  PhotoPluginInstance *instance = instanceOf(npp);
  if (!instance) return NP_ERR_INVALID_INSTANCE;
  int32_t rect[4] = {instance->x, instance->y, instance->width, instance->height};
  if (window) {
    rect[0] = window->x;
    rect[1] = window->y;
    rect[2] = static_cast<int32_t>(std::min<uint32_t>(window->width, INT32_MAX));
    rect[3] = static_cast<int32_t>(std::min<uint32_t>(window->height, INT32_MAX));
  }
  photo_app_set_property(instance, kPropertyRect, rect);
  photo_app_start(instance);
  photo_app_set_property(instance, kPropertyRect, rect);
  return NP_ERR_NONE;
}

int16_t npp_photo_handleEvent(NpInstance *npp, void *event) {
  PhotoPluginInstance *instance = instanceOf(npp);
  if (!instance || !instance->viewer) {
    PHOTO_LOG(3, "[photo][npp_photo_handleEvent] plugin is null\n");
    return 1;
  }
  const auto *e = static_cast<const NpEvent *>(event);
  if (!e) return 1;
  if (e->event == NP_EVENT_PAINT) {
    PHOTO_LOG(9, "[photo][npp_photo_handleEvent] the paint\n");  // the viewer's window paints itself
    return 1;
  }
  if (e->event != NP_EVENT_POST_DATA) return 1;
  const char *text = reinterpret_cast<const char *>(e->wParam);
  if (!text) return 1;
  PhotoBrowser *viewer = instance->viewer;
  if (std::strstr(text, "zoomin")) {
    emptyInformation(viewer);
    photo_app_handle_message(instance, kMessageCommand, text, 0);
    PHOTO_LOG(7, "[photo][npp_photo_handleEvent] the zoom\n");
    if (!viewer->animating) invalidate(instance);  // the paint draws the zoomed view
  } else if (strcasecmp(text, "switch:1") == 0) {
    removeTimer(instance->animationTimerId);
    removeTimer(instance->slideTimerId);
    emptyInformation(viewer);
    PHOTO_LOG(7, "[photo][npp_photo_handleEvent] the start time is %u\n", static_cast<unsigned>(viewer->slideStart));
    photo_app_handle_message(instance, kMessageCommand, text, 0);
    viewer->current_frame = 0;
    PHOTO_LOG(7, "[photo][npp_photo_handleEvent] the zoom.\n");
    armSlideTimer(instance);
  } else {
    removeTimer(instance->animationTimerId);
    emptyInformation(viewer);
    photo_app_handle_message(instance, kMessageCommand, text, 0);
    viewer->current_frame = 0;
    PHOTO_LOG(7, "[photo][npp_photo_handleEvent] the zoom...\n");
    // The paint draws fitted or zoomed by the view mode the command left.
    if (instance->window) gfx_window_invalidate_rect(instance->window, 0, 0, instance->width, instance->height);
  }
  return 1;
}

NpError npp_photo_get_value(NpInstance *, int variable, void *value) {
  if (!value) return NP_ERR_NONE;
  if (variable == NPPV_PLUGIN_NAME_STRING) *static_cast<const char **>(value) = "PhotoPlugin";
  if (variable == NPPV_PLUGIN_DESCRIPTION_STRING) *static_cast<const char **>(value) = "TavrixPhotoPlugin";
  return NP_ERR_NONE;
}

NpError npp_photo_set_value(NpInstance *npp, int variable, void *value) {
  PhotoPluginInstance *instance = instanceOf(npp);
  if (instance && variable == NPPV_ELEMENT_HANDLE) instance->element = value;
  return NP_ERR_NONE;
}

NpError npp_photo_new_stream(NpInstance *, const char *, NpStream *, NpBool, uint16_t *) { return NP_ERR_NONE; }
NpError npp_photo_destroy_stream(NpInstance *, NpStream *, int16_t) { return NP_ERR_NONE; }
void npp_photo_as_file(NpInstance *, NpStream *, const char *) {}
int32_t npp_photo_write_ready(NpInstance *, NpStream *) { return 0; }
int32_t npp_photo_write(NpInstance *, NpStream *, int32_t, int32_t, void *) { return 0; }
void npp_photo_print(NpInstance *, void *) {}
void npp_photo_url_notify(NpInstance *, const char *, int16_t, void *) {}

// ---- Application shell --------------------------------------------------------------------

int photo_app_start(PhotoPluginInstance *instance) {
  if (!instance || (instance->appState != 1 && instance->appState != 5)) return 0;
  instance->appState = 2;
  if (photo_browser_new(instance) == 0) instance->appState = 3;
  return 1;
}

int photo_app_stop(PhotoPluginInstance *instance, int byDestroy) {
  if (!instance) return 0;
  if (instance->appState == 1 || instance->appState == 3 || instance->appState == 5) {
    if (byDestroy) instance->flags |= PHOTO_APP_STOPPED_BY_DESTROY;
    instance->appState = 4;
    if (photo_browser_destroy(instance) == 0) instance->appState = 5;
  } else {
    instance->appState = 5;
  }
  return 1;
}

void photo_app_set_state(PhotoPluginInstance *instance, int state, int) {
  if (instance && instance->appState != state) instance->appState = static_cast<int16_t>(state);
}

void photo_app_set_property(PhotoPluginInstance *instance, int kind, const int32_t *rect) {
  if (!instance || kind != kPropertyRect || !rect) return;
  instance->x = rect[0];
  instance->y = rect[1];
  instance->width = rect[2];
  instance->height = rect[3];
  if (!instance->window) return;
  int x = 0, y = 0, w = 0, h = 0;
  gfx_window_get_rect(instance->window, &x, &y, &w, &h);
  if (x != rect[0] || y != rect[1] || w != rect[2] || h != rect[3]) {
    gfx_window_set_rect(instance->window, rect[0], rect[1], rect[2], rect[3]);
    // The window system keeps windows on the screen: the area is what it applied.
    gfx_window_get_rect(instance->window, &instance->x, &instance->y, &instance->width, &instance->height);
    photo_cal_current_view_rect(instance);
  }
}

int photo_app_handle_message(PhotoPluginInstance *instance, int message, const char *text, int) {
  if (!instance || instance->appState == 5 || !instance->viewer) return 0;
  if (message == kMessageCommand) {
    if (!text) return 1;
    const char *colon = std::strchr(text, ':');
    const std::string command = colon ? std::string(text, colon) : std::string(text);
    const std::string argument = colon ? std::string(colon + 1) : std::string();
    if (command.size() > PHOTO_COMMAND_MAX || argument.size() > PHOTO_ARGUMENT_MAX) {
      PHOTO_LOG(3, "[photo][photo_app_handle_message] command of %zu or argument of %zu characters refused\n",
                command.size(), argument.size());
      return 1;
    }
    photo_page_post_data(instance, command.c_str(), argument.c_str());
    return 1;
  }
  if (message == kMessageShowAgain) {
    if (instance->window) {
      gfx_window_invalidate_rect(instance->window, 0, 0, instance->width, instance->height);
      gfx_window_show(instance->window, kShowNoActivate);
    }
    return 1;
  }
  return 0;
}

}  // extern "C"
