// The DSM-CC manager over the real stack: made by the SI engine from the parts dsmcc_install
// fills, it owns the carousels the PMT's carousel entries open, and its shared work buffer and
// inflate stream are what a real carousel from the file tuner is decoded in.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dsmcc.h"
#include "dsmcc_fixture_tune.h"
#include "dsmcc_manager.h"
#include "dsmcc_oc_cache_fixture.h"
#include "dsmcc_oc_ctrl.h"
#include "dvb_flash_env.h"
#include "dvb_pmt_neighbours.h"
#include "dvb_real_stack_env.h"
#include "dvb_si.h"
#include "dvbc_device.h"
#include "dvbc_log.h"
#include "dvbcore_interface.h"
#include "sdk_ffs.h"
#include "storage_file.h"
#include "uvo_ffs.h"

namespace {

constexpr int kMhz = 259;
constexpr char kPage[] = "<html><body>carousel</body></html>\n";
constexpr uint32_t kFrequency = 0x02590000;

DvbCarouselOpenRequest request(uint16_t sid = 0x0101, uint8_t tag = 0x0a, uint16_t pid = 0x1F0, uint8_t kind = 6) {
  DvbCarouselOpenRequest r = dsmcctest::fixtureRequest(kFrequency, sid, tag, 1, 1, 0x80000002);
  r.pid = pid;
  r.type = kind;
  return r;
}

constexpr uint32_t kOtherFrequency = 0x02670000;

// A message whose parameter is a plain value, which the DVB message module takes no action on.
constexpr int kValueMessage = 1048;

// The DVB messages that reach the DVB message module, their records read on arrival.
struct Seen {
  int code;
  std::string text;  // ids as "onid.tsid.sid.tag" (1017), the page (1043), the value (others)
  bool operator==(const Seen &) const = default;
};
std::mutex g_seenLock;
std::vector<Seen> g_seen;
DvbShellModule g_relay;

int watchMessages(void *handle, int code, uintptr_t p1, uintptr_t p2) {
  if (code == 256 && (p1 == 1017 || p1 == 1043 || p1 == 1033 || p1 == 1061 || p1 == static_cast<uintptr_t>(kValueMessage))) {
    std::string text;
    char ids[64];
    if (p1 == 1017) {
      const auto *r = reinterpret_cast<const DSMCCOCIdsRecord *>(p2);
      std::snprintf(ids, sizeof ids, "%x.%x.%x.%x", r->onid, r->tsid, r->sid, r->tag);
      text = ids;
    } else if (p1 == 1061) {
      const auto *r = reinterpret_cast<const uint16_t *>(p2);
      std::snprintf(ids, sizeof ids, "%x.%x.%x.%x", r[0], r[1], r[2], r[3]);
      text = ids;
    } else if (p1 == 1043) {
      text = reinterpret_cast<const char *>(p2);
    } else if (p1 == static_cast<uintptr_t>(kValueMessage)) {
      text = std::to_string(p2);
    }
    std::lock_guard<std::mutex> g(g_seenLock);
    g_seen.push_back({static_cast<int>(p1), text});
  }
  return g_relay.proc ? g_relay.proc(handle, code, p1, p2) : 0;
}

std::vector<Seen> seen() {
  std::lock_guard<std::mutex> g(g_seenLock);
  return g_seen;
}

int countOf(int code) {
  int n = 0;
  for (const Seen &s : seen()) n += s.code == code;
  return n;
}

DvbcLateSlotFn slot(int n) { return reinterpret_cast<DvbcLateSlotFn>(DvbCoreInterface[n]); }

// The names in a folder of the cache file system (empty when it is not there).
std::vector<std::string> cacheNames(const std::string &dir) {
  std::vector<std::string> names;
  const int h = sdk_ffs_dir_open(dir.c_str(), "m");
  if (h <= 0) return names;
  UvoFFSDirEntry e;
  while (sdk_ffs_dir_read(h, &e) == 1) names.emplace_back(e.name);
  sdk_ffs_dir_close(h);
  return names;
}

class Manager : public dvbtest::RealStackTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    dvbsi_setPartsNeighbour(nullptr);
    dsmcc_install();
    parts_ = *dvbsi_parts();
    ASSERT_NO_FATAL_FAILURE(startRealStack({{kMhz, std::string(DSMCC_FIXTURE_DIR) + "/dsmcc_oc.ts"}},
                                           {.configuration = true, .parts = &parts_}));
    std::filesystem::create_directories(dir_ / "flash");
    ASSERT_NO_FATAL_FAILURE(dvbtest::SimulatedFlash::start(dir_ / "flash"));
    manager_ = static_cast<DSMCCManager *>(si_->dsmccManager);
    ASSERT_NE(manager_, nullptr);
    locked([&] {
      int tuned = 0;
      ASSERT_NE(dsmcctest::tuneToFixtureStream(si_, kFrequency, &tuned), nullptr);
      ASSERT_EQ(tuned, 1);
    });
    ASSERT_TRUE(waitFor([&] { return (si_->flags & DVBSI_FLAG_TUNE_STATE) == DVBSI_LOCKED; }));
  }
  void TearDown() override {
    unwatchModule();
    stopRealStack();
    dsmcc_uninstall();
    dvbtest::SimulatedFlash::stop();
    ShellTest::TearDown();
  }
  // A carousel opened as the PMT opens one.
  DSMCCOCCtrl *open(const DvbCarouselOpenRequest &r) {
    void *c = nullptr;
    locked([&] { c = dvbpmt_carousels()->open(manager_, &r); });
    return static_cast<DSMCCOCCtrl *>(c);
  }
  int count() {
    DSMCCOCCtrl **table = nullptr;
    int n = -1;
    DSMCCManager_getCarousels(manager_, &table, &n);
    return n;
  }

  // The carousel of the fixture, mounting automatically.
  DSMCCOCCtrl *mounting() {
    DSMCCOCCtrl *c = open(request());
    if (c) locked([&] { setFlagAutoMount(c, 1); });
    return c;
  }
  // The same once its directories are decoded.
  DSMCCOCCtrl *mounted() {
    DSMCCOCCtrl *c = mounting();
    return c && waitFor([&] { return DSMCCOCCtrl_isPathReady(c) != 0; }) ? c : nullptr;
  }
  void watchMessages() {
    {
      std::lock_guard<std::mutex> g(g_seenLock);
      g_seen.clear();
    }
    watchModule(::watchMessages, &g_relay);
  }
  int globals() {
    DSMCCOCCtrl **table = nullptr;
    int n = -1;
    DvbDevice_lock();
    DSMCCManager_getGlobalCarousels(manager_, &table, &n);
    DvbDevice_unlock();
    return n;
  }

  DvbSiPartsNeighbour parts_{};
  DSMCCManager *manager_ = nullptr;
};

