// The DVB core's calls into the seven tables of other modules ("control", "avmgr", "vod", "ca",
// "netdev", "HttpDownload", "Dazuvuriv"; see dvbcore_interface.h): each table is looked up by
// name in the module registry and kept until the next lookup, and each forwarder calls its slot,
// or answers its absent value while the module is not registered. A lookup reads every table
// afresh, so a module that went away (or came back with another table) since the last one is
// not called through its old table. No lock: lookups run on the middleware thread at
// registration and on the shell loop's thread at its start, and each table is one atomic.
#include "dvbc_module_tables.h"
#include "dvbcore_interface.h"

#include <atomic>

#include "dvbc_shell.h"
#include "sdk_module.h"

namespace {

enum Table { kControl, kAvmgr, kVod, kCa, kNetdev, kHttp, kDazuvuriv, kTableCount };
constexpr const char *kTableNames[kTableCount] = {"control", "avmgr", "vod", "ca", "netdev", "HttpDownload", "Dazuvuriv"};
std::atomic<void **> g_tables[kTableCount];
std::atomic<void **> g_vodLazy{nullptr};

// The slot as a function of type F, or null.
template <typename F>
F slotOf(Table table, int slot) {
  void **t = g_tables[table].load();
  return t ? reinterpret_cast<F>(t[slot]) : nullptr;
}

using U = uintptr_t;

}  // namespace

extern "C" int dvbcore_lookupInterfaces(void) {
  for (int i = 0; i < kTableCount; ++i) {
    void *table = nullptr;
    if (!sdk_queryModule(kTableNames[i], &table)) table = nullptr;
    g_tables[i].store(static_cast<void **>(table));
  }
  g_vodLazy.store(g_tables[kVod].load());
  return 1;
}

extern "C" void *dvbcore_getVodInterface(void) {
  if (!g_vodLazy.load()) {
    void *table = nullptr;
    if (sdk_queryModule("vod", &table) && table) g_vodLazy.store(static_cast<void **>(table));
  }
  return g_vodLazy.load();
}

#define FORWARD(table, slot, absent, Type, ...)       \
  do {                                                \
    if (auto slot_ = slotOf<Type>(table, slot)) return slot_(__VA_ARGS__); \
    return absent;                                    \
  } while (0)

extern "C" U dvbcore_avmgr_getHandle(void) { FORWARD(kAvmgr, 0, 0, U (*)(), ); }
extern "C" U dvbcore_avmgr_getSample(U type, U a, U b) { FORWARD(kAvmgr, 1, 0, U (*)(U, U, U), type, a, b); }
extern "C" U dvbcore_avmgr_createWindow(U type, U a, U b, U c, U notify) {
  FORWARD(kAvmgr, 2, 0, U (*)(U, U, U, U, U), type, a, b, c, notify);
}
extern "C" U dvbcore_avmgr_open(U sample, U kind, U source) { FORWARD(kAvmgr, 3, 0, U (*)(U, U, U), sample, kind, source); }
extern "C" U dvbcore_avmgr_close(U a, U b, U c, U d, U e) { FORWARD(kAvmgr, 4, 0, U (*)(U, U, U, U, U), a, b, c, d, e); }
extern "C" U dvbcore_avmgr_releaseDevice(U value) { FORWARD(kAvmgr, 5, 0, U (*)(U), value); }
extern "C" U dvbcore_avmgr_ioctl(U sample, U command, U value) { FORWARD(kAvmgr, 6, 0, U (*)(U, U, U), sample, command, value); }
extern "C" U dvbcore_avmgr_windowCtl(U a, U b, U c) { FORWARD(kAvmgr, 7, 0, U (*)(U, U, U), a, b, c); }
extern "C" U dvbcore_avmgr_displayCtl(U a, U b, U c) { FORWARD(kAvmgr, 8, 0, U (*)(U, U, U), a, b, c); }

