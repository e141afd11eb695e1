// The boot advertisement object: loads "bootData.gif" from flash (or the resource image),
// shows its I-frames in turn or plays its DVB service during start-up, and afterwards fetches
// a newer record from the "bootData" service's carousel into flash for the next start.
#include "bootad_download.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "avmgr.h"
#include "bootad_record.h"
#include "configure.h"
#include "dsmcc_download.h"
#include "dvb_nit.h"
#include "dvb_sdt_property.h"
#include "dvb_si.h"
#include "dvb_ts.h"
#include "dvbc_log.h"
#include "dvbc_neighbours.h"
#include "dvbcore_interface.h"
#include "dvbcore_mem.h"
#include "sdk_ffs.h"
#include "sdk_rdfs.h"
#include "storage_manager.h"
#include "tavrix_porting.h"

extern "C" {
#pragma weak AVManager_updateAV
#pragma weak AVManager_stopAV
}

namespace {

constexpr char kSizeKey[] = "StartupGifSize";
constexpr char kVersionKey[] = "StartupGifVersion";
constexpr char kStatusKey[] = "StartupAdStatus";
constexpr char kServiceName[] = "bootData";
constexpr int kRdfsType = 2;
constexpr int kVideoWindow = 5;
constexpr uintptr_t kPlayIframe = 9;
constexpr uintptr_t kStopIframe = 10;
constexpr int kBootLoaderItem = 100;
constexpr int kSearchProperty = 515;
constexpr int kNitProperty = 501;
constexpr int kCurrentIdsProperty = 510;
constexpr int kCurrentDeliveryProperty = 617;
constexpr int kMainFrequencyItem = 4;
constexpr uint32_t kStepMs = 1000;
constexpr uint32_t kRetryMs = 5000;
constexpr uint16_t kMaxPid = 0x1FFF;
constexpr uint16_t kFrameGrowth = 4;
constexpr int kPathSize = 256;

// The flags word mixes single-bit flags with a two-bit field: bits 1 and 2 hold a DvbState.
// kDvbStateShift is a shift count rather than a flag, so it must not be tested or set in the word.
// An enabled object with a waiting service has 0x200 | 0x2 = 0x202.
enum Flag : uint32_t {
  kRequestsStopped = 1u << 0,
  kDvbStateShift = 1,
  kDvbStateMask = 3u << 1,
  kIframeShown = 1u << 3,
  kCycleEnded = 1u << 4,
  kNewCopySaved = 1u << 5,
  kEndAtNextPlay = 1u << 7,
  kEnabled = 1u << 9,
};
enum DvbState : uint32_t { kNoDvb = 0, kDvbWaiting = 1, kDvbPlaying = 2 };
// BootAdDownload_request moves the state to kServiceFound, and startDownload moves it to
// kDownloading, or straight to kFinished when the start is refused. The callback sets kFinished,
// or kServiceFound again after a failed download. The next step in BootAdDownload_proc turns
// kFinished back into kNoService and stops the requests.
enum RequestState { kNoService = 0, kServiceFound = 1, kDownloading = 2, kFinished = 3 };

// The AV manager's calls, weakly referenced: the box links the AV manager, whose window
// system this library does not pull in; where it is absent the calls are logged and skipped.
int updateAvOrLog(int sample, int audioPid, int audioType, int videoPid, int videoType, int pcrPid) {
  // A weak function that is not linked has a null address, so the test has to come before the
  // call.
  if (!AVManager_updateAV) {
    DVBC_LOG("[BootAdDownload] no AV manager to play the DVB service\n");
    return -1;
  }
  return AVManager_updateAV(sample, audioPid, audioType, videoPid, videoType, pcrPid);
}
int stopAvOrLog(int sample, int audio, int video, int pcr) {
  if (!AVManager_stopAV) {
    DVBC_LOG("[BootAdDownload] no AV manager to stop the DVB service\n");
    return -1;
  }
  return AVManager_stopAV(sample, audio, video, pcr);
}
const BootAdAvCalls kAvManager = {updateAvOrLog, stopAvOrLog};
// Holds a valid table at every moment, because BootAdDownload_setAvCalls replaces null with
// kAvManager; the callers therefore use it without a check.
const BootAdAvCalls *g_av = &kAvManager;

}  // namespace

