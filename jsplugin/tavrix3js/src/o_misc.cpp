// The system object "misc" (slot 20; Tavrix.System shares it): the class definition, the
// module tables its members reach, and its properties: the time zone, the stock application's
// addresses and the other text settings, the STB object, the operator code, the background
// layer colour, the user information file and the CA message frequency.
#include "tavrix3js.h"
#include "tavrix3js_internal.h"
#include "tavrix3js_misc.h"

#include "avmgr.h"
#include "browserapp.h"
#include "dvb_si.h"
#include "dvbc_neighbours.h"
#include "loader_api.h"
#include "sdk_file.h"
#include "sdk_module.h"
#include "sdk_time.h"
#include "soundeffect_api.h"
#include "storage_manager.h"
#include "unitime.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace tavrix3js::misc {
namespace {

const SoundeffectApi *g_sound = nullptr;
const LoaderApi *g_loader = nullptr;
void *g_remote = nullptr;

template <typename T>
const T *kept(const T *&slot, const char *name) {
  if (!slot) slot = static_cast<const T *>(sdk_getModuleOps(name));
  return slot;
}

}  // namespace

const SoundeffectApi *sound() { return kept(g_sound, "soundeffect"); }
const LoaderApi *loader() { return kept(g_loader, "loader"); }
void *remoteControl() {
  if (!g_remote) g_remote = sdk_getModuleOps("RemoteCtl");
  return g_remote;
}
void lookUpTables() {
  g_sound = nullptr;
  g_loader = nullptr;
  g_remote = nullptr;
  sound();
  loader();
  remoteControl();
}
const BrowserappInterface *browserapp() {
  return static_cast<const BrowserappInterface *>(sdk_getModuleOps("browserapp"));
}

void breakpoint(const char *file, long line) {
  T3JS_LOG(4, "%s(%ld) : breakpoint!\n", file, line);
  sdk_debugBreak();
}

bool isText(const JSBridgeValue &v) { return isString(v) && v.text; }
bool isNonEmptyText(const JSBridgeValue &v) { return isText(v) && v.number > 0; }
std::string textOf(const JSBridgeValue &v) { return isText(v) ? std::string(v.text) : std::string(); }
void setNull(JSBridgeValue *result) { jsbridge_value_clear(result); }

}  // namespace tavrix3js::misc

