// The simulator's front panel: it keeps what the middleware shows on it (the text, the clock
// text, the light of each indicator, the automatic power delays), writes one log line per
// change, and names its module from windevice.ini. What a real panel does with the power
// delays is the platform's; the simulator only keeps them.
#include "wbx_system_porting.h"

#include "wbx_logfile.h"
#include "wbx_windevice.h"

#include <cstring>
#include <mutex>

namespace {

std::mutex g_lock;
WbxFrontPanelState g_state{};

constexpr const char *kDefaultModule = "WBX-FP1";

// Copies a shown text, cut to the state's buffer.
void keepText(char (&into)[WBX_FRONT_PANEL_TEXT_SIZE], const char *text) {
  const size_t n = strnlen(text, sizeof into - 1);
  std::memcpy(into, text, n);
  into[n] = '\0';
}

}  // namespace

extern "C" {

int WinPorting_front_panel_ioctl(int op, void *argument) {
  switch (op) {
    case TAVRIX_FRONT_PANEL_SHOW_TEXT:
    case TAVRIX_FRONT_PANEL_SHOW_CLOCK: {
      if (!argument) return -1;
      std::lock_guard<std::mutex> guard(g_lock);
      const bool clock = op == TAVRIX_FRONT_PANEL_SHOW_CLOCK;
      char(&into)[WBX_FRONT_PANEL_TEXT_SIZE] = clock ? g_state.clock : g_state.text;
      keepText(into, static_cast<const char *>(argument));
      WbxLogfile_print("[PLATFORM][porting][front_panel] %s \"%s\"\n", clock ? "clock" : "text", into);
      return 0;
    }
    case TAVRIX_FRONT_PANEL_SET_LIGHT: {
      if (!argument) return -1;
      FrontPanelLight light;
      std::memcpy(&light, argument, sizeof light);
      if (light.indicator < 0 || light.indicator >= WBX_FRONT_PANEL_INDICATORS) {
        WbxLogfile_print("[PLATFORM][porting][front_panel] light indicator=%d: no such indicator\n", light.indicator);
        return -1;
      }
      std::lock_guard<std::mutex> guard(g_lock);
      g_state.lights[light.indicator] = light;
      ++g_state.lightsSet;
      WbxLogfile_print("[PLATFORM][porting][front_panel] light indicator=%d brightness=%d duration=%d color=0x%06X "
                       "status=%d on=%d off=%d\n",
                       light.indicator, light.brightness, light.duration, static_cast<unsigned>(light.color),
                       light.status, light.onTime, light.offTime);
      return 0;
    }
    case TAVRIX_FRONT_PANEL_GET_MODULE: {
      if (!argument) return -1;
      const char *configured = WbxInifile_getString(nullptr, "system.frontpanel.module");
      const char *name = configured && *configured ? configured : kDefaultModule;
      char *out = static_cast<char *>(argument);
      const size_t n = strnlen(name, TAVRIX_FRONT_PANEL_MODULE_SIZE - 1);
      std::memcpy(out, name, n);
      out[n] = '\0';
      return 0;
    }
    case TAVRIX_FRONT_PANEL_POWER_ON_DELAY:
    case TAVRIX_FRONT_PANEL_POWER_OFF_DELAY: {
      if (!argument) return -1;
      int32_t delay;
      std::memcpy(&delay, argument, sizeof delay);
      std::lock_guard<std::mutex> guard(g_lock);
      const bool on = op == TAVRIX_FRONT_PANEL_POWER_ON_DELAY;
      (on ? g_state.powerOnDelay : g_state.powerOffDelay) = delay;
      (on ? g_state.powerOnSet : g_state.powerOffSet) = 1;
      WbxLogfile_print("[PLATFORM][porting][front_panel] %s delay %d s\n", on ? "power-on" : "power-off", delay);
      return 0;
    }
    default:
      return -1;
  }
}

void WbxFrontPanel_state(WbxFrontPanelState *out) {
  if (!out) return;
  std::lock_guard<std::mutex> guard(g_lock);
  *out = g_state;
}

void WbxFrontPanel_reset(void) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_state = WbxFrontPanelState{};
}

}  // extern "C"
