// The methods of the system object "misc": one invoke callback, its groups in turn: sound
// effects (the "soundeffect" table), the extra window and the display (the frame manager's
// "browserapp" table), page globals (the settings store), the loader's settings and LAN
// listener (the "loader" table), texts and codes (MD5, triple DES, input-method words through
// "ime"), messages, events and platform queries, and the methods without effect.
//
// Every method checks its arguments first; wrong arguments give the method's preset result
// and never a page error. A module that is not registered skips its call.
#include "tavrix3js.h"
#include "tavrix3js_internal.h"
#include "tavrix3js_misc.h"

#include "browserapp.h"
#include "control_interface.h"
#include "dvb_nit.h"
#include "dvb_si.h"
#include "dvbc_neighbours.h"
#include "gfx_window.h"
#include "ime_api.h"
#include "loader_api.h"
#include "mc_mem.h"
#include "sdk_digest.h"
#include "sdk_ini.h"
#include "sdk_module.h"
#include "sdk_text.h"
#include "soundeffect_api.h"
#include "ssl_cipher.h"
#include "storage_manager.h"

#include <strings.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace tavrix3js;
using namespace tavrix3js::misc;

using Args = const JSBridgeValue *;

// ---- sound effects ----

constexpr int kFadeMode = 1;

int okOf(int slotResult) { return slotResult == 0 ? 1 : 0; }

void preSoundFileDownload(int argc, Args a, JSBridgeValue *result) {
  setNumber(result, 0);
  if ((argc != 2 && argc != 3) || !isText(a[0]) || !isInteger(a[1]) || (argc == 3 && !isText(a[2]))) return;
  const SoundeffectApi *se = sound();
  const int32_t n = intOf(a[1]);
  if (argc == 2) {
    if (n != 0 && n != 1) {
      T3JS_MISC_BREAK();
      T3JS_LOG(4, "[APP][JS_API][misc] MISC_METHOD_preSoundFileDownload: Value of flag(%d) is irregular! \n", n);
      return;
    }
    // The download slots take no arguments in this system and refuse every call.
    if (se && se->reserved30) setNumber(result, okOf(se->reserved30()));
    return;
  }
  if (n < 1 || n > 3) {
    T3JS_MISC_BREAK();
    T3JS_LOG(4, "[APP][JS_API][misc] MISC_METHOD_preSoundFileDownload: Value of level(%d) is irregular! \n", n);
    return;
  }
  if (se && se->reserved31) setNumber(result, okOf(se->reserved31()));
}

void openSoundEffect(int argc, Args a) {
  if ((argc != 3 && argc != 5 && argc != 6) || !isNonEmptyText(a[0])) return;
  const SoundeffectApi *se = sound();
  if (!se || !se->openSound || !se->playSound) return;
  const int32_t times = intOf(a[1]), volume = intOf(a[2]);
  const int32_t fadeMode = argc >= 5 ? intOf(a[3]) : 0, fadeTime = argc >= 5 ? intOf(a[4]) : 0;
  const int32_t mp3 = argc == 6 ? intOf(a[5]) : 0;
  const int id = se->openSound(a[0].text);
  if (id < 0) {
    T3JS_MISC_BREAK();
    T3JS_LOG(4, "[APP][JS_API][misc] MISC_METHOD_openSoundEffect: the id is less than 0! \n");
    return;
  }
  if (fadeMode == kFadeMode && se->fadeIn) se->fadeIn(id, fadeTime, 1, volume);
  se->playSound(id, volume, times, mp3, 1);
}

bool twoInts(int argc, Args a) { return argc == 2 && isInteger(a[0]) && isInteger(a[1]); }

void closeAllSoundEffect(int argc, Args a) {
  if (argc != 0 && !twoInts(argc, a)) return;
  const SoundeffectApi *se = sound();
  if (!se) return;
  if (argc == 2 && intOf(a[0]) == kFadeMode && se->fadeOut) se->fadeOut(0, intOf(a[1]), -1, 0);
  if (se->stopAll) se->stopAll();
}

