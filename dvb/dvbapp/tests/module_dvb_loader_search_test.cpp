// The upgrade lookup over the whole stack: a loader stream written by the section writer (the
// PAT, PMT and SDT of the loader service, data streams with component tags, the NIT whose
// linkage points at the service) on the simulator's file tuner, the DVB shell with its real SI
// engine and search manager, the monitor module's loader record (without its monitors: the test
// records the delivery the NIT announces for the linkage's stream, as the NIT monitor does), and
// the DVB message module. The lookup finds no loader transport stream, starts the loader search,
// the search's end (1052) reaches the module's table, and the lookup then reports the loader
// service's stream and delivery.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "dvb_loader.h"
#include "dvb_monitor.h"
#include "dvb_nit.h"
#include "dvb_pat.h"
#include "dvb_real_stack_env.h"
#include "dvb_search.h"
#include "dvbc_search.h"
#include "dvbc_shell.h"
#include "dvbcore_interface.h"
#include "module_dvb_services.h"

namespace dvbtest {
namespace {

constexpr int kOnId = 8, kTsId = 603, kLoaderService = 496, kDataTag = 18;

// The loader record's accessors as the "dvbcore" table's loader slots and the PAT's question
// for the service whose PMT a loader search reads (property 15), as the monitor module fills them.
U loaderSet(U loader, U id, U value, U, U, U) {
  return static_cast<U>(DvbLoader_setProperty(reinterpret_cast<DvbLoader *>(loader), static_cast<int>(id), value));
}
U loaderGet(U loader, U id, U out, U, U, U) {
  return static_cast<U>(
      DvbLoader_getProperty(reinterpret_cast<DvbLoader *>(loader), static_cast<int>(id), reinterpret_cast<void *>(out)));
}
uint16_t loaderServiceId(void *loader) {
  uint16_t sid = 0;
  DvbLoader_getProperty(static_cast<DvbLoader *>(loader), 15, &sid);
  return sid;
}

std::mutex g_lock;
std::vector<U> g_results;  // the parameters of the 1052s the module was handed
DvbShellModule g_relay{};

int watch(void *handle, int kind, U p1, U p2) {
  if (kind == 256 && p1 == 1052) {
    std::lock_guard<std::mutex> g(g_lock);
    g_results.push_back(p2);
  }
  return g_relay.proc ? g_relay.proc(handle, kind, p1, p2) : 0;
}

DvbSiPartsNeighbour g_parts{};
DvbPatNeighbours g_pat{};

class LoaderSearch : public RealStackTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    {
      std::lock_guard<std::mutex> g(g_lock);
      g_results.clear();
    }
    // The loader record of the monitor module, without its monitors.
    DvbSiPartsNeighbour monitor{};
    DvbMonitor_fillParts(&monitor, 1);
    g_parts = DvbSiPartsNeighbour{};
    g_parts.loader = monitor.loader;
    g_parts.loaderSetProperty = monitor.loaderSetProperty;
    ASSERT_NO_FATAL_FAILURE(startRealStack({{275, DVBAPP_LOADER_TS}}, {.configuration = true, .parts = &g_parts}));
    dvbcore_setLateSlot(67, loaderSet);
    dvbcore_setLateSlot(68, loaderGet);
    patBefore_ = dvbpat_neighbours();
    g_pat = *patBefore_;
    g_pat.loaderServiceId = loaderServiceId;
    dvbpat_setNeighbours(&g_pat);
    watchModule(watch, &g_relay);
  }
  void TearDown() override {
    unwatchModule();
    dvbcore_setLateSlot(67, nullptr);
    dvbcore_setLateSlot(68, nullptr);
    dvbpat_setNeighbours(patBefore_);
    stopRealStack();
    ShellTest::TearDown();
  }
  static int lookup(TavrixUpgradeParams *p, int tsid = kTsId) {
    int result = 0;
    locked([&] { result = tavrix_upgrade_getparams(kOnId, tsid, kLoaderService, kDataTag, p); });
    return result;
  }
  static int searchMode(DvbSiManager *si) { return DvbSiManager_searchValue(si, 1); }
  static std::vector<U> results() {
    std::lock_guard<std::mutex> g(g_lock);
    return g_results;
  }
  static std::vector<U> noUpgradeEvents() {
    std::vector<U> out;
    for (const Call &c : Recorder::named("control.post"))
      if (c.args[0] == DVBSI_PAGE_EVENT && c.args[1] == 8386) out.push_back(c.args[2]);
    return out;
  }
  static std::string params(const TavrixUpgradeParams &p) {
    char text[160];
    std::snprintf(text, sizeof text, "f=%u s=%u m=%u pid=%u table=%u v=%u type=%u flag=%u sw=%u", p.frequency,
                  p.symbolRate, p.modulation, p.pid, p.tableId, p.softwareVersion, p.upgradeType, p.upgradeFlag,
                  p.softwareType);
    return text;
  }
  // The loader record learns the delivery of the linkage's stream, as the NIT monitor records
  // it from the NIT, and that the upgrade is carried in the loader stream (kind 2).
  void recordDelivery(uint32_t frequency) {
    locked([&] {
      auto *loader = static_cast<DvbLoader *>(si_->loader);
      ASSERT_NE(loader, nullptr);
      DvbLoader_setProperty(loader, 9, 2);
      DvbLoaderDelivery *d = DvbLoader_addDelivery(loader, kOnId, kTsId);
      ASSERT_NE(d, nullptr);
      DvbLoaderDelivery_setFrequency(d, frequency);
      DvbLoaderDelivery_setSymbolRate(d, 0x06875000);
      DvbLoaderDelivery_setModulation(d, 3);
    });
  }
  DvbNitManager *nit() { return dvbnit_manager(si_->nitManager); }

