// The EPG store in the SI manager: made and deleted with it, reached through its property 591
// and the seams the EPG installs, its base enabled and disabled by mode, its properties and
// the start date pages set.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "configure.h"
#include "dvb_epg.h"
#include "dvb_pat.h"
#include "dvb_si.h"
#include "dvb_table_links.h"
#include "dvbcore_interface.h"
#include "dvbsi_parts.h"
#include "epg_requests.h"
#include "epg_section_cache.h"
#include "epg_sections.h"
#include "epg_store.h"
#include "epg_store_fixture.h"
#include "epg_test_env.h"

namespace {

using epgtest::g_utc;
using epgtest::g_zone;
using epgtest::utc;

using EpgStoreTest = epgtest::EpgStoreFixture;

TEST_F(EpgStoreTest, TheSiManagerMakesTheStoreGivesItAndDeletesIt) {
  EXPECT_TRUE(logged("[DVBCORE][EPG]eit data handle = "));
  void *base = nullptr, *data = nullptr;
  DvbSiManager_getProperty(si_, 590, &base);
  DvbSiManager_getProperty(si_, 591, &data);
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(data, store_);
  EXPECT_EQ(static_cast<DvbEitBase *>(base)->eit_data, store_);
  EXPECT_EQ(store_->si_manager, si_);
  EXPECT_EQ(get(EIT_DATA_PROP_SEARCH_STATUS), EIT_SEARCH_STATUS_STOPPED);
  EXPECT_EQ(get(EIT_DATA_PROPERTY_SEARCH_ACTION), -1);
  EXPECT_EQ(store_->epg_language, 0x636869u);
  EXPECT_NE(DvbEitData_getReceiveMap(nullptr), nullptr);

  // The saved data's load detaches every record and rebuilds the list from the NIT: without
  // one, every record goes. The search clearing drops the records' marks.
  addRecord(0x21);
  addRecord(0x22);
  DvbEitTS_attachTS(store_->eit_ts_list[0], reinterpret_cast<DvbTSManager *>(0x10));
  DvbSiEngine_loadSavedData(si_);
  EXPECT_EQ(store_->eit_ts_count, 0);
  addRecord(0x21);
  addRecord(0x22);
  dvbsi_parts()->eitClearSearchState(store_);
  EXPECT_EQ(store_->eit_ts_list[1]->searched_mask, 0);
  EXPECT_FALSE(store_->eit_ts_list[1]->flags & EIT_TS_FLAG_SEARCHED);
  // The PAT's reset of one TS detaches its record; the SDT's NVOD mark reaches the store.
  DvbEitTS_attachTS(store_->eit_ts_list[1], reinterpret_cast<DvbTSManager *>(0x10));
  EXPECT_EQ(dvbpat_neighbours()->eitInvalidateTs(store_, 0, 0x22), 1);
  EXPECT_EQ(store_->eit_ts_list[1]->ts_handle, nullptr);
  EXPECT_EQ(dvbpat_neighbours()->eitInvalidateTs(store_, 0, 0x99), 0);
  dvb_tableLinks()->eitDataSetProperty(store_, EIT_DATA_PROPERTY_NVOD_PRESENT, 1);
  EXPECT_EQ(get(EIT_DATA_PROPERTY_NVOD_PRESENT), 1);
  EXPECT_EQ(dvbpat_neighbours()->eitGetProperty(store_, EIT_DATA_PROPERTY_CHECK_NVOD_EIT_PID), 1);
  // The "dvbcore" slot reads the store too.
  EXPECT_EQ(dvbcore_isLateSlot(79), 1);

  // Modes enable and disable the base; released resources disable it.
  auto *b = static_cast<DvbEitBase *>(base);
  for (int mode : {2, 3, 17, 18, 19}) {
    b->flags |= 1u;
    DvbEitBase_enterMode(b, 0, mode);
    EXPECT_EQ(b->flags & 1u, 0u) << mode;
  }
  for (int mode : {0, 1, 4, 8, 16, 20}) {
    b->flags &= ~1u;
    DvbEitBase_enterMode(b, 0, mode);
    EXPECT_EQ(b->flags & 1u, 1u) << mode;
  }
  // The SI manager's EIT mode calls reach the base.
  EXPECT_EQ(DvbSiManager_getEitData(si_), store_);
  EXPECT_EQ(DvbSiManager_enterEitMode(si_, 0, 3), -1);  // no EPG mode: the store refuses it
  EXPECT_EQ(b->flags & 1u, 0u);
  DvbSiManager_enterEitMode(si_, 0, 4);
  EXPECT_EQ(b->flags & 1u, 1u);
  EXPECT_EQ(DvbSiManager_leaveEitMode(si_), 0);
  DvbEitBase_enterMode(b, 0, 7);
  EXPECT_TRUE(logged("[DVBCORE][EPG]ERR!!![DvbEitBase_enterMode]\n"));
  EXPECT_EQ(b->flags & 1u, 1u);
  DvbEitBase_reset(b);
  EXPECT_EQ(b->flags & 1u, 0u);
  dvbsi_parts()->eitBaseSetProperty(b, 2, 1);
  EXPECT_EQ(b->flags & 1u, 1u);
  DvbEitBase_setProperty(b, 3, 1);
  EXPECT_TRUE(logged("[DVBCORE][EPG]ERR!!![DvbEitBase_setProperty]\n"));

  // Deleted with the SI manager, the records with it.
  DvbSiManager_delete(si_);
  si_ = nullptr;
  sdktest::Capture::clear();
  EXPECT_EQ(DvbEitData_getHandle(), nullptr);
  EXPECT_TRUE(logged("[DVBCORE][EPG][DvbEitData_getHandle] NONE HANDLE PSIMANAGER.\n"));
  int32_t v = 7;
  EXPECT_EQ(DvbEitData_getProperty(nullptr, 3, &v), -1);
  EXPECT_EQ(v, 7);
  EXPECT_EQ(DvbEitData_setProperty(nullptr, 3, 5), 0);
  EXPECT_EQ(DvbEitData_findEitTSByFrequency(nullptr, 0x02590000), nullptr);
  EXPECT_EQ(DvbEpg_findEitService(nullptr, 1, 2, 3, 0), nullptr);
  EXPECT_EQ(DvbEitData_getEitHandle(nullptr, 1, 2), nullptr);
  EXPECT_EQ(DvbEitData_invalidateAll(nullptr), 0);
  EXPECT_EQ(DvbEitData_setAppEitSlot(nullptr, 0, 1), -1);
  DvbEitData_markContentType(nullptr, 0x2300);
  EXPECT_EQ(DvbEitData_getContentMap(nullptr), nullptr);
}

TEST_F(EpgStoreTest, TheStartDateIsTodayUntilSetAndOnlyRealDaysAreTaken) {
  // Before a set, today: the last local minute of 2029 and the first of 2030.
  g_utc = utc(2029, 12, 31, 23, 59) - 8 * 3600;
  EXPECT_EQ(startDate(), "2029/12/31");
  EXPECT_EQ(yearDay(), (std::vector<int32_t>{2029, 364}));
  g_utc = utc(2030, 1, 1, 0, 0) - 8 * 3600;
  EXPECT_EQ(startDate(), "2030/01/01");
  EXPECT_EQ(yearDay(), (std::vector<int32_t>{2030, 0}));

  struct Case {
    const char *text;
    int year, yday;
    const char *reads;
  };
  const Case cases[] = {
      {"2012/2/29", 2012, 59, "2012/02/29"},
      {"2013/3/1", 2013, 59, "2013/03/01"},
      {"2016", 2016, 59, "2016/02/29"},     // the year alone (a leap year: day 59 moves)
      {"1900/1/5", 2016, 4, "2016/01/05"},  // a year out of range is ignored
      {"3000", 2016, 4, "2016/01/05"},
      {"2013/13/1", 2016, 4, "2016/01/05"},  // refused: no such month
      {"2013/0/5", 2016, 4, "2016/01/05"},
      {"2013/2/29", 2016, 4, "2016/01/05"},  // refused: 2013 is not a leap year
      {"2013/4/31", 2016, 4, "2016/01/05"},
      {"tomorrow", 2016, 4, "2016/01/05"},
      {"2028/12/31", 2028, 365, "2028/12/31"},
  };
  for (const Case &c : cases) {
    sdktest::Capture::clear();
    EXPECT_EQ(DvbEitData_setProperty(nullptr, 1, reinterpret_cast<uintptr_t>(c.text)), 1);
    EXPECT_TRUE(logged(std::string("[DVBCORE][EPG][EPG] set startDate to be '") + c.text + "'")) << c.text;
    EXPECT_EQ(yearDay(), (std::vector<int32_t>{c.year, c.yday})) << c.text;
    EXPECT_EQ(startDate(), c.reads) << c.text;
  }
  EXPECT_TRUE(logged("refused") == false);
  DvbEitData_setProperty(nullptr, 1, reinterpret_cast<uintptr_t>("2013/13/1"));
  EXPECT_TRUE(logged("[DVBCORE][EPG][EPG] start date '2013/13/1' refused: no such day\n"));

  // A start date before today moves to today; a later one stays.
  g_utc = utc(2030, 1, 1, 12, 0);
  EXPECT_EQ(DvbEitData_isStartDateToday(nullptr), 1);
  EXPECT_EQ(startDate(), "2030/01/01");
  DvbEitData_setProperty(nullptr, 1, reinterpret_cast<uintptr_t>("2030/1/3"));
  EXPECT_EQ(DvbEitData_isStartDateToday(nullptr), 0);
  EXPECT_EQ(startDate(), "2030/01/03");
  EXPECT_EQ(DvbEitData_getStartDayOfYear(nullptr), 2);
  // Today's EIT is never held apart, whether the start date is today or not.
  for (int checkDate : {0, 1}) EXPECT_EQ(DvbEitData_queryTodayEit(nullptr, 1, 2, checkDate), 0);
  DvbEitData_setProperty(nullptr, 1, reinterpret_cast<uintptr_t>("2030/1/1"));
  for (int checkDate : {0, 1}) EXPECT_EQ(DvbEitData_queryTodayEit(nullptr, 1, 2, checkDate), 0);
}

// The data source of a frequency is the application manager's answer, the broadcast without it.
TEST_F(EpgStoreTest, TheEitDataSourceIsTheApplicationManagersAnswer) {
  EXPECT_EQ(DvbEitData_getEitDataSource(nullptr, 0x02590000), EIT_SOURCE_DEMUX);
  DvbEpgEitFileNeighbour files{};
  files.getEitDataSource = [](uint32_t f) { return f == 0x02590000 ? 2 : (f == 0 ? 1 : EIT_SOURCE_DEMUX); };
  DvbEpg_setEitFileNeighbour(&files);
  EXPECT_EQ(DvbEitData_getEitDataSource(nullptr, 0x02590000), 2);
  EXPECT_EQ(DvbEitData_getEitDataSource(store_, 0), 1);
  EXPECT_EQ(DvbEitData_getEitDataSource(nullptr, 0x02670000), EIT_SOURCE_DEMUX);
  DvbEpg_setEitFileNeighbour(nullptr);
}

TEST_F(EpgStoreTest, EveryPropertyAndLocalProperty) {
  struct Case {
    int id;
    int32_t set, expected;
  };
  const Case cases[] = {
      {3, 0, 1},       {3, 65, 1},      {3, 64, 64},   {4, 2, 1},       {10, 4, 4},      {11, 0x1FE, -2},
      {14, 9, 9},      {22, 1, 1},      {25, 1, 1},    {26, 3, 1},      {31, 0x1F, 0xF}, {33, 0, 0},
      {33, 1, 1},      {34, 1, 1},      {35, 1, 1},    {51, 77, 77},    {32, 0x1234, 0x1234},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(DvbEitData_setProperty(nullptr, c.id, static_cast<uintptr_t>(static_cast<uint32_t>(c.set))), 1);
    EXPECT_EQ(get(c.id), c.expected) << c.id;
  }
  EXPECT_EQ(get(14), 9);
  DvbEitData_setProperty(nullptr, 4, 1);
  EXPECT_EQ(get(14), 10);  // each enable counts
  DvbEitData_setProperty(nullptr, 27, 1);
  DvbEitData_setProperty(nullptr, 27, 2);
  EXPECT_EQ(get(27), 3);  // ORed in
  DvbEitData_setProperty(nullptr, 24, 0xF);
  EXPECT_EQ((store_->flags >> 1) & 7u, 7u);
  DvbEitData_setProperty(nullptr, 38, 2);
  EXPECT_EQ((store_->flags >> 16) & 3u, 2u);
  DvbEitData_setProperty(nullptr, 36, 0x105);
  EXPECT_EQ(store_->search_target, 5);
  EXPECT_EQ(get(28), 0);
  EXPECT_EQ(get(29), 0);
  EXPECT_EQ(get(9), 0);  // no user database: no language
  DvbEitData_setProperty(nullptr, 9, 0x656e67);
  EXPECT_TRUE(logged("[DVBCORE][EPG][DVB] set current EPG language from 'chi' to 'eng'\n"));

  // The keyword is a copy; the content type two numbers.
  char keyword[] = "news";
  DvbEitData_setProperty(nullptr, 15, reinterpret_cast<uintptr_t>(keyword));
  keyword[0] = 'x';
  const char *held = nullptr;
  DvbEitData_getProperty(nullptr, 15, &held);
  EXPECT_STREQ(held, "news");
  const char *content[2] = {"258", "3"};
  DvbEitData_setProperty(nullptr, 19, reinterpret_cast<uintptr_t>(content));
  int16_t nibbles[2] = {};
  DvbEitData_getProperty(nullptr, 19, nibbles);
  EXPECT_EQ(nibbles[0], 2);
  EXPECT_EQ(nibbles[1], 3);
  EXPECT_TRUE(logged("[DVBCORE][EPG]get property is unsupported!!!\n"));

  // Pointers and indexed reads.
  DvbEitService *service = reinterpret_cast<DvbEitService *>(0x1230);
  DvbEitData_setProperty(nullptr, 23, reinterpret_cast<uintptr_t>(service));
  uintptr_t p = 0;
  DvbEitData_getProperty(nullptr, 23, &p);
  EXPECT_EQ(p, reinterpret_cast<uintptr_t>(service));
  addRecord(0x21);
  EXPECT_EQ(get(39), 1);
  p = 0;
  DvbEitData_getProperty(nullptr, 40, &p);
  EXPECT_EQ(p, reinterpret_cast<uintptr_t>(store_->eit_ts_list[0]));
  p = 1;
  DvbEitData_getProperty(nullptr, 40, &p);
  EXPECT_EQ(p, 0u);
  p = 0;
  DvbEitData_getProperty(nullptr, 17, &p);
  EXPECT_EQ(p, 0u);

  // Unknown ids change nothing; a null out pointer is refused.
  const uint32_t flags = store_->flags;
  for (int id : {6, 7, 8, 41, 46, 50, 5, 24, 36, 38}) {
    sdktest::Capture::clear();
    int32_t v = 42;
    EXPECT_EQ(DvbEitData_getProperty(nullptr, id, &v), 1);
    EXPECT_EQ(v, 42) << id;
    EXPECT_TRUE(logged("[DVBCORE][EPG]DvbEitData_getProperty unknown property = " + std::to_string(id) + "\n")) << id;
  }
  for (int id : {2, 6, 16, 17, 18, 20, 21, 28, 29, 30, 39, 40, 46}) {
    sdktest::Capture::clear();
    EXPECT_EQ(DvbEitData_setProperty(nullptr, id, 1), 1);
    EXPECT_TRUE(logged("[DVBCORE][EPG]DvbEitData_setProperty unknown property = " + std::to_string(id) + "\n")) << id;
  }
  EXPECT_EQ(store_->flags, flags);
  EXPECT_EQ(DvbEitData_getProperty(nullptr, 3, nullptr), -1);
  EXPECT_TRUE(logged("NULL pointer supplied for getting 3!\n"));

  // Local properties.
  int32_t v = 0;
  DvbEitData_setLocalProperty(nullptr, 2, 1);
  DvbEitData_getLocalProperty(nullptr, 2, &v);
  EXPECT_EQ(v, 1);
  DvbEitData_setLocalProperty(nullptr, 3, 1);
  DvbEitData_setLocalProperty(nullptr, 5, 1);
  EXPECT_EQ(store_->local_flags, 7u);
  const int16_t ids[2] = {0x10, 0x20};
  DvbEitData_setLocalProperty(nullptr, 4, reinterpret_cast<uintptr_t>(ids));
  EXPECT_EQ(store_->startup_ids[1], 0x20);
  EXPECT_NE(store_->startup_task, nullptr);
  EXPECT_FALSE(store_->flags & EIT_DATA_FLAG_STARTUP_DONE) << "the boot-time task has had no message yet";
  DvbEitData_setLocalProperty(nullptr, 6, 1);
  EXPECT_TRUE(store_->flags & EIT_DATA_FLAG_STARTUP_DONE);
  DvbEitData_setLocalProperty(nullptr, 6, 0);
  EXPECT_FALSE(store_->flags & EIT_DATA_FLAG_STARTUP_DONE);
  EXPECT_EQ(DvbEitData_setLocalProperty(nullptr, -1, 1), 1);
  sdktest::Capture::clear();
  DvbEitData_setLocalProperty(nullptr, 1, 1);
  EXPECT_TRUE(logged("[DVBCORE][EPG]DvbEitData_setLocalProperty unknown property = 1\n"));
  DvbEitData_getLocalProperty(nullptr, 3, &v);
  EXPECT_TRUE(logged("[DVBCORE][EPG]DvbEitData_getLocalProperty unknown property = 3\n"));
  DvbEitData_setProperty(nullptr, 15, 0);
}

// Property 9 reads the current user's UI language (user property 15) from the user database.
const char *g_uiLanguage = nullptr;
int userLanguageProperty(void *user, int id, intptr_t *out) {
  if (user || id != 15 || !g_uiLanguage) return -1;
  *out = reinterpret_cast<intptr_t>(g_uiLanguage);
  return 0;
}

TEST_F(EpgStoreTest, TheLanguageIsTheCurrentUsersUiLanguage) {
  DvbcUserDbNeighbour users{};
  users.userGetProperty = userLanguageProperty;
  dvbcore_setUserDbNeighbour(&users);
  struct Case {
    const char *language;
    int32_t expected;
  };
  const Case cases[] = {{"chi", 0x636869}, {"fra", 0x667261}, {"en", 0x656E00}, {"", 0}, {nullptr, 0}};
  for (const Case &c : cases) {
    g_uiLanguage = c.language;
    EXPECT_EQ(get(9), c.expected) << (c.language ? c.language : "no user");
  }
  // A language a page sets is kept apart and logged; the read stays the user's.
  g_uiLanguage = "fra";
  DvbEitData_setProperty(nullptr, 9, 0x656E67);
  EXPECT_TRUE(logged("[DVBCORE][EPG][DVB] set current EPG language from 'chi' to 'eng'\n"));
  EXPECT_EQ(get(9), 0x667261);
  dvbcore_setUserDbNeighbour(nullptr);
  EXPECT_EQ(get(9), 0);
}

// The store makes the section cache (local property 1) with its day window from the
// configuration, and an EIT service's request for its schedule parses the cached sections.
TEST_F(EpgStoreTest, TheStoresSectionCacheServesAnEitServicesScheduleRequest) {
  void *cache = nullptr;
  DvbEitData_getLocalProperty(nullptr, 1, &cache);
  ASSERT_NE(cache, nullptr);
  EXPECT_EQ(EitSectionManager_days(static_cast<EitSectionManager *>(cache)), EIT_SECTION_CACHE_ALL_DAYS);
  using namespace epgtest::sections;
  const Bytes section = eitSection(0x50, 5, 2, 1, 0,
                                   eitEvent(0x10, kMjd, {0x08, 0, 0}, 0x003000, false, shortEvent("chi", "one", "")));
  ASSERT_EQ(EitSectionManager_addSections(static_cast<EitSectionManager *>(cache), section.data(),
                                          static_cast<int>(section.size()), nullptr),
            0);
  DvbEitTS *ts = DvbEitTS_new(si_, nullptr);
  DvbEitService *service = DvbEitTS_addService(ts, 1, 2, 5, 1);
  EXPECT_EQ(DvbEitService_update(reinterpret_cast<uintptr_t>(service), 2), 1);
  ASSERT_NE(DvbEitService_getEventById(service, 0x10), nullptr);
  EXPECT_STREQ(DvbEitService_getEventById(service, 0x10)->name[0], "one");
  DvbEitTS_delete(ts);
  // The DVB core reaches the cache through the EPG seam: room is there, then it is emptied.
  EXPECT_EQ(DvbEitData_cleanMemory(nullptr, 1, 2), 0);
  EXPECT_EQ(EitSectionManager_sectionCount(static_cast<EitSectionManager *>(cache)), 1);
  EXPECT_EQ(DvbEitData_resetSections(nullptr), 0);
  EXPECT_EQ(EitSectionManager_sectionCount(static_cast<EitSectionManager *>(cache)), 0);
}

}  // namespace
