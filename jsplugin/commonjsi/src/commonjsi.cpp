// The common JavaScript module: the registration order of the named objects, its hooks,
// and the Event class.
//
// Every name of the order is registered, in order.
#include "commonjsi.h"
#include "commonjsi_internal.h"
#include "devicemgr.h"
#include "jsnetwork.h"
#include "media_av.h"
#include "media_settings.h"
#include "mediaplayer.h"
#include "playlist_player.h"
#include "portal_objects.h"
#include "sdk_print.h"
#include "speech_objects.h"
#include "ssl_objects.h"
#include "stock_objects.h"
#include "sysobjects.h"
#include "tavrix.h"

#include <cstddef>

namespace {

// Holds one ordered table, kOrder, that pairs the names of page objects with the callbacks that
// build and drop them, and walks it to register and unregister them. CommonJSI_initialize makes
// the Event class first and then walks the table once. CommonJSI_finalize walks it twice, first
// for the rows of steps 2 to 10 and then for the media batch of step 1, and releases the Event
// class last. The two share g_batchRegistered, which tells whether the batch is in place.
const JSRealObjectCallbacks kMedia = {CommonJSI_mediaInit, CommonJSI_mediaFinalize};
const JSRealObjectCallbacks kTavrix = {Tavrix_entryInit, Tavrix_entryFinalize};
const JSRealObjectCallbacks kHardware = {SysObjects_hardwareInit, SysObjects_hardwareFinalize};
const JSRealObjectCallbacks kSoftware = {SysObjects_softwareInit, SysObjects_softwareFinalize};
const JSRealObjectCallbacks kServiceNetwork = {JSServiceNetwork_entryInit, JSServiceNetwork_entryFinalize};
const JSRealObjectCallbacks kAuthentication = {JSAuthentication_entryInit, JSAuthentication_entryFinalize};
const JSRealObjectCallbacks kNetwork = {JSNetwork_entryInit, JSNetwork_entryFinalize};
const JSRealObjectCallbacks kIP = {JSIP_entryInit, JSIP_entryFinalize};
const JSRealObjectCallbacks kGlobalObject = {TavrixGlobalObject_entryInit, TavrixGlobalObject_entryFinalize};
const JSRealObjectCallbacks kSsl = {SSLObjects_entryInit, SSLObjects_entryFinalize};
const JSRealObjectCallbacks kMediaAv = {vji_register_media_av, vji_unregister_media_av};
const JSRealObjectCallbacks kMediaObject = {vji_register_media, vji_unregister_media};
const JSRealObjectCallbacks kMediaAv2 = {vji_register_media_av2, vji_unregister_media_av2};
const JSRealObjectCallbacks kVod = {vji_register_vod_server, vji_unregister_vod_server};
const JSRealObjectCallbacks kMediaPlayer = {vji_register_mediaPlayer, vji_unregister_mediaPlayer};
const JSRealObjectCallbacks kUtility = {vji_register_utility, vji_unregister_utility};
const JSRealObjectCallbacks kStock = {StockObjects_entryInit, StockObjects_entryFinalize};
const JSRealObjectCallbacks kPlayer = {PlaylistPlayer_entryInit, PlaylistPlayer_entryFinalize};
const JSRealObjectCallbacks kCdn = {PortalCdn_entryInit, PortalCdn_entryFinalize};
const JSRealObjectCallbacks kLogger = {PortalLogger_entryInit, PortalLogger_entryFinalize};
const JSRealObjectCallbacks kPortalVod = {PortalVod_entryInit, PortalVod_entryFinalize};
const JSRealObjectCallbacks kGlobalVar = {PortalGlobalVar_entryInit, PortalGlobalVar_entryFinalize};
const JSRealObjectCallbacks kLoader = {PortalLoader_entryInit, PortalLoader_entryFinalize};
const JSRealObjectCallbacks kMp3 = {vji_register_mp3, vji_unregister_mp3};
const JSRealObjectCallbacks kTts = {vji_register_media_tts, vji_unregister_media_tts};
const JSRealObjectCallbacks kAsr = {vji_register_media_asr, vji_unregister_media_asr};

// Each row sets either callbacks or init, not both; registerEntry looks at init first. The code
// compares step only with 1, so among the other rows the position in the table decides the order,
// not the number.
struct OrderEntry {
  const char *name;
  int step;  // 1: the media batch, registered once per process; 2 to 10: every start
  const JSRealObjectCallbacks *callbacks;
  int (*init)(void) = nullptr;  // registers the entry itself (the file-system objects), in place of callbacks
};

// The media-player Event class is not in this list: it has no global name (see
// media_event.cpp), so registration and unregistration name the same objects.
constexpr OrderEntry kOrder[] = {
    {"media", 1, &kMedia},
    {"media_av", 1, &kMediaAv},
    {"mediaplayer", 1, &kMediaPlayer},
    {"player", 1, &kPlayer},
    {"cdn", 1, &kCdn},
    {"logger", 1, &kLogger},
    {"vod", 1, &kPortalVod},
    {"service_network", 1, &kServiceNetwork},
    {"globarar", 1, &kGlobalVar},
    {"loader", 1, &kLoader},
    {"authentication", 1, &kAuthentication},
    {"utility", 1, &kUtility},
    {"MP3", 1, &kMp3},
    {"media_tts", 1, &kTts},
    {"media_asr", 1, &kAsr},
    {"Media", 1, &kMediaObject},
    {"Tavrix", 1, &kTavrix},
    {"FileSystemObject", 1, nullptr, vji_fileSystemObject_init},
    {"hardware", 2, &kHardware},
    {"software", 3, &kSoftware},
    {"network", 4, &kNetwork},
    {"IP", 5, &kIP},
    {"SSL", 6, &kSsl},
    {"deviceManager", 7, nullptr, vji_deviceManager_init},
    {"Partition", 7, nullptr, vji_partition_init},
    {"File", 7, nullptr, vji_file_init},
    {"FileObject", 7, nullptr, vji_fileObject_init},
    {"media_av2", 8, &kMediaAv2},
    {"VOD", 8, &kVod},
    {JSCORE_GLOBAL_OBJECT_NAME, 9, &kGlobalObject},
    {"stock", 10, &kStock},
};

// Set by CommonJSI_initialize and cleared by CommonJSI_finalize. A second initialize without a
// finalize between them therefore skips the step 1 rows and registers the others again.
bool g_batchRegistered = false;

// A failure does not stop the walk: the result of init is dropped, and a refused
// jscore_register_object is only logged, so the rows after it still get their turn.
void registerEntry(const OrderEntry &entry) {
  if (entry.init)
    entry.init();
  else if (jscore_register_object(entry.name, entry.callbacks) != 0)
    SDK_LOG("debug-commonjsi-level", 7, "[JSPLUGIN][COMMONJSI] '%s' not registered\n", entry.name);
}

}  // namespace

