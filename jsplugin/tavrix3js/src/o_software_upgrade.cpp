// The class "upgrade" (slot 26): software.upgrade. It decides what to hand to the platform
// loader and when: the broadcast upgrade of the loader record (at once or after a delay), one
// forced with the page's own parameters (compel), the operator-3 descriptor with its
// receivability check on the main and the redundant frequency, the reboot into an IP upgrade,
// the IP upgrade manager of the "loader" table, a local file, the loader's own check, a tune to
// look for an upgrade and the daily upgrade time. Outcomes reach pages as system events.
//
// Threads: page calls run on the script thread, the timer callbacks on the SDK timer thread and
// upgrade_cdt_parse on the SI manager's thread. The state's counters and flags are atomics.
// The acquisition step (choosing the frequency, starting or stopping a request, counting the
// retries, claiming the hand-over) runs under g_acquisition; under it the only calls out are
// PrivateDataRequest_start/_setParam/_stop (a request may answer at once on the caller's thread,
// hence a recursive lock). The loader record, the platform loader and the event post are always
// called with the lock released.
#include "tavrix3js.h"
#include "tavrix3js_internal.h"

#include "dvb_loader.h"
#include "dvb_monitor.h"
#include "dvb_si.h"
#include "dvb_si_private.h"
#include "dvbc_neighbours.h"
#include "o_software_upgrade_text.h"
#include "dvbcore_mem.h"
#include "sdk_module.h"
#include "sdk_os.h"
#include "sdk_time.h"
#include "sdk_timer.h"
#include "storage_manager.h"

#include <strings.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