TEST_F(Manager, TheSiEngineMakesItAndItsPropertiesAnswer) {
  EXPECT_EQ(DSMCCManager_getHandle(), manager_);
  void *out = nullptr;
  ASSERT_EQ(DvbSiManager_getProperty(si_, 506, &out), 0);
  EXPECT_EQ(out, manager_);
  struct Case {
    int name;
    bool set;
  } cases[] = {{647, true}, {648, false}, {652, true}, {653, true}};
  for (const Case &k : cases) {
    void *value = reinterpret_cast<void *>(1);
    EXPECT_EQ(DSMCCManager_getProperty(manager_, k.name, &value), 0) << k.name;
    EXPECT_EQ(value != nullptr, k.set) << k.name;
  }
  out = nullptr;
  DSMCCManager_getProperty(manager_, 647, &out);
  EXPECT_EQ(out, si_);
  int monitored = -1;
  EXPECT_EQ(DSMCCManager_getProperty(manager_, 654, &monitored), 0);
  EXPECT_EQ(monitored, 0);
  EXPECT_EQ(DSMCCManager_getProperty(manager_, 649, &out), -1) << "unknown";
  EXPECT_EQ(DSMCCManager_getProperty(manager_, 652, nullptr), -1);
  EXPECT_TRUE(logged("[DVBCORE][DSMCC][DSMCCManager_getProperty] NULL pointer supplied for getting 652!\n"));
  EXPECT_EQ(DSMCCManager_setProperty(manager_, 647, 0), 0) << "refused, with its line";
  DSMCCManager_getProperty(manager_, 647, &out);
  EXPECT_EQ(out, si_);
  EXPECT_EQ(DSMCCManager_setProperty(manager_, 650, 77), 0);
  uint32_t spare = 0;
  DSMCCManager_getProperty(manager_, 650, &spare);
  EXPECT_EQ(spare, 77u);
}

