// The "control" table and the middleware entry points.
#include "control_interface.h"

#include "control_internal.h"
#include "control_main.h"
#include "control_registry.h"
#include "control_selftest.h"
#include "mc_event.h"
#include "mc_file.h"
#include "mc_mem.h"
#include "sdk_ini.h"
#include "sdk_module.h"
#include "sdk_time.h"
#include "web_browser.h"
#include "tavrix_porting.h"

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Held by ControlBrowser_setRenderingUrl while it clears and refills g_renderingUrl, so two
// setters can't mix their texts.
std::mutex g_renderingLock;
char g_renderingUrl[CONTROL_RENDERING_URL_SIZE];

bool g_clearingMemory = false;   // re-entry flags: guard against recursion on one thread
bool g_clearingSurface = false;

// Writes the word lowest byte first whatever the host's byte order: 0x01020304 becomes 04 03 02
// 01. Both record builders for scripts and URIs and the file-update record use it for their
// leading length.
void putU32(unsigned char *p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

const ControlBrowserappTable *browserapp() { return control_getBrowserappOps(); }

// The window manager's loop and handler as the frame manager reports them (browserapp slot 0).
bool windowHandlerFromBrowserapp(int *loop, int *handler) {
  const ControlBrowserappTable *ops = browserapp();
  // On this exit the outputs stay untouched, so callers preset them to 0. A false result makes
  // tavrix_middleware_open_uri and tavrix_middleware_message_post give up with -1 and not post to
  // ids of 0.
  if (!ops || !ops->FrameManager_getWindowHandler) return false;
  *loop = 0;
  *handler = 0;
  return ops->FrameManager_getWindowHandler(loop, handler) != 0;
}

bool frameIdOf(void *window, uintptr_t *frameId) {
  auto info = ControlRegistry_get()->BrowserBridge_getFrameInfo;
  if (!window || !info) return false;
  void *script = nullptr;
  *frameId = 0;
  // The call's own result is ignored: true from here means that the bridge was asked, not that a
  // frame was found. If the bridge writes nothing, the id stays at the 0 set above.
  info(window, frameId, &script);
  return true;
}

// Length word of an open-URI record: (text length + 20) rounded down to a multiple of 4.
uint32_t openUriLength(size_t textLength) { return static_cast<uint32_t>((textLength + 20) & ~static_cast<size_t>(3)); }

// Filled by position, so the order must match the fields of ControlInterface. Neighbours with the
// same signature, such as the MainFrame and EventFrame functions, could be swapped without any
// compile error.
const ControlInterface kControlInterface = {
    ControlEvent_send,
    ControlEvent_post,
    ControlMainframe_loadURL,
    ControlMainframe_getWindow,
    ControlEventframe_loadURL,
    ControlEventframe_getWindow,
    ControlBrowser_completeURL,
    ControlBrowser_SetOption,
    ControlBrowser_GetOption,
    ControlMainframe_getURL,
    ControlMainframe_getOpeningURL,
    ControlBrowser_getRenderingUrl,
    tavrix_middleware_open_uri,
    ControlNvram_burnPicture,
    ControlMainframe_setOpacity,
    middleware_system_exit,
    ControlBrowser_clearMemoryCache,
    ControlBrowser_clearSurfaceCache,
    ControlEvent_ocFileUpdate,
    ControlBrowser_processPluginProperty,
    _platform_performance,
};

}  // namespace

// Looks the table up on each call and keeps no pointer, so the result follows a frame manager that
// leaves or returns. Null means that the table, its entry or the frame is absent, and the callers
// below treat all three alike.
void *control_mainFrame(void) {
  const ControlBrowserappTable *ops = browserapp();
  return ops && ops->FrameManager_getMainFrame ? ops->FrameManager_getMainFrame() : nullptr;
}

void *control_eventFrame(void) {
  const ControlBrowserappTable *ops = browserapp();
  return ops && ops->FrameManager_getEventFrame ? ops->FrameManager_getEventFrame() : nullptr;
}

