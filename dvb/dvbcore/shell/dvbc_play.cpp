// The play front: the play and stop requests of the DVB page objects and of the shell's
// deferred play, the play controls, the channel step and the carousel time line. The work is
// the play manager's, the SI engine's and the AV manager's; this file only picks the calls.
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dvb_delivery.h"
#include "dvb_sdt_property.h"
#include "dvb_ts.h"
#include "dvbc_log.h"
#include "dvbc_neighbours.h"
#include "dvbc_shell.h"
#include "dvbc_user_records.h"
#include "dvbcore_interface.h"
#include "sdk_ffs.h"
#include "sdk_file.h"
#include "sdk_rdfs.h"

static_assert(sizeof(DvbPlayRequest) == DVBSI_PLAY_REQUEST_SIZE && sizeof(DvbStopRequest) == DVBSI_STOP_REQUEST_SIZE,
              "the requests fill the shell's areas");
static_assert(offsetof(DvbPlayRequest, kind) == 7 && offsetof(DvbPlayRequest, audioMode) == 10 &&
                  offsetof(DvbPlayRequest, videoPid) == 18 && offsetof(DvbPlayRequest, frequency) == 24 &&
                  offsetof(DvbPlayRequest, value) == 28 && offsetof(DvbPlayRequest, url) == 30,
              "the play request keeps its layout");
static_assert(offsetof(DvbStopRequest, stopAudio) == 4 && offsetof(DvbStopRequest, lastFrame) == 8 &&
                  offsetof(DvbStopRequest, lastFrameGiven) == 12 && offsetof(DvbStopRequest, url) == 16 &&
                  offsetof(DvbStopRequest, kind) == 276,
              "the stop request keeps its layout");

