// Applying the stored settings at start (StorageManager_reset): the time zone, the graphics
// opacity, the volume, the AV manager's picture, sound and output settings, and the zone
// bouquets, boot channels, boot switch and HTTP server path of the DVB configuration.
//
// Runs on the calling thread (the middleware thread at start, or a page's "misc" object). It
// holds the store's recursive lock while it reads the settings and calls the time, volume and
// AV modules, which may store a setting back; the configuration calls run after the lock is
// released. The neighbours' tables are looked up by name at every call: a module that is not
// registered is skipped with a log line, and a table that went away at a restart is never used.
#include "configure.h"
#include "sdk_module.h"
#include "storage_datafile.h"
#include "storage_internal.h"
#include "storage_log.h"
#include "storage_manager.h"
#include "tavrix_porting.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

// "avmgr" slots.
using AvGetHandle = void *(*)(int, int);
using AvGetSample = void *(*)(void *, int, int);
using AvControl = int (*)(void *, int, uintptr_t);
constexpr int kAvGetHandle = 0, kAvGetSample = 1, kAvIoctl = 6, kAvWindowCtl = 7, kAvDisplayCtl = 8;
// "volume" slot 1 and "Dazuvuriv" slot 1.
using VolumeSet = int (*)(int kind, int value);
using TimeZoneSet = int (*)(int zone);
constexpr int kVolumeApplyOnly = 3;

// AV-manager codes.
constexpr int kIoctlAudioMode = 43, kIoctlOutputFormat = 35, kIoctlAudioPort = 41;
constexpr int kWindowAspect = 3;
constexpr int kDisplayPort = 1, kDisplayVideoMode = 3, kDisplayContrast = 4, kDisplayHue = 5, kDisplayBrightness = 6,
              kDisplaySaturation = 7, kDisplayHdResolution = 9;
constexpr int kGraphicsOpacity = 3;

struct PortWord {
  const char *word;
  uint32_t code;
};
// Audio output words of "AOutputPort" and their mask bits.
constexpr PortWord kAudioPorts[] = {
    {"STERO", 0x01}, {"MUTI", 0x02}, {"SPDIF", 0x04}, {"HDMI", 0x08}, {"I2S", 0x10}, {"SPEAKER", 0x20}, {"ALL", 0xFF},
};
// Video output words (the whole "VOutputPort" value) and their codes; anything else is 0.
constexpr PortWord kVideoPorts[] = {
    {"CVBS", 1},   {"Svideo", 2}, {"VGA", 4},   {"YPBPR", 8},      {"HDMI", 16},
    {"DVI", 32},   {"SCART", 64}, {"YCBCR", 128}, {"CVBS+Y/C", 256}, {"CVBS+RGB", 512},
};

// The list handed to the zone-bouquet item: a count and the ids. The item keeps at most 255
// (its count is 8 bits wide), so the list stops there.
constexpr int kMaxBouquets = 255;
struct BouquetList {
  uint16_t count;
  uint16_t ids[256];
};

struct AvManager {
  void **table = nullptr;
  void *sample = nullptr;
  void call(int slot, int code, int value, const char *what) const {
    auto fn = table ? reinterpret_cast<AvControl>(table[slot]) : nullptr;
    if (!fn) return;
    STORAGE_LOG(10, "[StorageManager] %s = %d\n", what, value);
    fn(sample, code, static_cast<uintptr_t>(static_cast<intptr_t>(value)));
  }
};

int readInt(const char *name) {
  int32_t value = 0;
  return StorageManager_getValue2(name, &value) ? value : 0;
}

// The first `limit` characters of a string setting ("" when absent).
std::string readText(const char *name, size_t limit) {
  const char *text = nullptr;
  if (!StorageManager_getValue2(name, &text) || !text) return std::string();
  return std::string(text, strnlen(text, limit));
}

template <typename Fn>
void splitWords(const std::string &text, const char *separators, Fn fn) {
  size_t at = 0;
  while (at < text.size()) {
    const size_t start = text.find_first_not_of(separators, at);
    if (start == std::string::npos) break;
    size_t end = text.find_first_of(separators, start);
    if (end == std::string::npos) end = text.size();
    if (!fn(text.substr(start, end - start))) break;
    at = end;
  }
}

// The audio port mask of an "AOutputPort" value: the bits of its words; a word outside the table
// makes a mask that is still 0 all ports; an empty value is all ports.
uint32_t audioPortMask(const std::string &value) {
  if (value.empty()) return 0xFF;
  uint32_t mask = 0;
  splitWords(value, "|", [&mask](const std::string &word) {
    if (const uint32_t bit = StorageManager_audioPortBit(word.c_str())) {
      mask |= bit;
      return true;
    }
    STORAGE_LOG(7, "[StorageManager]StorageManager_reset, store->iAOutputPort = Invalidity!!\n");
    if (mask == 0) mask = 0xFF;
    return true;
  });
  return mask == 0 ? 0xFF : mask;
}

uint32_t videoPortCode(const std::string &value) {
  for (const PortWord &p : kVideoPorts)
    if (strcasecmp(p.word, value.c_str()) == 0) return p.code;
  return 0;
}

}  // namespace

extern "C" uint32_t StorageManager_audioPortBit(const char *word) {
  for (const PortWord &p : kAudioPorts)
    if (word && strcasecmp(p.word, word) == 0) return p.code;
  return 0;
}

