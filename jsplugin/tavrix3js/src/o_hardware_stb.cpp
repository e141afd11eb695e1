// The STB class (slot 6): the box's identity values, the front panel (texts, the clock, the
// channel number, temperature, weekday and weather lights, status lights and their flash
// rules), the automatic power-on and power-off times, reboot and the power-time file.
#include "tavrix3js.h"
#include "tavrix3js_internal.h"

#include "dvbcore_interface.h"
#include "sdk_file.h"
#include "sdk_module.h"
#include "sdk_os.h"
#include "sdk_time.h"
#include "volume.h"

#include <strings.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

namespace {

using namespace tavrix3js;

constexpr const char *kPowerTimeFile = "hardware_autotime_special.dat";
constexpr size_t kClockTextMax = 63;
constexpr int kChannelCountProperty = 19;
constexpr int kDefaultOnOff = 500;  // ms, the flash of a light without a rule

// The page's light codes and the indicators they light: statusLight's column and the flash
// rules' column differ only for code 36; code 46 has a second indicator (lit first by
// statusLight, ruled together by setIndicatorFlashRules). 0: no indicator.
struct LightCode {
  int code;
  int statusIndicator;
  int ruleIndicator;
  int secondIndicator;
};
constexpr LightCode kLightCodes[] = {
    {34, 47, 47, 0}, {35, 0, 0, 0},   {36, 0, 34, 0},  {37, 48, 48, 0}, {38, 44, 44, 0}, {39, 43, 43, 0},
    {40, 42, 42, 0}, {41, 49, 49, 0}, {42, 50, 50, 0}, {43, 54, 54, 0}, {44, 53, 53, 0}, {45, 57, 57, 0},
    {46, 46, 45, 46}, {47, 51, 51, 0}, {48, 56, 56, 0}, {49, 30, 30, 0}, {50, 55, 55, 0}};
constexpr int kFirstOfCode46 = 45;

const LightCode *lightCode(int code) {
  for (const LightCode &c : kLightCodes)
    if (c.code == code) return &c;
  return nullptr;
}

constexpr const char *kDays[] = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};
constexpr int kFirstDayIndicator = 35;
constexpr int kWeekdayIndicator = 34;
struct Weather {
  const char *name;
  int indicator;
};
constexpr Weather kWeather[] = {{"sunny", 31}, {"cloudy", 32}, {"rain", 33}};
constexpr int kTemperatureIndicator = 55;
constexpr int kBelowZeroIndicator = 30;

StbRecord &recordOf(const JS3CallTarget *target) { return *reinterpret_cast<StbRecord *>(target->instance); }

int panel(int control, void *argument) { return tavrix_porting_front_panel_ioctl(control, argument); }
void show(const std::string &text) { panel(TAVRIX_FRONT_PANEL_SHOW_TEXT, const_cast<char *>(text.c_str())); }
void setLight(FrontPanelLight light) { panel(TAVRIX_FRONT_PANEL_SET_LIGHT, &light); }

// ---- Arguments ----

int32_t intArgument(int count, const JSBridgeValue *arguments, int index) {
  return index < count && isInteger(arguments[index]) ? static_cast<int32_t>(arguments[index].number) : 0;
}
std::optional<std::string> textArgument(int count, const JSBridgeValue *arguments, int index) {
  if (index >= count || !isString(arguments[index])) return std::nullopt;
  return std::string(arguments[index].text ? arguments[index].text : "");
}

// ---- Lights ----

// A light of the style: duration and status as the style says (style 4 takes them from the
// indicator's rule when the light is set).
FrontPanelLight styledLight(int style, int color, int brightness) {
  FrontPanelLight light{};
  light.brightness = brightness;
  light.color = color;
  switch (style) {
    case 0: light.duration = -1, light.status = 1; break;
    case 1: light.duration = 1, light.status = 2; break;
    case 2: light.duration = 3600, light.status = 2; break;
    case 4: light.status = 2; break;
    case 5: light.status = 0; break;
    default: break;
  }
  return light;
}

// The first rule of the light's indicator gives its flash and duration (a duration of 0
// turns it off); true when there was one. Without one the light keeps what it has.
bool applyRule(const StbRecord &record, FrontPanelLight &light) {
  for (const FrontPanelLight &rule : record.rules) {
    if (rule.indicator != light.indicator) continue;
    light.onTime = rule.onTime;
    light.offTime = rule.offTime;
    light.duration = rule.duration;
    if (rule.duration == 0) light.status = 0;
    return true;
  }
  return false;
}