// Owns requestUrl, url, the frames array and each frame's data. The pointer onScreen is borrowed
// from the frames array, so it has to be cleared whenever that array is freed.
struct BootAdDownload {
  DvbSiManager *si = nullptr;
  uint16_t networkId = 0, streamId = 0;
  uint32_t mainFrequency = 0;
  char *requestUrl = nullptr;
  // -1 means that no setting was read. Loading from the resource image sets both to 0, and
  // loadFlash corrects the size from the file itself.
  int32_t flashSize = -1, flashVersion = -1;
  uint16_t playTimes = 0;
  uint32_t shownAt = 0;
  // Counts the frames handed out over all rounds; getIframe derives both the frame index and the
  // finished rounds from it.
  uint32_t shownCount = 0;
  uint16_t frameCount = 0, frameCapacity = 0;
  BootAdFrame *frames = nullptr;
  const BootAdFrame *onScreen = nullptr;
  uint32_t frequency = 0, symbolRate = 0;
  uint16_t audioPid = 0, videoPid = 0;
  uint8_t modulation = 0;
  char *url = nullptr;
  int32_t downloadId = 0;
  int requestState = kNoService;
  // For both times 0 means "not set". After a failed download lastStep lies in the future, which
  // delays the next attempt.
  uint32_t lastStep = 0, windowEnd = 0;
  uint32_t flags = 0;
  char flashPath[kPathSize] = {};
  uint32_t scheme = 0;
};

