// The DVB object: the page's entry to broadcast playback. It plays and stops services,
// background audio and still pictures through the play front's requests and controls, opens a
// service directly by delivery, switches the DVB module's mode and finds services, programmes
// and the service list. It has no private data: every member asks the core when it runs, and
// the core's play results reach the page as its page events, not as answers.
#include "dvbjsi_helpers.h"
#include "dvbjsi_lists.h"
#include "dvbjsi_si.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace dvbjsi {

namespace {

// The most services a service list holds.
constexpr int kMaxServices = 2048;
// A record's flag bit that hides the service from the list while a search runs.
constexpr uint32_t kHiddenDuringSearch = 1u << 11;
// The mode and name texts' buffer, blanks removed (the terminator counted).
constexpr size_t kModeSize = 64;
// The longest page text a mode or a name is read from before its blanks go.
constexpr size_t kRawTextSize = 4096;

// Play controls.
enum PlayCtrl { kPause = 1, kRestart = 2, kResume = 3, kClearVideo = 4, kAudioOutput = 5, kVideoOutput = 6,
                kSetLastFrame = 8, kGetLastFrame = 9 };
// Bit 28 of the restart value: a keep-last-frame value is given in bit 0.
constexpr uint32_t kRestartLastFrameGiven = 0x10000000u;

JSValueRef null(JSContextRef ctx) { return jscore_value_make_null(ctx); }
JSValueRef undefined(JSContextRef ctx) { return jscore_value_make_undefined(ctx); }
JSValueRef number(JSContextRef ctx, double n) { return jscore_value_make_number(ctx, n); }

int sendPlay(DvbPlayRequest &request) { return fronts().playAV(&request); }
int sendStop(uint8_t kind) {
  DvbStopRequest request{};
  request.kind = kind;
  return fronts().stopAV(&request);
}

// A page's text with every blank removed, cut to `size` bytes on a character boundary.
void readTextWithoutBlanks(JSContextRef ctx, JSValueRef value, char *buffer, size_t size, JSValueRef *exception) {
  std::vector<char> raw(kRawTextSize);
  readText(ctx, value, raw.data(), raw.size(), exception);
  std::string text;
  for (const char *p = raw.data(); *p; ++p)
    if (*p != ' ') text += *p;
  const size_t keep = cutUtf8(text.data(), text.size(), size);
  std::memcpy(buffer, text.data(), keep);
  buffer[keep] = '\0';
}

// The modulation of playLiveTV: the first five names, compared exactly; 3 for any other text.
uint8_t liveModulation(const char *name) {
  static const char *const kNames[] = {"16-QAM", "32-QAM", "64-QAM", "128-QAM", "256-QAM"};
  for (int i = 0; i < 5; ++i)
    if (std::strcmp(name, kNames[i]) == 0) return static_cast<uint8_t>(i + 1);
  return 3;
}

// The service list: the current services, those hidden during a search left out while one runs.
// The core fills one block of records, which the list then keeps as it is: each record is
// copied once a read.
JSValueRef serviceList(JSContextRef ctx) {
  const int count = fronts().enumService(nullptr, nullptr, 0);
  if (count <= 0) return jscore_object_make_array(ctx, 0, nullptr, nullptr);
  auto *records = static_cast<BrellianService *>(allocate(static_cast<size_t>(count), sizeof(BrellianService)));
  if (!records) {
    DVBJSI_LOG("[DVBJSI] no room for %d service records: an empty list\n", count);
    return jscore_object_make_array(ctx, 0, nullptr, nullptr);
  }
  int filled = fronts().enumService(nullptr, records, count);
  filled = filled < 0 ? 0 : (filled > count ? count : filled);
  const bool searching = fronts().getSearchMode() != 0;
  std::vector<const BrellianService *> kept;
  kept.reserve(static_cast<size_t>(filled < kMaxServices ? filled : kMaxServices));
  for (int i = 0; i < filled && i < kMaxServices; ++i)
    if (!searching || !(records[i].flags & kHiddenDuringSearch)) kept.push_back(&records[i]);
  JSObjectRef list = adoptServiceList(ctx, records, kept.data(), static_cast<int>(kept.size()), 0);
  return list ? static_cast<JSValueRef>(list) : jscore_object_make_array(ctx, 0, nullptr, nullptr);
}

}  // namespace

