// The focus settings (see focus_settings.h): one record in the view's focus-style layout, owned
// here from Focus_init to Focus_exit. The browser keeps the record's address after the first
// push and reads it when it draws, so the record never moves while it exists.
// Threads: the middleware thread only (page scripts, control's start-up and shutdown); no lock.
#include "focus_settings.h"

#include "browserapp_internal.h"
#include "mc_mem.h"
#include "sdk_module.h"

#include <cstddef>

namespace {

FocusSettings *g_settings = nullptr;

constexpr FocusSettings kDefaults = {
    0xFFFF8D1Au,  // defaultFocusColor
    0xFF0000EEu,  // defaultLinkColor
    0xFF551A8Bu,  // defaultVlinkColor
    0u,           // defaultAlinkColor: 0 keeps the page's own active-link colour
    0xFFFF8D1Au,  // defaultAlinkBgColor
    0xFFFF0000u,  // activeColor
    0xFFFFFFFFu,  // alinkColor
    1,            // cyclicFocus
    1,            // border
    1,            // display
    1,            // cornerType
    2,            // focusWidth
};

// The record's members as 32-bit words, in change-code order (code 1 first).
int32_t *word(int code) { return reinterpret_cast<int32_t *>(g_settings) + (code - 1); }
static_assert(sizeof(FocusSettings) == 12 * sizeof(int32_t), "twelve 32-bit members");

// Hands the record to MainFrame's view with the change code; skipped while there is no MainFrame.
void push(int code) {
  BrowserWindow *main = FrameManager_getMainFrame();
  if (!main || !g_settings) return;
  BrowserBridge_setFocusProperty(main, g_settings, code);
}

void store(int code, int32_t value) {
  if (!g_settings) return;
  *word(code) = value;
  push(code);
}

int32_t load(int code) { return g_settings ? *word(code) : 0; }

}  // namespace

extern "C" {

static const FocusInterface kTable = {
    {Focus_setDefaultFocusColor, Focus_setDefaultLinkColor, Focus_setDefaultVlinkColor, Focus_setDefaultAlinkColor,
     Focus_setDefaultAlinkBgColor, Focus_setActiveColor, Focus_setAlinkColor, Focus_setCyclicFocus, Focus_setBorder,
     Focus_setDisplay, Focus_setCornerType, Focus_setFocusWidth},
    {Focus_getDefaultFocusColor, Focus_getDefaultLinkColor, Focus_getDefaultVlinkColor, Focus_getDefaultAlinkColor,
     Focus_getDefaultAlinkBgColor, Focus_getActiveColor, Focus_getAlinkColor, Focus_getCyclicFocus, Focus_getBorder,
     Focus_getDisplay, Focus_getCornerType, Focus_getFocusWidth},
};

int Focus_init(void) {
  if (!g_settings) {
    g_settings = static_cast<FocusSettings *>(MC_CALLOC(1, sizeof(FocusSettings)));
    if (!g_settings) {
      BAPP_LOG(1, "[Focus] no memory for the focus settings\n");
      return 0;
    }
  }
  *g_settings = kDefaults;
  SdkModule record{};
  record.table = const_cast<FocusInterface *>(&kTable);
  if (!sdk_getModuleOps("Focus")) sdk_registerModule("Focus", &record);
  push(0);
  return 1;
}

int Focus_exit(void) {
  if (sdk_getModuleOps("Focus") == &kTable) sdk_unregisterModule("Focus");
  MC_FREE(g_settings);
  g_settings = nullptr;
  return 0;
}

const FocusSettings *Focus_getSettings(void) { return g_settings; }


void Focus_setDefaultFocusColor(int32_t value) {
  if (!g_settings) return;
  g_settings->defaultFocusColor = static_cast<uint32_t>(value);
  BAPP_LOG(7, "[Application] Tavrix.defaultFocusColor = #%08x\n", static_cast<unsigned>(value));
  push(FOCUS_DEFAULT_FOCUS_COLOR);
}
void Focus_setDefaultLinkColor(int32_t value) { store(FOCUS_DEFAULT_LINK_COLOR, value); }
void Focus_setDefaultVlinkColor(int32_t value) { store(FOCUS_DEFAULT_VLINK_COLOR, value); }
void Focus_setDefaultAlinkColor(int32_t value) { store(FOCUS_DEFAULT_ALINK_COLOR, value); }
void Focus_setDefaultAlinkBgColor(int32_t value) { store(FOCUS_DEFAULT_ALINK_BG_COLOR, value); }
void Focus_setActiveColor(int32_t value) { store(FOCUS_ACTIVE_COLOR, value); }
void Focus_setAlinkColor(int32_t value) { store(FOCUS_ALINK_COLOR, value); }
void Focus_setCyclicFocus(int32_t value) { store(FOCUS_CYCLIC_FOCUS, value); }
void Focus_setBorder(int32_t value) { store(FOCUS_BORDER, value); }
void Focus_setDisplay(int32_t value) { store(FOCUS_DISPLAY, value); }
void Focus_setCornerType(int32_t value) { store(FOCUS_CORNER_TYPE, value); }
void Focus_setFocusWidth(int32_t value) { store(FOCUS_WIDTH, value); }

int32_t Focus_getDefaultFocusColor(void) { return load(FOCUS_DEFAULT_FOCUS_COLOR); }
int32_t Focus_getDefaultLinkColor(void) { return load(FOCUS_DEFAULT_LINK_COLOR); }
int32_t Focus_getDefaultVlinkColor(void) { return load(FOCUS_DEFAULT_VLINK_COLOR); }
int32_t Focus_getDefaultAlinkColor(void) { return load(FOCUS_DEFAULT_ALINK_COLOR); }
int32_t Focus_getDefaultAlinkBgColor(void) { return load(FOCUS_DEFAULT_ALINK_BG_COLOR); }
int32_t Focus_getActiveColor(void) { return load(FOCUS_ACTIVE_COLOR); }
int32_t Focus_getAlinkColor(void) { return load(FOCUS_ALINK_COLOR); }
int32_t Focus_getCyclicFocus(void) { return load(FOCUS_CYCLIC_FOCUS); }
int32_t Focus_getBorder(void) { return load(FOCUS_BORDER); }
int32_t Focus_getDisplay(void) { return load(FOCUS_DISPLAY); }
int32_t Focus_getCornerType(void) { return load(FOCUS_CORNER_TYPE); }
int32_t Focus_getFocusWidth(void) { return load(FOCUS_WIDTH); }

}  // extern "C"
