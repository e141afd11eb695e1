// The BAT monitor over a real SI manager and BAT manager: operator 58's check of the playing
// service on a new version, the remind times counted for the box, operator 15's bouquets
// taken into the BAT manager and told to pages once the filter is taken down, and the
// sections it refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "dvb_bat.h"
#include "dvb_bat_monitor.h"
#include "dvb_sdt_property.h"
#include "dvb_ts.h"
#include "dvbc_neighbours.h"
#include "monitor_filter.h"
#include "monitor_test_env.h"
#include "ts_section_writer.h"

namespace montest {
namespace {

constexpr uint16_t kPlaying = 0x65;
constexpr uint8_t kSearched = 2;  // the BAT version the search stored

struct Stream {
  uint16_t tsid, onid;
  Bytes descriptors;
};

Bytes withLength(const Bytes &loop) {
  Bytes out{static_cast<uint8_t>(0xF0 | loop.size() >> 8), static_cast<uint8_t>(loop.size())};
  out.insert(out.end(), loop.begin(), loop.end());
  return out;
}

Bytes bat(uint16_t bouquetId, uint8_t version, const Bytes &descriptors, const std::vector<Stream> &streams,
          uint8_t number = 0, uint8_t last = 0) {
  Bytes loop;
  for (const Stream &s : streams) {
    const Bytes d = withLength(s.descriptors);
    loop.insert(loop.end(), {static_cast<uint8_t>(s.tsid >> 8), static_cast<uint8_t>(s.tsid),
                             static_cast<uint8_t>(s.onid >> 8), static_cast<uint8_t>(s.onid)});
    loop.insert(loop.end(), d.begin(), d.end());
  }
  Bytes body = withLength(descriptors);
  const Bytes l = withLength(loop);
  body.insert(body.end(), l.begin(), l.end());
  return tsw::longSection(0x4A, bouquetId, version, number, last, body);
}

// A service list descriptor of {service_id, type} entries.
Bytes serviceList(std::initializer_list<std::pair<uint16_t, uint8_t>> entries) {
  Bytes d{0x41, static_cast<uint8_t>(entries.size() * 3)};
  for (auto [sid, type] : entries) d.insert(d.end(), {static_cast<uint8_t>(sid >> 8), static_cast<uint8_t>(sid), type});
  return d;
}

// The user database's answer to the bouquet check, as a seam double: `answer` in the first
// field of the record.
struct UserDouble {
  static inline intptr_t answer = 1;
  static inline int asked = 0;
  static int userGetProperty(void *, int id, intptr_t *out) {
    if (id != 25) return -1;
    ++asked;
    out[0] = answer;
    return 0;
  }
};

class BatMonitorTest : public MonitorTest {
 protected:
  void configureBox() override {
    setOperator(operator_);
    DvbNetworkConfig *n = Configure_getData()->dvbNetwork;
    n->batRemindTimes = remind_;
    n->batInterval = 1;
    n->batTimeout = 5000;
    n->defaultMonitorDelivery.bat = 1;
    n->defaultSearchDelivery.flags |= 1u << 7;
    parts_.bat = DvbSiPart{};  // the real BAT manager
    parts_.batLoadSaved = nullptr;
    PlayingDouble::install(module_, kOnid, kTsid, kPlaying);
    UserDouble::answer = 1;
    UserDouble::asked = 0;
    users_.userGetProperty = UserDouble::userGetProperty;
    dvbcore_setUserDbNeighbour(&users_);
    DvbMonitorMgr_setCreator("BAT", BatMonitor_create);
  }
  void TearDown() override {
    MonitorTest::TearDown();
    DvbMonitorMgr_setCreator("BAT", nullptr);
    dvbcore_setModuleDvbNeighbour(nullptr);
    dvbcore_setUserDbNeighbour(nullptr);
  }
  void run() {
    DvbSdtManager *sdt = DvbTSManager_getSdt(here_);
    ASSERT_NE(sdt, nullptr);
    sdt->actualStatus = 7;  // the SDT actual complete
    SDTService *s = DvbSdtManager_obtainService(sdt, kOnid, kTsid, kPlaying, 1);
    ASSERT_NE(s, nullptr);
    SDTService_setProperty(s, SERVICE_PROP_TYPE, 1, 0);
    DvbBatManager *b = batManager();
    ASSERT_NE(b, nullptr);
    b->version = kSearched;
    b->flags |= DVB_BAT_VALID;
    enable();
    proc(0);
    proc(0);
  }
  static DvbMonitorBatState *block() {
    DvbMonitorBatState *b = nullptr;
    DvbMonitorMgr_getCurrentNetworkId(6, &b);
    return b;
  }
  static DvbBatManager *batManager() {
    void *handle = nullptr;
    DvbSiManager_getProperty(DvbSiManager_getHandle(), 508, &handle);
    return dvbbat_manager(handle);
  }

