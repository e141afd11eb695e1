// The settings store: the public settings calls, the system volume and mute, the built-in names
// and defaults, start-up and finalize of the storage module, restoring all settings, typed
// fields on host files, and further data files.
//
// Threads: start-up (ADStorage_initialize) runs on the middleware thread before the writer
// exists and stores the defaults without the lock; from the ready bit on, the public calls run
// on any thread under the store's recursive lock. The porting calls of "Volume" and "Mute" run
// before that lock is taken. The store object and its lock live for the whole process, so a
// call racing with finalize finds a store that is not ready instead of freed memory.
#include "storage_manager.h"
#include "device_manager.h"
#include "file_manager.h"
#include "file_finder.h"
#include "file_stream.h"

#include "configure.h"
#include "sdk_file.h"
#include "sdk_ini.h"
#include "sdk_module.h"
#include "sdk_print.h"
#include "storage_datafile.h"
#include "storage_format.h"
#include "storage_internal.h"
#include "storage_log.h"
#include "tavrix_porting.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <strings.h>

namespace {

using namespace storage;

constexpr int kItemOperator = 2;
constexpr int kItemTimeZone = 16;
constexpr int kItemBootFirst = 39;  // 39..46: boot channel, then backup boot channel
constexpr int kItemAspect = 53;
constexpr int kItemVolume = 250;
constexpr int kItemResolution = 264;
constexpr int kSystemVolumeItem = 210;
constexpr int kSystemMuteItem = 211;
constexpr uint32_t kModuleReady = 1u << 1;

struct StorageManagerState {
  StorageDataFile file;
  int initSetMode = 1;
  std::atomic<uint32_t> moduleFlags{0};
  McMutex secondLock = 0;
  unsigned threadCounter = 0;
};

// Made once and never freed: the writer thread and late callers may still reach it while the
// process ends.
StorageManagerState &g_store = *new StorageManagerState;
bool g_made = false;

struct ADStorageRecord {
  void *deviceManager = nullptr;
  StorageManagerState *store = nullptr;
};
ADStorageRecord *g_record = nullptr;
std::atomic<void *> g_dvbcore{nullptr};

bool ready() { return (g_store.moduleFlags.load(std::memory_order_acquire) & kModuleReady) != 0; }

class Locked {
 public:
  explicit Locked(StorageDataFile *file) : file_(file) { McMutex_lock(&file_->lock); }
  ~Locked() { McMutex_unlock(&file_->lock); }
  Locked(const Locked &) = delete;
  Locked &operator=(const Locked &) = delete;