namespace {

using namespace tavrix3js;
using namespace tavrix3js::misc;

constexpr int kZoneLimit = 43200;
constexpr int kZoneDefault = 28800;
constexpr int kOperatorCodeProperty = 616;
constexpr int kOcUpdateValue = 25;
constexpr int kIconLoadingOption = 1;
constexpr int kBackgroundWindow = 5;
constexpr int kBackgroundControl = 11;
constexpr uint32_t kOpaque = 0xFF000000u;
constexpr const char *kUserInfoFile = "user_info";
constexpr size_t kUserInfoMax = 2047;

// The text settings behind properties 2 and 5-9.
const char *textSetting(int member) {
  switch (member) {
    case 2: return "UUNumber";
    case 5: return "stock_info_url";
    case 6: return "stock_host_url";
    case 7: return "stock_uni_addr";
    case 8: return "stock_data_addr";
    case 9: return "stock_file_addr";
    default: return nullptr;
  }
}

std::string storedText(const char *name) {
  const char *value = nullptr;
  return StorageManager_getValue2(name, &value) == 1 && value ? std::string(value) : std::string();
}

// A number, or a text read as a decimal integer.
int32_t numberOrDecimal(const JSBridgeValue &v) {
  if (isText(v)) return static_cast<int32_t>(std::strtol(v.text, nullptr, 10));
  return intOf(v);
}

void putTimeZone(const JSBridgeValue &v) {
  int32_t zone = numberOrDecimal(v);
  if (zone < -kZoneLimit || zone > kZoneLimit) zone = kZoneDefault;
  const auto *clock = static_cast<const DazuvurivInterface *>(sdk_getModuleOps("Dazuvuriv"));
  if (clock && clock->setTimezone) clock->setTimezone(zone);
}

int32_t siProperty(int id) {
  int32_t value = 0;
  if (DvbSiManager *si = DvbSiManager_getHandle()) DvbSiManager_getProperty(si, id, &value);
  return value;
}

void putOperatorCode(const JSBridgeValue &v) {
  int32_t code = 0;
  if (isText(v) || isInteger(v)) {
    code = numberOrDecimal(v);
  } else {
    T3JS_MISC_BREAK();
    T3JS_LOG(4, "[APP][JS_API][MISC_PROP_operatorCode] unknown code type = %d ! \n", JSBRIDGE_VALUE_TYPE(&v));
  }
  if (DvbSiManager *si = DvbSiManager_getHandle()) DvbSiManager_setProperty(si, kOperatorCodeProperty, static_cast<uintptr_t>(code));
}

void putBackgroundColour(const JSBridgeValue &v) {
  uint32_t colour = kOpaque;
  if (isInteger(v)) {
    colour = static_cast<uint32_t>(v.number) | kOpaque;
  } else if (!isString(v)) {
    T3JS_MISC_BREAK();
    T3JS_LOG(4, "[APP][JS_API]misc.backgroundLayerColor, jstype = %d\n", JSBRIDGE_VALUE_TYPE(&v));
    return;
  }
  const auto *av = static_cast<const AvmgrInterface *>(sdk_getModuleOps("avmgr"));
  if (!av || !av->getHandle || !av->getSample || !av->displayCtl) return;
  const int sample = av->getSample(av->getHandle(), kBackgroundWindow);
  av->displayCtl(static_cast<uintptr_t>(sample), kBackgroundControl, colour);
}

// The user information file: a 32-bit length in host order, then the text.
bool readUserInfo(JSBridgeValue *result) {
  const intptr_t file = sdk_file_open(kUserInfoFile, "r");
  if (!file) {
    T3JS_LOG(4, "[APP][JS_API]open userInfo failed!!!\n");
    return false;
  }
  uint32_t length = 0;
  std::string text;
  if (sdk_file_read(file, &length, sizeof length) == static_cast<int>(sizeof length)) {
    text.resize(std::min<size_t>(length, kUserInfoMax));
    const int got = text.empty() ? 0 : sdk_file_read(file, text.data(), static_cast<int>(text.size()));
    text.resize(got > 0 ? static_cast<size_t>(got) : 0);
  }
  sdk_file_close(file);
  setText(result, std::string(text.c_str()));
  return true;
}

// Replaces the file in one step, so that a power cut leaves the old text or the new one. A
// value that is no text leaves the file empty.
void writeUserInfo(const JSBridgeValue &v) {
  std::vector<char> record;
  if (isText(v)) {
    const uint32_t length = static_cast<uint32_t>(std::strlen(v.text));
    record.resize(sizeof length + length);
    std::memcpy(record.data(), &length, sizeof length);
    std::memcpy(record.data() + sizeof length, v.text, length);
  }
  if (sdk_file_replace(kUserInfoFile, SDK_FILE_AREA_BASE, record.data(), static_cast<int>(record.size()), 0) != 0)
    T3JS_LOG(4, "[APP][JS_API]open userInfo failed!!!\n");
}

// The UTC date and time of the wall clock.
std::string utcTime() {
  const int64_t now = sdk_time_getWallClock(nullptr);
  const SdkTm *tm = sdk_gmtime(&now);
  if (!tm) return "";
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", static_cast<int>(tm->tm_year + 1900), tm->tm_mon + 1,
                tm->tm_mday, tm->tm_hour, tm->tm_min, tm->tm_sec);
  return text;
}

}  // namespace