// ---- properties ---------------------------------------------------------------------------

JSValueRef DVB_get_services(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) { return serviceList(ctx); }

// A new service-information object on every read.
JSValueRef DVB_get_SI(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  JSObjectRef si = DVBSI_makeObject(ctx);
  return si ? static_cast<JSValueRef>(si) : undefined(ctx);
}
JSValueRef DVB_get_satellites(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  JSObjectRef list = Satellites_makeObject(ctx);
  return list ? static_cast<JSValueRef>(list) : undefined(ctx);
}
JSValueRef DVB_get_mosaics(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) { return undefined(ctx); }
JSValueRef DVB_get_standardMosaics(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) { return undefined(ctx); }
JSValueRef DVB_get_entryPointMosaic(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) { return undefined(ctx); }

JSValueRef DVB_get_cableModemEnable(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  return notBuilt(ctx, Answer::Undefined, "TODO.porting\n");
}
bool DVB_set_cableModemEnable(JSContextRef, JSObjectRef, JSStringRef, JSValueRef, JSValueRef *) {
  return setterNotBuilt(false);
}

JSValueRef DVB_get_keepAVLastFrame(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  int32_t word = 0;
  fronts().playCtrl(kGetLastFrame, reinterpret_cast<uintptr_t>(&word));
  return number(ctx, word);
}
bool DVB_set_keepAVLastFrame(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef value, JSValueRef *exception) {
  const int flag = readFlag(ctx, value, exception);
  DVBJSI_LOG("[DVBJSI] SET DVB.keepAVLastFrame = %d", flag);
  const int result = fronts().playCtrl(kSetLastFrame, static_cast<uintptr_t>(flag));
  DVBJSI_LOG("[DVBJSI] SET DVB.keepAVLastFrame  ret b= %d", result);
  return true;
}

JSValueRef DVB_get_set3DPlayMode(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  DVBJSI_LOG("[DVB.set3DPlayMode] in \n");
  const int mode = fronts().get3DPlayMode();
  DVBJSI_LOG("[DVB.set3DPlayMode]out get mode = %d", mode);
  return number(ctx, mode);
}
bool DVB_set_set3DPlayMode(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef value, JSValueRef *exception) {
  DVBJSI_LOG("[DVB.set3DPlayMode]in lastval = %d", 0);
  const int flag = readFlag(ctx, value, exception);
  fronts().set3DPlayMode(flag);
  DVBJSI_LOG("[DVB.set3DPlayMode]out lastval = %d", flag);
  return true;
}

// ---- methods ------------------------------------------------------------------------------

#define DVBJSI_METHOD(name)                                                                                   \
  JSValueRef DVB_call_##name(JSContextRef ctx, JSObjectRef, JSObjectRef, [[maybe_unused]] size_t argc,       \
                             [[maybe_unused]] const JSValueRef argv[], [[maybe_unused]] JSValueRef *exception)
// Members that do nothing, and those that are not built, answer null.
#define DVBJSI_NOTHING(name)                                                                                  \
  JSValueRef DVB_call_##name(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef *) { \
    return null(ctx);                                                                                          \
  }
#define DVBJSI_TODO(name)                                                                                     \
  JSValueRef DVB_call_##name(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef *) { \
    return notBuilt(ctx, Answer::Null, "TODO.\n");                                                             \
  }
