// Methods of "Tavrix": debugging aids, modes, simulated events, browser options, standby,
// history, injection and the boot advertisement status. Wrong argument counts and types give
// the results listed beside each method, never an exception.
#include "tavrix.h"
#include "tavrix_internal.h"

#include "brellian_device.h"
#include "browserapp.h"
#include "control_interface.h"
#include "mc_graphics.h"
#include "mc_mem.h"
#include "mc_file.h"
#include "sdk_ini.h"
#include "sdk_print.h"
#include "standby.h"
#include "storage_manager.h"
#include "tavrix_porting.h"
#include "web_browser.h"

#include <atomic>
#include <strings.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#define TAVRIX_LOG(level, ...) SDK_LOG("debug-commonjsi-level", (level), __VA_ARGS__)

namespace {

bool g_debugPrint = false;       // "use-tavrix-debug-print"
bool g_keypressAsKeydown = false; // "simulate-keypress-to-keydown"
// Set by the box's wiring on the middleware thread, read by pages' calls on the engine's.
std::atomic<TavrixEnterModeHook> g_enterMode{nullptr};

constexpr size_t kDebugTextMax = 4095;
constexpr size_t kModeNameMax = 63;
constexpr size_t kIoctlMax = 1023;
constexpr size_t kPropertyValueMax = 1024;
constexpr size_t kInjectTextMax = 511;
constexpr size_t kSimulatedTextBytes = 1022;
constexpr unsigned kDisplayUnits = 512;

// Simulated event codes by type (sendSimulateEvent); any other type posts the system event.
struct SimulatedEvent {
  int type;
  int code;
};
constexpr SimulatedEvent kSimulatedEvents[] = {
    {0, 6146},   // key down
    {1, 6145},   // key up
    {2, 6147},   // key press (6146 with "simulate-keypress-to-keydown")
    {9, 32798},
};
constexpr int kSimulatedSystemEvent = 32774;
constexpr int kSimulatedTextEvent = 32795;
constexpr int kBootAdInfoItem = 108;

bool switchOn(const char *key) {
  const char *value = sdk_ini_getString(key);
  return value && (value[0] == 'y' || value[0] == 'Y');
}

// Prints one debug line: through the platform's print when the debug switch is on, else at
// level 7 of the module's key.
void debugLine(const std::string &line) {
  if (g_debugPrint)
    tavrix_porting_debug_printf("%s", line.c_str());
  else
    TAVRIX_LOG(7, "%s", line.c_str());
}

bool isNumber(JSContextRef ctx, JSValueRef v) { return v && JSValueIsNumber(ctx, v); }

int toInt(JSContextRef ctx, JSValueRef v) {
  const double d = JSValueToNumber(ctx, v, nullptr);
  if (!std::isfinite(d) || d >= 2147483648.0 || d < -2147483648.0) return 0;
  return static_cast<int>(d);
}

// The text of a string argument, else the empty text.
std::string stringOr(JSContextRef ctx, JSValueRef v, size_t maxBytes) {
  return tavrix::isString(ctx, v) ? tavrix::textOf(ctx, v, maxBytes) : std::string();
}

// An array argument's texts (objects only; other items are skipped).
std::vector<std::string> textList(JSContextRef ctx, JSValueRef v) {
  std::vector<std::string> out;
  if (!v || !JSValueIsObject(ctx, v)) return out;
  JSObjectRef array = JSValueToObject(ctx, v, nullptr);
  const unsigned length = jscore_value_get_array_length(ctx, v);
  for (unsigned i = 0; array && i < length && i < 256; ++i) {
    JSValueRef item = JSObjectGetPropertyAtIndex(ctx, array, i, nullptr);
    if (tavrix::isString(ctx, item)) out.push_back(tavrix::textOf(ctx, item, kInjectTextMax));
  }
  return out;
}

// Whether a file source of the injection is one the box may read: a ui:// name, or a box path
// ("file://" or plain) that maps inside the file root. Anything else is refused here; the
// view's reader maps file sources under the root again.
bool allowedFileSource(const std::string &source) {
  if (strncasecmp(source.c_str(), "ui://", 5) == 0) return true;
  std::string path = source;
  if (strncasecmp(path.c_str(), "file://", 7) == 0) path = path.substr(7);
  if (path.empty() || path.find("://") != std::string::npos) return false;
  // A ".." anywhere is refused outright: a page has no reason to climb.
  for (size_t at = path.find(".."); at != std::string::npos; at = path.find("..", at + 1)) {
    const bool startsPart = at == 0 || path[at - 1] == '/' || path[at - 1] == '\\';
    const bool endsPart = at + 2 == path.size() || path[at + 2] == '/' || path[at + 2] == '\\';
    if (startsPart && endsPart) return false;
  }
  char mapped[4096];
  return McFileSys_mapPath(path.c_str(), mapped, sizeof mapped) == 1;
}

// The inject* methods: (name, source, whiteList, blackList, frames, position or when,
// [level,] flag) handed to MainFrame's view as user content of `kind`.
JSValueRef inject(JSContextRef ctx, size_t count, const JSValueRef args[], int kind) {
  if (count < 2) return JSValueMakeUndefined(ctx);
  const bool script = kind <= WEB_USER_CONTENT_SCRIPT_TEXT;
  const bool fromFile = kind == WEB_USER_CONTENT_SCRIPT_FILE || kind == WEB_USER_CONTENT_STYLE_FILE;
  const bool hasName = tavrix::isString(ctx, args[0]), hasSource = tavrix::isString(ctx, args[1]);
  const std::string name = stringOr(ctx, args[0], kInjectTextMax);
  const std::string source = fromFile ? stringOr(ctx, args[1], kInjectTextMax) : stringOr(ctx, args[1], 1 << 20);
  if (!hasName || !hasSource) return JSValueMakeUndefined(ctx);
  if (fromFile && !allowedFileSource(source)) {
    TAVRIX_LOG(3, "[jsplugin] Tavrix.inject%sFile: source refused, not a box file: %s\n", script ? "JS" : "CSS",
               tavrix::cutUtf8(source, 128).c_str());
    return JSValueMakeUndefined(ctx);
  }
  const std::vector<std::string> allow = count > 2 ? textList(ctx, args[2]) : std::vector<std::string>();
  const std::vector<std::string> deny = count > 3 ? textList(ctx, args[3]) : std::vector<std::string>();
  std::string frames = count > 4 && tavrix::isString(ctx, args[4]) ? tavrix::textOf(ctx, args[4], 63) : "allframes";
  std::string when = count > 5 && tavrix::isString(ctx, args[5]) ? tavrix::textOf(ctx, args[5], 63)
                                                                : (script ? "top" : "exist");
  std::string level = "usertype";
  size_t flagAt = 6;
  if (!script) {
    if (count > 6 && tavrix::isString(ctx, args[6])) level = tavrix::textOf(ctx, args[6], 63);
    flagAt = 7;
  }
  const bool flag = count > flagAt && JSValueToBoolean(ctx, args[flagAt]);
  std::vector<const char *> allowList, denyList;
  for (const std::string &s : allow) allowList.push_back(s.c_str());
  for (const std::string &s : deny) denyList.push_back(s.c_str());
  const WebBrowserInterface *web = tavrix::webBrowser();
  WebBrowserView *view = tavrix::mainView();
  if (!web || !web->injectUserContent || !view) return JSValueMakeUndefined(ctx);
  // The script's time slot carries the position ("top"/"bottom"); a style sheet's its "when".
  web->injectUserContent(view, name.c_str(), source.c_str(), allowList.data(), static_cast<int>(allowList.size()),
                         denyList.data(), static_cast<int>(denyList.size()), frames.c_str(),
                         script ? nullptr : level.c_str(), when.c_str(), flag ? 1 : 0, kind);
  return JSValueMakeUndefined(ctx);
}

JSValueRef unInject(JSContextRef ctx, size_t count, const JSValueRef args[], int kind) {
  // A missing name reads as the empty text, which matches nothing.
  const std::string name = count > 0 ? tavrix::textOf(ctx, args[0], kInjectTextMax) : std::string();
  const WebBrowserInterface *web = tavrix::webBrowser();
  WebBrowserView *view = tavrix::mainView();
  if (web && web->removeUserContent && view && !name.empty()) web->removeUserContent(view, name.c_str(), kind);
  return JSValueMakeUndefined(ctx);
}

void setFrameworksOption(int kind, bool flag) {
  const BrowserappInterface *app = tavrix::browserapp();
  if (app && app->BrowserFrameworks_setOption) app->BrowserFrameworks_setOption(kind, flag ? 1 : 0);
}

void setBrowserOption(const char *name, const char *value) {
  const ControlInterface *c = tavrix::control();
  if (c && c->ControlBrowser_SetOption) c->ControlBrowser_SetOption(name, value);
}

}  // namespace