extern "C" {

const ControlInterface *ControlInterface_get(void) { return &kControlInterface; }

const ControlBrowserappTable *control_getBrowserappOps(void) {
  // The cached lookup of the registry is dropped whenever a module leaves, so a frame
  // manager of a later start is found again.
  return static_cast<const ControlBrowserappTable *>(sdk_getBrowserappOps());
}

// Delivers only when both frames exist. The answer goes out both as the return value and through
// result, which is zeroed first so that the early exit also leaves a defined value. A 0 can
// therefore mean "not sent" as well as an answer of 0.
int ControlEvent_send(int code, uintptr_t p1, uintptr_t p2, int *result) {
  if (result) *result = 0;
  if (!control_mainFrame() || !control_eventFrame()) return 0;
  int loop = 0, handler = 0;
  ControlMain_getWindowHandler(&loop, &handler);
  int answer = 0;
  McEvent_send(loop, handler, code, p1, p2, &answer);
  if (result) *result = answer;
  return answer;
}

int ControlEvent_post(int code, uintptr_t p1, uintptr_t p2) {
  // The test looks at p1 alone, whatever the event code is. The callback runs here, on the posting
  // thread, and has returned before the message is posted.
  if (p1 == 5502 || p1 == 5503) {
    // The VOD stack hears of the IP network first.
    if (SdkModule *vod = sdk_findModule("vod")) {
      if (vod->callback) vod->callback(vod->instance, 4, p1, p2);
    }
  }
  int loop = 0, handler = 0;
  ControlMain_getWindowHandler(&loop, &handler);
  if (code == CONTROL_EVENT_COMMAND && p1 == CONTROL_COMMAND_RUN_SCRIPT && p2) {
    // The script travels in the message itself: posters build it in buffers of their own,
    // from any thread, and may reuse them at once.
    const char *script = reinterpret_cast<const char *>(p2);
    const size_t length = std::strlen(script) + 1;
    // Layout: a 4-byte length that counts the terminator, then the text with its terminator. The
    // script "ab" gives length 3 and a record of 7 bytes. The event code changes to the payload
    // variant, which tells the receiver that the parameter is a record and not a bare text
    // pointer.
    std::vector<unsigned char> record(4 + length);
    putU32(record.data(), static_cast<uint32_t>(length));
    std::memcpy(record.data() + 4, script, length);
    return McEvent_post(loop, handler, CONTROL_EVENT_COMMAND_PAYLOAD, p1, reinterpret_cast<uintptr_t>(record.data()));
  }
  // Without a window manager the ids are 0 and the post finds no handler: it returns 0.
  return McEvent_post(loop, handler, code, p1, p2);
}

int ControlMainframe_loadURL(const char *url) {
  void *window = control_mainFrame();
  auto load = ControlRegistry_get()->BrowserBridge_loadURL;
  return window && load && url ? (load(window, url) ? 1 : 0) : 0;
}

void *ControlMainframe_getWindow(void) { return control_mainFrame(); }

int ControlEventframe_loadURL(const char *url) {
  void *window = control_eventFrame();
  auto load = ControlRegistry_get()->BrowserBridge_loadURL;
  return window && load && url ? (load(window, url) ? 1 : 0) : 0;
}

void *ControlEventframe_getWindow(void) { return control_eventFrame(); }

// The buffer is both input and output: it holds the relative URL on entry and the absolute one on
// success. The frame is looked for in the MainFrame, then the EventFrame, then the page widgets; 0
// is returned when none matches.
int ControlBrowser_completeURL(char *buffer, int size, uintptr_t frameId) {
  if (!buffer || size <= 0) return 0;
  auto complete = ControlRegistry_get()->BrowserBridge_completeURL;
  if (!complete) return 0;
  void *chosen = nullptr;
  void *mainFrame = control_mainFrame();
  uintptr_t id = 0;
  // A frameId of 0 selects the MainFrame without asking the bridge for its id, so that case works
  // even when BrowserBridge_getFrameInfo is absent.
  if (mainFrame && (frameId == 0 || (frameIdOf(mainFrame, &id) && id == frameId))) {
    chosen = mainFrame;
  } else if (void *eventFrame = control_eventFrame(); eventFrame && frameIdOf(eventFrame, &id) && id == frameId) {
    chosen = eventFrame;
  } else if (const ControlBrowserappTable *ops = browserapp();
             ops && ops->PageWidget_getCount && ops->PageWidget_findByOrder && ops->PageWidget_getFrameInfo) {
    const int count = ops->PageWidget_getCount();
    // Walk the creation orders until every live widget has been seen (orders of freed
    // widgets give 0 and are skipped).
    for (int order = 0, seen = 0; seen < count && order < 4096; ++order) {
      const int widget = ops->PageWidget_findByOrder(order);
      if (widget == 0) continue;
      ++seen;
      uintptr_t widgetFrame = 0;
      void *script = nullptr;
      ops->PageWidget_getFrameInfo(widget, &widgetFrame, &script);
      if (widgetFrame == frameId) {
        // Without PageWidget_getWindow the match is found but chosen stays null, so the call ends
        // in 0.
        if (auto window = ControlRegistry_get()->PageWidget_getWindow) chosen = window(widget);
        break;
      }
    }
  }
  if (!chosen) return 0;
  // The relative URL is copied first: the bridge writes the absolute URL into the same
  // buffer, and never more than `size` bytes.
  const std::string relative(buffer, strnlen(buffer, static_cast<size_t>(size)));
  return complete(chosen, relative.c_str(), buffer, size) ? 1 : 0;
}

// Prepares an option for the log only; the real value is not changed. Names are matched by
// substring in lower case, so "WifiPassword" is hidden by "pass", and so is any longer word that
// happens to contain "key". Output longer than the buffer is cut and still terminated.
void ControlBrowser_redactOption(const char *name, const char *value, char *out, size_t size) {
  if (!out || size == 0) return;
  std::string text = value ? value : "(null)";
  std::string lower = name ? name : "";
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  static const char *const kSecretWords[] = {"pass", "pwd", "secret", "token", "credential", "auth", "cookie", "key"};
  bool secret = false;
  for (const char *w : kSecretWords) secret = secret || lower.find(w) != std::string::npos;
  if (secret) {
    text = "<hidden>";
  } else if (lower == "proxy-info") {
    // A proxy address may carry "user:password@" before the host: hide that part.
    const size_t at = text.rfind('@');
    if (at != std::string::npos) {
      const size_t scheme = text.find("://");
      const size_t start = scheme != std::string::npos && scheme < at ? scheme + 3 : 0;
      text.replace(start, at - start, "<hidden>");
    }
  }
  std::snprintf(out, size, "%s", text.c_str());
}

int ControlBrowser_SetOption(const char *name, const char *value) {
  void *window = control_mainFrame();
  if (!name || !value || !window) return 0;
  char shown[512];
  ControlBrowser_redactOption(name, value, shown, sizeof shown);
  CTRL_LOG(7, "[ControlBrowser_SetOption] %s %s", name, shown);
  // The bridge gets the original value, not the redacted text. The return value is 1 even when
  // this entry is absent: it says that the arguments and the window were there, not that the
  // option took effect.
  if (auto set = ControlRegistry_get()->BrowserBridge_setOption) set(window, name, value);
  // The proxy setting must also reach the transport, which is a separate module from the browser;
  // without this step only the bridge would hear of it.
  if (!strcasecmp(name, "proxy-info")) {
    if (auto control = ControlRegistry_get()->transport_control) control(nullptr, 0x4005, value);
  }
  return 1;
}

int ControlBrowser_GetOption(const char *name, char *buffer) {
  void *window = control_mainFrame();
  if (!name || !buffer || !window) return 0;
  CTRL_LOG(7, "[ControlBrowser_GetOption] %s %s", name, buffer);
  if (auto get = ControlRegistry_get()->BrowserBridge_getOption) get(window, name, buffer);
  return 1;
}

int ControlMainframe_getURL(char *buffer, int size) {
  void *window = control_mainFrame();
  auto get = ControlRegistry_get()->BrowserBridge_getURL;
  return window && get && buffer && size > 0 ? (get(window, buffer, size) ? 1 : 0) : 0;
}

int ControlMainframe_getOpeningURL(char *buffer, int size) {
  void *window = control_mainFrame();
  auto get = ControlRegistry_get()->BrowserBridge_getOpeningURL;
  return window && get && buffer && size > 0 ? (get(window, buffer, size) ? 1 : 0) : 0;
}

// Returns the live buffer, not a copy: it stays owned by this module, and a later set changes the
// text behind the pointer. It is empty until the first set.
const char *ControlBrowser_getRenderingUrl(void) { return g_renderingUrl; }

void ControlBrowser_setRenderingUrl(const char *text) {
  if (!text) return;
  {
    std::lock_guard<std::mutex> lock(g_renderingLock);
    // The buffer is zeroed first and the copy stops one byte short, so the text is terminated even
    // when a long URL is cut. A null text returns earlier and keeps the previous URL.
    std::memset(g_renderingUrl, 0, sizeof g_renderingUrl);
    std::strncpy(g_renderingUrl, text, sizeof g_renderingUrl - 1);
  }
  CTRL_LOG(7, "[TAVRIX][API]HTTP, renderingUrl :%s\n", g_renderingUrl);
}

int tavrix_middleware_open_uri(int ignored, const char *uri) {
  (void)ignored;
  const char *text = uri ? uri : "";
  const size_t textLength = std::strlen(text);
  // For "abc" the length is 23 rounded down to 20. It is at least textLength + 17, while the
  // header, text and terminator take textLength + 5 bytes, so the limit check below also bounds
  // the copy, provided the record is no smaller than that limit.
  const uint32_t length = openUriLength(textLength);
  if (length >= CONTROL_OPEN_URI_MAX_LENGTH) return -1;
  int loop = 0, handler = 0;
  if (!windowHandlerFromBrowserapp(&loop, &handler)) return -1;
  std::vector<unsigned char> record(CONTROL_OPEN_URI_RECORD, 0);
  putU32(record.data(), length);
  std::memcpy(record.data() + 4, text, textLength + 1);
  return McEvent_post(loop, handler, CONTROL_EVENT_OPEN_URI, 0, reinterpret_cast<uintptr_t>(record.data())) ? 0 : -1;
}

int ControlMainframe_setOpacity(int value) {
  void *window = control_mainFrame();
  auto set = ControlRegistry_get()->ControlWindow_setOpacity;
  // Only the low 8 bits pass: 255 stays 255, 256 becomes 0 and -1 becomes 255.
  return window && set ? set(window, value & 0xFF) : 0;
}

void ControlBrowser_clearMemoryCache(void) {
  // If one of the clears below leads back here, the inner call returns at once and the outer one
  // finishes the work. The flag must be reset on the way out, or every later call would do
  // nothing.
  if (g_clearingMemory) return;
  g_clearingMemory = true;
  ControlRegistry *r = ControlRegistry_get();
  if (r->BrowserBridge_clearMemoryCache) r->BrowserBridge_clearMemoryCache();
  if (r->DVBSI_releaseEitMemory) r->DVBSI_releaseEitMemory();
  if (r->bridge_vod_clearCache) r->bridge_vod_clearCache();
  g_clearingMemory = false;
}

void ControlBrowser_clearSurfaceCache(void) {
  if (g_clearingSurface) return;
  g_clearingSurface = true;
  if (auto clear = ControlRegistry_get()->BrowserBridge_clearSurfaceCache) clear();
  g_clearingSurface = false;
}

int ControlEvent_ocFileUpdate(const char *name) {
  unsigned char record[CONTROL_FILE_UPDATE_RECORD] = {};
  const size_t maxName = CONTROL_FILE_UPDATE_RECORD - 5;  // 1,019 characters
  // Longer names are cut so that the 4-byte length, the name and its terminator fit. The
  // terminator comes from the zeroed record, not from the copy.
  const size_t nameLength = name ? std::min(std::strlen(name), maxName) : 0;
  // The length covers the terminator and is rounded up to a multiple of 4: a 3-character name
  // gives 4, a 4-character name 8, and the longest, 1,019, gives 1,020, which fills the record
  // exactly with its header. An empty name gives 4, a null one 0.
  const uint32_t length = name ? static_cast<uint32_t>((nameLength + 1 + 3) & ~static_cast<size_t>(3)) : 0;
  putU32(record, length);
  if (name) std::memcpy(record + 4, name, nameLength);
  int loop = 0, handler = 0;
  ControlMain_getWindowHandler(&loop, &handler);
  CTRL_LOG(7, "[DATABASE] ControlEvent_ocFileUpdate(%s), loopid:%d, handlerid:%d", name ? name : "(null)", loop, handler);
  return McEvent_post(loop, handler, CONTROL_EVENT_FILE_UPDATE, 547, reinterpret_cast<uintptr_t>(record));
}

void ControlBrowser_processPluginProperty(void *element, int message, const char *text) {
  auto *table = static_cast<const WebBrowserInterface *>(sdk_getModuleOps("WebBrowser"));
  if (!table || !table->processPluginProperty) return;
  // The argument order differs from this function's own: element comes first here but last in the
  // table's call.
  table->processPluginProperty(message, text, element);
}

int tavrix_middleware_exit(void) {
  CTRL_LOG(7, "[middle] tavrix_middleware_exit start.\n");
  middleware_system_exit();
  tavrix_porting_debug_printf("[middle] tavrix_middleware_exit end.\n");
  return 1;
}

// Rewrites a platform message as a system event. Type 1 maps wParam 0 to (5783, 1), while 15 gives
// 5250 and keeps lParam; a wParam not listed passes through with lParam. Type 2 drops wParam, type
// 3 drops lParam and sends wParam as p2, and other types pass both unchanged. Null outputs are
// skipped.
void tavrix_middleware_translate_message(int type, int wParam, int lParam, int *code, int *p1, int *p2) {
  int a = wParam, b = lParam;
  if (type == 1) {
    switch (wParam) {
      case 0: a = 5783; b = 1; break;
      case 1: a = 5783; b = 2; break;
      case 10: a = 5783; b = 3; break;
      case 15: a = 5250; break;
      case 19: a = 5251; b = 1; break;
      case 20: a = 5251; b = 2; break;
      case 22: a = 5252; break;
      case 25: a = 5784; break;
      default: break;
    }
  } else if (type == 2) {
    a = 5940;
  } else if (type == 3) {
    a = 5780;
    b = wParam;
  }
  if (code) *code = CONTROL_EVENT_SYSTEM;
  if (p1) *p1 = a;
  if (p2) *p2 = b;
}

int tavrix_middleware_message_post(int type, int wParam, int lParam) {
  CTRL_LOG(7, "[middleware] tavrix_middleware_message_post type=%d,wParam=%d,lParam=%d\n", type, wParam, lParam);
  int loop = 0, handler = 0;
  if (!windowHandlerFromBrowserapp(&loop, &handler)) return -1;
  int code = 0, p1 = 0, p2 = 0;
  tavrix_middleware_translate_message(type, wParam, lParam, &code, &p1, &p2);
  // Casting through intptr_t keeps the sign: -1 arrives as a full-width -1, not as 4294967295 on a
  // 64-bit build. The result is turned round, since McEvent_post reports success as non-zero and
  // this entry point as 0.
  return McEvent_post(loop, handler, code, static_cast<uintptr_t>(static_cast<intptr_t>(p1)),
                      static_cast<uintptr_t>(static_cast<intptr_t>(p2)))
             ? 0
             : -1;
}

// Returns 1 once the file could be opened, even if it was empty or could not be decoded; 0 means
// only that it did not open.
int tavrix_middleware_show_bootlogo(void) {
  static const char kBootPicture[] = "/storage/c/tavrix.jpg";
  FILE *fp = McFile_fopen(kBootPicture, "rb");
  if (!fp) return 0;
  std::vector<unsigned char> bytes;
  unsigned char chunk[4096];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, fp)) > 0) bytes.insert(bytes.end(), chunk, chunk + got);
  std::fclose(fp);
  CTRL_LOG(7, "[CONTROL] boot picture %s: %zu bytes\n", kBootPicture, bytes.size());
  if (!bytes.empty()) middleware_draw_picture(bytes.data(), static_cast<int>(bytes.size()));
  return 1;
}