namespace {

// AV manager controls, the numbers of the manager's own control table. The core reaches the
// manager only through the "avmgr" forwarders and does not include the manager's headers, so
// it names the few controls it sends here.
enum : uintptr_t {
  kVideoPause = 3,
  kVideoResume = 4,
  kVideoClear = 5,
  kPlayIFrame = 9,
  kStopIFrame = 10,
  kSetLastFrame = 13,
  kSetGlobalLastFrame = 14,
  kGetLastFrame = 23,
  kAudioPause = 31,
  kAudioResume = 32,
  kRestartDecoders = 75,
};
// Window types of the samples.
enum : uintptr_t { kPlayWindow = 1, kDisplayWindow = 5 };
// SI properties set after a play.
enum { kSiPlayServiceId = 612, kSiPlayStarted = 613 };
// The user's channel-list commands: set the quick-channel list.
enum { kUserChannelList = 23, kSetQuickList = 73 };
// Carousel flash paths stay within this size, as the carousel cache's own paths do.
constexpr size_t kFlashPathMax = 256;
// The service id that asks for no service (and no tune).
constexpr uint16_t kNoService = 0xFFFF;

uintptr_t sample(uintptr_t windowType) { return dvbcore_avmgr_getSample(dvbcore_avmgr_getHandle(), windowType, 0); }
uintptr_t avIoctl(uintptr_t s, uintptr_t command, uintptr_t value) { return dvbcore_avmgr_ioctl(s, command, value); }

// Reads the last-frame flag, sets it to `value` for the duration of `work`, and restores it.
template <typename Work>
void withLastFrame(uintptr_t s, uint32_t value, Work work) {
  int32_t before = 0;
  avIoctl(s, kGetLastFrame, reinterpret_cast<uintptr_t>(&before));
  avIoctl(s, kSetLastFrame, value);
  work();
  avIoctl(s, kSetLastFrame, static_cast<uintptr_t>(before));
}

// A fixed-size text field of a request as a terminated string (cut at its size).
template <size_t N>
std::string fieldText(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

// A BCD frequency printed in decimal and read back as hexadecimal.
uint32_t decimalAsHex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%u", static_cast<unsigned>(value));
  return static_cast<uint32_t>(std::strtoul(text, nullptr, 16));
}

int audioModeOf(const DvbPlayRequest &r) {
  static constexpr const char *kModes[] = {"stereo", "left", "right", "mix", "reverse"};
  const size_t length = strnlen(r.audioMode, sizeof r.audioMode);
  if (length == sizeof r.audioMode) return 0;  // no terminator within the field
  for (int i = 0; i < 5; ++i)
    if (std::strcmp(r.audioMode, kModes[i]) == 0) return i;
  return 0;
}

template <typename T>
T serviceValue(SDTService *service, int id) {
  T value{};
  SDTService_getProperty(service, id, &value);
  return value;
}

void markPlayed(uint16_t serviceId) {
  DvbSiManager *si = dvbsi_siManager();
  dvbsi_setSiProperty(si, kSiPlayServiceId, serviceId);
  dvbsi_setSiProperty(si, kSiPlayStarted, 1);
}

int playByIds(const DvbPlayRequest &r) {
  SDTService *service =
      dvbsi_siGetService(dvbsi_siManager(), r.originalNetworkId, r.transportStreamId, r.serviceId, 0);
  if (!service) return 0;
  ModuleDvb_setValue(nullptr, 3, reinterpret_cast<uintptr_t>(service));
  DvbServicePlayManager_open(service, 1, 0, 0);
  markPlayed(r.serviceId);
  return 1;
}

int playOnFrequency(const DvbPlayRequest &r) {
  DvbSiManager *si = dvbsi_siManager();
  uint32_t frequency = r.frequency;
  DVBC_LOG("[DvbServicePlayManager_playAV]service_id = %d, frequency = %x\n", r.serviceId,
           static_cast<unsigned>(frequency));
  if (frequency == 0) {
    if (SDTService *s = dvbsi_siGetService(si, r.originalNetworkId, r.transportStreamId, r.serviceId, 0))
      frequency = serviceValue<uint32_t>(s, SERVICE_PROP_FREQUENCY);
    DVBC_LOG("DvbServicePlayManager_playAV get frequency=0x%x \n", static_cast<unsigned>(frequency));
  }
  int result = 0;
  if (r.videoPid != 0 || r.audioPid != 0) {
    result = DvbServicePlayManager_playAV(r.serviceId, frequency);
  } else if (SDTService *s = dvbsi_siGetService(si, kNoService, kNoService, r.serviceId, frequency)) {
    if (serviceValue<int32_t>(s, SERVICE_PROP_HAS_AV) != 0) {
      result = DvbServicePlayManager_playAV(r.serviceId, frequency);
    } else {
      uint32_t symbolRate = 0, modulation = 0;
      auto *ts = serviceValue<DvbTSManager *>(s, SERVICE_PROP_TS);
      const DeliverySystem *delivery = ts ? DvbTSManager_getDeliverySystem(ts) : nullptr;
      if (delivery) {
        DeliverySystem_getProperty(delivery, 4, &symbolRate);
        DeliverySystem_getProperty(delivery, 5, &modulation);
      }
      DVBC_LOG("[DvbServicePlayManager_playAV]service_id = %d, frequency = %x symbrate = %x modulation = %d\n",
               r.serviceId, static_cast<unsigned>(frequency), static_cast<unsigned>(symbolRate),
               static_cast<int>(modulation));
      // The SI engine's order: frequency, symbol rate, modulation, service id, PMT PID.
      result = DvbSiManager_openService(si, frequency, symbolRate, static_cast<uint8_t>(modulation), r.serviceId, 0);
    }
  }
  markPlayed(r.serviceId);
  return result == 1 ? 1 : 0;
}

int playSelected(const DvbPlayRequest &r) {
  if (r.serviceId != kNoService && r.serviceId != 0) {
    if (SDTService *s = dvbsi_siGetService(dvbsi_siManager(), kNoService, kNoService, r.serviceId, 0)) {
      uint16_t ids[3] = {};
      SDTService_getProperty(s, SERVICE_PROP_IDS, ids);
      dvbsi_siJudgeTune(dvbsi_siManager(), ids[0], ids[1], ids[2], 0);
    }
  }
  DvbServicePlayManager_playSelectAV(0, 0, r.audioPid, r.videoPid, 0, 0, 0, r.pcrPid);
  return 1;
}

int playBackground(const DvbPlayRequest &r) {
  const uint32_t frequency = decimalAsHex(r.frequency);
  const int mode = audioModeOf(r);
  DVBC_LOG("[playBackgroundAudio]  frequency = %x  service_id=%d audio_mode=%d audio_level=%d\n",
           static_cast<unsigned>(frequency), r.serviceId, mode, r.audioLevel);
  dvbcore_playBackgroundAudio(frequency, r.serviceId, mode, r.audioLevel);
  return 1;
}

int openChannel(const DvbPlayRequest &r, int locked) {
  void *user = DvbUserManager_getCurrentUser();
  if (!user) return 0;
  BrellianChannel key{};
  key.onid = r.originalNetworkId;
  key.tsid = r.transportStreamId;
  key.serviceId = r.serviceId;
  key.logicChannel = r.value;
  void *channel = dvbcore_findChannel(user, &key);
  if (locked) {
    DVBC_LOG("\xe3\x80\x90" "Channel.playLocked" "\xe3\x80\x91" "pChannel:0x%x\n",
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(channel)));
  } else {
    DVBC_LOG("[DvbServicePlayManager_open]  channelid = %d\n", r.value);
    DVBC_LOG("[DvbServicePlayManager_open]  channel = %p\n", channel);
  }
  return channel && DvbServicePlayManager_open(channel, 0, 0, locked) == 1 ? 1 : 0;
}

