// The EIT section cache over the DVB core heap and the test clock: the 2 MiB budget shared by
// transport streams with the least recently used cleaned first, the day window, duplicates,
// sections of several services and versions in one delivery, and a service's sections parsed
// again into its events.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "configure.h"
#include "dvbcore_interface.h"
#include "epg_eit.h"
#include "epg_section_cache.h"
#include "epg_sections.h"
#include "epg_store_fixture.h"
#include "sdk_test_clock.h"

namespace {

using namespace epgtest::sections;

class SectionCacheTest : public epgtest::EpgClockTest {
 protected:
  void SetUp() override {
    EpgClockTest::SetUp();
    // All days are kept, so that no section of these tests is left out by the day window and only
    // budget and duplicates decide what is held.
    cache_ = EitSectionManager_newWithDays(EIT_SECTION_CACHE_ALL_DAYS);
  }
  void TearDown() override {
    // Null ids free the whole cache; given ids, the same function only empties the entry they name
    // and the cache stays usable.
    EitSectionManager_free(cache_, nullptr);
    EpgClockTest::TearDown();
  }
  // Answers 0 or, when no room can be made, -1. The duplicate flag is optional and may be left
  // null.
  int add(const Bytes &delivery, int *duplicate = nullptr) {
    return EitSectionManager_addSections(cache_, delivery.data(), static_cast<int>(delivery.size()), duplicate);
  }
  // `count` sections of one block each (3,000 bytes: two never share a block).
  int fillStream(uint16_t tsid, int count) {
    for (int i = 0; i < count; ++i) {
      // The index is spread over table id and section number: 300 gives table 0x51, section 44.
      // The same index always gives the same section, so calling again with a larger count resends
      // the earlier ones as duplicates and adds only the rest.
      const int r = add(sized(1, tsid, 7, static_cast<uint8_t>(0x50 + i / 256), static_cast<uint8_t>(i % 256), 3000));
      if (r < 0) return r;
    }
    return 0;
  }
  EitSectionManager *cache_ = nullptr;
};

TEST_F(SectionCacheTest, TheBudgetIsSharedByStreamsAndTheLeastRecentlyUsedIsCleanedFirst) {
  EXPECT_EQ(EitSectionManager_freeBytes(cache_), EIT_SECTION_CACHE_BUDGET);
  ASSERT_EQ(sized(1, 0xA, 7, 0x50, 0, 3000).size(), 3000u);
  EXPECT_EQ(EitSectionManager_minLastUsed(cache_), ~0ull);  // no entry at all
  ASSERT_EQ(fillStream(0xA, 200), 0);
  // The clock must move between streams, otherwise their last-used times would be equal and
  // nothing would make stream A the oldest.
  sdk_testClock_advance(10);
  ASSERT_EQ(fillStream(0xB, 200), 0);
  sdk_testClock_advance(10);
  // 510 blocks leave 8,192 bytes, less than two blocks and a byte: the next section cleans
  // stream A, the oldest.
  ASSERT_EQ(fillStream(0xC, 110), 0);
  // Bytes are counted in whole blocks of 4,096, not in section lengths: 200 sections of 3,000
  // bytes cost 819,200 bytes and not 600,000.
  EXPECT_EQ(EitSectionManager_entryBytes(cache_, 1, 0xA), 200 * 4096);
  // The budget is 512 blocks. When the 510th section was added three blocks were still free,
  // enough to go ahead, so nothing has been cleaned yet.
  EXPECT_FALSE(logged("clean memory"));
  ASSERT_EQ(fillStream(0xC, 111), 0);  // 110 duplicates, then one new section
  // Cleaning gives up a stream's entry as a whole: one new section of C costs A all 200 blocks,
  // while B, used later, keeps everything. That leaves 200 + 111 = 311 sections.
  EXPECT_EQ(EitSectionManager_entryBytes(cache_, 1, 0xA), 0);
  EXPECT_EQ(EitSectionManager_entryBytes(cache_, 1, 0xB), 200 * 4096);
  EXPECT_EQ(EitSectionManager_entryBytes(cache_, 1, 0xC), 111 * 4096);
  EXPECT_EQ(EitSectionManager_sectionCount(cache_), 311);
  EXPECT_TRUE(logged("[DVBCORE][EPG]clean memory on_id/ts_id = 1/a\n"));
  EitSectionManager_printfMemoryInfo(cache_);
  EXPECT_FALSE(logged("ERR!!![EitSectionManager_printfMemoryInfo]"));
  // Shifting the last-used times moves the minimum with them.
  const uint64_t least = EitSectionManager_minLastUsed(cache_);
  // With a minimum of 1 or 0 the shift below would be zero or wrap around, and the check would
  // prove nothing.
  ASSERT_GT(least, 1u);
  EitSectionManager_shiftLastUsed(cache_, least - 1);
  EXPECT_EQ(EitSectionManager_minLastUsed(cache_), 1u);
}

TEST_F(SectionCacheTest, WithOnlyTheCurrentStreamLeftTheBufferIsTooSmall) {
  ASSERT_EQ(fillStream(0xA, 510), 0);
  // The 510 sections end at table 0x51, section 253, so table 0x52 is new and cannot pass as a
  // duplicate. It needs room, and the only entry that could be cleaned belongs to the stream being
  // filed, so the call fails and the sections already held stay.
  EXPECT_EQ(add(sized(1, 0xA, 7, 0x52, 0, 3000)), -1);
  EXPECT_TRUE(logged("[DVBCORE][EPG]buff is too small!!\n"));
  EXPECT_EQ(EitSectionManager_sectionCount(cache_), 510);
  // A reset empties every entry and gives the whole budget back.
  EXPECT_EQ(DvbEitManager_resetSections(cache_), 0);
  EXPECT_EQ(EitSectionManager_sectionCount(cache_), 0);
  EXPECT_EQ(EitSectionManager_freeBytes(cache_), EIT_SECTION_CACHE_BUDGET);
  EXPECT_EQ(EitSectionManager_entryBytes(cache_, 1, 0xA), 0);
}

TEST_F(SectionCacheTest, SectionsAreFiledByTheirOwnIdsVersionsAndDayWindow) {
  // The ids are in the order original network, transport stream, service, the same order in which
  // sized() takes its first three arguments.
  const uint16_t five[3] = {1, 2, 5}, six[3] = {1, 2, 6};
  struct Case {
    const char *name;
    int days;
    Bytes delivery;
    std::function<void(EitSectionManager *, int duplicate)> check;
  };
  const Bytes a = sized(1, 2, 5, 0x50, 0, 200);
  const std::vector<Case> cases = {
      {"days 7: table 0x50 section 0 not cached, 0x51 section 248 cached", 7,
       sized(1, 2, 5, 0x50, 0, 200) + sized(1, 2, 5, 0x51, 248, 200),
       [&](EitSectionManager *c, int) {
         // A schedule table has 256 sections, 64 to a day. Section 248 of table 0x51 is position
         // 256 + 248 = 504, which is day 7 counted from 0, while section 0 of table 0x50 is day 0.
         // A setting of 7 therefore files the later one and leaves out the first.
         EXPECT_EQ(EitSectionManager_isHeld(c, five, 0x50, 0), 0);
         EXPECT_EQ(EitSectionManager_isHeld(c, five, 0x51, 248), 1);
         EXPECT_EQ(EitSectionManager_sectionCount(c), 1);
       }},
      {"an out-of-window section is skipped and the rest filed", 7,
       sized(1, 2, 5, 0x51, 248, 200) + sized(1, 2, 5, 0x50, 8, 200) + sized(1, 2, 5, 0x51, 240, 200),
       [&](EitSectionManager *c, int) {
         // Section 240 comes after the skipped one in the delivery, so finding it held shows that
         // a section outside the window does not end the loop. It lies on the same day as 248.
         EXPECT_EQ(EitSectionManager_isHeld(c, five, 0x51, 240), 1);
         EXPECT_EQ(EitSectionManager_sectionCount(c), 2);
       }},
      {"the same section twice is a duplicate", 15, a + a,
       [&](EitSectionManager *c, int duplicate) {
         EXPECT_EQ(duplicate, 1);
         EXPECT_EQ(EitSectionManager_sectionCount(c), 1);
       }},
      {"sections of two services are filed under each", 15, sized(1, 2, 5, 0x50, 0, 200) + sized(1, 2, 6, 0x50, 0, 200),
       [&](EitSectionManager *c, int duplicate) {
         EXPECT_EQ(duplicate, 0);
         EXPECT_EQ(EitSectionManager_isHeld(c, five, 0x50, 0), 1);
         EXPECT_EQ(EitSectionManager_isHeld(c, six, 0x50, 0), 1);
         EXPECT_EQ(EitSectionManager_sectionCount(c), 2);
       }},
      {"a new version replaces the old sections", 15,
       sized(1, 2, 5, 0x50, 0, 200, 3) + sized(1, 2, 5, 0x50, 1, 200, 3) + sized(1, 2, 5, 0x50, 0, 200, 4),
       [&](EitSectionManager *c, int duplicate) {
         // The version counts for the whole table of a service: section 1 was sent only with
         // version 3 and is dropped as soon as section 0 arrives with version 4, although no newer
         // copy of it came.
         EXPECT_EQ(duplicate, 0);
         EXPECT_EQ(EitSectionManager_version(c, five, 0x50), 4);
         EXPECT_EQ(EitSectionManager_isHeld(c, five, 0x50, 0), 1);
         EXPECT_EQ(EitSectionManager_isHeld(c, five, 0x50, 1), 0);
         EXPECT_EQ(EitSectionManager_sectionCount(c), 1);
       }},
      {"a section above 4,096 bytes is not cached, the next one is", 15,
       Bytes{0x50, 0xB0 | 0x0F, 0xFE} + Bytes(0xFFE, 0) + a,
       [&](EitSectionManager *c, int) {
         // The length field 0xFFE plus the 3 header bytes makes 4,097 bytes, one more than a block
         // holds. The section is stepped over by its length, so the valid one behind it is still
         // found.
         EXPECT_EQ(EitSectionManager_sectionCount(c), 1);
         EXPECT_EQ(EitSectionManager_isHeld(c, five, 0x50, 0), 1);
       }},
      {"room is sought in the last block, then in the first that fits", 15,
       sized(1, 2, 5, 0x50, 0, 3000) + sized(1, 2, 5, 0x50, 1, 3000) + sized(1, 2, 5, 0x50, 2, 1000) +
           sized(1, 2, 5, 0x50, 3, 1000),
       [&](EitSectionManager *c, int) {
         // The two sections of 3,000 bytes take a block each. The first of 1,000 goes into the
         // last block, which then has at most 96 bytes left, so the second goes back to the first
         // block and no third one is needed.
         EXPECT_EQ(EitSectionManager_entryBytes(c, 1, 2), 2 * 4096);
         EXPECT_EQ(EitSectionManager_sectionCount(c), 4);
       }},
      {"a section ending past the delivery is not cached", 15, Bytes(a.begin(), a.end() - 1),
       [&](EitSectionManager *c, int) { EXPECT_EQ(EitSectionManager_sectionCount(c), 0); }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EitSectionManager *cache = EitSectionManager_newWithDays(c.days);
    // Starts at -1, a value no case expects, so a 0 or 1 seen by a check was written by the call.
    int duplicate = -1;
    // The answer is 0 in every case, also when a section was skipped, oversized or cut short. Only
    // the counts and the held state show what was filed.
    EXPECT_EQ(EitSectionManager_addSections(cache, c.delivery.data(), static_cast<int>(c.delivery.size()), &duplicate),
              0);
    c.check(cache, duplicate);
    EitSectionManager_free(cache, nullptr);
  }
}

TEST_F(SectionCacheTest, TheDayWindowIsConfigurationItem92) {
  ASSERT_EQ(Configure_initialize(), 1);
  // Both 0 and 0xFFFF fall back to 15 days, while 7 and 14 are taken as they are. The value is set
  // before each cache is made, since EitSectionManager_new takes no days argument.
  for (const auto &[configured, days] : std::vector<std::pair<int, int>>{{7, 7}, {0xFFFF, 15}, {0, 15}, {14, 14}}) {
    Configure_getData()->applicationSet->sectionCacheDays = configured;
    EitSectionManager *cache = EitSectionManager_new();
    EXPECT_EQ(EitSectionManager_days(cache), days) << configured;
    EitSectionManager_free(cache, nullptr);
  }
  Configure_finalize();
}

// Parsing files into the records beside the real store, which sets the date window.
class SectionParseTest : public epgtest::EpgTest {
 protected:
  void SetUp() override {
    EpgTest::SetUp();
    // A cache of the test's own, apart from the store's section_cache, so the sections filed here
    // are the only ones in it.
    cache_ = EitSectionManager_newWithDays(EIT_SECTION_CACHE_ALL_DAYS);
  }
  void TearDown() override {
    EitSectionManager_free(cache_, nullptr);
    EpgTest::TearDown();
  }
  int add(const Bytes &delivery) {
    return EitSectionManager_addSections(cache_, delivery.data(), static_cast<int>(delivery.size()), nullptr);
  }
  EitSectionManager *cache_ = nullptr;
};

TEST_F(SectionParseTest, AServicesHeldSectionsAreParsedAgainIntoItsEvents) {
  DvbEitTS *ts = DvbEitTS_new(nullptr, nullptr);
  DvbEitService *service = DvbEitTS_addService(ts, 1, 2, 5, 1);
  const uint16_t ids[3] = {1, 2, 5};
  // eitSection takes its ids the other way round from the ids array: service, transport stream,
  // network. Hours and durations are BCD, so 0x10 is ten o'clock and 0x003000 is 30 minutes.
  // Service 6 sits between two sections of service 5 to show that the parse picks by service.
  const Bytes delivery =
      eitSection(0x50, 5, 2, 1, 0,
                 eitEvent(0x10, kMjd, {0x08, 0, 0}, 0x003000, false, shortEvent("chi", "one", "")) +
                     eitEvent(0x11, kMjd, {0x09, 0, 0}, 0x003000, false, shortEvent("chi", "two", ""))) +
      eitSection(0x50, 6, 2, 1, 0, eitEvent(0x20, kMjd, {0x08, 0, 0}, 0x003000, false, {})) +
      eitSection(0x50, 5, 2, 1, 8, eitEvent(0x12, kMjd, {0x10, 0, 0}, 0x003000, false, {}));
  ASSERT_EQ(add(delivery), 0);
  EXPECT_EQ(EitSectionManager_parseServiceFrom(cache_, 0, ts, service, ids), 1);
  // Two events from section 0 and one from section 8; the event of service 6 was in the same
  // delivery but is not filed here.
  EXPECT_EQ(service->schedule_count, 3);
  ASSERT_NE(DvbEitService_getEventById(service, 0x11), nullptr);
  EXPECT_STREQ(DvbEitService_getEventById(service, 0x11)->name[0], "two");
  EXPECT_EQ(DvbEitService_getEventById(service, 0x20), nullptr);
  // Parsed, with its schedule held: nothing to do, except for the operators that always parse.
  EitSectionManager_markParsed(cache_, 0x50, ids);
  EXPECT_EQ(EitSectionManager_parseServiceFrom(cache_, 0, ts, service, ids), 0);
  EXPECT_EQ(EitSectionManager_parseServiceFrom(cache_, 12, ts, service, ids), 1);
  EXPECT_EQ(service->schedule_count, 3);  // refilled, not added again
  // An emptied entry has nothing to parse.
  EitSectionManager_free(cache_, ids);
  // Operator 12 parsed again above although the service was marked, so the 0 here comes from the
  // missing sections and not from the mark.
  EXPECT_EQ(EitSectionManager_parseServiceFrom(cache_, 12, ts, service, ids), 0);
  EXPECT_EQ(EitSectionManager_entryBytes(cache_, 1, 2), 0);
  DvbEitTS_delete(ts);
}

}  // namespace

namespace {

// The program search's side of the walk, recorded: the events collected (a full list after
// `capacity`) and the services whose own events were visited.
class SearchDouble {
 public:
  SearchDouble() {
    instance_ = this;
    entries_.collectByContent = [](DvbEitData *, EPGEvent *e, DvbEitService *s) {
      // Service and event id are packed into one number, the service in the upper 16 bits: event
      // 0x20 of service 6 is 0x60020. The event is recorded before the capacity is tested, so with
      // a capacity of 1 one event is still collected.
      instance_->collected.push_back(s->service_id << 16 | e->event_id);
      EXPECT_EQ(e->reference_service_id, EPG_NO_REFERENCE);
      return static_cast<int>(instance_->collected.size()) >= instance_->capacity ? -1 : 0;
    };
    entries_.visitScheduleEvents = [](DvbEitService *s, DvbSiManager *, int) {
      instance_->visited.push_back(s->service_id);
      return instance_->visitAnswer;
    };
    install();
  }
  // Again after the EPG's install, which sets the program search's own entries.
  void install() { DvbEpg_setSearchEntries(&entries_); }
  ~SearchDouble() {
    DvbEpg_setSearchEntries(nullptr);
    instance_ = nullptr;
  }
  std::vector<uint32_t> collected;
  std::vector<int> visited;
  // More than these tests ever collect, so the list counts as full only where a test lowers it.
  int capacity = 100;
  int visitAnswer = 0;