DVBJSI_NOTHING(debug1)
DVBJSI_NOTHING(test1)
DVBJSI_NOTHING(test2)
DVBJSI_NOTHING(showVideoLayer)
DVBJSI_NOTHING(switchAudio)
DVBJSI_NOTHING(playMP2Word)
DVBJSI_NOTHING(stopMP2Word)
DVBJSI_NOTHING(checkData)
DVBJSI_NOTHING(getVideoMosaicURLs)
DVBJSI_NOTHING(checkSubscribe)
DVBJSI_TODO(setCacheOC)
DVBJSI_TODO(getSpecialSection)
DVBJSI_TODO(downloadOC)
DVBJSI_TODO(totalFiles)
DVBJSI_TODO(leftFiles)
DVBJSI_TODO(hideVideoLayer)

// (frequency, serviceId): kind 2 with the frequency's digits re-read; (serviceId, audioPid,
// videoPid, pcrPid): kind 3, each PID in its own field; any other count kind 0.
DVBJSI_METHOD(playAV) {
  DvbPlayRequest request{};
  if (argc == 2) {
    request.kind = 2;
    request.frequency = rereadDigits(readInt32(ctx, argv[0], exception));
    request.serviceId = readId16(ctx, argv[1], exception);
  } else if (argc == 4) {
    request.kind = 3;
    request.serviceId = readId16(ctx, argv[0], exception);
    request.audioPid = readId16(ctx, argv[1], exception);
    request.videoPid = readId16(ctx, argv[2], exception);
    request.pcrPid = readId16(ctx, argv[3], exception);
  }
  sendPlay(request);
  return null(ctx);
}

DVBJSI_METHOD(stopAV) {
  DvbStopRequest request{};
  request.kind = 1;
  if (argc >= 1) {
    request.lastFrameGiven = 1;
    request.lastFrame = static_cast<uint32_t>(readFlag(ctx, argv[0], exception));
  }
  fronts().stopAV(&request);
  return null(ctx);
}

DVBJSI_METHOD(pauseAV) { return number(ctx, fronts().playCtrl(kPause, 0)); }
DVBJSI_METHOD(resumeAV) { return number(ctx, fronts().playCtrl(kResume, 0)); }

DVBJSI_METHOD(restartAV) {
  const uint32_t value = argc >= 1 ? kRestartLastFrameGiven | static_cast<uint32_t>(readFlag(ctx, argv[0], exception)) : 0;
  return number(ctx, fronts().playCtrl(kRestart, value) != 0 ? 1 : 0);
}

DVBJSI_METHOD(stopCurrentAudio) {
  DvbStopRequest request{};
  request.kind = 2;
  request.stopAudio = 1;
  fronts().stopAV(&request);
  return null(ctx);
}

// The URL goes as UTF-8 (the core compares only its ASCII scheme), cut to its field.
DVBJSI_METHOD(playIframe) {
  DVBJSI_LOG("[DVBJSI][DVB.playIframe] in argumentCount = %d.\n", static_cast<int>(argc));
  if (argc != 1 || !jscore_value_is_string(ctx, argv[0])) {
    DVBJSI_LOG("[DVBJSI][DVB.playIframe] param error: argumentCount = %d.\n", static_cast<int>(argc));
    return null(ctx);
  }
  DvbPlayRequest request{};
  request.kind = 21;
  readText(ctx, argv[0], request.url, sizeof request.url, exception);
  DVBJSI_LOG("[DVBJSI][DVB.playIframe] str is UTF8\n");
  sendPlay(request);
  return null(ctx);
}

DVBJSI_METHOD(stopIframe) {
  sendStop(21);
  return null(ctx);
}

DVBJSI_METHOD(clearVideoLevel) {
  const int flag = argc >= 1 ? readFlag(ctx, argv[0], exception) : 1;
  fronts().playCtrl(kClearVideo, static_cast<uintptr_t>(flag));
  return null(ctx);
}