 private:
  StorageDataFile *file_;
};

bool refuseName(const char *call, const char *name) {
  if (storage_nameAccepted(name)) return false;
  STORAGE_LOG(7, "assert failed! [%s] a null, empty or too long name is refused\n", call);
  return true;
}

// The built-in names, for the duplicate check.
constexpr const char *kBuiltinNames[] = {
    "JsTimeZone", "UUNumber", "stock_info_url", "stock_host_url", "stock_uni_addr", "stock_data_addr",
    "stock_file_addr", "network_ntpserver", "LoadMode", "Alpha", "Saturation", "Picture_color",
    "Picture_brightness", "Picture_chroma", "Picture_sharpness", "Picture_backLight", "Picture_phase",
    "Picture_frequency", "Picture_positionX", "Picture_positionY", "Sound_SRS", "Sound_autoAdjustVolume",
    "Sound_subWoof", "Sound_subWoofVolume", "Sound_trackBalance", "Video_aspect", "Volume", "Mute", "AudoMode",
    "Video_mode", "Video_contrast", "OutputStanderd", "OutputFormat", "regionId", "VOutputPort", "AOutputPort",
    "StartupGifSize", "StartupGifVersion", "StartupAdStatus", "Video_format", "Picture_DNR",
    "Picture_colorTemperature", "Picture_MFC", "HelpPage", "HomePage", "MainPage", "StartPage", "TSG_URL",
    "smartcard", "pingIP", "acsUrl", "acsBackupUrl", "lastDownlinkFreq", "cwmpRebootFlag", "BTSpeech_devID",
    "subtittle_fontColor", "subtittle_fontSize", "subtittle_start_x", "subtittle_start_y", "subtittle_offlanguage",
    "auth_userid", "auth_pass", "password", "standby_notifytime", "standby_powerontime", "standby_powerofftime",
    "message_num", "setRecordLeastSpace", "upgrade_timer", "spdifOutputFormat", "Charset", "nw_version",
    "nw_bkMainFreq", "nw_bkFreqTime", "nw_flag_update_mainfreq", "bq", "Picture_graphics_position_x",
    "Picture_graphics_position_y", "Picture_graphics_scale_w", "Picture_graphics_scale_h", "CAMessageFrequency",
    "LoaderFileURL", "MD5", STORAGE_GLOBAL_PREFIX, STORAGE_GROUP_PREFIX, "setBootChannelFrequence",
    "setBootChannelSymbolrate", "setBootChannelModulation", "setBootChannelServiceId",
    "threeDimensions_displayFormat", "bootSwitch", "httpServerPath", "bootTimeout", "flag_AtBootChannel",
    "mainfrequcy", "flag_mainfreq", "setBackBootChannel_frequency", "setBackBootChannel_symbolrate",
    "setBackBootChannel_modulation", "setBackBootChannel_serviceid", "STOCK_Alpha",
};
static_assert(sizeof kBuiltinNames / sizeof kBuiltinNames[0] == 101, "the built-in name list holds 101 names");

void setDefaultInt(const char *name, int value) {
  StorageManager_setDefaultValue2(&g_store, name, STORAGE_TYPE_INT, value);
}
void setDefaultString(const char *name, const char *text) {
  StorageManager_setDefaultValue2(&g_store, name, STORAGE_TYPE_STRING, reinterpret_cast<intptr_t>(text));
}

bool beginsWith(const char *value, char letter) {
  return value && (value[0] == letter || value[0] == letter - 'a' + 'A');
}

}  // namespace

// ---- Helpers shared with the start-up application and the import --------------------------

int storage_configItem(int id, int fallback) {
  int32_t value = 0;
  ConfigureApi *api = Configure_getApi();
  if (!api || Configure_getValue(api, id, &value) != 0) return fallback;
  return value;
}

StorageDataFile *storage_settingsFile(void) { return &g_store.file; }

int storage_operatorNumber(void) { return storage_configItem(kItemOperator, 0); }

// ---- System volume and mute ------------------------------------------------------------------

extern "C" int StorageManager_getSystemVolume(void) {
  const char *noSystem = sdk_ini_getString("no-use-system-volume");
  if (noSystem && strcasecmp(noSystem, "yes") == 0) return -1;
  char buffer[64] = {};
  if (tavrix_porting_system_get_info(kSystemVolumeItem, buffer, sizeof buffer) < 0) return -1;
  buffer[sizeof buffer - 1] = '\0';
  return std::atoi(buffer);
}

extern "C" int StorageManager_setSystemVolume(int volume) {
  if (volume < 0) volume = 0;
  if (volume > 100) volume = 100;
  char text[16];
  std::snprintf(text, sizeof text, "%d", volume);
  return tavrix_porting_system_set_info(kSystemVolumeItem, text, static_cast<int>(std::strlen(text) + 1)) >= 0 ? 0 : -1;
}

// ---- Public settings calls -------------------------------------------------------------------

extern "C" int StorageManager_getValue2(const char *name, void *out) {
  if (!ready() || refuseName("StorageManager_getValue2", name)) return 0;
  if (!out) {
    STORAGE_LOG(7, "assert failed! [StorageManager_getValue2] no out word for '%s'\n", name);
    return 0;
  }
  if (!std::strcmp(name, "Volume")) {
    const int volume = StorageManager_getSystemVolume();
    if (volume != -1) {
      *static_cast<int32_t *>(out) = volume;
      return 1;
    }
  } else if (!std::strcmp(name, "Mute")) {
    char buffer[64] = {};
    if (tavrix_porting_system_get_info(kSystemMuteItem, buffer, sizeof buffer) >= 0) {
      buffer[sizeof buffer - 1] = '\0';
      *static_cast<int32_t *>(out) = std::atoi(buffer) != 0 ? 1 : 0;
      return 1;
    }
  }
  Locked guard(&g_store.file);
  const StorageDataItem *item = StorageDataFile_findByName(&g_store.file, name);
  if (!item) return 0;
  switch (item->type) {
    case kTypeInt: *static_cast<int32_t *>(out) = item->intValue; break;
    case kTypeString: *static_cast<const char **>(out) = item->data; break;
    default: {
      auto *blob = static_cast<StorageBlobValue *>(out);
      blob->length = item->length;
      blob->data = item->data;
      break;
    }
  }
  return 1;
}

