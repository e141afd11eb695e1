// The volume module: the "volume" table over the DVB core's user settings, the settings store
// and the AV manager's audio device.
//
// Threads: callers' threads. g_lock guards only the module record (the "dvbcore" table kept at
// start); every call out (the DVB core, the settings store, the AV manager, the configuration)
// runs without it, so no lock order with those modules arises.
#include "volume.h"

#include "avmgr.h"
#include "configure.h"
#include "dvbcore_interface.h"
#include "sdk_module.h"
#include "sdk_print.h"
#include "storage_manager.h"

#include <strings.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#define VOLUME_LOG(level, ...) SDK_LOG("debug-volume-level", (level), __VA_ARGS__)

// The local media player's property call, when that module is linked.
extern "C" int local_avplayer_setprop(int property, intptr_t value, void *reserved) __attribute__((weak));

namespace {

// "dvbcore" slots of the user settings, in the DVB core's generic slot form.
constexpr int kSlotSetProperty = 72, kSlotGetProperty = 73, kSlotGetVolume = 74, kSlotSetVolume = 75;
constexpr int kPropertyMute = 14;
using DvbSlot = uintptr_t (*)(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t);

// AV manager: the audio device is the sample of window type 5.
constexpr int kAudioWindowType = 5;
constexpr int kIoctlSetMute = 42, kIoctlSetVolume = 44, kIoctlGetVolume = 58, kIoctlStatus = 137;

// Configuration items, and what they hold when there is no configuration.
constexpr int kItemVolumeControl = 27, kItemMuteControl = 28, kItemVolumeStep = 249, kItemUnmuteOnChange = 263;
constexpr int kDefaultStep = 5, kDefaultUnmute = 1;

constexpr int kLocalPlayerMute = 42;

const char kStoreVolume[] = "Volume";
const char kStoreMute[] = "Mute";

struct VolumeModule {
  void **dvbcore = nullptr;  // looked up at start
};

std::mutex g_lock;
std::unique_ptr<VolumeModule> g_module;

const VolumeInterface kTable = {volume_control, volume_set_vol, volume_get_vol, volume_get_mute};

int clampVolume(int value) { return value < 0 ? 0 : value > 100 ? 100 : value; }

// The user-settings slot, or null while the DVB core does not serve it. The real table's user
// slots are seams that answer 0 until the users module fills them: those count as absent.
DvbSlot userSlot(int slot) {
  void **table = nullptr;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    table = g_module ? g_module->dvbcore : nullptr;
  }
  if (!table || !table[slot]) return nullptr;
  if (table == const_cast<void **>(DvbCoreInterface) && !dvbcore_lateSlotFilled(slot)) return nullptr;
  return reinterpret_cast<DvbSlot>(table[slot]);
}

int storedInt(const char *name) {
  int32_t value = 0;
  return StorageManager_getValue2(name, &value) ? value : 0;
}

// ---- The user's volume and mute flag ----------------------------------------------------------

int userVolume() {
  if (DvbSlot get = userSlot(kSlotGetVolume)) return static_cast<int>(get(0, 0, 0, 0, 0, 0));
  return storedInt(kStoreVolume);
}

void setUserVolume(int value) {
  if (DvbSlot set = userSlot(kSlotSetVolume)) {
    set(0, 0, 0, static_cast<uintptr_t>(value), 0, 0);
    return;
  }
  StorageManager_setValue2(kStoreVolume, STORAGE_TYPE_INT, value);
}

int userMute() {
  if (DvbSlot get = userSlot(kSlotGetProperty)) {
    int32_t mute = 0;
    get(0, kPropertyMute, reinterpret_cast<uintptr_t>(&mute), 0, 0, 0);
    return mute;
  }
  return storedInt(kStoreMute);
}

void setUserMute(int mute) {
  if (DvbSlot set = userSlot(kSlotSetProperty)) {
    set(0, kPropertyMute, static_cast<uintptr_t>(mute), 0, 0, 0);
    return;
  }
  StorageManager_setValue2(kStoreMute, STORAGE_TYPE_INT, mute);
}

// ---- The audio device ---------------------------------------------------------------------------

// Sends one command to the audio sample; without "avmgr" nothing is sent and -1 answered.
int deviceIoctl(int command, uintptr_t argument) {
  const auto *av = static_cast<const AvmgrInterface *>(sdk_getModuleOps("avmgr"));
  if (!av || !av->getHandle || !av->getSample || !av->ioctl) return -1;
  const int sample = av->getSample(av->getHandle(), kAudioWindowType);
  return av->ioctl(sample, command, argument);
}

int deviceRead(int command) {
  uint32_t word = 0;
  deviceIoctl(command, reinterpret_cast<uintptr_t>(&word));
  return static_cast<int>(word);
}

void localPlayerMute(int mute) {
  static std::atomic<bool> told{false};
  if (local_avplayer_setprop) {
    local_avplayer_setprop(kLocalPlayerMute, mute, nullptr);
  } else if (!told.exchange(true)) {
    VOLUME_LOG(7, "[volume] local_avplayer_setprop absent\n");
  }
}

int configItem(int id, int fallback) {
  int32_t value = fallback;
  if (Configure_getValue(Configure_getApi(), id, &value) != 0) return fallback;
  return value;
}

void resume() {
  deviceIoctl(kIoctlSetMute, 0);
  setUserMute(0);
  localPlayerMute(0);
}

