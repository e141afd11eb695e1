// "Media": the older broadcast object. A page plays a service of the current transport stream
// by its PIDs (the DVB play manager, "dvbcore" slot 18), stops it (slot 20), tunes the front end
// (the SI manager's tune, and its property 549 through slots 0 and 2, both under the dvbcore
// lock), moves the main video window (the AV manager) and steps the volume (the volume module).
// No state: the class is made once; the global "Media" is one object, and "Tavrix.Media" makes
// a new one on every read.
//
// The play manager's two slots are late entries of the "dvbcore" table, six words in: slot 18
// gets the address of the eight-field request below, slot 20 the last-frame flag. While they
// are not there the calls answer as absent; without a DVB core the tune finds no SI manager
// and tunes nothing.
//
// Threads: the middleware thread that runs page scripts.
#include "media_settings.h"
#include "media_settings_internal.h"

#include "configure.h"
#include "dvb_si.h"
#include "dvbc_neighbours.h"
#include "dvbc_shell.h"
#include "js_tables.h"
#include "sdk_module.h"
#include "vod/vod_internal.h"

#include <cmath>
#include <cstdlib>
#include <string>

namespace {

#define MEDIA_TAG "[TO_TAVRIX2][Media,av]"

constexpr int kSlotSiGetHandle = 0, kSlotSiSetProperty = 2, kSlotPlaySelectAv = 18, kSlotStopAv = 20;
constexpr int kTuneSearchProperty = 549;
constexpr int kWindowSetLocation = 4;
constexpr int kItemSymbolRate = 5, kItemModulation = 6;
constexpr uint32_t kDefaultSymbolRate = 0x68750;  // 6.875 Msymbol/s in BCD
constexpr int32_t kDefaultModulation = 3;         // 64-QAM
constexpr size_t kWordMax = 127, kUrlMax = 2047;

using LateSlot = uintptr_t (*)(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t);
using SiGetHandle = void *(*)();
using SiSetProperty = int (*)(void *, int, uintptr_t);

JSClassRef g_class = nullptr;
MediaTuneFunction g_tune = nullptr;

void **dvbcore() { return static_cast<void **>(sdk_getModuleOps("dvbcore")); }

uintptr_t callLate(int slot, uintptr_t a) {
  void **table = dvbcore();
  auto fn = table ? reinterpret_cast<LateSlot>(table[slot]) : nullptr;
  return fn ? fn(a, 0, 0, 0, 0, 0) : 0;
}

void *siHandle() {
  void **table = dvbcore();
  auto get = table ? reinterpret_cast<SiGetHandle>(table[kSlotSiGetHandle]) : nullptr;
  return get ? get() : nullptr;
}

// The SI manager runs on the DVB core's shell loop; a page's call reaches it under the dvbcore
// lock, as the loop's own work does.
struct CoreLock {
  CoreLock() { dvbcore_lock(); }
  ~CoreLock() { dvbcore_unlock(); }
  CoreLock(const CoreLock &) = delete;
  CoreLock &operator=(const CoreLock &) = delete;
};

void setSiProperty(int property, uintptr_t value) {
  void **table = dvbcore();
  auto set = table ? reinterpret_cast<SiSetProperty>(table[kSlotSiSetProperty]) : nullptr;
  if (!set) return;
  CoreLock hold;
  set(siHandle(), property, value);
}

void tune(uint32_t frequency, uint32_t symbolRate, uint8_t modulation) {
  CoreLock hold;
  if (g_tune)
    g_tune(siHandle(), frequency, symbolRate, modulation, nullptr);
  else
    DvbSiManager_tune(static_cast<DvbSiManager *>(siHandle()), frequency, symbolRate, modulation, nullptr);
}

// A page number truncated toward zero (NaN and what cannot be read give 0).
int32_t whole(JSContextRef ctx, JSValueRef value) { return vodjs::intOf(ctx, value); }

// The decimal digits of a number read back as hexadecimal (2590000 gives 0x2590000).
uint32_t bcdOf(long value) {
  return static_cast<uint32_t>(std::strtoul(std::to_string(value).c_str(), nullptr, 16));
}

bool allNumbers(JSContextRef ctx, size_t argc, const JSValueRef argv[]) {
  for (size_t i = 0; i < argc; ++i)
    if (!jscore_value_is_number(ctx, argv[i])) return false;
  return true;
}

// The one string argument (GBK, at most kWordMax bytes), or false.
bool oneWord(JSContextRef ctx, size_t argc, const JSValueRef argv[], std::string *word) {
  if (argc != 1 || !jscore_value_is_string(ctx, argv[0])) return false;
  *word = vodjs::gbkText(ctx, argv[0], kWordMax);
  return true;
}

void setMainLocation(const int32_t (&rect)[4], int *result) {
  const int sample = vodjs::mainSample();
  if (sample) *result = vodjs::avWindowCtl(sample, kWindowSetLocation, reinterpret_cast<uintptr_t>(rect));
}

JSValueRef zero(JSContextRef ctx) { return jscore_value_make_number(ctx, 0); }

}  // namespace