extern "C" {

void Tavrix_readSwitches(void) {
  g_debugPrint = switchOn("use-tavrix-debug-print");
  g_keypressAsKeydown = switchOn("simulate-keypress-to-keydown");
}

void Tavrix_setEnterModeHook(TavrixEnterModeHook hook) { g_enterMode.store(hook); }

}  // extern "C"

JSValueRef Tavrix_call_debug(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t count, const JSValueRef args[],
                             JSValueRef *) {
  if (count == 0) return JSValueMakeNull(ctx);
  if (count == 1) {
    debugLine("Tavrix.debug(" + tavrix::textOf(ctx, args[0], kDebugTextMax) + ")\n");
    return JSValueMakeNull(ctx);
  }
  // With flags only the statistics are printed.
  const int flags = toInt(ctx, args[1]);
  char stats[96] = "";
  size_t used = 0;
  if (flags & 1) used += std::snprintf(stats + used, sizeof stats - used, "UsedMem=%d. ", static_cast<int>(McMem_getUsedMemory()));
  if (flags & 2) std::snprintf(stats + used, sizeof stats - used, " tm=%d. ", static_cast<int>(sdk_time_getMs()));
  debugLine(std::string("Tavrix.debug(\"") + stats + "\")\n");
  return JSValueMakeNull(ctx);
}

