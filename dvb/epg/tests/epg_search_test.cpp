// The program search over the real store, SI manager, NIT and SDT managers: two transport
// streams whose schedules come from real EIT sections filed through the section cache, searched
// by name and by content type on the schedule step, the cached sections and the present events.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "configure.h"
#include "dvb_sdt.h"
#include "dvb_sdt_property.h"
#include "dvb_ts.h"
#include "dvbcore_mem.h"
#include "epg_nit_store_fixture.h"
#include "epg_search.h"
#include "epg_section_cache.h"
#include "epg_sections.h"

namespace {

using dvbtest::Svc;
using epgtest::g_store;
using epgtest::g_utc;
using epgtest::utc;
namespace es = epgtest::sections;
using epgtest::sections::operator+;

constexpr uint32_t kFreq1 = 0x02590000, kFreq2 = 0x02670000;
constexpr uint16_t kOnid = 0x3000, kTs1 = 0x101, kTs2 = 0x102;

// "中央新闻", "新闻联播", "中央体育" in UTF-8, and the keyword "新闻".
const std::string kZhongYangXinWen = "\xe4\xb8\xad\xe5\xa4\xae\xe6\x96\xb0\xe9\x97\xbb";
const std::string kXinWenLianBo = "\xe6\x96\xb0\xe9\x97\xbb\xe8\x81\x94\xe6\x92\xad";
const std::string kZhongYangTiYu = "\xe4\xb8\xad\xe5\xa4\xae\xe4\xbd\x93\xe8\x82\xb2";
const std::string kXinWen = "\xe6\x96\xb0\xe9\x97\xbb";

// The user database's pinyin match: the keyword "zy" spells the starts of a name beginning
// with "中央" (the match itself is the user database's and is tested there).
int pinyinDouble(const char *name, const char *keyword) {
  return std::strcmp(keyword, "zy") == 0 && std::strncmp(name, kZhongYangXinWen.c_str(), 6) == 0;
}
const DvbcUserDbNeighbour kUsers = [] {
  DvbcUserDbNeighbour t{};
  t.matchKeyword = pinyinDouble;
  return t;
}();

class EpgSearchTest : public epgtest::NitStoreTest {
 protected:
  void SetUp() override {
    NitStoreTest::SetUp();
    if (HasFatalFailure()) return;
    dvbcore_setUserDbNeighbour(&kUsers);
    g_utc = utc(2026, 12, 30, 2, 0);
    sdt(known(kOnid, kTs1, kFreq1), kTs1, {0x10, 0x11});
    sdt(known(kOnid, kTs2, kFreq2), kTs2, {0x20});
    makeStore();
    ASSERT_EQ(g_store->eit_ts_count, 2);
    DvbEitData_setProperty(nullptr, EIT_DATA_PROP_DAYS, 7);
    DvbEitData_setProperty(nullptr, EIT_DATA_PROP_SEARCH_STATUS, 6);
    ts1_ = g_store->eit_ts_list[0];
    ts2_ = g_store->eit_ts_list[1];
    // Service 0x10's and 0x20's schedules filed from their sections; 0x11's sections are only
    // held by the cache.
    file(ts1_, 0x10, es::eitSection(0x50, 0x10, kTs1, kOnid, 0,
                                     event(1, 0x08, kZhongYangXinWen, 0x21) + event(2, 0x09, "Daily News", 0x23) +
                                         event(3, 0x10, "Football", 0x40)));
    file(ts2_, 0x20, es::eitSection(0x50, 0x20, kTs2, kOnid, 0,
                                     event(4, 0x08, kZhongYangTiYu, 0x41) + event(5, 0x20, kXinWenLianBo, 0x2F)));
    hold(es::eitSection(0x50, 0x11, kTs1, kOnid, 0, event(6, 0x11, "Weather", 0x25) + event(7, 0x12, "Film", 0x10)));
    for (DvbEitTS *ts : {ts1_, ts2_}) {
      ts->table_mask = 0x3;
      ts->flags |= EIT_TS_FLAG_SCHEDULE_READY;
    }
  }
  void TearDown() override {
    dvbcore_setUserDbNeighbour(nullptr);
    NitStoreTest::TearDown();
  }
  void sdt(DvbTSManager *ts, uint16_t tsid, const std::vector<uint16_t> &ids) {
    ASSERT_NE(ts, nullptr);
    std::vector<Svc> services;
    for (uint16_t id : ids)
      services.push_back(Svc{id, dvbtest::serviceDescriptor(1, dvbtest::text("p"), dvbtest::text("s"))});
    const es::Bytes s = dvbtest::sdtSection(0x42, tsid, kOnid, 1, 0, 0, services);
    ASSERT_GT(DvbSdtManager_parse(DvbTSManager_getSdt(ts), s.data(), static_cast<int>(s.size())), 0);
  }
  // One event of 30 minutes on 2026-12-30 at a BCD hour, its name UTF-8, its content byte.
  static es::Bytes event(uint16_t id, uint8_t hour, const std::string &name, uint8_t content) {
    return es::eitEvent(id, es::kMjd, {hour, 0, 0}, 0x003000, false,
                        es::shortEvent("chi", "\x15" + name, "") + es::desc(0x54, es::Bytes{content, 0}));
  }
  EitSectionManager *cache() { return static_cast<EitSectionManager *>(g_store->section_cache); }
  void hold(const es::Bytes &sections) {
    ASSERT_EQ(EitSectionManager_addSections(cache(), sections.data(), static_cast<int>(sections.size()), nullptr), 0);
  }
  void file(DvbEitTS *ts, uint16_t sid, const es::Bytes &sections) {
    hold(sections);
    const uint16_t ids[3] = {kOnid, ts->transport_stream_id, sid};
    DvbEitService *service = DvbEitTS_findService(ts, 0xFFFF, 0xFFFF, sid);
    ASSERT_NE(service, nullptr);
    ASSERT_EQ(EitSectionManager_parseServiceFrom(cache(), 0, ts, service, ids), 1);
  }
  static uint32_t *frequencies(std::vector<uint32_t> list) {
    list.push_back(0);
    auto *out = static_cast<uint32_t *>(dvbcore_malloc(sizeof(uint32_t) * list.size(), __FILE__, __LINE__));
    std::memcpy(out, list.data(), sizeof(uint32_t) * list.size());
    return out;
  }
  // Starts a search the way the DVB core does: the store's answer, then (for 0) the request set.
  int byName(const std::string &keyword, std::vector<uint32_t> list = {kFreq1, kFreq2}, int serviceId = 0) {
    const char target[2] = {'\xff', 0};
    const char *params[3] = {keyword.c_str(), target, nullptr};
    const int answer = DvbEitData_startProgramSearch(nullptr, params, frequencies(list), 0, serviceId);
    if (answer == 0) {
      DvbEitData_setProperty(nullptr, EIT_DATA_PROPERTY_KEYWORD, reinterpret_cast<uintptr_t>(keyword.c_str()));
      DvbEitData_setProperty(nullptr, EIT_DATA_PROPERTY_SEARCH_TARGET, 0xFF);
      DvbEitData_setProperty(nullptr, EIT_DATA_PROPERTY_SEARCH_ACTION, 0);
    }
    return answer;
  }
  int byContent(int level1, int level2, std::vector<uint32_t> list = {kFreq1, kFreq2}) {
    const std::string a = std::to_string(level1), b = std::to_string(level2);
    const char *params[3] = {nullptr, a.c_str(), b.c_str()};
    const int answer = DvbEitData_startProgramSearch(nullptr, params, frequencies(list), 0, 0);
    if (answer == 0) {
      const char *texts[2] = {a.c_str(), b.c_str()};
      DvbEitData_setProperty(nullptr, EIT_DATA_PROPERTY_CONTENT_TYPE, reinterpret_cast<uintptr_t>(texts));
      DvbEitData_setProperty(nullptr, EIT_DATA_PROPERTY_SEARCH_TARGET, 0xFF);
    }
    return answer;
  }
  // The results as "service id/event id".
  std::set<std::string> results() {
    std::set<std::string> out;
    int32_t count = 0;
    DvbEitData_getProperty(nullptr, EIT_DATA_PROPERTY_RESULT_COUNT, &count);
    for (int32_t i = 0; i < count; ++i) {
      uintptr_t event = static_cast<uintptr_t>(i), service = static_cast<uintptr_t>(i);
      DvbEitData_getProperty(nullptr, EIT_DATA_PROPERTY_RESULT_EVENT, &event);
      DvbEitData_getProperty(nullptr, EIT_DATA_PROPERTY_RESULT_SERVICE, &service);
      auto *e = reinterpret_cast<EPGEvent *>(event);
      uint16_t ids[3] = {};
      SDTService_getProperty(reinterpret_cast<SDTService *>(service), SERVICE_PROP_IDS, ids);
      EXPECT_TRUE(e && ids[2] == e->service_id && ids[1] == e->transport_stream_id);
      out.insert(std::to_string(ids[2] == 0 ? 0 : ids[2] - 0xF) + "/" + std::to_string(e ? e->event_id : 0));
    }
    return out;
  }
  DvbEitTS *ts1_ = nullptr, *ts2_ = nullptr;
};

// Service ids 0x10, 0x11 and 0x20 read as 1, 2 and 17 in the results' texts.
TEST_F(EpgSearchTest, TheScheduleStepFindsNamesOnBothStreamsBySubstringAndPinyinAndEndsWith1059) {
  struct Case {
    const char *what;
    std::string keyword;
    std::set<std::string> expected;
  } cases[] = {
      {"a Chinese word", kXinWen, {"1/1", "17/5"}},
      {"its pinyin initials", "zy", {"1/1", "17/4"}},
      {"an English word", "News", {"1/2"}},
      {"nothing", "cartoon", {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(byName(c.keyword), 0);
    EXPECT_FALSE(ts1_->flags & EIT_TS_FLAG_SEARCHED);
    dvbcore_setModuleMode(EIT_MODE_SEARCH_PROGRAM);
    dvbtest::sent().clear();
    EXPECT_EQ(DvbEitData_nextSearchStep(g_store), nullptr);
    EXPECT_EQ(sentCount(1059), 1);
    EXPECT_EQ(results(), c.expected);
    EXPECT_TRUE(ts1_->flags & ts2_->flags & EIT_TS_FLAG_SEARCHED);
    // The step has nothing more to do until a new search.
    EXPECT_EQ(DvbEitData_nextSearchStep(g_store), nullptr);
    EXPECT_EQ(sentCount(1059), 1);
  }
  dvbcore_setModuleMode(0);
}

TEST_F(EpgSearchTest, ARepeatedSearchKeepsItsResultsUnlessItsWindowServiceOrFrequenciesChange) {
  ASSERT_EQ(byName("News"), 0);
  EXPECT_EQ(DvbEitData_nextProgramSearchTS(nullptr), nullptr);
  ASSERT_EQ(results(), (std::set<std::string>{"1/2"}));
  struct Case {
    const char *what;
    const char *startDate;
    int days;
    std::vector<uint32_t> frequencies;
    int serviceId;
    int expected;
  } cases[] = {
      {"the keyword in other case", "2026/12/30", 7, {kFreq1, kFreq2}, 0, 1},
      {"one frequency of the list, a little off", "2026/12/30", 7, {kFreq2 + 100}, 0, 1},
      {"a day later, ending inside", "2026/12/31", 6, {kFreq1, kFreq2}, 0, 1},
      {"a day later, ending a day later", "2026/12/31", 7, {kFreq1, kFreq2}, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    DvbEitData_setProperty(nullptr, EIT_DATA_PROP_START_DATE, reinterpret_cast<uintptr_t>(c.startDate));
    DvbEitData_setProperty(nullptr, EIT_DATA_PROP_DAYS, static_cast<uintptr_t>(c.days));
    EXPECT_EQ(byName("NEWS", c.frequencies, c.serviceId), c.expected);
    if (c.expected == 1) EXPECT_EQ(results(), (std::set<std::string>{"1/2"}));
    else EXPECT_TRUE(results().empty());
    // Back to the first search's window and results.
    DvbEitData_setProperty(nullptr, EIT_DATA_PROP_START_DATE, reinterpret_cast<uintptr_t>("2026/12/30"));
    DvbEitData_setProperty(nullptr, EIT_DATA_PROP_DAYS, 7);
    if (c.expected == 0) {
      ASSERT_EQ(byName("News"), 0);
      EXPECT_EQ(DvbEitData_nextProgramSearchTS(nullptr), nullptr);
    }
  }
  // Another frequency, or one service instead of all: a new search.
  EXPECT_EQ(byName("News", {kFreq1, 0x03000000}), 0);
  EXPECT_EQ(DvbEitData_nextProgramSearchTS(nullptr), nullptr);
  EXPECT_TRUE(ts2_->flags & EIT_TS_FLAG_SEARCHED) << "a stream not listed is skipped";
  EXPECT_EQ(results(), (std::set<std::string>{"1/2"}));
  EXPECT_EQ(byName("News", {kFreq1, 0x03000000}, 0x20), 0);
  EXPECT_EQ(DvbEitData_nextProgramSearchTS(nullptr), nullptr);
  EXPECT_TRUE(results().empty()) << "only service 0x20's events";
  EXPECT_EQ(byName("News", {kFreq1, 0x03000000}, 0), 0);
  EXPECT_EQ(DvbEitData_nextProgramSearchTS(nullptr), nullptr);
  EXPECT_EQ(results(), (std::set<std::string>{"1/2"}));
}

TEST_F(EpgSearchTest, AContentSearchWithSecondNibble255FindsTheWholeLevel1TypeOnEveryPath) {
  // The schedules of both streams.
  ASSERT_EQ(byContent(2, 255), 0);
  EXPECT_EQ(DvbEitData_nextProgramSearchTS(nullptr), nullptr);
  EXPECT_EQ(results(), (std::set<std::string>{"1/1", "1/2", "17/5"}));
  // An exact second nibble.
  ASSERT_EQ(byContent(2, 3), 0);
  EXPECT_EQ(DvbEitData_nextProgramSearchTS(nullptr), nullptr);
  EXPECT_EQ(results(), (std::set<std::string>{"1/2"}));
  // The cached sections: the services' own events and service 0x11's held sections (names only).
  ASSERT_EQ(byContent(2, 255), 0);
  DvbEitData_clearSearchHistory(nullptr, 0, 0);
  DvbEitData_setProperty(nullptr, EIT_DATA_PROPERTY_PARSE_REQUEST, 5);
  dvbtest::sent().clear();
  DvbEitData_proc(g_store, 0, 0, 0);
  EXPECT_EQ(sentCount(1059), 1);
  EXPECT_EQ(results(), (std::set<std::string>{"1/1", "1/2", "17/5", "2/6"}));
  // The present events: at 08:10 the first event of each service is on now.
  g_utc = utc(2026, 12, 30, 8, 10);
  for (DvbEitTS *ts : {ts1_, ts2_})
    for (int i = 0; i < ts->service_count; ++i) DvbEitService_updatePFEventList(ts->services[i]);
  EXPECT_EQ(DvbEitData_searchPresentEvents(nullptr), 1);
  EXPECT_EQ(results(), (std::set<std::string>{"1/1"}));
  // Without a keyword or a content type there is nothing to search.
  g_store->content_nibble1 = g_store->content_nibble2 = -1;
  EXPECT_EQ(DvbEitData_searchPresentEvents(nullptr), -1);
  ts1_->flags &= ~EIT_TS_FLAG_SEARCHED;
  EXPECT_EQ(DvbEitData_nextProgramSearchTS(nullptr), nullptr);
}

TEST_F(EpgSearchTest, ResultsStopAt255AndTheCollectorsAnswerMinusOne) {
  ASSERT_EQ(byContent(2, 255), 0);
  DvbEitService *service = DvbEitTS_findService(ts1_, 0xFFFF, 0xFFFF, 0x10);
  SDTService *sdt = DvbSiManager_getService(si_, kOnid, kTs1, 0x10, 0);
  uintptr_t io = 0;
  DvbEpg_serviceGetProperty(service, EIT_SERVICE_PROP_SCHEDULE_EVENT, &io);
  auto *e = reinterpret_cast<EPGEvent *>(io);
  ASSERT_NE(e, nullptr);
  for (int i = 0; i < 255; ++i) ASSERT_EQ(DvbEitData_collectByContent(nullptr, sdt, e), 0) << i;
  EXPECT_EQ(g_store->result_capacity, 255);
  EXPECT_EQ(DvbEitData_collectByContent(nullptr, sdt, e), -1);
  EXPECT_EQ(DvbEitData_collectByName(nullptr, sdt, e), -1);
  EXPECT_EQ(g_store->result_count, 255);
  // Names-only copies: no other text.
  uintptr_t first = 0;
  DvbEitData_getProperty(nullptr, EIT_DATA_PROPERTY_RESULT_EVENT, &first);
  EXPECT_STREQ(reinterpret_cast<EPGEvent *>(first)->name[0], kZhongYangXinWen.c_str());
  // The same request again with a full list is answered at once.
  EXPECT_EQ(byContent(2, 255), 1);
  EXPECT_EQ(g_store->result_count, 255);
  // A level-1 mismatch is the callers' test; without a content search nothing matches.
  EXPECT_EQ(DvbEitData_matchesContentLevel1(nullptr, 0x2100), 1);
  EXPECT_EQ(DvbEitData_matchesContentLevel1(nullptr, 0x4100), 0);
  DvbEitData_clearSearchHistory(nullptr, 1, 0);
  EXPECT_EQ(g_store->result_count, 0);
  g_store->content_nibble1 = -1;
  EXPECT_EQ(DvbEitData_matchesContentLevel1(nullptr, 0x2100), 0);
}

TEST_F(EpgSearchTest, BadContentParametersAreLoggedAndAnsweredWith1) {
  const char *params[3] = {nullptr, "2", nullptr};
  EXPECT_EQ(DvbEitData_startProgramSearch(nullptr, params, frequencies({kFreq1}), 0, 0), 1);
  EXPECT_TRUE(logged("[DVBCORE][EPG]invalid search para!!!\n"));
  EXPECT_EQ(g_store->content_nibble1, -1);
}

TEST_F(EpgSearchTest, TheSingleFrequencyOperatorSearchesOnlyItsMainFrequency) {
  setOperator(12);
  Configure_setValue(Configure_getApi(), 4, static_cast<intptr_t>(kFreq2));
  ASSERT_EQ(byName(kXinWen), 0);
  EXPECT_EQ(DvbEitData_nextProgramSearchTS(nullptr), ts2_) << "to be tuned, marked searched";
  EXPECT_TRUE(ts2_->flags & EIT_TS_FLAG_SEARCHED);
  EXPECT_EQ(DvbEitData_nextProgramSearchTS(nullptr), nullptr);
  // The results come from the present events, at 20:10 the second event of 0x20.
  g_utc = utc(2026, 12, 30, 20, 10);
  for (DvbEitTS *ts : {ts1_, ts2_})
    for (int i = 0; i < ts->service_count; ++i) DvbEitService_updatePFEventList(ts->services[i]);
  EXPECT_EQ(DvbEitData_searchPresentEvents(nullptr), 1);
  EXPECT_EQ(results(), (std::set<std::string>{"17/5"}));
  setOperator(0);
}

TEST_F(EpgSearchTest, ARecordWithoutItsScheduleIsAcquiredFirstAndANewDayStartsTheSearchOver) {
  ts2_->flags &= ~EIT_TS_FLAG_SCHEDULE_READY;
  ts2_->flags |= EIT_TS_FLAG_ACTUAL_SCHEDULE;
  ASSERT_EQ(byName(kXinWen), 0);
  EXPECT_EQ(DvbEitData_nextProgramSearchTS(nullptr), ts2_);
  EXPECT_EQ(results(), (std::set<std::string>{"1/1"}));
  EXPECT_FALSE(ts2_->flags & EIT_TS_FLAG_SEARCHED);
  // Its schedule arrives.
  ts2_->flags |= EIT_TS_FLAG_SCHEDULE_READY;
  EXPECT_EQ(DvbEitData_nextProgramSearchTS(nullptr), nullptr);
  EXPECT_EQ(results(), (std::set<std::string>{"1/1", "17/5"}));
  // A new day in the search mode: results gone, keyword kept, the listed streams searched again.
  DvbEitData_clearSearchHistory(nullptr, 1, 1);
  EXPECT_EQ(g_store->result_count, 0);
  ASSERT_NE(g_store->keyword, nullptr);
  EXPECT_EQ(g_store->search_status, 6);
  EXPECT_EQ(g_store->search_action, 0);
  EXPECT_FALSE(ts1_->flags & EIT_TS_FLAG_SEARCHED);
  EXPECT_TRUE(logged("[DVBCORE][EPG][SEARCH PROGRAM]date update!!! start up a new search.........\n"));
}

}  // namespace