  const DvbPatNeighbours *patBefore_ = nullptr;
};

// The loader delivery is the file's: the search tunes it, reads the loader service's PAT and
// PMT and ends with 16; the module tells the pages an upgrade stream is there, and the lookup
// then gives the PID of the component tag in the loader service and the delivery in plain
// integers, as does the loader stream.
TEST_F(LoaderSearch, ALoaderDeliveryWithItsStreamIsSearchedAndThenReported) {
  ASSERT_NO_FATAL_FAILURE(recordDelivery(0x02750000));
  TavrixUpgradeParams before{};
  EXPECT_EQ(lookup(&before), -1) << "no loader transport stream yet";
  EXPECT_EQ(params(before), "f=2750000 s=6875000 m=3 pid=0 table=0 v=0 type=0 flag=0 sw=0") << "the record's delivery";
  locked([&] { EXPECT_EQ(searchMode(si_), 7) << "the loader search runs"; });
  ASSERT_TRUE(waitFor([&] { return !results().empty() && searchMode(si_) == 0; }))
      << ::testing::PrintToString(results());
  EXPECT_EQ(results(), std::vector<U>{16});
  EXPECT_EQ(noUpgradeEvents(), std::vector<U>{1});

  TavrixUpgradeParams p{};
  EXPECT_EQ(lookup(&p), 0);
  // The data stream of tag 18, the delivery of the search, the loader stream's flags.
  EXPECT_EQ(params(p), "f=2750000 s=6875000 m=3 pid=6844 table=0 v=0 type=0 flag=1 sw=1");
  int pid = -1;
  locked([&] { pid = ModuleDvb_getLoaderStream(); });
  EXPECT_EQ(pid, 6844);
  EXPECT_EQ(results().size(), 1u) << "no second search once the stream is there";
  locked([&] {
    auto *loader = static_cast<DvbLoader *>(si_->loader);
    int32_t marked = 0;  // flags read as 32-bit words
    DvbLoader_getProperty(loader, 10, &marked);
    EXPECT_EQ(marked, 1) << "the lookup marks the record looked at";
  });
}

// The loader delivery has no stream: the tune fails, the search ends with 17, the module drops
// the loader transport stream and tells the pages there is no upgrade; a lookup for a stream
// the record knows no delivery of fails without a search and says so once more.
TEST_F(LoaderSearch, ALoaderDeliveryWithoutAStreamEndsTheSearchAsFailed) {
  ASSERT_NO_FATAL_FAILURE(recordDelivery(0x02830000));
  EXPECT_EQ(lookup(nullptr), -1);
  ASSERT_TRUE(waitFor([&] { return !results().empty() && searchMode(si_) == 0; }))
      << ::testing::PrintToString(results());
  EXPECT_EQ(results(), std::vector<U>{17});
  EXPECT_EQ(noUpgradeEvents(), std::vector<U>{0});
  locked([&] { EXPECT_EQ(DvbNitManager_getLoaderTS(nit()), nullptr); });

  TavrixUpgradeParams p{};
  EXPECT_EQ(lookup(&p, kTsId + 1), -1) << "a stream the record knows no delivery of";
  EXPECT_EQ(params(p), "f=0 s=0 m=0 pid=0 table=0 v=0 type=0 flag=0 sw=0");
  locked([&] { EXPECT_EQ(searchMode(si_), 0) << "nothing to search"; });
  EXPECT_EQ(noUpgradeEvents(), (std::vector<U>{0, 0}));
  int pid = 0;
  locked([&] { pid = ModuleDvb_getLoaderStream(); });
  EXPECT_EQ(pid, -1);
}

}  // namespace
}  // namespace dvbtest