void closeSoundEffect(int argc, Args a) {
  if ((argc != 1 && argc != 3) || !isNonEmptyText(a[0])) {
    T3JS_LOG(4, "[APP][JS_API][misc] MISC_METHOD_closeSoundEffect : Fails with input problem. \n");
    return;
  }
  const int32_t mode = argc == 3 ? intOf(a[1]) : 0, time = argc == 3 ? intOf(a[2]) : 0;
  T3JS_LOG(7, "[APP][JS_API][misc] MISC_METHOD_closeSoundEffect called,soundid:%s,playmode=%d,timemode=%d\n",
           a[0].text, mode, time);
  const SoundeffectApi *se = sound();
  if (!se) return;
  if (mode == kFadeMode && se->fadeOutUrl) se->fadeOutUrl(a[0].text, time, -1, 0);
  if (se->stopUrl) se->stopUrl(a[0].text);
}

// Pause all (resume all): the fade needs two ints, the slot runs in every call.
void allSounds(bool pause, int argc, Args a) {
  const SoundeffectApi *se = sound();
  if (twoInts(argc, a)) {
    const int32_t mode = intOf(a[0]), time = intOf(a[1]);
    if (pause)
      T3JS_LOG(7, "[APP][JS_API][misc] MISC_METHOD_pauseAllSoundEffect playmode:%d,time:%d\n", mode, time);
    else
      T3JS_LOG(7, "[APP][JS_API][misc] MISC_METHOD_resumeAllSoundEffect playmode:%d, times:%d\n", mode, time);
    if (se && mode == kFadeMode && time > 0) {
      if (pause && se->fadeOut) se->fadeOut(0, time, -1, -1);
      if (!pause && se->fadeIn) se->fadeIn(0, time, 0, -1);
    }
  }
  if (!se) return;
  if (pause && se->pauseAll) se->pauseAll();
  if (!pause && se->resumeAll) se->resumeAll();
}

void oneSound(bool pause, int argc, Args a) {
  if (argc != 3 || !isText(a[0]) || !isInteger(a[1]) || !isInteger(a[2])) {
    T3JS_MISC_BREAK();
    T3JS_LOG(4, pause ? "[APP][SOUND_EFFECT] MISC_METHOD_pauseSoundEffect : Fails with input problem. \n"
                      : "[APP][SOUND_EFFECT] MISC_METHOD_resumeSoundEffect : Fails with input problem. \n");
    return;
  }
  const int32_t mode = intOf(a[1]), time = intOf(a[2]);
  T3JS_LOG(7, pause ? "[APP][JS_API][misc] MISC&_METHOD_pauseSoundEffect soundid:%s,playmode:%d,time:%d\n"
                    : "[APP][JS_API][misc] MISC_METHOD_resumeSoundEffect soundid:%s,playmode:%d,time:%d\n",
           a[0].text, mode, time);
  const SoundeffectApi *se = sound();
  if (!se) return;
  if (mode == kFadeMode && time > 0) {
    if (pause && se->fadeOutUrl) se->fadeOutUrl(a[0].text, time, -1, -1);
    if (!pause && se->fadeInUrl) se->fadeInUrl(a[0].text, time, 0, -1);
  }
  if (pause && se->pauseUrl) se->pauseUrl(a[0].text);
  if (!pause && se->resumeUrl) se->resumeUrl(a[0].text);
}

void setVolume(int argc, Args a, JSBridgeValue *result) {
  if (argc != 4 || !isText(a[0]) || !isInteger(a[1]) || !isInteger(a[2]) || !isInteger(a[3])) {
    T3JS_LOG(4, "[APP][JS_API][misc] MISC_METHOD_setVolume : Fails with input problem. \n");
    setNumber(result, -1);
    return;
  }
  const int32_t volume = intOf(a[1]), mode = intOf(a[2]), time = intOf(a[3]);
  T3JS_LOG(7, "[APP][JS_API][misc] MISC_METHOD_setVolume soundid:%s,,volume:%d,playmode:%d,time:%d\n", a[0].text,
           volume, mode, time);
  setNumber(result, 0);
  const SoundeffectApi *se = sound();
  if (!se) return;
  // The URL fade slot queues its request and reports nothing back: "not queued" is never seen.
  if (mode == kFadeMode && se->fadeInUrl) se->fadeInUrl(a[0].text, time, -1, volume);
  if (se->setUrlVolume) se->setUrlVolume(a[0].text, volume);
}

void getVolume(int argc, Args a, JSBridgeValue *result) {
  setNumber(result, 0);
  if (argc != 1 || !isNonEmptyText(a[0])) {
    T3JS_LOG(4, "[APP][JS_API][misc] MISC_METHOD_getVolume : Fails with input problem. \n");
    return;
  }
  T3JS_LOG(7, "[APP][JS_API][misc] MISC_METHOD_getVolume url:%s\n", a[0].text);
  const SoundeffectApi *se = sound();
  if (se && se->getUrlVolume) setNumber(result, se->getUrlVolume(a[0].text));
}