void middleware_draw_picture(const void *bytes, int length) {
  auto decode = ControlRegistry_get()->graphics_jpeg_decodeToSurface;
  if (!decode) {
    control_logAbsent("graphics_jpeg_decodeToSurface");
    return;
  }
  int width = 0, height = 0;
  void *surface = decode(bytes, length, &width, &height);
  // A null surface means that nothing was decoded, so there is nothing to draw or destroy. Past
  // this point the surface belongs to this function, which destroys it after the blit and the
  // screen update.
  if (!surface) return;
  CTRL_LOG(7, "[CONTROL] boot picture drawn %dx%d\n", width, height);
  TavrixBlitParam blit{0, 0, 1280, 720, 0, 0, width, height, 1, 0, 0, nullptr};
  tavrix_porting_graphics_surface_blit(nullptr, surface, &blit);
  tavrix_porting_graphics_osd_update(0, 0, 1280, 720);
  tavrix_porting_graphics_surface_destroy(surface);
}

// Gives 0 as long as the module is not registered, so callers must take 0 as "no time yet".
int64_t tavrix_middleware_get_time(void) { return sdk_findModule("Dazuvuriv") ? sdk_time_getWallClock(nullptr) : 0; }

void control_update_browser(void) {
  CTRL_LOG(100, "[CONTROL] : control_update_browser begin\n");
  void *window = control_mainFrame();
  // Only the MainFrame window's timers are run here. The call does nothing while the window or the
  // bridge entry is absent, so it can be made before the browser is up.
  if (auto run = ControlRegistry_get()->BrowserBridge_runTimers; window && run) run(window);
  CTRL_LOG(100, "[CONTROL] : control_update_browser end\n");
}

}  // extern "C"