// The table's edge cases, in order on one manager.
TEST_F(Manager, TheCarouselTable) {
  DSMCCOCCtrl *a = open(request());
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->carousel_type, static_cast<uint32_t>(DSMCC_CAROUSEL_TYPE_OC));
  void *work = nullptr, *stream = nullptr;
  DSMCCManager_getProperty(manager_, 652, &work);
  DSMCCManager_getProperty(manager_, 653, &stream);
  EXPECT_EQ(a->data->workBuffer, work) << "the manager's work buffer";
  EXPECT_EQ(static_cast<void *>(a->data->inflateStream), stream);

  EXPECT_EQ(open(request(0x0101, 0x0a, 0x1F0)), a) << "the same carousel again";
  EXPECT_EQ(open(request(0x0101, 0x0a, 0x1F4)), a) << "on another PID";
  EXPECT_EQ(a->pid, 0x1F4) << "only the PID updated";
  EXPECT_EQ(count(), 1);
  EXPECT_EQ(open(request(0x0202, 0x0b, 0x1F8, 5)), nullptr) << "a data carousel is not made here";
  EXPECT_EQ(count(), 1);

  DSMCCOCCtrl *b = open(request(0x0202, 0x0b, 0x1F8));
  ASSERT_NE(b, nullptr);
  ASSERT_NE(b, a);
  EXPECT_EQ(count(), 2);
  locked([&] {
    EXPECT_EQ(dvbpmt_carousels()->getByPid(manager_, 0x1F8), b);
    EXPECT_EQ(dvbpmt_carousels()->getByPid(manager_, 0x1F4), a);
    EXPECT_EQ(dvbpmt_carousels()->getByPid(manager_, 0x1F0), nullptr);
    EXPECT_EQ(dvbpmt_carousels()->getOriginalNetworkId(b), 1);
    EXPECT_EQ(dvbpmt_carousels()->getOriginalNetworkId(reinterpret_cast<void *>(&parts_)), 0xFFFF) << "unknown";
    EXPECT_EQ(DSMCCManager_getObjectCarouselByURL("dvb://1.1.202.b/x.htm"), b);
    EXPECT_EQ(DSMCCManager_getObjectCarouselByURL("dvb://1.1.101/"), a) << "no tag: any";
    EXPECT_EQ(DSMCCManager_getObjectCarouselByURL("dvb://1.1.303"), nullptr);
    EXPECT_EQ(DSMCCManager_getObjectCarouselByURL("dvb://1.1.zz"), nullptr);
    EXPECT_EQ(DSMCCManager_getObjectCarouselByURL("http://1.1.101/"), nullptr);
    // By ids, the current carousel first: with wildcards both answer.
    EXPECT_EQ(DSMCCManager_getCarouselByIds(manager_, 1, 1, 0xFFFF, 0xFF), a);
    DSMCCManager_setProperty(manager_, 648, reinterpret_cast<uintptr_t>(b));
    EXPECT_EQ(DSMCCManager_getCarouselByIds(manager_, 1, 1, 0xFFFF, 0xFF), b);
    EXPECT_EQ(DSMCCManager_getObjectCarouselByURL("DVB://CURRENT/index.htm"), b);
    void *all[4] = {};
    EXPECT_EQ(parts_.dsmccGetAllObjectCarousels(manager_, 4, all), 2);
    EXPECT_EQ(all[0], a);
    EXPECT_EQ(all[1], b);
    EXPECT_EQ(parts_.dsmccGetAllObjectCarousels(manager_, 1, all), 1);
    EXPECT_EQ(all[0], a);
  });
  EXPECT_TRUE(logged("[DVBCORE][DSMCC][getAllObjectCarousel] WARNING!!! too few OC pointers buffer\n"));
  // Closing the current carousel clears it; a second close is refused.
  locked([&] {
    EXPECT_EQ(dvbpmt_carousels()->close(manager_, b), 2);
    void *current = a;
    DSMCCManager_getProperty(manager_, 648, &current);
    EXPECT_EQ(current, nullptr);
    EXPECT_EQ(DSMCCManager_getObjectCarouselByURL("dvb://current/index.htm"), nullptr);
    EXPECT_EQ(dvbpmt_carousels()->close(manager_, b), -1);
  });
  EXPECT_EQ(count(), 1);
}

// The fixture's carousel, played by the file tuner, is decoded in the manager's shared areas
// and its files land in the cache below the carousel's root.
TEST_F(Manager, ARealCarouselLandsInTheCacheThroughTheManager) {
  watchMessages();
  DSMCCOCCtrl *c = mounting();
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(waitFor([&] { return DSMCCOCData_isRootReady(c->data) != 0; }));
  // The root module carries the gateway and the directories as well: its files land in the
  // carousel's cache folder under their paths in the tree, the page byte for byte.
  std::string prefix;
  locked([&] { prefix = DSMCCOCCtrl_getRootPrefix(c); });
  const dsmcctest::Bytes page(kPage, kPage + sizeof kPage - 1);
  EXPECT_TRUE(waitFor([&] { return dsmcctest::cacheBytes(prefix + "index.htm") == page; })) << prefix;
  const std::vector<std::string> names = cacheNames(prefix);
  EXPECT_TRUE(std::find(names.begin(), names.end(), "pages") != names.end());
  for (const std::string &name : names) EXPECT_EQ(name.rfind("unknown-file_", 0), std::string::npos) << name;
  // Its directories ready are told to the DVB message module once, with the carousel's ids.
  ASSERT_TRUE(waitFor([&] { return countOf(1017) > 0; }));
  EXPECT_EQ(countOf(1017), 1);
  for (const Seen &s : seen())
    if (s.code == 1017) { EXPECT_EQ(s.text, "1.1.101.a"); }
}