JSValueRef Tavrix_call_method2Function(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef *) {
  return JSValueMakeNull(ctx);
}
JSValueRef Tavrix_call_prototype2Function(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef *) {
  return JSValueMakeNull(ctx);
}

JSValueRef Tavrix_call_ioctlWrite(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t count, const JSValueRef args[],
                                  JSValueRef *) {
  TAVRIX_LOG(7, "Tavrix.ioctlWrite called arg count %d \n", static_cast<int>(count));
  if (count < 2) return JSValueMakeNull(ctx);
  if (!tavrix::isString(ctx, args[0])) {
    TAVRIX_LOG(7, "Tavrix.ioctlWrite called param 1 error \n");
    return JSValueMakeNull(ctx);
  }
  const std::string name = tavrix::textOf(ctx, args[0], kIoctlMax);
  TAVRIX_LOG(7, "Tavrix.ioctlWrite arg 1 len %d \n", static_cast<int>(name.size()));
  std::string value;
  if (tavrix::isString(ctx, args[1])) {
    value = tavrix::textOf(ctx, args[1], kIoctlMax);
    TAVRIX_LOG(7, "Tavrix.ioctlWrite arg 2 len %d \n", static_cast<int>(value.size()));
  } else {
    TAVRIX_LOG(7, "Tavrix.ioctlWrite called param 2 error \n");
  }
  TAVRIX_LOG(7, "Tavrix.ioctlWrite param:'%s', value:'%s'. \n", name.c_str(), value.c_str());
  const int ret = brellian_device_property_set(name.c_str(), value.c_str());
  TAVRIX_LOG(7, "Tavrix.ioctlWrite ret %d \n", ret);
  return JSValueMakeNull(ctx);
}