int soundMethod(int member, int argc, Args a, JSBridgeValue *result) {
  const SoundeffectApi *se = nullptr;
  switch (member) {
    case 27: preSoundFileDownload(argc, a, result); return 1;
    case 28:
      setNumber(result, 0);
      if (argc == 3 && isText(a[0]) && isText(a[1]) && isInteger(a[2]) && (se = sound()) && se->setMixServer)
        setNumber(result, okOf(se->setMixServer(a[0].text, a[1].text, static_cast<uint16_t>(intOf(a[2])))));
      return 1;
    case 29: openSoundEffect(argc, a); return 1;
    case 30: closeAllSoundEffect(argc, a); return 1;
    case 31: closeSoundEffect(argc, a); return 1;
    case 32:
      setNumber(result, (se = sound()) && se->connectMixServer ? okOf(se->connectMixServer()) : 0);
      return 1;
    case 33:
      setNumber(result, (se = sound()) && se->disconnectMixServer ? okOf(se->disconnectMixServer()) : 0);
      return 1;
    case 34: allSounds(true, argc, a); return 1;
    case 35: allSounds(false, argc, a); return 1;
    case 36: oneSound(true, argc, a); return 1;
    case 37: oneSound(false, argc, a); return 1;
    case 38:
      if ((se = sound()) && se->enable) se->enable();
      return 1;
    case 39:
      if ((se = sound()) && se->disable) se->disable();
      return 1;
    case 40: setVolume(argc, a, result); return 1;
    case 41: getVolume(argc, a, result); return 1;
    default: return -1;
  }
}

// ---- windows and display ----

constexpr const char *kWindowName = "WINDOW";
constexpr size_t kWindowUrlMax = 125;
constexpr int kWindowZ = 10000;
constexpr int kIconOverlayOption = 5;

// The caller's text percent-encoded, so that it stays one value of the window page's query.
std::string queryText(const char *text) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (const char *c = text; *c; ++c) {
    const auto b = static_cast<unsigned char>(*c);
    if ((b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || std::strchr("-_.~", b)) {
      out += static_cast<char>(b);
    } else {
      out += '%';
      out += hex[b >> 4];
      out += hex[b & 15];
    }
  }
  return out;
}

void showWindow(int argc, Args a, JSBridgeValue *result) {
  setNumber(result, 0);
  if (argc != 5 || !isText(a[0]) || !isInteger(a[1]) || !isInteger(a[2]) || !isInteger(a[3]) || !isInteger(a[4])) {
    T3JS_LOG(4, "[APP][JS_API]MISC_METHOD_showWindow: wrong arguments\n");
    return;
  }
  const int32_t x = intOf(a[1]), y = intOf(a[2]), w = intOf(a[3]), h = intOf(a[4]);
  char place[64];
  std::snprintf(place, sizeof place, "&x=%d&y=%d&w=%d&h=%d", x, y, w, h);
  const std::string url = "ui://window.htm?" + queryText(a[0].text) + place;
  if (url.size() > kWindowUrlMax) {
    T3JS_LOG(4, "[APP][JS_API]MISC_METHOD_showWindow: the window URL is longer than %zu\n", kWindowUrlMax);
    return;
  }
  if (const BrowserappInterface *app = browserapp()) {
    int id = app->PageWidget_findByName ? app->PageWidget_findByName(kWindowName) : 0;
    if (id > 0) {
      if (app->PageWidget_loadURL) app->PageWidget_loadURL(id, url.c_str());
    } else if (app->PageWidget_create) {
      id = 0;
      app->PageWidget_create(&id, kWindowName, url.c_str());
    }
    if (id > 0) {
      if (app->PageWidget_setWithoutFocus) app->PageWidget_setWithoutFocus(id, 1);
      if (app->PageWidget_setDiscardEvent) app->PageWidget_setDiscardEvent(id, 1);
      if (app->PageWidget_setZIndex) app->PageWidget_setZIndex(id, kWindowZ);
    }
  }
  T3JS_LOG(7, "[APP][JS_API]MISC_METHOD_showWindow, url = %s, x = %d, y = %d, w = %d, h = %d\n", url.c_str(), x, y, w,
           h);
  setNumber(result, 1);
}