// Messages raised under the device lock (or off the shell loop) wait for the loop and keep
// their order and their records; a message that carries an answer goes at once.
TEST_F(Manager, MessagesReachTheDvbModuleInTheOrderRaised) {
  watchMessages();
  uint64_t timeout = 0;
  locked([&] {
    DvbDevice_lock();
    DSMCCOCIdsRecord record{1, 1, 0x101, 0x0a, 0};
    DSMCCManager_notify(manager_, 1017, reinterpret_cast<uintptr_t>(&record));
    record = {9, 9, 9, 9, 0};
    char page[] = "dvb://current/index.htm";
    DSMCCManager_notify(manager_, 1043, reinterpret_cast<uintptr_t>(page));
    page[0] = 'X';
    uint16_t saved[4] = {1, 2, 3, 0x0b};
    DSMCCManager_notify(manager_, 1061, reinterpret_cast<uintptr_t>(saved));
    saved[0] = 9;
    DSMCCManager_notify(manager_, 1033, reinterpret_cast<uintptr_t>(&timeout));
    EXPECT_EQ(seen(), (std::vector<Seen>{{1033, ""}})) << "only the answer so far";
    DvbDevice_unlock();
  });
  ASSERT_TRUE(waitFor([&] { return seen().size() >= 4; }));
  EXPECT_EQ(seen(), (std::vector<Seen>{{1033, ""}, {1017, "1.1.101.a"}, {1043, "dvb://current/index.htm"},
                                       {1061, "1.2.3.b"}}));

  // While the loop is held up, the waiting messages stay bounded: the first 1024 arrive.
  locked([&] {
    for (int i = 0; i < 1100; ++i) DSMCCManager_notify(manager_, kValueMessage, static_cast<uintptr_t>(i));
  });
  ASSERT_TRUE(waitFor([&] { return countOf(kValueMessage) == 1024; }));
  EXPECT_EQ(seen().back(), (Seen{kValueMessage, "1023"}));
  EXPECT_TRUE(logged("[DVBCORE][DSMCC]1024 DVB messages waiting: message 1048 and later ones dropped\n"));
}