void toggleMute() {
  const int mute = userMute() ? 0 : 1;
  setUserMute(mute);
  deviceIoctl(kIoctlSetMute, static_cast<uintptr_t>(mute));
  localPlayerMute(mute);
}

void step(const char *controller, bool up) {
  const int volumeControl = configItem(kItemVolumeControl, 0);
  const int muteControl = configItem(kItemMuteControl, 0);
  VOLUME_LOG(7, "Volume config: %d\n", volumeControl);
  VOLUME_LOG(7, "Mute config: %d\n", muteControl);
  int stepSize = configItem(kItemVolumeStep, kDefaultStep);
  VOLUME_LOG(7, "[hrf] check_for_volume_step_config volumeStep = %d .\n", stepSize);
  stepSize = clampVolume(stepSize);
  VOLUME_LOG(7, "[hrf] check_for_volume_step_config volumeStep = %d .\n", stepSize);
  const int current = volume_get_vol(VOLUME_TYPE_USER);
  const int status = deviceRead(kIoctlStatus);
  VOLUME_LOG(7, "[volume_control] controler = %s,vol_control = %d,mute_control = %d,volume_step = %d, status = %d\n",
             controller, volumeControl, muteControl, stepSize, status);
  const int volume = clampVolume(up ? current + stepSize : current - stepSize);
  VOLUME_LOG(7, "[app_module]volume volume_control curVolume = %d\n", volume);
  if (configItem(kItemUnmuteOnChange, kDefaultUnmute) != 0) resume();
  volume_set_vol(VOLUME_TYPE_USER, volume);
}

}  // namespace

extern "C" {

int Volume_initialize(void) {
  std::lock_guard<std::mutex> guard(g_lock);
  if (g_module) return 1;
  g_module = std::make_unique<VolumeModule>();
  SdkModule record{};
  record.instance = g_module.get();
  record.table = const_cast<VolumeInterface *>(&kTable);
  sdk_registerModule("volume", &record);
  return 1;
}

int Volume_start(void) {
  bool storeRoad = false;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    if (!g_module) return 0;
    g_module->dvbcore = static_cast<void **>(sdk_getModuleOps("dvbcore"));
  }
  storeRoad = userSlot(kSlotGetProperty) == nullptr;
  // The DVB core's users bring their mute state back with them; the stored flag of the
  // settings store is applied here, so a box muted before a restart comes up muted.
  if (storeRoad && storedInt(kStoreMute)) deviceIoctl(kIoctlSetMute, 1);
  return 1;
}

int Volume_stop(void) { return 0; }

int Volume_finalize(void) {
  std::lock_guard<std::mutex> guard(g_lock);
  if (!g_module) return 0;
  sdk_unregisterModule("volume");
  g_module.reset();
  return 0;
}

int volume_control(const char *controller) {
  if (!controller) return 0;
  VOLUME_LOG(7, "[volume_control] controler = '%s' \n", controller);
  if (strcasecmp(controller, "mute") == 0)
    toggleMute();
  else if (strcasecmp(controller, "resume") == 0)
    resume();
  else if ((controller[0] == '+' || controller[0] == '-') && controller[1] == '\0')
    step(controller, controller[0] == '+');
  return 0;
}

int volume_set_vol(int type, int value) {
  // The clock's low 32 bits: enough to order the lines of one call.
  const int low = static_cast<int>(sdk_time_getMs() & 0xFFFFFFFF);
  VOLUME_LOG(7, "[volume_set_vol] type=0x%x  set value = %d tm = %d in\n", type, value, low);
  value = clampVolume(value);
  if (type & VOLUME_TYPE_UNMUTE) resume();
  switch (type & 0xFF) {
    case VOLUME_TYPE_DEVICE:
      break;
    case VOLUME_TYPE_STORAGE:
      VOLUME_LOG(7, "volume_set_vol StorageManager_setValue2 in \n");
      StorageManager_setValue2(kStoreVolume, STORAGE_TYPE_INT, value);
      VOLUME_LOG(7, "volume_set_vol StorageManager_setValue2 out \n");
      break;
    default:
      VOLUME_LOG(7, "volume_set_vol StorageManager_setValue2 00 in \n");
      setUserVolume(value);
      VOLUME_LOG(7, "volume_set_vol StorageManager_setValue2 00 out \n");
      break;
  }
  VOLUME_LOG(7, "[volume_set_vol] type=0x%x  set value = %d tm = %d mid \n", type, value, low);
  deviceIoctl(kIoctlSetVolume, static_cast<uintptr_t>(value));
  VOLUME_LOG(7, "[volume_set_vol] type=0x%x  set value = %d tm = %d out\n", type, value, low);
  return 0;
}

int volume_get_vol(int type) {
  int value = 0;
  switch (type) {
    case VOLUME_TYPE_DEVICE:
      value = deviceRead(kIoctlGetVolume);
      VOLUME_LOG(7, "[volume_get_vol]\tget device value = %d\n", value);
      break;
    case VOLUME_TYPE_STORAGE:
      value = storedInt(kStoreVolume);
      VOLUME_LOG(7, "[volume_get_vol]\tget storage value = %d\n", value);
      break;
    default:
      value = userVolume();
      VOLUME_LOG(7, "[volume_get_vol]\tget dvb value = %d\n", value);
      break;
  }
  return value;
}

int volume_get_mute(void) {
  const int mute = userMute();
  VOLUME_LOG(7, "[volume_get_mute]  mute=%d \n", mute);
  return mute;
}

}  // extern "C"