// Style 4 flashes by the indicator's rule, any other style by the default flash.
void flashOf(const StbRecord &record, int style, FrontPanelLight &light) {
  if (style == 4) {
    applyRule(record, light);
  } else {
    light.onTime = kDefaultOnOff;
    light.offTime = kDefaultOnOff;
  }
}

// ---- The power times ----

int field(const std::string &text, size_t at, size_t width) {
  return at < text.size() ? std::atoi(text.substr(at, width).c_str()) : 0;
}

// Sets the power-on or power-off time from a 14-digit local time text. Always handled; a
// failure leaves the stored text as it was.
void setPowerTime(StbRecord &record, bool on, const JSBridgeValue &value) {
  const char *name = on ? "autoTurnOnTime" : "autoTurnOffTime";
  const int64_t wall = isString(value) && value.text && value.text[0] ? sdk_time_getWallClock(nullptr) : 0;
  const SdkTm *local = wall ? sdk_localtime(&wall) : nullptr;
  if (!local) {
    T3JS_LOG(7, "[APP][JS_API]hardware.STB.%s seting failed!!!\n", name);
    return;
  }
  const int64_t now = sdk_mktime(local);
  const std::string text = value.text;
  SdkTm target{};
  target.tm_year = field(text, 0, 4) - 1900;
  const int month = field(text, 4, 2);
  target.tm_mday = field(text, 6, 2);
  target.tm_hour = field(text, 8, 2);
  target.tm_min = field(text, 10, 2);
  target.tm_sec = field(text, 12, 2);
  const char *failed = month < 1 || month > 12                          ? "month"
                       : target.tm_mday < 1 || target.tm_mday > 31      ? "data"
                       : target.tm_hour < 0 || target.tm_hour > 24      ? "hour"
                       : target.tm_min < 0 || target.tm_min > 59        ? "min"
                       : target.tm_sec < 0 || target.tm_sec > 59        ? "sec"
                                                                         : nullptr;
  if (failed) {
    T3JS_LOG(7, "[APP][JS_API]hardware.STB.%s %s seting failed!!!\n", name, failed);
    return;
  }
  target.tm_mon = month - 1;
  int32_t delay = static_cast<int32_t>(sdk_mktime(&target) - now);
  // A power-on time in the past still goes to the panel (as a negative delay); a power-off
  // time in the past is dropped.
  if (on ? delay == 0 : delay <= 0) return;
  panel(on ? TAVRIX_FRONT_PANEL_POWER_ON_DELAY : TAVRIX_FRONT_PANEL_POWER_OFF_DELAY, &delay);
  char *stored = on ? record.powerOnTime : record.powerOffTime;
  const size_t n = std::min(text.size(), kPowerTimeSize - 1);
  std::memcpy(stored, text.data(), n);
  stored[n] = '\0';
}

// Writes the power-off, then the power-on text, each as a 32-bit little-endian length and its
// bytes. The file is replaced as a whole on every save, so a kill leaves the old or the new one.
void savePowerTimes(const StbRecord &record) {
  std::vector<uint8_t> bytes;
  for (const char *text : {record.powerOffTime, record.powerOnTime}) {
    const uint32_t length = static_cast<uint32_t>(strnlen(text, kPowerTimeSize));
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<uint8_t>(length >> shift));
    bytes.insert(bytes.end(), text, text + length);
  }
  if (sdk_file_replace(kPowerTimeFile, SDK_FILE_AREA_AUX, bytes.data(), static_cast<int>(bytes.size()), 0) != 0)
    T3JS_LOG(4, "[APP][JS_API]hardware.STB.save: %s not written\n", kPowerTimeFile);
}

// ---- The front panel ----

int32_t channelCount() {
  void **table = static_cast<void **>(sdk_getModuleOps("dvbcore"));
  if (!table) return 0;
  for (int slot = 0; slot < DVBCORE_INTERFACE_SLOTS; ++slot) {
    const char *name = dvbcore_slotName(slot);
    if (!name || std::strcmp(name, "DvbUser_getProperty") != 0) continue;
    auto get = reinterpret_cast<DvbcLateSlotFn>(table[slot]);
    intptr_t count = 0;
    if (get) get(0, kChannelCountProperty, reinterpret_cast<uintptr_t>(&count), 0, 0, 0);
    return static_cast<int32_t>(count);
  }
  return 0;
}