extern "C" int StorageManager_setValue2(const char *name, int type, intptr_t value) {
  if (!ready() || refuseName("StorageManager_setValue2", name)) return 0;
  if (type == STORAGE_TYPE_INT && !std::strcmp(name, "Volume")) {
    STORAGE_LOG(7, "StorageManager_setSystemVolume in.\n");
    StorageManager_setSystemVolume(static_cast<int>(value));
    STORAGE_LOG(7, "StorageManager_setSystemVolume out.\n");
  } else if (type == STORAGE_TYPE_INT && !std::strcmp(name, "Mute")) {
    char buffer[64] = {};
    buffer[0] = value ? '1' : '0';
    tavrix_porting_system_set_info(kSystemMuteItem, buffer, sizeof buffer);
  }
  StoreResult result = kStoreRefused;
  {
    Locked guard(&g_store.file);
    switch (type) {
      case STORAGE_TYPE_INT:
        result = StorageDataFile_setIntItem(&g_store.file, name, static_cast<int32_t>(value));
        break;
      case STORAGE_TYPE_STRING:
        result = StorageDataFile_setStringItem(&g_store.file, name, reinterpret_cast<const char *>(value));
        break;
      case STORAGE_TYPE_BYTES: {
        const auto *blob = reinterpret_cast<const StorageBlobValue *>(value);
        const auto length = blob ? static_cast<int64_t>(blob->length) : 0;
        if (length > STORAGE_VALUE_MAX) {
          STORAGE_LOG(7, "[StorageManager_setValue2] %lld bytes for '%s' are refused\n", static_cast<long long>(length),
                      name);
          break;
        }
        result = StorageDataFile_setBytesItem(&g_store.file, name, blob ? blob->data : nullptr,
                                              static_cast<int>(length));
        break;
      }
      default:
        STORAGE_LOG(7, "[StorageManager_setValue2] fault error.\n");
        break;
    }
  }
  return result == kStoreRefused ? 0 : 1;
}

extern "C" int StorageManager_setDefaultValue2(void *manager, const char *name, int type, intptr_t value) {
  auto *store = manager ? static_cast<StorageManagerState *>(manager) : &g_store;
  // The lock is recursive: start-up and restore, which hold it or run alone, lose nothing, and
  // a caller on another thread cannot meet the writer half-way.
  Locked guard(&store->file);
  store->file.flags |= kFlagDefaults;
  if (type == STORAGE_TYPE_INT)
    StorageDataFile_setIntItem(&store->file, name, static_cast<int32_t>(value));
  else if (type == STORAGE_TYPE_STRING)
    StorageDataFile_setStringItem(&store->file, name, reinterpret_cast<const char *>(value));
  else
    STORAGE_LOG(7, "[StorageManager_setDefaultValue2] fault error.\n");
  store->file.flags &= ~kFlagDefaults;
  return 1;
}

extern "C" int StorageManager_removeValue(const char *name) {
  if (!ready() || refuseName("StorageManager_removeValue", name)) return 0;
  Locked guard(&g_store.file);
  if (sdk_hash_lookup(g_store.file.index, name, 0) <= 0) return 0;
  StorageDataFile_removeItemByName(&g_store.file, name);
  return 1;
}

extern "C" int StorageManager_getNames(const char **names, int capacity) {
  if (!ready()) return 0;
  Locked guard(&g_store.file);
  const int count = static_cast<int>(g_store.file.items.size());
  if (!names || capacity <= 0) return count;
  const int filled = count < capacity ? count : capacity;
  for (int i = 0; i < filled; ++i) names[i] = g_store.file.items[static_cast<size_t>(i)].name;
  return filled;
}

