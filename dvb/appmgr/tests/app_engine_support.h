// The engine under test: made over the real registry, download manager, scheduler, DVB
// configuration and application NVRAM (the simulator's block), with the start-up manager, the
// unpacker and the space checks as doubles, the page events caught from a recording "control" table and the
// LAN state from a "netdev" table the test switches.
#ifndef APP_ENGINE_SUPPORT_H
#define APP_ENGINE_SUPPORT_H

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "app_download.h"
#include "app_engine.h"
#include "app_nvram_support.h"
#include "app_registry.h"
#include "configure.h"
#include "dvbcore_interface.h"
#include "dvbcore_mem.h"
#include "dvbcore_test_env.h"
#include "sdk_file.h"
#include "sdk_module.h"
#include "sdk_test_clock.h"

extern "C" void dvbcore_forgetInterfaces(void);

namespace appenginetest {

using Event = std::pair<uintptr_t, uintptr_t>;

struct Record {
  static inline std::vector<Event> events;
  static inline std::vector<int> finished;
  static inline std::vector<std::string> registered;
  static inline int lanState = 1;
  // Unpack results by call, then 1 for the rest.
  static inline std::vector<int> unpackResults;
  static inline int unpackCalls = 0;
  static inline std::vector<std::string> trusted;
  static void clear() {
    events.clear();
    finished.clear();
    registered.clear();
    lanState = 1;
    unpackResults.clear();
    unpackCalls = 0;
    trusted.clear();
  }
  static int post(int, uintptr_t p1, uintptr_t p2) {
    events.emplace_back(p1, p2);
    return 1;
  }
  static bool has(uintptr_t code, uintptr_t p) {
    for (const Event &e : events)
      if (e.first == code && e.second == p) return true;
    return false;
  }
  static int count(uintptr_t code) {
    int n = 0;
    for (const Event &e : events) n += e.first == code;
    return n;
  }
  static int lan(int op, void *out) {
    if (op == 5 && out) *static_cast<int32_t *>(out) = lanState;
    return 0;
  }
};

inline void installTables() {
  static void *control[21] = {};
  static void *netdev[4] = {};
  sdk_modBridge_initialize();
  control[1] = reinterpret_cast<void *>(&Record::post);
  netdev[0] = reinterpret_cast<void *>(&Record::lan);
  SdkModule c{};
  c.table = control;
  sdk_registerModule("control", &c);
  SdkModule n{};
  n.table = netdev;
  sdk_registerModule("netdev", &n);
  dvbcore_forgetInterfaces();
  dvbcore_lookupInterfaces();
}

// The tables leave with the test, so that later tests find their own.
inline void uninstallTables() {
  sdk_unregisterModule("control");
  sdk_unregisterModule("netdev");
  dvbcore_forgetInterfaces();
}

inline const AppEngineNeighbour kDoubles = {
    [](const char *name, void *(*)(void *), int (*)(void *), uint32_t) {
      Record::registered.emplace_back(name);
      return 3;
    },
    [](int index, int, intptr_t) {
      Record::finished.push_back(index);
      return index;
    },
    [](const char *url) {
      for (const std::string &t : Record::trusted)
        if (std::string(url).rfind(t, 0) == 0) return 1;
      return 0;
    },
    [](AppRegItem *, const AppUnpackRequest *, int *) {
      const size_t at = static_cast<size_t>(Record::unpackCalls++);
      return at < Record::unpackResults.size() ? Record::unpackResults[at] : 1;
    },
    [](const char *, size_t, uint32_t *offset, int) {
      *offset = 0;
      return 3;
    },
    // Room is granted; the scheduler and the cancels are the library's own.
    [](AppDownload *, int32_t) { return 1; },
    [](AppDownload *, int32_t) { return 1; },
    nullptr,
    nullptr};

// The doubles with the real package check and unpacker.
inline const AppEngineNeighbour &realPackages() {
  static const AppEngineNeighbour n = [] {
    AppEngineNeighbour t = kDoubles;
    t.unpack = nullptr;
    t.checkType = nullptr;
    return t;
  }();
  return n;
}

class EngineTest : public dvbtest::DvbTest {
 protected:
  void SetUp() override {
    DvbTest::SetUp();
    configure(extraConfig());
    Configure_initialize();
    installTables();
    // The registry file of an earlier test in this process is not this box's.
    sdk_file_delete("appManager", SDK_FILE_AREA_BASE);
    Record::clear();
    AppMgrEngine_setNeighbour(&kDoubles);
    WbxNvram_install();
    WbxNvram_instanceAt(dir_.c_str());
    sdk_testClock_hold(1);
  }
  void TearDown() override {
    destroy();
    AppMgrEngine_setNeighbour(nullptr);
    uninstallTables();
    WbxNvram_close();
    Configure_finalize();
    sdk_testClock_hold(0);
    sdk_testClock_reset();
    EXPECT_EQ(dvbcore_heap_usedSize(), 0) << "blocks left on the heap";
    DvbTest::TearDown();
  }
  virtual std::string extraConfig() { return ""; }
  static void setItem(int id, intptr_t value) { ASSERT_EQ(Configure_setValue(Configure_getApi(), id, value), 0); }
  static void setFirstStart(bool first) { Configure_getData()->system->startMode = first ? 2 : 1; }
  static void httpBoot(const char *url) {
    setItem(37, 2);
    setItem(38, reinterpret_cast<intptr_t>(url));
  }
  void create() {
    ASSERT_EQ(AppMgrEngine_create(&record), 1);
    engine = static_cast<AppMgrEngine *>(record.handle);
    ASSERT_NE(engine, nullptr);
    rm = engine->pRegisterManager;
    dm = engine->pDownloadManager;
  }
  void destroy() {
    if (record.handle) AppMgrEngine_destroy(&record);
    engine = nullptr;
  }
  int status() const { return AppMgrEngine_bootStatus(engine); }
  int tick() { return AppMgrEngine_procEvent(engine, 0, 0, 0); }
  // A registered item of that product with one link and one update URL.
  AppRegItem *item(int productId, const char *link = "a.dapx", const char *url = "http://127.0.0.1:1/apps/") {
    AppRegItem *n = AppRegItem_new(rm);
    n->productId = productId;
    AppText64_set(&n->source, "src/");
    AppText32_set(&n->location, "loc/");
    AppText32_set(&n->entry, "app");
    addLinkApp(n, link);
    addUpdateUrl(n, url);
    AppRegItem *kept = registerManagerAdd(rm, n, APP_INSTALL_QUICK, 0);
    if (kept != n) AppRegItem_delete(n);
    return kept;
  }
  std::string firstUrl(const AppDownload *d) const {
    return std::string(d->numAddresses ? d->addresses[0].url : "") + (d->countlks ? d->files[0].name : "");
  }

  DvbShellModule record{};
  AppMgrEngine *engine = nullptr;
  AppRegisterManager *rm = nullptr;
  AppDownloadManager *dm = nullptr;
};

}  // namespace appenginetest

#endif