void hideWindow(JSBridgeValue *result) {
  int found = 0;
  if (const BrowserappInterface *app = browserapp(); app && app->PageWidget_findByName) {
    const int id = app->PageWidget_findByName(kWindowName);
    if (id > 0) {
      found = 1;
      if (app->PageWidget_minimize) app->PageWidget_minimize(id);
    }
  }
  T3JS_LOG(7, "[APP][JS_API][misc]MISC_METHOD_hideWindow nRet = %d\n", found);
  setNumber(result, found);
}

void pageViewSize(JSBridgeValue *result) {
  int x = 0, y = 0, w = 0, h = 0;
  gfx_window_get_rect(nullptr, &x, &y, &w, &h);
  char text[32];
  std::snprintf(text, sizeof text, "%d*%d", w, h);
  T3JS_LOG(7, "[APP][JS_API]MISC_METHOD_pageViewSize get window size %s\n", text);
  setText(result, text);
}

void setIconloadingPosition(int argc, Args a) {
  if (argc < 5 || !isText(a[0])) return;
  const int rect[4] = {intOf(a[1]), intOf(a[2]), intOf(a[3]), intOf(a[4])};
  const BrowserFrameworksOverlay overlay{rect, a[0].text};
  const BrowserappInterface *app = browserapp();
  if (app && app->BrowserFrameworks_setOption)
    app->BrowserFrameworks_setOption(kIconOverlayOption, reinterpret_cast<uintptr_t>(&overlay));
}

// ---- page globals ----

constexpr size_t kGlobalNameMax = 63;
constexpr int32_t kGlobalValueMax = 255;
constexpr int kGlobalListMax = 50;

// The store key of a global's trimmed name.
std::string globalKey(const char *name) {
  std::string copy(name);
  sdk_str_trim(copy.data());
  char key[kGlobalNameMax + 4] = {};
  StorageManager_makeKey(copy.c_str(), key);
  return key;
}

void setGlobal(int member, int argc, Args a, JSBridgeValue *result) {
  setNumber(result, 0);
  if (argc != 2 || !isNonEmptyText(a[0])) return;
  if (std::strlen(a[0].text) > kGlobalNameMax || intOf(a[1]) > kGlobalValueMax) {
    setNumber(result, -1);
    return;
  }
  const std::string key = globalKey(a[0].text);
  std::string value;
  if (isText(a[1])) {
    value = a[1].text;
    T3JS_LOG(7, "[APP][JS_API] test Tavrix.misc.setGlobal(68)=%d name(%s),value=%s.\n", member, a[0].text, a[1].text);
  } else {
    T3JS_LOG(7, "[APP][JS_API] test Tavrix.misc.setGlobal(68)=%d name(%s),value not right or empty.\n", member,
             a[0].text);
  }
  setNumber(result, StorageManager_setValue2(key.c_str(), STORAGE_TYPE_STRING, reinterpret_cast<intptr_t>(value.c_str())));
}

void getGlobal(int member, int argc, Args a, JSBridgeValue *result) {
  if (argc != 1 || !isNonEmptyText(a[0])) return setNull(result);
  if (std::strlen(a[0].text) > kGlobalNameMax) {
    T3JS_MISC_BREAK();
    T3JS_LOG(4, "[APP][JS_API]Tavrix.misc.getGlobal name(%s) is longer than 63!!!", a[0].text);
    return setText(result, "");
  }
  const char *stored = nullptr;
  const std::string key = globalKey(a[0].text);
  const std::string value = StorageManager_getValue2(key.c_str(), &stored) == 1 && stored ? stored : "";
  T3JS_LOG(7, "[APP][JS_API] test Tavrix.misc.getGlobal(70) = %d name(%s), value = %s.\n", member, a[0].text,
           value.c_str());
  setText(result, value);
}

void deleteGlobal(int argc, Args a, JSBridgeValue *result) {
  setNumber(result, 0);
  if (argc != 1 || !isNonEmptyText(a[0])) return;
  if (std::strlen(a[0].text) > kGlobalNameMax) {
    T3JS_MISC_BREAK();
    T3JS_LOG(4, "[APP][JS_API]Tavrix.misc.deleteGlobal name(%s) is longer than 63!!!", a[0].text);
    return;
  }
  setNumber(result, StorageManager_removeValue(globalKey(a[0].text).c_str()));
}