DVBJSI_METHOD(getService) {
  uint16_t triple[3] = {};
  if (argc == 1) {
    triple[2] = readId16(ctx, argv[0], exception);
  } else if (argc == 3) {
    for (int i = 0; i < 3; ++i) triple[i] = readId16(ctx, argv[i], exception);
  } else {
    return undefined(ctx);
  }
  BrellianService record{};
  if (fronts().getService(triple, &record) != 1) {
    DVBJSI_LOG("[jsplugin]: DVB.getService failed, argc=%d, NetworkID=%d,TSID=%d,ServiceID=%d\n",
               static_cast<int>(argc), triple[0], triple[1], triple[2]);
    return undefined(ctx);
  }
  return makeElement(ctx, Element::DVBService, &record);
}

// The service's broadcast application, or null.
DVBJSI_METHOD(getETVApp) {
  if (argc != 3) return null(ctx);
  uint16_t triple[3];
  for (int i = 0; i < 3; ++i) triple[i] = readId16(ctx, argv[i], exception);
  DvbServiceAppRecord record{};
  if (fronts().getETVApplication(triple, &record) != 1) {
    DVBJSI_LOG("[DVB_getETVApp]  Failed to get ETV Application!!!  0x%x/0x%x/0x%x \n", triple[0], triple[1], triple[2]);
    return null(ctx);
  }
  JSObjectRef application = DVBApplication_makeObject(ctx, &record);
  return application ? static_cast<JSValueRef>(application) : null(ctx);
}

DVBJSI_METHOD(playLiveTV) {
  DVBJSI_LOG("playLiveTV in\n");
  if (argc != 4) {
    char message[64];
    std::snprintf(message, sizeof message, "The num(%d) of param is wrong!!", static_cast<int>(argc));
    breakpoint("o_dvb", 966, message);
    return null(ctx);
  }
  const uint32_t frequency = rereadDigits(readInt32(ctx, argv[0], exception));
  const uint32_t symbolRate = rereadDigits(readInt32(ctx, argv[1], exception));
  char name[16] = {};
  readText(ctx, argv[2], name, sizeof name, exception);
  const uint8_t modulation = liveModulation(name);
  const uint16_t serviceId = readId16(ctx, argv[3], exception);
  fronts().openServiceByDelivery(frequency, symbolRate, modulation, serviceId, 0);
  DVBJSI_LOG("playLiveTV out frequency = 0x%x,symbolrate = 0x%x,modulation = %d\n", frequency, symbolRate, modulation);
  return null(ctx);
}

DVBJSI_METHOD(stopLiveTV) {
  fronts().closeService();
  return null(ctx);
}

DVBJSI_METHOD(turnOnAudio) {
  fronts().playCtrl(kAudioOutput, 1);
  return null(ctx);
}
DVBJSI_METHOD(turnOffAudio) {
  fronts().playCtrl(kAudioOutput, 0);
  return null(ctx);
}
DVBJSI_METHOD(turnOnAV) {
  fronts().playCtrl(kAudioOutput, 1);
  fronts().playCtrl(kVideoOutput, 1);
  return number(ctx, 1);
}
DVBJSI_METHOD(turnOffAV) {
  fronts().playCtrl(kAudioOutput, 0);
  fronts().playCtrl(kVideoOutput, 0);
  return number(ctx, 1);
}

// (frequency, serviceId[, audioMode, audioLevel]): kind 5, the frequency as given.
DVBJSI_METHOD(playBackgroundAudio) {
  if (argc != 2 && argc != 4) return null(ctx);
  DvbPlayRequest request{};
  request.kind = 5;
  request.frequency = static_cast<uint32_t>(readInt32(ctx, argv[0], exception));
  request.serviceId = readId16(ctx, argv[1], exception);
  if (argc == 4) {
    readText(ctx, argv[2], request.audioMode, sizeof request.audioMode, exception);
    request.audioLevel = static_cast<uint8_t>(readInt32(ctx, argv[3], exception));
  }
  sendPlay(request);
  return null(ctx);
}

DVBJSI_METHOD(stopBackgroundAudio) {
  sendStop(5);
  return null(ctx);
}