namespace {
void **vodTable() {
  if (!g_tables[kVod].load()) {
    if (void *t = dvbcore_getVodInterface()) g_tables[kVod].store(static_cast<void **>(t));
  }
  return g_tables[kVod].load();
}
}  // namespace

extern "C" U dvbcore_vod_getHandle(void) {
  void **t = vodTable();
  auto f = t ? reinterpret_cast<U (*)()>(t[0]) : nullptr;
  return f ? f() : 0;
}
extern "C" void *dvbcore_vod_getPropertyFunction(void) {
  void **t = vodTable();
  return t ? t[1] : nullptr;
}
extern "C" void *dvbcore_vod_setPropertyFunction(void) {
  void **t = vodTable();
  return t ? t[2] : nullptr;
}
extern "C" U dvbcore_vod_getStartupType(void) { FORWARD(kVod, 4, 0, U (*)(), ); }
extern "C" U dvbcore_ca_onTimer(void) { FORWARD(kCa, 0, 0, U (*)(U, U, U), 0, 0, 0); }
extern "C" U dvbcore_ca_notifyTuned(void) { FORWARD(kCa, 0, 0, U (*)(U, U, U), 8001, 0, 0); }
extern "C" U dvbcore_ca_getSmartCardProperty(U a, U key, U buffer) { FORWARD(kCa, 2, 0, U (*)(U, U, U), a, key, buffer); }
extern "C" U dvbcore_ca_getBouquetId(U out) { FORWARD(kCa, 3, 0, U (*)(U), out); }
extern "C" U dvbcore_ca_getEntitleId(U a, U b) { FORWARD(kCa, 4, 0, U (*)(U, U), a, b); }
extern "C" U dvbcore_ca_updatePmtData(uint32_t a, uint32_t b, uint32_t c, uint16_t d, uint16_t e, uint16_t f) {
  FORWARD(kCa, 5, 0, U (*)(uint32_t, uint32_t, uint32_t, uint16_t, uint16_t, uint16_t), a, b, c, d, e, f);
}
extern "C" intptr_t dvbcore_http_startDownload(const char *url, U a, void *object, U b, void *callback) {
  FORWARD(kHttp, 1, -1, intptr_t (*)(const char *, U, void *, U, void *), url, a, object, b, callback);
}
extern "C" U dvbcore_http_stopDownload(U id) { FORWARD(kHttp, 4, 0, U (*)(U), id); }
extern "C" int dvbcore_postPageEvent(int, U p1, U p2) {
  FORWARD(kControl, 1, 0, int (*)(int, U, U), DVBSI_PAGE_EVENT, p1, p2);
}
extern "C" int dvbcore_control_openUrl(const char *url) { FORWARD(kControl, 12, 0, int (*)(int, const char *), 0, url); }
extern "C" int dvbcore_control_getMainFrameUrl(char *buffer, int size) {
  FORWARD(kControl, 9, 0, int (*)(char *, int), buffer, size);
}
extern "C" U dvbcore_getTimeZone(void) { FORWARD(kDazuvuriv, 0, 0, U (*)(), ); }
extern "C" U dvbcore_setTimeZone(U zone) { FORWARD(kDazuvuriv, 1, 0, U (*)(U), zone); }
extern "C" U dvbcore_getLocalTime(void *record, void *notify) { FORWARD(kDazuvuriv, 3, 0, U (*)(void *, void *), record, notify); }
extern "C" U dvbcore_setUtcTime(uint16_t year, uint16_t month, uint16_t day, uint8_t hour, uint8_t minute, uint8_t second) {
  FORWARD(kDazuvuriv, 4, 0, U (*)(uint16_t, uint16_t, uint16_t, uint8_t, uint8_t, uint8_t), year, month, day, hour,
          minute, second);
}
#undef FORWARD

extern "C" void dvbcore_forgetInterfaces(void) {
  for (auto &t : g_tables) t.store(nullptr);
  g_vodLazy.store(nullptr);
}