extern "C" {

void vji_media_setTuneFunction(MediaTuneFunction fn) { g_tune = fn; }

JSObjectRef vji_media_new(JSContextRef ctx, void *data) {
  if (!ctx) return nullptr;
  if (!g_class) g_class = jscore_class_create(&kMediaDefinition);
  return g_class ? jscore_object_make(ctx, g_class, data) : nullptr;
}

int vji_register_media(JSContextRef ctx, JSObjectRef object, JSValueRef *exception) {
  JSObjectRef media = vji_media_new(ctx, nullptr);
  if (!media || !object) return 0;
  JSStringRef name = jscore_string_create_utf8("Media");
  jscore_object_set_property(ctx, object, name, media, kJSPropertyAttributeNone, exception);
  jscore_string_release(name);
  return 0;
}

int vji_media_releaseClass(void) {
  if (g_class) jscore_class_release(g_class);
  g_class = nullptr;
  return 0;
}

int vji_unregister_media(JSContextRef, int) { return vji_media_releaseClass(); }

}  // extern "C"

void Media_initialize(JSContextRef, JSObjectRef) {}
void Media_finalize(JSObjectRef) {}

JSValueRef Media_call_av(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[],
                         JSValueRef *) {
  MEDIA_LOG(MEDIA_TAG "av\n");
  DvbPlaySelectParams play{};
  auto pid = [&](size_t i) { return static_cast<uint32_t>(whole(ctx, argv[i])) & 0xFFFF; };
  switch (argc) {
    case 1:
      play.service_id = pid(0);
      break;
    case 3: {
      const uint32_t video = pid(1), audio = pid(2);
      if (video == 0 && audio == 0) {
        MEDIA_LOG("%s(%ld) : breakpoint!\n", __FILE__, static_cast<long>(__LINE__));
        MEDIA_LOG("[MEDIA_METHOD_av] video_pid and audio_pid are zero.\n");
        sdk_debugBreak();
      } else if (whole(ctx, argv[0]) != 0) {
        play.video_pid = video;
      } else {
        play.audio_pid = audio;
      }
      break;
    }
    case 4: {
      int32_t symbolRate = static_cast<int32_t>(kDefaultSymbolRate), modulation = kDefaultModulation;
      ConfigureApi *api = Configure_getApi();
      Configure_getValue(api, kItemSymbolRate, &symbolRate);
      Configure_getValue(api, kItemModulation, &modulation);
      tune(bcdOf(whole(ctx, argv[0])), static_cast<uint32_t>(symbolRate), static_cast<uint8_t>(modulation));
      play.video_pid = pid(1);
      play.audio_pid = pid(2);
      play.pcr_pid = pid(3);
      break;
    }
    case 7:
      play.service_id = pid(0);
      play.pcr_pid = pid(1);
      play.emm_pid = pid(2);
      play.video_pid = pid(3);
      play.audio_pid = pid(4);
      play.audio_ecm_pid = pid(5);
      play.video_ecm_pid = pid(6);
      break;
    default:
      break;  // played with every value 0
  }
  callLate(kSlotPlaySelectAv, reinterpret_cast<uintptr_t>(&play));
  // The lines name a fourth value (video PID, PCR PID) that they do not print.
  MEDIA_LOG(MEDIA_TAG "argumentCount = %d:service_id =%d:audio_pid= %d:video_pid\n", static_cast<int>(argc),
            static_cast<int>(play.service_id), static_cast<int>(play.audio_pid));
  MEDIA_LOG(MEDIA_TAG "audio_ecm_pid = %d:video_ecm_pid =%d:emm_pid= %d:pcr_pid\n", static_cast<int>(play.audio_ecm_pid),
            static_cast<int>(play.video_ecm_pid), static_cast<int>(play.emm_pid));
  return zero(ctx);
}