namespace {

using namespace tavrix3js;

// ---- Member ids (those of the static member tables' class Upgrade) ----

enum : int {
  SOFTWARE_UPGRADE_PROP_mode = 1,
  SOFTWARE_UPGRADE_PROP_password = 2,
  SOFTWARE_UPGRADE_PROP_port = 3,
  SOFTWARE_UPGRADE_PROP_server = 4,
  SOFTWARE_UPGRADE_PROP_confirmMode = 5,
  SOFTWARE_UPGRADE_PROP_userName = 6,
  SOFTWARE_UPGRADE_PROP_fileSize = 7,
  SOFTWARE_UPGRADE_PROP_progress = 9,
  SOFTWARE_UPGRADE_PROP_standbyFlag = 10,
  SOFTWARE_UPGRADE_PROP_searchFlag = 11,
  SOFTWARE_UPGRADE_PROP_upgradeFlag = 12,
  SOFTWARE_UPGRADE_PROP_upgradeFile = 14,
  SOFTWARE_UPGRADE_PROP_acsServerIP = 15,
  SOFTWARE_UPGRADE_PROP_acsServerPort = 16,
  SOFTWARE_UPGRADE_PROP_setTime = 17,
  SOFTWARE_UPGRADE_METHOD_start = 18,
  SOFTWARE_UPGRADE_METHOD_manualInput = 19,
  SOFTWARE_UPGRADE_METHOD_cancel = 20,
  SOFTWARE_UPGRADE_METHOD_compel = 21,
  SOFTWARE_UPGRADE_METHOD_setDelayTime = 24,
  SOFTWARE_UPGRADE_METHOD_setType = 25,
  SOFTWARE_UPGRADE_METHOD_checkUpgrade = 26,
  SOFTWARE_UPGRADE_METHOD_requestLoaderInfo = 27,
  SOFTWARE_UPGRADE_METHOD_check = 28,
};

// ---- Codes ----

constexpr int kSystemEvent = 0x8006;
constexpr int kControlPostSlot = 1;
constexpr int kStandbySlot = 8;
constexpr int kLoaderStartSlot = 7;

// The events of this object: code and the occasion (the parameter is given where posted).
enum : int {
  kEventForcedUpgrade = 8380,   // check: the loader reports a forced upgrade
  kEventUpgrade = 8381,         // check: the loader reports an upgrade; compel stored its values
  kEventStarted = 8382,         // start: the loader accepted the upgrade
  kEventNotStarted = 8383,      // start refused (loader result), 900 no tuning, 901 window ended
  kEventCheckFailed = 8386,     // check: the loader's result was 0 or negative
  kEventRebootRequested = 5722, // IP upgrade: reboot requested
  kEventRebootFailed = 5723,    // IP upgrade: the reboot request failed
};
constexpr int kNoTuningParameters = 900;
constexpr int kAcquisitionWindowEnded = 901;

// Operators with behaviour of their own.
constexpr int kOperatorNoDescriptorA = 1;
constexpr int kOperatorCheck = 2;
constexpr int kOperatorOwnDescriptor = 3;
constexpr int kOperatorNoDescriptorB = 31;
constexpr int kOperatorDct = 35;

// Loader record properties.
enum : int {
  kLoaderDescriptor = 1,
  kLoaderUpgradeMode = 3,
  kLoaderSourceKind = 9,
  kLoaderHandled = 10,
  kLoaderTuneParams = 11,
  kLoaderCheckRequested = 12,
};

// DVB module values of the manual parameters, in the order compel matches their keys.
constexpr int kManualFlag = 24;

struct Modulation {
  std::string_view name;
  uint8_t code;
};
constexpr Modulation kModulations[] = {{"16-QAM", 1}, {"32-QAM", 2},  {"64-QAM", 3},  {"128-QAM", 4},  {"256-QAM", 5},
                                       {"QPSK", 6},   {"8PSK", 7},    {"512-QAM", 8}, {"1024-QAM", 9}};
// compel reads the modulation by prefix over the QAM names only.
constexpr uint8_t kDefaultModulation = 3;

// SI manager commands and properties.
constexpr int kSiRefuseUpgrade = 1079;
constexpr uintptr_t kRefuseUpgradeParam = 0xABCD;
constexpr int kSiLockKeys = 1040;
constexpr int kSiSearchState = 515;
constexpr int kSiMonitorManager = 582;
constexpr int kMonitorMessage = 256;
constexpr int kMonitorStartLoader = 9;
constexpr int kMonitorConfirmMode = 5;
constexpr int kDctProperty = 8;

// Private-data request of the acquisition.
constexpr int kRequestKind = 1;
constexpr uint8_t kRequestTableId = 255;
constexpr int kParamBufferSize = 2, kParamBufferValue = 1024;
constexpr int kParamOnce = 5, kParamOnceValue = 1;
constexpr int kParamTimeout = 1, kParamTimeoutMs = 15000;
constexpr int kMaxRetries = 4;  // retries while the count is at most this: six requests in all
constexpr float kAcquisitionWindowSeconds = 30.0F;

// The descriptor.

constexpr int kFrontPanelLoaderRecord = 5;
constexpr int kItemStbId = 12, kItemStandby = 54, kItemSearch = 55, kItemUpgradeTime = 92, kItemCheck = 93;
constexpr char kTimeSetting[] = "upgrade_timer";
constexpr char kFileSetting[] = "LoaderFileURL";
constexpr int kThreeOClock = 10800;

std::recursive_mutex g_acquisition;

SoftwareUpgradeState &state() { return softwareBlock().upgrade; }

// The loader record's announcement: a copy from the dvbcore heap, freed here.
struct Descriptor {
  uint8_t *buffer = nullptr;
  uint32_t length = 0;
  Descriptor() = default;
  Descriptor(const Descriptor &) = delete;
  Descriptor &operator=(const Descriptor &) = delete;
  ~Descriptor() {
    if (buffer) DVBC_FREE(buffer);
  }
  void read() {
    std::array<uint8_t, sizeof(void *) + sizeof(uint32_t)> out{};
    DvbLoader_getProperty(nullptr, kLoaderDescriptor, out.data());
    std::memcpy(&buffer, out.data(), sizeof buffer);
    std::memcpy(&length, out.data() + sizeof buffer, sizeof length);
    if (!buffer) length = 0;
  }
};

void setLoaderFlag(int id) { DvbLoader_setProperty(nullptr, id, 1); }

bool manualParameters() {
  int32_t flag = 0;
  ModuleDvb_getValue(kManualFlag, &flag);
  return flag != 0;
}

void *monitorManager() {
  void *manager = nullptr;
  if (DvbSiManager *si = DvbSiManager_getHandle()) DvbSiManager_getProperty(si, kSiMonitorManager, &manager);
  return manager;
}

int startTimer(float seconds, SetTimerCallback callback) {
  SetTimerRequest request{};
  request.repeat = 1;
  request.callback = callback;
  return uvo_set_timer(seconds, &request);
}

void killTimer(uintptr_t id) { uvo_kill_timer(static_cast<int>(id & 0xFFFFu)); }

std::string argumentText(const JSBridgeValue &value) { return value.text ? std::string(value.text) : std::string(); }


std::string cut(const std::string &text, size_t most) { return text.size() > most ? text.substr(0, most) : text; }

int32_t storedTime() {
  int32_t seconds = 0;
  StorageManager_getValue2(kTimeSetting, &seconds);
  return seconds;
}

// ---- Acquisition (under g_acquisition) ----

// A request on `frequency` with the state's tuning; its id becomes the pending id.
void requestOn(uint32_t frequency, bool retry) {
  SoftwareUpgradeState &s = state();
  const int id = PrivateDataRequest_start(kRequestKind, static_cast<int32_t>(frequency), static_cast<int32_t>(s.symbolRate.load()),
                                          s.modulation.load(), s.pid.load(), kRequestTableId, &s, upgrade_cdt_parse);
  s.pendingId.store(static_cast<uint32_t>(id));
  T3JS_LOG(7, "[APP][JS_API][upgrade acquisition] request %d on frequency 0x%x\n", id, frequency);
  if (retry) {
    PrivateDataRequest_setParam(id, kParamBufferSize, kParamBufferValue);
    PrivateDataRequest_setParam(id, kParamTimeout, kParamTimeoutMs);
    PrivateDataRequest_setParam(id, kParamOnce, kParamOnceValue);
  } else {
    PrivateDataRequest_setParam(id, kParamBufferSize, kParamBufferValue);
    PrivateDataRequest_setParam(id, kParamOnce, kParamOnceValue);
    PrivateDataRequest_setParam(id, kParamTimeout, kParamTimeoutMs);
  }
}

void postResult(int result) {
  if (result != 0)
    software_upgrade_post_event(0, kEventNotStarted, result);
  else
    software_upgrade_post_event(0, kEventStarted, 0);
}

// ---- start with one integer: the broadcast upgrade ----

int startBroadcast(int n) {
  SoftwareUpgradeState &s = state();
  const int op = operatorCode();
  T3JS_LOG(7, "[APP][JS_API]upgrade start.............\n");
  if (op == kOperatorDct) {
    DvbMonitorMgr_setProperty(kDctProperty, 1);
    return 1;
  }
  Descriptor d;
  if (manualParameters()) {
    T3JS_LOG(7, "[APP][JS_API][start]  use back door way..!\n");
  } else if (op != kOperatorNoDescriptorA && op != kOperatorNoDescriptorB) {
    d.read();
    if (!d.buffer || d.length == 0) {
      uint8_t kind = 0;
      DvbLoader_getProperty(nullptr, kLoaderSourceKind, &kind);
      T3JS_LOG(7, "[APP][JS_API][start]  buf=0x%x, len=%d type = %d\n",
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(d.buffer)), static_cast<int>(d.length), kind);
      setLoaderFlag(kLoaderHandled);
      return 0;
    }
  }
  if (auto *standby = static_cast<void *const *>(sdk_getModuleOps("STANDBY")); standby && standby[kStandbySlot])
    reinterpret_cast<int (*)(void)>(standby[kStandbySlot])();