int playMosaic(const DvbPlayRequest &r) {
  dvbsi_siJudgeTune(dvbsi_siManager(), r.originalNetworkId, r.transportStreamId, r.serviceId, 0);
  dvbcore_playMosaicAV(r.originalNetworkId, r.transportStreamId, r.serviceId, r.mosaicA, 0, r.mosaicB,
                                     r.videoPid, r.audioPid);
  return 1;
}

// ---- I-frames ----

// A carousel path below its root: no "..", no control character, and a size that fits.
bool carouselPathAllowed(const std::string &path) {
  if (path.size() >= kFlashPathMax || path.find("..") != std::string::npos) return false;
  for (const unsigned char c : path)
    if (c < 0x20 || c == 0x7F) return false;
  return true;
}

// The flash path of a "dvb://" picture, or "" when the URL names none that may be opened.
std::string carouselFlashPath(const std::string &url, const std::string &rest) {
  if (rest.rfind("cache", 0) == 0) {
    // The carousel cache's own folder, and nothing beside it.
    if (rest.rfind("cache/", 0) != 0 || !carouselPathAllowed(rest)) return {};
    return "/" + rest;
  }
  using ParseUrl = uintptr_t (*)(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t);
  uint16_t onid = 0xFFFF, tsid = 0xFFFF, sid = 0xFFFF;
  uint8_t tag = 0xFF;
  const auto parse = reinterpret_cast<ParseUrl>(DvbCoreInterface[49]);
  const auto parsed = static_cast<intptr_t>(parse(reinterpret_cast<uintptr_t>(url.c_str()),
                                                  reinterpret_cast<uintptr_t>(&onid), reinterpret_cast<uintptr_t>(&tsid),
                                                  reinterpret_cast<uintptr_t>(&sid), reinterpret_cast<uintptr_t>(&tag), 0));
  const size_t slash = rest.find('/');
  if (parsed < 0 || slash == std::string::npos) return {};
  const std::string tail = rest.substr(slash);
  if (!carouselPathAllowed(tail)) return {};
  char prefix[16];
  std::snprintf(prefix, sizeof prefix, "/OC%04x%02x", sid, tag);
  return prefix + tail;
}

// The bytes of an open file of `size` bytes, read by `read` (buffer, count -> count read);
// empty when there are none.
template <typename Read>
std::vector<uint8_t> readWhole(int size, Read read) {
  std::vector<uint8_t> data;
  if (size < 1) return data;
  data.resize(static_cast<size_t>(size));
  const int got = read(data.data(), size);
  data.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return data;
}

struct FlashFile {
  int handle;
  ~FlashFile() {
    if (handle > 0) sdk_ffs_file_close(handle);
  }
};

// The bytes of a "dvb://" picture from the carousel's flash files; false with the log when
// there are none.
bool readCarouselPicture(const std::string &url, const std::string &rest, std::vector<uint8_t> &data) {
  const std::string path = carouselFlashPath(url, rest);
  FlashFile file{path.empty() ? 0 : sdk_ffs_file_open(path.c_str(), "r")};
  if (file.handle <= 0) {
    DVBC_LOG("PLAY IFRAME cannot open oc file, url is %s-------------\n", url.c_str());
    return false;
  }
  const int size = sdk_ffs_file_size(file.handle);
  DVBC_LOG("PLAY IFRAME oc file size is %d-------------\n", size);
  if (size < 1) return false;
  sdk_ffs_file_seek(file.handle, 0, 0);
  data = readWhole(size, [&](uint8_t *buffer, int count) { return sdk_ffs_file_read(file.handle, buffer, count); });
  return true;
}

