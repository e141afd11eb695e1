// BrowserFrameworks: the process-wide options word of the browser application and its
// quick-show overlay.
#include "browserapp_internal.h"
#include "sdk_time.h"

#include <cstring>
#include <mutex>

namespace {

// Holds the browser application's on/off options as bits of one word, together with a quick-show
// overlay that is loaded by one option and started or stopped by another. Setting an option
// changes this state under a lock and notes what has to follow; the paint and theme services are
// then called with the lock released. The overlay record (kind 5) must be set before kind 1 has
// anything to paint.
struct Frameworks {
  uint32_t options = BROWSER_FW_QUICKSHOW;
  char overlayName[256] = {};
  int rect[4] = {};
  void *overlay = nullptr;
};

Frameworks g_fw;
std::mutex g_fwLock;  // pages run on the middleware thread; the lock keeps stray readers sane

void setBit(uint32_t bit, bool on) {
  if (on) g_fw.options |= bit;
  else g_fw.options &= ~bit;
}

}  // namespace

extern "C" {

const char *BrowserFrameworks_optionName(int kind) {
  switch (kind) {
    case 0:
      return "ENABLE_ICONLOADING";
    case 1:
      return "OPTION_DISPLAY_AFTER_LOADED";
    default:
      return "unknown";
  }
}

// For kinds 1 to 4 value is a number; for kind 5 it is the address of an overlay record, which is
// read only during the call.
void BrowserFrameworks_setOption(int kind, uintptr_t value) {
  const BrowserappServices *s = Browserapp_services();
  void *overlayToPaint = nullptr;
  bool start = false;
  bool themeChanged = false;
  {
    std::lock_guard<std::mutex> lock(g_fwLock);
    switch (kind) {
      case 1:
        setBit(BROWSER_FW_QUICKSHOW, value & 1);
        BAPP_LOG(7, "[APP][browser]value:%d, time:%d\n", static_cast<int>(value), static_cast<int>(sdk_time_getMs()));
        overlayToPaint = g_fw.overlay;
        start = value != 0;
        break;
      case 2:
        setBit(BROWSER_FW_KIND2, value != 0);
        break;
      case 3:  // show scrollbars: the pages' style sheet follows
        // Compared before the bit changes, and as on/off: setting 5 while the bit is already on is
        // no change and triggers no style update.
        themeChanged = ((g_fw.options & BROWSER_FW_KIND3) != 0) != (value != 0);
        setBit(BROWSER_FW_KIND3, value != 0);
        break;
      case 4:
        BAPP_LOG(7, "[Application] System.showCursor, old=%d, new = %d", (g_fw.options & BROWSER_FW_CURSOR) ? 1 : 0,
                 value != 0 ? 1 : 0);
        setBit(BROWSER_FW_CURSOR, value != 0);
        break;
      case 5: {
        if (!value) break;
        const auto *record = reinterpret_cast<const BrowserFrameworksOverlay *>(value);
        // Without a rectangle the previous one stays in force, whereas a missing name becomes
        // empty.
        if (record->rect) std::memcpy(g_fw.rect, record->rect, sizeof g_fw.rect);
        std::strncpy(g_fw.overlayName, record->name ? record->name : "", sizeof g_fw.overlayName - 1);
        g_fw.overlayName[sizeof g_fw.overlayName - 1] = '\0';
        g_fw.overlay = s->osdPaintLoad ? s->osdPaintLoad(g_fw.overlayName, g_fw.rect) : nullptr;
        break;
      }
      default:
        BAPP_LOG(7, "[frameworks] maybe you need to add '%s'\n", BrowserFrameworks_optionName(kind));
        break;
    }
  }
  // Outside the lock, because the mutex is not recursive: a service that read an option back would
  // otherwise block on itself.
  if (themeChanged && s->webThemeChanged) s->webThemeChanged();
  if (overlayToPaint) {
    if (start && s->osdPaintStart) s->osdPaintStart(overlayToPaint);
    if (!start && s->osdPaintStop) s->osdPaintStop(overlayToPaint);
  }
}

// Writes 1 or 0 for kinds 1 to 4. For other kinds *value is left alone, and kind 5 is passed over
// without a log line.
void BrowserFrameworks_getOption(int kind, int *value) {
  // Indexed by kind; entry 0 is only a filler.
  static const uint32_t kBits[] = {0, BROWSER_FW_QUICKSHOW, BROWSER_FW_KIND2, BROWSER_FW_KIND3, BROWSER_FW_CURSOR};
  if (kind >= 1 && kind <= 4) {
    std::lock_guard<std::mutex> lock(g_fwLock);
    if (value) *value = (g_fw.options & kBits[kind]) ? 1 : 0;
  } else if (kind != 5) {
    BAPP_LOG(7, "[frameworks] maybe you need to add '%s'\n", BrowserFrameworks_optionName(kind));
  }
}

// Also forgets the overlay, so kind 5 has to be set again before kind 1 can start one.
// BrowserBridge_createWindow calls this for each new main frame.
void BrowserFrameworks_reset(void) {
  std::lock_guard<std::mutex> lock(g_fwLock);
  g_fw = Frameworks{};
  g_fw.options = BROWSER_FW_QUICKSHOW;
}

uint32_t BrowserFrameworks_getOptionsWord(void) {
  std::lock_guard<std::mutex> lock(g_fwLock);
  return g_fw.options;
}

}  // extern "C"