extern "C" char *StorageManager_makeKey(const char *name, char *buffer) {
  if (!buffer) return nullptr;
  std::sprintf(buffer, "%s%s", STORAGE_GLOBAL_PREFIX, name ? name : "");
  return buffer;
}

extern "C" char *StorageManager_makeGroupKey(const char *group, const char *member, char *buffer) {
  if (!buffer) return nullptr;
  std::sprintf(buffer, "%s%s%s", STORAGE_GROUP_PREFIX, group ? group : "", member ? member : "");
  return buffer;
}

// ---- Names, defaults and start-up ------------------------------------------------------------

extern "C" int Storage_checkStorageName(void) {
  constexpr size_t n = sizeof kBuiltinNames / sizeof kBuiltinNames[0];
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = i + 1; j < n; ++j) {
      if (strcasecmp(kBuiltinNames[i], kBuiltinNames[j]) == 0) {
        STORAGE_LOG(7, "[Storage_checkStorageName] '%s', '%s' fault error.\n", kBuiltinNames[i], kBuiltinNames[j]);
        return 1;
      }
    }
  }
  return 0;
}

int StorageManager_tobaseDefault(void *) {
  const char *password = sdk_ini_getString("storage-default-password");
  setDefaultString("password", password ? password : "0000");
  setDefaultInt("standby_notifytime", -1);
  const int op = storage_operatorNumber();
  const bool outputFormat = op == 1 || op == 31 || op == 32;
  if (outputFormat) STORAGE_LOG(7, "[StorageManager] operator %d: the default output format is enabled\n", op);
  setDefaultInt("OutputFormat", outputFormat ? 1 : 0);
  return 0;
}

int StorageManager_toQuickDefault(void *) {
  int zone = storage_configItem(kItemTimeZone, 0);
  STORAGE_LOG(7, "[STORAGE] get config timezone, value=%d\n", zone);
  if (zone == 0)
    zone = 28800;
  else if (zone >= -12 && zone <= 12)
    zone *= 3600;
  STORAGE_LOG(7, "[STORAGE] get config timezone, value=%d\n", zone);
  setDefaultInt("JsTimeZone", zone);
  setDefaultInt("AudoMode", 0);
  for (const char *name : {"Saturation", "Picture_color", "Picture_chroma", "Picture_brightness", "Picture_sharpness",
                           "Picture_backLight", "Picture_phase", "Picture_frequency"})
    setDefaultInt(name, 50);
  setDefaultInt("Sound_subWoof", 0);
  setDefaultInt("Sound_subWoofVolume", 50);
  setDefaultInt("Sound_trackBalance", 0);
  setDefaultInt("Video_contrast", 50);
  const int configVolume = storage_configItem(kItemVolume, -1);
  STORAGE_LOG(7, " [StorageManager_toQuickDefault] get configVolume = %d\n", configVolume);
  int volume = StorageManager_getSystemVolume();
  if (volume == -1) volume = configVolume >= 0 && configVolume <= 100 ? configVolume : 25;
  setDefaultInt("Volume", volume);
  setDefaultInt("Alpha", 100);
  setDefaultInt("Video_mode", 3);
  setDefaultInt("Video_aspect", storage_configItem(kItemAspect, 0));
  setDefaultInt("setRecordLeastSpace", 5120);
  setDefaultInt("OutputStanderd", storage_operatorNumber() == 2 ? 4 : storage_configItem(kItemResolution, 2));
  setDefaultInt("StartupAdStatus", -1);
  setDefaultString("VOutputPort", "CVBS");
  setDefaultString("Video_format", "CVBS_PAL");
  setDefaultString("Picture_DNR", "off");
  setDefaultString("Picture_colorTemperature", "standard");
  setDefaultString("Picture_MFC", "off");
  setDefaultInt("flag_AtBootChannel", 65535);
  int boot[8];
  for (int i = 0; i < 8; ++i) boot[i] = storage_configItem(kItemBootFirst + i, 0);
  static constexpr const char *kBootNames[8] = {
      "setBootChannelFrequence",      "setBootChannelSymbolrate",      "setBootChannelModulation",
      "setBootChannelServiceId",      "setBackBootChannel_frequency",  "setBackBootChannel_symbolrate",
      "setBackBootChannel_modulation", "setBackBootChannel_serviceid",
  };
  for (int i = 0; i < 8; ++i) setDefaultInt(kBootNames[i], boot[i]);
  return 0;
}