int volumeLevel() {
  const auto *volume = static_cast<const VolumeInterface *>(sdk_getModuleOps("volume"));
  return volume && volume->volume_get_vol ? volume->volume_get_vol(VOLUME_TYPE_USER) : 0;
}

std::string twoDigits(int value) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d", value);
  return text;
}

// frontPanel(type, text, style, color, brightness): 1 when handled (no result), 0 for an
// unknown type.
int frontPanel(StbRecord &record, int count, const JSBridgeValue *arguments) {
  if (count < 1 || !isInteger(arguments[0])) return 0;
  const int type = static_cast<int>(arguments[0].number);
  const std::optional<std::string> text = textArgument(count, arguments, 1);
  const int style = intArgument(count, arguments, 2);
  FrontPanelLight light =
      styledLight(style, intArgument(count, arguments, 3), intArgument(count, arguments, 4));
  switch (type) {
    case 0:
      if (text == "0") {
        const int level = volumeLevel();
        show((level >= 0 && level <= 9 ? "0" : "") + std::to_string(level) + "db");
      }
      return 1;
    case 1: {
      const int64_t wall = sdk_time_getWallClock(nullptr);
      const SdkTm *local = sdk_localtime(&wall);
      std::string clock = text.value_or("");
      if (local) {
        clock += "," + std::to_string(local->tm_year + 1900) + twoDigits(local->tm_mon + 1) + twoDigits(local->tm_mday) +
                 "," + twoDigits(local->tm_hour) + twoDigits(local->tm_min) + twoDigits(local->tm_sec);
      }
      if (clock.size() > kClockTextMax) clock.resize(kClockTextMax);
      panel(TAVRIX_FRONT_PANEL_SHOW_CLOCK, clock.data());
      return 1;
    }
    case 2:
      if (text) show(*text);
      return 1;
    case 3: {
      const int32_t n = channelCount();
      if (n == 0) {
        T3JS_LOG(7, "[APP][JS_API][HARDWARE_STB_METHOD_frontPanel], have no channels!\n");
        return 1;
      }
      const size_t digits = n < 10 ? 1 : n < 100 ? 2 : 3;
      std::string prefix = text.value_or("").substr(0, 4 - digits);
      prefix.resize(4 - digits, '0');
      show(prefix + std::to_string(n));
      return 1;
    }
    case 4: {
      const std::string degrees = text.value_or("0");
      show(degrees + "C");
      light.onTime = light.offTime = kDefaultOnOff;
      light.indicator = kTemperatureIndicator;
      setLight(light);
      if (std::atoi(degrees.c_str()) < 0) {
        light.indicator = kBelowZeroIndicator;
        setLight(light);
      }
      return 1;
    }
    case 5: {
      if (!text) return 1;
      light.indicator = kWeekdayIndicator;
      flashOf(record, style, light);
      setLight(light);
      for (size_t day = 0; day < std::size(kDays); ++day) {
        if (strcasecmp(text->c_str(), kDays[day]) != 0) continue;
        light.indicator = kFirstDayIndicator + static_cast<int>(day);
        setLight(light);
      }
      return 1;
    }
    case 6:
      if (!text) return 1;
      for (const Weather &w : kWeather) {
        if (strcasecmp(text->c_str(), w.name) != 0) continue;
        light.indicator = w.indicator;
        flashOf(record, style, light);
        setLight(light);
      }
      return 1;
    default:
      T3JS_LOG(7, "[APP][JS_API]HARDWARE_STB_METHOD_frontPanel ? Unknown type %d\n", type);
      return 0;
  }
}

// statusLight(light, style, color, brightness).
void statusLight(StbRecord &record, int count, const JSBridgeValue *arguments) {
  const int code = intArgument(count, arguments, 0);
  const int style = intArgument(count, arguments, 1);
  FrontPanelLight light = styledLight(style, intArgument(count, arguments, 2), intArgument(count, arguments, 3));
  if (code == 46) {
    light.indicator = kFirstOfCode46;
    if (style == 4) {
      if (applyRule(record, light)) setLight(light);
    } else {
      flashOf(record, style, light);
      setLight(light);
    }
  }
  const LightCode *mapped = lightCode(code);
  light.indicator = mapped ? mapped->statusIndicator : 0;
  flashOf(record, style, light);
  setLight(light);
}