// Carousels of another transport stream sleep when the engine switches streams; an asleep
// carousel is not reset, and the counts and lists by stream follow the carousels' streams.
TEST_F(Manager, CarouselsOfAnotherStreamSleep) {
  DSMCCOCCtrl *a = open(request());
  DvbCarouselOpenRequest other = request(0x0202, 0x0b, 0x1F8);
  other.frequency = kOtherFrequency;
  other.transportStreamId = 2;
  DSMCCOCCtrl *b = open(other);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  locked([&] {
    DeliverySystem d = dvbtest::CableDeliveries::cable(kOtherFrequency, 1, 2, 0x2001);
    ASSERT_NE(addDelivery(static_cast<DvbNitManager *>(si_->nitManager), 1, 2, 0x2001, &d, 0), nullptr);
    DSMCCManager_proc(manager_, 1009, 1, 1);
    EXPECT_EQ(a->public_flags & DSMCC_PUBLIC_FLAG_ASLEEP, 0u);
    EXPECT_EQ(b->public_flags & DSMCC_PUBLIC_FLAG_ASLEEP, static_cast<uint32_t>(DSMCC_PUBLIC_FLAG_ASLEEP));
    EXPECT_EQ(parts_.dsmccCarouselMatchTS(a, 1, 1), 1);
    EXPECT_EQ(parts_.dsmccCarouselMatchTS(b, 1, 1), 0);

    void *all[4] = {};
    EXPECT_EQ(getAllObjectCarousel(manager_, 4, all, 0), 2);
    EXPECT_EQ(getAllObjectCarousel(manager_, 4, all, 1), 1) << "only the current stream's";
    EXPECT_EQ(all[0], a);
    struct Count {
      int mode;
      uint16_t tsid, sid;
      int n;
    } counts[] = {{1, 1, 0, 1}, {1, 2, 0, 1}, {1, 3, 0, 0}, {2, 1, 0x101, 1}, {2, 1, 0x202, 0}, {2, 2, 0x202, 1},
                  {3, 1, 0x101, 0}};
    for (const Count &k : counts)
      EXPECT_EQ(DSMCCManager_countCarouselsOnTS(manager_, k.mode, 1, k.tsid, k.sid), k.n)
          << k.mode << " " << k.tsid << " " << k.sid;

    EXPECT_EQ(DSMCCManager_resetCarousel(manager_, b), -1) << "asleep";
    DSMCCManager_setProperty(manager_, 648, reinterpret_cast<uintptr_t>(a));
    EXPECT_EQ(DSMCCManager_resetCarousel(manager_, a), 1);
    void *current = a;
    DSMCCManager_getProperty(manager_, 648, &current);
    EXPECT_EQ(current, nullptr) << "resetting the current carousel clears it";

    // A carousel of another kind in the table is skipped by every operation.
    b->carousel_type = DSMCC_CAROUSEL_TYPE_DATA;
    DSMCCOCCtrl **table = nullptr;
    int n = 0;
    DSMCCManager_getCarousels(manager_, &table, &n);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(DSMCCManager_isCarouselOcType(table, 0), 1);
    EXPECT_EQ(DSMCCManager_isCarouselOcType(table, 1), 0);
    EXPECT_EQ(DSMCCManager_getCarouselByPID(manager_, 0x1F8), nullptr);
    EXPECT_EQ(DSMCCManager_countCarouselsOnTS(manager_, 1, 1, 2, 0), 0);
    EXPECT_EQ(getAllObjectCarousel(manager_, 4, all, 0), 1);
    EXPECT_EQ(DSMCCManager_setTransportStreamId(manager_, b, 7), -1);
    b->carousel_type = DSMCC_CAROUSEL_TYPE_OC;
    DSMCCManager_proc(manager_, 1009, 1, 2);
    EXPECT_NE(a->public_flags & DSMCC_PUBLIC_FLAG_ASLEEP, 0u);
    EXPECT_EQ(b->public_flags & DSMCC_PUBLIC_FLAG_ASLEEP, 0u);
  });
  EXPECT_TRUE(logged("unknown pub->carousel_type"));
  EXPECT_TRUE(logged("[DVBCORE][DSMCC][DSMCCManager_proc] OC 0x1/0x2/0x202/0xb: woke up\n"));
  // Leaving a stream resets its awake carousels only.
  sdktest::Capture::clear();
  locked([&] {
    DSMCCManager_proc(manager_, 1011, 1, 1);
    DSMCCManager_proc(manager_, 1011, 1, 2);
  });
  EXPECT_FALSE(logged("[DSMCCOCCtrl_resetCarousel] 0x1/0x1/0x101/0xa")) << "asleep";
  EXPECT_TRUE(logged("[DSMCCOCCtrl_resetCarousel] 0x1/0x2/0x202/0xb"));
}