extern "C" int StorageManager_reset(void) {
  const int op = storage_operatorNumber();
  if (!StorageManager_isReady()) return 0;
  const int initSetMode = StorageManager_getInitSetMode();

  AvManager av;
  av.table = static_cast<void **>(sdk_getModuleOps("avmgr"));
  if (av.table && av.table[kAvGetHandle] && av.table[kAvGetSample]) {
    void *handle = reinterpret_cast<AvGetHandle>(av.table[kAvGetHandle])(5, 0);
    av.sample = reinterpret_cast<AvGetSample>(av.table[kAvGetSample])(handle, 5, 0);
  } else {
    STORAGE_LOG(7, "[StorageManager] no \"avmgr\": the picture, sound and output settings are not applied\n");
    av.table = nullptr;
  }

  StorageDataFile *file = storage_settingsFile();
  McMutex_lock(&file->lock);

  auto **time = static_cast<void **>(sdk_getModuleOps("Dazuvuriv"));
  if (auto setZone = time ? reinterpret_cast<TimeZoneSet>(time[1]) : nullptr)
    setZone(readInt("JsTimeZone"));
  else
    STORAGE_LOG(7, "[StorageManager] no \"Dazuvuriv\": the time zone is not applied\n");

  int alpha = readInt("Alpha");
  tavrix_porting_graphics_ioctl(kGraphicsOpacity, &alpha);

  auto **volume = static_cast<void **>(sdk_getModuleOps("volume"));
  if (auto setVolume = volume ? reinterpret_cast<VolumeSet>(volume[1]) : nullptr)
    setVolume(kVolumeApplyOnly, readInt("Volume"));
  else
    STORAGE_LOG(7, "[StorageManager] no \"volume\": the volume is not applied\n");

  av.call(kAvIoctl, kIoctlAudioMode, readInt("AudoMode"), "AVM_IOCTL_AUDIO_SET_MODE");
  av.call(kAvWindowCtl, kWindowAspect, readInt("Video_aspect"), "Video_aspect");
  av.call(kAvDisplayCtl, kDisplayBrightness, readInt("Picture_brightness"), "AVM_DISCTL_SET_BRIGHTNESS");
  av.call(kAvDisplayCtl, kDisplayContrast, readInt("Picture_chroma"), "AVM_DISCTL_SET_CONTRAST");
  av.call(kAvDisplayCtl, kDisplayHue, readInt("Picture_color"), "AVM_DISCTL_SET_HUE");
  if (initSetMode == 1) {
    STORAGE_LOG(7, "[StorageManager] set AVM_DISCTL_SET_HD_RES\n");
    av.call(kAvDisplayCtl, kDisplayHdResolution, readInt("OutputStanderd"), "AVM_DISCTL_SET_HD_RES");
  }
  av.call(kAvIoctl, kIoctlOutputFormat, readInt("OutputFormat"), "OutputFormat");
  av.call(kAvIoctl, kIoctlAudioPort, static_cast<int>(audioPortMask(readText("AOutputPort", 16))),
          "AOutputPort");
  av.call(kAvDisplayCtl, kDisplayPort, static_cast<int>(videoPortCode(readText("VOutputPort", 16))),
          "VOutputPort");
  if (op != 3 && initSetMode == 1) av.call(kAvDisplayCtl, kDisplayVideoMode, readInt("Video_mode"), "Video_mode");
  av.call(kAvDisplayCtl, kDisplayContrast, readInt("Video_contrast"), "Video_contrast");
  av.call(kAvDisplayCtl, kDisplaySaturation, readInt("Saturation"), "Saturation");

  BouquetList bouquets{};
  bool sendBouquets = false;
  const char *bq = nullptr;
  if (StorageManager_getValue2("bq", &bq) && bq) {
    sendBouquets = true;
    const std::string text(bq, strnlen(bq, 511));
    bool anyPart = false;
    splitWords(text, "; ,", [&](const std::string &part) {
      anyPart = true;
      const char *p = part.c_str();
      bool negative = false;
      if (*p == '-' || *p == '+') negative = *p++ == '-';
      long value = 0;
      while (*p >= '0' && *p <= '9' && value <= 65535) value = value * 10 + (*p++ - '0');
      if (negative && value > 0) return false;
      if (value > 65535) return false;
      bouquets.ids[bouquets.count++] = static_cast<uint16_t>(value);
      return bouquets.count < kMaxBouquets;
    });
    if (!anyPart) STORAGE_LOG(7, "[StorageManager]StorageManager_reset ptr is NULL\n");
  }

  static constexpr const char *kBootNames[8] = {
      "setBootChannelFrequence",      "setBootChannelSymbolrate",      "setBootChannelModulation",
      "setBootChannelServiceId",      "setBackBootChannel_frequency",  "setBackBootChannel_symbolrate",
      "setBackBootChannel_modulation", "setBackBootChannel_serviceid",
  };
  int boot[8];
  for (int i = 0; i < 8; ++i) boot[i] = readInt(kBootNames[i]);
  const int bootSwitch = readInt("bootSwitch") & 0xFF;
  const std::string httpServerPath = readText("httpServerPath", 128);
  McMutex_unlock(&file->lock);

  ConfigureApi *api = Configure_getApi();
  if (sendBouquets) Configure_setValue(api, 15, reinterpret_cast<intptr_t>(&bouquets));
  for (int group = 0; group < 2; ++group) {
    const int *four = boot + 4 * group;
    if (four[0] && four[1] && four[2] && four[3])
      for (int i = 0; i < 4; ++i) Configure_setValue(api, 39 + 4 * group + i, four[i]);
  }
  if (bootSwitch) Configure_setValue(api, 37, bootSwitch);
  if (!httpServerPath.empty()) Configure_setValue(api, 38, reinterpret_cast<intptr_t>(httpServerPath.c_str()));
  return 1;
}