// setIndicatorFlashRules(code, frequency[, duration]).
void setFlashRule(StbRecord &record, int count, const JSBridgeValue *arguments) {
  const bool taken = (count == 2 || count == 3) && isInteger(arguments[0]) && isInteger(arguments[1]) &&
                     (count == 2 || isInteger(arguments[2]));
  if (!taken) {
    T3JS_LOG(7, "[APP][JS_API][HARDWARE_STB_METHOD_setIndicatorFlashRules] set light date failed!!!\n");
    return;
  }
  const auto code = static_cast<uint16_t>(arguments[0].number);
  uint16_t frequency = static_cast<uint16_t>(arguments[1].number);
  uint16_t duration = count == 3 ? static_cast<uint16_t>(arguments[2].number) : 20;
  if (frequency < 1 || frequency > 20) frequency = 2;
  if (duration > 3600) duration = 20;
  const LightCode *mapped = lightCode(code);
  if (!mapped || !mapped->ruleIndicator) return;
  const int first = mapped->ruleIndicator;
  const int second = mapped->secondIndicator;
  for (FrontPanelLight &rule : record.rules) {
    const bool mine = rule.indicator == first || (second && rule.indicator == second);
    if (!mine && rule.indicator != 0) continue;
    if (!mine) rule.indicator = first;
    rule.onTime = rule.offTime = 1000 / (2 * frequency);
    rule.duration = duration;
    return;
  }
}

}  // namespace

extern "C" {

int jsclient_define_hardware_STB(JSBridgeValue *ctx, JSBridgeValue *out) {
  static JS3ClassDescriptor descriptor;
  return defineClass(ctx, "STB", descriptor,
                     {JSSTBObject_fGetProperty, JSSTBObject_fPutProperty, JSSTBObject_fInvokeMethod,
                      constructRecord<sizeof(StbRecord)>, markRecord},
                     out);
}

int jsclient_init_hardware_STB(JSBridgeValue *ctx, void *record, JSBridgeValue *out) {
  return memberObject(ctx, "STB", record, out);
}

int JSSTBObject_fGetProperty(JSBridgeValue *, JS3CallTarget *target, int member, int, JSBridgeValue *result) {
  if (!target || !target->instance) return 0;
  const StbRecord &record = recordOf(target);
  switch (member) {
    case 1: return setText(result, item(10, 64)), 1;
    case 2: return setText(result, systemText("TAVRIX_SYSTEM_FUNCTION_TYPE")), 1;
    case 3: {
      const std::string model = systemText("TAVRIX_SYSTEM_STB_MODEL");
      setText(result, model.empty() ? itemByLength(46, 32) : model);
      return 1;
    }
    case 4:
    case 5: return setText(result, itemByLength(12, 32)), 1;
    case 6: return setText(result, std::string(record.powerOnTime, strnlen(record.powerOnTime, kPowerTimeSize))), 1;
    case 7: return setText(result, std::string(record.powerOffTime, strnlen(record.powerOffTime, kPowerTimeSize))), 1;
    case 8: {
      char module[TAVRIX_FRONT_PANEL_MODULE_SIZE + 1] = {};
      panel(TAVRIX_FRONT_PANEL_GET_MODULE, module);
      return setText(result, module), 1;
    }
    case 9: return setText(result, "stb_powerState"), 1;
    case 10: return setText(result, item(37, 32)), 1;
    case 11: return setText(result, item(22, 32)), 1;
    default: return 0;
  }
}

int JSSTBObject_fPutProperty(JSBridgeValue *, JS3CallTarget *target, int member, int, JSBridgeValue *value) {
  if (!target || !target->instance || !value || (member != 6 && member != 7)) return 0;
  setPowerTime(recordOf(target), member == 6, *value);
  return 1;
}

int JSSTBObject_fInvokeMethod(JSBridgeValue *, JS3CallTarget *target, int member, int argumentCount,
                              JSBridgeValue *arguments, JSBridgeValue *result) {
  if (!target || !target->instance) return 0;
  StbRecord &record = recordOf(target);
  const int count = arguments ? argumentCount : 0;
  switch (member) {
    case 12: return setNumber(result, sdk_os_system_reboot(intArgument(count, arguments, 0))), 1;
    case 13: return setText(result, "reflash"), 1;
    case 14: return frontPanel(record, count, arguments);
    case 15: return statusLight(record, count, arguments), 1;
    case 16: return savePowerTimes(record), 1;
    case 17: return setFlashRule(record, count, arguments), 1;
    default:
      T3JS_LOG(7, "[APP][JS_API]Unknown method for 'STB'\n");
      return 0;
  }
}

}  // extern "C"