JSValueRef Tavrix_call_ioctlRead(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t count, const JSValueRef args[],
                                 JSValueRef *) {
  if (count < 1 || !tavrix::isString(ctx, args[0])) return JSValueMakeNull(ctx);
  const std::string name = tavrix::textOf(ctx, args[0], kIoctlMax);
  char value[kPropertyValueMax + 1] = "";
  brellian_device_property_get(name.c_str(), value, static_cast<int>(kPropertyValueMax));
  value[kPropertyValueMax] = '\0';
  return tavrix::makeText(ctx, tavrix::cutUtf8(value, kPropertyValueMax));
}

JSValueRef Tavrix_call_ioctlMidWrite(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t count, const JSValueRef args[],
                                     JSValueRef *) {
  if (count != 2) {
    TAVRIX_LOG(7, "[TAVRIX][JS_API] ioctlMidWrite, please input 2 params!\n");
  } else {
    stringOr(ctx, args[0], kIoctlMax);
    stringOr(ctx, args[1], kIoctlMax);
    TAVRIX_LOG(7, "[TAVRIX][JS_API] ioctlMidWrite, unknown params!\n");
  }
  return JSValueMakeUndefined(ctx);
}

JSValueRef Tavrix_call_ioctlMidRead(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t count, const JSValueRef args[],
                                    JSValueRef *) {
  if (count != 1) {
    TAVRIX_LOG(7, "[TAVRIX][JS_API] ioctlMidRead, please input 1 params!\n");
  } else {
    stringOr(ctx, args[0], kIoctlMax);
    TAVRIX_LOG(7, "[TAVRIX][JS_API] ioctlMidRead, unknown params!\n");
  }
  return JSValueMakeUndefined(ctx);
}

JSValueRef Tavrix_call_enterMode(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t count, const JSValueRef args[],
                                 JSValueRef *) {
  if (count != 1 && count != 2) return JSValueMakeNumber(ctx, -1);
  std::string name;
  for (char ch : tavrix::textOf(ctx, args[0], kModeNameMax))
    if (ch != ' ' && ch != '\t' && ch != '\r' && ch != '\n') name += ch;
  const int parameter = count == 2 ? toInt(ctx, args[1]) : 0;
  const TavrixEnterModeHook hook = g_enterMode.load();
  return JSValueMakeNumber(ctx, hook ? hook(name.c_str(), parameter) : -1);
}

JSValueRef Tavrix_call_exitMode(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef *) {
  if (const TavrixEnterModeHook hook = g_enterMode.load()) hook("common", 0);
  return JSValueMakeNull(ctx);
}

JSValueRef Tavrix_call_sendSimulateEvent(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t count,
                                         const JSValueRef args[], JSValueRef *) {
  if (count != 3 || !isNumber(ctx, args[0])) return JSValueMakeNull(ctx);
  const ControlInterface *c = tavrix::control();
  if (isNumber(ctx, args[1]) && isNumber(ctx, args[2])) {
    const int type = toInt(ctx, args[0]), p1 = toInt(ctx, args[1]), p2 = toInt(ctx, args[2]);
    int code = kSimulatedSystemEvent;
    for (const SimulatedEvent &e : kSimulatedEvents)
      if (e.type == type) code = e.code;
    if (type == 2 && g_keypressAsKeydown) code = 6146;
    TAVRIX_LOG(7, "[jsplugin] sendSimulateEvent arg1:%d, arg2:%d,p2:%d", type, p1, p2);
    if (c && c->ControlEvent_post)
      c->ControlEvent_post(code, static_cast<uintptr_t>(static_cast<intptr_t>(p1)), static_cast<uintptr_t>(static_cast<intptr_t>(p2)));
    return JSValueMakeNull(ctx);
  }
  // A text to type: its UTF-16 units (at most 1,022 bytes), zero-terminated. The view reads
  // the text when it takes the event and does not free it, so the texts live in a ring of
  // blocks owned here, long enough for the events still queued.
  if (tavrix::isString(ctx, args[1]) && isNumber(ctx, args[2]) && toInt(ctx, args[2]) == 1) {
    static JSChar ring[8][kSimulatedTextBytes / 2 + 1];
    static unsigned next = 0;
    JSChar *block = ring[next++ % 8];
    JSStringRef s = JSValueToStringCopy(ctx, args[1], nullptr);
    if (!s) return JSValueMakeNull(ctx);
    size_t units = JSStringGetLength(s);
    if (units > kSimulatedTextBytes / 2) units = kSimulatedTextBytes / 2;
    std::memcpy(block, JSStringGetCharactersPtr(s), units * sizeof(JSChar));
    block[units] = 0;
    JSStringRelease(s);
    if (c && c->ControlEvent_post) c->ControlEvent_post(kSimulatedTextEvent, reinterpret_cast<uintptr_t>(block), 0);
  }
  return JSValueMakeNull(ctx);
}