  int operator_ = 58;
  uint16_t remind_ = 0xFFFF;
  DvbcModuleDvbNeighbour module_{};
  DvbcUserDbNeighbour users_{};
};

TEST_F(BatMonitorTest, ANewVersionTellsWhetherTheCurrentStreamStillListsThePlayingService) {
  ASSERT_NO_FATAL_FAILURE(run());
  MonitorSectionFilter *f = BatMonitor_filter();
  ASSERT_NO_FATAL_FAILURE(expectInstalled(f, 0x11, 0x4A));
  EXPECT_TRUE(logged("[DVBCORE][MANUALSEARCH][DVB MONITOR] addFilter pid = 0x11, table_id= 0x4a"));
  EXPECT_EQ(block()->version[0], kSearched);
  const Stream other{602, kOnid, serviceList({{kPlaying, 1}})};
  const Stream missing{kTsid, kOnid, serviceList({{1, 1}})};
  struct Case {
    bool playing;
    Bytes section;
    std::vector<U> sent;  // the 1037 values
    const char *what;
  };
  // A bouquet's version is compared with the searched one, bouquet 0's with the last seen; a
  // new version is checked once.
  const Case cases[] = {
      {true, bat(0x20, kSearched, {}, {missing}), {}, "the searched version"},
      {true, bat(0x20, 3, {}, {{kTsid, kOnid, serviceList({{1, 1}, {kPlaying, 1}})}, other}), {4}, "still listed"},
      {true, bat(0x20, 3, {}, {missing, other}), {}, "the same new version again"},
      {true, bat(0x20, 4, {}, {missing, other}), {3}, "listed elsewhere only"},
      {true, bat(0x20, 5, {}, {{kTsid, kOnid, serviceList({{kPlaying, 2}})}}), {3}, "listed with another type"},
      // One whole entry, then the playing service's id without its type: the next byte (the
      // tag of the following descriptor) is not read as that type.
      {true, bat(0x20, 6, {}, {{kTsid, kOnid, {0x41, 0x05, 0x00, 0x01, 0x01, 0x00, kPlaying, 0x01, 0x00}}}), {3},
       "an entry cut by its descriptor"},
      {true, bat(0x20, 7, {}, {other}), {4}, "the current stream not in the table"},
      {false, bat(0x20, 8, {}, {missing}), {4}, "nothing playing"},
      {true, bat(0, kSearched, {}, {missing}), {3}, "bouquet 0 of another version than the last seen"},
      {true, bat(0, kSearched, {}, {missing}), {}, "bouquet 0 of the last seen version"},
  };
  for (const Case &c : cases) {
    sent().clear();
    PlayingDouble::playing = c.playing;
    EXPECT_EQ(deliver(f, c.section), 0) << c.what;
    EXPECT_EQ(params(1037), c.sent) << c.what;
  }
  EXPECT_EQ(block()->version[1], kSearched);
  EXPECT_EQ(block()->remindLeft, 0xFFFF) << "never counted down";
}

class BatRemindTest : public BatMonitorTest {
 protected:
  BatRemindTest() { remind_ = 3; }
};

TEST_F(BatRemindTest, TheRemindTimesCountEverySectionForTheBoxAndThenTheFilterStaysDown) {
  ASSERT_NO_FATAL_FAILURE(run());
  MonitorSectionFilter *f = BatMonitor_filter();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(deliver(f, bat(0x20, static_cast<uint8_t>(i), {}, {})), 0) << i;
  EXPECT_EQ(block()->remindLeft, 0) << "stops at 0";
  EXPECT_EQ(params(1037), (std::vector<U>{4, 4, 4, 4})) << "each new version checked once";
  EXPECT_EQ(ops("BAT").restart(ops("BAT").getHandle(0), kHere, 0), 1);
  tickAfter(1);
  tickAfter(60000);
  EXPECT_EQ(installed(f), nullptr);
  EXPECT_TRUE(logged("[DVBCORE][MANUALSEARCH][DVB MONITOR]BAT] monitor_flag = (1) remind_times = (0) check = (1)"));
  // In standby it never watches.
  EXPECT_EQ(ops("BAT").restart(ops("BAT").getHandle(0), kHere, 1), 0);
  EXPECT_TRUE(logged("[DVBCORE][MANUALSEARCH][DVB MONITOR][BAT][STANDBY] monitor_flag = (0)"));
}

TEST_F(BatMonitorTest, RefusedSectionsChangeNothing) {
  ASSERT_NO_FATAL_FAILURE(run());
  MonitorSectionFilter *f = BatMonitor_filter();
  Bytes zeroCrc = bat(0x20, 3, {}, {});
  std::fill(zeroCrc.end() - 4, zeroCrc.end(), 0);
  const Bytes good = bat(0x20, 3, {}, {{kTsid, kOnid, serviceList({{1, 1}})}});
  Bytes otherTable = good;
  otherTable[0] = 0x4B;
  const Bytes cases[] = {zeroCrc, otherTable, Bytes(good.begin(), good.end() - 1), Bytes(good.begin(), good.begin() + 3),
                         tsw::longSection(0x4A, 0x20, 3, 0, 0, {0xF0})};
  for (const Bytes &c : cases) EXPECT_EQ(deliver(f, c), -1) << c.size() << " bytes";
  EXPECT_TRUE(logged("sick BAT section!!! with zero CRC32?!"));
  EXPECT_EQ(block()->version[1], kSearched);
  EXPECT_TRUE(sentWith(1037).empty());
  // A null section ends the table; a section without an installed filter is refused.
  EXPECT_EQ(BatMonitor_onSection(f, nullptr, 0), -1);
  EXPECT_EQ(f->state, MONITOR_FILTER_COMPLETE);
  ops("BAT").stop(ops("BAT").getHandle(0));
  EXPECT_EQ(BatMonitor_onSection(f, good.data(), static_cast<int>(good.size())), -1);
  EXPECT_TRUE(sentWith(1037).empty());
}

class Bat15Test : public BatMonitorTest {
 protected:
  Bat15Test() { operator_ = 15; }
};

TEST_F(Bat15Test, AKnownBouquetOfANewVersionIsRebuiltAndToldOnceTheFilterIsTakenDown) {
  ASSERT_NO_FATAL_FAILURE(run());
  MonitorSectionFilter *f = BatMonitor_filter();
  const Bytes name{0x47, 0x04, 'N', 'e', 'w', 's'};
  EXPECT_EQ(deliver(f, bat(3, 1, name, {{kTsid, kOnid, serviceList({{kPlaying, 1}})}})), 0);
  DvbBouquet *bouquet = DvbBatManager_findBouquet(batManager(), 3);
  ASSERT_NE(bouquet, nullptr);
  ASSERT_NE(bouquet->name, nullptr);
  EXPECT_STREQ(bouquet->name, "News");
  EXPECT_NE(DvbBouquet_findTS(bouquet, kOnid, kTsid), nullptr);
  EXPECT_FALSE(f->flags & MONITOR_FILTER_SEEN) << "a bouquet seen for the first time";
  // The same version asks nothing; a new one of the known bouquet marks the change.
  EXPECT_EQ(deliver(f, bat(3, 1, name, {})), 0);
  EXPECT_EQ(UserDouble::asked, 1);
  EXPECT_EQ(deliver(f, bat(3, 2, name, {{602, kOnid, {}}})), 0);
  EXPECT_NE(DvbBouquet_findTS(bouquet, kOnid, 602), nullptr);
  EXPECT_TRUE(f->flags & MONITOR_FILTER_SEEN);
  EXPECT_TRUE(sentWith(8220).empty()) << "told when the filter is taken down";
  tickAfter(5000);
  EXPECT_EQ(installed(f), nullptr);
  ASSERT_EQ(sentWith(8220).size(), 1u);
  EXPECT_EQ(sentWith(8220)[0].param, 0u);
  EXPECT_FALSE(f->flags & MONITOR_FILTER_SEEN);
  tickAfter(60000);
  tickAfter(5000);
  EXPECT_EQ(sentWith(8220).size(), 1u) << "once per change";
  // A bouquet the user database does not take stays out of the BAT manager; operator 15
  // reports no change through 1037.
  UserDouble::answer = 0;
  tickAfter(60000);
  EXPECT_EQ(deliver(f, bat(5, 1, name, {{kTsid, kOnid, {}}})), 0);
  EXPECT_EQ(DvbBatManager_findBouquet(batManager(), 5), nullptr);
  EXPECT_TRUE(sentWith(1037).empty());
}

}  // namespace
}  // namespace montest