JSValueRef Media_call_setPosition(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[],
                                  JSValueRef *) {
  MEDIA_LOG(MEDIA_TAG "setPosition\n");
  if (argc != 4) {
    MEDIA_LOG(MEDIA_TAG "setPosition failed, unsupported arguments\n");
    return zero(ctx);
  }
  const int32_t rect[4] = {whole(ctx, argv[0]), whole(ctx, argv[1]), whole(ctx, argv[2]), whole(ctx, argv[3])};
  int result = 0;
  setMainLocation(rect, &result);
  return zero(ctx);
}

// The decimal digits of frequency / 10000 and of symbol rate / 10 become the BCD words of the
// tune, shifted into place (2590000 gives 0x02590000, 68750 gives 0x68750).
JSValueRef Media_call_tune(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[],
                           JSValueRef *) {
  MEDIA_LOG(MEDIA_TAG "tune\n");
  if (argc != 3 || !allNumbers(ctx, argc, argv)) {
    MEDIA_LOG(MEDIA_TAG "tune failed, unsupported arguments\n");
    return zero(ctx);
  }
  const uint32_t frequency = bcdOf(whole(ctx, argv[0]) / 10000) << 16;
  const uint32_t symbolRate = bcdOf(whole(ctx, argv[1]) / 10) << 4;
  const auto modulation = static_cast<uint8_t>(whole(ctx, argv[2]));
  tune(frequency, symbolRate, modulation);
  setSiProperty(kTuneSearchProperty, 1);
  return zero(ctx);
}

JSValueRef Media_call_volumeControl(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[],
                                    JSValueRef *) {
  MEDIA_LOG(MEDIA_TAG "volumeControl\n");
  std::string word;
  const char *command = nullptr;
  if (oneWord(ctx, argc, argv, &word)) {
    if (vodjs::sameWord(word, "up") || word == "+") command = "+";
    else if (vodjs::sameWord(word, "down") || word == "-") command = "-";
    else if (vodjs::sameWord(word, "mute")) command = "MUTE";
    else if (vodjs::sameWord(word, "resume")) command = "RESUME";
  }
  if (!command) {
    MEDIA_LOG(MEDIA_TAG "volumeControl failed, unsupported arguments\n");
    return zero(ctx);
  }
  mediaset::volumeCommand(command);
  return zero(ctx);
}

JSValueRef Media_call_open(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[],
                           JSValueRef *) {
  MEDIA_LOG(MEDIA_TAG "open\n");
  if (argc == 2 && jscore_value_is_string(ctx, argv[0]) && jscore_value_is_string(ctx, argv[1])) {
    const std::string url = vodjs::gbkText(ctx, argv[0], kUrlMax);
    const std::string type = vodjs::gbkText(ctx, argv[1], kWordMax);
    static_cast<void>(type);  // read as the call asks, but nothing is opened here
    if (!url.empty()) {
      MEDIA_LOG(MEDIA_TAG "open failed no define TEMP_FOR_DVB2_MERGE\n");
      return zero(ctx);
    }
  }
  MEDIA_LOG(MEDIA_TAG "open failed, unsupported arguments\n");
  return zero(ctx);
}

JSValueRef Media_call_close(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef[], JSValueRef *) {
  MEDIA_LOG(MEDIA_TAG "close\n");
  if (argc == 0)
    MEDIA_LOG(MEDIA_TAG "close failed, no define TEMP_FOR_DVB2_MERGE\n");
  else
    MEDIA_LOG(MEDIA_TAG "close failed, unsupported arguments\n");
  return zero(ctx);
}

JSValueRef Media_call_videoControl(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[],
                                   JSValueRef *) {
  MEDIA_LOG(MEDIA_TAG "videoControl\n");
  std::string word;
  if (!oneWord(ctx, argc, argv, &word)) {
    MEDIA_LOG(MEDIA_TAG "videoControl failed, unsupported arguments\n");
    return zero(ctx);
  }
  int result = 0;
  if (vodjs::sameWord(word, "fullscreen")) {
    const int32_t fullScreen[4] = {0, 0, 0, 0};
    setMainLocation(fullScreen, &result);
  } else if (vodjs::sameWord(word, "stop")) {
    result = static_cast<int>(callLate(kSlotStopAv, 0));
  }
  return jscore_value_make_number(ctx, result);
}