  if (op == kOperatorOwnDescriptor) {
    upgrade_cdt_desc_decode(&s, d.buffer, static_cast<int>(d.length));
    const uint32_t main = s.mainFrequency.load(), redundant = s.redundantFrequency.load();
    if ((main == 0 && redundant == 0) || s.symbolRate.load() == 0 || s.modulation.load() == 0) {
      software_upgrade_post_event(0, kEventNotStarted, kNoTuningParameters);
      return 0;
    }
    if (main == 0 || redundant == 0) {
      const int32_t params[4] = {static_cast<int32_t>(main ? main : redundant), static_cast<int32_t>(s.symbolRate.load()),
                                 s.modulation.load(), s.pid.load()};
      DvbLoader_setProperty(nullptr, kLoaderTuneParams, reinterpret_cast<uintptr_t>(params));
      T3JS_LOG(7, "[APP][JS_API]tavrix_upgrade_start exec............\n");
      const int r = tavrix_upgrade_start(d.buffer, static_cast<int>(d.length));
      T3JS_LOG(7, "[APP][JS_API]tavrix_upgrade_start  ret = %d ............\n", r);
      return 1;
    }
    {
      std::lock_guard<std::recursive_mutex> lock(g_acquisition);
      s.acquisitionStart.store(sdk_time_getMs());
      s.retryCount.store(0);
      requestOn(main, false);
    }
    startTimer(kAcquisitionWindowSeconds, upgrade_notify_callback);
    return 1;
  }