int StorageManager_readFile(void *) {
  StorageDataFile *file = &g_store.file;
  std::string head;
  const bool opened = storage_readWholeFile(file->fileName, head);
  STORAGE_LOG(7, "[STORAGE][StorageManager]enter StorageManager_readFile0 fp = %d\n", opened ? 1 : 0);
  StorageManager_tobaseDefault(&g_store);
  StorageManager_toQuickDefault(&g_store);
  if (!opened) {
    STORAGE_LOG(7, "[STORAGE][StorageManager] StorageManager_readFile0 failed 1\n");
    // A missing main file still leaves the backup to try.
    return StorageDataFile_readFile(file);
  }
  DataFileHeader header;
  const bool whole = decodeHeader(reinterpret_cast<const uint8_t *>(head.data()), head.size(), header);
  STORAGE_LOG(7, "[STORAGE][StorageManager] head '%.10s', version %d\n", head.c_str(), whole ? header.version : -1);
  const bool magic = whole && header.magic == std::string(kMagic, kMagicSize);
  if (magic && static_cast<uint32_t>(header.version) >= 16) return StorageDataFile_readFile(file);
  // The older layout: its record's tag follows the 4-byte size. A file with neither the magic
  // nor the tag is damage, not an old file: the reader falls back to the backup.
  int32_t tag = 0;
  ByteReader at4(reinterpret_cast<const uint8_t *>(head.data()) + (head.size() >= 8 ? 4 : 0), head.size() >= 8 ? 4 : 0);
  const bool tagged = at4.le32(tag) && tag == kOldTag;
  if (whole && (magic || tagged)) return storage_importOldLayout(file, head);
  // A file shorter than a header, or damaged: the backup, by the reader's own rules.
  return StorageDataFile_readFile(file);
}

extern "C" int StorageManager_getInitSetMode(void) { return g_made ? g_store.initSetMode : -1; }

extern "C" int StorageManager_isReady(void) { return ready() ? 1 : 0; }

void *StorageManager_new(void) {
  if (beginsWith(sdk_ini_getString("check-storage-name"), 'y') && Storage_checkStorageName() == 1) {
    STORAGE_LOG(7, "[StorageManager_new] abort.\n");
    McSystem_fatalExit(1);
  }
  // Clear the store, keeping the locks that live for the process.
  const McMutex lock = g_store.file.lock, ioLock = g_store.file.ioLock, wakeLock = g_store.file.wakeLock;
  const McCondv wake = g_store.file.wake;
  g_store.file.~StorageDataFile();
  new (&g_store.file) StorageDataFile();
  g_store.file.lock = lock;
  g_store.file.ioLock = ioLock;
  g_store.file.wakeLock = wakeLock;
  g_store.file.wake = wake;
  g_store.moduleFlags.store(0);
  g_store.initSetMode = beginsWith(sdk_ini_getString("init-set-mode"), 'n') ? 0 : 1;
  STORAGE_LOG(7, "[StorageManager]set init_set_mode %d\n", g_store.initSetMode);
  const char *print = sdk_ini_getString("storage-print-data-file");
  StorageDataFile_init(&g_store.file, "storage.dat");
  if (print && (print[0] == 'Y' || print[0] == 'y')) g_store.file.flags |= kFlagPrint;
  if (!g_store.secondLock) McMutex_init(&g_store.secondLock);
  g_made = true;
  return &g_store;
}

int StorageManager_init(void *) {
  setDefaultInt("upgrade_timer", 10800);
  const char *charset = sdk_ini_getString("system-charset");
  setDefaultString("Charset", charset ? charset : "gbk");
  STORAGE_LOG(7, "The charset is %s, system-charset = %s\n", charset ? charset : "gbk", charset ? charset : "(null)");
  StorageManager_readFile(&g_store);
  storage_print_datafile(&g_store.file, false);
  STORAGE_LOG(7, "[STORAGE] create thread.\n");
  g_store.file.period = 100;
  StorageDataFile_startWriter(&g_store.file, "SMTP");
  g_store.moduleFlags.fetch_or(kModuleReady, std::memory_order_release);
  return 1;
}