extern "C" {

// Answers 1 whatever happened to the single rows, so a caller cannot learn from the result that a
// name is absent.
int CommonJSI_initialize(void) {
  SDK_LOG("debug-commonjsi-level", 7, "[JSPLUGIN][COMMONJSI] CommonJSI_initialize\n");
  commonjsi_createEventClass();
  for (const OrderEntry &entry : kOrder) {
    // The flag still has its value from before this walk, so on a first start all step 1 rows pass
    // and on a repeated start none does.
    if (entry.step == 1 && g_batchRegistered) continue;
    registerEntry(entry);
  }
  // Must stay after the loop. Set inside it, after "media" for instance, it would make the test
  // above skip the rest of the batch.
  g_batchRegistered = true;
  return 1;
}

int CommonJSI_start(void) { return 1; }

void CommonJSI_stop(void) {}

// Undoes the registration by name. The rows that registered themselves through init are also taken
// out with jscore_unregister_object, as their init used the same name as the table.
void CommonJSI_finalize(void) {
  SDK_LOG("debug-commonjsi-level", 7, "[JSPLUGIN][COMMONJSI] CommonJSI_finalize\n");
  for (const OrderEntry &entry : kOrder) {
    if (entry.step == 1) continue;
    // "network" takes the network manager with it (the settings are saved on the way out).
    if (entry.callbacks == &kNetwork)
      JSNetwork_unregister();
    else
      jscore_unregister_object(entry.name);
  }
  // The batch goes second, and only if it was registered; without an earlier initialize this pass
  // does nothing.
  if (g_batchRegistered)
    for (const OrderEntry &entry : kOrder)
      if (entry.step == 1) jscore_unregister_object(entry.name);
  // Clearing the flag lets the next CommonJSI_initialize register the media batch again.
  g_batchRegistered = false;
  commonjsi_releaseEventClass();
}

// Answers the full number of rows, 31, whatever the capacity, so a caller can pass null first to
// learn the size. With capacity 5 it fills names[0] to names[4] and still answers 31. The pointers
// refer to the table's own constant names and are not to be freed.
int CommonJSI_getRegistrationOrder(const char **names, int capacity) {
  constexpr int count = static_cast<int>(sizeof kOrder / sizeof kOrder[0]);
  for (int i = 0; names && i < count && i < capacity; ++i) names[i] = kOrder[i].name;
  return count;
}

}  // extern "C"