void getGlobalList(JSBridgeValue *result) {
  jsbridge_value_clear(result);
  jsbridge_value_init_array(nullptr, 0, result);
  // The names stay the store's until removed: copied at once, before anything else runs.
  std::array<const char *, kGlobalListMax> names{};
  const int count = StorageManager_getNames(names.data(), kGlobalListMax);
  int index = 0;
  for (int i = 0; i < count && i < kGlobalListMax; ++i) {
    if (!names[i] || !*names[i]) continue;
    JSBridgeValue item{};
    jsbridge_value_set_string(nullptr, names[i], &item);
    jsbridge_value_array_set_item(nullptr, result, index++, &item);
    jsbridge_value_clear(&item);
  }
}

int globalMethod(int member, int argc, Args a, JSBridgeValue *result) {
  switch (member) {
    case 78:
    case 79: setGlobal(member, argc, a, result); return 1;
    case 80:
    case 81: getGlobal(member, argc, a, result); return 1;
    case 82:
    case 83: getGlobalList(result); return 1;
    case 84:
    case 85: deleteGlobal(argc, a, result); return 1;
    case 86:
    case 87:
      StorageManager_reset();
      setNumber(result, 0);
      return 1;
    default: return -1;
  }
}

// ---- the loader module ----

void appRead(int argc, Args a, JSBridgeValue *result) {
  if (argc != 1 || !isText(a[0])) return setNull(result);
  const char *name = a[0].text;
  long bytes = -1;
  if (strcasecmp(name, "freeMemory") == 0) bytes = McMem_getFreeSize();
  if (strcasecmp(name, "usedMemory") == 0) bytes = McMem_getUsedSize();
  if (strcasecmp(name, "totalMemory") == 0) bytes = McMem_getTotalSize();
  if (bytes >= 0) {
    T3JS_LOG(7, "[APP][JS_API]Tavrix.misc.appRead(%s):%ld!!!\n", name, bytes / 1024);
    return setNumber(result, static_cast<int32_t>(bytes / 1024));
  }
  const LoaderApi *api = loader();
  const char *value = api && api->LocalUpgrd_AppRead ? api->LocalUpgrd_AppRead(name) : nullptr;
  T3JS_LOG(7, "[APP][JS_API]Tavrix.misc.appRead(%s):%s!!!\n", name, value ? value : "(null)");
  if (value)
    setText(result, value);
  else
    setNull(result);
}

int loaderMethod(int member, int argc, Args a, JSBridgeValue *result) {
  const LoaderApi *api = nullptr;
  switch (member) {
    case 51:
      if (argc == 2 && isText(a[0]) && isText(a[1]) && (api = loader()) && api->LocalUpgrd_AppWrite)
        api->LocalUpgrd_AppWrite(a[0].text, a[1].text);
      setNumber(result, 0);
      return 1;
    case 52: appRead(argc, a, result); return 1;
    case 53:
      T3JS_LOG(7, "[APP][JS_API][LocalUpgrd] MISC_METHOD_startRemoteCtl!!!\n");
      if ((api = loader())) {
        if (api->LocalUpgrd_MultiCreate) api->LocalUpgrd_MultiCreate();
        if (api->Multicast_IPLoaderNew) api->Multicast_IPLoaderNew();
      }
      return 1;
    case 54:
      T3JS_LOG(7, "[APP][JS_API][LocalUpgrd] MISC_METHOD_stopRemoteCtl LocalUpgrd_Delete()!!!\n");
      if ((api = loader())) {
        if (api->LocalUpgrd_reset) api->LocalUpgrd_reset(0);
        if (api->Multicast_IPLoaderDelete) api->Multicast_IPLoaderDelete(0);
      }
      return 1;
    default: return -1;
  }
}

// ---- texts and codes ----

constexpr size_t kDesKeyMax = 24;
constexpr int kWordSlots = 2048;

void getUserCharsetStr(int argc, Args a, JSBridgeValue *result) {
  if (argc != 2 || !isNonEmptyText(a[0]) || !isNonEmptyText(a[1])) {
    T3JS_MISC_BREAK();
    T3JS_LOG(4, "[APP][JS_API]Tavrix.misc.getUserCharsetStr error argc = %d!\n", argc);
    return setText(result, "");
  }
  sdk_hexdump("[APP][JS_API][miss] MISC_METHOD_getUserCharsetStr originalstring:", a[0].text,
              static_cast<long>(std::strlen(a[0].text)));
  bool known = false;
  for (const char *charset : {"utf-8", "big5", "unicode", "gb2312"})
    known = known || strncasecmp(a[1].text, charset, std::strlen(charset)) == 0;
  if (!known) T3JS_LOG(4, "assert failed! [APP][JS_API]ERROR![MISC_METHOD_getUserCharsetStr]coding error!\n");
  // The bridge's conversion is an empty operation in this system: the text comes back as given.
  setText(result, a[0].text);
}