namespace {

// The clock is cut to 32 bits and wraps after about 49.7 days. Times are therefore compared by the
// sign of their difference, not with a plain "greater than".
uint32_t now() { return static_cast<uint32_t>(sdk_time_getMs()); }

uint32_t dvbState(const BootAdDownload *me) { return (me->flags & kDvbStateMask) >> kDvbStateShift; }
// Clears the two bits before setting them, so the other flags stay as they are. The state must fit
// two bits.
void setDvbState(BootAdDownload *me, uint32_t state) {
  me->flags = (me->flags & ~kDvbStateMask) | (state << kDvbStateShift);
}

int32_t intSetting(const char *name, int32_t fallback) {
  int32_t value = 0;
  return StorageManager_getValue2(name, &value) ? value : fallback;
}

// Without a service information manager the value stays 0, which counts as no search running.
bool searchRunning(BootAdDownload *me) {
  int32_t value = 0;
  if (me->si) DvbSiManager_getProperty(me->si, kSearchProperty, &value);
  return value != 0;
}

// The 16-bit number's decimal digits read as hexadecimal: 299 gives 0x299.
uint32_t decimalAsHex(uint32_t value) { return static_cast<uint32_t>(std::strtoul(std::to_string(value).c_str(), nullptr, 16)); }

// The low byte comes first: 0x2B, 0x01 gives 0x012B = 299.
uint16_t little16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// A whole record: from flash when a read of its whole size succeeds, else from the resource
// image (whose copy sets the flash size and version to 0). Owned by the caller (free).
struct Loaded {
  uint8_t *data = nullptr;
  long length = 0;
};

Loaded loadFlash(BootAdDownload *me) {
  Loaded out;
  const int fd = sdk_ffs_file_open(me->flashPath, "rb");
  if (fd <= 0) {
    DVBC_LOG("[BootAdDownload] no flash copy %s\n", me->flashPath);
    return out;
  }
  const int size = sdk_ffs_file_size(fd);
  // The file's real size wins over the stored setting, since the buffer and the read below are
  // sized by it.
  if (size > 0 && size != me->flashSize) {
    DVBC_LOG("[BootAdDownload] flash copy size %d, setting %d\n", size, static_cast<int>(me->flashSize));
    me->flashSize = size;
  }
  if (size > 0) {
    out.data = static_cast<uint8_t *>(std::malloc(static_cast<size_t>(size)));
    // Only a read of the full size counts. After a short read the data pointer goes back to null,
    // which is how loadRecord knows to try the resource image.
    if (out.data && sdk_ffs_file_read(fd, out.data, size) == size) {
      out.length = size;
    } else {
      std::free(out.data);
      out.data = nullptr;
    }
  }
  sdk_ffs_file_close(fd);
  return out;
}

Loaded loadResource(BootAdDownload *me) {
  Loaded out;
  char *data = nullptr;
  int length = 0;
  if (sdk_rdfs_load(BOOTAD_FILE_NAME, kRdfsType, &data, &length) != 0 || !data || length <= 0) {
    DVBC_LOG("[BootAdDownload] no %s in the resource image\n", BOOTAD_FILE_NAME);
    return out;
  }
  out.data = static_cast<uint8_t *>(std::malloc(static_cast<size_t>(length)));
  if (!out.data) return out;
  // The caller frees what it gets with free, so it receives its own copy and the resource loader's
  // buffer is left alone.
  std::memcpy(out.data, data, static_cast<size_t>(length));
  out.length = length;
  // A version of 0 makes any downloaded record with another version number count as new in
  // BootAdDownload_callback.
  me->flashSize = 0;
  me->flashVersion = 0;
  return out;
}

// Loads a record whose play times read, trying flash first and then the resource image once;
// the play times go to `playTimes`.
Loaded loadRecord(BootAdDownload *me, uint16_t &playTimes) {
  Loaded r = loadFlash(me);
  // Reading the play times also starts the reader's walk, so a caller can go straight on with
  // BOOTAD_GET_DISPLAY_INFO on the returned data. A flash copy that loads but does not parse falls
  // through to the resource image.
  if (r.data && bootad_getProperty(BOOTAD_GET_PLAY_TIMES, r.data, r.length, &playTimes)) return r;
  std::free(r.data);
  r = loadResource(me);
  if (r.data && bootad_getProperty(BOOTAD_GET_PLAY_TIMES, r.data, r.length, &playTimes)) return r;
  std::free(r.data);
  return Loaded{};
}

void moreThanOneDvb() { DVBC_BREAKPOINT("There is more than one dvb data|!!  amazing..................\n"); }

bool appendFrame(BootAdDownload *me, const BootAdDisplayInfo &info) {
  if (me->frameCount == me->frameCapacity) {
    const uint16_t capacity = static_cast<uint16_t>(me->frameCapacity + kFrameGrowth);
    // If realloc fails the old array is still held in me->frames, with its count and capacity
    // unchanged, so BootAdDownload_reset can free it.
    auto *grown = static_cast<BootAdFrame *>(std::realloc(me->frames, capacity * sizeof(BootAdFrame)));
    if (!grown) return false;
    me->frames = grown;
    me->frameCapacity = capacity;
  }
  // The bytes must be copied, because info.data points into the reader's frame buffer, which is
  // only valid until the next frame.
  auto *copy = static_cast<uint8_t *>(std::malloc(static_cast<size_t>(info.length)));
  if (!copy) return false;
  std::memcpy(copy, info.data, static_cast<size_t>(info.length));
  // The record's delay is in 1/100 s and the frame's in milliseconds: 50 becomes 500.
  me->frames[me->frameCount++] = {static_cast<uint16_t>(info.delay * 10), copy, info.length};
  return true;
}

// Expects the nine bytes of a DVB-service record. A later record overwrites the values of an
// earlier one after the breakpoint message.
void takeDvbService(BootAdDownload *me, const uint8_t *b) {
  if (dvbState(me) != kNoDvb) moreThanOneDvb();
  // The decimal digits become hexadecimal digits and are then shifted into place: 299 gives 0x299
  // and then 0x02990000. Likewise a symbol rate field of 6875 gives 0x6875 and then 0x68750.
  me->frequency = decimalAsHex(little16(b)) << 16;
  me->symbolRate = decimalAsHex(little16(b + 2)) << 4;
  me->modulation = b[4];
  me->audioPid = little16(b + 5);
  me->videoPid = little16(b + 7);
  // A transport stream PID has 13 bits, so 0x1FFF is the largest possible. With a larger one the
  // state goes back to kNoDvb, and BootAdDownload_play will not start the service.
  if (me->audioPid > kMaxPid || me->videoPid > kMaxPid) {
    DVBC_LOG("[BootAdDownload] DVB service PIDs 0x%x/0x%x out of range: not played\n", me->audioPid, me->videoPid);
    setDvbState(me, kNoDvb);
    return;
  }
  setDvbState(me, kDvbWaiting);
}

void hexDump(const BootAdFrame &f) {
  char line[64 * 3 + 1] = {};
  const int n = f.length < 64 ? f.length : 64;
  // Each byte takes three characters, and the size of 4 leaves room for the terminator, which the
  // next byte overwrites. 64 bytes thus fill 192 characters plus the final zero.
  for (int i = 0; i < n; ++i) std::snprintf(line + i * 3, 4, "%02x ", f.data[i]);
  DVBC_LOG("[BootAdDownload] I-frame %d bytes: %s\n", static_cast<int>(f.length), line);
}

// Writes `data` to the flash path through the temporary name, renamed when every byte was
// written: false, with the old copy untouched, on any failure.
bool writeFlashCopy(BootAdDownload *me, const uint8_t *data, int length) {
  const int fd = sdk_ffs_file_open(BOOTAD_TEMP_NAME, "wb");
  if (fd <= 0) {
    DVBC_LOG("[BootAdDownload] cannot open %s for writing\n", BOOTAD_TEMP_NAME);
    return false;
  }
  const int written = sdk_ffs_file_write(fd, data, length);
  const int closed = sdk_ffs_file_close(fd);
  // The close result is checked as well as the byte count, so an error reported only at closing
  // also discards the temporary file.
  if (written != length || closed < 0) {
    DVBC_LOG("[BootAdDownload] flash write failed: %d of %d bytes\n", written, length);
    sdk_ffs_file_remove(BOOTAD_TEMP_NAME, SDK_FFS_KIND_BASIC);
    return false;
  }
  // The old copy is removed only here, once the new bytes are complete under the temporary name.
  if (sdk_ffs_file_exist(me->flashPath, SDK_FFS_KIND_BASIC)) sdk_ffs_file_remove(me->flashPath, SDK_FFS_KIND_BASIC);
  if (sdk_ffs_file_move(BOOTAD_TEMP_NAME, me->flashPath, SDK_FFS_KIND_BASIC) < 0) {
    DVBC_LOG("[BootAdDownload] cannot rename %s to %s\n", BOOTAD_TEMP_NAME, me->flashPath);
    sdk_ffs_file_remove(BOOTAD_TEMP_NAME, SDK_FFS_KIND_BASIC);
    return false;
  }
  return true;
}

// Stores a new flash copy with its settings (only once the copy is in flash).
bool saveCopy(BootAdDownload *me, const uint8_t *data, int length, int32_t version) {
  // The settings describe the flash copy, so they must not change before the copy is in place; a
  // failed write leaves them matching the old record.
  if (!writeFlashCopy(me, data, length)) return false;
  StorageManager_setValue2(kSizeKey, STORAGE_TYPE_INT, length);
  StorageManager_setValue2(kVersionKey, STORAGE_TYPE_INT, version);
  me->flashSize = length;
  me->flashVersion = version;
  me->flags |= kNewCopySaved;
  DVBC_LOG("[BootAdDownload] saved %s: version %d, %d bytes\n", me->flashPath, static_cast<int>(version), length);
  return true;
}

int startDownload(BootAdDownload *me) {
  // These defaults stand when there is no service information manager to ask.
  uint16_t ids[3] = {0xFFFF, 0xFFFF, 0xFFFF};
  uint32_t delivery[3] = {};
  if (me->si) {
    DvbSiManager_getProperty(me->si, kCurrentIdsProperty, ids);
    DvbSiManager_getProperty(me->si, kCurrentDeliveryProperty, delivery);
  }
  const bool sameStream = ids[0] == me->networkId && ids[1] == me->streamId;
  // The download starts only while the box is on the stream that carries the service, recognised
  // by its ids or by its frequency. Otherwise the state stays kServiceFound and a later step tries
  // again.
  if (!sameStream && delivery[0] != me->mainFrequency) return 0;
  const int id = dsmcc_download_start(me->requestUrl, reinterpret_cast<uintptr_t>(me), 0, 0xFFFF,
                                      BootAdDownload_callback);
  DVBC_LOG("[BootAdDownload] download %s started: %d\n", me->requestUrl, id);
  // Ids from 1 up are running downloads. A refused start counts as finished, so the next step
  // frees the URL and stops the requests instead of trying again.
  if (id < 1) {
    me->requestState = kFinished;
  } else {
    me->requestState = kDownloading;
    me->downloadId = id;
  }
  return 0;
}

}  // namespace

