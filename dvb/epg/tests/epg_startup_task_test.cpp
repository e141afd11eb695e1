// The boot-time EIT task over the SI manager's real filter table (its cap of four EIT filters)
// and the real store and section cache, on the held test clock: the entries it reads, the
// filters it keeps on an offered frequency, the sections it files, and how it ends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dvb_delivery.h"
#include "dvbsi_filter.h"
#include "epg_demux_double.h"
#include "epg_section_cache.h"
#include "epg_sections.h"
#include "epg_startup_task.h"
#include "epg_store_fixture.h"
#include "sdk_time.h"

namespace epgtest {
namespace {

using sections::Bytes;

constexpr uint32_t k259 = 0x2590000, k267 = 0x2670000;
constexpr uint16_t kOnid = 0x1F40, kTsid = 0x0103, kSid = 0x65;
constexpr uint32_t kAllPending = 0xFu << EIT_STARTUP_PENDING_SHIFT;

Bytes section(uint8_t tableId) {
  return sections::eitSection(tableId, kSid, kTsid, kOnid, 0,
                              sections::eitEvent(0x101, sections::kMjd, {0x20, 0x00, 0x00}, 0x003000, false,
                                                 sections::shortEvent("chi", "News", "")));
}

struct Entry {
  uint32_t frequency;
  uint32_t wishes;  // EIT_DELIVERY_* bits
  int32_t timeoutSeconds;
};

std::vector<int> g_ends;
int recordEnd(int index, int, intptr_t) {
  g_ends.push_back(index);
  return index;
}

class EitStartupTask : public EpgStoreFixture {
 protected:
  void SetUp() override {
    EpgStoreFixture::SetUp();
    if (HasFatalFailure()) return;
    Demux::live.clear();
    ASSERT_EQ(DvbSiManager_setFilterFunctions(si_, Demux::add, Demux::remove, 0), 0);
    sdk_testClock_hold(1);
    tuned(k259);
    progress(5);
    g_ends.clear();
    DvbEitStartupMgr_setFinishedHook(recordEnd);
  }
  void TearDown() override {
    if (task_) DvbEitStartupMgr_delete(task_);
    DvbEitStartupMgr_setFinishedHook(nullptr);
    sdk_testClock_hold(0);
    EpgStoreFixture::TearDown();
  }
  static void configure(const std::vector<Entry> &entries, int count = -1, int op = 0) {
    ConfigureData *c = Configure_getData();
    c->system->operatorId = op;
    StartUpOptionRecord &o = c->dvbNetwork->startUpOption;
    o.eitCount = static_cast<uint8_t>(count >= 0 ? count : static_cast<int>(entries.size()));
    for (size_t i = 0; i < entries.size() && i < 2; ++i)
      o.eitDeliveries[i] = EitDeliveryRecord{entries[i].frequency, 6875000, 3, entries[i].timeoutSeconds,
                                             entries[i].wishes};
    c->dvbNetwork->eitPfTimeout = 4000;
    c->dvbNetwork->eitScheduleTimeout = 9000;
  }
  DvbEitStartupMgr *make() {
    if (task_) DvbEitStartupMgr_delete(task_);
    task_ = DvbEitStartupMgr_new(si_);
    DvbEitStartupMgr_setRegistered(task_, 3);
    return task_;
  }
  void tuned(uint32_t frequency) {
    delivery_ = DeliverySystem{};
    delivery_.type = 0x44;
    delivery_.frequency = frequency;
    DvbSiManager_setProperty(si_, 503, reinterpret_cast<uintptr_t>(&delivery_));
  }
  void progress(int value) { DvbSiManager_setProperty(si_, 562, static_cast<uintptr_t>(value)); }
  int proc(int64_t ms = 0, int message = 0) {
    if (ms) sdk_testClock_advance(ms);
    return DvbEitStartupMgr_proc(task_, message, 0, 0);
  }
  static int sent(int code) {
    int n = 0;
    for (const auto &[c, p] : g_siMessages) n += c == code && p == 0xFFFF0000u;
    return n;
  }
  // Offered 259 MHz and switched there: the filters added.
  void filtering() {
    ASSERT_EQ(DvbEitStartupMgr_offerFrequency(task_, k259), 1);
    proc(1, 1009);
    proc(1);
  }
  bool storeFinished() const { return (store_->flags & EIT_DATA_FLAG_STARTUP_DONE) != 0; }
  // A table's section twice, the second after the completion window: the table complete.
  static int completeTable(uint8_t tableId) {
    Demux::answer(tableId, section(tableId));
    sdk_testClock_advance(tableId == 0x60 ? 11101 : 3101);
    return Demux::answer(tableId, section(tableId));
  }