void StorageManager_delete(void *) {
  g_store.moduleFlags.fetch_and(~kModuleReady, std::memory_order_acq_rel);
  StorageDataFile_shutdown(&g_store.file, true);
}

extern "C" void restlreAllSetting(void) {
  if (!ready()) return;
  STORAGE_LOG(7, "[Storage]  restlreAllSetting start.\n");
  {
    Locked guard(&g_store.file);
    StorageDataFile_reset2(&g_store.file);
    StorageManager_tobaseDefault(&g_store);
    StorageManager_toQuickDefault(&g_store);
    // The backup takes the restored file too: a damaged main file must not bring back the
    // settings the user dropped.
    g_store.file.flags |= kFlagReplaceBackup;
  }
  STORAGE_LOG(7, "[Storage]  restlreAllSetting end.\n");
}

extern "C" int StorageManager_flushForTest(void) { return StorageDataFile_writeFile(&g_store.file); }

extern "C" void StorageManager_printForTest(void) { storage_print_datafile(&g_store.file, true); }

// ---- Module hooks ----------------------------------------------------------------------------

extern "C" int ADStorage_initialize(void) {
  if (!g_record) {
    g_record = new (std::nothrow) ADStorageRecord;
    if (!g_record) return 0;
  }
  if (ready()) StorageManager_delete(g_record->store);
  // The device manager (storage devices and the "DEVT" thread) comes before the store; its
  // file manager turns mounted partitions into drives.
  FileManager_registerParts(DeviceManager_parts());
  FileStreamMgr_registerParts(DeviceManager_parts());
  FinderTaskMgr_registerParts(DeviceManager_parts());
  g_record->deviceManager = DeviceManager_new();
  g_record->store = static_cast<StorageManagerState *>(StorageManager_new());
  StorageManager_init(g_record->store);
  STORAGE_LOG(20, "ADStorage_initialize() ...0\n");
  return 1;
}

extern "C" int ADStorage_start(void) {
  g_dvbcore.store(sdk_getDvbcoreOps());
  return 1;
}

extern "C" int ADStorage_finalize(void) {
  if (!g_record) return 0;
  StorageManager_delete(g_record->store);
  DeviceManager_delete(static_cast<DeviceManager *>(g_record->deviceManager));
  g_record->deviceManager = nullptr;
  delete g_record;
  g_record = nullptr;
  g_dvbcore.store(nullptr);
  return 0;
}

// ---- Typed fields on host files ------------------------------------------------------------

