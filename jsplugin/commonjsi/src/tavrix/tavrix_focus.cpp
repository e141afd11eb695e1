// "Tavrix.focus" (class "XXfocus") and the focus members of "Tavrix": page values over the
// focus settings, which the browser application keeps and registers as the "Focus" table.
// Colours read as "#RRGGBB" and are written as colour texts (JsUtil_parseColor); numbers are
// truncated to integers. Every write counts as handled, except "Tavrix.focusWidth" = "no".
// A new focus object is made on every read; it carries no private data.
//
// Threads: the middleware thread, inside a page request (the context names the writing page).
#include "tavrix.h"
#include "tavrix_internal.h"

#include "focus_settings.h"
#include "js_util_color.h"
#include "jsbridge_value.h"
#include "sdk_module.h"
#include "sdk_print.h"

#include <strings.h>

#include <cstdio>
#include <string>

#define FOCUS_LOG(level, ...) SDK_LOG("debug-commonjsi-level", (level), __VA_ARGS__)

namespace {

JSClassRef g_focusClass = nullptr;

constexpr size_t kColourMax = 19;
constexpr int kMaxFocusWidth = 1920;

const FocusInterface *focus() { return static_cast<const FocusInterface *>(sdk_getModuleOps("Focus")); }

// The member of change code `code` through the table; 0 without it.
int32_t get(int code) {
  const FocusInterface *f = focus();
  return f && f->get[code - 1] ? f->get[code - 1]() : 0;
}
void set(int code, int32_t value) {
  const FocusInterface *f = focus();
  if (f && f->set[code - 1]) f->set[code - 1](value);
}

JSValueRef colourText(JSContextRef ctx, int code) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(get(code)));
  text[1] = '#';  // the alpha digits give way to '#'
  return tavrix::makeText(ctx, text + 1);
}

int32_t integerOf(JSContextRef ctx, JSValueRef value) {
  const double number = value ? JSValueToNumber(ctx, value, nullptr) : 0.0;
  return jsbridge_to_int32(number);  // NaN and infinities give 0
}

bool storeColour(JSContextRef ctx, int code, JSValueRef value) {
  const std::string text = tavrix::textOf(ctx, value, kColourMax);
  uint32_t colour = 0;
  if (JsUtil_parseColor(text.c_str(), &colour)) set(code, static_cast<int32_t>(colour));
  return true;
}

// The link script of activeColor and alinkColor: once the page has loaded, the first link whose
// first child is text takes the colour, and every such link takes it while focused and gets
// its former colour back on blur. It adds a load listener (the page's own onload stays) and
// skips links without a child; on a page that has loaded already it runs at once.
std::string linkScript(const char *styleMember, uint32_t colour) {
  char rgb[16];
  std::snprintf(rgb, sizeof rgb, "%08X", colour);
  const std::string c = std::string("#") + (rgb + 2);
  const std::string s = std::string("style.") + styleMember;
  return "(function(){function apply(){var atag = document.getElementsByTagName(\"a\");"
         "if(atag.length>0){var first = atag[0].firstChild; if(first && first.nodeType==3) atag[0]." +
         s + "=\"" + c +
         "\";};"
         "for(var i=0;i<atag.length;i++){var child = atag[i].firstChild; if(child && child.nodeType==3) {"
         "var oldColor = atag[i]." +
         s + ";atag[i].onfocus = function(){this." + s + "=\"" + c + "\";};atag[i].onblur = function(){this." + s +
         "=oldColor;}}}}"
         "if(document.readyState==\"complete\") apply(); else window.addEventListener(\"load\", apply, false);})();";
}

bool storeLinkColour(JSContextRef ctx, int code, const char *styleMember, JSValueRef value) {
  const std::string text = tavrix::textOf(ctx, value, kColourMax);
  uint32_t colour = 0;
  if (!JsUtil_parseColor(text.c_str(), &colour)) return true;
  set(code, static_cast<int32_t>(colour));
  if (jscore_page_run_script(ctx, linkScript(styleMember, colour).c_str()) != 0)
    FOCUS_LOG(5, "[jsplugin] the link colour script did not run in the page\n");
  return true;
}

bool storeNumber(JSContextRef ctx, int code, JSValueRef value) {
  set(code, integerOf(ctx, value));
  return true;
}

bool storeFocusColour(JSContextRef ctx, JSValueRef value) {
  const std::string text = tavrix::textOf(ctx, value, kColourMax);
  FOCUS_LOG(7, "[JSPLUGIN] Set DefaultFocusColor:%s \n", text.c_str());
  uint32_t colour = 0;
  if (!JsUtil_parseColor(text.c_str(), &colour)) return true;
  FOCUS_LOG(7, "[JSPLUGIN] Set DefaultFocusColor:%0x \n", colour);
  set(FOCUS_DEFAULT_FOCUS_COLOR, static_cast<int32_t>(colour));
  return true;
}

}  // namespace

JSValueRef vji_focus_new(JSContextRef ctx) {
  return tavrix::makeOfClass(ctx, g_focusClass, kXXfocusDefinition, nullptr);
}

int vji_focus_releaseClass() {
  tavrix::releaseClass(g_focusClass);
  return 0;
}

void XXfocus_finalize(JSObjectRef) {}

