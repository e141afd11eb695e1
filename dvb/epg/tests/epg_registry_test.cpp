// The store's records of the transport streams over the real NIT manager of a real SI manager:
// the NIT's sections make the transport streams, the store rebuilds its records from them and
// finds records, services and the EIT handle.
#include <gtest/gtest.h>

#include <vector>

#include "dvb_nit_test_env.h"
#include "epg_nit_store_fixture.h"
#include "epg_store.h"

namespace {

using dvbtest::Bytes;
using dvbtest::concat;
using dvbtest::descriptor;

std::vector<DvbEitTS *> g_parsedApp;
int recordAppParse(DvbEitTS *ts) {
  g_parsedApp.push_back(ts);
  return 1;
}

class EpgRegistryTest : public dvbtest::NitTest {
 protected:
  void SetUp() override {
    NitTest::SetUp();
    // Three transport streams from the NIT's sections.
    setSearchMode(1);
    startFilter();
    const Bytes s0 = dvbtest::nitSection(0x3000, 2, 0, 2, dvbtest::nameDesc("Net"),
                                         {{0x101, 0x3000, dvbtest::cableDesc(0x02590000, 3)}});
    const Bytes s1 = dvbtest::nitSection(0x3000, 2, 1, 2, {}, {{0x102, 0x3000, dvbtest::cableDesc(0x02670000, 5)}});
    const Bytes s2 = dvbtest::nitSection(0x3000, 2, 2, 2, {}, {{0x103, 0x3000, dvbtest::cableDesc(0x02750000, 3)}});
    for (const Bytes *s : {&s0, &s1, &s2}) ASSERT_TRUE(deliver(*s));
    tick();
    ASSERT_EQ(frequencies(), (std::vector<uint32_t>{0x02590000, 0x02670000, 0x02750000}));
    setSearchMode(0);
    // The first TS's SDT lists two services.
    const Bytes sdt = dvbtest::sdtSection(0x42, 0x101, 0x3000, 1, 0, 0,
                                          {{1, dvbtest::serviceDescriptor(1, dvbtest::text("p"), dvbtest::text("a"))},
                                           {2, dvbtest::serviceDescriptor(2, dvbtest::text("p"), dvbtest::text("b"))}});
    DvbSdtManager *m = DvbTSManager_getSdt(nit_->listStreams[0]);
    ASSERT_GT(DvbSdtManager_parse(m, sdt.data(), static_cast<int>(sdt.size())), 0);
    store_ = DvbEitData_new(si_);
    ASSERT_NE(store_, nullptr);
  }
  void TearDown() override {
    DvbEitData_delete(store_);
    DvbEpg_setParseAppEit(nullptr);
    g_parsedApp.clear();
    NitTest::TearDown();
  }
  std::vector<uint16_t> tsids() {
    std::vector<uint16_t> out;
    for (int i = 0; i < store_->eit_ts_count; ++i) out.push_back(store_->eit_ts_list[i]->transport_stream_id);
    return out;
  }
  DvbEitData *store_ = nullptr;
};

TEST_F(EpgRegistryTest, RecordsFollowTheNitInItsOrderAndGoWithTheirTransportStreams) {
  EXPECT_EQ(DvbEitData_invalidateAll(store_), 1);
  ASSERT_EQ(tsids(), (std::vector<uint16_t>{0x101, 0x102, 0x103}));
  DvbEitTS *first = store_->eit_ts_list[0];
  EXPECT_EQ(first->ts_handle, nit_->listStreams[0]);
  EXPECT_EQ(DvbEitTS_getCachedFrequency(first), 0x02590000u);
  EXPECT_EQ(DvbEitTS_getCachedFrequency(store_->eit_ts_list[2]), 0x02750000u);
  ASSERT_EQ(first->service_count, 2);
  EXPECT_EQ(first->services[1]->service_id, 2);
  EXPECT_EQ(first->services[1]->service_type, 2);

  // Frequencies match within 4096.
  EXPECT_EQ(DvbEitData_findEitTSByFrequency(store_, 0x02590000 + 4096), first);
  EXPECT_EQ(DvbEitData_findEitTSByFrequency(store_, 0x02670000 - 4096), store_->eit_ts_list[1]);
  EXPECT_EQ(DvbEitData_findEitTSByFrequency(store_, 0x02750000 + 4097), nullptr);
  EXPECT_EQ(DvbEitData_findEitTS(store_, nit_->listStreams[2]), store_->eit_ts_list[2]);
  EXPECT_EQ(DvbEitData_findEitTS(store_, nullptr), nullptr);
  EXPECT_EQ(DvbEitData_findEitTSByIds(store_, 0x3000, 0x102), store_->eit_ts_list[1]);

  // A TS on a known frequency with other ids updates the record, no second one.
  DvbEitTS_setIds(first, 0x1111, 0x2222);
  sdktest::Capture::clear();
  EXPECT_EQ(DvbEitData_getOrCreateEitTS(store_, nit_->listStreams[0]), first);
  EXPECT_TRUE(logged("[DVBCORE][EPG]on_id/ts_id mismatch !!!! now/old = (0x3000/0x101)/(0x1111/0x2222) \n"));
  EXPECT_EQ(first->original_network_id, 0x3000);
  EXPECT_EQ(store_->eit_ts_count, 3);

  // A rebuild keeps the records of the listed transport streams, their services made again
  // from the SDT; the record of a stream the NIT no longer lists goes, the others keep their
  // order.
  ASSERT_EQ(DvbNitManager_removeStream(nit_, 1), 0);
  DvbEitData_invalidateAll(store_);
  EXPECT_EQ(tsids(), (std::vector<uint16_t>{0x101, 0x103}));
  EXPECT_EQ(store_->eit_ts_list[0], first);
  ASSERT_EQ(first->service_count, 2);
  EXPECT_EQ(first->services[0]->service_id, 1);
  EXPECT_EQ(first->services[0]->frequency, 0x02590000u);
  EXPECT_EQ(store_->eit_ts_list[1]->ts_handle, nit_->listStreams[1]);
}

TEST_F(EpgRegistryTest, ServicesAreFoundByIdsOrFrequencyAndTheHandleServesOnePair) {
  DvbEitData_invalidateAll(store_);
  ASSERT_EQ(store_->eit_ts_count, 3);
  DvbEitTS *third = store_->eit_ts_list[2];
  DvbEitService *s30 = DvbEitTS_addService(third, 0x3000, 0x103, 0x30, 1);
  DvbEitService *first1 = store_->eit_ts_list[0]->services[0];
  struct Case {
    uint16_t onid, tsid, sid;
    uint32_t frequency;
    DvbEitService *expected;
  };
  const Case cases[] = {
      {0xFFFF, 0xFFFF, 0x30, 0, s30},          // a wildcard walks on to the third record
      {0x3000, 0x101, 0x30, 0, nullptr},       // explicit ids stop at the first record
      {0x3000, 0x101, 1, 0, first1},           // not the last service found (never synchronised)
      {0xFFFF, 0x103, 0x30, 0, s30},
      {0x3000, 0x103, 0x31, 0, nullptr},
      {0, 0, 0x30, 0x02750000 + 100, s30},     // by the record's frequency
      {0, 0, 1, 0x02750000, nullptr},
  };
  for (const Case &c : cases)
    EXPECT_EQ(DvbEpg_findEitService(store_, c.onid, c.tsid, c.sid, c.frequency), c.expected)
        << std::hex << c.onid << "/" << c.tsid << "/" << c.sid;
  EXPECT_EQ(DvbEitData_getServiceCount(store_, 1), 3);
  EXPECT_EQ(DvbEitData_getServiceByIndex(store_, 1, 2), s30);
  EXPECT_EQ(DvbEitData_getServiceByIndex(store_, 1, 3), nullptr);

  // The one EIT handle serves one pair of ids until it is reset.
  DvbEitHandle *h = DvbEitData_getEitHandle(store_, 0x3000, 0x101);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(DvbEitData_getEitHandle(store_, 0x3000, 0x102), nullptr);
  EXPECT_EQ(DvbEitData_getEitHandle(store_, 0x3000, 0x101), h);
  EXPECT_EQ(DvbEitData_findEitHandle(store_, 1), h);
  EXPECT_EQ(DvbEitData_findEitHandle(store_, 2), nullptr);
  DvbEitData_resetFilters(store_);
  EXPECT_EQ(DvbEitData_findEitHandle(store_, 1), nullptr);
  EXPECT_EQ(DvbEitData_getEitHandle(store_, 0x3000, 0x102), h);

  // No NVOD reference service among the NIT's transport streams.
  EXPECT_EQ(DvbEitData_findNvodInNit(store_), 0);

  // The content map.
  DvbEitData_markContentType(store_, 0x2300);
  EXPECT_EQ(DvbEitData_getContentMap(store_)[2], 0xFFF7);
  EXPECT_EQ(DvbEitData_getContentMap(store_)[3], 0xFFFF);
}

TEST_F(EpgRegistryTest, ApplicationSlotsOtherSchedulesAndServiceRequests) {
  DvbEitData_invalidateAll(store_);
  DvbEpg_setParseAppEit(recordAppParse);
  EXPECT_EQ(DvbEitData_setAppEitSlot(store_, 32, 0x02590000), -1);
  EXPECT_EQ(DvbEitData_setAppEitSlot(store_, -1, 0x02590000), -1);
  EXPECT_TRUE(logged("application EIT slot 32 refused"));
  // The first slot's frequency is unknown to the NIT: the second waits behind it.
  EXPECT_EQ(DvbEitData_setAppEitSlot(store_, 0, 0x09990000), 0);
  EXPECT_EQ(DvbEitData_setAppEitSlot(store_, 1, 0x02670000), 0);
  EXPECT_EQ(DvbEitData_processAppEitSlots(store_), 0);
  EXPECT_EQ(store_->app_eit_slots[1], 0x02670000u);
  EXPECT_TRUE(g_parsedApp.empty());
  DvbEitData_setAppEitSlot(store_, 0, 0);
  EXPECT_EQ(DvbEitData_processAppEitSlots(store_), 1);
  EXPECT_EQ(store_->app_eit_slots[1], 0u);
  EXPECT_EQ(g_parsedApp, (std::vector<DvbEitTS *>{store_->eit_ts_list[1]}));

  // Other schedules (operator 16): the first record that wants them and was not tried.
  EXPECT_EQ(DvbEitData_hasOtherScheduleTS(store_), 0);
  DvbEitTS *second = store_->eit_ts_list[1];
  DvbEitTS_setProperty(second, EIT_TS_PROPERTY_FLAG_OTHER_SCHEDULE, 1);
  EXPECT_EQ(DvbEitData_hasOtherScheduleTS(store_), 1);
  EXPECT_EQ(DvbEitData_nextOtherScheduleTS(store_), nullptr);  // the mode does not want them
  store_->search_flags = 0x8;
  EXPECT_EQ(DvbEitData_nextOtherScheduleTS(store_), second);
  EXPECT_EQ(DvbEitTS_getOtherScheduleState(second), 2);
  EXPECT_TRUE(logged("[DVBCORE][EPG]frequency  = 2670000 other schedule not ready!!!\n"));
  EXPECT_EQ(DvbEitData_nextOtherScheduleTS(store_), nullptr);
  EXPECT_EQ(DvbEitData_needOtherSchedules(store_), 1);
  second->flags |= EIT_TS_PROCESS_MASK;
  DvbEitData_resetOtherScheduleState(store_);
  EXPECT_EQ(DvbEitTS_getOtherScheduleState(second), 0);
  EXPECT_EQ(second->flags & EIT_TS_PROCESS_MASK, 0u);
  DvbEitTS_setProperty(second, EIT_TS_PROPERTY_OTHER_SCHEDULE_STATE, 1);
  EXPECT_EQ(DvbEitData_needOtherSchedules(store_), 0);

  // Operator 3 takes its standby TS (here the one with transport_stream_id 11): its tables are
  // all wanted once the list is rebuilt, and it is the other-schedule record once.
  known(0x3000, 11, 0x02830000);
  store_->op = 3;
  DvbEitData_invalidateAll(store_);
  DvbEitTS *standby = DvbEitData_findEitTSByIds(store_, 0x3000, 11);
  ASSERT_NE(standby, nullptr);
  for (int property : {18, 19, 20, 21}) {
    int32_t on = 0;
    DvbEpg_tsGetProperty(standby, property, &on);
    EXPECT_EQ(on, 1) << property;
  }
  EXPECT_TRUE(store_->flags & EIT_DATA_FLAG_13);
  EXPECT_EQ(DvbEitData_nextOtherScheduleTS(store_), standby);
  EXPECT_EQ(DvbEitTS_getOtherScheduleState(standby), 1);
  EXPECT_EQ(DvbEitData_nextOtherScheduleTS(store_), nullptr);
  EXPECT_EQ(DvbEitData_needOtherSchedules(store_), 1);
  store_->op = 0;

  // The configured EIT frequencies, in their order, each record taken once.
  DvbNetworkConfig *net = Configure_getData()->dvbNetwork;
  EitDeliveryRecord configured[2] = {};
  configured[0].frequency = 0x02750000 + 4096;
  configured[1].frequency = 0x02590000;
  EitDeliveryRecord *savedList = net->eitStartDeliveries;
  const int32_t savedCount = net->eitStartDeliveryCount;
  net->eitStartDeliveries = configured;
  net->eitStartDeliveryCount = 2;
  EXPECT_EQ(DvbEitData_nextConfiguredFrequencyTS(store_), store_->eit_ts_list[2]);
  EXPECT_EQ(DvbEitData_nextConfiguredFrequencyTS(store_), store_->eit_ts_list[0]);
  EXPECT_EQ(DvbEitData_nextConfiguredFrequencyTS(store_), nullptr);
  net->eitStartDeliveries = savedList;
  net->eitStartDeliveryCount = savedCount;

  // The service requests are the store's: each asked service is parsed again, then freed.
  auto **list = static_cast<DvbEitService **>(dvbcore_calloc(2, sizeof(DvbEitService *), __FILE__, __LINE__));
  list[0] = store_->eit_ts_list[0]->services[1];
  DvbEitData_setServiceRequests(store_, list, 2);
  auto **list2 = static_cast<DvbEitService **>(dvbcore_calloc(1, sizeof(DvbEitService *), __FILE__, __LINE__));
  DvbEitData_setServiceRequests(store_, list2, 1);
  EXPECT_EQ(store_->service_requests2, list2);
  DvbEitData_processServiceRequests(store_);
  EXPECT_EQ(store_->service_requests, nullptr);
  EXPECT_EQ(store_->service_requests2_count, 0);
}

// The installed EPG parses a slot's stream from the application manager's EIT files; with no
// application manager that takes the failure path and the slot is emptied.
using EpgAppSlotTest = epgtest::NitStoreTest;
using epgtest::g_store;

TEST_F(EpgAppSlotTest, AnApplicationSlotParsesTheApplicationManagersEitFiles) {
  setSearchMode(1);
  startFilter();
  ASSERT_TRUE(deliver(dvbtest::nitSection(0x3000, 2, 0, 0, {}, {{0x102, 0x3000, dvbtest::cableDesc(0x02670000, 5)}})));
  tick();
  setSearchMode(0);
  makeStore();
  ASSERT_EQ(g_store->eit_ts_count, 1);
  // The application manager's notice reaches the store through the EPG's neighbour table.
  const DvbcEpgNeighbour *epg = dvbcore_epgNeighbour();
  ASSERT_TRUE(epg && epg->notifyRequest);
  EXPECT_EQ(epg->notifyRequest(g_store, 32, 0x02670000), -1);
  EXPECT_EQ(epg->notifyRequest(g_store, 3, 0x02670000), 0);
  EXPECT_EQ(g_store->app_eit_slots[3], 0x02670000u);
  sdktest::Capture::clear();
  EXPECT_EQ(DvbEitData_processAppEitSlots(g_store), 1);
  EXPECT_EQ(g_store->app_eit_slots[3], 0u);
  EXPECT_TRUE(logged("[DVBCORE][EPG][AppEitManager]failed! parse eit data!!!\n"));
}

}  // namespace