  if (n != 0) {
    s.pendingId.store(static_cast<uint32_t>(startTimer(static_cast<float>(n), upgrade_notify_callback)));
    return 1;
  }
  DvbLoaderBuffer record{d.buffer, static_cast<int32_t>(d.length)};
  tavrix_porting_front_panel_ioctl(kFrontPanelLoaderRecord, &record);
  T3JS_LOG(7, "[APP][JS_API][LOADER]  software.upgrade.start(%d) ...\n", n);
  const int r = tavrix_upgrade_start(d.buffer, static_cast<int>(d.length));
  setLoaderFlag(kLoaderHandled);
  postResult(r);
  return r == 0 ? 1 : 0;
}

// ---- start with (integer, text): reboot into the IP upgrade, or a local file ----

void startRebootOrFile(int n, const std::string &text) {
  T3JS_LOG(7, "[APP][JS_API][JSSOFTWARE] Call SOFTWARE_UPGRADE_METHOD_start: %s!\n", text.c_str());
  if (n >= 0 && strcasecmp(text.c_str(), "IPTV") == 0)
    startTimer(static_cast<float>(n), upgrade_iploader_reboot_callback);
  else
    T3JS_LOG(4, "[APP][JS_API][JSSOFTWARE] Call SOFTWARE_UPGRADE_METHOD_start failed!\n");
  if (n >= 0 && strncasecmp(text.c_str(), "file:", 5) == 0) {
    StorageManager_setValue2(kFileSetting, STORAGE_TYPE_STRING, reinterpret_cast<intptr_t>(text.c_str()));
    startTimer(static_cast<float>(n), upgrade_local_file_start_callback);
  }
}

// ---- start with (text, integer): the IP upgrade manager ----

void startIpManager(const std::string &text, int n) {
  if (strncasecmp(text.c_str(), "IPTV", 4) != 0) {
    T3JS_LOG(4, "[APP][JS_API][SOFTWARE_UPGRADE_METHOD_start] param is error...........................\n");
    return;
  }
  T3JS_LOG(7,
           "[APP][JS_API][SOFTWARE_UPGRADE_METHOD_start] AppUpgradeMgr_Start...http_mode  =%d........................\n",
           n);
  if (auto *loader = static_cast<void *const *>(software_get_loader_api()); loader && loader[kLoaderStartSlot])
    reinterpret_cast<int (*)(int, int)>(loader[kLoaderStartSlot])(0, 1);
}

// ---- compel ----

void compel(const std::string &text) {
  T3JS_LOG(7, "[APP][JS_API][compel]  '%s'. \n", text.c_str());
  std::vector<std::string> unknown;
  for (const CompelValue &v : upgradeParseCompel(text, &unknown))
    ModuleDvb_setValue(nullptr, v.key, static_cast<uintptr_t>(static_cast<uint32_t>(v.number)));
  for (const std::string &token : unknown) {
    T3JS_LOG(4, "[APP][JS_API]unknown param '%s' \n", token.c_str());
    T3JS_LOG(4, "assert failed! ");
    T3JS_LOG(4, "[APP][JS_API]ERROR!skip  unknown!\n");
  }
  ModuleDvb_setValue(nullptr, kManualFlag, 1);
  software_upgrade_post_event(0, kEventUpgrade, 0);
}