extern "C" {

int jsclient_get_misc(JSBridgeValue *ctx, JSBridgeValue *out) {
  JS3_Util_Set_Object_Value(ctx, "misc", 0, nullptr, out);
  return 0;
}

int jsclient_get_system(JSBridgeValue *ctx, JSBridgeValue *out) { return jsclient_get_misc(ctx, out); }

int jsclient_define_misc(JSBridgeValue *ctx, JSBridgeValue *out) {
  static JS3ClassDescriptor descriptor;
  const int result = defineClass(ctx, "misc", descriptor,
                                 {JSMiscObject_fGetProperty, JSMiscObject_fPutProperty, JSMiscObject_fInvokeMethod,
                                  JSMiscObject_fConstruct3, JSMiscObject_fMark},
                                 out, TAVRIX3JS_MISC_MEMBERS);
  lookUpTables();
  return result;
}

int JSMiscObject_fConstruct3(JSBridgeValue *ctx, int flag, JSBridgeValue *parent, uintptr_t *instance,
                             JS3ClassDescriptor *descriptor, JSBridgeValue *result) {
  return constructRecord<212>(ctx, flag, parent, instance, descriptor, result);
}

int JSMiscObject_fMark(JSBridgeValue *ctx, uintptr_t instance) { return markRecord(ctx, instance); }

int JSMiscObject_fGetProperty(JSBridgeValue *ctx, JS3CallTarget *target, int member, int, JSBridgeValue *result) {
  if (!target || !target->instance) return 0;
  if (const char *name = textSetting(member)) return setText(result, storedText(name)), 1;
  switch (member) {
    case 1: return setNumber(result, sdk_getTimeZone()), 1;
    case 3:
    case 10:
    case 19: return setNull(result), 1;
    case 11: return jsclient_init_hardware_STB(ctx, &hardwareBlock().stb, result), 1;
    case 12: return setText(result, systemText("TAVRIX_SYSTEM_REVISION")), 1;
    case 13: return setText(result, systemText("TAVRIX_SYSTEM_COMPILEDATE")), 1;
    case 14:
      T3JS_LOG(7, "MISC_PROP_isHDPlatform is false\n");
      return setNull(result), 1;
    case 15: {
      int32_t on = 0;
      ModuleDvb_getValue(kOcUpdateValue, &on);
      return setNumber(result, on), 1;
    }
    case 16: return setText(result, utcTime()), 1;
    case 20: return setText(result, std::to_string(siProperty(kOperatorCodeProperty))), 1;
    case 22:
      if (!readUserInfo(result)) setNull(result);
      return 1;
    case 23: {
      int32_t frequency = 0;
      if (StorageManager_getValue2("CAMessageFrequency", &frequency) == 1 && frequency != 0)
        setNumber(result, frequency);
      else
        setNull(result);
      return 1;
    }
    default: return 0;  // 4, 17, 18, 21, 24-26 and unknown ids: undefined
  }
}

int JSMiscObject_fPutProperty(JSBridgeValue *, JS3CallTarget *target, int member, int, JSBridgeValue *value) {
  if (!target || !target->instance || !value) return 0;
  if (const char *name = textSetting(member)) {
    if (isText(*value)) StorageManager_setValue2(name, STORAGE_TYPE_STRING, reinterpret_cast<intptr_t>(value->text));
    return 1;
  }
  switch (member) {
    case 1: putTimeZone(*value); return 1;
    case 4: {
      const BrowserappInterface *app = browserapp();
      if (app && app->BrowserFrameworks_setOption)
        app->BrowserFrameworks_setOption(kIconLoadingOption, numberOrDecimal(*value) != 0 ? 1 : 0);
      return 1;
    }
    case 15: ModuleDvb_setValue(nullptr, kOcUpdateValue, intOf(*value) != 0 ? 1 : 0); return 1;
    case 20: putOperatorCode(*value); return 1;
    case 21: putBackgroundColour(*value); return 1;
    case 22: writeUserInfo(*value); return 1;
    case 23:
      if (isInteger(*value) && value->number > 0)
        StorageManager_setValue2("CAMessageFrequency", STORAGE_TYPE_INT, static_cast<int32_t>(value->number));
      return 1;
    default: return 0;  // read-only and unknown ids: refused
  }
}

}  // extern "C"