extern "C" {

BootAdDownload *BootAdDownload_new(void) {
  auto *me = new (std::nothrow) BootAdDownload;
  if (!me) return nullptr;
  me->si = DvbSiManager_getHandle();
  // Requests start out stopped; ticks look for the service only after BootAdDownload_request has
  // been called from outside.
  me->flags = kRequestsStopped;
  // The settings must be read before BootAdDownload_init, because loadFlash compares the file with
  // flashSize.
  me->flashSize = intSetting(kSizeKey, -1);
  me->flashVersion = intSetting(kVersionKey, -1);
  if (intSetting(kStatusKey, 1) != 0) me->flags |= kEnabled;
  char folder[DVB_SETTING_BOOT_AD_PATH_SIZE] = {};
  DVBSetting_getProperty(DVB_SETTING_BOOT_AD_PATH, folder);
  // Makes sure the folder is terminated before it is used as a string, whatever was written into
  // the buffer.
  folder[sizeof folder - 1] = 0;
  std::snprintf(me->flashPath, sizeof me->flashPath, "%s%s", folder, BOOTAD_FILE_NAME);
  DVBSetting_getProperty(DVB_SETTING_BOOT_AD_VERSION, &me->scheme);
  DVBC_LOG("[BootAdDownload] new: size=%d version=%d enabled=%d path=%s\n", static_cast<int>(me->flashSize),
           static_cast<int>(me->flashVersion), (me->flags & kEnabled) ? 1 : 0, me->flashPath);
  // Only a record without a DVB service is shown at once. A service stays in kDvbWaiting until a
  // later play call starts it. If loading fails the object is still returned and can fetch a new
  // record.
  if ((me->flags & kEnabled) && BootAdDownload_init(me) == 0 && dvbState(me) == kNoDvb) BootAdDownload_play(me, 1, 0);
  me->windowEnd = now() + BOOTAD_REQUEST_WINDOW_MS;
  return me;
}

int BootAdDownload_delete(BootAdDownload *me) {
  if (!me) return 0;
  BootAdDownload_reset(me);
  delete me;
  return 0;
}

// Clears each pointer and count after freeing, so a second call does nothing. That matters because
// BootAdDownload_proc resets the object when the request window ends and BootAdDownload_delete
// resets it again. Flags, request state and the DVB service's values are kept.
int BootAdDownload_reset(BootAdDownload *me) {
  if (!me) return 0;
  std::free(me->requestUrl);
  me->requestUrl = nullptr;
  std::free(me->url);
  me->url = nullptr;
  for (uint16_t i = 0; i < me->frameCount; ++i) std::free(me->frames[i].data);
  std::free(me->frames);
  me->frames = nullptr;
  me->frameCount = me->frameCapacity = 0;
  me->onScreen = nullptr;
  return 0;
}

int BootAdDownload_init(BootAdDownload *me) {
  if (!me) return -1;
  // loadRecord has already started the reader's walk, so the loop below begins at the first
  // display record.
  Loaded r = loadRecord(me, me->playTimes);
  if (!r.data) return -1;
  int result = 0;
  BootAdDisplayInfo info{};
  while (bootad_getProperty(BOOTAD_GET_DISPLAY_INFO, r.data, r.length, &info)) {
    switch (info.type) {
      case BOOTAD_TYPE_URL:
        std::free(me->url);
        // The URL in the record has no terminator; the extra zeroed byte supplies it. A later URL
        // record replaces an earlier one.
        me->url = static_cast<char *>(std::calloc(1, static_cast<size_t>(info.length) + 1));
        if (me->url) std::memcpy(me->url, info.data, static_cast<size_t>(info.length));
        DVBC_LOG("[BootAdDownload] URL %s\n", me->url ? me->url : "");
        break;
      case BOOTAD_TYPE_DVB: takeDvbService(me, info.data); break;
      case BOOTAD_TYPE_FRAME:
        if (!appendFrame(me, info)) result = -1;
        break;
      default: DVBC_BREAKPOINT("Unknown boot data type = %d\n", static_cast<int>(info.type));
    }
    if (result < 0) {
      // Ends the reader's walk, which frees its frame buffer and resets its cursor.
      while (bootad_getProperty(BOOTAD_GET_DISPLAY_INFO, r.data, r.length, &info)) {
      }
      break;
    }
  }
  std::free(r.data);
  DVBC_LOG("[BootAdDownload] init: %d frames, play times %d, DVB state %u: %d\n", me->frameCount, me->playTimes,
           dvbState(me), result);
  return result;
}

const BootAdFrame *getIframe(BootAdDownload *me) {
  if (!me || me->frameCount == 0) return nullptr;
  // A single frame is returned every time, whatever the play times say, and is not counted.
  if (me->frameCount == 1) return &me->frames[0];
  // The division gives the finished rounds. With 3 frames and 2 play times, counts 0 to 5 return
  // frames 0, 1, 2, 0, 1, 2; at 6, 6 / 3 = 2 ends the cycle. Play times of 0 set no limit.
  if (me->playTimes != 0 && me->shownCount / me->frameCount >= me->playTimes) return nullptr;
  return &me->frames[me->shownCount++ % me->frameCount];
}

int BootAdDownload_play(BootAdDownload *me, int force, int stopIframes) {
  if (!me) return 0;
  const uintptr_t sample = dvbcore_avmgr_getSample(dvbcore_avmgr_getHandle(), kVideoWindow, 0);
  if (!(me->flags & kEnabled)) {
    DVBC_LOG("[BootAdDownload] advertisement play is closed\n");
    return 0;
  }
  // A waiting service is started before force or the I-frame flags are looked at, and this call
  // then shows no frame.
  if (dvbState(me) == kDvbWaiting) {
    g_av->updateAV(static_cast<int>(sample), me->audioPid, 0, me->videoPid, 1, 0xFFFF);
    setDvbState(me, kDvbPlaying);
    DVBC_LOG("[BootAdDownload] playing the DVB service: audio 0x%x video 0x%x\n", me->audioPid, me->videoPid);
    return 0;
  }
  // While the service plays, only a forced call goes on to the I-frames.
  if (!force && dvbState(me) != kNoDvb) return 0;
  if (me->flags & kCycleEnded) return 0;
  if (me->flags & kEndAtNextPlay) {
    me->flags |= kCycleEnded;
    return 0;
  }
  int result = 0;
  // After this stop neither condition below holds, since the cycle is ended and nothing is on
  // screen, so the call returns 1 without showing another frame.
  if (stopIframes && (me->flags & kIframeShown)) {
    me->flags |= kCycleEnded;
    me->flags &= ~kIframeShown;
    me->onScreen = nullptr;
    dvbcore_avmgr_ioctl(sample, kStopIframe, 0);
    result = 1;
  }
  const uint32_t t = now();
  // A call shows something only when no frame has been shown yet or the current one has run out;
  // force does not cut a frame short. A frame shown at 1000 with a delay of 500 is due from 1501.
  const bool idle = !(me->flags & kIframeShown) && !(me->flags & kCycleEnded);
  const bool due = me->onScreen && static_cast<int32_t>(t - (me->shownAt + me->onScreen->delayMs)) > 0;
  if (!idle && !due) return result;
  // Before the first frame the audio and video are stopped and a playing service is given up, so
  // its state returns to kNoDvb. Without frames the service is left alone.
  if (!(me->flags & kIframeShown) && me->frameCount > 0) {
    g_av->stopAV(static_cast<int>(sample), 1, 1, 1);
    setDvbState(me, kNoDvb);
  }
  if (const BootAdFrame *f = getIframe(me)) {
    // The record lives on the stack for the length of the ioctl, while the frame bytes stay owned
    // by the object.
    TavrixDataRecord record{0, 0, f->data, static_cast<uintptr_t>(f->length)};
    dvbcore_avmgr_ioctl(sample, kPlayIframe, reinterpret_cast<uintptr_t>(&record));
    hexDump(*f);
    me->shownAt = t;
    me->flags |= kIframeShown;
    me->onScreen = f;
    return 1;
  }
  // Reached when all rounds are done or when there are no frames at all. No stop command is sent
  // here, and kCycleEnded makes later play calls show nothing.
  me->onScreen = nullptr;
  me->flags &= ~kIframeShown;
  me->flags |= kCycleEnded;
  return result;
}

int BootAdDownload_stopAV(BootAdDownload *me) {
  // A service that is still waiting has not been started, so there is nothing to stop.
  if (me && dvbState(me) == kDvbPlaying) {
    const uintptr_t sample = dvbcore_avmgr_getSample(dvbcore_avmgr_getHandle(), kVideoWindow, 0);
    g_av->stopAV(static_cast<int>(sample), 1, 1, 1);
  }
  return 1;
}

int resetIframe(BootAdDownload *me) {
  if (!me) return 0;
  // Only leaves a mark. The next play call that gets as far as the I-frame part turns it into
  // kCycleEnded, and that may be one made from a tick in BootAdDownload_proc.
  me->flags |= kEndAtNextPlay;
  DVBC_LOG("[resetIframe]  play i frame once again!  tmnow=%d\n", static_cast<int>(now()));
  return 0;
}

int BootAdDownload_request(BootAdDownload *me) {
  if (!me) return 0;
  // Cleared before the checks, so that even when this call finds nothing the ticks go on looking
  // until the window ends.
  me->flags &= ~kRequestsStopped;
  if (searchRunning(me)) return -1;
  int32_t frequency = 0;
  Configure_getValue(Configure_getApi(), kMainFrequencyItem, &frequency);
  if (frequency == 0 || frequency == -1) {
    DVBC_BREAKPOINT("[BootAdDownload] there is no main frequency!\n");
    return 0;
  }
  DvbNitManager *nit = nullptr;
  if (me->si) DvbSiManager_getProperty(me->si, kNitProperty, &nit);
  uint16_t networkId = 0, streamId = 0;
  DvbTSManager *ts = nit ? DvbNitManager_findTS(nit, &networkId, &streamId, static_cast<uint32_t>(frequency)) : nullptr;
  if (!ts) {
    DVBC_BREAKPOINT("[BootAdDownload] no transport stream on the main frequency %d!\n", static_cast<int>(frequency));
    return 0;
  }
  // Kept for startDownload, which compares them with the stream the box is on at that time.
  me->networkId = networkId;
  me->streamId = streamId;
  me->mainFrequency = static_cast<uint32_t>(frequency);
  const int count = DvbTSManager_getServiceCount(ts);
  for (int i = 0; i < count; ++i) {
    SDTService *service = DvbTSManager_getServiceByIndex(ts, i);
    const char *name = nullptr;
    if (!service || SDTService_getProperty(service, SERVICE_PROP_NAME, &name) != 0 || !name ||
        strcasecmp(name, kServiceName) != 0)
      continue;
    uint16_t ids[3] = {};
    uint32_t tag = 0;
    SDTService_getProperty(service, SERVICE_PROP_IDS, ids);
    SDTService_getProperty(service, SERVICE_PROP_COMPONENT_TAG, &tag);
    char url[kPathSize];
    std::snprintf(url, sizeof url, "dvb://%x.%x.%x.%x/%s", ids[0], ids[1], ids[2], tag, BOOTAD_FILE_NAME);
    std::free(me->requestUrl);
    me->requestUrl = strdup(url);
    if (!me->requestUrl) return 0;
    me->requestState = kServiceFound;
    DVBC_LOG("[BootAdDownload] found the %s service: %s\n", kServiceName, url);
    return 1;
  }
  return 0;
}

int BootAdDownload_proc(BootAdDownload *me, int message, uintptr_t kind, uintptr_t value) {
  if (!me) return 0;
  if (message == 1) {
    if (kind == 2 && value) {
      auto *due = reinterpret_cast<uint32_t *>(value);
      // Lowers the caller's due time to the earliest time set here; 0 in it means none so far.
      // With 9000 passed in, a window end of 12000 and a last step of 5000, the result is 5000.
      for (uint32_t t : {me->windowEnd, me->lastStep})
        if (t != 0 && (*due == 0 || static_cast<int32_t>(t - *due) < 0)) *due = t;
    } else if (kind == 3) {
      const auto delta = static_cast<uint32_t>(value);
      // Both times move back by the delta, but a time of 0 has to stay 0 because it means "not
      // set".
      if (me->windowEnd) me->windowEnd -= delta;
      if (me->lastStep) me->lastStep -= delta;
    }
    return 0;
  }
  if (message != 0) return 0;
  // The tick carries no time of its own (the shell loop passes 0): the clock is read here.
  const uint32_t t = now();
  // Done before the request checks, so frames keep advancing while requests are stopped.
  if ((me->flags & kIframeShown) && !(me->flags & kCycleEnded) && me->onScreen &&
      static_cast<int32_t>(t - (me->shownAt + me->onScreen->delayMs)) > 0)
    BootAdDownload_play(me, 1, 0);
  if ((me->flags & kRequestsStopped) || !(me->flags & kEnabled)) return 0;
  // The window limits only the search for the service; once it is found, its download is not cut
  // off. Ending the search also frees the frames through BootAdDownload_reset.
  if (me->requestState == kNoService && static_cast<int32_t>(t - me->windowEnd) > 0) {
    DVBC_BREAKPOINT("[BootAdDownload] no %s service within 30 minutes: requests end\n", kServiceName);
    me->flags |= kRequestsStopped;
    BootAdDownload_reset(me);
    return 0;
  }
  // Limits the steps to one in a little over a second. After a download failing at 10000 the
  // callback sets lastStep to 15000, so the next step comes after 16000.
  if (me->lastStep != 0 && static_cast<int32_t>(t - (me->lastStep + kStepMs)) <= 0) return 0;
  // Set before the search check, so a running search is also polled at the step rate and not on
  // every tick.
  me->lastStep = t;
  if (searchRunning(me)) return -1;
  switch (me->requestState) {
    case kNoService:
      // When the service is found, control falls through and the download can start in the same
      // step.
      if (BootAdDownload_request(me) != 1) break;
      [[fallthrough]];
    case kServiceFound: startDownload(me); break;
    case kDownloading: break;
    case kFinished:
      // Ends one whole round of requests. BootAdDownload_request has to be called again before
      // another download can begin.
      std::free(me->requestUrl);
      me->requestUrl = nullptr;
      me->requestState = kNoService;
      me->flags |= kRequestsStopped;
      break;
  }
  if (me->flags & kNewCopySaved) {
    me->flags &= ~kNewCopySaved;
    DVBC_LOG("[BootAdDownload] the new advertisement (version %d) is saved for the next start\n",
             static_cast<int>(me->flashVersion));
  }
  return 0;
}

int BootAdDownload_callback(uintptr_t object, uintptr_t, uintptr_t path, uintptr_t downloadId) {
  auto *me = reinterpret_cast<BootAdDownload *>(object);
  if (!me) return -1;
  const auto id = static_cast<int32_t>(downloadId);
  if (id <= 0) {
    DVBC_LOG("[BootAdDownload] download failed (%d): retried\n", static_cast<int>(id));
    // The URL is still held, so the retry goes directly to startDownload without a new search.
    me->requestState = kServiceFound;
    me->lastStep = now() + kRetryMs;
    me->downloadId = id;
    return 0;
  }
  const char *file = reinterpret_cast<const char *>(path);
  const int fd = file ? sdk_ffs_file_open(file, "r") : -1;
  if (fd <= 0) {
    DVBC_LOG("%s(%ld) : failed return!\n", __FILE__, static_cast<long>(__LINE__));
    return -1;
  }
  int result = 0;
  const int size = sdk_ffs_file_size(fd);
  if (size > 0) {
    auto *data = static_cast<uint8_t *>(std::malloc(static_cast<size_t>(size)));
    if (!data) {
      DVBC_BREAKPOINT("Memery allocate failed! size=%d\n", size);
      result = -1;
    } else if (sdk_ffs_file_read(fd, data, size) != size) {
      DVBC_LOG("[BootAdDownload] short read of %s\n", file);
    } else {
      uint8_t v[3] = {};
      if (!bootad_getProperty(BOOTAD_GET_GIF_VERSION, data, size, v)) {
        DVBC_LOG("[BootAdDownload] the downloaded %s is no record\n", file);
      } else if (const int32_t version = bootad_versionNumber(v); version == me->flashVersion) {
        DVBC_LOG("[BootAdDownload] version %d already in flash\n", static_cast<int>(version));
      } else if (saveCopy(me, data, size, version) && me->scheme == 1) {
        BootAdDownload_writeBootParams(me);
      }
      std::free(data);
    }
  }
  sdk_ffs_file_close(fd);
  // Bad, unreadable or already known content also ends the request; only a failed download is
  // tried again.
  me->requestState = kFinished;
  me->downloadId = id;
  return result;
}

int BootAdDownload_writeBootParams(BootAdDownload *me) {
  if (!me) return -1;
  uint16_t playTimes = 0;
  // loadRecord may set these to the resource image's zeros or to the file's size. They are put
  // back below, so that this read does not change what the object knows of its flash copy. The
  // play times go to a local for the same reason.
  const int32_t size = me->flashSize, version = me->flashVersion;
  Loaded r = loadRecord(me, playTimes);
  me->flashSize = size;
  me->flashVersion = version;
  if (!r.data) return -1;
  int result = 0;
  bool seen = false;
  BootAdDisplayInfo info{};
  while (bootad_getProperty(BOOTAD_GET_DISPLAY_INFO, r.data, r.length, &info)) {
    if (info.type == BOOTAD_TYPE_URL || info.type == BOOTAD_TYPE_FRAME) continue;
    if (info.type != BOOTAD_TYPE_DVB) {
      DVBC_BREAKPOINT("Unknown boot data type = %d\n", static_cast<int>(info.type));
      continue;
    }
    if (seen) moreThanOneDvb();
    seen = true;
    const uint8_t *b = info.data;
    // A field of 299 gives 2990000. The largest, 65535, gives 655350000, which still fits a 32-bit
    // int.
    const int frequency = little16(b) * 10000;
    const int symbolRate = little16(b + 2) / 10;
    const uint32_t h = decimalAsHex(b[4]);
    const int modulation = h == 16 ? 1 : h == 32 ? 2 : h == 64 ? 3 : h == 128 ? 4 : 3;
    char text[64];
    // The video PID, at offset 7, is written before the audio PID, at offset 5, the reverse of
    // their order in the record.
    const int length = std::snprintf(text, sizeof text, "%d;%d;%d;%d;%d", frequency, symbolRate, modulation,
                                     little16(b + 7), little16(b + 5));
    const int set = tavrix_porting_system_set_info(kBootLoaderItem, text, length);
    DVBC_LOG("[BootAdDownload] boot loader parameters \"%s\": %d\n", text, set);
    result = 1;
  }
  std::free(r.data);
  return result;
}

int BootAdDownload_updateFromUi(BootAdDownload *me) {
  if (!me) return -1;
  char *data = nullptr;
  int length = 0;
  if (sdk_rdfs_load(BOOTAD_FILE_NAME, kRdfsType, &data, &length) != 0 || !data || length <= 0) return -1;
  uint8_t v[3] = {};
  if (!bootad_getProperty(BOOTAD_GET_GIF_VERSION, data, length, v)) return 0;
  const int32_t version = bootad_versionNumber(v);
  // With no known flash version (-1) any valid record is saved, even version 0; after a load from
  // the resource image (0) it takes version 1 or higher.
  if (me->flashVersion < version) saveCopy(me, reinterpret_cast<const uint8_t *>(data), length, version);
  return 0;
}

int BootAdDownload_frameCount(const BootAdDownload *me) { return me ? me->frameCount : 0; }
int BootAdDownload_requestState(const BootAdDownload *me) { return me ? me->requestState : 0; }
uint32_t BootAdDownload_flags(const BootAdDownload *me) { return me ? me->flags : 0; }
const char *BootAdDownload_requestUrl(const BootAdDownload *me) { return me ? me->requestUrl : nullptr; }

// Only the pointer is kept, so the caller's table must stay alive until it is replaced.
void BootAdDownload_setAvCalls(const BootAdAvCalls *calls) { g_av = calls ? calls : &kAvManager; }

}  // extern "C"