DVBJSI_METHOD(getProgram) {
  if (argc != 4) return undefined(ctx);
  BrellianProgram reference{};
  reference.onid = readId16(ctx, argv[0], exception);
  reference.tsid = readId16(ctx, argv[1], exception);
  reference.serviceId = readId16(ctx, argv[2], exception);
  reference.eventId = readId16(ctx, argv[3], exception);
  const uint16_t triple[3] = {reference.onid, reference.tsid, reference.serviceId};
  auto *program = static_cast<BrellianProgram *>(allocate(1, sizeof(BrellianProgram)));
  if (!program) return undefined(ctx);
  BrellianService service{};
  JSValueRef result = undefined(ctx);
  if (fronts().getProgram(&reference, program) == 1 && fronts().getService(triple, &service) == 1)
    result = makeElement(ctx, Element::EPGProgram, program);
  release(program);
  return result;
}

// The carousel-embedded AV: the request goes to the play front, which carries out none.
DVBJSI_METHOD(playOCEmbeddedAV) {
  if (argc != 4) return number(ctx, 0);
  DvbPlayRequest request{};
  request.kind = 20;
  readText(ctx, argv[0], request.url, sizeof request.url, exception);
  request.videoPid = readId16(ctx, argv[1], exception);
  request.audioPid = readId16(ctx, argv[2], exception);
  request.pcrPid = readId16(ctx, argv[3], exception);
  return number(ctx, sendPlay(request) != 0 ? 1 : 0);
}

DVBJSI_METHOD(stopOCEmbeddedAV) {
  if (argc < 1 || !jscore_value_is_string(ctx, argv[0])) return number(ctx, 0);
  DvbStopRequest request{};
  request.kind = 20;
  readText(ctx, argv[0], request.url, sizeof request.url, exception);
  return number(ctx, fronts().stopAV(&request) != 0 ? 1 : 0);
}

DVBJSI_METHOD(OCEmbeddedAVTimeLine) {
  if (argc < 1 || !jscore_value_is_string(ctx, argv[0])) return undefined(ctx);
  char url[260];
  readText(ctx, argv[0], url, sizeof url, exception);
  int32_t word = 0;
  if (fronts().ocTimeLine(url, &word) < 0) return number(ctx, -1);
  return number(ctx, word / 45);
}

DVBJSI_METHOD(updateData) {
  if (argc != 3) return number(ctx, -1);
  rereadDigits(readInt32(ctx, argv[0], exception));
  readId16(ctx, argv[1], exception);
  char path[260];
  readText(ctx, argv[2], path, sizeof path, exception);
  return number(ctx, 0);
}

DVBJSI_METHOD(enterMode) {
  if (argc < 1 || argc > 2) return null(ctx);
  char mode[kModeSize];
  readTextWithoutBlanks(ctx, argv[0], mode, sizeof mode, exception);
  const int value = argc == 2 ? readInt32(ctx, argv[1], exception) : 0;
  fronts().enterMode(mode, value);
  return null(ctx);
}

DVBJSI_METHOD(exitMode) {
  fronts().enterMode("common", 0);
  return null(ctx);
}

// Only "regionId" (exact case, blanks removed) is known: the network's region id.
DVBJSI_METHOD(getSpecialData) {
  if (argc < 1 || !jscore_value_is_string(ctx, argv[0])) return null(ctx);
  char name[kModeSize];
  readTextWithoutBlanks(ctx, argv[0], name, sizeof name, exception);
  if (std::strcmp(name, "regionId") != 0) {
    char message[kModeSize + 48];
    std::snprintf(message, sizeof message, "[DVB.getSpecialData] ERROR IN str  = %s!\n", name);
    breakpoint("o_dvb", 1264, message);
    return null(ctx);
  }
  // The core writes at most 15 characters and the terminator.
  char region[20] = {};
  fronts().getSpecialData(region);
  region[sizeof region - 1] = '\0';
  return jscore_value_make_string_utf8(ctx, region);
}

#undef DVBJSI_METHOD
#undef DVBJSI_NOTHING
#undef DVBJSI_TODO

}  // namespace dvbjsi