#define FOCUS_COLOUR_MEMBER(name, code)                                                   \
  JSValueRef XXfocus_get_##name(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) { \
    return colourText(ctx, code);                                                         \
  }                                                                                       \
  bool XXfocus_set_##name(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef value, JSValueRef *) { \
    return storeColour(ctx, code, value);                                                 \
  }
#define FOCUS_NUMBER_MEMBER(name, code)                                                   \
  JSValueRef XXfocus_get_##name(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) { \
    return JSValueMakeNumber(ctx, get(code));                                             \
  }                                                                                       \
  bool XXfocus_set_##name(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef value, JSValueRef *) { \
    return storeNumber(ctx, code, value);                                                 \
  }

FOCUS_COLOUR_MEMBER(defaultAlinkBgColor, FOCUS_DEFAULT_ALINK_BG_COLOR)
FOCUS_COLOUR_MEMBER(defaultAlinkbgColor, FOCUS_DEFAULT_ALINK_BG_COLOR)
FOCUS_COLOUR_MEMBER(defaultAlinkColor, FOCUS_DEFAULT_ALINK_COLOR)
FOCUS_COLOUR_MEMBER(defaultLinkColor, FOCUS_DEFAULT_LINK_COLOR)
FOCUS_COLOUR_MEMBER(defaultVlinkColor, FOCUS_DEFAULT_VLINK_COLOR)
FOCUS_NUMBER_MEMBER(cyclicFocus, FOCUS_CYCLIC_FOCUS)
FOCUS_NUMBER_MEMBER(border, FOCUS_BORDER)
FOCUS_NUMBER_MEMBER(display, FOCUS_DISPLAY)
FOCUS_NUMBER_MEMBER(width, FOCUS_WIDTH)
FOCUS_NUMBER_MEMBER(cornerType, FOCUS_CORNER_TYPE)

JSValueRef XXfocus_get_defaultFocusColor(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  return colourText(ctx, FOCUS_DEFAULT_FOCUS_COLOR);
}
bool XXfocus_set_defaultFocusColor(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef value, JSValueRef *) {
  return storeFocusColour(ctx, value);
}
JSValueRef XXfocus_get_defaultfocusColor(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  return colourText(ctx, FOCUS_DEFAULT_FOCUS_COLOR);
}
bool XXfocus_set_defaultfocusColor(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef value, JSValueRef *) {
  return storeFocusColour(ctx, value);
}
JSValueRef XXfocus_get_activeColor(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  return colourText(ctx, FOCUS_ACTIVE_COLOR);
}
bool XXfocus_set_activeColor(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef value, JSValueRef *) {
  return storeLinkColour(ctx, FOCUS_ACTIVE_COLOR, "backgroundColor", value);
}
JSValueRef XXfocus_get_alinkColor(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  return colourText(ctx, FOCUS_ALINK_COLOR);
}
bool XXfocus_set_alinkColor(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef value, JSValueRef *) {
  return storeLinkColour(ctx, FOCUS_ALINK_COLOR, "color", value);
}

// ---- The focus members of "Tavrix" ----

JSValueRef Tavrix_get_focusWidth(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  return JSValueMakeNumber(ctx, get(FOCUS_WIDTH));
}

bool Tavrix_set_focusWidth(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef value, JSValueRef *) {
  if (tavrix::isString(ctx, value)) {
    const std::string text = tavrix::textOf(ctx, value, 1023);
    FOCUS_LOG(7, "[jsplugin] Tavrix.focusWidth='%s'\n", text.c_str());
    if (strcasecmp(text.c_str(), "no") == 0) return false;
  }
  const int32_t width = integerOf(ctx, value);
  if (width >= 0 && width <= kMaxFocusWidth) set(FOCUS_WIDTH, width);
  FOCUS_LOG(7, "[jsplugin] focus width=%d\n", width);
  return true;
}

JSValueRef Tavrix_get_defaultFocusColor(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  return colourText(ctx, FOCUS_DEFAULT_FOCUS_COLOR);
}
bool Tavrix_set_defaultFocusColor(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef value, JSValueRef *) {
  const std::string text = tavrix::textOf(ctx, value, kColourMax);
  FOCUS_LOG(7, "[jsplugin] focus color=%s\n", text.c_str());
  uint32_t colour = 0;
  if (JsUtil_parseColor(text.c_str(), &colour)) set(FOCUS_DEFAULT_FOCUS_COLOR, static_cast<int32_t>(colour));
  return true;
}
JSValueRef Tavrix_get_defaultAlinkBgColor(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  return colourText(ctx, FOCUS_DEFAULT_ALINK_BG_COLOR);
}
bool Tavrix_set_defaultAlinkBgColor(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef value, JSValueRef *) {
  return storeColour(ctx, FOCUS_DEFAULT_ALINK_BG_COLOR, value);
}
JSValueRef Tavrix_get_defaultalinkBgColor(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  return colourText(ctx, FOCUS_DEFAULT_ALINK_BG_COLOR);
}
bool Tavrix_set_defaultalinkBgColor(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef value, JSValueRef *) {
  return storeColour(ctx, FOCUS_DEFAULT_ALINK_BG_COLOR, value);
}
