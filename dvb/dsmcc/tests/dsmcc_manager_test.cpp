// The DSM-CC manager over the real stack: made by the SI engine from the parts dsmcc_install
// fills, it owns the carousels the PMT's carousel entries open, and its shared work buffer and
// inflate stream are what a real carousel from the file tuner is decoded in.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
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
#include "sdk_ffs.h"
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
  DSMCCOCCtrl *c = open(request());
  ASSERT_NE(c, nullptr);
  locked([&] { setFlagAutoMount(c, 1); });
  ASSERT_TRUE(waitFor([&] { return DSMCCOCData_isRootReady(c->data) != 0; }));
  // The root module's files are in the carousel's cache folder (named by their object keys
  // until the tree gives them their paths): the page among them, byte for byte.
  std::string prefix;
  locked([&] { prefix = DSMCCOCCtrl_getRootPrefix(c); });
  const int h = sdk_ffs_dir_open(prefix.c_str(), "m");
  ASSERT_GT(h, 0) << prefix;
  std::vector<std::string> names;
  UvoFFSDirEntry e;
  while (sdk_ffs_dir_read(h, &e) == 1) names.emplace_back(e.name);
  sdk_ffs_dir_close(h);
  EXPECT_GE(names.size(), 3u);
  int pages = 0;
  for (const std::string &name : names)
    pages += dsmcctest::cacheBytes(prefix + name) == dsmcctest::Bytes(kPage, kPage + sizeof kPage - 1);
  EXPECT_EQ(pages, 1);
}

}  // namespace