// A resource-image picture; empty when it cannot be read.
std::vector<uint8_t> readResourcePicture(const std::string &path) {
  RdfsFile *file = sdk_rdfs_open(path.c_str(), RDFS_TYPE_UI);
  if (!file) return {};
  std::vector<uint8_t> data =
      readWhole(sdk_rdfs_get_size(file), [&](uint8_t *buffer, int count) { return sdk_rdfs_read(file, buffer, count); });
  sdk_rdfs_close(file);
  return data;
}

// An application-file-system picture; its bytes also go to a debug copy in the box's file
// area ("iframe_app.m2v"), never into the process's working directory.
std::vector<uint8_t> readApplicationPicture(const std::string &path) {
  const int handle = sdk_ffs_app_open(path.c_str(), "rb");
  if (handle <= 0) return {};
  std::vector<uint8_t> data =
      readWhole(sdk_ffs_app_size(handle), [&](uint8_t *buffer, int count) { return sdk_ffs_app_read(handle, buffer, count); });
  sdk_ffs_app_close(handle);
  if (!data.empty()) {
    if (const intptr_t copy = sdk_file_open("iframe_app.m2v", "w")) {
      sdk_file_write(copy, data.data(), static_cast<int>(data.size()));
      sdk_file_close(copy);
    }
  }
  return data;
}

int playIFrame(const DvbPlayRequest &r) {
  const std::string url = fieldText(r.url);
  DVBC_LOG("PLAY IFRAME url = %s-------------\n", url.c_str());
  const uintptr_t s = sample(kDisplayWindow);
  if (!s) return 0;
  std::vector<uint8_t> data;
  if (url.rfind("ui://", 0) == 0) {
    data = readResourcePicture(url.substr(5));
  } else if (url.rfind("app://", 0) == 0) {
    data = readApplicationPicture(url.substr(6));
  } else if (url.rfind("dvb://", 0) == 0) {
    if (!readCarouselPicture(url, url.substr(6), data)) return 0;
  } else {
    return 0;
  }
  if (data.empty()) {
    // A picture that could not be read answers as shown; nothing reaches the decoder.
    DVBC_LOG("PLAY IFRAME no picture read from %s\n", url.c_str());
    return 1;
  }
  DVBC_LOG("PLAY IFRAME start AVManager_ioctl-------------\n");
  struct {
    uint32_t length;
    const uint8_t *data;
  } picture{static_cast<uint32_t>(data.size()), data.data()};
  avIoctl(s, kPlayIFrame, reinterpret_cast<uintptr_t>(&picture));
  return 1;
}

// ---- Stops ----

int stopAV(const DvbStopRequest &r) {
  const uintptr_t s = sample(kDisplayWindow);
  if (!s) return 0;
  if (r.lastFrameGiven) {
    withLastFrame(s, r.lastFrame, [&] {
      DVBC_LOG("[DVB.stopAV]\tDvbServicePlayManager_stopAV[A] lastframe = %d\n", static_cast<int>(r.lastFrame));
      DvbServicePlayManager_stopAV(r.lastFrame != 0 ? 1 : 0);
    });
  } else {
    DVBC_LOG("[DVB.stopAV]  DvbServicePlayManager_stopAV[B]\n");
    DvbServicePlayManager_stopAV(1);
  }
  return 1;
}

int stopCurrent(const DvbStopRequest &r) {
  const uintptr_t s = sample(kPlayWindow);
  if (!s) return 0;
  int result = 0;
  if (r.stopVideo) {
    dvbcore_avmgr_close(s, 1, 1, 0, 0);
    result = 1;
  }
  if (r.stopAudio) {
    const auto closeAudio = [&] { dvbcore_avmgr_close(s, 1, 0, 1, 0); };
    if (r.lastFrameGiven)
      withLastFrame(s, r.lastFrame, closeAudio);
    else
      closeAudio();
    result = 1;
  }
  if (r.stopVideo && r.stopAudio) dvbcore_avmgr_close(s, 1, 0, 0, 1);
  return result;
}

}  // namespace

extern "C" int dvbplay_runPlay(void *request) {
  if (!request) return 0;
  const auto &r = *static_cast<const DvbPlayRequest *>(request);
  switch (r.kind) {
    case 1: return playByIds(r);
    case 2: return playOnFrequency(r);
    case 3: return playSelected(r);
    case 4: DvbServicePlayManager_playSelectAudio(nullptr, 2, r.videoPid); return 1;
    case 5: return playBackground(r);
    case 10: return openChannel(r, 0);
    case 12: return openChannel(r, 1);
    case 15: return playMosaic(r);
    case 21: return playIFrame(r);
    default: return 0;
  }
}