void tripleDES(int argc, Args a, JSBridgeValue *result) {
  setNull(result);
  if (argc != 2) {
    T3JS_LOG(4, "[APP][JS_API][MISC_METHOD_tripleDES] error: argument counter is not 2.\n");
    return;
  }
  if (!isText(a[0]) || !isText(a[1])) {
    T3JS_LOG(4, "[APP][JS_API][MISC_METHOD_tripleDES] error: argument type is string.\n");
    return;
  }
  if (std::strlen(a[1].text) > kDesKeyMax) {
    T3JS_LOG(4, "[APP][JS_API][MISC_METHOD_tripleDES] error: key's length greate then 24.\n");
    return;
  }
  const size_t length = std::strlen(a[0].text);
  const size_t blocks = (length + 7) / 8 * 8;  // N: the data rounded up to whole blocks
  std::vector<unsigned char> cipher(length % 8 == 0 ? length + 9 : blocks + 1, 0);
  ssl_plugin_des3_encrypt(reinterpret_cast<const unsigned char *>(a[0].text), cipher.data(), static_cast<int>(length),
                          a[1].text, 1);
  static const char hex[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(blocks * 2);
  for (size_t i = 0; i < blocks; ++i) {
    text += hex[cipher[i] >> 4];
    text += hex[cipher[i] & 15];
  }
  setText(result, text);
}

void words(int member, int argc, Args a, JSBridgeValue *result) {
  if (argc != 1 || !isText(a[0])) return setNull(result);
  jsbridge_value_clear(result);
  jsbridge_value_init_array(nullptr, 0, result);
  const auto *ime = static_cast<const ImeApi *>(sdk_getModuleOps("ime"));
  if (!ime) return;
  std::vector<char *> found(kWordSlots, nullptr);
  const int size = static_cast<int>(found.size() * sizeof(char *));
  std::string letters(a[0].text);
  int n = 0;
  if (member == 89 && ime->Ime_lookupPinyin) n = ime->Ime_lookupPinyin(letters.data(), found.data(), size);
  if (member == 90 && ime->Ime_lookupAssociation) n = ime->Ime_lookupAssociation(letters.c_str(), found.data(), size);
  for (int i = 0; i < n && i < kWordSlots; ++i) {
    JSBridgeValue item{};
    jsbridge_value_set_string(nullptr, found[i] ? found[i] : "", &item);
    jsbridge_value_array_set_item(nullptr, result, i, &item);
    jsbridge_value_clear(&item);
  }
}

void md5(int argc, Args a, JSBridgeValue *result) {
  const char *support = sdk_ini_getString("use-md5-support");
  if (support && (support[0] == 'n' || support[0] == 'N')) {
    T3JS_LOG(4, "[APP][JS_API]Tavrix.misc.MD5, plese add macro OPTION_MD5_SUPPORT\n");
    return setNull(result);
  }
  if (argc != 1 || !isNonEmptyText(a[0])) return setText(result, "");
  T3JS_LOG(7, "[APP][JS_API]Tavrix.misc.MD5, encode string:%s\n", a[0].text);
  char digest[33] = {};
  sdk_md5_hex(digest, a[0].text, static_cast<unsigned>(std::strlen(a[0].text)));
  setText(result, digest);
}

int textMethod(int member, int argc, Args a, JSBridgeValue *result) {
  switch (member) {
    case 44: getUserCharsetStr(argc, a, result); return 1;
    case 88: tripleDES(argc, a, result); return 1;
    case 89:
    case 90: words(member, argc, a, result); return 1;
    case 95: md5(argc, a, result); return 1;
    default: return -1;
  }
}

// ---- messages, events and platform ----

constexpr int kOtherAppItem = 67;
constexpr size_t kOtherAppBuffer = 2048;
constexpr int kBootUrlItem = 31;
constexpr int kExitOcValue = 28;
constexpr int kNitManagerProperty = 501;
constexpr int kMarqueeProperty = 10;
constexpr size_t kMarqueeBuffer = 256;
constexpr size_t kParamBuffer = 1024;
constexpr int kCloseEvent = 5973;

void getOtherAppMessage(int argc, Args a, JSBridgeValue *result) {
  T3JS_LOG(7, "[APP][JS_API]MISC_METHOD_getOtherAppMessage!\n");
  if (argc >= 1 && isText(a[0]) && strcasecmp(a[0].text, "telsirURL") == 0) {
    T3JS_LOG(7, "[APP][JS_API]MISC_METHOD_getOtherAppMessage: no telsir URL\n");
    setText(result, "");
  }
  if (argc == 1 && isInteger(a[0])) {
    T3JS_MISC_BREAK();
    return setNull(result);
  }
  if (argc != 1 || !isNonEmptyText(a[0])) return;
  // The platform overwrites the buffer; its reply is read within the buffer's bounds.
  std::vector<char> buffer(kOtherAppBuffer + 1, '\0');
  std::strncpy(buffer.data(), a[0].text, kOtherAppBuffer - 1);
  const int served =
      tavrix_porting_system_get_info(kOtherAppItem, buffer.data(), static_cast<int>(kOtherAppBuffer - 1));
  // A platform that does not serve the item may leave the request in the buffer: no reply.
  const std::string reply = served < 0 ? "" : std::string(buffer.data(), strnlen(buffer.data(), kOtherAppBuffer - 1));
  T3JS_LOG(7, "[APP][JS_API]MISC_METHOD_getOtherAppMessage get message :%s\n", reply.c_str());
  setText(result, reply);
}

void privateData(int argc, Args a, JSBridgeValue *result) {
  const bool text = argc >= 1 && isText(a[0]);
  if (text) T3JS_LOG(7, "[Tavrix.misc.privateData] parameter('%s')\n", a[0].text);
  if (!text || std::strcmp(a[0].text, "morvaMarqueen") != 0) {
    T3JS_MISC_BREAK();
    T3JS_LOG(4, "[APP][JS_API][Tavrix.misc.privateData] parameter is wrong!!!\n");
    return setNull(result);
  }
  DvbNitManager *nit = nullptr;
  if (DvbSiManager *si = DvbSiManager_getHandle()) DvbSiManager_getProperty(si, kNitManagerProperty, &nit);
  if (!nit) {
    T3JS_MISC_BREAK();
    T3JS_LOG(4, "[APP][JS_API][Tavrix.misc.privateData] Can not get DvbNitManager handel!!!\n");
    return setText(result, "");
  }
  std::array<char, kMarqueeBuffer> marquee{};
  DvbNitManager_getProperty(nit, kMarqueeProperty, marquee.data());
  const std::string value(marquee.data(), strnlen(marquee.data(), kMarqueeBuffer - 1));
  T3JS_LOG(7, "[APP][JS_API][Tavrix.misc.privateData] = %s\n", value.c_str());
  setText(result, value);
}

// funExecute (read == false) and funRead: the parameters are collected and logged; no
// function runs.
void function(bool read, int argc, Args a, JSBridgeValue *result) {
  if (argc != 2 || !isText(a[0])) {
    if (!read) return setNumber(result, 0);
    T3JS_MISC_BREAK();
    T3JS_LOG(4, "[APP][JS_API]Unknown param argc = %d \n", argc);
    return setNull(result);
  }
  std::array<char, kParamBuffer> buffer{};
  size_t used = 0;
  const int count = JSBRIDGE_VALUE_IS_ARRAY(&a[1]) ? jsbridge_value_array_length(nullptr, &a[1]) : 0;
  for (int i = 0; i < count && a[1].array; ++i) {
    const JSBridgeValue &item = a[1].array->items[i];
    if (!isText(item)) continue;  // only texts are parameters
    const size_t size = std::strlen(item.text) + 1;
    if (size > buffer.size() - used) {
      T3JS_MISC_BREAK();
      T3JS_LOG(4, "[APP][JS_API]too many params !!! buf='%s' \n", buffer.data());
      break;
    }
    std::memcpy(buffer.data() + used, item.text, size);
    used += size;
  }
  T3JS_LOG(7, "[APP][JS_API]%s(%s)\n", read ? "funRead" : "funExecute", a[0].text);
  sdk_hexdump("[APP][JS_API]params", buffer.data(), 32);
  if (!read) return setNumber(result, 0);
  T3JS_MISC_BREAK();
  setNull(result);
}

void getAbility(JSBridgeValue *result) {
  T3JS_LOG(7, "[APP][JS_API]MISC_METHOD_getAbility\n");
  auto value = [](int n) {
    std::array<char, 5> buffer{};  // four bytes for the platform, one more so the text ends
    tavrix_porting_system_get_info(n, buffer.data(), 4);
    return static_cast<int>(std::strtol(buffer.data(), nullptr, 10));
  };
  char text[160];
  std::snprintf(text, sizeof text, "2D=%d;3D=%d;MP3=%d;pluginManager=%d;AAC=%d;JVM=%d;pushVOD=%d;pushMail=%d;", value(200),
                value(201), value(203), value(204), value(202), 0, value(205), value(206));
  T3JS_LOG(7, "[APP][JS_API]MISC_METHOD_getAbility: %s\n", text);
  setText(result, text);
}

int platformMethod(JSBridgeValue *ctx, int member, int argc, Args a, JSBridgeValue *result) {
  switch (member) {
    case 61:
      if (argc == 1)
        jsclient_init_message2(ctx, intOf(a[0]), result);
      else
        setNull(result);
      return 1;
    case 68: getOtherAppMessage(argc, a, result); return 1;
    case 72:
      if (argc == 1 && isInteger(a[0])) {
        const auto *control = static_cast<const ControlInterface *>(sdk_getModuleOps("control"));
        if (control && control->ControlEvent_post)
          control->ControlEvent_post(0x8006, kCloseEvent, static_cast<uintptr_t>(intOf(a[0])));
        setNumber(result, 1);
      }
      return 1;
    case 76: return setText(result, itemByLength(kBootUrlItem, 255)), 1;
    case 94: ModuleDvb_setValue(nullptr, kExitOcValue, 1); return 1;
    case 99: privateData(argc, a, result); return 1;
    case 102: function(false, argc, a, result); return 1;
    case 103: function(true, argc, a, result); return 1;
    case 105: getAbility(result); return 1;
    default: return -1;
  }
}

// The methods that only log (or do nothing) and give null.
int idleMethod(int member, int argc, Args a) {
  switch (member) {
    case 43: T3JS_LOG(7, "[APP][JS_API]enter MISC_METHOD_loadImages!\n"); return 1;
    case 47:
    case 48: T3JS_LOG(4, "[APP][JS_API]WARNING: There is no this method!!!\n"); return 1;
    case 57: T3JS_LOG(7, "[APP][JS_API]MISC_METHOD_openPlayList\n"); return 1;
    case 58: T3JS_LOG(7, "[APP][JS_API]MISC_METHOD_closePlayList\n"); return 1;
    case 63: T3JS_LOG(7, "[APP][JS_API]MISC_METHOD_closeVolumeBar\n"); return 1;
    case 66: T3JS_LOG(7, "[APP][JS_API]MISC_METHOD_setMuteDisplayFlag(%d)!\n", argc > 0 ? intOf(a[0]) : 0); return 1;
    case 71:
      T3JS_MISC_BREAK();
      T3JS_LOG(4, "[APP][JS_API]'escActive' NOT implement !! \n");
      return 1;
    case 49: case 50: case 65: case 67: case 73: case 74: case 100: case 101: case 106: case 112: return 1;
    default: return -1;
  }
}

}  // namespace

extern "C" int JSMiscObject_fInvokeMethod(JSBridgeValue *ctx, JS3CallTarget *target, int member, int argc,
                                          JSBridgeValue *arguments, JSBridgeValue *result) {
  if (!target || !target->instance || !result || argc < 0 || (argc > 0 && !arguments)) return 0;
  jsbridge_value_clear(result);
  Args a = arguments;
  int handled = soundMethod(member, argc, a, result);
  if (handled >= 0) return handled;
  switch (member) {
    case 45: showWindow(argc, a, result); return 1;
    case 46: hideWindow(result); return 1;
    case 62: pageViewSize(result); return 1;
    case 114: setIconloadingPosition(argc, a); return 1;
    default: break;
  }
  if ((handled = globalMethod(member, argc, a, result)) >= 0) return handled;
  if ((handled = loaderMethod(member, argc, a, result)) >= 0) return handled;
  if ((handled = textMethod(member, argc, a, result)) >= 0) return handled;
  if ((handled = platformMethod(ctx, member, argc, a, result)) >= 0) return handled;
  if ((handled = idleMethod(member, argc, a)) >= 0) return handled;
  return 0;  // the ids without a case: undefined
}