JSValueRef Tavrix_call_setQuickShow(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t count, const JSValueRef args[],
                                    JSValueRef *) {
  if (count != 1) return JSValueMakeUndefined(ctx);
  const bool flag = JSValueToBoolean(ctx, args[0]);
  TAVRIX_LOG(7, "[jsplugin] setQuickShow=%s \n", flag ? "true" : "false");
  setFrameworksOption(2, flag);
  return JSValueMakeUndefined(ctx);
}

JSValueRef Tavrix_call_showScrollbar(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t count, const JSValueRef args[],
                                     JSValueRef *) {
  if (count != 1) return JSValueMakeUndefined(ctx);
  const bool flag = JSValueToBoolean(ctx, args[0]);
  TAVRIX_LOG(7, "[jsplugin] showScrollbar=%s \n", flag ? "true" : "false");
  setFrameworksOption(3, flag);
  return JSValueMakeUndefined(ctx);
}

JSValueRef Tavrix_call_getDisplayString(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t count,
                                        const JSValueRef args[], JSValueRef *) {
  JSValueRef value = count > 0 ? args[0] : JSValueMakeUndefined(ctx);
  JSStringRef s = JSValueToStringCopy(ctx, value, nullptr);
  if (!s) return tavrix::makeText(ctx, "");
  size_t units = JSStringGetLength(s);
  const JSChar *chars = JSStringGetCharactersPtr(s);
  if (units > kDisplayUnits) {
    units = kDisplayUnits;
    // Never keep the first half of a surrogate pair without its second.
    if (chars[units - 1] >= 0xD800 && chars[units - 1] <= 0xDBFF) --units;
  }
  JSStringRef cut = JSStringCreateWithCharacters(chars, units);
  JSValueRef result = JSValueMakeString(ctx, cut);
  JSStringRelease(cut);
  JSStringRelease(s);
  return result;
}

JSValueRef Tavrix_call_prepareStandby(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef *) {
  const StandbyInterface *s = tavrix::standby();
  return JSValueMakeNumber(ctx, s && s->getState ? s->getState() : 0);
}

JSValueRef Tavrix_call_enterStandby(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t count, const JSValueRef args[],
                                    JSValueRef *) {
  int wakeTime = 0;
  if (count > 0) {
    if (isNumber(ctx, args[0])) {
      wakeTime = toInt(ctx, args[0]);
    } else if (tavrix::isString(ctx, args[0])) {
      wakeTime = static_cast<int>(std::strtol(tavrix::textOf(ctx, args[0], 63).c_str(), nullptr, 10));
    } else {
      TAVRIX_LOG(3, "[STANDBY]Error JS Type!!!!\n");
    }
  }
  TAVRIX_LOG(7, "[TAVRIX_METHOD_enterStandby] wake time = %d \n", wakeTime);
  const StandbyInterface *s = tavrix::standby();
  return JSValueMakeNumber(ctx, s && s->enter ? s->enter(wakeTime) : 0);
}

JSValueRef Tavrix_call_exitStandby(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t count, const JSValueRef args[],
                                   JSValueRef *) {
  int wakeTime = 0, restore = 0;
  if (count == 1) {
    if (isNumber(ctx, args[0])) wakeTime = toInt(ctx, args[0]);
    else if (tavrix::isString(ctx, args[0]) && strcasecmp(tavrix::textOf(ctx, args[0], 63).c_str(), "restore") == 0)
      restore = 1;
  }
  const StandbyInterface *s = tavrix::standby();
  return JSValueMakeNumber(ctx, s && s->leave ? s->leave(wakeTime, restore) : 0);
}