// The operations by address and by service over the fixture carousel, before and after its
// directories are known.
TEST_F(Manager, OperationsByAddress) {
  constexpr char kUrl[] = "dvb://1.1.101.a/";
  DSMCCOCCtrl *c = open(request());
  ASSERT_NE(c, nullptr);
  const uint16_t one[] = {1};
  const char *const index[] = {"/index.htm"};
  locked([&] {
    EXPECT_EQ(DSMCCManager_prefetchOCModules(kUrl, 1, one), -1) << "no group yet";
    EXPECT_EQ(DSMCCManager_resetCarouselByName(manager_, kUrl, 0), -1) << "no group yet";
    EXPECT_EQ(DSMCCManager_prefetchOCFiles(kUrl, 1, index), -3) << "no tree yet";
    EXPECT_EQ(DSMCCManager_prefetchOCFiles("dvb://1.1.999/", 1, index), -2) << "no carousel";
    EXPECT_EQ(DSMCCManager_prefetchOCFiles(kUrl, 0, index), -1);
    EXPECT_EQ(DSMCCManager_getModuleCount(0x101), 0) << "no tree yet";
  });
  EXPECT_TRUE(logged("[DVBCORE][DSMCC][OC] MarkMount : no transcation is finished, number groups is 0!\n"));
  ASSERT_EQ(mounted(), c);

  locked([&] {
    ASSERT_GT(c->module_count, 0);
    const uint16_t first = c->modules[0]->module_id;
    const uint16_t repeated[] = {first, first, 0xFFFF, first};
    EXPECT_EQ(DSMCCManager_prefetchOCModules(kUrl, 4, repeated), 0);
    EXPECT_EQ(c->prefetch_last_count, 1) << "repeats and 0xffff dropped";
    EXPECT_EQ(c->prefetch_last[0], first);
    const char *const paths[] = {"/index.htm", "/pages/a.txt", "/pages/b.bin", "/index.htm", "/missing.htm"};
    EXPECT_EQ(DSMCCManager_prefetchOCFiles("dvb://current/", 5, paths), 0);
    std::vector<uint16_t> last(c->prefetch_last, c->prefetch_last + c->prefetch_last_count);
    std::sort(last.begin(), last.end());
    EXPECT_TRUE(std::adjacent_find(last.begin(), last.end()) == last.end()) << "each module once";
    EXPECT_GE(last.size(), 1u);
    EXPECT_EQ(DSMCCManager_getModuleCount(0x101), c->module_count);
    EXPECT_EQ(DSMCCManager_getModuleCount(0x999), 0);

    // The incompressible extensions are read again from the configuration.
    DVBC_FREE(c->incompressible_ext);
    c->incompressible_ext = DVBC_STRDUP(".x");
    EXPECT_EQ(DSMCCManager_updateConfig(manager_), 0);
    EXPECT_STREQ(c->incompressible_ext, ".gif .jpg .png .bmp");

    // Without a current carousel "dvb://current" names none.
    DSMCCManager_setProperty(manager_, 648, 0);
    EXPECT_EQ(DSMCCManager_prefetchOCModules("dvb://current/", 1, one), -2);
    EXPECT_EQ(DSMCCManager_resetCarouselByName(manager_, "DVB://CURRENT/", 0), -2);
    EXPECT_EQ(cleanCarouselCache(manager_, "dvb://current/", 0), -2);
    EXPECT_EQ(DSMCCManager_keepCurrentOC(1), -2);
    EXPECT_EQ(cleanCarouselCache(manager_, "dvb://1.1.999/", 0), -1) << "no carousel";
    DSMCCManager_setProperty(manager_, 648, reinterpret_cast<uintptr_t>(c));

    // Eight write handles, then none; a closed one is taken again.
    const std::string path = std::string(DSMCCOCCtrl_getRootPrefix(c)) + "written.bin";
    std::vector<DSMCCWriteHandle *> handles;
    for (int i = 0; i < DSMCC_WRITE_HANDLES; ++i) {
      DSMCCWriteHandle *h = DSMCCManager_obtainHandle(manager_, c, path.c_str());
      ASSERT_NE(h, nullptr) << i;
      EXPECT_EQ(h->descriptor, i + 1);
      EXPECT_EQ(h->controller, c);
      handles.push_back(h);
    }
    EXPECT_GT(handles[0]->file.flash, 0);
    EXPECT_EQ(DSMCCManager_obtainHandle(manager_, c, path.c_str()), nullptr) << "the ninth";
    EXPECT_EQ(DSMCCManager_closeHandle(nullptr), -1);
    EXPECT_EQ(DSMCCManager_closeHandle(handles[3]), 0);
    EXPECT_EQ(handles[3]->descriptor, 0);
    EXPECT_EQ(DSMCCManager_obtainHandle(manager_, c, path.c_str()), handles[3]);
    for (DSMCCWriteHandle *h : handles) DSMCCManager_closeHandle(h);

    EXPECT_EQ(DSMCCManager_resetCarouselByName(manager_, kUrl, 0), 0);
    EXPECT_EQ(c->group_count, 0) << "reset";
    // The carousel of the service is mounted again for its download.
    setFlagAutoMount(c, 0);
    EXPECT_EQ(downloadOC(0x101), 0);
    EXPECT_NE(c->flags & DSMCC_OC_FLAG_MOUNTED, 0u);
  });
  EXPECT_TRUE(logged("[DVBCORE][DSMCC][DSMCCManager_obtainHandle]return NULL!!\n"));
}