extern "C" int Storage_writeField(intptr_t file, int type, const void *data) {
  if (!file || !data) return -1;
  uint8_t bytes[4];
  auto little = [&bytes](uint32_t value, int n) {
    for (int i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  };
  switch (type) {
    case STORAGE_FIELD_INT: {
      int32_t v;
      std::memcpy(&v, data, 4);
      little(static_cast<uint32_t>(v), 4);
      return sdk_file_write(file, bytes, 4);
    }
    case STORAGE_FIELD_SHORT: {
      uint16_t v;
      std::memcpy(&v, data, 2);
      little(v, 2);
      return sdk_file_write(file, bytes, 2);
    }
    case STORAGE_FIELD_BYTE: return sdk_file_write(file, data, 1);
    case STORAGE_FIELD_STRING: {
      const auto length = static_cast<uint32_t>(std::strlen(static_cast<const char *>(data)));
      little(length, 4);
      int written = sdk_file_write(file, bytes, 4);
      if (written == 4 && length > 0) {
        const int text = sdk_file_write(file, data, static_cast<int>(length));
        written = text < 0 ? -1 : written + text;
      }
      return written;
    }
    default: return -1;
  }
}

extern "C" int Storage_readField(intptr_t file, int type, void *data, int size) {
  if (!file || !data) return 0;
  uint8_t bytes[4] = {};
  auto little = [&bytes](int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | bytes[i];
    return v;
  };
  switch (type) {
    case STORAGE_FIELD_INT: {
      if (size < 4 || sdk_file_read(file, bytes, 4) != 4) return 0;
      const auto v = static_cast<int32_t>(little(4));
      std::memcpy(data, &v, 4);
      return 1;
    }
    case STORAGE_FIELD_SHORT: {
      if (size < 2 || sdk_file_read(file, bytes, 2) != 2) return 0;
      const auto v = static_cast<uint16_t>(little(2));
      std::memcpy(data, &v, 2);
      return 1;
    }
    case STORAGE_FIELD_BYTE: return size >= 1 && sdk_file_read(file, data, 1) == 1 ? 1 : 0;
    case STORAGE_FIELD_STRING: {
      if (sdk_file_read(file, bytes, 4) != 4) return 0;
      const auto length = static_cast<int32_t>(little(4));
      if (length <= 0) return 1;
      if (length > size) {
        STORAGE_LOG(7, "assert failed! [Storage_readField] a string of %d bytes does not fit %d\n", length, size);
        sdk_file_seek(file, length, 1);
        return 0;
      }
      return sdk_file_read(file, data, length) == length ? 1 : 0;
    }
    default: return 0;
  }
}

// ---- Further data files ------------------------------------------------------------------------

extern "C" StorageDataFile *StorageDataFile_open(const char *name, int period) {
  if (!ready() || !name || !*name) return nullptr;
  auto *file = new (std::nothrow) StorageDataFile;
  if (!file) return nullptr;
  StorageDataFile_init(file, name);
  StorageDataFile_readFile(file);
  if (period > 0) file->period = period < 50 ? 50 : period;
  McMutex_lock(&g_store.secondLock);
  char threadName[8];
  std::snprintf(threadName, sizeof threadName, "SD%02X", g_store.threadCounter++ & 0xFF);
  McMutex_unlock(&g_store.secondLock);
  StorageDataFile_startWriter(file, threadName);
  return file;
}

extern "C" void StorageDataFile_close(StorageDataFile *file) {
  if (!file) return;
  StorageDataFile_shutdown(file, false);
  delete file;
}

extern "C" int StorageDataFile_setInt(StorageDataFile *file, const char *name, int value) {
  if (!file || !storage_nameAccepted(name)) return 0;
  Locked guard(file);
  return StorageDataFile_setIntItem(file, name, value) == kStoreChanged ? 1 : 0;
}

extern "C" int StorageDataFile_setString(StorageDataFile *file, const char *name, const char *text) {
  if (!file || !storage_nameAccepted(name)) return 0;
  Locked guard(file);
  return StorageDataFile_setStringItem(file, name, text) == kStoreChanged ? 1 : 0;
}

extern "C" int StorageDataFile_setBytes(StorageDataFile *file, const char *name, const void *data, int length) {
  if (!file || !storage_nameAccepted(name)) return 0;
  Locked guard(file);
  return StorageDataFile_setBytesItem(file, name, data, length) == kStoreChanged ? 1 : 0;
}

extern "C" int StorageDataFile_getInt(StorageDataFile *file, const char *name, int *out) {
  if (!file || !out) return 0;
  Locked guard(file);
  const StorageDataItem *item = StorageDataFile_findByName(file, name);
  if (!item || item->type != kTypeInt) return 0;
  *out = item->intValue;
  return 1;
}

extern "C" int StorageDataFile_getString(StorageDataFile *file, const char *name, const char **out) {
  if (!file || !out) return 0;
  Locked guard(file);
  const StorageDataItem *item = StorageDataFile_findByName(file, name);
  if (!item || item->type != kTypeString) return 0;
  *out = item->data;
  return 1;
}

extern "C" int StorageDataFile_getBytes(StorageDataFile *file, const char *name, const void **outData,
                                        int *outLength) {
  if (!file || !outData || !outLength) return 0;
  Locked guard(file);
  const StorageDataItem *item = StorageDataFile_findByName(file, name);
  if (!item || item->type != kTypeBytes) return 0;
  *outData = item->data;
  *outLength = item->length;
  return 1;
}

extern "C" int StorageDataFile_remove(StorageDataFile *file, const char *name) {
  if (!file) return 0;
  Locked guard(file);
  return StorageDataFile_removeItemByName(file, name);
}

extern "C" int StorageDataFile_reset(StorageDataFile *file) {
  if (!file) return 0;
  Locked guard(file);
  StorageDataFile_reset2(file);
  return 1;
}