 private:
  static inline SearchDouble *instance_ = nullptr;
  DvbEpgSearchEntries entries_{};
};

class SearchWalkTest : public epgtest::EpgStoreFixture {
 protected:
  void SetUp() override {
    EpgStoreFixture::SetUp();
    search_.install();
    ts_ = DvbEitTS_new(si_, nullptr);
    DvbEitTS_setIds(ts_, 1, 2);
    held_ = DvbEitTS_addService(ts_, 1, 2, 5, 1);
    other_ = DvbEitTS_addService(ts_, 1, 2, 6, 1);
    // The class has no TearDown of its own: the list, allocated on the DVB core heap, and the
    // stream in it are left to the store.
    store_->eit_ts_list = static_cast<DvbEitTS **>(dvbcore_calloc(1, sizeof(DvbEitTS *), __FILE__, __LINE__));
    store_->eit_ts_list[0] = ts_;
    store_->eit_ts_count = 1;
    // Makes this a search by content for level-1 type 2, which is the upper half of an event's
    // content byte.
    store_->content_nibble1 = 2;
    cache_ = static_cast<EitSectionManager *>(store_->section_cache);
  }
  Bytes withContent(uint16_t id, uint8_t hour, uint8_t content) {
    return eitEvent(id, kMjd, {hour, 0, 0}, 0x003000, false,
                    shortEvent("chi", "n" + std::to_string(id), "t") + desc(0x54, Bytes{content, 0}));
  }
  DvbEitTS *ts_ = nullptr;
  DvbEitService *held_ = nullptr;
  DvbEitService *other_ = nullptr;
  EitSectionManager *cache_ = nullptr;
  SearchDouble search_;
};

TEST_F(SearchWalkTest, HeldSectionsOfServicesWithoutEventsAreSearchedByContent) {
  const Bytes delivery =
      eitSection(0x50, 5, 2, 1, 0, withContent(0x10, 0x08, 0x21)) +
      eitSection(0x50, 6, 2, 1, 0,
                 withContent(0x20, 0x08, 0x23) + withContent(0x21, 0x09, 0x40) + withContent(0x22, 0x10, 0x2F));
  ASSERT_EQ(EitSectionManager_addSections(cache_, delivery.data(), static_cast<int>(delivery.size()), nullptr), 0);
  // Service 5 has its schedule: its own events are matched, its held sections skipped.
  const uint16_t five[3] = {1, 2, 5};
  // This files service 5's event, so the walk below takes that service through visitScheduleEvents
  // and leaves its held section alone; service 6 has no events and is read from its section.
  ASSERT_EQ(EitSectionManager_parseServiceFrom(cache_, 0, ts_, held_, five), 1);
  EXPECT_EQ(EitSectionManager_parseForSearch(cache_, 0), 0);
  EXPECT_EQ(search_.visited, (std::vector<int>{5}));
  // Content 0x23 and 0x2F both have 2 in the upper half and are collected whatever the lower half
  // is; 0x40 is type 4 and is left out.
  EXPECT_EQ(search_.collected, (std::vector<uint32_t>{6u << 16 | 0x20, 6u << 16 | 0x22}));
  EXPECT_EQ(other_->schedule_count, 0);  // the search parse files nothing
  // A full result list ends the section; a service's -1 ends the walk.
  search_.collected.clear();
  search_.capacity = 1;
  // A full list is not an error to the caller: the walk answers 0 and event 0x22, which also
  // matches, is simply not reached. Only the -1 of a visited service is passed on, as the next
  // check shows.
  EXPECT_EQ(EitSectionManager_parseForSearch(cache_, 1), 0);
  EXPECT_EQ(search_.collected.size(), 1u);
  search_.visitAnswer = -1;
  EXPECT_EQ(EitSectionManager_parseForSearch(cache_, 0), -1);
  // A section of a service the store does not know answers 0.
  const Bytes unknown = eitSection(0x50, 9, 2, 1, 0, withContent(0x30, 0x08, 0x20));
  EPGEvent scratch{};
  // The scratch event lives on the stack and is made ready before the parse; afterwards only its
  // contents are freed, not the event itself.
  EPGEvent_clean(&scratch);
  DvbEitService *remembered = nullptr;
  EXPECT_EQ(EitSectionManager_parseSearchSection(si_, &remembered, &scratch, unknown.data(),
                                                 static_cast<int>(unknown.size()), 0),
            0);
  EPGEvent_freeContents(&scratch);
}

}  // namespace