// The current carousel's files may be kept across a reset; cleaning drops one file, or the
// carousel's whole cache, from the cache file system and its storage mirror.
TEST_F(Manager, KeepingAndCleaningTheCache) {
  DSMCCOCCtrl *c = mounted();
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(waitFor([&] { return DSMCCOCCtrl_isRootReady(c) != 0; }));
  std::string prefix;
  locked([&] { prefix = DSMCCOCCtrl_getRootPrefix(c); });
  const std::vector<std::string> before = cacheNames(prefix);
  ASSERT_FALSE(before.empty());
  locked([&] {
    EXPECT_EQ(DSMCCManager_keepCurrentOC(1), 0);
    EXPECT_EQ(DSMCCManager_resetCarousel(manager_, c), 1);
    DSMCCManager_setProperty(manager_, 648, reinterpret_cast<uintptr_t>(c));
    EXPECT_EQ(DSMCCManager_keepCurrentOC(0), 0);
    EXPECT_EQ(c->flags & DSMCC_OC_FLAG_KEEP_FILES, 0u);
  });
  EXPECT_EQ(cacheNames(prefix), before) << "kept across the reset";

  // A file of the tree: that file leaves the cache, to be fetched again when asked for.
  auto stored = [&](const char *path, int fetch) {
    uint16_t module = 0xFFFF;
    OCFile *file = nullptr;
    const int found = findModuleByName(c->data, path, 1, fetch, &module, 0, &file);
    return fetch ? found == 1 : found >= 0 && file && (file->flags & OCFILE_READY);
  };
  ASSERT_TRUE(waitFor([&] { return stored("/pages/a.txt", 1) && stored("/index.htm", 1); }));
  // The files are under their paths: those of "pages" in that folder.
  const std::string folder = prefix + "pages/";
  size_t files = 0;
  locked([&] { files = cacheNames(folder).size(); });
  locked([&] {
    EXPECT_EQ(cleanCarouselCache(manager_, "dvb://1.1.101.a/pages/a.txt", 0), 0);
    EXPECT_FALSE(stored("/pages/a.txt", 0));
    EXPECT_TRUE(stored("/index.htm", 0)) << "the others stay";
    EXPECT_EQ(cacheNames(folder).size(), files - 1);
  });

  // Addresses that climb out of the root are refused, and nothing outside it is touched.
  const std::string outside = "/OC0202ff/x";
  sdk_ffs_dir_create_path("/OC0202ff/");
  const int fd = sdk_ffs_file_open(outside.c_str(), "wb");
  ASSERT_GT(fd, 0);
  sdk_ffs_file_write(fd, "x", 1);
  sdk_ffs_file_close(fd);
  locked([&] {
    for (const char *url : {"dvb://1.1.101.a/../OC0202ff/x", "dvb://1.1.101.a/pages\\..\\..\\OC0202ff\\x",
                            "dvb://1.1.101.a/pages/../../OC0202ff/x", "dvb://1.1.101.a/a\x01b"})
      EXPECT_EQ(cleanCarouselCache(manager_, url, 0), -1) << url;
    EXPECT_EQ(cacheNames(folder).size(), files - 1) << "nothing else of the carousel dropped";
    EXPECT_EQ(dsmcctest::cacheBytes(prefix + "index.htm").size(), sizeof kPage - 1);
  });
  EXPECT_NE(sdk_ffs_file_exist(outside.c_str(), 3), 0);

  // The folder: nothing of the carousel is left, in the cache or its mirror.
  char mirror[260];
  ASSERT_EQ(dsmcc_cache_mirrorPath(prefix.c_str(), mirror, sizeof mirror), 1);
  McFileDir d = tavrix_storage_dir_open(mirror);
  ASSERT_NE(d, nullptr) << mirror;
  tavrix_storage_dir_close(d);
  // (Looked at under the dvbcore lock: the loop would soon fetch the carousel again.)
  locked([&] {
    EXPECT_EQ(cleanCarouselCache(manager_, "dvb://1.1.101.a/", 1), 0);
    EXPECT_EQ(sdk_ffs_dir_exist(prefix.c_str()), 0);
    EXPECT_TRUE(cacheNames(prefix).empty());
    d = tavrix_storage_dir_open(mirror);
    EXPECT_EQ(d, nullptr) << mirror;
    if (d) tavrix_storage_dir_close(d);
  });
}