  DvbEitStartupMgr *task_ = nullptr;
  DeliverySystem delivery_{};
};

TEST_F(EitStartupTask, TheEntriesAreReadFromTheConfiguration) {
  constexpr uint32_t kPf = EIT_DELIVERY_ACTUAL_PF, kMatch = EIT_DELIVERY_MATCH_MODE;
  struct Row {
    const char *what;
    std::vector<Entry> entries;
    int count;
    int entryCount;
    uint32_t taskFlags;
    std::vector<bool> done;
    const char *logged;
  };
  const Row rows[] = {
      {"item 291 = 3 keeps two", {{k259, kPf, 5}, {k267, kPf, 5}}, 3, 2, EIT_STARTUP_ACTIVE, {false, false},
       "[DVBCORE][EPG]ERR!!![DvbEitStartupMgr_initParam]"},
      {"matchMode 0 then 1", {{k259, kPf, 5}, {k267, kPf | kMatch, 5}}, -1, 2, EIT_STARTUP_ACTIVE | EIT_STARTUP_NOTHING,
       {false, false}, "[eit startup] error!!! found eit matchMode is mismatch!!!!"},
      {"matchMode 1 waits for an offer", {{k259, kPf | kMatch, 5}}, -1, 1, 0, {false}, nullptr},
      {"a frequency of 0 has no matchMode", {{0, kPf | kMatch, 5}}, -1, 1, EIT_STARTUP_ACTIVE, {false}, nullptr},
      {"no wishes, or a time-out of 0: done", {{k259, 0, 5}, {k267, kPf, 0}}, -1, 2, EIT_STARTUP_ACTIVE, {true, true},
       nullptr},
      {"no entries", {}, 0, 0, EIT_STARTUP_NOTHING, {}, nullptr},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    sdktest::Capture::clear();
    configure(row.entries, row.count);
    DvbEitStartupMgr *t = make();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->entry_count, row.entryCount);
    EXPECT_EQ(t->flags, row.taskFlags);
    for (size_t i = 0; i < row.done.size(); ++i)
      EXPECT_EQ((t->entries[i].flags & EIT_STARTUP_ENTRY_DONE) != 0, row.done[i]) << i;
    if (row.logged) { EXPECT_TRUE(logged(row.logged)); }
  }
  // An entry that wants nothing takes no offer; the time-out is in seconds; the main
  // frequency stands for 0.
  configure({{k259, 0, 5}, {k267, kPf, 5}});
  EXPECT_EQ(DvbEitStartupMgr_offerFrequency(make(), k259), 0);
  EXPECT_EQ(task_->entries[1].timeout, 5000u);
  configure({{0, kPf, 5}});
  EXPECT_EQ(make()->entries[0].frequency, Configure_getData()->dvbNetwork->mainFrequency);
}

// Disagreeing matchModes or nothing configured: the first message only ends the task.
TEST_F(EitStartupTask, NothingToDoEndsAtTheFirstMessage) {
  configure({{k259, EIT_DELIVERY_ACTUAL_PF, 5}, {k267, EIT_DELIVERY_ACTUAL_PF | EIT_DELIVERY_MATCH_MODE, 5}});
  make();
  DvbEitData_setLocalProperty(nullptr, 6, 0);
  g_siMessages.clear();
  EXPECT_EQ(proc(1), -1);
  EXPECT_EQ(sent(1068), 1);
  EXPECT_EQ(sent(1069), 0);
  EXPECT_TRUE(storeFinished());
  EXPECT_EQ(proc(1), 1);
  EXPECT_EQ(DvbEitStartupMgr_offerFrequency(task_, k259), 0);
  EXPECT_EQ(sent(1068), 1);
}

// The whole work on one frequency: inactive until offered, 1069 once, the filters added after
// the switch, the sections filed into the store's cache, the entry's end told once and 1068 once.
TEST_F(EitStartupTask, TheOfferedFrequencysTablesAreFiledIntoTheCacheAndTheTaskEndsOnce) {
  configure({{k259, EIT_DELIVERY_ACTUAL_PF | EIT_DELIVERY_ACTUAL_SCHEDULE | EIT_DELIVERY_MATCH_MODE, 20}});
  make();
  g_siMessages.clear();
  EXPECT_EQ(proc(1), -1) << "inactive until an offer";
  EXPECT_EQ(sent(1069), 0);
  EXPECT_EQ(DvbEitStartupMgr_offerFrequency(task_, k267), 0);
  ASSERT_EQ(DvbEitStartupMgr_offerFrequency(task_, k259 + 4096), 1);
  EXPECT_EQ(task_->filter_count, 2);
  EXPECT_EQ(task_->entries[0].flags & kAllPending, 3u << EIT_STARTUP_PENDING_SHIFT);
  EXPECT_EQ(proc(1), 0);
  EXPECT_EQ(sent(1069), 1);
  EXPECT_TRUE(Demux::live.empty()) << "waiting for the switch";
  proc(1, 1009);
  proc(1);
  const DvbFilterRequest *pf = Demux::find(0x4E), *schedule = Demux::find(0x50);
  ASSERT_NE(pf, nullptr);
  ASSERT_NE(schedule, nullptr);
  EXPECT_EQ(pf->flags, 5u);
  EXPECT_EQ(pf->tableIdMask, 0xFF);
  EXPECT_EQ(schedule->flags, 7u);
  EXPECT_EQ(schedule->tableIdMask, 0xF0);
  EXPECT_EQ(schedule->bufferSize, 8192u);
  EXPECT_EQ(completeTable(0x4E), 0) << "the schedule is still pending";
  EXPECT_EQ(Demux::find(0x4E), nullptr);
  EXPECT_EQ(completeTable(0x50), 1);
  EXPECT_TRUE(Demux::live.empty());
  EXPECT_EQ(sent(1068), 0) << "the entry ends at the next step";
  EXPECT_EQ(proc(1), 0);
  EXPECT_EQ(g_ends, std::vector<int>{3});
  EXPECT_EQ(sent(1068), 1);
  EXPECT_EQ(get(EIT_DATA_PROPERTY_EIT_RECEIVED), 1);
  EXPECT_EQ(proc(1), 1);
  EXPECT_EQ(proc(1, 1009), 1);
  EXPECT_EQ(sent(1068), 1);
  EXPECT_EQ(sent(1069), 1);
  // The sections are in the store's cache: the same ones again are duplicates.
  void *cache = nullptr;
  DvbEitData_getLocalProperty(nullptr, 1, &cache);
  for (uint8_t table : {0x4E, 0x50}) {
    int duplicate = 0;
    const Bytes s = section(table);
    EitSectionManager_addSections(static_cast<EitSectionManager *>(cache), s.data(), static_cast<int>(s.size()),
                                  &duplicate);
    EXPECT_EQ(duplicate, 1) << int(table);
  }
}

// The tables received whole count as acquired by the store's record of the stream at the
// entry's frequency: its services' events come from the cache and a page's first readiness
// check in the EPG mode answers ready, with no broadcast acquisition.
TEST_F(EitStartupTask, TheReceivedTablesMakeTheStoresStreamReadyFromTheCache) {
  configure({{k259, EIT_DELIVERY_ACTUAL_PF | EIT_DELIVERY_ACTUAL_SCHEDULE, 20}});
  DvbEitTS *ts = DvbEitTS_new(si_, nullptr);
  DvbEitTS_setIds(ts, kOnid, kTsid);
  DvbEitTS_setCachedFrequency(ts, k259);
  DvbEitService *service = DvbEitTS_addService(ts, kOnid, kTsid, kSid, 1);
  service->service_type = 1;
  store_->eit_ts_list = static_cast<DvbEitTS **>(dvbcore_realloc(
      store_->eit_ts_list, sizeof(DvbEitTS *) * static_cast<size_t>(store_->eit_ts_count + 1), __FILE__, __LINE__));
  store_->eit_ts_list[store_->eit_ts_count++] = ts;
  dvbcore_setModuleMode(EIT_MODE_EPG);
  EXPECT_NE(DvbEitService_checkSearch(service, 0), 1) << "nothing received yet";
  make();
  ASSERT_NO_FATAL_FAILURE(filtering());
  // 14:00 local, so that the box's day counts as complete.
  const Bytes afternoon = sections::eitSection(0x50, kSid, kTsid, kOnid, 0,
                                               sections::eitEvent(0x102, sections::kMjd, {0x06, 0x00, 0x00}, 0x010000,
                                                                  false, sections::shortEvent("eng", "Tea", "")));
  EXPECT_EQ(completeTable(0x4E), 0);
  EXPECT_EQ(ts->flags & EIT_TS_FLAG_PF_READY, 0u) << "handed over when the entry ends";
  Demux::answer(0x50, afternoon);
  sdk_testClock_advance(3101);
  EXPECT_EQ(Demux::answer(0x50, afternoon), 1);
  proc(1);
  EXPECT_EQ(sent(1068), 1);
  EXPECT_NE(ts->flags & EIT_TS_FLAG_PF_READY, 0u);
  EXPECT_NE(ts->flags & EIT_TS_FLAG_SCHEDULE_READY, 0u);
  EXPECT_NE(ts->flags & EIT_TS_FLAG_SCHEDULE_OBTAINED, 0u);
  EXPECT_GT(service->schedule_count, 0);
  EXPECT_GT(service->pf_count, 0);
  EXPECT_EQ(DvbEitService_checkSearch(service, 0), 1);
  // Handed over once: a later end of the task does not parse again.
  const int scheduled = service->schedule_count;
  DvbEitStartupMgr_stop(task_);
  EXPECT_EQ(service->schedule_count, scheduled);
  dvbcore_setModuleMode(0);
}

// A received table of an entry whose stream the store has no record of stays in the cache.
TEST_F(EitStartupTask, AReceivedTableWithoutTheStreamsRecordStaysInTheCache) {
  configure({{k259, EIT_DELIVERY_ACTUAL_PF, 20}});
  make();
  ASSERT_NO_FATAL_FAILURE(filtering());
  EXPECT_EQ(completeTable(0x4E), 1);
  proc(1);
  EXPECT_EQ(sent(1068), 1);
  EXPECT_NE(task_->entries[0].flags & EIT_STARTUP_ENTRY_TAKEN, 0u);
}

// The filters' collection time: operators 12 and 32 fix it, otherwise the entry's; each table
// that runs out ends, and the last one ends the entry.
TEST_F(EitStartupTask, FiltersTimeOutAfterTheOperatorsOrTheEntrysTime) {
  struct Row {
    int op;
    int32_t entrySeconds;
    uint32_t timeout;
  };
  for (const Row &row : {Row{12, 40, 10000}, Row{32, 40, 15000}, Row{0, 7, 7000}}) {
    SCOPED_TRACE(row.op);
    configure({{k259, EIT_DELIVERY_ACTUAL_PF | EIT_DELIVERY_OTHER_SCHEDULE, row.entrySeconds}}, -1, row.op);
    make();
    g_ends.clear();
    ASSERT_NO_FATAL_FAILURE(filtering());
    ASSERT_EQ(Demux::live.size(), 2u);
    EXPECT_EQ(task_->filters[0].timeout, row.timeout);
    EXPECT_EQ(task_->filters[1].timeout, row.timeout);
    proc(row.timeout);
    EXPECT_EQ(Demux::live.size(), 2u);
    proc(1);
    EXPECT_TRUE(Demux::live.empty());
    EXPECT_TRUE(logged("[DVBCORE][EPG][STARTUP EIT][TIMEOUT] removeFilter  pid= 0x12,table_id = 0x4e"));
    EXPECT_EQ(g_ends, std::vector<int>{3});
    EXPECT_EQ(proc(1), 1);
  }
}

// The wait for the lock is 3 s unless config.ini's startup-lock-limit-ms gives another (a value
// that is not a whole number of milliseconds above 0 keeps the 3 s).
TEST_F(EitStartupTask, WithoutASwitchTheTablesEndAfterThreeSecondsOrTheConfiguredLockLimit) {
  struct Row {
    const char *config;
    int64_t quiet;  // ms without a switch that the task still waits
  };
  for (const Row &row : {Row{"", 3000}, Row{"startup-lock-limit-ms = 400\n", 400},
                         Row{"startup-lock-limit-ms = 4500\n", 4500}, Row{"startup-lock-limit-ms = -1\n", 3000}}) {
    SCOPED_TRACE(row.config);
    dvbtest::DvbTest::configure(std::string("dvb-event-cache-size = 4096\n") + row.config);
    DVBSetting_init();
    configure({{k259, EIT_DELIVERY_ACTUAL_PF | EIT_DELIVERY_ACTUAL_SCHEDULE, 20}});
    make();
    g_ends.clear();
    ASSERT_EQ(DvbEitStartupMgr_offerFrequency(task_, k259), 1);
    proc(1);
    proc(row.quiet - 1);
    EXPECT_TRUE(g_ends.empty());
    EXPECT_EQ(countLogged("[DVBCORE][EPG][STARTUP EIT] error!!! lock tuner exception!!!"), 0);
    proc(1);
    EXPECT_EQ(g_ends, std::vector<int>{3});
    EXPECT_EQ(countLogged("[DVBCORE][EPG][STARTUP EIT] error!!! lock tuner exception!!!"), 2) << "each table";
  }
  EXPECT_TRUE(logged("startup-lock-limit-ms = '-1' is not a number of milliseconds"));
  dvbtest::DvbTest::configure("dvb-event-cache-size = 4096\n");
  DVBSetting_init();
}

// What ends a table early: no lock within 3 s, a refused filter three times (the filter table
// holds at most four EIT filters), a tune failure, a switch while a filter is added; and the
// end of the start-up, which takes every filter down.
TEST_F(EitStartupTask, TablesEndOnTheirFailuresAndTheStartUpsEndTakesTheFiltersDown) {
  constexpr uint32_t kTwo = EIT_DELIVERY_ACTUAL_PF | EIT_DELIVERY_ACTUAL_SCHEDULE;
  configure({{k259, kTwo, 20}});
  // No switch: after 3000 ms of waiting for the lock both tables end.
  make();
  ASSERT_EQ(DvbEitStartupMgr_offerFrequency(task_, k259), 1);
  proc(1);
  proc(2999);
  EXPECT_TRUE(g_ends.empty());
  proc(1);
  EXPECT_EQ(g_ends, std::vector<int>{3});
  EXPECT_TRUE(logged("[DVBCORE][EPG][STARTUP EIT] lock frequency exception!!! work is stoped!!!"));

  // Three of the four EIT filters taken: the schedule's is refused, tried again every 200 ms
  // three times and then counted as done.
  make();
  g_ends.clear();
  std::vector<int> taken;
  for (uint8_t table : {0x60, 0x61, 0x62}) {
    DvbFilterRequest r{};
    r.pid = 0x12;
    r.tableId = table;
    r.tableIdMask = 0xFF;
    taken.push_back(DvbSiManager_addFilter(si_, &r));
  }
  sdktest::Capture::clear();
  ASSERT_NO_FATAL_FAILURE(filtering());
  EXPECT_NE(Demux::find(0x4E), nullptr);
  EXPECT_EQ(Demux::find(0x50), nullptr);
  EXPECT_EQ(countLogged("[DVBCORE][EPG][STARTUP EIT] addFilter failed,time"), 1);
  for (int i = 0; i < 2; ++i) proc(201);
  EXPECT_EQ(countLogged("[DVBCORE][EPG][STARTUP EIT] addFilter failed,time"), 3);
  proc(201);
  EXPECT_EQ(task_->entries[0].flags & kAllPending, 1u << EIT_STARTUP_PENDING_SHIFT) << "the schedule counted done";
  for (int index : taken) DvbSiManager_removeFilter(si_, index);

  // A switch while the filter is added: logged, removed, the table ended.
  proc(1, 1009);
  EXPECT_TRUE(logged("[DVBCORE][EPG]ERR!!![DvbEitStartupMgr_procAllFilter]"));
  EXPECT_TRUE(Demux::live.empty());
  EXPECT_EQ(g_ends, std::vector<int>{3});

  // A tune failure on the frequency ends the tables at once.
  make();
  g_ends.clear();
  ASSERT_NO_FATAL_FAILURE(filtering());
  proc(1, 1010);
  EXPECT_TRUE(Demux::live.empty());
  EXPECT_TRUE(logged("switch ts failed !! work is stoped!!!"));
  EXPECT_EQ(g_ends, std::vector<int>{3});

  // The start-up's end (progress 15) takes the added filters down and ends the task.
  make();
  ASSERT_NO_FATAL_FAILURE(filtering());
  ASSERT_EQ(Demux::live.size(), 2u);
  DvbEitData_setLocalProperty(nullptr, 6, 0);
  g_siMessages.clear();
  progress(15);
  EXPECT_EQ(proc(1), 0);
  EXPECT_TRUE(Demux::live.empty());
  EXPECT_TRUE(storeFinished());
  EXPECT_EQ(sent(1068), 1);
  EXPECT_EQ(proc(1), 1);
}

// The store's own record hears the store's messages until it has finished; a switch that ends
// it is the store's own as well.
TEST_F(EitStartupTask, TheStoreHandsItsMessagesToItsBootTaskUntilItFinishes) {
  // Nothing configured: the first message, a switch, finishes the task and reaches the store.
  addRecord(kTsid);
  DvbEitTS *ts = store_->eit_ts_list[0];
  ts->original_network_id = kOnid;
  DvbEitTS_setCachedFrequency(ts, k259);
  EXPECT_FALSE(storeFinished());
  DvbEitData_proc(store_, 1009, 5, 0);
  EXPECT_TRUE(storeFinished());
  EXPECT_EQ(store_->current_eit_ts, ts) << "the switch bound the store's record";
  EXPECT_EQ(store_->eit_handle.eit_ts, ts);

  // An active entry: the store's record (never offered) waits for the start-up's end.
  configure({{k259, EIT_DELIVERY_ACTUAL_PF, 20}});
  DvbSiManager_delete(si_);
  g_siMessages.clear();
  const DvbSiCreateInfo info{this, recordMessage, nullptr, 0x300000};
  si_ = DvbSiManager_new(&info);
  ASSERT_NE(si_, nullptr);
  store_ = DvbEitData_getHandle();
  tuned(k259);
  progress(5);
  DvbEitData_proc(store_, 0, 0, 0);
  EXPECT_EQ(sent(1069), 1);
  DvbEitData_proc(store_, 1009, 0, 0);
  EXPECT_FALSE(storeFinished());
  EXPECT_TRUE(Demux::live.empty()) << "the store's record adds no filter";
  progress(15);
  DvbEitData_proc(store_, 0, 0, 0);
  EXPECT_TRUE(storeFinished());
  EXPECT_EQ(sent(1068), 1);
  DvbEitData_proc(store_, 0, 0, 0);
  EXPECT_EQ(sent(1068), 1);

  // An entry that waits for its offer: the store's record, never offered, is still ended by
  // the start-up's end (a run with no start-up offers, as the SI dump's).
  configure({{k259, EIT_DELIVERY_ACTUAL_PF | EIT_DELIVERY_MATCH_MODE, 20}});
  DvbSiManager_delete(si_);
  g_siMessages.clear();
  si_ = DvbSiManager_new(&info);
  ASSERT_NE(si_, nullptr);
  store_ = DvbEitData_getHandle();
  tuned(k259);
  progress(5);
  DvbEitData_proc(store_, 1009, 0, 0);
  EXPECT_FALSE(storeFinished());
  EXPECT_EQ(sent(1069), 0);
  progress(15);
  DvbEitData_proc(store_, 0, 0, 0);
  EXPECT_TRUE(storeFinished());
  EXPECT_EQ(sent(1068), 1);
}

}  // namespace
}  // namespace epgtest