JSValueRef Tavrix_call_back(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef *) {
  // Runs in the calling page itself, through the bridge.
  if (jscore_page_run_script(ctx, "history.back()") != 0)
    TAVRIX_LOG(4, "[jsplugin] Tavrix.back: the page could not be reached\n");
  return JSValueMakeUndefined(ctx);
}

JSValueRef Tavrix_call_setPrintMode(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t count, const JSValueRef args[],
                                    JSValueRef *) {
  if (count > 0) sdk_print_setSwitch(JSValueToBoolean(ctx, args[0]) ? 1 : 0);
  return JSValueMakeUndefined(ctx);
}

JSValueRef Tavrix_call_setPageViewSize(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t count, const JSValueRef args[],
                                       JSValueRef *) {
  if (count < 2) return JSValueMakeUndefined(ctx);
  char size[32];
  std::snprintf(size, sizeof size, "%d*%d", toInt(ctx, args[0]), toInt(ctx, args[1]));
  setBrowserOption("setPageViewSize", size);
  return JSValueMakeUndefined(ctx);
}

JSValueRef Tavrix_call_printScreen(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t count, const JSValueRef args[],
                                   JSValueRef *) {
  if (count == 1) McGraphics_printScreen(toInt(ctx, args[0]));
  return JSValueMakeUndefined(ctx);
}

JSValueRef Tavrix_call_injectJSFile(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t count, const JSValueRef args[],
                                    JSValueRef *) {
  return inject(ctx, count, args, WEB_USER_CONTENT_SCRIPT_FILE);
}
JSValueRef Tavrix_call_injectJSCode(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t count, const JSValueRef args[],
                                    JSValueRef *) {
  return inject(ctx, count, args, WEB_USER_CONTENT_SCRIPT_TEXT);
}
JSValueRef Tavrix_call_injectCSSFile(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t count, const JSValueRef args[],
                                     JSValueRef *) {
  return inject(ctx, count, args, WEB_USER_CONTENT_STYLE_FILE);
}
JSValueRef Tavrix_call_injectCSSCode(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t count, const JSValueRef args[],
                                     JSValueRef *) {
  return inject(ctx, count, args, WEB_USER_CONTENT_STYLE_TEXT);
}
JSValueRef Tavrix_call_unInjectJSByName(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t count,
                                        const JSValueRef args[], JSValueRef *) {
  return unInject(ctx, count, args, 1);
}
JSValueRef Tavrix_call_unInjectCSSByName(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t count,
                                         const JSValueRef args[], JSValueRef *) {
  return unInject(ctx, count, args, 2);
}

JSValueRef Tavrix_call_setBootAdStatus(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t count,
                                       const JSValueRef args[], JSValueRef *) {
  if (count != 1) return JSValueMakeUndefined(ctx);
  const int status = toInt(ctx, args[0]);
  StorageManager_setValue2("StartupAdStatus", STORAGE_TYPE_INT, status);
  if (sdk_ini_getInt("boot-ad-version") == 1) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", status);
    TAVRIX_LOG(7, "[jsplugin] setBootAdStatus %s at %lld\n", text, static_cast<long long>(std::time(nullptr)));
    tavrix_porting_system_set_info(kBootAdInfoItem, text, static_cast<int>(std::strlen(text)));
  }
  return JSValueMakeUndefined(ctx);
}

JSValueRef Tavrix_call_getBootAdStatus(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef *) {
  int32_t status = 0;
  if (StorageManager_getValue2("StartupAdStatus", &status) != 1) status = 0;
  return JSValueMakeNumber(ctx, status);
}

JSValueRef Tavrix_call_clearHistory(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t count, const JSValueRef args[],
                                    JSValueRef *) {
  if (count != 1) return JSValueMakeUndefined(ctx);
  const int n = toInt(ctx, args[0]);
  if (n != 0) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", n);
    setBrowserOption("clearHistory", text);
  }
  return JSValueMakeUndefined(ctx);
}