// Carousels opened by PID alone, through the "dvbcore" table's slots, wait for the device lock.
TEST_F(Manager, GlobalCarouselsThroughTheInterfaceSlots) {
  EXPECT_EQ(slot(87)(0, 0x300, 0, 0, 0, 0), 0u);
  EXPECT_EQ(slot(87)(0, 0x300, 0, 0, 0, 0), 0u);
  EXPECT_TRUE(logged("createGlobalCarousel found the same global carousel pid=0x300 \n"));
  EXPECT_EQ(globals(), 1);
  EXPECT_EQ(count(), 0) << "not in the table";
  EXPECT_EQ(slot(87)(0, 0x301, 0, 0, 0, 0), 0u);
  EXPECT_EQ(globals(), 2);
  DvbDevice_lock();
  DSMCCOCCtrl **table = nullptr;
  int n = 0;
  DSMCCManager_getGlobalCarousels(manager_, &table, &n);
  ASSERT_EQ(n, 2);
  uint16_t ids[4];
  DSMCCOCCtrl_getIds(table[1], ids);
  EXPECT_EQ(std::vector<uint16_t>(ids, ids + 4), (std::vector<uint16_t>{0xABCD, 0xABCD, 0xABCD, 0xEF}));
  EXPECT_EQ(table[1]->pid, 0x301);
  DvbDevice_unlock();

  // Another thread holds the device lock: the slot waits for it.
  std::promise<void> held, release;
  std::thread holder([&] {
    DvbDevice_lock();
    held.set_value();
    release.get_future().wait();
    DvbDevice_unlock();
  });
  held.get_future().wait();
  auto destroyed = std::async(std::launch::async, [] { return slot(88)(0, 0x300, 0, 0, 0, 0); });
  EXPECT_EQ(destroyed.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  release.set_value();
  holder.join();
  EXPECT_EQ(destroyed.get(), 0u);
  EXPECT_EQ(globals(), 1);
  EXPECT_EQ(slot(89)(0, 0, 0, 0, 0, 0), 0u);
  EXPECT_EQ(globals(), 1);
  EXPECT_EQ(slot(88)(0, 0xFFFF, 0, 0, 0, 0), 0u);
  EXPECT_EQ(globals(), 0);
}

// Four threads call the manager while the loop acquires the carousel and the engine delivers
// sections: nothing blocks for good, and each thread's messages arrive in the order raised.
TEST_F(Manager, ThreadsCallTheManagerWhileTheLoopRuns) {
  watchMessages();
  DSMCCOCCtrl *c = mounting();
  ASSERT_NE(c, nullptr);
  constexpr int kThreads = 4, kRounds = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      const char *const paths[] = {"/index.htm", "/pages/a.txt"};
      const uint16_t pid = static_cast<uint16_t>(0x400 + t);
      void *all[4];
      for (int i = 0; i < kRounds; ++i) {
        DSMCCManager_getModuleCount(0x101);
        DSMCCManager_prefetchOCFiles("dvb://current/", 2, paths);
        DSMCCManager_countCarouselsOnTS(manager_, 1, 1, 1, 0);
        getAllObjectCarousel(manager_, 4, all, 1);
        if (i % 20 == 0) {
          slot(87)(0, pid, 0, 0, 0, 0);
          slot(88)(0, pid, 0, 0, 0, 0);
        }
        DSMCCManager_notify(manager_, kValueMessage, static_cast<uintptr_t>(t * 1000 + i));
      }
    });
  for (std::thread &t : threads) t.join();
  ASSERT_TRUE(waitFor([&] { return countOf(kValueMessage) == kThreads * kRounds; }));
  std::vector<int> last(kThreads, -1);
  for (const Seen &s : seen())
    if (s.code == kValueMessage) {
      const int value = std::stoi(s.text);
      EXPECT_GT(value % 1000, last[value / 1000]);
      last[value / 1000] = value % 1000;
    }
  EXPECT_TRUE(waitFor([&] { return DSMCCOCCtrl_isRootReady(c) != 0; }));
  EXPECT_EQ(globals(), 0);
}

}  // namespace

// The carousel queries reach the manager's carousels through the "dvbcore" slot 90 (address,
// name, out, buffer): the fixture carousel has neither time-stamp module nor AIT application.
TEST_F(Manager, TheCarouselQueriesThroughTheInterfaceSlot) {
  constexpr char kUrl[] = "dvb://1.1.101.a/index.htm";
  ASSERT_NE(open(request()), nullptr);
  ASSERT_EQ(dvbcore_lateSlotFilled(90), 1);
  struct Case {
    const char *url;
    int name;
    bool buffer;
    intptr_t result;
  };
  const Case cases[] = {{kUrl, 1, false, 0},  {kUrl, 2, true, -3}, {kUrl, 2, false, 0},
                        {kUrl, 6, false, 0},  {kUrl, 5, false, -1}, {"dvb://1.1.999.a/", 1, false, -2}};
  for (const Case &k : cases) {
    SCOPED_TRACE(std::string(k.url) + " name " + std::to_string(k.name));
    int32_t out = -7;
    char buffer[OC_PATH_BUFFER] = "";
    const auto result = static_cast<intptr_t>(slot(90)(reinterpret_cast<uintptr_t>(k.url), static_cast<uintptr_t>(k.name),
                                                       reinterpret_cast<uintptr_t>(&out),
                                                       reinterpret_cast<uintptr_t>(k.buffer ? buffer : nullptr), 0, 0));
    EXPECT_EQ(static_cast<int>(result), k.result);
    EXPECT_EQ(out, k.name == 1 && k.result == 0 ? 0 : -7) << "the time base before any time-stamp file";
    EXPECT_STREQ(buffer, "");
  }
}