// ---- cancel, checkUpgrade, check, setTime ----

void cancel() {
  SoftwareUpgradeState &s = state();
  if (const uint32_t pending = s.pendingId.exchange(0); pending != 0) uvo_kill_timer(static_cast<int>(pending));
  setLoaderFlag(kLoaderHandled);
  DvbSiManager_ioctl(DvbSiManager_getHandle(), kSiRefuseUpgrade, kRefuseUpgradeParam);
  T3JS_LOG(7, "[APP][JS_API][cancel] This interface have not implement ! \n");
}

int checkUpgrade(int frequency, int symbolRate, const std::string &modulationText) {
  const std::string name = cut(modulationText, 49);
  uint8_t modulation = kDefaultModulation;
  for (const Modulation &m : kModulations)
    if (name == m.name) modulation = m.code;
  DvbSiManager *si = DvbSiManager_getHandle();
  int32_t searching = 0;
  if (si) DvbSiManager_getProperty(si, kSiSearchState, &searching);
  if (searching != 0) {
    T3JS_LOG(4, "[APP][JS_API][JSSOFTWARE] Call _checkUpgrade failed!\n");
    return 0;
  }
  setLoaderFlag(kLoaderCheckRequested);
  DvbSiManager_ioctl(si, kSiLockKeys, 1);
  if (!si) return 0;
  return DvbSiManager_tune(si, upgradeToBcd(static_cast<uint32_t>(frequency)), upgradeToBcd(static_cast<uint32_t>(symbolRate)), modulation,
                           nullptr);
}

int check(int argumentCount, const JSBridgeValue *arguments) {
  if (operatorCode() != kOperatorCheck) {
    if (argumentCount == 1 && isString(arguments[0])) {
      const std::string text = argumentText(arguments[0]);
      if (!text.empty()) {
        T3JS_LOG(7, "[APP][JS_API][JSSOFTWARE] Call _check:%s!\n", text.c_str());
        tavrix_upgrade_check(text.c_str(), static_cast<int>(text.size()));
      }
    }
    return 0;
  }
  Descriptor d;
  d.read();
  tavrix_porting_system_set_info(kItemCheck, "2", 2 + 1);  // the terminating zero included
  if (!d.buffer || d.length == 0) {
    DvbMonitorMgr_postMessage(monitorManager(), kMonitorMessage, kMonitorStartLoader, 0, 1);
    T3JS_LOG(7, "[APP][JS_API][upgrade.check] start monitor loader\n");
    return 0;
  }
  const int r = tavrix_upgrade_check(d.buffer, static_cast<int>(d.length));
  T3JS_LOG(7, "[tavrix_upgrade_check] return value is %d\n", r);
  if (r <= 0) {
    software_upgrade_post_event(0, kEventCheckFailed, 0);
    T3JS_LOG(4, "[APP][JS_API][upgrade.check] message value = %d ,laoder falied!!!\n", r);
    return 1;
  }
  T3JS_LOG(7, "[sorftware.upgrade.check] send message DVB_MESSAGE_UPGRADE_NOTIFY,ret(%d),psiManager(%x)\n", r,
           static_cast<unsigned>(reinterpret_cast<uintptr_t>(DvbSiManager_getHandle())));
  if (r == 1) software_upgrade_post_event(0, kEventUpgrade, 0);
  if (r == 2) software_upgrade_post_event(0, kEventForcedUpgrade, 0);
  return 1;
}

void setTime(const std::string &value) {
  T3JS_LOG(7, "[APP][JS_API][SET TIME] upgrade start time = %s\n", value.c_str());
  // The setting holds 32 bits: a larger time is kept at its end of the range, not wrapped.
  int64_t seconds = std::clamp<int64_t>(upgradeParseTime(value), INT32_MIN, INT32_MAX);
  StorageManager_setValue2(kTimeSetting, STORAGE_TYPE_INT, static_cast<intptr_t>(static_cast<int32_t>(seconds)));
  if (operatorCode() == kOperatorCheck && seconds == kThreeOClock) {
    const std::string id = cut(item(kItemStbId, 32), 31);
    T3JS_LOG(7, "[software.upgrade.setTime]  get stbid = %s.\n", id.c_str());
    const int64_t k = std::strtoll(id.substr(id.size() > 6 ? id.size() - 6 : 0).c_str(), nullptr, 10);
    seconds += (k % 720) * 10;
  }
  const std::string ms = std::to_string(seconds * 1000);
  tavrix_porting_system_set_info(kItemUpgradeTime, ms.c_str(), static_cast<int>(ms.size()));
}