extern "C" int dvbplay_runStop(void *request) {
  if (!request) return 0;
  const auto &r = *static_cast<const DvbStopRequest *>(request);
  switch (r.kind) {
    case 1: return stopAV(r);
    case 2: return stopCurrent(r);
    case 5: DvbServicePlayManager_setStatus(6, 0); return 0;
    case 21: {
      const uintptr_t s = sample(kDisplayWindow);
      avIoctl(s, kStopIFrame, 0);
      return 1;
    }
    case 22: DVBC_LOG("[stop PREPARE_AV]  DvbServicePlayManager_stopPrepareService\n"); return 1;
    default: return 0;
  }
}

extern "C" int DVBPLAY_ctrl(int operation, uintptr_t value) {
  switch (operation) {
    case 1: case 3: {
      const uintptr_t s = sample(kPlayWindow);
      if (!s) return 0;
      avIoctl(s, operation == 1 ? kAudioPause : kAudioResume, 0);
      avIoctl(s, operation == 1 ? kVideoPause : kVideoResume, 0);
      return 1;
    }
    case 2: {
      const uintptr_t s = sample(kPlayWindow);
      if (!s) return 0;
      if (value & 0x10000000u) {
        const uintptr_t lastFrame = (value & ~static_cast<uintptr_t>(0x10000000u)) != 0 ? 1 : 0;
        avIoctl(s, kSetLastFrame, lastFrame);
        DVBC_LOG("[vDVBPLAY_CTRL_RESTART] lastframe value[%d]!!\n", static_cast<int>(lastFrame));
      }
      return avIoctl(s, kRestartDecoders, 0) == 0 ? 1 : 0;
    }
    case 4: {
      const uintptr_t s = sample(kDisplayWindow);
      if (!s) return 0;
      avIoctl(s, kVideoClear, value);
      return 1;
    }
    case 5: case 6: dvbcore_playEnableAV(operation == 5 ? 1 : 2, value != 0 ? 1 : 0); return 1;
    case 7: DvbServicePlayManager_quickChannel(value != 0 ? 3 : 4); return 1;
    case 8: {
      const uintptr_t s = sample(kDisplayWindow);
      if (!s) {
        DVBC_LOG("[DVB.keepAVLastFrame]\tget sample = %d  error !!!\n", static_cast<int>(s));
        return 0;
      }
      avIoctl(s, kSetGlobalLastFrame, value);
      DVBC_LOG("[DVB.keepAVLastFrame]\tlast frame flag = %d\n", static_cast<int>(value));
      return 1;
    }
    case 9: {
      if (!value) return 0;
      const uintptr_t s = sample(kDisplayWindow);
      if (!s) return 0;
      avIoctl(s, kGetLastFrame, value);
      return 1;
    }
    case 10: return 1;
    default: return 0;
  }
}

extern "C" int DVBPLAY_getOCEmbeddedAVTimeLine(const char *request, int32_t *out) {
  const auto property = reinterpret_cast<DvbcLateSlotFn>(DvbCoreInterface[90]);
  return static_cast<int>(static_cast<intptr_t>(
      property(reinterpret_cast<uintptr_t>(request), 3, reinterpret_cast<uintptr_t>(out), 0, 0, 0)));
}

extern "C" int User_stepChannel(int listKind, int direction) {
  void *user = DvbUserManager_getCurrentUser();
  if (!user) return 0;
  static constexpr int kLists[][2] = {{1, 1},  {2, 4},  {3, 5},   {4, 7},   {5, 6},   {6, 2},
                                      {7, 3},  {17, 8}, {18, 9},  {19, 10}, {20, 12}, {21, 11}};
  for (const auto &row : kLists) {
    if (row[0] != listKind) continue;
    DvbUser_invokeCtrl(user, kUserChannelList, kSetQuickList, row[1], 0);
    break;
  }
  if (direction != '+' && direction != '-') return 0;
  DvbServicePlayManager_quickChannel(direction == '+' ? 1 : 2);
  return 1;
}

namespace {
uintptr_t stopSlot(uintptr_t request, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t) {
  return static_cast<uintptr_t>(DVBPLAY_stopAV(reinterpret_cast<const DvbStopRequest *>(request)));
}
}  // namespace

extern "C" void dvbplay_installSlots(int on) { dvbcore_setLateSlot(76, on ? stopSlot : nullptr); }