void copyField(char *field, size_t room, const JSBridgeValue *value) {
  if (!value || !isString(*value)) return;
  const std::string text = argumentText(*value);
  if (text.empty()) return;
  const size_t n = std::min(text.size(), room - 1);
  std::memcpy(field, text.data(), n);
  field[n] = '\0';
}

}  // namespace

extern "C" {

int jsclient_define_software_upgrade(JSBridgeValue *ctx, JSBridgeValue *out) {
  static JS3ClassDescriptor descriptor;
  return defineClass(ctx, "upgrade", descriptor,
                     {JSSoftwareUpgradeObject_fGetProperty, JSSoftwareUpgradeObject_fPutProperty,
                      JSSoftwareUpgradeObject_fInvokeMethod, constructRecord<432>, JSSoftwareUpgradeObject_fMark},
                     out, 28);
}

int jsclient_init_software_upgrade(JSBridgeValue *ctx, void *record, JSBridgeValue *out) {
  return memberObject(ctx, "upgrade", record, out);
}

int JSSoftwareUpgradeObject_fMark(JSBridgeValue *ctx, uintptr_t instance) { return markRecord(ctx, instance); }

int JSSoftwareUpgradeObject_fGetProperty(JSBridgeValue *, JS3CallTarget *target, int member, int, JSBridgeValue *result) {
  if (!target || !target->instance) return 0;
  switch (member) {
    case SOFTWARE_UPGRADE_PROP_mode: {
      int32_t mode = 0;
      DvbLoader_getProperty(nullptr, kLoaderUpgradeMode, &mode);
      return setNumber(result, mode), 1;
    }
    case SOFTWARE_UPGRADE_PROP_password:
    case SOFTWARE_UPGRADE_PROP_server:
    case SOFTWARE_UPGRADE_PROP_userName: return setText(result, ""), 1;
    case SOFTWARE_UPGRADE_PROP_port: return setNumber(result, 0), 1;
    case SOFTWARE_UPGRADE_PROP_confirmMode: {
      int32_t value = 0;
      return setNumber(result, DvbMonitorMgr_ioctl(monitorManager(), kMonitorConfirmMode, &value)), 1;
    }
    case SOFTWARE_UPGRADE_PROP_standbyFlag: return setNumber(result, hexNumber(item(kItemStandby, 32))), 1;
    case SOFTWARE_UPGRADE_PROP_searchFlag: return setNumber(result, hexNumber(item(kItemSearch, 32))), 1;
    case SOFTWARE_UPGRADE_PROP_upgradeFile: return jsbridge_value_clear(result), 1;
    case SOFTWARE_UPGRADE_PROP_setTime: return setText(result, std::to_string(static_cast<int64_t>(storedTime()) * 1000)), 1;
    default: return 0;  // fileSize, progress, upgradeFlag, acsServerIP/Port: undefined
  }
}

int JSSoftwareUpgradeObject_fPutProperty(JSBridgeValue *, JS3CallTarget *target, int member, int, JSBridgeValue *value) {
  if (!target || !target->instance) return 0;
  SoftwareUpgradeState &s = state();
  switch (member) {
    case SOFTWARE_UPGRADE_PROP_mode:
    case SOFTWARE_UPGRADE_PROP_port:
    case SOFTWARE_UPGRADE_PROP_server:
    case SOFTWARE_UPGRADE_PROP_fileSize: return 1;
    case SOFTWARE_UPGRADE_PROP_password: return copyField(s.password, sizeof s.password, value), 1;
    case SOFTWARE_UPGRADE_PROP_userName: return copyField(s.userName, sizeof s.userName, value), 1;
    case SOFTWARE_UPGRADE_PROP_upgradeFile: return value && isString(*value) ? 1 : 0;
    case SOFTWARE_UPGRADE_PROP_setTime:
      if (value && isString(*value)) setTime(argumentText(*value));
      return 1;
    default: return 0;
  }
}

int JSSoftwareUpgradeObject_fInvokeMethod(JSBridgeValue *, JS3CallTarget *target, int member, int argumentCount,
                                          JSBridgeValue *arguments, JSBridgeValue *result) {
  if (!target || !target->instance) return 0;
  if (argumentCount > 0 && !arguments) argumentCount = 0;
  jsbridge_value_clear(result);  // null unless the method answers otherwise
  switch (member) {
    case SOFTWARE_UPGRADE_METHOD_start:
      if (argumentCount == 1 && isInteger(arguments[0])) {
        setNumber(result, startBroadcast(static_cast<int>(arguments[0].number)));
      } else if (argumentCount == 2 && isInteger(arguments[0]) && isString(arguments[1])) {
        startRebootOrFile(static_cast<int>(arguments[0].number), argumentText(arguments[1]));
        setNumber(result, 0);
      } else if (argumentCount == 2 && isString(arguments[0]) && isInteger(arguments[1])) {
        startIpManager(argumentText(arguments[0]), static_cast<int>(arguments[1].number));
      }
      return 1;
    case SOFTWARE_UPGRADE_METHOD_manualInput:
      if (argumentCount != 6) {
        T3JS_LOG(4, "assert failed! ");
        T3JS_LOG(4, "[APP][JS_API]ERROR![SOFTWARE_UPGRADE_METHOD_manualInput]:argc error!\n");
      }
      return 1;
    case SOFTWARE_UPGRADE_METHOD_cancel: return cancel(), 1;
    case SOFTWARE_UPGRADE_METHOD_compel:
      if (argumentCount == 1 && isString(arguments[0])) compel(argumentText(arguments[0]));
      return 1;
    case SOFTWARE_UPGRADE_METHOD_setDelayTime:
      if (argumentCount == 1 && isInteger(arguments[0])) {
        const auto seconds = static_cast<uint32_t>(arguments[0].number);
        const int id = startTimer(static_cast<float>(seconds), upgrade_notify_callback);
        T3JS_LOG(7, "[APP][JS_API][SOFTWARE_UPGRADE_METHOD_setDelayTime]  elapse=%d timer_id=0x%x \n",
                 static_cast<int>(seconds), static_cast<unsigned>(id));
      }
      return 1;
    case SOFTWARE_UPGRADE_METHOD_setType: return 0;
    case SOFTWARE_UPGRADE_METHOD_checkUpgrade:
      if (argumentCount == 3 && isInteger(arguments[0]) && isInteger(arguments[1]) && isString(arguments[2]))
        setNumber(result, checkUpgrade(static_cast<int>(arguments[0].number), static_cast<int>(arguments[1].number),
                                       argumentText(arguments[2])));
      else
        setNumber(result, 0);
      return 1;
    case SOFTWARE_UPGRADE_METHOD_requestLoaderInfo: return 1;
    case SOFTWARE_UPGRADE_METHOD_check: return setNumber(result, check(argumentCount, arguments)), 1;
    default: return 0;
  }
}

int upgrade_notify_callback(uintptr_t, int message, uintptr_t timerId, uintptr_t nowMs) {
  T3JS_LOG(7,
           "[APP][JS_API][upgrade_notify_callback]  tmnow=%d  event_id=0x%x msg=%d.  notify "
           "message='UVO_DVB_UPGRADE_DELAY_TIMEOUT'!\n",
           static_cast<int>(nowMs), static_cast<unsigned>(timerId), message);
  const int op = operatorCode();
  if (op == kOperatorOwnDescriptor) {
    software_upgrade_post_event(0, kEventNotStarted, kAcquisitionWindowEnded);
  } else {
    int r = -1;
    Descriptor d;
    d.read();
    if (d.buffer || op == kOperatorNoDescriptorA || op == kOperatorNoDescriptorB)
      r = tavrix_upgrade_start(d.buffer, static_cast<int>(d.length));
    setLoaderFlag(kLoaderHandled);
    postResult(r);
  }
  killTimer(timerId);
  return 0;
}

int upgrade_iploader_reboot_callback(uintptr_t, int, uintptr_t timerId, uintptr_t) {
  const int r = sdk_os_system_reboot(0);
  T3JS_LOG(7, "[APP][JS_API][IPLOADER]sdk_os_system_reboot\n");
  software_upgrade_post_event(0, r == 0 ? kEventRebootRequested : kEventRebootFailed, 0);
  killTimer(timerId);
  return 0;
}

int upgrade_local_file_start_callback(uintptr_t, int, uintptr_t timerId, uintptr_t) {
  const char *stored = nullptr;
  std::string url;
  if (StorageManager_getValue2(kFileSetting, &stored) == 1 && stored) url = cut(stored, 255);
  T3JS_LOG(7, "[APP][JS_API]upgrade_local_file_start_callback: %s!\n", url.c_str());
  if (!url.empty()) tavrix_upgrade_start(url.c_str(), static_cast<int>(url.size()));
  killTimer(timerId);
  return 0;
}

int upgrade_cdt_parse(void *owner, const uint8_t *, int length) {
  auto *s = static_cast<SoftwareUpgradeState *>(owner);
  if (!s) return 0;
  bool handOver = false;
  {
    std::lock_guard<std::recursive_mutex> lock(g_acquisition);
    if ((s->flags.load() & 1u) != 0 || s->retryCount.load() > kMaxRetries) return 0;
    if (length > 0) {
      // Claimed under the lock: a second section (or a late retry) hands nothing over again.
      s->flags.fetch_or(1u);
      PrivateDataRequest_stop(static_cast<int>(s->pendingId.load()));
      handOver = true;
    } else {
      const uint32_t main = s->mainFrequency.load(), redundant = s->redundantFrequency.load();
      uint32_t frequency = main ? main : redundant;
      if (main && redundant) frequency = s->retryCount.load() % 2 == 0 ? redundant : main;
      const int32_t retries = s->retryCount.load();
      s->retryCount.store(retries + 1);  // counted first: a request answering at once sees it
      requestOn(frequency, true);
    }
  }
  int r = 0;
  if (handOver) {
    Descriptor d;
    d.read();
    r = tavrix_upgrade_start(d.buffer, static_cast<int>(d.length));
    setLoaderFlag(kLoaderHandled);
  }
  T3JS_LOG(7, "[APP][JS_API][upgrade_cdt_parse] len=%d ret=%d start=%llu now=%llu\n", length, r,
           static_cast<unsigned long long>(s->acquisitionStart.load()), static_cast<unsigned long long>(sdk_time_getMs()));
  return 0;
}

int upgrade_cdt_desc_decode(void *owner, const uint8_t *buffer, int length) {
  auto *s = static_cast<SoftwareUpgradeState *>(owner);
  if (!buffer || !s) {
    T3JS_LOG(4, "assert failed! ");
    return -1;
  }
  if (length != kUpgradeDescriptorLength) {
    T3JS_LOG(4, "assert failed! ");
    T3JS_LOG(4, "[APP][JS_API]ERROR!buffer len error!\n");
  }
  const UpgradeDescriptorFields f = upgradeDecodeDescriptor(buffer, length);
  s->redundantFrequency.store(f.redundantFrequency);
  s->mainFrequency.store(f.mainFrequency);
  s->symbolRate.store(f.symbolRate);
  s->modulation.store(f.modulation);
  s->pid.store(f.pid);
  return 0;
}

int software_upgrade_post_event(int, int code, int parameter) {
  if (auto *control = static_cast<void *const *>(sdk_getControlOps()); control && control[kControlPostSlot])
    reinterpret_cast<int (*)(int, uintptr_t, uintptr_t)>(control[kControlPostSlot])(
        kSystemEvent, static_cast<uintptr_t>(code), static_cast<uintptr_t>(static_cast<intptr_t>(parameter)));
  return 1;
}

void *software_get_loader_api(void) {
  void *table = nullptr;
  return sdk_queryModule("loader", &table) == 1 ? table : nullptr;
}

}  // extern "C"
